# The fuzz targets (tests/fuzz/) are a build of their own with clang, configured and built as part
# of this one, into build/fuzz/; the suite runs each for a short time as the test fuzz.<name>, and
# scripts/fuzz runs one for longer by hand.
find_program(MARNEL_CLANGXX NAMES clang++-14 clang++)
if(NOT MARNEL_CLANGXX)
  message(FATAL_ERROR "The fuzz targets need clang++ (scripts/deps installs clang and "
    "libclang-rt-14-dev); configure with -DMARNEL_FUZZ=OFF to build without them")
endif()
include(ExternalProject)
ExternalProject_Add(fuzz
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz
  BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${MARNEL_CLANGXX} -DCMAKE_BUILD_TYPE=Debug
    -DMARNEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

file(GLOB MARNEL_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(file ${MARNEL_FUZZ_TARGETS})
  get_filename_component(name ${file} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  add_test(NAME fuzz.${name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz/run.sh ${CMAKE_BINARY_DIR}/fuzz/${name}_fuzz
      ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name} ${MARNEL_FUZZ_SECONDS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endforeach()

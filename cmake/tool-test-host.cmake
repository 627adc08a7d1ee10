# marnel-test-host: the embedded page (marnel_page_assets, built by tool-desktop.cmake) over a
# loopback WebSocket for the browser tests.
if(MARNEL_DESKTOP)
  find_package(Boost 1.74 REQUIRED)
  file(GLOB MARNEL_TEST_HOST_SOURCES CONFIGURE_DEPENDS tools/test_host/*.cpp)
  add_executable(marnel-test-host tools/marnel_test_host.cpp ${MARNEL_TEST_HOST_SOURCES})
  target_include_directories(marnel-test-host PRIVATE tools)
  target_link_libraries(marnel-test-host PRIVATE marnel_core marnel_page_assets Boost::headers)
  target_compile_definitions(marnel-test-host PRIVATE BOOST_BEAST_USE_STD_STRING_VIEW)
endif()

# Each browser flow in tests/e2e/flows is one test (playwright-core from tests/e2e, installed
# by scripts/deps, drives /usr/bin/chromium).
if(MARNEL_DESKTOP AND MARNEL_TESTS)
  find_program(NODE_EXECUTABLE node REQUIRED)
  enable_testing()
  file(GLOB MARNEL_E2E_FLOWS CONFIGURE_DEPENDS tests/e2e/flows/*.mjs)
  foreach(flow ${MARNEL_E2E_FLOWS})
    get_filename_component(fname ${flow} NAME_WE)
    add_test(NAME e2e.${fname} COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run.mjs ${flow})
    # Chromium and the host are several busy processes: ctest counts two slots for one.
    set_tests_properties(e2e.${fname} PROPERTIES LABELS e2e TIMEOUT 600 PROCESSORS 2
      ENVIRONMENT "MARNEL_BIN=${CMAKE_BINARY_DIR};MARNEL_SRC=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()

# The page's terminal benchmark (through the test host and Chromium), once on small data.
if(MARNEL_DESKTOP AND MARNEL_TESTS AND MARNEL_BENCH)
  # The small run waits within a budget a minute short of the test's own limit (terminal_bench.mjs).
  add_test(NAME bench.terminal_page COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/page/terminal_bench.mjs)
  set_tests_properties(bench.terminal_page PROPERTIES LABELS bench TIMEOUT 600 PROCESSORS 2
    ENVIRONMENT "MARNEL_BENCH_SMALL=1;MARNEL_BENCH_BUDGET_S=540;MARNEL_BIN=${CMAKE_BINARY_DIR};MARNEL_SRC=${CMAKE_SOURCE_DIR}")
  add_test(NAME bench.terminal_page_too_slow
    COMMAND bash ${CMAKE_SOURCE_DIR}/bench/too_slow_check.sh ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/page/terminal_bench.mjs)
  set_tests_properties(bench.terminal_page_too_slow PROPERTIES LABELS bench TIMEOUT 300
    ENVIRONMENT "MARNEL_BIN=${CMAKE_BINARY_DIR};MARNEL_SRC=${CMAKE_SOURCE_DIR}")
endif()

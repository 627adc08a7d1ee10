# The desktop program `marnel`: the core plus the GTK 3 + WebKitGTK desktop, with the page built
# from ui/ and embedded as the asset table (library marnel_page_assets, which the test host
# links too).
if(NOT MARNEL_DESKTOP)
  return()
endif()

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
# The window draws its loading screen as an X window of its own before the toolkit draws.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
find_program(MARNEL_NPM npm REQUIRED)
# The page's build reads the types made from the contract (CMakeLists.txt).
if(NOT MARNEL_NODE)
  message(FATAL_ERROR "the desktop's page needs node to make its types from the contract")
endif()
find_program(MARNEL_PYTHON3 python3 HINTS /usr/bin REQUIRED)

# The page: npm builds ui/ into the build folder, and the generator turns it into C++.
file(GLOB_RECURSE MARNEL_UI_INPUTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/src/*
  ${CMAKE_SOURCE_DIR}/ui/public/*)
list(APPEND MARNEL_UI_INPUTS
  ${CMAKE_SOURCE_DIR}/ui/index.html
  ${CMAKE_SOURCE_DIR}/ui/package.json
  ${CMAKE_SOURCE_DIR}/ui/package-lock.json
  ${CMAKE_SOURCE_DIR}/ui/vite.config.ts
  ${CMAKE_SOURCE_DIR}/ui/tsconfig.json)
set(MARNEL_UI_OUT ${CMAKE_BINARY_DIR}/ui-dist)
set(MARNEL_ASSET_TABLE ${CMAKE_BINARY_DIR}/generated/page_assets_table.cpp)
add_custom_command(
  OUTPUT ${MARNEL_ASSET_TABLE}
  COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/build_page.sh ${MARNEL_UI_OUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${MARNEL_PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/gen_page_assets.py ${MARNEL_UI_OUT} ${MARNEL_ASSET_TABLE}
  DEPENDS ${MARNEL_UI_INPUTS} ${MARNEL_CONTRACT_TYPES} ${CMAKE_SOURCE_DIR}/cmake/build_page.sh
    ${CMAKE_SOURCE_DIR}/cmake/gen_page_assets.py
  COMMENT "Building the page and its asset table"
  VERBATIM)
add_library(marnel_page_assets STATIC ${MARNEL_ASSET_TABLE})
target_link_libraries(marnel_page_assets PUBLIC marnel_app)

# The icon set, made from icons/icon.svg: build/icons/ (the PNG sizes, icon.ico, icon.icns)
# and the window icon's pixels as a source of marnel_platform_gtk.
find_program(MARNEL_RSVG rsvg-convert REQUIRED)
set(MARNEL_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(MARNEL_WINDOW_ICON ${CMAKE_BINARY_DIR}/generated/window_icon.cpp)
add_custom_command(
  OUTPUT ${MARNEL_WINDOW_ICON} ${MARNEL_ICON_DIR}/32x32.png ${MARNEL_ICON_DIR}/128x128.png
    ${MARNEL_ICON_DIR}/128x128@2x.png ${MARNEL_ICON_DIR}/icon.ico ${MARNEL_ICON_DIR}/icon.icns
    ${MARNEL_ICON_DIR}/window-icon.rgba
  COMMAND ${MARNEL_PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/gen_icons.py ${MARNEL_RSVG} ${CMAKE_SOURCE_DIR}/icons/icon.svg
    ${MARNEL_ICON_DIR} ${MARNEL_WINDOW_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/icons/icon.svg ${CMAKE_SOURCE_DIR}/cmake/gen_icons.py
  COMMENT "Making the icon set"
  VERBATIM)

# The desktop's part of the platform (src/platform/gtk/) stands on the platform alone; the
# window icon's pixels are its source.
file(GLOB MARNEL_PLATFORM_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/gtk/*.cpp)
add_library(marnel_platform_gtk STATIC ${MARNEL_PLATFORM_GTK_SOURCES} ${MARNEL_WINDOW_ICON})
marnel_layer(marnel_platform_gtk platform_gtk platform/gtk)
target_link_libraries(marnel_platform_gtk PUBLIC marnel_platform
  PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::LIBNOTIFY PkgConfig::X11)

# The desktop: everything of the desktop program but its entry point, so the smoke binary can
# run the same code.
file(GLOB MARNEL_DESKTOP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/desktop/*.cpp)
list(REMOVE_ITEM MARNEL_DESKTOP_SOURCES ${CMAKE_SOURCE_DIR}/src/desktop/main.cpp)
add_library(marnel_desktop STATIC ${MARNEL_DESKTOP_SOURCES})
marnel_layer(marnel_desktop desktop desktop)
target_link_libraries(marnel_desktop PUBLIC marnel_remote marnel_page_assets marnel_platform_gtk)

add_executable(marnel ${CMAKE_SOURCE_DIR}/src/desktop/main.cpp)
target_link_libraries(marnel PRIVATE marnel_desktop)

if(MARNEL_TESTS)
  # Page unit tests. Beside the rest of the suite a few workers are enough: with one per core,
  # each starting its own DOM, workers starved of the processor miss vitest's start-up deadline.
  add_test(NAME page.vitest COMMAND ${MARNEL_NPM} test --silent -- --maxWorkers=3 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(page.vitest PROPERTIES LABELS page TIMEOUT 600 PROCESSORS 3)
  # The page's lint (ui/eslint.config.js); a warning fails it as an error does.
  add_test(NAME page.lint COMMAND ${MARNEL_NPM} run --silent lint WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(page.lint PROPERTIES LABELS page TIMEOUT 600)
  # The page's layout (ui/.prettierrc.json); `npm run format` in ui/ applies it, to tests/
  # and bench/ too.
  add_test(NAME page.format COMMAND ${MARNEL_NPM} run --silent format:check WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(page.format PROPERTIES LABELS page TIMEOUT 600)
  # The same two for the JavaScript of tests/ and bench/ (the browser flows, their fixtures, the
  # page benchmarks), with the page's tools: ui/eslint.tests.config.js and ui/.prettierrc.json.
  add_test(NAME tests.lint COMMAND ${MARNEL_NPM} run --silent lint:tests WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(tests.lint PROPERTIES LABELS page TIMEOUT 600)
  add_test(NAME tests.format COMMAND ${MARNEL_NPM} run --silent format:check:tests WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(tests.format PROPERTIES LABELS page TIMEOUT 600)
  # The desktop smoke runs the desktop through a test binary of its own (the shipped program
  # takes no arguments and reads no settings of ours from the environment).
  add_executable(marnel-smoke ${CMAKE_SOURCE_DIR}/tests/desktop/smoke_main.cpp)
  target_link_libraries(marnel-smoke PRIVATE marnel_desktop)
  # The terminal byte check in the real window: the program with a probe that runs a page script.
  add_executable(marnel-carrier-check ${CMAKE_SOURCE_DIR}/tests/desktop/carrier_check.cpp)
  target_link_libraries(marnel-carrier-check PRIVATE marnel_desktop)
  add_executable(marnel-xshot ${CMAKE_SOURCE_DIR}/tests/desktop/xshot.cpp)
  target_link_libraries(marnel-xshot PRIVATE PkgConfig::GTK3)
  # The window's first frames, watched from the X server (shared with the window benchmark).
  add_executable(marnel-first-frame ${CMAKE_SOURCE_DIR}/tests/desktop/first_frame.cpp)
  target_include_directories(marnel-first-frame PRIVATE ${CMAKE_SOURCE_DIR}/bench/desktop)
  target_link_libraries(marnel-first-frame PRIVATE PkgConfig::X11)
  add_executable(marnel-drag-source ${CMAKE_SOURCE_DIR}/tests/desktop/drag_source.cpp)
  target_link_libraries(marnel-drag-source PRIVATE PkgConfig::GTK3)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(marnel_gtk_unit ${CMAKE_SOURCE_DIR}/tests/desktop/gtk_parts_test.cpp)
  target_link_libraries(marnel_gtk_unit PRIVATE marnel_desktop GTest::gtest GTest::gtest_main)
  gtest_discover_tests(marnel_gtk_unit DISCOVERY_TIMEOUT 60 PROPERTIES LABELS desktop)
  file(GLOB MARNEL_DESKTOP_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/desktop/*.sh)
  foreach(script ${MARNEL_DESKTOP_TESTS})
    get_filename_component(tname ${script} NAME_WE)
    add_test(NAME desktop.${tname} COMMAND bash ${script})
    # A web view and its display are several busy processes: ctest counts two slots for one.
    set_tests_properties(desktop.${tname} PROPERTIES LABELS desktop TIMEOUT 600 PROCESSORS 2
      ENVIRONMENT "MARNEL_BIN=${CMAKE_BINARY_DIR};MARNEL_SRC=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()

# The window benchmarks (first paint and peak memory next to a bare WebKitGTK window).
if(MARNEL_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(marnel-plain-webview ${CMAKE_SOURCE_DIR}/bench/desktop/plain_webview.cpp)
  target_link_libraries(marnel-plain-webview PRIVATE marnel_page_assets PkgConfig::WEBKIT PkgConfig::GTK3)
  add_executable(window_bench ${CMAKE_SOURCE_DIR}/bench/desktop/window_bench.cpp)
  target_link_libraries(window_bench PRIVATE benchmark::benchmark PkgConfig::X11)
  add_dependencies(window_bench marnel marnel-plain-webview)
  # Terminal throughput and echo latency in the real window: the program with a probe that
  # asks the page for its test hooks.
  add_executable(terminal_window_bench ${CMAKE_SOURCE_DIR}/bench/desktop/terminal_window_bench.cpp)
  target_link_libraries(terminal_window_bench PRIVATE marnel_desktop)
  target_compile_definitions(terminal_window_bench PRIVATE MARNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(MARNEL_TESTS)
    # The small run waits for its states within a budget a minute short of the test's own limit,
    # and says it was too slow to measure when that runs out (bench/bench_util.hpp).
    add_test(NAME bench.window_bench COMMAND window_bench)
    set_tests_properties(bench.window_bench PROPERTIES LABELS bench TIMEOUT 600 PROCESSORS 2
      ENVIRONMENT "MARNEL_BENCH_SMALL=1;MARNEL_BENCH_BUDGET_S=540")
    add_test(NAME bench.window_bench_too_slow COMMAND bash ${CMAKE_SOURCE_DIR}/bench/too_slow_check.sh $<TARGET_FILE:window_bench>)
    set_tests_properties(bench.window_bench_too_slow PROPERTIES LABELS bench TIMEOUT 300)
    add_test(NAME bench.terminal_window COMMAND terminal_window_bench)
    set_tests_properties(bench.terminal_window PROPERTIES LABELS bench TIMEOUT 900 PROCESSORS 2
      ENVIRONMENT "MARNEL_BENCH_SMALL=1;MARNEL_BENCH_BUDGET_S=840;MARNEL_SRC=${CMAKE_SOURCE_DIR}")
    # The same with the DOM renderer the page falls back to where the web view has no WebGL.
    add_test(NAME bench.terminal_window_dom COMMAND terminal_window_bench)
    set_tests_properties(bench.terminal_window_dom PROPERTIES LABELS bench TIMEOUT 900 PROCESSORS 2
      ENVIRONMENT "MARNEL_BENCH_SMALL=1;MARNEL_BENCH_BUDGET_S=840;MARNEL_BENCH_RENDERER=dom;MARNEL_SRC=${CMAKE_SOURCE_DIR}")
    add_test(NAME bench.terminal_window_too_slow COMMAND bash ${CMAKE_SOURCE_DIR}/bench/too_slow_check.sh $<TARGET_FILE:terminal_window_bench>)
    set_tests_properties(bench.terminal_window_too_slow PROPERTIES LABELS bench TIMEOUT 300
      ENVIRONMENT "MARNEL_SRC=${CMAKE_SOURCE_DIR}")
  endif()
endif()

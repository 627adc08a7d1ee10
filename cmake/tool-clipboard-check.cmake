# The Xvfb check of the GTK image clipboard (tests/desktop/clipboard.sh).
if(MARNEL_DESKTOP AND MARNEL_TESTS)
  if(NOT TARGET PkgConfig::GTK3)
    pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  endif()
  add_executable(marnel-clipboard-check tests/desktop/clipboard_check.cpp src/platform/gtk/clipboard.cpp)
  target_link_libraries(marnel-clipboard-check PRIVATE marnel_core PkgConfig::GTK3)
  enable_testing()
  add_test(NAME desktop.clipboard COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/clipboard.sh)
  set_tests_properties(desktop.clipboard PROPERTIES LABELS desktop TIMEOUT 120
    ENVIRONMENT "MARNEL_BIN=${CMAKE_BINARY_DIR};MARNEL_SRC=${CMAKE_SOURCE_DIR}")
endif()

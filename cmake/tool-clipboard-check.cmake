# The helper of the Xvfb clipboard check (tests/desktop/clipboard.sh, run as desktop.clipboard).
if(MARNEL_DESKTOP AND MARNEL_TESTS)
  add_executable(marnel-clipboard-check tests/desktop/clipboard_check.cpp)
  target_link_libraries(marnel-clipboard-check PRIVATE marnel_desktop)
endif()

# marnel-test-host: the page over a loopback WebSocket for the browser tests.
if(MARNEL_DESKTOP)
  find_package(Boost 1.74 REQUIRED)
  file(GLOB MARNEL_TEST_HOST_SOURCES CONFIGURE_DEPENDS tools/test_host/*.cpp)
  add_executable(marnel-test-host tools/marnel_test_host.cpp ${MARNEL_TEST_HOST_SOURCES})
  target_include_directories(marnel-test-host PRIVATE tools)
  target_link_libraries(marnel-test-host PRIVATE marnel_core Boost::headers)
  target_compile_definitions(marnel-test-host PRIVATE BOOST_BEAST_USE_STD_STRING_VIEW)
endif()

# The remote access server (src/remote/): Boost.Beast and Asio for HTTP and the WebSocket,
# OpenSSL for the access token's digest.
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(marnel_remote PUBLIC Boost::headers OpenSSL::Crypto)
target_compile_definitions(marnel_remote PUBLIC BOOST_BEAST_USE_STD_STRING_VIEW)
# The development fallback for the remote interface folder: beside the source folder, for a
# program that runs from this build folder.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/remote/ui_folder.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS MARNEL_SOURCE_ROOT="${CMAKE_SOURCE_DIR}" MARNEL_BUILD_ROOT="${CMAKE_BINARY_DIR}")

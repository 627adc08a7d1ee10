# The updater (src/platform/updater/) checks minisign signatures with libsodium; it and the
# HTTP client (src/platform/posix/http.cpp) fetch over libcurl.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
file(GLOB MARNEL_UPDATER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/updater/*.cpp)
target_sources(marnel_core PRIVATE ${MARNEL_UPDATER_SOURCES})
target_link_libraries(marnel_core PUBLIC PkgConfig::CURL PkgConfig::SODIUM)

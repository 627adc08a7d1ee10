# The updater (src/platform/updater/) checks minisign signatures with libsodium; it fetches
# through the HTTP client (core-http.cmake).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
file(GLOB MARNEL_UPDATER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/updater/*.cpp)
target_sources(marnel_core PRIVATE ${MARNEL_UPDATER_SOURCES})
target_link_libraries(marnel_core PUBLIC PkgConfig::SODIUM)

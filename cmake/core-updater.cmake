# The updater (src/platform/updater/, part of marnel_platform) checks minisign signatures with
# libsodium; it fetches through the HTTP client (core-http.cmake).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(marnel_platform PUBLIC PkgConfig::SODIUM)

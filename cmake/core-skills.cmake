# The skills catalogue's listing (src/commands/skills/) is matched with RE2 (linear time on text
# from the network).
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
target_link_libraries(marnel_commands PUBLIC PkgConfig::RE2)

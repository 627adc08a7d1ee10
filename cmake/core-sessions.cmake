# The session store (src/commands/sessions/) parses transcript lines and index files with
# simdjson (gigabytes of them).
find_package(simdjson REQUIRED)
target_link_libraries(marnel_commands PUBLIC simdjson::simdjson)

# HTTPS GET for the MCP registry, the skills catalogue and the update feed.
find_package(CURL REQUIRED)
target_link_libraries(marnel_core PUBLIC CURL::libcurl)

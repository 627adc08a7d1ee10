# HTTPS GET for the MCP registry, the skills catalogue and the update feed
# (src/platform/posix/http_client.cpp).
find_package(CURL REQUIRED)
target_link_libraries(marnel_platform PUBLIC CURL::libcurl)

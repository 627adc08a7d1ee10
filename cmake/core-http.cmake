# HTTPS GET for the MCP registry, the skills catalogue and the update feed
# (src/platform/posix/http_client.cpp). libcurl is loaded by name when the first request is made
# (its library list costs every process's start otherwise): only its headers are needed here, and
# the library itself at run time.
find_package(CURL REQUIRED)
target_include_directories(marnel_platform PUBLIC ${CURL_INCLUDE_DIRS})
target_link_libraries(marnel_platform PUBLIC ${CMAKE_DL_LIBS})

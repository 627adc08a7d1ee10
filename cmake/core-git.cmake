# The commit's check of what git staged (src/commands/git/staged_check.cpp) names blobs as git
# does, with OpenSSL's SHA-1 and SHA-256.
find_package(OpenSSL REQUIRED)
target_link_libraries(marnel_commands PUBLIC OpenSSL::Crypto)

# marnel-pty-keeper: the first process of every terminal (tools/marnel_pty_keeper.cpp), found
# beside the program that starts the terminal; everything that links the terminals builds it.
add_executable(marnel-pty-keeper tools/marnel_pty_keeper.cpp)
# It uses nothing of the C++ library: no need to load it for every terminal.
target_link_options(marnel-pty-keeper PRIVATE -Wl,--as-needed)
add_dependencies(marnel_pty marnel-pty-keeper)

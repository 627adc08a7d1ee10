// Runs a test's body in a child process, so what it does to the process (memory taken, limits
// set) stays there, and answers the child's exit code, or -1 when it did not exit (a signal
// ended it).
#pragma once
#include <sys/wait.h>
#include <unistd.h>

namespace marnel::testkit {

template <class Body>
int in_child(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace marnel::testkit

// The desktop program. It takes no arguments: everything the user chooses lives in ~/.marnel.
#include "shell/run.hpp"

int main() { return marnel::shell::run(); }

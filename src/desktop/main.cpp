// The desktop program. It takes no arguments: everything the user chooses lives in ~/.marnel.
#include "desktop/run.hpp"

int main() { return marnel::desktop::run(); }

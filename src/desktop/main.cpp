// The desktop program. It takes no arguments: everything the user chooses lives in ~/.marnel.
#include <cstdio>
#include <exception>

#include "commands/base/call.hpp"
#include "desktop/run.hpp"

int main() {
    // A failure while the program is being built (memory that ran out among them) ends it with a
    // message, as a display that cannot be opened does, not with an abort.
    try {
        return marnel::desktop::run();
    } catch (...) {
        std::fprintf(stderr, "error while running the application: %s\n",
                     marnel::commands::exception_text(std::current_exception()).c_str());
        return 1;
    }
}

#include "app/services.hpp"

#include <new>

#include "commands/sessions/project_folder.hpp"
#include "pty/pty_manager.hpp"
#include "support/atomic_file.hpp"
#include "support/home_folders.hpp"
#include "support/log.hpp"
#include "support/removal.hpp"

namespace marnel::app {

namespace {

// Temporary files that writers killed mid-write left in the folders the app writes, cleared at
// start: every program (the window, marnel-invoke, the test host) builds its App here. Other
// folders (a link's target, a project's) are cleared when the app first writes into them.
// Best effort, as a clean-up: memory that runs out on the way leaves the rest for the next start
// (and a folder's for the app's first write into it).
void clear_stale_temp_files_of_the_app() {
    try {
        auto home = user_home_dir();
        if (!home) return;
        for (const fs::path& dir :
             {*home, *home / ".marnel", *home / ".marnel" / "hooks", *home / ".marnel" / "sessions", *home / ".claude"})
            clear_stale_temp_files_once(dir);
        // And what removals cut short left in the app's folder for them.
        clear_cut_removals();
    } catch (const std::bad_alloc&) {
        log_line("[startup] Out of memory while clearing stale temporary files");
    }
}

}  // namespace

std::shared_ptr<commands::App> make_app(std::shared_ptr<commands::PageLink> page,
                                        std::shared_ptr<commands::WindowControl> window) {
    clear_stale_temp_files_of_the_app();
    auto a = std::make_shared<commands::App>();
    a->page = std::move(page);
    a->pty = std::make_shared<pty::PtyManager>(sessions::agent_lookup());
    a->window = std::move(window);
    return a;
}

}  // namespace marnel::app

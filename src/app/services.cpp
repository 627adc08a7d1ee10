#include "app/services.hpp"

#include "commands/sessions/project_folder.hpp"
#include "pty/pty_manager.hpp"
#include "support/atomic_file.hpp"
#include "support/home_folders.hpp"
#include "support/removal.hpp"

namespace marnel::app {

namespace {

// Temporary files that writers killed mid-write left in the folders the app writes, cleared at
// start: every program (the window, marnel-invoke, the test host) builds its App here. Other
// folders (a link's target, a project's) are cleared when the app first writes into them.
void clear_stale_temp_files_of_the_app() {
    auto home = user_home_dir();
    if (!home) return;
    for (const fs::path& dir :
         {*home, *home / ".marnel", *home / ".marnel" / "hooks", *home / ".marnel" / "sessions", *home / ".claude"})
        clear_stale_temp_files_once(dir);
    // And what removals cut short left in the app's folder for them.
    clear_cut_removals();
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

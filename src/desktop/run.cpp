#include "desktop/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/bridge.hpp"
#include "app/dispatcher.hpp"
#include "app/manifest.hpp"
#include "desktop/page_services.hpp"
#include "desktop/page_view.hpp"
#include "desktop/setup.hpp"
#include "platform/confine.hpp"
#include "platform/gtk/clipboard.hpp"
#include "platform/gtk/desktop_services.hpp"
#include "platform/gtk/file_drops.hpp"
#include "platform/gtk/main_window.hpp"
#include "platform/process.hpp"
#include "pty/pty_manager.hpp"
#include "remote/remote_commands.hpp"
#include "support/log.hpp"

namespace marnel::desktop {

namespace {

// Window controls commands ask for; translucency has no form on this desktop.
class GtkWindowControl : public commands::WindowControl {
public:
    void set_vibrancy(bool) override {}
    Status set_clipboard_image(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) override {
        return gtk::set_clipboard_image(width, height, rgba);
    }
};

}  // namespace

int run(const TestSeams* seams) {
    app::add_commands(remote::commands());
    // Taken before anything could replace the program's file.
    (void)platform::program_path();
    // Whether git's children can be confined is asked of the kernel once, at start; where they
    // cannot, the log says so once and the settings dialog shows the same line.
    if (const std::string notice = platform::confinement_notice(); !notice.empty()) log_line(notice);
    // The program takes no arguments; GTK gets none either.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running the application: cannot open the display\n");
        return 1;
    }

    if (seams != nullptr && !seams->extra_connect_src.empty()) desktop::allow_page_connect(seams->extra_connect_src);
    desktop::PageView page;
    if (seams != nullptr && seams->on_web_view) seams->on_web_view(page.view());
    // The web process starts with the first load: it comes up while the rest is built. No page
    // message can arrive before the event loop runs, and the bridge is in place by then.
    if (seams != nullptr && seams->hold_load) seams->hold_load([&page] { page.load(); });
    else page.load();
    auto app = app::make_sink_app(page.sink(), std::make_shared<GtkWindowControl>());
    gtk::MainWindow window(page.widget(), app::manifest::kMainWindow);
    window.set_on_close([&window] { save_window_state(window); });
    page.set_on_shown([&window, seams] {
        window.hide_loading_screen();
        if (seams != nullptr && seams->on_page_shown) seams->on_page_shown(window.window());
    });
    auto services = std::make_shared<DesktopPageServices>(std::make_shared<gtk::DesktopServices>(
        window.window(), std::string(app::manifest::kProductName), [&window] { save_window_state(window); }));
    services->set_updater(desktop_updater());
    page.set_bridge(std::make_shared<app::Bridge>(page.sink(), app, services, "main"));
    window.set_page_editing([&page] { return page.page_editing(); });
    gtk::FileDrops drops(page.view(), [page_link = app->page](std::string_view event, const std::string& payload) {
        page_link->emit(event, payload);
    });

    DesktopParts parts{&window, &page, app};
    g_idle_add(
        [](gpointer p) -> gboolean {
            auto s = setup_app(*static_cast<DesktopParts*>(p));
            if (!s) {
                std::fprintf(stderr, "Failed to setup app: %s\n", s.error().c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
            return G_SOURCE_REMOVE;
        },
        &parts);
    gtk_main();
    // Terminals and the remote server are left as they are, and the process ends here; only the
    // kills under way (the tabs the window closed with) end their trees first.
    pty::wait_for_kills();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace marnel::desktop

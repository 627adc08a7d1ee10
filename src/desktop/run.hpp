// The desktop program's run routine: builds the window "main" with its page and bridge, installs
// the menu handler and the command dispatcher, runs the set-up hook when the loop starts, and
// hands the main thread to the GTK event loop until the window closes.
#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace marnel::desktop {

// Hooks for the smoke-test binary only; the shipped program passes none.
struct TestSeams {
    // Called with the web view before the page loads (to add the probe's scripts).
    std::function<void(WebKitWebView*)> on_web_view;
    // One more source the page may connect to (a benchmark's peer on a loopback port).
    std::string extra_connect_src;
    // Called instead of loading the page, with what loads it: the window comes up meanwhile
    // (to see what it shows before its page).
    std::function<void(std::function<void()> load)> hold_load;
    // Called with the window when its own loading screen has given way to the page.
    std::function<void(GtkWindow*)> on_page_shown;
};

int run(const TestSeams* seams = nullptr);

}  // namespace marnel::desktop

// The web view of the window "main": serves the embedded page on the app's own scheme with its
// content policy, keeps it on that origin (other links go to the system opener), and carries
// the bridge: page messages in through a handler that only the top frame's isolated script can
// reach, host messages out by calling the page's receiver with the messages as arguments; and
// tells when the page is first on view.
#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "app/bridge.hpp"

namespace marnel::desktop {

class PageView {
public:
    PageView();
    ~PageView();
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    WebKitWebView* view() const { return view_; }

    // The ordered road to the page; usable from any thread.
    std::shared_ptr<app::PageSink> sink() const { return sink_; }
    void set_bridge(std::shared_ptr<app::Bridge> bridge) { bridge_ = std::move(bridge); }
    // The keyboard focus is in one of the page's text fields, as the page said last.
    bool page_editing() const { return bridge_ && bridge_->page_editing(); }

    void load();
    // Called once, when the view first shows something of its own to see: the page's first frame
    // is on the screen, or its load failed (the view shows the error), or its web process ended.
    // Called at once when that has already happened.
    void set_on_shown(std::function<void()> on_shown);
    bool shown() const { return shown_; }
    // Colours every document the view loads from its start (the script runs before the page's
    // own; a document already there is coloured now), and the view itself until the page draws.
    void colour_page(const std::string& script, const GdkRGBA& background);
    // Runs a script of the host in the page once the page's document exists (now, when it does),
    // then calls done (also when the script failed).
    void run_when_ready(std::string script, std::function<void()> done);

    // The system opener for targets the page may not show itself.
    static void open_externally(const std::string& uri);

private:
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent e, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* a, gpointer);
    static void on_realize(GtkWidget* view, gpointer);
    static void redraw_whole(GdkWindow* window, cairo_region_t* region);
    void flush_ready();
    void now_shown();

    WebKitWebView* view_ = nullptr;
    std::shared_ptr<app::PageSink> sink_;
    std::shared_ptr<app::Bridge> bridge_;
    bool ready_ = false;
    bool shown_ = false;
    std::function<void()> on_shown_;
    std::vector<std::pair<std::string, std::function<void()>>> when_ready_;
};

// Probe builds only, before the first page loads: one more source the page's content policy
// lets it connect to. The shipped program never calls this.
void allow_page_connect(std::string source);

// The page's address: the app's scheme, host "localhost", the page "index.html".
std::string page_uri();
// True for addresses of the app's own origin.
bool is_app_uri(const char* uri);

}  // namespace marnel::desktop

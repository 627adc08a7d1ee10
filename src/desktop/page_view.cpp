#include "desktop/page_view.hpp"

#include <libsoup/soup.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "app/manifest.hpp"
#include "app/page_assets.hpp"
#include "platform/process.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/record_text.hpp"
#include "support/trace_points.hpp"
#include "support/utf.hpp"

namespace marnel::desktop {

namespace mf = app::manifest;

namespace {

constexpr const char* kWorld = "marnel-bridge";
constexpr const char* kHandler = "marnel";
constexpr const char* kShownHandler = "marnelShown";

// Runs in an isolated world of the top frame only: the page's own scripts cannot reach the
// handler, and a frame inside the page cannot reach this script. The page hands it each
// message as the text of a 'marnel-bridge' event on its document.
constexpr const char* kRelayScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const h = handlers && handlers.marnel;
  if (!h || window.top !== window) return;
  // The page's event runs this in the same turn as the page sends, where a message posted to
  // its window would wait for a turn of its own behind whatever the page has queued (a flood's
  // deliveries, its frames), and a keystroke with it.
  document.addEventListener('marnel-bridge', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    h.postMessage(d);
  });
  // The window draws a loading screen of its own until the page is on the screen. A frame the
  // page has painted reaches the screen some frames later (a good while later on a busy
  // machine), so the window is told two frames after the page first painted content (the
  // loading screen its markup draws, whether or not its scripts run), or, where paintings are
  // not reported, two frames after the page has loaded.
  const shown = handlers.marnelShown;
  if (!shown) return;
  let told = false;
  const tell = () => {
    if (told) return;
    told = true;
    requestAnimationFrame(() => requestAnimationFrame(() => shown.postMessage('')));
  };
  if ((window.PerformanceObserver?.supportedEntryTypes ?? []).includes('paint')) {
    new PerformanceObserver((list) => { if (list.getEntries().length > 0) tell(); }).observe({ type: 'paint', buffered: true });
  } else if (document.readyState === 'complete') {
    tell();
  } else {
    window.addEventListener('load', tell, { once: true });
  }
})();)JS";

// Host messages reach the page as arguments, never as script text.
constexpr const char* kDeliverBody =
    "const f = window.__marnel_receive; if (typeof f === 'function') f(JSON.parse(batch), data);";

// A delivery is two text arguments. `batch` is a JSON list whose items are either a message's
// JSON text, so that a message the page cannot read costs only itself, or, for byte events
// (terminal output) of one name that came one after another, [event name, the length of each
// event's payload...]. `data` holds those payloads in base64, one after another in the order of
// the items: a third more than the bytes, where a JSON array of numbers took about four times as
// much text. Outside the JSON the page parses and decoded at once, they cost the page a decode
// per delivery instead of a JSON string and a decode per read of the terminal.
class GtkPageSink : public app::PageSink, public std::enable_shared_from_this<GtkPageSink> {
public:
    explicit GtkPageSink(WebKitWebView* view) { g_weak_ref_init(&view_, view); }
    ~GtkPageSink() override { g_weak_ref_clear(&view_); }

    // A message is quoted for the list as it comes, on the poster's thread: a failure for want
    // of memory is then the poster's (a call's answer that could not be handed on), and the
    // text the main thread puts in the list is the one made here, not a copy of it.
    void post(std::string message) override {
        const std::string_view pieces[] = {message};
        queue(Item{listed(pieces), {}, false});
    }
    void post_parts(std::string head, std::string value_json, std::string_view tail) override {
        const std::string_view pieces[] = {head, value_json, tail};
        std::string text = listed(pieces);
        value_json = std::string();
        queue(Item{std::move(text), {}, false});
    }
    void post_bytes(std::string_view event, std::string_view bytes) override {
        queue(Item{std::string(event), std::string(bytes), true});
    }

private:
    struct Item {
        std::string text;   // "[" and the message as a JSON string, or the byte event's name
        std::string bytes;  // the byte event's payload
        bool is_bytes;
    };

    // The message the pieces make, as a JSON string behind the list's opening bracket, in room
    // for the list's closing one: a message that is the whole batch becomes the list as it is.
    static std::string listed(std::span<const std::string_view> pieces) {
        bool utf8 = true;
        size_t n = 0;
        for (std::string_view p : pieces) {
            utf8 = utf8 && utf::is_valid_utf8(p);
            n += p.size();
        }
        std::string out;
        if (!utf8) {  // the tree's writer puts in what it can
            std::string joined;
            joined.reserve(n);
            for (std::string_view p : pieces) joined.append(p);
            out = "[" + json::compact(json::Value(std::move(joined)));
            return out;
        }
        size_t size = 4;
        for (std::string_view p : pieces) size += rec::text::escaped_size(p);
        out.reserve(size);
        out.append("[\"");
        for (std::string_view p : pieces) rec::text::append_escaped(out, p);
        out.push_back('"');
        return out;
    }

    void queue(Item item) {
        std::lock_guard<std::mutex> g(m_);
        queue_.push_back(std::move(item));
        if (scheduled_) return;
        scheduled_ = true;
        auto* weak = new std::weak_ptr<GtkPageSink>(shared_from_this());
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                if (auto self = static_cast<std::weak_ptr<GtkPageSink>*>(p)->lock()) self->drain();
                return G_SOURCE_REMOVE;
            },
            weak, [](gpointer p) { delete static_cast<std::weak_ptr<GtkPageSink>*>(p); });
    }

    // Two deliveries at a time: while the page runs them, what comes meanwhile waits and goes
    // with the next, so a busy page gets few large batches instead of a call per terminal read
    // (each call costs the page more than its messages do). The second waits in the page behind
    // the first rather than here for the first one's answer, which comes only once the page is
    // between two slices of its work: what comes while a flood's batch is on its way (another
    // pane's echo) then reaches the page one such wait sooner. The page runs them in order. An
    // idle page still gets a message at once. A delivery that has not finished after kStalled no
    // longer holds the next one back.
    static constexpr size_t kInFlight = 2;
    static constexpr auto kStalled = std::chrono::seconds(1);

    void drain() {
        std::vector<Item> batch;
        {
            std::lock_guard<std::mutex> g(m_);
            scheduled_ = false;
            const auto now = std::chrono::steady_clock::now();
            if (sent_at_.size() >= kInFlight && now - sent_at_.front() < kStalled) return;
            if (queue_.empty()) return;
            batch.swap(queue_);
            sent_at_.push_back(now);
        }
        auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
        if (view == nullptr) return;
        // The first message's text is the list's start; what follows is appended to it.
        auto list = std::make_unique<std::string>();
        std::string bytes;
        for (size_t i = 0; i < batch.size();) {
            Item& it = batch[i];
            if (!it.is_bytes) {
                if (i == 0) *list = std::move(it.text);
                else list->append(",").append(std::string_view(it.text).substr(1));
                it.text = std::string();
                ++i;
                continue;
            }
            list->append(i == 0 ? "[[" : ",[");
            *list += json::compact(json::Value(it.text));
            size_t j = i;
            for (; j < batch.size() && batch[j].is_bytes && batch[j].text == it.text; ++j) {
                *list += ',';
                *list += std::to_string(batch[j].bytes.size());
                bytes += batch[j].bytes;
                trace::point("deliver", it.text, batch[j].bytes);
            }
            *list += ']';
            i = j;
        }
        *list += ']';
        std::string data;
        base64_append(data, bytes);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        // The variant takes the list's text where it is (with the string's own closing NUL).
        std::string* text = list.get();
        GVariant* batch_text = g_variant_new_from_data(
            G_VARIANT_TYPE_STRING, text->data(), text->size() + 1, TRUE,
            [](gpointer p) { delete static_cast<std::string*>(p); }, list.release());
        g_variant_builder_add(&b, "{sv}", "batch", batch_text);
        g_variant_builder_add(&b, "{sv}", "data", g_variant_new_string(data.c_str()));
        auto* weak = new std::weak_ptr<GtkPageSink>(shared_from_this());
        webkit_web_view_call_async_javascript_function(
            view, kDeliverBody, -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr,
            [](GObject* o, GAsyncResult* r, gpointer p) {
                GError* e = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &e);
                if (e) {
                    log_line(std::string("[Bridge] Failed to deliver messages to the page: ") + e->message);
                    g_error_free(e);
                }
                if (v) g_object_unref(v);
                auto* weak = static_cast<std::weak_ptr<GtkPageSink>*>(p);
                if (auto self = weak->lock()) self->delivered();
                delete weak;
            },
            weak);
        g_object_unref(view);
    }

    void delivered() {
        trace::point("delivered", {});
        {
            std::lock_guard<std::mutex> g(m_);
            // The page runs deliveries in the order they were sent, so the oldest has finished.
            if (!sent_at_.empty()) sent_at_.pop_front();
        }
        drain();
    }

    GWeakRef view_;
    std::mutex m_;
    std::vector<Item> queue_;
    bool scheduled_ = false;
    // When each delivery still on its way was sent, oldest first.
    std::deque<std::chrono::steady_clock::time_point> sent_at_;
};

std::string& extra_connect() {
    static std::string s;
    return s;
}

void serve(WebKitURISchemeRequest* req, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    const char* path = webkit_uri_scheme_request_get_path(req);
    std::optional<app::PageAsset> asset;
    if (is_app_uri(uri) && path != nullptr) asset = app::find_page_asset(path);

    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(h, "Cache-Control", "no-store");
    WebKitURISchemeResponse* resp;
    if (asset) {
        static const std::string csp = app::content_security_policy(extra_connect());
        soup_message_headers_append(h, "Content-Security-Policy", csp.c_str());
        GInputStream* in =
            g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
        resp = webkit_uri_scheme_response_new(in, static_cast<gint64>(asset->bytes.size()));
        g_object_unref(in);
        // WebKit takes the bare media type here; parameters would make it unknown. The page and
        // its scripts are UTF-8, which is what it assumes for them.
        std::string type(app::content_type_for(asset->path));
        type = type.substr(0, type.find(';'));
        soup_message_headers_set_content_type(h, type.c_str(), nullptr);
        webkit_uri_scheme_response_set_content_type(resp, type.c_str());
        webkit_uri_scheme_response_set_status(resp, 200, "OK");
    } else {
        static constexpr char kBody[] = "Not found";
        GInputStream* in = g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr);
        resp = webkit_uri_scheme_response_new(in, sizeof kBody - 1);
        g_object_unref(in);
        soup_message_headers_set_content_type(h, "text/plain", nullptr);
        webkit_uri_scheme_response_set_content_type(resp, "text/plain");
        webkit_uri_scheme_response_set_status(resp, 404, "Not Found");
    }
    webkit_uri_scheme_response_set_http_headers(resp, h);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
}

WebKitWebContext* app_context() {
    static WebKitWebContext* ctx = [] {
        WebKitWebContext* c = webkit_web_context_get_default();
        std::string scheme(mf::kScheme);
        webkit_web_context_register_uri_scheme(c, scheme.c_str(), serve, nullptr, nullptr);
        WebKitSecurityManager* sm = webkit_web_context_get_security_manager(c);
        webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
        return c;
    }();
    return ctx;
}

}  // namespace

void allow_page_connect(std::string source) { extra_connect() = std::move(source); }

std::string page_uri() { return std::string(mf::kOrigin) + "/" + std::string(mf::kMainWindow.page); }

bool is_app_uri(const char* uri) {
    if (uri == nullptr) return false;
    std::string prefix = std::string(mf::kOrigin) + "/";
    return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

void PageView::open_externally(const std::string& uri) {
    if (!mf::opener_accepts(uri)) return;
    auto s = platform::launch_detached("xdg-open", {uri});
    if (!s) log_line("[Opener] Failed to open " + uri + ": " + s.error());
}

PageView::PageView() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::marnel", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_in_world(ucm, kHandler, kWorld);
    g_signal_connect_swapped(ucm, "script-message-received::marnelShown", G_CALLBACK(+[](PageView* self) {
                                 if (is_app_uri(webkit_web_view_get_uri(self->view_))) self->now_shown();
                             }),
                             this);
    webkit_user_content_manager_register_script_message_handler_in_world(ucm, kShownHandler, kWorld);
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, relay);
    webkit_user_script_unref(relay);

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_context(), "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_object_ref_sink(view_);
    WebKitSettings* s = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);

    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "realize", G_CALLBACK(on_realize), this);
    // A page that cannot load shows its error in the view instead, and a view whose web process
    // ended shows nothing more: either way the view is what there is to see.
    g_signal_connect_swapped(view_, "load-failed", G_CALLBACK(+[](PageView* self) -> gboolean {
                                 self->now_shown();
                                 return FALSE;
                             }),
                             this);
    g_signal_connect_swapped(view_, "web-process-terminated", G_CALLBACK(+[](PageView* self) { self->now_shown(); }),
                             this);
    sink_ = std::make_shared<GtkPageSink>(view_);
}

PageView::~PageView() {
    g_signal_handlers_disconnect_by_data(view_, this);
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view_);
    g_signal_handlers_disconnect_by_data(ucm, this);
    g_object_unref(view_);
}

void PageView::load() { webkit_web_view_load_uri(view_, page_uri().c_str()); }

void PageView::set_on_shown(std::function<void()> on_shown) {
    on_shown_ = std::move(on_shown);
    if (shown_ && on_shown_) on_shown_();
}

void PageView::now_shown() {
    if (shown_) return;
    shown_ = true;
    if (on_shown_) on_shown_();
}

void PageView::colour_page(const std::string& script, const GdkRGBA& background) {
    // Every document of the page is coloured before its own scripts and styles run; until the
    // page draws its first frame, the view shows the same colour.
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view_);
    WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
    webkit_web_view_set_background_color(view_, &background);
    if (ready_) run_when_ready(script, {});
}

void PageView::run_when_ready(std::string script, std::function<void()> done) {
    when_ready_.emplace_back(std::move(script), std::move(done));
    if (ready_) flush_ready();
}

void PageView::flush_ready() {
    auto jobs = std::move(when_ready_);
    when_ready_.clear();
    for (auto& [script, done] : jobs) {
        auto* cb = new std::function<void()>(std::move(done));
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* o, GAsyncResult* r, gpointer p) {
                auto* f = static_cast<std::function<void()>*>(p);
                GError* e = nullptr;
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, &e);
                if (v) g_object_unref(v);
                if (e) g_error_free(e);
                if (*f) (*f)();
                delete f;
            },
            cb);
    }
}

void PageView::on_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer p) {
    auto* self = static_cast<PageView*>(p);
    // Only the app's own page may call; a page of any other origin never gets this far (it is
    // never loaded), but the check costs nothing.
    if (!is_app_uri(webkit_web_view_get_uri(self->view_)) || !self->bridge_) return;
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    if (!jsc_value_is_string(v)) return;
    char* text = jsc_value_to_string(v);
    self->bridge_->receive(text);
    g_free(text);
}

void PageView::on_load_changed(WebKitWebView* view, WebKitLoadEvent e, gpointer p) {
    auto* self = static_cast<PageView*>(p);
    if (e == WEBKIT_LOAD_STARTED) {
        self->ready_ = false;
        // The page going away will never acknowledge the terminal output it was sent.
        if (self->bridge_ && self->bridge_->app()->page) self->bridge_->app()->page->flow().reset();
    }
    if (e == WEBKIT_LOAD_COMMITTED && is_app_uri(webkit_web_view_get_uri(view))) {
        self->ready_ = true;
        self->flush_ready();
    }
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer) {
    if (t == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
        webkit_policy_decision_use(d);
        return TRUE;
    }
    // Everything else stays out of the web view; a link the user clicked goes to the system.
    if (webkit_navigation_action_get_navigation_type(a) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && uri != nullptr)
        open_externally(uri);
    webkit_policy_decision_ignore(d);
    return TRUE;
}

GtkWidget* PageView::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The view paints the page's frame whole or not at all: where the window had a part of it
// covered (a menu, a dialog, another program's window) and the toolkit redraws only the part
// uncovered, the view left it empty, until the page drew there again. A redraw of the window
// that touches the view is made one of all of it, in the same frame.
void PageView::redraw_whole(GdkWindow* window, cairo_region_t* region) {
    auto* view = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "marnel-page-view"));
    if (view == nullptr || !gtk_widget_get_realized(view)) return;
    // The view's own window, placed in the window's coordinates.
    GdkWindow* own = gtk_widget_get_window(view);
    cairo_rectangle_int_t whole{0, 0, gdk_window_get_width(own), gdk_window_get_height(own)};
    for (GdkWindow* w = own; w != nullptr && w != window; w = gdk_window_get_parent(w)) {
        int dx = 0, dy = 0;
        gdk_window_get_position(w, &dx, &dy);
        whole.x += dx;
        whole.y += dy;
    }
    if (cairo_region_contains_rectangle(region, &whole) == CAIRO_REGION_OVERLAP_OUT) return;
    cairo_region_union_rectangle(region, &whole);
}

void PageView::on_realize(GtkWidget* view, gpointer) {
    GdkWindow* top = gdk_window_get_toplevel(gtk_widget_get_window(view));
    g_object_set_data(G_OBJECT(top), "marnel-page-view", view);
    gdk_window_set_invalidate_handler(top, redraw_whole);
}

}  // namespace marnel::desktop

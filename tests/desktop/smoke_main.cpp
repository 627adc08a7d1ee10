// The desktop program with a probe, for the Xvfb smoke test only. The probe is a page script
// (main world) that reports, as JSON lines appended to $MARNEL_PROBE_OUT, what the page shows
// (computed colours, theme, the menu events the page received, whether the interface has
// loaded, the terminal panes, their renderer and drop mark, what the page typed into terminals
// and the end of what they printed, whether the page exposes its test hooks, where the keyboard
// focus is and what the page last told the program about it, the tabs, the rename field, the side
// panel, where the header's settings button is and whether the settings dialog shows, the tab
// on view and its terminal panes with their places), the answer of a call of a command that
// does not exist, whether the content policy stops inline scripts and lets style elements
// apply, and (from the program itself) when the window first drew a frame without its own
// loading screen. With MARNEL_PROBE_NO_SCRIPTS set, the web view refuses every script the page loads, so
// the window shows what the page's markup and style sheet alone draw (the probe itself still
// runs); with MARNEL_PROBE_NO_PAGE it refuses the page itself (its load fails). With
// MARNEL_PROBE_HOLD_PAGE naming a file, the page loads only once that file exists; with
// MARNEL_PROBE_HOLD_FRAMES naming one, the window draws nothing itself until that file exists (as
// when its event loop is slow to come round on a busy machine), so the screen shows only what the
// X server draws of it. With
// MARNEL_PROBE_FRAMES set, once the page is shown, every frame the window paints is reported as
// {"painted": N}, N the number of exposures (the X server asking for a part of the window to be
// drawn again, as when a menu over it closes) that the frame has drawn, the frame on the screen
// by the time it is reported. The state also names the element the keyboard is on (a mark the
// probe gives it), its name, and the overlay or terminal that element lies in, counts the Tab presses the
// page got, and, with MARNEL_PROBE_RECTS holding a JSON map from a name to a CSS selector (or to
// {"css", "text"}: the first match whose text is that), tells where each named element is drawn.
// MARNEL_PROBE_MCP_REGISTRY and MARNEL_PROBE_CATALOGUE point the MCP registry and the skills
// catalogue at stand-ins.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "commands/mcp/registry.hpp"
#include "commands/skills/catalogue.hpp"
#include "desktop/run.hpp"

// Last: its macros (None, Bool, Status) would rename what the headers above declare.
#include <X11/Xlib.h>

namespace {

constexpr const char* kProbe = R"JS((() => {
  const post = (o) => window.webkit.messageHandlers.probe.postMessage(JSON.stringify(o));
  const s = document.createElement('script');
  s.textContent = 'window.__probe_inline_ran = true;';
  document.head.appendChild(s);
  post({ csp: { inlineScriptBlocked: window.__probe_inline_ran !== true } });
  // Styles are resolved only once the page's own style sheet has loaded (late, on a loaded
  // machine): a style element is tried after that.
  const tryStyle = () => {
    const st = document.createElement('style');
    st.textContent = 'html { --probe-style: applied; }';
    document.head.appendChild(st);
    const applied = getComputedStyle(document.documentElement).getPropertyValue('--probe-style').trim() === 'applied';
    st.remove();
    post({ csp: { styleElementApplies: applied } });
  };
  if (document.readyState === 'complete') tryStyle();
  else window.addEventListener('load', tryStyle, { once: true });
  // What the page types into terminals, and what the terminals print (escapes taken out).
  const echo = { text: '', decoder: new TextDecoder() };
  let typed = '';
  // What the page last told the program about its keyboard focus (seen in the same turn as the
  // program's relay sends it, so a state posted after it reaches the program after it too).
  let keysEditing = null;
  const menuEvents = [];
  document.addEventListener('marnel-bridge', (e) => {
    try {
      const m = JSON.parse(e.detail);
      if (m.kind === 'invoke' && m.cmd === 'pty_write' && typeof m.args?.data === 'string') typed = (typed + m.args.data).slice(-500);
      if (m.kind === 'keys') keysEditing = m.editing;
    } catch (err) {}
  });
  const hook = () => {
    const orig = window.__marnel_receive;
    if (typeof orig !== 'function') return setTimeout(hook, 20);
    window.__marnel_receive = (batch, data) => {
      // Terminal output comes as runs [event, length of each read...], the bytes in base64 in data.
      let bytes = null, at = 0;
      for (const t of batch) {
        try {
          if (Array.isArray(t)) {
            bytes ??= Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
            for (const n of t.slice(1)) {
              if (String(t[0]).startsWith('pty-output-'))
                echo.text = (echo.text + echo.decoder.decode(bytes.subarray(at, at + n), { stream: true })).slice(-2000);
              at += n;
            }
            continue;
          }
          const m = JSON.parse(t);
          if (m.kind === 'answer' && m.id >= 1000000000) post({ answer: m });
          if (m.kind === 'event' && m.event === 'menu-event') { window.__probe_menu = m.payload; menuEvents.push(m.payload); }
        } catch (e) {}
      }
      orig(batch, data);
    };
    const call = { kind: 'invoke', id: 1000000001, cmd: 'no_such_command', args: {} };
    document.dispatchEvent(new CustomEvent('marnel-bridge', { detail: JSON.stringify(call) }));
  };
  hook();
  // Links for the test to click (as a user would): one opening a new window, one navigating
  // the page, one to a local file, 16 px squares at the page's left edge, 200, 240 and 280 px
  // from its top. None may change the page; the two web addresses go to the system opener.
  [['https://example.com/new-window', '_blank'], ['https://example.com/same-frame', ''],
   ['file:///etc/passwd', '_blank']].forEach(([href, target], i) => {
    const a = document.createElement('a');
    a.href = href;
    if (target) a.target = target;
    a.style.cssText = `position:fixed;left:0;top:${200 + 40 * i}px;width:16px;height:16px;opacity:0.01;z-index:9`;
    document.documentElement.appendChild(a);
  });
  const rect = (el) => { const r = el?.getBoundingClientRect();
    return r ? { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) } : null; };
  const text = (id) => { const e = document.querySelector(`[data-testid="${id}"]`); return e ? e.textContent : null; };
  // The keyboard: the element it is on, by a mark of the probe's, and where that element is.
  let marks = 0, tabKeys = 0;
  // By the physical key: the web view names the key of Shift+Tab "Unidentified".
  window.addEventListener('keydown', (e) => { if (e.code === 'Tab') tabKeys++; }, true);
  const mark = (el) => { if (!el || el === document.body) return null; el.dataset.probeMark ??= String(++marks); return el.dataset.probeMark; };
  const where = (el) => {
    if (!el || el === document.body) return null;
    const d = el.closest('[role="dialog"]');
    if (d) return d.getAttribute('aria-label');
    if (el.closest('[data-testid="tab-overview"]')) return 'tab overview';
    if (el.closest('.diff-sheet')) return 'diff viewer';
    return el.closest('.xterm') ? 'terminal' : el.tagName;
  };
  const named = () => Object.fromEntries(Object.entries(window.__probeRects ?? {}).map(([name, probe]) => {
    const css = typeof probe === 'string' ? probe : probe.css;
    const el = [...document.querySelectorAll(css)].find((e) => typeof probe === 'string' || e.textContent.trim() === probe.text);
    const r = el?.getBoundingClientRect();
    return [name, r && r.width > 0 ? rect(el) : null];
  }));
  let last = '';
  setInterval(() => {
    const cs = getComputedStyle(document.documentElement);
    const state = {
      background: cs.backgroundColor, color: cs.color, theme: document.documentElement.dataset.theme || null,
      loading: !!document.querySelector('[data-testid="loading-screen"]'), loadingText: text('loading-screen'),
      ready: !!document.querySelector('[data-testid="tab-bar"]'), lastMenuEvent: window.__probe_menu ?? null,
      width: window.innerWidth, height: window.innerHeight, location: location.href,
      terminals: document.querySelectorAll('[data-terminal-id]').length,
      terminalLoading: !!document.querySelector('[data-testid="terminal-loading"]'),
      dropMark: !!document.querySelector('.terminal-container.drag-over'),
      webgl: !!document.querySelector('.xterm-screen canvas'),
      testHooks: !!(window.__marnelTest || window.__marnelBridge),
      menuEvents, keysEditing,
      focus: (() => { const a = document.activeElement; return a ? a.tagName + (a.closest('.xterm') ? ' terminal' : '') : null; })(),
      tabs: [...document.querySelectorAll('[data-tab-id]')].map((t) => t.getAttribute('data-tab-id')),
      tabRect: (() => { const r = document.querySelector('[data-tab-id]')?.getBoundingClientRect();
        return r ? { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) } : null; })(),
      renaming: document.querySelector('input[aria-label="Tab name"]')?.value ?? null,
      panel: document.querySelector('[data-testid="side-panel"]') ? 'open' : document.querySelector('[data-testid="panel-strip"]') ? 'strip' : null,
      typed, screen: echo.text.replace(/\x1b\[[0-9;?]*[ -\/]*[@-~]|\x1b\][^\x07]*\x07|\x1b[()][0-9A-B]/g, '').slice(-500),
      terminal: rect(document.querySelector('[data-terminal-id]')),
      // The tab whose layer shows, and the terminal panes on view with where they are.
      activeLayer: document.querySelector('[data-tab-layer][aria-hidden="false"]')?.getAttribute('data-tab-layer') ?? null,
      panes: [...document.querySelectorAll('[data-terminal-id]')].filter((el) => el.offsetParent !== null)
        .map((el) => ({ id: el.getAttribute('data-terminal-id'), ...rect(el) })),
      gear: rect(document.querySelector('header button[aria-label="Settings"]')),
      settingsOpen: !!document.querySelector('[data-testid="settings-dialog"]'),
      keyboard: mark(document.activeElement), keyboardIn: where(document.activeElement), tabKeys,
      keyboardName: (() => { const a = document.activeElement; if (!a || a === document.body) return null;
        return a.getAttribute('aria-label') || a.getAttribute('placeholder') || a.textContent.trim().slice(0, 40) || a.tagName; })(),
      overlays: [...document.querySelectorAll('[role="dialog"], [data-testid="tab-overview"], .diff-sheet')].length,
      rects: named(),
    };
    const j = JSON.stringify(state);
    if (j !== last) { last = j; post({ state }); }
  }, 50);
})();)JS";

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer file) {
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    char* text = jsc_value_to_string(v);
    if (FILE* f = std::fopen(static_cast<const char*>(file), "a")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
    g_free(text);
}

// A content rule refusing every resource of a type ("script", "document") the page loads. The
// rule list is compiled before the page's first load (a loop of its own until the store answers).
void refuse(WebKitUserContentManager* ucm, const std::string& folder, const std::string& type) {
    const std::string rules_text =
        R"([{"trigger":{"url-filter":".*","resource-type":[")" + type + R"("]},"action":{"type":"block"}}])";
    struct Wait {
        GMainLoop* loop;
        WebKitUserContentFilter* filter;
    } w{g_main_loop_new(nullptr, FALSE), nullptr};
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
    GBytes* rules = g_bytes_new(rules_text.data(), rules_text.size());
    webkit_user_content_filter_store_save(
        store, ("no-" + type).c_str(), rules, nullptr,
        [](GObject* o, GAsyncResult* r, gpointer p) {
            auto* w = static_cast<Wait*>(p);
            GError* e = nullptr;
            w->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(o), r, &e);
            if (e) {
                std::fprintf(stderr, "marnel-smoke: the content rule failed: %s\n", e->message);
                g_error_free(e);
            }
            g_main_loop_quit(w->loop);
        },
        &w);
    g_main_loop_run(w.loop);
    g_main_loop_unref(w.loop);
    g_bytes_unref(rules);
    g_object_unref(store);
    if (w.filter == nullptr) std::_Exit(1);
    webkit_user_content_manager_add_filter(ucm, w.filter);
    webkit_user_content_filter_unref(w.filter);
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

char* g_probe_path = nullptr;

// Exposures are counted as they arrive, before the toolkit takes them; a frame is painted
// between two turns of the event loop, so it has drawn every exposure counted before it began.
long g_exposures = 0;

void report_frames(GtkWindow* window) {
    gdk_window_add_filter(
        gtk_widget_get_window(GTK_WIDGET(window)),
        [](GdkXEvent* xe, GdkEvent*, gpointer) {
            if (static_cast<XEvent*>(xe)->type == Expose) ++g_exposures;
            return GDK_FILTER_CONTINUE;
        },
        nullptr);
    g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(window)), "after-paint",
                     G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                         // What the frame drew is on the screen before it is told.
                         gdk_display_sync(gdk_display_get_default());
                         if (FILE* f = std::fopen(static_cast<const char*>(p), "a")) {
                             std::fprintf(f, "{\"painted\":%ld}\n", g_exposures);
                             std::fclose(f);
                         }
                     }),
                     g_probe_path);
}

// The view is realized as its window first maps, before the window's first frame: from then on
// the window draws nothing until the file named by MARNEL_PROBE_HOLD_FRAMES exists.
void hold_frames(WebKitWebView* view) {
    g_signal_connect(view, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                         GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(w));
                         gdk_window_freeze_updates(top);
                         g_timeout_add(
                             50,
                             [](gpointer p) -> gboolean {
                                 if (!g_file_test(std::getenv("MARNEL_PROBE_HOLD_FRAMES"), G_FILE_TEST_EXISTS))
                                     return G_SOURCE_CONTINUE;
                                 gdk_window_thaw_updates(static_cast<GdkWindow*>(p));
                                 return G_SOURCE_REMOVE;
                             },
                             top);
                     }),
                     nullptr);
}

}  // namespace

int main() {
    const char* out = std::getenv("MARNEL_PROBE_OUT");
    if (env_set("MARNEL_PROBE_MCP_REGISTRY"))
        marnel::mcp::set_registry_base_override(std::getenv("MARNEL_PROBE_MCP_REGISTRY"));
    if (env_set("MARNEL_PROBE_CATALOGUE"))
        marnel::skills::set_catalogue_base_for_tests(std::getenv("MARNEL_PROBE_CATALOGUE"));
    marnel::desktop::TestSeams seams;
    if (out != nullptr && *out != '\0') {
        static std::string path = out;
        g_probe_path = path.data();
        seams.on_web_view = [](WebKitWebView* view) {
            webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
            WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
            g_signal_connect(ucm, "script-message-received::probe", G_CALLBACK(on_probe), path.data());
            webkit_user_content_manager_register_script_message_handler(ucm, "probe");
            static const std::string script =
                std::string("window.__probeRects = ") +
                (env_set("MARNEL_PROBE_RECTS") ? std::getenv("MARNEL_PROBE_RECTS") : "null") + ";\n" + kProbe;
            WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
            webkit_user_content_manager_add_script(ucm, s);
            webkit_user_script_unref(s);
            if (env_set("MARNEL_PROBE_NO_SCRIPTS")) refuse(ucm, path + ".rules", "script");
            if (env_set("MARNEL_PROBE_NO_PAGE")) refuse(ucm, path + ".rules", "document");
            if (env_set("MARNEL_PROBE_HOLD_FRAMES")) hold_frames(view);
        };
        // Told once the window has drawn a frame without its loading screen.
        seams.on_page_shown = [](GtkWindow* window) {
            GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
            static gulong painted = 0;
            painted = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c) {
                                           g_signal_handler_disconnect(c, painted);
                                           if (FILE* f = std::fopen(path.c_str(), "a")) {
                                               std::fprintf(f, "{\"pageShown\":true}\n");
                                               std::fclose(f);
                                           }
                                       }),
                                       nullptr);
            if (env_set("MARNEL_PROBE_FRAMES")) report_frames(window);
        };
    }
    // Until the file named exists, the page does not load.
    if (env_set("MARNEL_PROBE_HOLD_PAGE")) {
        seams.hold_load = [](std::function<void()> load) {
            auto* go = new std::function<void()>(std::move(load));
            g_timeout_add(
                50,
                [](gpointer p) -> gboolean {
                    if (!g_file_test(std::getenv("MARNEL_PROBE_HOLD_PAGE"), G_FILE_TEST_EXISTS))
                        return G_SOURCE_CONTINUE;
                    auto* f = static_cast<std::function<void()>*>(p);
                    (*f)();
                    delete f;
                    return G_SOURCE_REMOVE;
                },
                go);
        };
    }
    return marnel::desktop::run(&seams);
}

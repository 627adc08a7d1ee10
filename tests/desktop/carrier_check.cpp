// The desktop program with a probe for the terminal byte check: the page's test hooks are
// asked for, and a page script (the file named by $MARNEL_CHECK_SCRIPT, called with
// {id, cwd: $HOME}) runs once the page is there. Its answer is printed on standard output as
// one JSON line and the program ends (status 0; 1 when the script failed or nothing came).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop/run.hpp"
#include "support/json.hpp"

namespace {

constexpr const char* kAsk = "window.__marnelWantsTestHooks = true;";

constexpr const char* kRunner = R"JS((async (check, P) => {
  const post = (o) => window.webkit.messageHandlers.check.postMessage(JSON.stringify(o));
  try {
    const end = performance.now() + 120000;
    while (!window.__marnelBridge) {
      if (performance.now() > end) throw new Error('the page bridge never came');
      await new Promise((r) => setTimeout(r, 50));
    }
    post({ result: await check(P) });
  } catch (e) {
    post({ error: e instanceof Error ? `${e.message} (${e.stack})` : String(e) });
  }
}))JS";

[[noreturn]] void finish(int code) {
    std::fflush(nullptr);
    // The terminals' children get their hang-up when the process goes.
    std::_Exit(code);
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
    auto m = marnel::json::parse_value(text);
    g_free(text);
    if (!m || !m->is_object()) return;
    if (auto it = m->find("result"); it != m->end()) {
        std::printf("%s\n", marnel::json::compact(*it).c_str());
        finish(0);
    }
    if (auto it = m->find("error"); it != m->end() && it->is_string()) {
        std::fprintf(stderr, "carrier check: %s\n", it->get<std::string>().c_str());
        finish(1);
    }
}

}  // namespace

int main() {
    const char* path = std::getenv("MARNEL_CHECK_SCRIPT");
    const char* home = std::getenv("HOME");
    if (path == nullptr || home == nullptr) {
        std::fprintf(stderr, "carrier check: MARNEL_CHECK_SCRIPT and HOME must be set\n");
        return 1;
    }
    std::ifstream in(path);
    std::stringstream check;
    check << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "carrier check: cannot read %s\n", path);
        return 1;
    }
    marnel::json::Value params = {{"id", "bytes-check"}, {"cwd", home}};
    static const std::string script =
        std::string(kRunner) + "(" + check.str() + ", " + marnel::json::compact(params) + ");";
    g_timeout_add_seconds(
        540,
        [](gpointer) -> gboolean {
            std::fprintf(stderr, "carrier check: no answer in time\n");
            finish(1);
        },
        nullptr);

    marnel::desktop::TestSeams seams;
    seams.on_web_view = [](WebKitWebView* view) {
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
        g_signal_connect(ucm, "script-message-received::check", G_CALLBACK(on_report), nullptr);
        webkit_user_content_manager_register_script_message_handler(ucm, "check");
        for (auto [code, when] : {std::pair{kAsk, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START},
                                  std::pair{script.c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END}}) {
            WebKitUserScript* s =
                webkit_user_script_new(code, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
            webkit_user_content_manager_add_script(ucm, s);
            webkit_user_script_unref(s);
        }
    };
    return marnel::desktop::run(&seams);
}

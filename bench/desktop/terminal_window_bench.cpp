// Terminal throughput and keystroke echo latency in the desktop program's own window, through
// its WebKit page transport, on an Xvfb display of the benchmark's own with a temp HOME holding
// one saved project tab whose agent is the stand-in. The same two measurements as
// bench/page/terminal_bench.mjs: `seq 1 N` end to end against the floor (the same child through a
// bare pseudo terminal that is read and put aside), against that floor's reads fed as they came
// to a bare emulator in the same page, and against a bare relay of the same command over a binary
// WebSocket (bench/page/terminal_runs.js: the legs in turn, medians of per-pair ratios with their
// spread), then echo in the agent's pane, idle and while `yes` floods a shell pane, with a check
// that the flood reached the shell pane's emulator whole (bench/page/flood_echo.js). The user's
// road is also timed as a process: from the program's start to its agent pane, to the shell's
// prompt and to the first run's last line. A probe script in the page runs them and reports here;
// it says the processors it may run on and the machine's load before and after; the report does
// not gate. MARNEL_BENCH_RENDERER=dom draws without WebGL. MARNEL_BENCH_SMALL=1
// runs small data once and waits for each state as long as the suite's budget lets
// (bench_util::small_run_deadline), saying it was too slow to measure when that runs out. This
// binary is the program with a probe: it asks the page for its test hooks, which the shipped
// program never does. MARNEL_BENCH_TRACE=1 breaks each echo's time into its steps.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "../bench_util.hpp"
#include "commands/settings/config.hpp"
#include "desktop/run.hpp"
#include "echo_trace.hpp"
#include "support/atomic_file.hpp"
#include "support/json.hpp"
#include "xvfb_display.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTab = "0a0a0a0a-0000-4000-8000-00000000000a";

// Runs before the page's own scripts, so the page installs its test hooks.
constexpr const char* kAsk = "window.__marnelWantsTestHooks = true;";

// Called with the parameters {lines, runs, keys, tab, relay, budgetMs}, the paired runs' script
// (bench/page/terminal_runs.js) and the echo's (bench/page/flood_echo.js); posts {log} and
// {started: what} (a state reached, timed here from the program's start), then {done}, {tooSlow}
// or {error} to the "bench" handler.
constexpr const char* kBench = R"JS((async (P, RUNS, FLOOD) => {
  const post = (o) => window.webkit.messageHandlers.bench.postMessage(JSON.stringify(o));
  const log = (line) => post({ log: line });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // States are waited for; the deadline is only a last guard (a loaded machine takes its time
  // to start a login shell), and in the suite's small run it is the run's budget.
  const budgetEnd = performance.now() + (P.budgetMs ?? Infinity);
  const until = async (what, f) => {
    const end = P.budgetMs === undefined ? performance.now() + 120000 : budgetEnd;
    for (;;) {
      const v = f();
      if (v) return v;
      if (performance.now() > end)
        throw new Error(P.budgetMs === undefined ? `${what} never came` : `too slow to measure: ${what} had not come when the run's budget ran out`);
      await sleep(50);
    }
  };
  // The window is created hidden and shown by the set-up, and without a window manager the
  // page may still count as hidden when this script starts. A hidden page takes terminal output
  // under other rules (see ptyClient.ts), so every run measures only once the page is visible,
  // and a run in which it went hidden again measured something else and fails.
  let hiddenDuringRun = false;
  try {
    await until('the page to be shown', () => document.visibilityState === 'visible');
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState !== 'visible') hiddenDuringRun = true;
    });
    log(`page visibility: visible (focus: ${document.hasFocus()})`);
    await until('the test hooks', () => window.__marnelTest && window.__marnelBridge);
    const T = window.__marnelTest;
    const B = window.__marnelBridge;
    await until('the agent', () => (T.terminalText(P.tab) ?? '').includes('stand-in'));
    post({ started: "the agent's pane showed the agent" });
    (await until('the add-terminal button', () => document.querySelector('[title="Add terminal"]'))).click();
    const shell = await until('the shell pane', () => T.terminalIds().find((i) => i.startsWith(`${P.tab}-`)));
    await until('the shell prompt', () => /\$ ?$/m.test(T.terminalText(shell) ?? ''));
    post({ started: "the shell pane showed its prompt" });
    log(`renderer: ${document.querySelector('.xterm-screen canvas') ? 'WebGL' : 'DOM'}`);

    if (!P.echoOnly) {
      const firstRun = (ms) => post({ started: `the first run's last line was parsed (the run took ${ms.toFixed(0)} ms)` });
      const result = await RUNS({ shell, lines: P.lines, runs: P.runs, relay: P.relay, budgetMs: P.budgetMs === undefined ? undefined : Math.max(0, budgetEnd - performance.now()) }, { firstRun });
      for (const line of result.report) log(line);
    }

    // With tracing on, the page's times are put on the back end's clock: the offset comes from
    // the quickest of a few round trips to the bench on an idle page.
    let offset = 0;
    if (P.trace) {
      let best = Infinity;
      for (let i = 0; i < 30; i++) {
        const p1 = performance.now();
        const b = await new Promise((r) => { window.__benchClock = r; post({ clock: true }); });
        const p2 = performance.now();
        if (p2 - p1 < best) { best = p2 - p1; offset = b - (p1 + p2) / 2; }
      }
      log(`trace: page clock put on the back end's within +-${(best / 2).toFixed(2)} ms`);
    }
    // When the page hands the traced key's write to the host's relay, so a late write says
    // whether it waited in the page before it went.
    let traced = null, postedAt = null, firstAt = null;
    if (P.trace) {
      const hasKey = (d) => traced !== null && typeof d === 'string' && d.includes('pty_write') && d.includes(traced);
      document.addEventListener('marnel-bridge', (e) => {
        if (postedAt === null && hasKey(e.detail)) postedAt = performance.now();
      });
    }
    // With tracing, each key's stamps go to the bench.
    const hooks = !P.trace ? {} : {
      before: (key) => {
        post({ keyStart: key });
        firstAt = null;
        traced = key;
        postedAt = null;
      },
      after: async (key, t0, t1) => {
        // The frame after the one whose work parsed it draws it.
        const frame = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
        const on = (t) => (t === null ? null : t + offset);
        post({ keyDone: { key, sent: on(t0), posted: on(postedAt), run: on(firstAt), parsed: on(t1), frame: on(frame) } });
      },
    };
    const stopWatch = B.listen(`pty-output-${P.tab}`, () => { firstAt ??= performance.now(); });
    // Keystrokes into the agent's pane, idle and while `yes` floods the shell pane
    // (bench/page/flood_echo.js).
    for (const flood of [false, true]) {
      const r = await FLOOD({ tab: P.tab, shell, keys: P.keys, flood, budgetMs: P.budgetMs === undefined ? undefined : Math.max(0, budgetEnd - performance.now()) }, hooks);
      if (P.trace) post({ keysDone: flood ? 'flood' : 'idle' });
      for (const line of r.report) log(line);
      if (r.whole && !r.whole.same) throw new Error('the flood did not reach the emulator whole');
    }
    stopWatch();
    if (hiddenDuringRun) throw new Error('the page went hidden during the run, so the figures mix two setups');
    post({ done: true });
  } catch (e) {
    if (e instanceof Error && e.message.startsWith('too slow to measure')) post({ tooSlow: e.message });
    else post({ error: e instanceof Error ? `${e.message} (${e.stack})` : String(e) });
  }
}))JS";

pid_t g_xvfb = 0;
WebKitWebView* g_view = nullptr;
echo_trace::Tracer* g_tracer = nullptr;
pid_t g_relay = 0;
fs::path g_work;

// Milliseconds since this process started, as the kernel counts it (in its clock ticks).
double ms_since_start() {
    std::ifstream f("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The fields after the program's name, which stands in parentheses: starttime is the 20th.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 20 && rest >> field; ++i) {
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double started = std::strtod(field.c_str(), nullptr) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 - started;
}

// The processors this process may run on and the machine's load averages.
std::string machine() {
    std::ifstream status("/proc/self/status");
    std::string line, cpus = "?";
    while (std::getline(status, line))
        if (line.rfind("Cpus_allowed_list:", 0) == 0) cpus = line.substr(line.find_first_not_of(" \t", 18));
    std::ifstream loadavg("/proc/loadavg");
    double l1 = 0, l5 = 0, l15 = 0;
    loadavg >> l1 >> l5 >> l15;
    char text[160];
    std::snprintf(text, sizeof text, "processors %s; load %.1f %.1f %.1f", cpus.c_str(), l1, l5, l15);
    return text;
}

[[noreturn]] void finish(int code) {
    std::printf("%s\n", machine().c_str());
    std::fflush(nullptr);
    if (g_relay > 0) {
        kill(g_relay, SIGTERM);
        waitpid(g_relay, nullptr, 0);
    }
    if (g_xvfb > 0) {
        kill(g_xvfb, SIGTERM);
        waitpid(g_xvfb, nullptr, 0);
    }
    std::error_code ec;
    if (!g_work.empty()) fs::remove_all(g_work, ec);
    // The terminals' children get their hang-up when the process goes.
    std::_Exit(code);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "terminal_window_bench: %s\n", why.c_str());
    finish(1);
}

// An Xvfb server on a display it picks itself; returns ":N".
std::string start_xvfb() {
    auto d = marnel::benchx::start_xvfb_display();
    if (!d) fail("no pipe");
    g_xvfb = d->pid;
    if (d->name.empty()) fail("Xvfb did not start");
    return d->name;
}

// The bare relay (bench/relay/pty_ws_relay.py); answers its port, which it prints first.
int start_relay(const std::string& src) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) fail("no pipe");
    g_relay = fork();
    if (g_relay < 0) fail("cannot start the relay");
    if (g_relay == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        std::string script = src + "/bench/relay/pty_ws_relay.py";
        execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // The write end stays open until this process ends; the relay ends with its input.
    close(in[0]);
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    int port = std::atoi(line.c_str());
    if (port <= 0) fail("the relay did not say its port");
    return port;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    if (!in) fail("cannot read " + path);
    return s.str();
}

// A HOME whose login shell finds the stand-in agent, with one saved tab on a project folder.
void prepare_home(const fs::path& home, const std::string& standins) {
    fs::create_directories(home / "proj");
    fs::create_directories(home / ".marnel");
    std::string profile = "export PATH=\"" + standins + ":$PATH\"\nPS1='$ '\n";
    if (!marnel::write_file_atomic(home / ".bash_profile", profile)) fail("cannot write the profile");
    auto cfg = marnel::settings::config::default_config(std::nullopt);
    cfg.savedTabs = {{kTab, "proj", (home / "proj").string()}};
    cfg.activeTabId = kTab;
    if (!marnel::write_file_atomic(home / ".marnel/config.powershell.json",
                                   marnel::json::indented(marnel::rec::to_ordered(cfg))))
        fail("cannot write the config");
}

double budget_left_ms() {
    return std::chrono::duration<double, std::milli>(bench_util::small_run_deadline() -
                                                     std::chrono::steady_clock::now())
        .count();
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
    auto m = marnel::json::parse_value(text);
    g_free(text);
    if (!m || !m->is_object()) return;
    if (auto it = m->find("log"); it != m->end() && it->is_string()) {
        std::printf("%s\n", it->get<std::string>().c_str());
        std::fflush(stdout);
    }
    if (auto it = m->find("error"); it != m->end() && it->is_string())
        fail("the page failed: " + it->get<std::string>());
    if (auto it = m->find("tooSlow"); it != m->end() && it->is_string()) {
        std::printf("%s\n", it->get<std::string>().c_str());
        finish(0);
    }
    if (auto it = m->find("started"); it != m->end() && it->is_string()) {
        std::printf("as a process: %.0f ms after the program started, %s\n", ms_since_start(),
                    it->get<std::string>().c_str());
        std::fflush(stdout);
    }
    if (m->contains("done")) finish(0);
    if (!g_tracer) return;
    if (m->contains("clock")) {
        const std::string js = "window.__benchClock(" + std::to_string(echo_trace::mono_ms()) + ")";
        webkit_web_view_evaluate_javascript(g_view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    if (auto it = m->find("keyStart"); it != m->end() && it->is_string()) g_tracer->key_start(it->get<std::string>());
    if (auto it = m->find("keyDone"); it != m->end() && it->is_object()) g_tracer->key_done(*it);
    if (auto it = m->find("keysDone"); it != m->end() && it->is_string()) g_tracer->report(it->get<std::string>());
}

// The page's bridge messages, as the back end gets them (after the bridge has taken each).
void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    if (!jsc_value_is_string(v)) return;
    char* text = jsc_value_to_string(v);
    g_tracer->message(text);
    g_free(text);
}

}  // namespace

int main() {
    const bool small = bench_util::small();
    if (small) (void)bench_util::small_run_deadline();  // the budget counts from the start
    const char* src_env = std::getenv("MARNEL_SRC");
    const std::string src = src_env != nullptr && *src_env != '\0' ? src_env : MARNEL_SOURCE_DIR;
    const std::string standins = src + "/tests/standins/ui";

    char tmpl[] = "/tmp/marnel-terminal-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) fail("no temp folder");
    g_work = tmpl;
    const fs::path home = g_work / "home";
    std::string display = start_xvfb();

    setenv("DISPLAY", display.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("SHELL", "/bin/bash", 1);
    const char* path = std::getenv("PATH");
    setenv("PATH", (standins + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    prepare_home(home, standins);

    // `seq 1 N`: about 3.4 MB at full size; `yes` runs long enough that a page behind catches up.
    const int relay_port = start_relay(src);
    const std::string relay = "ws://127.0.0.1:" + std::to_string(relay_port);
    marnel::json::Value params = {{"lines", small ? 20000 : 500000},
                                  {"runs", small ? 1 : 11},
                                  {"keys", small ? 3 : 40},
                                  {"tab", kTab},
                                  {"relay", relay}};
    // MARNEL_BENCH_TRACE=1 says where each echo's time went (echo_trace.hpp), idle and behind
    // the flood; MARNEL_BENCH_ECHO_ONLY=1 skips the throughput pairs.
    auto flag = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && std::string(v) == "1";
    };
    static echo_trace::Tracer tracer(kTab);
    if (flag("MARNEL_BENCH_TRACE")) {
        g_tracer = &tracer;
        tracer.install();
        params["trace"] = true;
    }
    if (flag("MARNEL_BENCH_ECHO_ONLY")) params["echoOnly"] = true;
    // What is left of the budget once the page starts: the program's start comes out of it too.
    if (small) params["budgetMs"] = std::max<double>(0, budget_left_ms());
    static const std::string bench = std::string(kBench) + "(" + marnel::json::compact(params) + ", " +
                                     read_text(src + "/bench/page/terminal_runs.js") + ", " +
                                     read_text(src + "/bench/page/flood_echo.js") + ");";
    std::printf("terminal in the desktop window (display %s); %s\n", display.c_str(), machine().c_str());
    std::fflush(stdout);

    // A run that hangs must still end: full runs take a few minutes; a small run takes seconds,
    // minutes on a fully loaded machine, and has its budget.
    if (small)
        g_timeout_add(
            static_cast<guint>(std::max<double>(0, budget_left_ms())),
            [](gpointer) -> gboolean {
                std::printf("too slow to measure: the page had not reported when the run's budget ran out\n");
                finish(0);
            },
            nullptr);
    else
        g_timeout_add_seconds(
            1200, [](gpointer) -> gboolean { fail("no report in time"); }, nullptr);

    marnel::desktop::TestSeams seams;
    seams.extra_connect_src = relay;
    // MARNEL_BENCH_RENDERER=dom takes WebGL from the web view, so the emulator draws with its DOM
    // renderer, as it does where WebGL is missing.
    static const bool dom = [] {
        const char* r = std::getenv("MARNEL_BENCH_RENDERER");
        return r != nullptr && std::string(r) == "dom";
    }();
    seams.on_web_view = [](WebKitWebView* view) {
        if (dom) webkit_settings_set_enable_webgl(webkit_web_view_get_settings(view), FALSE);
        g_view = view;
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
        if (g_tracer) g_signal_connect(ucm, "script-message-received::marnel", G_CALLBACK(on_bridge_message), nullptr);
        g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_report), nullptr);
        webkit_user_content_manager_register_script_message_handler(ucm, "bench");
        for (auto [code, when] : {std::pair{kAsk, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START},
                                  std::pair{bench.c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END}}) {
            WebKitUserScript* s =
                webkit_user_script_new(code, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
            webkit_user_content_manager_add_script(ucm, s);
            webkit_user_script_unref(s);
        }
    };
    return marnel::desktop::run(&seams);
}

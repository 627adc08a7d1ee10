// marnel-test-host: serves the page on 127.0.0.1 and carries its bridge over a WebSocket, so a
// browser under test drives the real interface against the real back end.
//
//   marnel-test-host [--port N] [--watch-stdin] [--mcp-registry URL] [--catalogue-base URL]
//                    [--update-feed URL --update-key BASE64 --update-program PATH]
//
// Prints the page's address (with the bridge address and the access token) as its first line on
// standard output; the token appears nowhere else. --watch-stdin: end when standard input
// closes, so the host never outlives the runner that started it. However it is told to end
// (standard input closed, SIGINT, SIGTERM), it first ends the page's terminals and waits until
// their processes are gone. --mcp-registry: the MCP
// registry's base address (a stand-in of the tests) instead of the public one; --catalogue-base:
// the skills catalogue's (a stand-in on 127.0.0.1). --update-*: the
// page's updater reads this feed (plain http on 127.0.0.1 allowed), trusts this minisign public
// key (base64 of the key file) instead of the manifest's, and replaces this file instead of a
// program.
//
// Control interface (header "Authorization: Bearer <token>", no Origin header), JSON bodies:
//   GET  /control/status            {"connected":bool}: a page said hello on the bridge
//   GET  /control/log               what the page asked: [{"kind","name","detail"}] (invoke,
//                                   platform, window)
//   POST /control/reset             forget scripts and the log
//   POST /control/script            {"service":S,"answers":[{"value":V}|{"error":T}],"fallback":{..}}
//   POST /control/emit              {"event":E,"payload":V}: an event to the page
//   POST /control/menu              {"id":ID}: the native menu's "menu-event"
//   POST /control/drag              {"type":"enter"|"over"|"drop"|"leave","paths":[..],
//                                   "position":{"x","y"}}: the event "drag-<type>"
//   GET  /control/watches           the page's file watches [{"id","path","recursive","delayMs"}]
//   POST /control/watch             {"path":P | "id":N, "kind"?, "paths"?}: a change notice
//   POST /control/hold|release      {"cmd":NAME}: keep that command's calls back, then let them run
#include <utility>  // before Asio (Boost 1.74 with g++ 12)

#include <unistd.h>

#include <boost/asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/manifest.hpp"
#include "commands/mcp/registry.hpp"
#include "commands/skills/catalogue.hpp"
#include "platform/updater/updater.hpp"
#include "pty/pty_manager.hpp"
#include "remote/remote_commands.hpp"
#include "test_host/host.hpp"
#include "test_host/token.hpp"

using namespace marnel;

int main(int argc, char** argv) {
    app::add_commands(remote::commands());
    uint16_t port = 0;
    bool watch_stdin = false;
    std::optional<updater::UpdaterConfig> updater;
    auto update_cfg = [&]() -> updater::UpdaterConfig& {
        if (!updater)
            updater = updater::UpdaterConfig{
                "", "",   std::string(app::manifest::kVersion),    std::string(updater::this_target()),
                {}, true, std::string(app::manifest::kProductName)};
        return *updater;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--watch-stdin") {
            watch_stdin = true;
        } else if (a == "--catalogue-base" && i + 1 < argc) {
            skills::set_catalogue_base_for_tests(argv[++i]);
        } else if (a == "--mcp-registry" && i + 1 < argc) {
            mcp::set_registry_base_override(argv[++i]);
        } else if (a == "--update-feed" && i + 1 < argc) {
            update_cfg().endpoint = argv[++i];
        } else if (a == "--update-key" && i + 1 < argc) {
            update_cfg().public_key = argv[++i];
        } else if (a == "--update-program" && i + 1 < argc) {
            update_cfg().program = argv[++i];
        } else {
            std::fprintf(
                stderr,
                "usage: marnel-test-host [--port N] [--watch-stdin] [--mcp-registry URL] [--catalogue-base URL] [--update-feed URL --update-key BASE64 "
                "--update-program PATH]\n");
            return 2;
        }
    }
    if (updater && (updater->endpoint.empty() || updater->public_key.empty() || updater->program.empty())) {
        std::fprintf(stderr, "marnel-test-host: --update-feed, --update-key and --update-program go together\n");
        return 2;
    }
    boost::asio::io_context ioc;
    auto host = testhost::Host::create(ioc, testhost::random_token());
    if (updater) host->set_updater(std::make_shared<updater::Updater>(std::move(*updater)));
    auto bound = host->listen(port);
    if (!bound) {
        std::fprintf(stderr, "[TestHost] Failed to listen on 127.0.0.1:%u: %s\n", unsigned(port),
                     bound.error().c_str());
        return 1;
    }
    std::fprintf(stderr, "[TestHost] Listening on http://127.0.0.1:%u\n", unsigned(*bound));
    std::printf("%s\n", host->page_url().c_str());
    std::fflush(stdout);

    // Either way of being told to end ends the terminals first, once; whoever comes second
    // waits here until the process is gone.
    static std::mutex ending;
    auto end = [host] {
        ending.lock();
        host->end_terminals();
        pty::wait_for_kills();
        std::_Exit(0);
    };
    boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([end](const boost::system::error_code&, int) { end(); });
    if (watch_stdin) {
        std::thread([end] {
            char buf[256];
            while (::read(0, buf, sizeof buf) > 0) {
            }
            end();
        }).detach();
    }
    ioc.run();
    return 0;
}

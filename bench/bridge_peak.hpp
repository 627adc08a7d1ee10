// One call through the page bridge as the window's page makes it, to the test host beside this
// benchmark (marnel-test-host: the embedded page's bridge over a loopback WebSocket), in a host
// that starts, answers the one call and is ended: the host's peak resident memory once the
// answer has reached the client, read from the kernel's count before the host goes. The client
// reads the answer in pieces and keeps none of it.
#pragma once
#include <utility>  // before Asio (Boost 1.74 with g++ 12)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"

extern char** environ;

namespace bench_bridge {

struct Peak {
    bool ok = false;
    double peak_mb = 0;
    std::string answer_start;  // the answer message's first bytes
};

inline double vm_hwm_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Calls `command` with `args_json` through the bridge of a fresh test host and measures it.
inline Peak bridge_peak(const std::string& command, const std::string& args_json) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    using tcp = boost::asio::ip::tcp;
    Peak p;
    const std::string host = (marnel::platform::program_path().parent_path() / "marnel-test-host").string();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return p;
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(host.c_str()), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, host.c_str(), &fa, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return p;
    }
    // Its first line is the page's address: the port and the token.
    std::string url;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') url.push_back(c);
    auto field = [&](const std::string& key, const std::string& end) {
        size_t b = url.find(key);
        if (b == std::string::npos) return std::string();
        b += key.size();
        return url.substr(b, url.find_first_of(end, b) - b);
    };
    const std::string port = field("127.0.0.1:", "/?"), token = field("token=", "&");
    try {
        boost::asio::io_context ioc;
        tcp::resolver resolver(ioc);
        websocket::stream<tcp::socket> ws(ioc);
        boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
        ws.set_option(websocket::stream_base::decorator(
            [&](websocket::request_type& req) { req.set(beast::http::field::origin, "http://127.0.0.1:" + port); }));
        ws.handshake("127.0.0.1:" + port, "/bridge");
        ws.read_message_max(0);
        ws.write(boost::asio::buffer(std::string(R"({"kind":"hello","token":")") + token + "\"}"));
        ws.write(boost::asio::buffer(std::string(R"({"kind":"invoke","id":1,"cmd":")") + command +
                                     "\",\"args\":" + args_json + "}"));
        // Messages until the call's answer, each read a megabyte at a time and let go.
        for (;;) {
            beast::flat_buffer buf;
            std::string start;
            do {
                ws.read_some(buf, 1 << 20);
                if (start.size() < 64) {
                    start += beast::buffers_to_string(buf.data());
                    start.resize(std::min<size_t>(start.size(), 64));
                }
                buf.consume(buf.size());
            } while (!ws.is_message_done());
            if (start.rfind(R"({"kind":"answer","id":1,)", 0) == 0) {
                p.answer_start = start;
                break;
            }
        }
        p.peak_mb = vm_hwm_mb(pid);
        p.ok = p.answer_start.rfind(R"({"kind":"answer","id":1,"ok":true)", 0) == 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bridge call %s: %s\n", command.c_str(), e.what());
    }
    ::close(out[0]);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return p;
}

}  // namespace bench_bridge

#include "remote/remote_server.hpp"

#include "remote/access_token.hpp"
#include "remote/server_state.hpp"
#include "remote/ui_folder.hpp"
#include "support/log.hpp"
#include "support/secure_random.hpp"
#include "support/task_runtime.hpp"

namespace marnel::remote {

namespace fs = std::filesystem;

namespace {

// How long a start on a fixed port waits for the replaced run's listener to let the port go.
constexpr auto kListenerCloseWait = std::chrono::seconds(10);
// How many ports the system may choose before one is free on both loopback addresses.
constexpr int kPortTries = 16;

beast::error_code listen_on(tcp::acceptor& a, const tcp::endpoint& ep) {
    beast::error_code ec;
    a.open(ep.protocol(), ec);
    if (!ec && ep.address().is_v6()) a.set_option(asio::ip::v6_only(true), ec);
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignored;
        a.close(ignored);
    }
    return ec;
}

// The system has no IPv6 on loopback (none at all, or ::1 not configured): then nobody can
// hold ::1, and a browser that finds nothing there for "localhost" falls back to 127.0.0.1.
bool no_ipv6_loopback(const beast::error_code& ec) {
    return ec == boost::system::errc::address_family_not_supported || ec == boost::system::errc::address_not_available;
}

struct Bound {
    std::vector<tcp::acceptor> acceptors;
    uint16_t port = 0;
    bool ipv6 = false;
};

// The run's port on 127.0.0.1 and on ::1. A browser given "localhost" tries ::1 first, so a
// port held on 127.0.0.1 alone would let another local user take the same port on ::1 and be
// shown the token typed into their page; a port whose ::1 twin is taken is not used.
Result<Bound> bind_loopback(std::optional<uint16_t> port) {
    const bool fixed = port && *port != 0;
    std::string last;
    for (int tries = fixed ? 1 : kPortTries; tries > 0; --tries) {
        tcp::acceptor v4(asio::make_strand(remote_io()));
        beast::error_code ec = listen_on(v4, {asio::ip::address_v4::loopback(), fixed ? *port : uint16_t(0)});
        if (ec) return err("Failed to bind: " + ec.message());
        auto local = v4.local_endpoint(ec);
        if (ec) return err("Failed to get address: " + ec.message());
        Bound b;
        b.port = local.port();
        tcp::acceptor v6(asio::make_strand(remote_io()));
        ec = listen_on(v6, {asio::ip::address_v6::loopback(), b.port});
        if (ec && !no_ipv6_loopback(ec)) {
            last = "Failed to bind: [::1]:" + std::to_string(b.port) + ": " + ec.message();
            continue;
        }
        b.acceptors.push_back(std::move(v4));
        if (ec) {
            log_line("[RemoteServer] No IPv6 on loopback: listening on 127.0.0.1 only");
        } else {
            b.ipv6 = true;
            b.acceptors.push_back(std::move(v6));
        }
        return b;
    }
    return err(last);
}

}  // namespace

Seams& seams() {
    static Seams s;
    return s;
}

json::Ordered to_json(const RemoteServerInfo& info) { return rec::to_ordered(info); }

RemoteServerSlot& server_slot() {
    static RemoteServerSlot* slot = new RemoteServerSlot();
    return *slot;
}

RemoteServerSlot::RemoteServerSlot() = default;
RemoteServerSlot::~RemoteServerSlot() {
    if (info_) wipe(info_->token);
}

void RemoteServerSlot::stop_locked() {
    if (running_) {
        running_->stop();
        last_closed_ = running_->closed();
        running_.reset();
    }
    if (info_) {
        wipe(info_->token);
        info_.reset();
    }
}

Result<RemoteServerInfo> RemoteServerSlot::start(const std::shared_ptr<commands::App>& app,
                                                 std::optional<uint16_t> port) {
    std::lock_guard<std::mutex> g(m_);
    stop_locked();
    std::shared_future<void> old_listener = last_closed_;
    if (!app || !app->pty) return err("PtyManager not found");

    // Nothing would serve the run without a thread for its context.
    run_remote_io();
    auto token = generate_access_token();
    if (!token) return err("Failed to make an access token: " + token.error());
    auto state = std::make_shared<RunState>();
    state->app = app;
    state->token_hash = sha256_hex(*token);
    state->pty = app->pty;
    state->file_tx = FileBroadcast::channel(kFileBroadcastCapacity).first;

    if (auto folder = locate_remote_ui_dir()) {
        log_line("[RemoteServer] Using static_dir: " + escape_for_log(folder->string()) + " (exists: true)");
        auto ui = open_ui_folder(*folder);
        if (!ui) {
            wipe(*token);
            return std::move(ui).take_error();
        }
        state->ui_root = std::move(ui->root);
        state->index_html = std::move(ui->index_html);
    } else {
        log_line("[RemoteServer] The remote page is not installed: no dist-remote beside the program");
        state->ui_missing = true;
    }

    // The replaced run's listener is closed on its own thread; a fixed port is free only then.
    if (port && *port != 0 && old_listener.valid()) old_listener.wait_for(kListenerCloseWait);

    auto bound = bind_loopback(port);
    if (!bound) {
        wipe(*token);
        return std::move(bound).take_error();
    }
    state->port = bound->port;
    state->ipv6 = bound->ipv6;

    RemoteServerInfo info;
    info.port = bound->port;
    info.token = std::move(token).value();
    info.url = "http://127.0.0.1:" + std::to_string(info.port);

    running_ = std::make_shared<Listener>(std::move(bound->acceptors), std::move(state));
    running_->run();
    info_ = info;
    log_line("[RemoteServer] Started on " + info.url);
    return info;
}

void RemoteServerSlot::stop() {
    std::lock_guard<std::mutex> g(m_);
    stop_locked();
    log_line("[RemoteServer] Stopped");
}

std::optional<RemoteServerInfo> RemoteServerSlot::info() {
    std::lock_guard<std::mutex> g(m_);
    return info_;
}

void auto_start_remote_server(std::shared_ptr<commands::App> app, std::optional<uint16_t> port) {
    // Called from the window's set-up, where nothing may be thrown: a start that cannot even
    // get a worker fails as any other start does.
    try {
        TaskRuntime::global().spawn([app = std::move(app), port] {
            auto r = server_slot().start(app, port);
            if (!r) {
                log_line("[RemoteServer] Auto-start failed: " + r.error());
                return;
            }
            log_line("[RemoteServer] Auto-started on " + r->url);
            wipe(r->token);
        });
    } catch (const std::exception& e) {
        log_line(std::string("[RemoteServer] Auto-start failed: ") + e.what());
    }
}

}  // namespace marnel::remote

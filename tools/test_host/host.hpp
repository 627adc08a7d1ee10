// The test host: serves the page on 127.0.0.1 and carries its calls, events and channels over
// a WebSocket, with a token-guarded control interface through which tests script platform
// services, raise menu and other events, hold commands and read back what the page asked.
#pragma once
#include <utility>  // before Asio (Boost 1.74 with g++ 12)

#include <boost/asio.hpp>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge.hpp"
#include "commands/base/call.hpp"
#include "scripted_page_services.hpp"
#include "scripted_services.hpp"
#include "support/result.hpp"

namespace marnel::testhost {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class BridgeSession;

struct ControlAnswer {
    unsigned status = 200;
    json::Value body;
};

class Host : public std::enable_shared_from_this<Host> {
public:
    static std::shared_ptr<Host> create(asio::io_context& ioc, std::string token);

    // Binds 127.0.0.1 (port 0: one the system picks) and starts accepting.
    Result<uint16_t> listen(uint16_t port);
    // The page's address with the bridge and the token in its query.
    std::string page_url() const;

    bool host_ok(std::string_view host_header) const;
    bool origin_ok(std::string_view origin) const;
    bool token_ok(std::string_view token) const;
    std::string content_security_policy() const;

    // The bridge connection that events go to: the last page that said hello.
    void attach(const std::shared_ptr<BridgeSession>& s);
    void detach(const BridgeSession* s);
    std::shared_ptr<BridgeSession> active() const;

    // One message from the attached page (on the I/O thread).
    void on_page_message(std::string text);

    ControlAnswer control(std::string_view action, bool post, std::string_view body);

    asio::io_context& io() { return ioc_; }
    // The page's updater (the host's flags give it a feed, a key and a file to replace).
    void set_updater(std::shared_ptr<updater::Updater> u) { services_->set_updater(std::move(u)); }
    // Ends every terminal the page started (through the app's commands or the platform's own
    // service) and waits until their processes are gone: a host that ends leaves no child
    // behind that still writes into the HOME it was given.
    void end_terminals();

private:
    Host(asio::io_context& ioc, std::string token);
    void accept();
    // Hands the message to the bridge, or keeps it while its command is held.
    void deliver(std::string text, const std::string& cmd);
    ControlAnswer hold_or_release(bool hold, const std::string& cmd);

    asio::io_context& ioc_;
    tcp::acceptor acceptor_;
    const std::string token_;
    uint16_t port_ = 0;
    ScriptedServices scripts_;
    std::shared_ptr<app::PageSink> sink_;
    std::shared_ptr<commands::App> app_;
    std::shared_ptr<ScriptedPageServices> services_;
    std::unique_ptr<app::Bridge> bridge_;

    mutable std::mutex m_;
    std::weak_ptr<BridgeSession> active_;
    std::set<std::string> held_;
    std::vector<std::pair<std::string, std::string>> held_messages_;  // command, message text
};

}  // namespace marnel::testhost

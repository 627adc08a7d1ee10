// A loopback HTTP server for one test: answers each request through a handler, records the
// request heads it saw, and can stall a body half way to exercise time limits.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marnel::testkit {

struct StubReply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    // Bytes of the body sent before the stub stops writing (and holds the connection open
    // until the test ends); npos sends it all.
    size_t stall_after = std::string::npos;
    // Content-Length announced; npos announces the body's own size.
    size_t announced = std::string::npos;
    // Further header lines, each "Name: value" (a redirect's Location).
    std::vector<std::string> headers;
};

class HttpStub {
public:
    using Handler = std::function<StubReply(const std::string& head)>;

    explicit HttpStub(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 16);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::pipe2(wake_, O_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpStub() {
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
        for (int fd : held_) ::close(fd);
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> heads() const {
        std::lock_guard<std::mutex> g(mu_);
        return heads_;
    }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> g(mu_);
                heads_.push_back(head);
            }
            StubReply r = handler_(head);
            size_t length = r.announced == std::string::npos ? r.body.size() : r.announced;
            std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: " + r.content_type +
                              "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
            for (const auto& h : r.headers) out += h + "\r\n";
            out += "\r\n";
            size_t send = r.stall_after == std::string::npos ? r.body.size() : r.stall_after;
            out += r.body.substr(0, send);
            (void)!::write(fd, out.data(), out.size());
            if (r.stall_after != std::string::npos)
                held_.push_back(fd);  // the client waits for the rest until its time runs out
            else ::close(fd);
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> heads_;
    std::vector<int> held_;
};

}  // namespace marnel::testkit

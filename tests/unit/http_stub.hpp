// A small HTTP/1.1 server on 127.0.0.1 for one test: fixed answers by path, one connection at a
// time, each closed after its answer. Stops when destroyed.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace marnel::testkit {

class HttpStub {
public:
    struct Answer {
        int status = 200;
        std::string body;
    };

    HttpStub() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpStub() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    void set(const std::string& path, Answer a) {
        std::lock_guard<std::mutex> g(m_);
        answers_[path] = std::move(a);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, size_t(n));
            }
            std::string path = req.substr(req.find(' ') + 1);
            path = path.substr(0, path.find(' '));
            Answer a{404, "not here"};
            {
                std::lock_guard<std::mutex> g(m_);
                if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
            }
            std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " + std::to_string(a.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + a.body;
            for (size_t at = 0; at < out.size();) {
                ssize_t n = ::write(c, out.data() + at, out.size() - at);
                if (n <= 0) break;
                at += size_t(n);
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::map<std::string, Answer> answers_;
    std::thread thread_;
};

}  // namespace marnel::testkit

// The I/O context, a run's open connections and its listener.
#include "remote/server_state.hpp"
#include "support/log.hpp"
#include "support/task_runtime.hpp"

namespace marnel::remote {

asio::io_context& remote_io() {
    static asio::io_context* ioc = [] {
        auto* c = new asio::io_context(2);
        static auto guard = asio::make_work_guard(*c);
        for (int i = 0; i < 2; ++i) {
            TaskRuntime::global().spawn([c] {
                for (;;) {
                    try {
                        c->run();
                        return;
                    } catch (const std::exception& e) {
                        log_line(std::string("[RemoteServer] Server error: ") + e.what());
                    }
                }
            });
        }
        return c;
    }();
    return *ioc;
}

void RunState::add_open(const std::shared_ptr<Closable>& c) {
    {
        std::lock_guard<std::mutex> g(m_);
        if (!stopping_.load()) {
            std::erase_if(open_, [](const std::weak_ptr<Closable>& w) { return w.expired(); });
            open_.push_back(c);
            return;
        }
    }
    c->shut();
}

void RunState::shut_all() {
    std::vector<std::weak_ptr<Closable>> all;
    {
        std::lock_guard<std::mutex> g(m_);
        stopping_.store(true);
        all.swap(open_);
    }
    for (auto& w : all)
        if (auto c = w.lock()) c->shut();
}

Listener::Listener(tcp::acceptor acceptor, std::shared_ptr<RunState> state)
    : acceptor_(std::move(acceptor)), state_(std::move(state)), closed_future_(closed_.get_future().share()) {}

void Listener::run() {
    asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
}

void Listener::accept() {
    acceptor_.async_accept(asio::make_strand(remote_io()),
                           [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
                               if (self->stopped_.load() || ec == asio::error::operation_aborted) return;
                               if (ec) {
                                   // Out of descriptors and the like: said once, tried again a little later.
                                   if (ec.message() != self->last_error_)
                                       log_line("[RemoteServer] Server error: " + ec.message());
                                   self->last_error_ = ec.message();
                                   auto t = std::make_shared<asio::steady_timer>(self->acceptor_.get_executor(),
                                                                                 std::chrono::milliseconds(100));
                                   t->async_wait([self, t](beast::error_code) {
                                       if (!self->stopped_.load()) self->accept();
                                   });
                                   return;
                               }
                               self->last_error_.clear();
                               // A frame's last segment is not held back until the client
                               // acknowledges the one before: a keystroke's echo after output
                               // would otherwise wait for the client's delayed acknowledgement.
                               beast::error_code nd;
                               s.set_option(tcp::no_delay(true), nd);
                               serve_http(std::move(s), self->state_);
                               self->accept();
                           });
}

void Listener::stop() {
    // At once, not on the acceptor's strand: a message read after the stop is not handled.
    state_->shut_all();
    asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
        if (self->stopped_.exchange(true)) return;
        beast::error_code ec;
        self->acceptor_.close(ec);
        self->closed_.set_value();
    });
}

}  // namespace marnel::remote

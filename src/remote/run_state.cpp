// The I/O context, a run's open connections and its listener.
#include "remote/server_state.hpp"
#include "support/log.hpp"
#include "support/task_runtime.hpp"

namespace marnel::remote {

namespace {

// The context with the work that keeps it running, and how many threads run it. Never
// destroyed: its threads outlive main.
struct RemoteIo {
    static constexpr int kThreads = 2;
    asio::io_context ctx{kThreads};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ctx);
    std::mutex m;
    int threads = 0;
};

RemoteIo& io() {
    static RemoteIo* r = new RemoteIo;
    return *r;
}

void serve_io(RemoteIo* r) {
    for (;;) {
        try {
            r->ctx.run();
            return;
        } catch (const std::exception& e) {
            log_parts({"[RemoteServer] Server error: ", e.what()});
        } catch (...) {
            log_line("[RemoteServer] Server error");
        }
    }
}

}  // namespace

asio::io_context& remote_io() { return io().ctx; }

void run_remote_io() {
    RemoteIo& r = io();
    std::lock_guard<std::mutex> g(r.m);
    // A start that could not have every thread goes on with those it has, and the next start
    // tries again for the rest; with none, nothing would ever be served.
    while (r.threads < RemoteIo::kThreads) {
        try {
            TaskRuntime::global().spawn([p = &r] { serve_io(p); });
        } catch (...) {
            if (r.threads == 0) throw;
            return;
        }
        ++r.threads;
    }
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

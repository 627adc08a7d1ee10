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

Listener::Listener(std::vector<tcp::acceptor> acceptors, std::shared_ptr<RunState> state)
    : state_(std::move(state)), closed_future_(closed_.get_future().share()) {
    for (auto& a : acceptors) doors_.push_back(std::make_unique<Door>(std::move(a)));
    open_doors_.store(doors_.size());
}

void Listener::run() {
    for (size_t k = 0; k < doors_.size(); ++k)
        asio::dispatch(doors_[k]->acceptor.get_executor(), [self = shared_from_this(), k] { self->accept(k); });
}

void Listener::accept(size_t k) {
    Door& d = *doors_[k];
    d.acceptor.async_accept(asio::make_strand(remote_io()), [self = shared_from_this(), k](beast::error_code ec,
                                                                                           tcp::socket s) {
        Door& d = *self->doors_[k];
        if (self->stopped_.load() || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors and the like: said once, tried again a little later.
            if (ec.message() != d.last_error) log_line("[RemoteServer] Server error: " + ec.message());
            d.last_error = ec.message();
            auto t = std::make_shared<asio::steady_timer>(d.acceptor.get_executor(), std::chrono::milliseconds(100));
            t->async_wait([self, t, k](beast::error_code) {
                if (!self->stopped_.load()) self->accept(k);
            });
            return;
        }
        d.last_error.clear();
        // A frame's last segment is not held back until the client acknowledges the one
        // before: a keystroke's echo after output would otherwise wait for the client's
        // delayed acknowledgement.
        beast::error_code nd;
        s.set_option(tcp::no_delay(true), nd);
        serve_http(std::move(s), self->state_);
        self->accept(k);
    });
}

void Listener::stop() {
    // At once, not on the acceptors' strands: a message read after the stop is not handled.
    state_->shut_all();
    if (stopped_.exchange(true)) return;
    for (size_t k = 0; k < doors_.size(); ++k)
        asio::dispatch(doors_[k]->acceptor.get_executor(), [self = shared_from_this(), k] {
            beast::error_code ec;
            self->doors_[k]->acceptor.close(ec);
            if (self->open_doors_.fetch_sub(1) == 1) self->closed_.set_value();
        });
}

}  // namespace marnel::remote

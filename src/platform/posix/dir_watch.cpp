#include "platform/dir_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "support/os_error.hpp"

namespace marnel::platform {

namespace {

// Hands the handler what `make` makes, on the watcher's thread, where nothing may be thrown out
// (it would end the process): a change that memory runs out on is lost as one the queue lost,
// and told as "Out of memory" (short enough to need no memory of its own).
template <class Make>
void tell(const DirWatch::Handler& handler, Make make) noexcept {
    try {
        handler(make());
        return;
    } catch (const std::bad_alloc&) {
    } catch (...) {
        return;
    }
    try {
        handler(err(std::string("Out of memory")));
    } catch (...) {
    }
}

}  // namespace

Result<std::unique_ptr<DirWatch>> DirWatch::create(Handler handler) {
    Fd in(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!in) return err(os_error_text(errno));
    Fd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!stop) return err(os_error_text(errno));
    std::unique_ptr<DirWatch> w(new DirWatch(std::move(in), std::move(stop), std::move(handler)));
    try {
        w->thread_ = std::thread([p = w.get()] { p->run(); });
    } catch (const std::system_error& e) {
        return err(e.code().message());
    }
    return w;
}

DirWatch::DirWatch(Fd inotify, Fd stop, Handler handler)
    : inotify_(std::move(inotify)), stop_(std::move(stop)), handler_(std::move(handler)) {}

Status DirWatch::watch(const std::filesystem::path& dir) {
    constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR;
    if (::inotify_add_watch(inotify_.get(), dir.c_str(), kMask) < 0) return err(os_error_text(errno));
    return ok_status();
}

DirWatch::~DirWatch() {
    stopping_.store(true);
    (void)!::eventfd_write(stop_.get(), 1);
    if (!thread_.joinable()) return;
    // A handler that drops its own watcher cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}

void DirWatch::run() {
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        struct pollfd p[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            tell(handler_, [e] { return Result<Event>(err(os_error_text(e))); });
            return;
        }
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) == 0) continue;
        ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            const int e = errno;
            tell(handler_, [e] { return Result<Event>(err(os_error_text(e))); });
            return;
        }
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buf + off);
            off += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                tell(handler_, [] { return Result<Event>(err("Too many changes at once; some were not reported")); });
                continue;
            }
            const Change change = (e->mask & IN_CREATE)                                   ? Change::Created
                                  : (e->mask & (IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO)) ? Change::Modified
                                                                                          : Change::Removed;
            if (e->mask & (IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE))
                tell(handler_, [e, change] {
                    std::string name = e->len > 0 ? std::string(e->name, ::strnlen(e->name, e->len)) : std::string();
                    return Result<Event>(Event{change, std::move(name)});
                });
            // IN_IGNORED and the rest: the watch itself went (its folder was removed).
            if (stopping_.load()) return;
        }
    }
}

}  // namespace marnel::platform

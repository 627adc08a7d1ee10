// One call of an app command as the shell delivers it, the handle through which its one answer
// goes back, and the application handle that commands needing shared objects reach.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.hpp"
#include "pty/output_sink.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace marnel::pty {
class PtyManager;
}

namespace marnel::commands {

// A per-call stream the page opened; items reach the page before the call's answer. An item
// is handed over whole, so one of hundreds of megabytes goes on without another copy.
class Channel {
public:
    virtual ~Channel() = default;
    virtual void send(std::string json_text) = 0;
};

// What the page side offers the back end: events (from any thread, in order) with the page's
// flow windows on their bulk output, which is what the terminals deliver to, and channels.
class PageLink : public pty::OutputSink {
public:
    virtual std::shared_ptr<Channel> channel(uint64_t id) = 0;  // null when the page has none
};

using platform::kNoClipboard;

// Window controls that commands ask of the desktop program (none on a headless host).
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void set_vibrancy(bool enabled) = 0;
    // Puts an image (width x height, 8-bit RGBA rows top to bottom) on the system clipboard;
    // callable from any thread. A shell without a clipboard answers kNoClipboard.
    virtual Status set_clipboard_image(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
        (void)width, (void)height, (void)rgba;
        return err(kNoClipboard);
    }
};

// The application handle: the shared service objects, registered before the page exists.
struct App {
    std::shared_ptr<PageLink> page;
    std::shared_ptr<pty::PtyManager> pty;
    std::shared_ptr<WindowControl> window;
};

// The error text an exception stands for: "Out of memory" for a failed allocation, the
// exception's own text otherwise.
inline constexpr std::string_view kOutOfMemory = "Out of memory";
std::string exception_text(std::exception_ptr e);

// Runs `act`; when it throws, hands `fail` the error text of what it threw (exception_text),
// outside the handler that caught it. Throws nothing: a failure of `fail` itself ends here.
template <class Act, class Fail>
void or_failure(Act&& act, Fail&& fail) noexcept {
    std::exception_ptr failed;
    try {
        act();
        return;
    } catch (...) {
        failed = std::current_exception();
    }
    try {
        fail(exception_text(failed));
    } catch (...) {
    }
}

// Exactly one answer per call: the result's compact JSON text, or one error text. Neither
// throws. An answer that cannot be handed on (memory ran out while its message was made) is
// followed by the error that stopped it, so the call is still answered; the first answer
// given is the only one taken. When even that error cannot be handed on, the memory reserve is
// let go for "Out of memory", and when that too fails the reply's own last resort answers it.
class Reply {
public:
    virtual ~Reply() = default;
    void resolve(std::string json_text) noexcept {
        if (answered_.exchange(true)) return;
        try {
            on_resolve(std::move(json_text));
        } catch (...) {
            // The answer's text went with the failure: what is left to build is small.
            hand_on_failure(std::current_exception());
        }
    }
    void reject(std::string text) noexcept {
        if (answered_.exchange(true)) return;
        try {
            on_reject(std::move(text));
        } catch (...) {
            hand_on_failure(std::current_exception());
        }
    }
    // The error an exception stands for (exception_text).
    void fail(std::exception_ptr e) noexcept {
        if (!answered_.exchange(true)) hand_on_failure(e);
    }

protected:
    // Either may throw, but only before any of its answer has gone out.
    virtual void on_resolve(std::string json_text) = 0;
    virtual void on_reject(std::string text) = 0;
    // Answers "Out of memory" with what the reply made ready beforehand, allocating nothing;
    // for a reply whose on_reject allocates on the way. The default has nothing ready.
    virtual void on_out_of_memory() noexcept {}

private:
    void hand_on_failure(std::exception_ptr e) noexcept;

    std::atomic<bool> answered_{false};
};

struct Call {
    std::string name;
    // The argument object; nullopt when the call carried a raw byte payload instead.
    std::optional<json::Value> args = json::Value::object();
    std::shared_ptr<Reply> reply;
    std::shared_ptr<App> app;
};

// Channel handles travel in the arguments as this text followed by the channel's number.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace marnel::commands

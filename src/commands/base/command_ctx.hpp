// What a command body sees: its arguments, decoded by key in the order its entry declares them
// (the first that fails stops the rest and becomes the answer), the application handle, and
// channels.
#pragma once
#include <any>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/base/call.hpp"
#include "support/record.hpp"
#include "support/record_text.hpp"

namespace marnel::commands {

using Answer = Result<json::Ordered>;

class CommandCtx;
struct ArgDecl;  // commands/base/command_entry.hpp
using ArgDecode = std::any (*)(CommandCtx&, std::string_view key);

class CommandCtx {
    static constexpr std::string_view kPathWanted = "a path without NUL bytes";
    static constexpr std::string_view kTextWanted = "a text without NUL bytes";

public:
    explicit CommandCtx(Call& call) : call_(call) {}

    // Reads the declared arguments in order; false when one failed (see arg_error).
    bool decode(std::span<const ArgDecl> decls);
    // The value a declared argument was read as, taken by the body (once).
    template <class T>
    T value(std::string_view key) {
        return std::move(std::any_cast<T&>(slot(key)));
    }
    template <class T>
    std::optional<T> maybe(std::string_view key) {
        return value<std::optional<T>>(key);
    }
    // The same by the declaration's place, for a bound body (command_entry.hpp).
    template <class T>
    T take(size_t i) {
        return std::move(std::any_cast<T&>(values_[i]));
    }

    // The readers the declarations use.

    // A required argument: missing fails with "missing required key".
    template <class T>
    T arg(std::string_view key) {
        if (failed_) return T{};
        const json::Value* v = find(key);
        if (failed_) return T{};
        if (v == nullptr) {
            fail(key, "command " + call_.name + " missing required key " + std::string(key), true);
            return T{};
        }
        auto r = rec::from_value<T>(*v);
        if (!r) {
            fail(key, r.error());
            return T{};
        }
        return std::move(r).value();
    }

    // An optional argument: missing or null is none.
    template <class T>
    std::optional<T> opt(std::string_view key) {
        if (failed_) return std::nullopt;
        const json::Value* v = find(key);
        if (failed_ || v == nullptr || v->is_null()) return std::nullopt;
        auto r = rec::from_value<T>(*v);
        if (!r) {
            fail(key, r.error());
            return std::nullopt;
        }
        return std::move(r).value();
    }

    // A path argument: a text without NUL bytes, since the system would cut the path at the
    // first one and act on another file than the one named.
    std::string path(std::string_view key) {
        std::string p = arg<std::string>(key);
        (void)refuse_nul(key, p, kPathWanted);
        return p;
    }
    std::optional<std::string> opt_path(std::string_view key) {
        auto p = opt<std::string>(key);
        if (p) (void)refuse_nul(key, *p, kPathWanted);
        return p;
    }

    // A text handed to a program (a commit message, a branch): one holding NUL is refused, since
    // the system would cut it there and the program would act on what comes before.
    std::string program_text(std::string_view key) {
        std::string t = arg<std::string>(key);
        (void)refuse_nul(key, t, kTextWanted);
        return t;
    }
    std::optional<std::string> opt_program_text(std::string_view key) {
        auto t = opt<std::string>(key);
        if (t) (void)refuse_nul(key, *t, kTextWanted);
        return t;
    }

    // A text that becomes a program name or a program's argument: one holding NUL is refused as
    // the argument `key`, since the system would cut it there. `expected` words what is wanted.
    // False when the argument failed.
    bool refuse_nul(std::string_view key, const std::string& text, std::string_view expected);

    // A channel argument: the handle of a stream the page opened for this call.
    std::shared_ptr<Channel> channel(std::string_view key);

    // For a body that answers later, from another thread (a write waiting for a terminal): the
    // wrapper then leaves the answer to whoever holds the reply, and ignores the body's result.
    std::shared_ptr<Reply> take_reply() {
        deferred_ = true;
        return call_.reply;
    }
    bool deferred() const { return deferred_; }

    bool failed() const { return failed_; }
    Error arg_error() const { return err(error_); }
    // The argument that failed, whether it was missing, and the decoder's own reason, for
    // callers that word argument errors their own way (the remote dispatch).
    const std::string& failed_key() const { return failed_key_; }
    bool failed_missing() const { return failed_missing_; }
    const std::string& failed_reason() const { return failed_reason_; }
    const std::string& name() const { return call_.name; }
    App& app() { return *call_.app; }
    const std::shared_ptr<App>& app_handle() const { return call_.app; }

private:
    const json::Value* find(std::string_view key);
    std::any& slot(std::string_view key);
    void fail(std::string_view key, const std::string& reason, bool missing = false);

    Call& call_;
    std::span<const ArgDecl> decls_;
    std::vector<std::any> values_;
    bool failed_ = false;
    bool deferred_ = false;
    std::string error_;
    std::string failed_key_;
    bool failed_missing_ = false;
    std::string failed_reason_;
};

// A channel the page opened for a call, whose items are T: each is sent as its compact JSON.
template <class T>
struct Sink {
    std::shared_ptr<Channel> channel;
    void send(const T& item) const { channel->send(rec::compact_text(item)); }
};

// Turns a body's typed result into an answer.
template <class T>
Answer answer(Result<T> r) {
    if (!r) return std::move(r).take_error();
    return rec::to_ordered(r.value());
}
// For an answer too large for a tree of every value (the change set of a huge diff): the body
// wrote its compact JSON text itself, which goes through the body's own reply as it is.
// For a result too large for a tree of every value (the session listing of a huge first
// prompt): its compact JSON, the same bytes, written straight from the record, which is freed
// before the text is answered through the body's own reply.
template <class T>
Answer answer_written(CommandCtx& c, Result<T> r) {
    if (!r) return std::move(r).take_error();
    std::string text = rec::compact_text(r.value());
    { T freed = std::move(r).value(); }
    c.take_reply()->resolve(std::move(text));
    return json::Ordered(nullptr);
}
inline Answer answer_text(CommandCtx& c, Result<std::string> r) {
    if (!r) return std::move(r).take_error();
    c.take_reply()->resolve(std::move(r).value());
    return json::Ordered(nullptr);
}
inline Answer answer(Status s) {
    if (!s) return std::move(s).take_error();
    return json::Ordered(nullptr);
}

}  // namespace marnel::commands

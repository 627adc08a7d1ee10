/*
 * Turns a call's JSON arguments into the typed values a command body takes. decode runs each
 * declaration's reader, which looks its key up through find and reports trouble through fail. The
 * failure flag is shared by the readers: once it is set they return empty values and decoding
 * stops, so the first failure words the answer.
 */
#include "commands/base/command_ctx.hpp"

#include <charconv>
#include <stdexcept>

#include "commands/base/command_entry.hpp"

namespace marnel::commands {

bool CommandCtx::decode(std::span<const ArgDecl> decls) {
    decls_ = decls;
    values_.clear();
    values_.reserve(decls.size());
    for (const ArgDecl& d : decls) {
        // Values go in declaration order, so values_[i] belongs to decls_[i]; slot and take rely
        // on that pairing.
        values_.push_back(d.decode(*this, d.key));
        if (failed_) return false;
    }
    return true;
}

std::any& CommandCtx::slot(std::string_view key) {
    // Bounded by values_, which is shorter than decls_ after a failed decode.
    for (size_t i = 0; i < values_.size(); ++i)
        if (decls_[i].key == key) return values_[i];
    throw std::logic_error("command " + call_.name + " reads the undeclared argument " + std::string(key));
}

const json::Value* CommandCtx::find(std::string_view key) {
    if (!call_.args) {
        fail(key, "command " + call_.name + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
        return nullptr;
    }
    // Arguments that are not an object read as a missing key: none for an optional argument, an
    // error for a required one.
    if (!call_.args->is_object()) return nullptr;
    auto it = call_.args->find(std::string(key));
    if (it == call_.args->end()) return nullptr;
    // Decoding and writing a value recurse once per level: a value nested beyond what every
    // reader of the program accepts is refused here, before anything walks it.
    if (json::deeper_than(*it)) {
        fail(key, json::kTooDeep);
        return nullptr;
    }
    // Points into the call's own arguments, so it holds only while they stay unchanged.
    return &*it;
}

void CommandCtx::fail(std::string_view key, const std::string& reason, bool missing) {
    failed_ = true;
    error_ = "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + reason;
    failed_key_ = key;
    failed_missing_ = missing;
    failed_reason_ = reason;
}

bool CommandCtx::refuse_nul(std::string_view key, const std::string& text, std::string_view expected) {
    if (failed_) return false;
    if (text.find('\0') == std::string::npos) return true;
    fail(key,
         "invalid value: " + json::describe(json::to_node(json::Value(text))) + ", expected " + std::string(expected));
    return false;
}

std::shared_ptr<Channel> CommandCtx::channel(std::string_view key) {
    if (failed_) return nullptr;
    const json::Value* v = find(key);
    if (failed_) return nullptr;
    if (v == nullptr) {
        fail(key, "command " + call_.name + " missing required key " + std::string(key), true);
        return nullptr;
    }
    auto bad = [&] {
        fail(key, "invalid type: " + json::describe(json::to_node(*v)) + ", expected a channel handle");
        return nullptr;
    };
    if (!v->is_string()) return bad();
    const std::string& s = v->get_ref<const std::string&>();
    if (s.rfind(kChannelPrefix, 0) != 0) return bad();
    uint64_t id = 0;
    const char* b = s.data() + kChannelPrefix.size();
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), id);
    // The digits must run to the end: "__CHANNEL__:7" gives 7, while "__CHANNEL__:",
    // "__CHANNEL__:7x" and a number beyond 64 bits are refused.
    if (ec != std::errc() || p != s.data() + s.size() || b == p) return bad();
    std::shared_ptr<Channel> ch = call_.app && call_.app->page ? call_.app->page->channel(id) : nullptr;
    if (!ch) {
        fail(key, "invalid value: string \"" + s + "\", expected an open channel");
        return nullptr;
    }
    return ch;
}

}  // namespace marnel::commands

/*
 * Turns the JSON arguments of one platform-service call into typed slots, following the
 * declarations of that service. decode_service_args sets up a Reader for the call, which takes the
 * declarations in order, looks up each key and picks a decoder by kind; a list of records gets a
 * nested Reader per element. A decoder that refuses a value leaves the reason in the reader's
 * error text, and reading stops there, so a partly filled set never gets out. The service body
 * later takes its values by key through slot.
 */
#include "app/page_service_args.hpp"

#include <charconv>
#include <stdexcept>

namespace marnel::app {

namespace {

using json::Value;

// The digits must run to the end of the text: after the prefix, "12" gives 12, while "12x" stops
// at the x and gives none. A sign, a space, no digits or a number beyond 64 bits gives none too.
std::optional<uint64_t> channel_id(const Value* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    const std::string& s = v->get_ref<const std::string&>();
    if (s.rfind(commands::kChannelPrefix, 0) != 0) return std::nullopt;
    uint64_t id = 0;
    const char* b = s.data() + commands::kChannelPrefix.size();
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), id);
    if (ec != std::errc() || p != s.data() + s.size() || p == b) return std::nullopt;
    return id;
}

bool holds_nul(const std::string& t) { return t.find('\0') != std::string::npos; }

// Reads one call's arguments; the first failure stops the rest and is the call's answer.
class Reader {
public:
    // Keeps references to the value and the page, so both must outlive the reader.
    Reader(std::string_view service, const Value& v, commands::PageLink& page)
        : service_(service), v_(v), page_(page) {}

    std::optional<ServiceArgs> read(std::span<const ServiceArg> decls) {
        ServiceArgs out;
        for (const ServiceArg& d : decls) {
            auto slot = one(d);
            // The error text decides, not the slot: an empty slot is also what an absent optional
            // text gives.
            if (!error_.empty()) return std::nullopt;
            out.put(d.key, std::move(slot));
        }
        return out;
    }
    const std::string& error() const { return error_; }

private:
    using Slot = ServiceArgs::Slot;

    Slot one(const ServiceArg& d) {
        const Value* x = find(d.key);
        // An explicit null counts as absent, so it takes the fallback just as a missing key does.
        bool absent = x == nullptr || x->is_null();
        // Goes ahead of the absence test, so that channel words the refusal of a missing handle
        // itself.
        if (d.kind == ArgKind::Channel) return channel(d, x);
        if (absent) {
            if (d.required) return fail(d, "missing");
            return fallback(d);
        }
        switch (d.kind) {
            case ArgKind::Text: return text(d, *x);
            case ArgKind::Flag:
                if (!x->is_boolean()) return fail(d, "expected a boolean");
                return x->get<bool>();
            case ArgKind::Number:
                // The type test also keeps out -1 and 2.0, which JSON values do not hold as
                // unsigned. The maximum itself passes: with 65535, 65535 is taken and 65536
                // refused.
                if (!x->is_number_unsigned() || x->get<uint64_t>() > d.max)
                    return fail(d, "expected a number from 0 to " + std::to_string(d.max));
                return x->get<uint64_t>();
            case ArgKind::Texts: return texts(d, *x);
            case ArgKind::Bytes: return bytes(d, *x);
            case ArgKind::Vars: return vars(d, *x);
            case ArgKind::Records: return records(d, *x);
            case ArgKind::Channel: break;
        }
        return {};
    }

    // A text without a fallback leaves the slot empty, which opt_text reports as none; the list
    // kinds give an empty list, so a body can loop over them without asking.
    static Slot fallback(const ServiceArg& d) {
        switch (d.kind) {
            case ArgKind::Text:
                if (d.text_fallback) return std::string(*d.text_fallback);
                return {};
            case ArgKind::Flag: return false;
            case ArgKind::Number: return d.number_fallback;
            case ArgKind::Texts: return std::vector<std::string>();
            case ArgKind::Vars: return std::map<std::string, std::string>();
            case ArgKind::Records: return std::vector<ServiceArgs>();
            case ArgKind::Bytes:
            case ArgKind::Channel: break;
        }
        return {};
    }

    Slot text(const ServiceArg& d, const Value& x) {
        if (!x.is_string()) return fail(d, "expected a string");
        std::string t = x.get<std::string>();
        if (d.plain && holds_nul(t)) return fail(d, "holds a NUL character");
        if (d.nonempty && t.empty()) return fail(d, std::string(d.refusal));
        // No choices means that any text will do; otherwise the match is exact, so "Dark" is
        // refused where "dark" is listed.
        if (!d.choices.empty()) {
            bool known = false;
            for (auto c : d.choices) known = known || c == t;
            if (!known) return fail(d, std::string(d.refusal));
        }
        return t;
    }

    // One element of the wrong type refuses the whole list. An empty list passes even when the
    // argument is required, since it is present.
    Slot texts(const ServiceArg& d, const Value& x) {
        if (!x.is_array()) return fail(d, "expected a list of strings");
        std::vector<std::string> out;
        for (const auto& e : x) {
            if (!e.is_string()) return fail(d, "expected a list of strings");
            out.push_back(e.get<std::string>());
        }
        if (d.plain)
            for (const auto& t : out)
                if (holds_nul(t)) return fail(d, "holds a NUL character");
        return out;
    }

    Slot bytes(const ServiceArg& d, const Value& x) {
        if (x.is_string()) return x.get<std::string>();
        if (x.is_array()) {
            std::string out;
            out.reserve(x.size());
            for (const auto& e : x) {
                // Leaving early makes the output shorter than the list, which the size comparison
                // below turns into a refusal: [72, 300, 105] stops with one byte of three. An
                // empty list matches at size zero and gives no bytes.
                if (!e.is_number_unsigned() || e.get<uint64_t>() > 255) break;
                out.push_back(static_cast<char>(e.get<uint64_t>()));
            }
            if (out.size() == x.size()) return out;
        }
        return fail(d, "expected a text or a list of bytes");
    }

    Slot vars(const ServiceArg& d, const Value& x) {
        if (!x.is_object()) return fail(d, "expected an object of texts");
        std::map<std::string, std::string> out;
        for (const auto& [k, v] : x.items()) {
            if (!v.is_string()) return fail(d, "expected an object of texts");
            const std::string& val = v.get_ref<const std::string&>();
            // The length 2 keeps the NUL in the set of refused characters; without it the literal
            // would end at the "=". A "=" inside a name would blur where the name ends and the
            // value starts.
            if (k.empty() || k.find_first_of(std::string("=\0", 2)) != std::string::npos || holds_nul(val))
                return fail(d, "invalid variable " + json::compact(Value(k)));
            out[k] = val;
        }
        return out;
    }

    Slot records(const ServiceArg& d, const Value& x) {
        if (!x.is_array()) return fail(d, "expected a list");
        std::vector<ServiceArgs> out;
        for (const auto& e : x) {
            // Each element has a reader and an error text of its own. Its whole message becomes
            // the reason in the outer one, so the answer names the list first and then the field.
            // An element that is not an object has no keys, so its required fields fail as
            // missing.
            Reader element(service_, e, page_);
            auto r = element.read(d.fields);
            if (!r) return fail(d, element.error());
            out.push_back(std::move(*r));
        }
        return out;
    }

    Slot channel(const ServiceArg& d, const Value* x) {
        std::optional<uint64_t> id = channel_id(x);
        if (!id) return fail(d, "expected a channel handle");
        // The slot shares ownership of the channel, so it stays alive as long as the decoded
        // arguments do.
        std::shared_ptr<commands::Channel> ch = page_.channel(*id);
        if (!ch) return fail(d, "expected an open channel");
        return ch;
    }

    // Returns an empty slot so that a decoder can record the reason and leave in one statement.
    Slot fail(const ServiceArg& d, const std::string& why) {
        if (error_.empty())
            error_ = "invalid args `" + std::string(d.key) + "` for " + std::string(service_) + ": " + why;
        return {};
    }

    // Null also when the arguments are not an object at all. The pointer leads into the call's own
    // JSON and is valid only as long as that is.
    const Value* find(std::string_view key) const {
        if (!v_.is_object()) return nullptr;
        auto it = v_.find(std::string(key));
        return it == v_.end() ? nullptr : &*it;
    }

    std::string_view service_;
    const Value& v_;
    commands::PageLink& page_;
    // Empty as long as nothing has failed; read relies on this after each declaration.
    std::string error_;
};

}  // namespace

std::optional<std::string> ServiceArgs::opt_text(std::string_view key) const {
    const Slot& s = slot(key);
    if (std::holds_alternative<std::monostate>(s)) return std::nullopt;
    return std::get<std::string>(s);
}

// An absent optional argument still has its slot, so only a key that was never declared throws.
// The stored keys are views of the declarations' keys, whose text must outlive these arguments.
const ServiceArgs::Slot& ServiceArgs::slot(std::string_view key) const {
    for (const auto& [k, v] : slots_)
        if (k == key) return v;
    throw std::logic_error("a platform service reads the undeclared argument " + std::string(key));
}

Result<ServiceArgs> decode_service_args(std::span<const ServiceArg> decls, const json::Value& args,
                                        std::string_view service, commands::PageLink& page) {
    Reader r(service, args, page);
    auto out = r.read(decls);
    if (!out) return err(r.error());
    return std::move(*out);
}

}  // namespace marnel::app

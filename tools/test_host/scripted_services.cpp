/*
 * Keeps a queue of answers for each service name and one log of calls, both guarded by m_ so that
 * threads can share them.
 */
#include "scripted_services.hpp"

namespace marnel::testhost {

void ScriptedServices::script(const std::string& service, std::vector<Scripted> answers,
                              std::optional<Scripted> fallback) {
    std::lock_guard<std::mutex> g(m_);
    Script& s = scripts_[service];
    // Replaces what was left of an earlier script, fallback included, rather than adding to it.
    s.answers.assign(answers.begin(), answers.end());
    s.fallback = std::move(fallback);
}

Result<json::Value> ScriptedServices::call(const std::string& service, const json::Value& args) {
    // Must stay ahead of the lock, since record() takes the same non-recursive mutex. Calls that
    // end in an error are logged too.
    record("platform", service, args);
    std::lock_guard<std::mutex> g(m_);
    auto it = scripts_.find(service);
    std::optional<Scripted> a;
    if (it != scripts_.end()) {
        if (!it->second.answers.empty()) {
            a = std::move(it->second.answers.front());
            it->second.answers.pop_front();
        } else {
            // Copied, not used up: answers A, B with fallback F give A, B, F, F.
            a = it->second.fallback;
        }
    }
    if (!a) return err("No scripted answer for " + service);
    if (!a->ok) return err(a->value.is_string() ? a->value.get<std::string>() : json::compact(a->value));
    return a->value;
}

void ScriptedServices::record(const std::string& kind, const std::string& name, json::Value detail) {
    std::lock_guard<std::mutex> g(m_);
    log_.push_back(json::Value{{"kind", kind}, {"name", name}, {"detail", std::move(detail)}});
}

json::Value ScriptedServices::log() const {
    std::lock_guard<std::mutex> g(m_);
    return log_;
}

void ScriptedServices::reset() {
    std::lock_guard<std::mutex> g(m_);
    scripts_.clear();
    log_ = json::Value::array();
}

}  // namespace marnel::testhost

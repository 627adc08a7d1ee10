// What the test host answers for the page's platform-service calls (dialogs and the like):
// answers a test scripted beforehand, consumed in order, and a log of every call made.
#pragma once
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace marnel::testhost {

struct Scripted {
    bool ok = true;
    json::Value value;  // the answer, or the error text when !ok
};

class ScriptedServices {
public:
    // Answers for one service: taken one per call in order; `fallback` answers once they are used up.
    void script(const std::string& service, std::vector<Scripted> answers, std::optional<Scripted> fallback);
    // The next scripted answer; an error naming the service when none is left.
    Result<json::Value> call(const std::string& service, const json::Value& args);

    // Records something the page asked of the host, for the tests to read back.
    void record(const std::string& kind, const std::string& name, json::Value detail);
    json::Value log() const;
    void reset();

private:
    struct Script {
        std::deque<Scripted> answers;
        std::optional<Scripted> fallback;
    };
    mutable std::mutex m_;
    std::map<std::string, Script> scripts_;
    json::Value log_ = json::Value::array();
};

}  // namespace marnel::testhost

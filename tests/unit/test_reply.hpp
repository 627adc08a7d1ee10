// A call's reply that keeps the answer's text and whether it resolved, for tests that run a
// command through the wrapper and read its answer afterwards.
#pragma once
#include <string>

#include "commands/base/call.hpp"

namespace marnel::test {

class Answer : public commands::Reply {
public:
    std::string text;
    bool ok = false;

protected:
    void on_resolve(std::string t) override { ok = true, text = std::move(t); }
    void on_reject(std::string t) override { text = std::move(t); }
};

}  // namespace marnel::test

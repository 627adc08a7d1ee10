// What the remote road makes of a client's arguments, for every remote name: the desktop body it
// runs and the arguments that body is handed, or the argument error. The expected outcomes are
// kept in tests/fixtures/remote_arguments.txt, one line per name and probe; a mismatch writes
// what this build does beside the test for comparison.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "remote/remote_dispatch.hpp"

using namespace marnel;
using json::Value;

namespace {

const char* const kKeys[] = {"projectPath", "sessionId", "limit", "allBranches", "message", "search",
                             "name",        "config",    "scope", "shell",       "data",    "path"};

Value every_key(const Value& v) {
    Value o = Value::object();
    for (const char* k : kKeys) o[k] = v;
    return o;
}

std::vector<Value> probes() {
    std::vector<Value> p = {Value(nullptr), Value::array(), Value::object()};
    for (const char* v : {"\"t\"", "\"\"", "7", "-1", "12.5", "4294967295", "4294967296", "true", "false", "null", "{}",
                          "[]", "[\"a\"]"})
        p.push_back(every_key(Value::parse(v)));
    // Each argument of the right kind, so the outcome is the full set the body is handed.
    Value right = every_key("t");
    right["config"] = Value{{"command", "c"}};
    right["limit"] = Value::parse("5");  // as a client's text reads: unsigned
    right["allBranches"] = true;
    right["data"] = Value{{"x", Value::array({1, 2})}};
    p.push_back(right);
    // The right kinds with one text argument after another missing, in turn.
    for (const char* k : kKeys) {
        Value one = right;
        one.erase(k);
        p.push_back(one);
    }
    return p;
}

std::string outcomes() {
    std::ostringstream out;
    auto all = probes();
    std::set<std::string_view> names(remote::remote_command_names().begin(), remote::remote_command_names().end());
    for (auto name : names) {
        for (size_t i = 0; i < all.size(); ++i) {
            auto r = remote::remote_call(name, all[i]);
            out << name << " " << i << ": ";
            if (r) out << (r->body.empty() ? "-" : r->body) << " " << r->args.dump() << "\n";
            else out << "error " << r.error() << "\n";
        }
    }
    return out.str();
}

TEST(RemoteArguments, EveryNameReadsItsArgumentsAsBefore) {
    std::ifstream in(std::string(MARNEL_SOURCE_DIR) + "/tests/fixtures/remote_arguments.txt");
    std::stringstream expected;
    expected << in.rdbuf();
    std::string actual = outcomes();
    if (actual != expected.str()) std::ofstream("remote_arguments.actual.txt") << actual;
    EXPECT_EQ(actual, expected.str()) << "this build's outcomes: remote_arguments.actual.txt";
    EXPECT_NE(actual.find("get_git_commits"), std::string::npos);
}

}  // namespace

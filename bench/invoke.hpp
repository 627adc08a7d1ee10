// One call of ours as a user makes it: the development host beside the benchmark
// (marnel-invoke) runs one command through the dispatcher the way the app does, in a process that
// starts, calls once and ends; measured as any child is (bench_util::measure_child).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "platform/process.hpp"

namespace bench_invoke {

// A call that did not answer (exit status not 0) is remembered: the benchmark then did not measure.
inline bool& an_invoke_failed() {
    static bool failed = false;
    return failed;
}

inline std::string invoke_path() { return (marnel::platform::program_path().parent_path() / "marnel-invoke").string(); }

// `flags` go before the command's name (the host's test seams, such as --no-confinement).
inline bench_util::Measured invoke_once(const std::string& command, const std::string& args_json,
                                        const std::vector<std::string>& flags = {}) {
    std::vector<std::string> argv = {invoke_path()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(command);
    argv.push_back(args_json);
    bench_util::Measured m = bench_util::measure_child(argv);
    if (!m.ok) {
        std::fprintf(stderr, "marnel-invoke %s %s failed\n", command.c_str(), args_json.c_str());
        an_invoke_failed() = true;
    }
    return m;
}

}  // namespace bench_invoke

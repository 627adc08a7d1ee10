/*
 * Runs kWslProgram under the time limit kept in the one shared Seams, which the timeout text reads
 * too.
 */
#include "platform/wsl.hpp"

namespace marnel::platform {

Seams& seams() {
    static Seams s;
    return s;
}

Result<RunOutput> run_wsl(const std::vector<std::string>& args) {
    RunOptions o;
    o.timeout = seams().wsl_time_limit;
    return run(kWslProgram, args, o);
}

std::string wsl_timeout_text() {
    auto ms = seams().wsl_time_limit.count();
    // Whole seconds read as seconds: 30000 gives "30 seconds", 1500 gives "1500 ms".
    std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
    return std::string(kWslProgram) + " did not finish within " + limit;
}

}  // namespace marnel::platform

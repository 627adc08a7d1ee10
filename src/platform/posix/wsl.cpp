#include "platform/wsl.hpp"

namespace marnel::platform {

Seams& seams() {
    static Seams s;
    return s;
}

Result<RunOutput> run_wsl(const std::vector<std::string>& args) {
    RunOptions o;
    o.timeout = seams().helper_time_limit;
    return run(kWslProgram, args, o);
}

}  // namespace marnel::platform

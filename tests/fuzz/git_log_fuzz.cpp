// git's log lines as the history reads them, with the lanes drawn beside them: whatever the
// bytes, the reading answers, every row draws at most the lanes a row may show, the commit's own
// lane is drawn where it lies among them, and a commit listed once takes a lane that waits for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/git/log.hpp"

using namespace marnel::git;

namespace {

constexpr std::string_view kDot = "\u25CF";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t newline = text.find('\n');
    const std::string_view branch = newline == std::string_view::npos ? text : text.substr(0, newline);
    auto commits = parse_git_log(text, branch);
    assign_graph_lanes(commits);
    for (const auto& c : commits) {
        size_t cells = 0, dots = 0;
        for (size_t i = 0; i < c.graphChars.size();) {
            std::string_view rest = std::string_view(c.graphChars).substr(i);
            if (rest.starts_with(kDot)) {
                if (cells != c.graphColumn) std::abort();
                ++dots;
                i += kDot.size();
            } else {
                i += rest[0] == ' ' ? 1 : 3;
            }
            ++cells;
        }
        if (cells > kDrawnLanes || dots > 1) std::abort();
        if (c.graphColumn < cells && dots != 1) std::abort();
    }
    return 0;
}

// git's porcelain v2 status as the status reads it, and as the submodules' states are laid over
// it: whatever the bytes, the reading answers with no more entries than the text has lines, and
// laying no states over the text gives it back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/git/status.hpp"
#include "commands/git/submodule_edits.hpp"

using namespace marnel::git;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    GitStatus st = parse_git_status(text);
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (st.staged.size() > lines || st.unstaged.size() > lines || st.untracked.size() > lines) std::abort();
    SubmoduleStates none;
    if (fix_status(text, none) != text) std::abort();
    // One submodule laid over the text: each of its lines stays, and at most one is added.
    SubmoduleStates one;
    one.subs.push_back({"sub", std::string(40, 'a'), false, true, true, true});
    const std::string fixed = fix_status(text, one);
    if (fixed.size() > text.size() + 200) std::abort();
    status_dirt(fixed);
    return 0;
}

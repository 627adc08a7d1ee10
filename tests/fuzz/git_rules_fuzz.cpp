// What the rules of a confined git read as text: a `.git` file, a `commondir`, an alternates file
// and git's error output. Whatever the bytes, each answer is made of them: a named folder holds
// the text's path (after the folder it is taken from), no more alternates than line ends and
// quotes, and a refusal is one line of the output, never longer than the cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands/git/layout.hpp"
#include "commands/git/rules.hpp"

using namespace marnel::git;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (PointerFile kind : {PointerFile::dot_git, PointerFile::commondir, PointerFile::gitdir}) {
        if (auto dir = linked_git_dir(text, "/base", kind)) {
            if (dir->empty() || dir->find('\0') != std::string::npos) std::abort();
            if (dir->front() != '/') std::abort();
        }
    }
    // Each entry ends at a line's end or a closing quote.
    const size_t ends =
        static_cast<size_t>(std::count(text.begin(), text.end(), '\n') + std::count(text.begin(), text.end(), '"')) + 1;
    const auto alternates = alternate_folders(text, "/objects");
    if (alternates.size() > ends) std::abort();
    for (const auto& a : alternates)
        if (a.empty() || a.front() != '/' || a.find('\0') != std::string::npos) std::abort();
    // The path a line names is tried as the app would try it: here by its length, so that
    // both answers come up.
    auto readable = [](const std::string& path) { return path.size() % 2 == 0; };
    for (const std::vector<std::string>& folders : {std::vector<std::string>{}, {"/p", "/q/r"}}) {
        if (auto line = refused_access(text, folders, readable)) {
            if (line->size() > 1000 || line->find('\n') != std::string::npos) std::abort();
            if (text.find(*line) == std::string_view::npos) std::abort();
        }
    }
    return 0;
}

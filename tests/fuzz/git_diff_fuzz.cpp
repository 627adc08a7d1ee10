// git's diff text as the change set reads it: whatever the bytes, the records parsed from the
// whole text are those parsed from it in two pieces, and the answer written as the text arrives
// (in two pieces, cut where the first two bytes say) is the text the records write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/git/changes.hpp"
#include "commands/git/diff_parser.hpp"
#include "commands/git/diff_text.hpp"
#include "support/record_text.hpp"

using namespace marnel::git;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t cut = ((size_t{data[0]} << 8) | data[1]) % (text.size() + 1);
    ParsedDiff whole = parse_git_diff(text);
    GitDiff g{std::move(whole.files), whole.totalAdditions, whole.totalDeletions};
    const std::string want = marnel::rec::compact_text(g);

    DiffParser p;
    p.feed(text.substr(0, cut));
    p.feed(text.substr(cut));
    ParsedDiff pieces = p.finish();
    GitDiff h{std::move(pieces.files), pieces.totalAdditions, pieces.totalDeletions};
    if (marnel::rec::compact_text(h) != want) std::abort();

    DiffJsonWriter w(0);
    w.feed(text.substr(0, cut));
    w.feed(text.substr(cut));
    DiffJson j = w.finish();
    std::string written = j.text + "],\"totalAdditions\":" + std::to_string(j.totals.additions) +
                          ",\"totalDeletions\":" + std::to_string(j.totals.deletions) + "}";
    if (written != want || j.files != g.files.size()) std::abort();
    return 0;
}

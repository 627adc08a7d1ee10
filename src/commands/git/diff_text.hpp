// One diff of the change set as its answer's text: the JSON of its files written as git prints
// the diff, the same bytes the records would write, with no record of any line. The text goes
// into a string that takes address room for a large answer up front, so it never grows by
// copying; only the pages written cost memory.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "commands/git/diff_parser.hpp"

namespace marnel::git {

// The answer's opening, which every diff's text begins with, so the first of them is already
// the answer's start.
inline constexpr std::string_view kChangeSetOpening = "{\"files\":[";

// The room a diff's text takes up front: address space only, until written. A longer text grows
// as any string does.
inline constexpr size_t kDiffTextRoom = size_t{1} << 30;

struct DiffJson {
    std::string text;  // kChangeSetOpening, then the files' JSON joined by commas
    size_t files = 0;
    DiffScanner::Totals totals;
};

// Takes git's output in pieces as it arrives.
class DiffJsonWriter {
public:
    // `room`: the address room taken up front (a fuzz target takes little, to run many inputs).
    explicit DiffJsonWriter(size_t room = kDiffTextRoom);
    ~DiffJsonWriter();
    DiffJsonWriter(const DiffJsonWriter&) = delete;
    DiffJsonWriter& operator=(const DiffJsonWriter&) = delete;
    void feed(std::string_view bytes);
    DiffJson finish();

private:
    struct Sink;
    std::unique_ptr<Sink> sink_;
    DiffScanner scanner_;
};

// A string with room for about `n` bytes, or less when the system will not give that much.
std::string text_with_room(size_t n);

}  // namespace marnel::git

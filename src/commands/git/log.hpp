// Commit history: the newest commits with their refs, and the lane of each commit with a
// one-line drawing of the lanes at its row.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/record.hpp"

namespace marnel::git {

struct GitRef {
    std::string name;
    std::string refType;  // "head", "branch", "tag" or "remote"
    bool isCurrent = false;

    static constexpr std::string_view record_name = "GitRef";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::req("name", &GitRef::name), rec::req("refType", &GitRef::refType),
                               rec::req("isCurrent", &GitRef::isCurrent));
    }
    bool operator==(const GitRef&) const = default;
};

struct GitCommit {
    std::string hash;
    std::string shortHash;
    std::string author;
    std::string email;
    std::string date;
    std::string message;
    std::vector<std::string> parents;
    std::vector<GitRef> refs;
    uint64_t graphColumn = 0;
    std::string graphChars;

    static constexpr std::string_view record_name = "GitCommit";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using C = GitCommit;
        return std::make_tuple(rec::req("hash", &C::hash), rec::req("shortHash", &C::shortHash),
                               rec::req("author", &C::author), rec::req("email", &C::email), rec::req("date", &C::date),
                               rec::req("message", &C::message), rec::req("parents", &C::parents),
                               rec::req("refs", &C::refs), rec::req("graphColumn", &C::graphColumn),
                               rec::req("graphChars", &C::graphChars));
    }
};

// The field separator of the log format: a control character no name, e-mail or id holds, so
// a "|" in an author's name keeps every field in its place.
inline constexpr char kLogSeparator = '\x1f';
inline constexpr const char* kLogFormat = "--format=%H%x1f%h%x1f%an%x1f%ae%x1f%aI%x1f%P%x1f%D%x1f%s";

// git's %D text of one commit as refs, "HEAD" and branches named `current_branch` marked.
std::vector<GitRef> parse_ref_decorations(std::string_view text, std::string_view current_branch);
// The most lanes a row's drawing shows: a merge of thousands of parents would otherwise have
// every later row draw all of them. A commit in a lane past these keeps its graphColumn, and its
// row is drawn without it.
inline constexpr size_t kDrawnLanes = 256;
// Fills graphColumn and graphChars of the list, newest first, in place.
void assign_graph_lanes(std::vector<GitCommit>& commits);
// The commits of the log's output (lines of kLogFormat), refs parsed, lanes not yet assigned.
std::vector<GitCommit> parse_git_log(std::string_view text, std::string_view current_branch);

Result<std::vector<GitCommit>> get_git_commits(const std::string& project, uint32_t limit, bool all_branches);

}  // namespace marnel::git

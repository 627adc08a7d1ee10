// What git prints, read: the lines of `git log`.
#include "commands/git/log.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <queue>
#include <unordered_map>

#include "commands/git/fields.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

namespace marnel::git {

std::vector<GitRef> parse_ref_decorations(std::string_view text, std::string_view current_branch) {
    std::vector<GitRef> refs;
    if (text.empty()) return refs;
    size_t start = 0;
    while (start <= text.size()) {
        size_t at = text.find(", ", start);
        std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        start = at == std::string_view::npos ? text.size() + 1 : at + 2;
        piece = utf::trim_white_space(piece);
        if (piece.empty()) continue;
        if (piece == "HEAD") {
            refs.push_back({"HEAD", "head", true});
        } else if (piece.starts_with("HEAD -> ")) {
            refs.push_back({"HEAD", "head", true});
            std::string_view branch = piece.substr(8);
            if (!branch.empty()) refs.push_back({std::string(branch), "branch", branch == current_branch});
        } else if (piece.starts_with("tag: ")) {
            refs.push_back({std::string(piece.substr(5)), "tag", false});
        } else if (piece.find('/') != std::string_view::npos) {
            refs.push_back({std::string(piece), "remote", false});
        } else {
            refs.push_back({std::string(piece), "branch", piece == current_branch});
        }
    }
    return refs;
}

void assign_graph_lanes(std::vector<GitCommit>& commits) {
    // The ids are views of the commits' own texts, which stay in place while the lanes are laid.
    std::vector<std::optional<std::string_view>> lanes;  // the id a slot waits for; none when free
    std::unordered_map<std::string_view, size_t> lane_of;
    size_t parents = 0;
    for (const auto& c : commits) parents += c.parents.size();
    lane_of.reserve(parents);
    // The free slots below the last, lowest first; a slot named here that has since been taken
    // or dropped from the end is passed over when met. A merge of many parents then finds each
    // parent's slot without looking at every lane.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> free;
    auto free_slot = [&] {
        while (!free.empty()) {
            size_t i = free.top();
            free.pop();
            if (i < lanes.size() && !lanes[i]) return i;
        }
        lanes.emplace_back();
        return lanes.size() - 1;
    };
    for (auto& c : commits) {
        // A hash listed a second time finds its slot waiting for another commit, or gone.
        auto known = lane_of.find(c.hash);
        bool waits =
            known != lane_of.end() && known->second < lanes.size() && lanes[known->second] == std::string_view(c.hash);
        size_t column = waits ? known->second : free_slot();
        c.graphColumn = column;
        c.graphChars.clear();
        const size_t drawn = std::min(lanes.size(), kDrawnLanes);
        for (size_t i = 0; i < drawn; ++i) c.graphChars += i == column ? "\u25CF" : lanes[i] ? "\u2502" : " ";
        lanes[column].reset();
        free.push(column);
        for (size_t p = 0; p < c.parents.size(); ++p) {
            size_t slot = p == 0 ? column : free_slot();
            lanes[slot] = c.parents[p];
            lane_of[c.parents[p]] = slot;
        }
        while (!lanes.empty() && !lanes.back()) lanes.pop_back();
    }
}

std::vector<GitCommit> parse_git_log(std::string_view text, std::string_view current_branch) {
    std::vector<GitCommit> out;
    for (std::string_view line : split_lines(text)) {
        auto f = split_fields(line, kLogSeparator, 8);
        if (f.size() < 8) continue;
        GitCommit c;
        c.hash = std::string(f[0]);
        c.shortHash = std::string(f[1]);
        c.author = std::string(f[2]);
        c.email = std::string(f[3]);
        c.date = std::string(f[4]);
        c.message = std::string(f[7]);
        if (!f[5].empty())
            for (std::string_view p : split_fields(f[5], ' ')) c.parents.emplace_back(p);
        c.refs = parse_ref_decorations(f[6], current_branch);
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace marnel::git

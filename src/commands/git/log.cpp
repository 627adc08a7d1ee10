#include "commands/git/log.hpp"

#include <optional>
#include <unordered_map>

#include "commands/git/runner.hpp"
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
    std::vector<std::optional<std::string>> lanes;  // the id a slot waits for; none when free
    std::unordered_map<std::string, size_t> lane_of;
    auto free_slot = [&] {
        for (size_t i = 0; i < lanes.size(); ++i)
            if (!lanes[i]) return i;
        lanes.emplace_back();
        return lanes.size() - 1;
    };
    for (auto& c : commits) {
        auto known = lane_of.find(c.hash);
        size_t column = known != lane_of.end() ? known->second : free_slot();
        // Only a hash listed twice could point past the lanes; it must not crash the pass.
        if (column >= lanes.size()) lanes.resize(column + 1);
        c.graphColumn = column;
        c.graphChars.clear();
        for (size_t i = 0; i < lanes.size(); ++i) c.graphChars += i == column ? "\u25CF" : lanes[i] ? "\u2502" : " ";
        lanes[column].reset();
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

Result<std::vector<GitCommit>> get_git_commits(const std::string& project, uint32_t limit, bool all_branches) {
    if (!is_git_repository(project)) return err(kNotARepository);
    GitReader git(project);
    std::string current;
    auto head = git.run({"rev-parse", "--abbrev-ref", "HEAD"});
    if (auto stop = git.stopped(head, "rev-parse")) return err(*stop);
    if (head) current = std::string(utf::trim_white_space(utf::lossy_utf8(head->out)));
    // A signature check runs the program the repository's config names for it.
    std::vector<std::string> args = {"log", "--no-show-signature", "--topo-order", "-n" + std::to_string(limit),
                                     kLogFormat};
    if (all_branches) args.push_back("--all");
    auto out = git.output(args, "log");
    if (!out) return std::move(out).take_error();
    auto commits = parse_git_log(utf::lossy_utf8(*out), current);
    assign_graph_lanes(commits);
    return commits;
}

}  // namespace marnel::git

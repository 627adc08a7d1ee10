/*
 * Lists branches by running git branch with a three-field format and parsing its output line by
 * line. The repository check comes first, and a failed git call returns its error unparsed.
 */
#include "commands/git/branches.hpp"

#include "commands/git/runner.hpp"
#include "support/utf.hpp"

namespace marnel::git {

std::vector<GitBranch> parse_git_branches(std::string_view text) {
    std::vector<GitBranch> out;
    for (std::string_view line : split_lines(text)) {
        // For example, "main|origin/main|*" gives name main, upstream origin/main, isCurrent true
        // and isRemote false; an empty second field leaves upstream unset.
        auto f = split_fields(line, '|');
        if (f[0].empty()) continue;
        GitBranch b;
        b.name = std::string(f[0]);
        if (f.size() > 1 && !f[1].empty()) b.upstream = std::string(f[1]);
        b.isCurrent = f.size() > 2 && f[2] == "*";
        b.isRemote = b.name.starts_with("remotes/") || b.name.starts_with("origin/");
        out.push_back(std::move(b));
    }
    return out;
}

Result<std::vector<GitBranch>> get_git_branches(const std::string& project) {
    if (!is_git_repository(project)) return err(kNotARepository);
    auto out =
        GitReader(project).output({"branch", "-a", "--format=%(refname:short)|%(upstream:short)|%(HEAD)"}, "branch");
    if (!out) return std::move(out).take_error();
    return parse_git_branches(utf::lossy_utf8(*out));
}

}  // namespace marnel::git

// What git prints, read: the lines of `git status --porcelain=v2`.
#include "commands/git/status.hpp"

#include "commands/git/fields.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The path of a "1 " or "2 " entry's last field: for a rename or copy git writes the new path,
// a tab and the source path, and the source path is the one reported.
std::string_view entry_path(std::string_view field) {
    size_t tab = field.rfind('\t');
    return tab == std::string_view::npos ? field : field.substr(tab + 1);
}

void changed_entry(GitStatus& st, std::string_view line) {
    auto f = split_fields(line, ' ', 9);
    if (f.size() < 9) return;
    char x = f[1].size() > 0 ? f[1][0] : '.';
    char y = f[1].size() > 1 ? f[1][1] : '.';
    std::string path(entry_path(f[8]));
    if (x != '.' && x != '?') st.staged.push_back({path, std::string(1, x)});
    if (y != '.' && y != '?') st.unstaged.push_back({path, std::string(1, y)});
}

void ahead_behind(GitStatus& st, std::string_view line) {
    auto w = utf::split_words(line);
    if (w.size() < 4) return;
    if (!w[2].empty() && w[2][0] == '+') st.ahead = parse_u32(w[2].substr(1)).value_or(0);
    if (!w[3].empty() && w[3][0] == '-') st.behind = parse_u32(w[3].substr(1)).value_or(0);
}

}  // namespace

GitStatus parse_git_status(std::string_view text) {
    GitStatus st;
    for (std::string_view line : split_lines(text)) {
        if (line.size() < 2) continue;
        if (starts_with(line, "# branch.head ")) {
            std::string_view head = line.substr(14);
            if (head == "(detached)") {
                st.currentBranch = "HEAD";
                st.isDetached = true;
            } else {
                st.currentBranch = std::string(head);
            }
        } else if (starts_with(line, "# branch.ab ")) {
            ahead_behind(st, line);
        } else if (starts_with(line, "1 ") || starts_with(line, "2 ")) {
            changed_entry(st, line);
        } else if (starts_with(line, "u ")) {
            auto f = split_fields(line, ' ', 11);
            if (f.size() == 11) st.unstaged.push_back({std::string(f[10]), "U"});
        } else if (starts_with(line, "? ")) {
            st.untracked.emplace_back(line.substr(2));
        }
    }
    return st;
}

}  // namespace marnel::git

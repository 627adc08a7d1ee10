// The reading of git's lists of staged entries, apart from the check that runs git and reads the
// project's files, so a fuzz target takes it alone.
#include "commands/git/fields.hpp"
#include "commands/git/staged_check.hpp"

namespace marnel::git {

std::vector<StagedEntry> parse_staged_entries(std::string_view out, bool listing) {
    std::vector<StagedEntry> entries;
    while (!out.empty()) {
        size_t end = out.find('\0');
        if (end == std::string_view::npos) break;
        std::string_view head = out.substr(0, end);
        out.remove_prefix(end + 1);
        if (listing) {
            // "<mode> <object> <stage>\t<path>": an entry in conflict fails the commit anyway.
            size_t tab = head.find('\t');
            if (tab == std::string_view::npos) continue;
            auto fields = split_fields(head.substr(0, tab), ' ');
            if (fields.size() != 3 || fields[2] != "0") continue;
            entries.push_back({std::string(fields[0]), std::string(fields[1]), std::string(head.substr(tab + 1))});
            continue;
        }
        // ":<old mode> <new mode> <old object> <new object> <status>", then the path.
        end = out.find('\0');
        if (end == std::string_view::npos) break;
        std::string_view path = out.substr(0, end);
        out.remove_prefix(end + 1);
        if (!head.starts_with(':')) continue;
        auto fields = split_fields(head.substr(1), ' ');
        if (fields.size() != 5) continue;
        StagedEntry e{std::string(fields[1]), std::string(fields[3]), std::string(path)};
        if (e.deleted()) e.object.clear();
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace marnel::git

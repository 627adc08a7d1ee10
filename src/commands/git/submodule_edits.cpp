/*
 * Lays what was found in submodule work trees over git's own output, as a merge of two lists in
 * path order. One cursor runs through the sorted submodules while git's lines go by: a dirty
 * submodule git left out gets a made-up entry, one git did print is amended, and a hidden one is
 * dropped. Status text is merged in one call; a diff is edited line by line as its bytes arrive,
 * so its cursor and unfinished line live in the object between calls. Both compare unquoted paths,
 * and write paths back with git's quoting.
 */
#include "commands/git/submodule_edits.hpp"

#include "commands/git/diff_parser.hpp"
#include "commands/git/runner.hpp"

namespace marnel::git {

namespace {

// git's C quoting: the escape letter of a byte, 1 for an octal escape, 0 for none.
int escape_of(unsigned char c) {
    switch (c) {
        case '\a': return 'a';
        case '\b': return 'b';
        case '\t': return 't';
        case '\n': return 'n';
        case '\v': return 'v';
        case '\f': return 'f';
        case '\r': return 'r';
        case '"': return '"';
        case '\\': return '\\';
        default: return c < 0x20 || c == 0x7f ? 1 : 0;
    }
}

bool must_quote(unsigned char c, bool quote_fully) { return escape_of(c) != 0 || (c >= 0x80 && quote_fully); }

bool is_change_line(std::string_view l) {
    return l.size() > 2 && l[1] == ' ' && (l[0] == '1' || l[0] == '2' || l[0] == 'u');
}

// The path a porcelain v2 change line is sorted by: its last field (a rename's new path).
std::string change_path(std::string_view l) {
    if (l.ends_with('\n')) l.remove_suffix(1);
    // The counts include the path itself, which comes after 8, 9 or 10 other fields.
    size_t fields = l[0] == '1' ? 9 : l[0] == '2' ? 10 : 11;
    auto f = split_fields(l, ' ', fields);
    // The empty path sorts before every submodule, so a malformed line brings out no made-up
    // entries ahead of it.
    if (f.size() < fields) return std::string();
    std::string_view p = f.back();
    // A tab within a path is written as an escape, so the first raw tab is the one before the old
    // path.
    if (l[0] == '2') p = p.substr(0, p.find('\t'));
    return unquote_git_bytes(p);
}

std::string synthetic_status_line(const SubmoduleState& s, bool quote_fully) {
    std::string l = "1 .M S.";
    // These letters sit at offsets 7 and 8, the same columns fix_status edits: a submodule with
    // only modified content begins "1 .M S.M.".
    l += s.modified ? 'M' : '.';
    l += s.untracked ? 'U' : '.';
    // One commit serves for both HEAD and index, since git prints a line of its own when the two
    // differ.
    l += " 160000 160000 160000 " + s.object + " " + s.object + " " + quoted_path(s.path, quote_fully) + "\n";
    return l;
}

std::string synthetic_diff_block(const SubmoduleState& s, bool quote_fully) {
    const std::string a = quoted_path("a/" + s.path, quote_fully), b = quoted_path("b/" + s.path, quote_fully);
    return "diff --git " + a + " " + b + "\n--- " + a + "\n+++ " + b + "\n@@ -1 +1 @@\n-Subproject commit " + s.object +
           "\n+Subproject commit " + s.object + "-dirty\n";
}

// The path of a "diff --git" or "diff --cc" header; none for any other line.
std::optional<std::string> header_path(std::string_view l) {
    if (l.ends_with('\n')) l.remove_suffix(1);
    if (l.starts_with("diff --cc ")) return unquote_git_bytes(l.substr(10));
    if (!l.starts_with("diff --git ")) return std::nullopt;
    std::string_view rest = l.substr(11);
    std::string first;
    if (!rest.empty() && rest.front() == '"') {
        // A backslash takes the byte after it along, so an escaped quote does not end the name.
        size_t i = 1;
        while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2 : 1;
        first = unquote_git_bytes(rest.substr(0, i + 1));
    } else if (rest.size() % 2 == 1 && rest[rest.size() / 2] == ' ' &&
               rest.substr(2, rest.size() / 2 - 2) == rest.substr(rest.size() / 2 + 3)) {
        // Halving copes with a path that itself holds " b/". For "a/x b/x", 7 bytes, the space at
        // 3 is the middle, and the text from 2 equals the text from 6.
        first = std::string(rest.substr(0, rest.size() / 2));  // "a/P b/P"
    } else {
        size_t b = rest.find(" b/");
        if (b == std::string_view::npos) b = rest.find(" \"b/");
        first = std::string(rest.substr(0, b));
    }
    if (!first.starts_with("a/")) return std::nullopt;
    return first.substr(2);
}

}  // namespace

std::string quoted_path(std::string_view raw, bool quote_fully) {
    bool any = false;
    for (unsigned char c : raw) any = any || must_quote(c, quote_fully);
    if (!any) return std::string(raw);
    std::string out = "\"";
    for (unsigned char c : raw) {
        if (!must_quote(c, quote_fully)) {
            out += static_cast<char>(c);
            continue;
        }
        out += '\\';
        int e = escape_of(c);
        if (e > 1) {
            out += static_cast<char>(e);
        } else {
            // Three octal digits, high bits first: byte 0xc3 becomes \303.
            out += static_cast<char>('0' + ((c >> 6) & 7));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    out += '"';
    return out;
}

std::string fix_status(std::string_view text, const SubmoduleStates& states) {
    const auto& subs = states.subs;
    std::string out;
    out.reserve(text.size() + 128 * subs.size());
    size_t next = 0;
    // Adds the lines of dirty submodules sorting before `path`, or of all that remain when it is
    // null. The cursor moves past hidden and unchanged ones too, so none is looked at twice.
    auto pass_before = [&](const std::string* path) {
        for (; next < subs.size() && (!path || subs[next].path < *path); ++next)
            if (!subs[next].hidden && subs[next].status_dirty())
                out += synthetic_status_line(subs[next], states.quote_path);
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view l = text.substr(at, end - at);
        at = end;
        if (!is_change_line(l)) {
            // Branch headers come before the changes and must not release anything; untracked and
            // ignored entries come after them, so the remaining submodules go in first.
            if (!l.starts_with("#")) pass_before(nullptr);
            out += l;
            continue;
        }
        const std::string path = change_path(l);
        pass_before(&path);
        if (next < subs.size() && subs[next].path == path) {
            // Moving the cursor on here keeps a submodule git already printed from getting a
            // second, made-up line.
            const SubmoduleState& s = subs[next++];
            if (s.hidden) continue;
            std::string edited(l);
            if (edited[0] != 'u' && s.status_dirty()) {
                // Only an empty work tree column is filled. With untracked files, "1 M. S..."
                // becomes "1 MM S..U".
                if (edited.size() > 3 && edited[3] == '.') edited[3] = 'M';
                if (edited.size() > 8 && edited[5] == 'S') {
                    if (s.modified) edited[7] = 'M';
                    if (s.untracked) edited[8] = 'U';
                }
            }
            out += edited;
            continue;
        }
        out += l;
    }
    pass_before(nullptr);
    return out;
}

Dirt status_dirt(std::string_view text) {
    Dirt d;
    for (std::string_view l : split_lines(text)) {
        if (l.starts_with("?")) d.untracked = true;
        if (!is_change_line(l)) continue;
        if (l.size() > 8 && l[5] == 'S' && l[8] == 'U') d.untracked = true;
        // Only an ordinary change whose submodule field is exactly "S..U" counts as untracked
        // content alone; renames, unmerged entries and all other changes mean modified.
        if (l[0] != '1' || l.size() < 9 || l.substr(5, 4) != "S..U") d.modified = true;
    }
    return d;
}

// Without states to apply the pointer is null, and feed hands the bytes straight on. The states
// are not copied, so they must outlive this object and stay unchanged.
SubmoduleDiffEdit::SubmoduleDiffEdit(const SubmoduleStates* states, Sink sink)
    : states_(states && !states->empty() ? states : nullptr), sink_(std::move(sink)) {}

void SubmoduleDiffEdit::feed(std::string_view bytes) {
    if (!states_) return sink_(bytes);
    while (!bytes.empty()) {
        size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
            // The line's end has not come yet; it is kept for the next feed, or for finish.
            pending_.append(bytes);
            return;
        }
        if (pending_.empty()) {
            line(bytes.substr(0, nl + 1));
        } else {
            pending_.append(bytes.substr(0, nl + 1));
            std::string l = std::move(pending_);
            pending_.clear();
            line(l);
        }
        bytes.remove_prefix(nl + 1);
    }
}

// To be called after the last feed: a last line without a newline is still held, and dirty
// submodules sorting after the last printed file have not been written.
void SubmoduleDiffEdit::finish() {
    if (!states_) return;
    if (!pending_.empty()) {
        std::string l = std::move(pending_);
        pending_.clear();
        line(l);
    }
    blocks_before(nullptr);
}

void SubmoduleDiffEdit::blocks_before(const std::string* path) {
    const auto& subs = states_->subs;
    for (; next_ < subs.size() && (!path || subs[next_].path < *path); ++next_)
        if (!subs[next_].hidden && subs[next_].diff_dirty)
            sink_(synthetic_diff_block(subs[next_], states_->quote_path));
}

// Lines within a hunk start with a space, sign or backslash, so file content cannot pass for a
// header here.
void SubmoduleDiffEdit::line(std::string_view l) {
    if (auto path = header_path(l)) {
        blocks_before(&*path);
        // Both are reset at each header, so the edits for one submodule never reach the next
        // file's block.
        current_ = nullptr;
        skipping_ = false;
        const auto& subs = states_->subs;
        if (next_ < subs.size() && subs[next_].path == *path) {
            current_ = &subs[next_++];
            skipping_ = current_->hidden;
        }
    }
    // Drops the header as well as everything after it up to the next one.
    if (skipping_) return;
    constexpr std::string_view kNew = "+Subproject commit ";
    // Requiring a current submodule leaves an ordinary file holding the same text alone, and a
    // commit git already marked is not marked twice.
    if (current_ && current_->diff_dirty && l.starts_with(kNew) && l.ends_with("\n") &&
        !l.substr(0, l.size() - 1).ends_with("-dirty")) {
        std::string edited(l.substr(0, l.size() - 1));
        edited += "-dirty\n";
        // The view points into a local string, so the sink must use or copy it before returning.
        sink_(edited);
        return;
    }
    sink_(l);
}

}  // namespace marnel::git

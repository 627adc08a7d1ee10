#include "commands/git/changes.hpp"

#include "commands/git/rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <memory>
#include <new>

#include "commands/git/diff_text.hpp"
#include "commands/git/runner.hpp"
#include "support/fd.hpp"
#include "support/held_folder.hpp"
#include "support/record_text.hpp"
#include "support/task_runtime.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace {

DiffFile binary_entry(std::string_view path) {
    DiffFile f;
    f.path = std::string(path);
    f.status = "A";
    f.binary = true;
    return f;
}

// Text shown as one hunk of added lines; none for text without lines.
std::optional<DiffFile> text_entry(std::string_view path, std::string_view text) {
    auto lines = split_lines(text);
    if (lines.empty()) return std::nullopt;
    DiffFile f;
    f.path = std::string(path);
    f.status = "A";
    DiffHunk h;
    h.newStart = 1;
    h.newLines = static_cast<uint32_t>(lines.size());
    h.lines.reserve(lines.size());
    uint32_t n = 0;
    for (std::string_view l : lines) h.lines.push_back({"add", std::string(l), std::nullopt, ++n});
    f.addedLines = n;
    f.hunks.push_back(std::move(h));
    return f;
}

std::optional<DiffFile> content_entry(std::string_view path, std::string_view bytes) {
    if (!utf::is_valid_utf8(bytes)) return std::nullopt;
    if (bytes.find('\0') != std::string_view::npos) return binary_entry(path);
    return text_entry(path, bytes);
}

// Reads untracked files below one project folder through descriptors, one component at a time
// without following links, so no path git lists can lead outside the folder. The folder of the
// previous file stays open, since git lists files folder by folder. A path with "..", an absolute
// one or one that passes through a link gives no entry; a link itself is shown by its target text,
// as git shows it, and what it points to is never read.
class UntrackedReader {
public:
    explicit UntrackedReader(const std::string& project)
        : root_(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

    std::optional<DiffFile> entry(std::string_view path) {
        if (!root_ || path.empty() || path.front() == '/') return std::nullopt;
        size_t slash = path.rfind('/');
        std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
        if (!plain_name(name)) return std::nullopt;
        std::string shown = utf::is_valid_utf8(path) ? std::string(path) : utf::lossy_utf8(path);
        int dir = open_folder(folder);
        if (dir < 0) return std::nullopt;

        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX + 1];
            ssize_t n = ::readlinkat(dir, name.c_str(), target, sizeof target - 1);
            if (n < 0) return std::nullopt;
            return content_entry(shown, std::string_view(target, static_cast<size_t>(n)));
        }
        if (!S_ISREG(st.st_mode)) return std::nullopt;
        if (static_cast<uint64_t>(st.st_size) > kUntrackedReadLimit) return binary_entry(shown);
        Fd f = open_file_in(dir, name);
        if (!f) return std::nullopt;
        std::string bytes;
        if (!read_regular(f.get(), bytes)) return std::nullopt;
        if (bytes.size() > kUntrackedReadLimit) return binary_entry(shown);
        return content_entry(shown, bytes);
    }

private:
    static bool plain_name(std::string_view n) { return !n.empty() && n != "." && n != ".."; }

    // A descriptor of the folder below the root, or -1 when a component is missing, is a link
    // or is not a plain name.
    int open_folder(std::string_view folder) {
        if (folder.empty()) return root_.get();
        if (cached_ && folder == cached_path_) return cached_.get();
        cached_.reset();
        Fd cur;
        int at = root_.get();
        size_t start = 0;
        while (start <= folder.size()) {
            size_t slash = folder.find('/', start);
            std::string comp(
                folder.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
            if (!plain_name(comp)) return -1;
            Fd next = enter_folder(at, comp);
            if (!next) return -1;
            cur = std::move(next);
            at = cur.get();
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        cached_ = std::move(cur);
        cached_path_ = std::string(folder);
        return cached_.get();
    }

    // The whole file, at most one byte past the limit (which marks it as too large).
    static bool read_regular(int fd, std::string& out) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        out.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kUntrackedReadLimit)) + 1);
        size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);
        return true;
    }

    Fd root_;
    Fd cached_;
    std::string cached_path_;
};

using CallResult = Result<platform::RunOutput>;

// A user's diff settings (an external diff tool, colour, other prefixes, mnemonic prefixes)
// must neither empty nor reshape what the parser reads. A text conversion runs as in the user's
// own git: the user's drivers apply, and the repository's own never reach the private config. A submodule's change is
// its commit line, as git's short form prints it: a diff inside the submodule would run what the
// submodule's own config names, with none of the options here.
const std::vector<std::string> kDiffOptions = {"--no-color",      "--unified=3",     "--no-ext-diff",
                                               "--src-prefix=a/", "--dst-prefix=b/", "--submodule=short"};

std::vector<std::string> diff_args(const GitReader& git, bool cached) {
    std::vector<std::string> a = {"diff"};
    if (cached) a.push_back("--cached");
    a.insert(a.end(), kDiffOptions.begin(), kDiffOptions.end());
    // Only the work tree's side looks into submodules.
    if (!cached)
        for (auto& o : git.submodule_options()) a.push_back(std::move(o));
    return a;
}

// One diff, taken by a Taker (DiffParser, DiffJsonWriter) as git prints it: the text is
// never gathered first, and the taking keeps pace with git instead of starting when git has
// ended.
template <class Taken>
struct DiffCall {
    CallResult run;
    Taken diff;
};

template <class Taker>
auto start_diff(const GitReader& git, bool cached) {
    using Taken = decltype(std::declval<Taker&>().finish());
    // The task's copy of the reader ends with its work, before its answer is handed on: the
    // private git folder it holds goes before the command's answer can end the process.
    return start_task<DiffCall<Taken>>([held = git, cached]() mutable {
        const GitReader git = std::move(held);
        Taker taker;
        // The work tree's side gets back what git shows of the submodules it was kept out of.
        SubmoduleDiffEdit edit(cached ? nullptr : &git.submodules(), [&](std::string_view b) { taker.feed(b); });
        CallResult run = git.stream(diff_args(git, cached), [&](std::string_view bytes) { edit.feed(bytes); });
        edit.finish();
        return DiffCall<Taken>{std::move(run), taker.finish()};
    });
}

std::string task_error(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "task failed";
    }
}

// A task that ran out of memory is the call's "Out of memory", as the same failure on the
// command's own task is, not a failed task.
template <class T>
Result<T> joined(Task<T>& f) {
    try {
        return f.get();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return err("Task join error: " + task_error(std::current_exception()));
    }
}

// What the diff gave. A diff that did not succeed (a missing object, a broken index) fails the
// whole answer: a change set without its changes would look complete.
template <class Taken>
Result<Taken> diff_of(const GitReader& git, Task<DiffCall<Taken>>& call, std::string_view op) {
    auto c = joined(call);
    if (!c) return std::move(c).take_error();
    auto ran = git.answer(std::move(c->run), op);
    if (!ran) return std::move(ran).take_error();
    return std::move(c->diff);
}

// The three parts of the change set, each diff as its Taker took it.
template <class Taken>
struct ChangeSet {
    Taken staged, unstaged;
    std::vector<DiffFile> untracked;
};

template <class Taker>
auto change_set(const std::string& project) {
    using Taken = decltype(std::declval<Taker&>().finish());
    using Out = Result<ChangeSet<Taken>>;
    if (!is_git_repository(project)) return Out(err(kNotARepository));
    auto prepared = GitReader::reading_files(project, "diff");
    if (!prepared) return Out(std::move(prepared).take_error());
    const GitReader& git = *prepared;
    auto staged_call = start_diff<Taker>(git, true);
    auto unstaged_call = start_diff<Taker>(git, false);
    // NUL-separated: names arrive as they are, non-ASCII and tabs included, never quoted.
    auto untracked = start_task<CallResult>([held = git]() mutable {
        const GitReader git = std::move(held);
        return git.run({"ls-files", "--others", "--exclude-standard", "-z"});
    });
    staged_call.wait();
    unstaged_call.wait();
    untracked.wait();

    auto joined_listing = joined(untracked);
    if (!joined_listing) return Out(std::move(joined_listing).take_error());
    CallResult& listing = *joined_listing;
    if (!listing) return Out(err("Failed to list untracked files: " + listing.error()));
    if (auto stop = git.stopped(listing, "ls-files")) return Out(err(*stop));
    auto staged = diff_of(git, staged_call, "diff --cached");
    if (!staged) return Out(std::move(staged).take_error());
    auto unstaged = diff_of(git, unstaged_call, "diff");
    if (!unstaged) return Out(std::move(unstaged).take_error());

    std::string_view names = listing->exit_code == 0 ? std::string_view(listing->out) : std::string_view();
    ChangeSet<Taken> out{std::move(*staged), std::move(*unstaged), {}};
    UntrackedReader reader(project);
    size_t start = 0;
    while (start < names.size()) {
        size_t end = names.find('\0', start);
        if (end == std::string_view::npos) end = names.size();
        std::string_view name = names.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (auto entry = reader.entry(name)) out.untracked.push_back(std::move(*entry));
    }
    return Out(std::move(out));
}

}  // namespace

Result<GitDiff> get_git_diff(const std::string& project) {
    auto parts = change_set<DiffParser>(project);
    if (!parts) return std::move(parts).take_error();
    GitDiff out;
    out.files.reserve(parts->staged.files.size() + parts->unstaged.files.size() + parts->untracked.size());
    for (ParsedDiff* d : {&parts->staged, &parts->unstaged}) {
        for (auto& f : d->files) out.files.push_back(std::move(f));
        out.totalAdditions += d->totalAdditions;
        out.totalDeletions += d->totalDeletions;
    }
    for (auto& f : parts->untracked) {
        out.totalAdditions += f.addedLines;
        out.files.push_back(std::move(f));
    }
    return out;
}

Result<std::string> get_git_diff_text(const std::string& project) {
    auto parts = change_set<DiffJsonWriter>(project);
    if (!parts) return std::move(parts).take_error();
    DiffJson& staged = parts->staged;
    DiffJson& unstaged = parts->unstaged;
    uint32_t additions = staged.totals.additions + unstaged.totals.additions;
    uint32_t deletions = staged.totals.deletions + unstaged.totals.deletions;
    for (const auto& f : parts->untracked) additions += f.addedLines;

    // The larger diff's text stays where it was written and becomes the answer; the other is
    // put beside it, before it when it is the staged one.
    const size_t at = kChangeSetOpening.size();
    std::string out;
    if (unstaged.files == 0) {
        out = std::move(staged.text);
    } else if (staged.files == 0) {
        out = std::move(unstaged.text);
    } else if (unstaged.text.size() >= staged.text.size()) {
        out = std::move(unstaged.text);
        staged.text += ',';
        out.insert(at, staged.text, at);
    } else {
        out = std::move(staged.text);
        out += ',';
        out.append(unstaged.text, at);
    }
    staged.text = std::string();
    unstaged.text = std::string();
    {
        rec::text::Appender a(out, true);
        rec::text::Write& w = a.write();
        size_t before = staged.files + unstaged.files;
        for (const auto& f : parts->untracked) {
            if (before++ > 0) w.put(',');
            rec::text::Compact<DiffFile>::put(w, f);
        }
        w.put(std::string_view("],\"totalAdditions\":"));
        rec::text::Compact<uint32_t>::put(w, additions);
        w.put(std::string_view(",\"totalDeletions\":"));
        rec::text::Compact<uint32_t>::put(w, deletions);
        w.put('}');
        a.finish();
    }
    return out;
}

}  // namespace marnel::git

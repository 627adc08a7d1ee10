#include "commands/git/worktree_steps.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "commands/git/rules.hpp"
#include "commands/git/runner.hpp"
#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/folder_listing.hpp"
#include "support/held_folder.hpp"
#include "support/home_folders.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/path_normal.hpp"
#include "support/secure_random.hpp"
#include "support/step_points.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStepsFolder = "worktree-steps";
constexpr std::string_view kStagePrefix = ".marnel-worktree-";
constexpr size_t kRandomDigits = 18;
constexpr const char* kEnd = "end";
// Added to a deletion's record once it is known to be finished from there on.
constexpr std::string_view kFinishing{"finish\0", 7};

bool hex_digits(std::string_view s) {
    if (s.size() != kRandomDigits) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool stage_name(std::string_view n) { return n.starts_with(kStagePrefix) && hex_digits(n.substr(kStagePrefix.size())); }

Result<std::string> random_digits() {
    auto random = secure_random_bytes(kRandomDigits / 2);
    if (!random) return std::move(random).take_error();
    return utf::hex_lower(*random);
}

std::vector<std::string> names_in(int folder) {
    std::vector<std::string> out;
    (void)names_in_folder(folder, out);
    return out;
}

// A folder of the app's own: this user's, entered by no one else.
bool own_folder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The lock of a folder or record whose owner may still run; false when it does.
bool lock_if_free(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// A repository's common git folder as it is now: where it lies, links resolved, and which folder
// it is, so that a folder moved there or made anew there is not taken for it.
struct CommonFolder {
    fs::path path;
    dev_t device = 0;
    ino_t inode = 0;
};

Result<CommonFolder> identify(const fs::path& common) {
    auto c = open_folder(common);
    if (!c) return std::move(c).take_error();
    struct stat st {};
    if (::fstat(c->get(), &st) != 0) return err(os_error_text(errno));
    CommonFolder out{held_path(c->get()), st.st_dev, st.st_ino};
    if (out.path.empty()) return err(os_error_text(ENOENT));
    return out;
}

// The folder `name` of the held folder `in`, made when missing and `make`; refused unless it is
// this user's alone. None when it is missing.
Result<std::optional<Fd>> own_subfolder(int in, const std::string& name, bool make) {
    if (make && ::mkdirat(in, name.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error_text(errno));
    Fd f = enter_folder(in, name, Hold::Listing);
    if (!f) {
        if (errno == ENOENT && !make) return std::optional<Fd>();
        return err(os_error_text(errno));
    }
    if (!own_folder(f.get())) return err(os_error_text(EPERM));
    return std::optional<Fd>(std::move(f));
}

// The folder of the records of one repository's changes: ~/.marnel/worktree-steps/<device>-<inode>
// of its common git folder, every folder from worktree-steps on this user's alone and entered with
// links refused, so neither a repository nor anyone else can put a record there, whatever may
// write ~/.marnel itself (the user's own, a link followed; made with mode 0700 when missing). None
// when it is missing and not `make`.
Result<std::optional<Fd>> records_folder(const CommonFolder& common, bool make) {
    auto data = marnel_data_dir();
    if (!data) return std::move(data).take_error();
    if (make && ::mkdir(data->c_str(), 0700) != 0 && errno != EEXIST) return err(os_error_text(errno));
    Fd top(::open(data->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) {
        if (errno == ENOENT && !make) return std::optional<Fd>();
        return err(os_error_text(errno));
    }
    auto steps = own_subfolder(top.get(), kStepsFolder, make);
    if (!steps || !*steps) return steps;
    return own_subfolder((*steps)->get(), std::to_string(common.device) + "-" + std::to_string(common.inode), make);
}

struct Record {
    WorktreeSteps::Kind kind;
    fs::path common;
    fs::path parent;
    std::string name;
    std::optional<std::string> branch;
    std::optional<std::string> commit;  // the branch's when the change began
    bool finishing = false;
    size_t length = 0;  // of the record without the mark that may follow it
};

std::string record_text(const Record& r) {
    std::string t = r.kind == WorktreeSteps::Kind::create ? "create" : "remove";
    for (const std::string& f : {r.common.string(), r.parent.string(), r.name, std::string(r.branch ? "1" : "0"),
                                 r.branch.value_or(""), r.commit.value_or("")}) {
        t += '\0';
        t += f;
    }
    t += '\0';
    t += kEnd;
    t += '\0';
    return t;
}

// None for a record cut short while it was written (its change had not begun) or not of this form.
// What follows its end is the mark of a deletion to be finished, or that mark cut short while it
// was added (the deletion is then judged again from what it left).
std::optional<Record> parse_record(std::string_view text) {
    // Eight fields, each ending in NUL, the last of them "end".
    std::vector<std::string_view> f;
    size_t at = 0;
    while (f.size() < 8) {
        const size_t nul = text.find('\0', at);
        if (nul == std::string_view::npos) return std::nullopt;
        f.push_back(text.substr(at, nul - at));
        at = nul + 1;
    }
    if (f[7] != kEnd) return std::nullopt;
    const std::string_view after = text.substr(at);
    Record r;
    r.length = at;
    if (f[0] == "create") r.kind = WorktreeSteps::Kind::create;
    else if (f[0] == "remove") r.kind = WorktreeSteps::Kind::remove;
    else return std::nullopt;
    r.common = std::string(f[1]);
    r.parent = std::string(f[2]);
    r.name = std::string(f[3]);
    if (!r.common.is_absolute() || !r.parent.is_absolute() || r.name.empty() || r.name == "." || r.name == ".." ||
        r.name.find('/') != std::string::npos)
        return std::nullopt;
    if (f[4] == "1") r.branch = std::string(f[5]);
    if (!f[6].empty()) r.commit = std::string(f[6]);
    if (after == kFinishing) r.finishing = true;
    else if (!kFinishing.starts_with(after)) return std::nullopt;
    return r;
}

// Marks the held record `fd` as that of a deletion to be finished, before any of its last steps;
// a mark cut short before is written over.
bool mark_finishing(int fd, const Record& r) {
    for (size_t done = 0; done < kFinishing.size();) {
        ssize_t n =
            ::pwrite(fd, kFinishing.data() + done, kFinishing.size() - done, static_cast<off_t>(r.length + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return ::fdatasync(fd) == 0;
}

// The entries of the repository's worktrees whose recorded place lies in `stage` (a path).
std::vector<std::string> entries_in_stage(int worktrees, const fs::path& stage) {
    std::vector<std::string> out;
    const std::string prefix = stage.string() + "/";
    for (const auto& e : names_in(worktrees)) {
        Fd entry = enter_folder(worktrees, e);
        if (!entry) continue;
        auto text = read_file_at(entry.get(), "gitdir", 64 * 1024);
        if (text && text->starts_with(prefix)) out.push_back(e);
    }
    return out;
}

Status record_place(const fs::path& entry, const fs::path& place) {
    return write_file_atomic(entry / "gitdir", place.string() + "/.git\n");
}

// A creation whose owner is gone. Its entry, if git made one, is kept when the worktree is in
// place, or whole in the stage folder with its place free (it is moved there); removed when not.
// True when nothing is left of it.
bool settle_create(const fs::path& common, const Record& r, const std::string& stage) {
    Fd worktrees(::open((common / "worktrees").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const fs::path place = r.parent / r.name;
    std::vector<std::string> entries;
    if (worktrees) entries = entries_in_stage(worktrees.get(), r.parent / stage);
    auto parent = open_folder_nofollow(r.parent);
    Fd s;
    std::vector<std::pair<std::string, Fd>> hidden;
    if (parent) {
        s = enter_folder(parent->get(), stage, Hold::Listing);
        if (s && !own_folder(s.get())) s.reset();
        for (const auto& h : s ? names_in(s.get()) : std::vector<std::string>{}) {
            Fd hf = enter_folder(s.get(), h, Hold::Listing);
            if (!hf) continue;
            // The git the owner started still runs in it: it is settled once git has ended.
            if (!lock_if_free(hf.get()) && errno == EWOULDBLOCK) return false;
            hidden.emplace_back(h, std::move(hf));
        }
    }
    bool kept = false;
    for (const auto& e : entries) {
        const fs::path entry = canonical_form(common / "worktrees" / e);
        if (!kept && parent) {
            const int at = parent->get();
            Fd placed = enter_folder(at, r.name, Hold::Listing);
            if (placed && entry_named_by(common, place, placed.get()) == entry) {
                if (!record_place(entry, place)) return false;
                kept = true;
                steps::reached("worktree-recovery: place recorded of a moved worktree");
                continue;
            }
            struct stat lock {};
            const bool whole = ::stat((entry / "locked").c_str(), &lock) != 0;
            for (auto& [h, hf] : hidden) {
                Fd made = enter_folder(hf.get(), r.name, Hold::Listing);
                if (!whole || !made || entry_named_by(common, held_path(made.get()), made.get()) != entry) continue;
                auto free = free_for_worktree(at, r.name);
                if (!free || !*free || ::renameat(hf.get(), r.name.c_str(), at, r.name.c_str()) != 0) break;
                steps::reached("worktree-recovery: whole worktree moved into place, place not recorded yet");
                if (!record_place(entry, place)) return false;
                kept = true;
                steps::reached("worktree-recovery: place recorded");
                break;
            }
            if (kept) continue;
        }
        if (worktrees && !remove_tree_at(worktrees.get(), e)) return false;
        steps::reached("worktree-recovery: entry of an undone worktree removed");
    }
    if (s && !remove_tree_at(parent->get(), stage)) return false;
    steps::reached("worktree-recovery: stage removed, record not yet");
    return true;
}

// Whether a worktree of the repository has `ref` checked out (none when git cannot tell).
bool checked_out(const std::string& project, const std::string& ref) {
    auto listed = GitReader(project).run({"worktree", "list", "--porcelain", "-z"});
    if (!listed || listed->exit_code != 0) return true;
    for (std::string_view field : split_fields(listed->out, '\0'))
        if (field == "branch " + ref) return true;
    return false;
}

// Deletes the branch a deletion names while it is still at the commit recorded for it, as one
// step of git's, and then git's record of the branch (its section of the config), as `branch -D`
// would, once the branch is gone: a branch made again or moved on since is the user's new work.
// As `branch -D`, it leaves a branch a worktree has checked out (one made again for it since).
void delete_recorded_branch(const std::string& project, const Record& r) {
    if (!r.branch || r.branch->empty() || !r.commit) return;
    const std::string ref = "refs/heads/" + *r.branch;
    if (checked_out(project, ref)) return;
    (void)run_git(project, {"update-ref", "-d", ref, *r.commit});
    steps::reached("worktree-recovery: deletion's branch deleted, its config not yet");
    auto now = branch_commit(project, *r.branch);
    if (now && !*now) (void)run_git(project, {"config", "--remove-section", "branch." + *r.branch});
}

// A deletion whose owner is gone: once the worktree had left its place it is completed, its
// folder removed, its entry pruned and the branch deleted when asked; before that it is undone.
// Which of the two is recorded before the first step that takes away what told it (the stage
// with its mark), so a settling cut short is finished by the next one.
bool settle_remove(const std::string& project, const Record& r, const std::string& stage, int record) {
    if (!r.finishing) {
        auto parent = open_folder_nofollow(r.parent);
        bool moved = !parent;  // its place is gone with the folder that held it
        if (parent) {
            Fd s = enter_folder(parent->get(), stage, Hold::Listing);
            if (!s || !own_folder(s.get())) return true;  // not begun, or all done but this record
            struct stat st {};
            moved = ::fstatat(s.get(), kMovedMark, &st, AT_SYMLINK_NOFOLLOW) == 0;
            for (const auto& h : names_in(s.get())) {
                Fd hf = enter_folder(s.get(), h, Hold::Name);
                if (hf && ::fstatat(hf.get(), r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) moved = true;
            }
            if (!moved) return static_cast<bool>(remove_tree_at(parent->get(), stage));
        }
        if (!mark_finishing(record, r)) return false;
        steps::reached("worktree-recovery: deletion to be finished, its stage not removed yet");
    }
    if (auto parent = open_folder_nofollow(r.parent)) {
        struct stat st {};
        if (::fstatat(parent->get(), stage.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !remove_tree_at(parent->get(), stage))
            return false;
        steps::reached("worktree-recovery: deletion's stage removed, entry not pruned yet");
    }
    auto pruned = run_git(project, {"worktree", "prune"});
    if (!pruned) log_line("git worktree prune failed: " + pruned.error());
    steps::reached("worktree-recovery: deletion's entry pruned, branch not deleted yet");
    delete_recorded_branch(project, r);
    steps::reached("worktree-recovery: deletion finished, record not removed yet");
    return true;
}

}  // namespace

fs::path canonical_form(const fs::path& p) {
    std::error_code ec;
    fs::path c = marnel::weakly_canonical(p, ec);
    return ec ? marnel::lexically_normal(p) : c;
}

std::optional<fs::path> common_dir_of(const std::string& project) {
    auto common = GitReader(project).run({"rev-parse", "--path-format=absolute", "--git-common-dir"});
    if (!common || common->exit_code != 0) return std::nullopt;
    std::string_view dir = utf::trim_white_space(common->out);
    if (dir.empty() || dir.front() != '/') return std::nullopt;
    return fs::path(std::string(dir));
}

std::optional<fs::path> entry_named_by(const fs::path& common, const fs::path& worktree, int folder) {
    auto text = read_file_at(folder, ".git", 4096);
    if (!text || !text->starts_with("gitdir: ")) return std::nullopt;
    std::string_view dir = std::string_view(*text).substr(8);
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.remove_suffix(1);
    if (dir.empty() || dir.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path named(dir);
    fs::path entry = canonical_form(named.is_relative() ? worktree / named : named);
    if (entry.filename().empty() || entry.parent_path() != canonical_form(common / "worktrees")) return std::nullopt;
    return entry;
}

Result<bool> free_for_worktree(int parent, const std::string& name) {
    Fd dir = enter_folder(parent, name, Hold::Listing);
    if (!dir) {
        if (errno == ENOENT) return true;
        if (errno == ELOOP || errno == ENOTDIR || errno == EACCES) return false;
        return err(os_error_text(errno));
    }
    return names_in(dir.get()).empty();
}

Result<std::pair<std::string, Fd>> make_private_folder(int in, const std::string& wanted) {
    for (int tries = 0;; ++tries) {
        std::string name = wanted;
        if (name.empty()) {
            auto random = random_digits();
            if (!random) return std::move(random).take_error();
            name = std::move(*random);
        }
        if (::mkdirat(in, name.c_str(), 0700) != 0) {
            if (errno == EEXIST && wanted.empty() && tries < 8) continue;
            return err(os_error_text(errno));
        }
        Fd held = enter_folder(in, name, Hold::Listing);
        if (!held) return err(os_error_text(errno));
        // One who may rename entries of `in` may have put a folder of theirs in its place.
        if (!own_folder(held.get())) return err(os_error_text(EPERM));
        return std::pair<std::string, Fd>{std::move(name), std::move(held)};
    }
}

bool in_worktree_stage(const std::string& path) {
    for (const auto& part : fs::path(path))
        if (stage_name(part.string())) return true;
    return false;
}

Result<WorktreeSteps> WorktreeSteps::begin(const fs::path& common, Kind kind, const fs::path& parent,
                                           const std::string& name, const std::optional<std::string>& branch,
                                           const std::optional<std::string>& commit) {
    auto id = identify(common);
    if (!id) return std::move(id).take_error();
    auto folder = records_folder(*id, true);
    if (!folder) return std::move(folder).take_error();
    Fd journal = std::move(**folder);
    const std::string text = record_text({kind, id->path, parent, name, branch, commit});
    for (int tries = 0;; ++tries) {
        auto random = random_digits();
        if (!random) return std::move(random).take_error();
        std::string stage = std::string(kStagePrefix) + *random;
        Fd record(::openat(journal.get(), stage.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!record) {
            if (errno == EEXIST && tries < 8) continue;
            return err(os_error_text(errno));
        }
        // A settling call that took the record before its lock removes it (it reads as cut
        // short): a new one is made. A file system without locks keeps it unlocked.
        if (!lock_if_free(record.get()) && errno == EWOULDBLOCK && tries < 8) continue;
        struct stat st {};
        if (::fstat(record.get(), &st) != 0) return err(os_error_text(errno));
        if (st.st_nlink == 0 && tries < 8) continue;
        Status written = write_all(record.get(), text);
        if (written && ::fdatasync(record.get()) != 0) written = err(os_error_text(errno));
        if (!written) {
            ::unlinkat(journal.get(), stage.c_str(), 0);
            return std::move(written).take_error();
        }
        return WorktreeSteps(std::move(journal), std::move(record), std::move(stage));
    }
}

WorktreeSteps::~WorktreeSteps() {
    if (journal_ && record_) ::unlinkat(journal_.get(), stage_.c_str(), 0);
}

void settle_worktree_steps(const std::string& project) {
    // Settling removes a worktree left half made, prunes git's record of it and deletes a branch.
    GitCallAccess acts(GitAccess::act);
    auto common = common_dir_of(project);
    if (!common) return;
    auto id = identify(*common);
    if (!id) return;
    auto folder = records_folder(*id, false);
    if (!folder || !*folder) return;
    const int journal = (*folder)->get();
    for (const auto& stage : names_in(journal)) {
        if (!stage_name(stage)) continue;
        Fd record(::openat(journal, stage.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!record || ::fstat(record.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!lock_if_free(record.get())) continue;
        if (::fstat(record.get(), &st) != 0 || st.st_nlink == 0) continue;
        auto text = read_file_at(journal, stage, 64 * 1024);
        if (!text) continue;
        auto r = parse_record(*text);
        // A record of the folder that had this device and inode before it was moved away: its
        // repository is elsewhere now.
        if (r && r->common != id->path) continue;
        bool settled = !r || (r->kind == WorktreeSteps::Kind::create ? settle_create(id->path, *r, stage)
                                                                     : settle_remove(project, *r, stage, record.get()));
        if (settled) ::unlinkat(journal, stage.c_str(), 0);
    }
}

Result<std::optional<std::string>> branch_commit(const std::string& project, const std::string& branch) {
    auto shown = GitReader(project).run({"show-ref", "--verify", "--", "refs/heads/" + branch});
    if (!shown) return std::move(shown).take_error();
    std::string_view out = shown->out;
    const size_t space = out.find(' ');
    if (shown->exit_code != 0 || space == std::string_view::npos || space == 0) return std::optional<std::string>();
    return std::optional<std::string>(std::string(out.substr(0, space)));
}

}  // namespace marnel::git

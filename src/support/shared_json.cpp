#include "support/shared_json.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "support/atomic_file.hpp"
#include "support/file_lock.hpp"
#include "support/file_read.hpp"
#include "support/held_folder.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/step_points.hpp"
#include "support/text.hpp"

namespace marnel::shared_json {

using json::Node;

namespace {

std::string path_text(const KeyPath& path, size_t upto) {
    std::string out;
    for (size_t k = 0; k < upto; ++k) out += (k ? "." : "") + path[k];
    return out;
}

Error not_an_object(const KeyPath& path, size_t upto) {
    if (upto == 0) return err("the document is not a JSON object");
    return err("`" + path_text(path, upto) + "` is not a JSON object");
}

void make_object(Node& n) {
    n = Node{};
    n.kind = Node::Kind::Object;
}

// Whether `key` names the member (KeyPath).
bool names(const Node::Member& m, std::string_view key) {
    return m.key_raw.empty() ? m.key == key : json::key_identity(m) == key;
}

// The last member that `key` names, as readers take a key given twice.
Node* member_named(Node& obj, std::string_view key) {
    for (auto it = obj.members.rbegin(); it != obj.members.rend(); ++it)
        if (names(*it, key)) return &it->value;
    return nullptr;
}

}  // namespace

bool Document::is_object_or_null() const { return root_.kind == Node::Kind::Object || root_.kind == Node::Kind::Null; }

const Node* Document::find(const KeyPath& path) const {
    const Node* cur = &root_;
    for (const auto& key : path) {
        if (cur->kind != Node::Kind::Object) return nullptr;
        cur = member_named(const_cast<Node&>(*cur), key);
        if (cur == nullptr) return nullptr;
    }
    return cur;
}

std::optional<json::Value> Document::get(const KeyPath& path) const {
    const Node* n = find(path);
    if (n == nullptr) return std::nullopt;
    return json::to_value(*n);
}

Status Document::set(const KeyPath& path, Node value) {
    if (path.empty()) {
        root_ = std::move(value);
        return ok_status();
    }
    // Checked whole before anything changes.
    {
        const Node* cur = &root_;
        for (size_t k = 0; k < path.size() && cur != nullptr; ++k) {
            if (cur->kind == Node::Kind::Null) break;
            if (cur->kind != Node::Kind::Object) return not_an_object(path, k);
            cur = member_named(const_cast<Node&>(*cur), path[k]);
        }
    }
    Node* cur = &root_;
    for (size_t k = 0; k + 1 < path.size(); ++k) {
        if (cur->kind == Node::Kind::Null) make_object(*cur);
        Node* next = member_named(*cur, path[k]);
        if (next == nullptr) {
            cur->members.push_back({path[k], Node::npos, Node{}});
            next = &cur->members.back().value;
        }
        cur = next;
    }
    if (cur->kind == Node::Kind::Null) make_object(*cur);
    const std::string& key = path.back();
    std::erase_if(cur->members, [&](const Node::Member& m) { return names(m, key); });
    cur->members.push_back({key, Node::npos, std::move(value)});
    return ok_status();
}

bool Document::erase(const KeyPath& path) {
    if (path.empty()) return false;
    KeyPath parent(path.begin(), path.end() - 1);
    Node* obj = const_cast<Node*>(find(parent));
    if (obj == nullptr || obj->kind != Node::Kind::Object) return false;
    return std::erase_if(obj->members, [&](const Node::Member& m) { return names(m, path.back()); }) > 0;
}

namespace {

constexpr int kAttempts = 20;

struct Snapshot {
    std::optional<std::string> text;  // none: no file
    mode_t mode = 0;
};

Result<Snapshot> read_snapshot(const Place& at, uint64_t limit) {
    Snapshot s;
    if (!at.folder) return s;  // its folder is not there
    struct stat st {};
    if (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return s;
        return err(os_error_text(errno));
    }
    auto text = read_text_file_at(at.folder.get(), at.name, limit);
    if (!text) return std::move(text).take_error();
    s.text = std::move(text).value();
    s.mode = st.st_mode & 07777;
    return s;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file's metadata at one moment; `exists` false when nothing was there.
struct Seen {
    bool exists = false;
    struct stat st {};
};

Seen seen_now(const Place& at) {
    Seen s;
    s.exists = at.folder && ::fstatat(at.folder.get(), at.name.c_str(), &s.st, AT_SYMLINK_NOFOLLOW) == 0;
    return s;
}

// Whether the file at the place is still the one seen, as its metadata tells: a program that
// replaced it since (another inode) or wrote into it (its times) is seen at once, however long the
// file took to read.
bool still_as_seen(const Place& at, const Seen& s) {
    struct stat st {};
    if (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return !s.exists && errno == ENOENT;
    return s.exists && st.st_dev == s.st.st_dev && st.st_ino == s.st.st_ino && st.st_size == s.st.st_size &&
           same_time(st.st_mtim, s.st.st_mtim) && same_time(st.st_ctim, s.st.st_ctim);
}

// Whether the file at `at` holds exactly `text` now (none: there is no file), compared block by
// block: a file of hundreds of megabytes is not held a second time beside the one read before.
bool still_holds(const Place& at, const std::optional<std::string>& text) {
    if (!at.folder) return !text;
    struct stat st {};
    if (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT && !text;
    if (!text || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != text->size()) return false;
    Fd file = open_file_in(at.folder.get(), at.name);
    if (!file) return false;
    std::string block(std::min<size_t>(text->size(), 1u << 20), '\0');
    for (uint64_t done = 0; done < text->size();) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), text->size() - done));
        if (!read_exact_at(file.get(), block.data(), n, done)) return false;
        if (std::string_view(block.data(), n) != std::string_view(*text).substr(done, n)) return false;
        done += n;
    }
    char more = 0;
    return read_at(file.get(), &more, 1, text->size()) == 0;  // it did not grow meanwhile
}

// Where the file is read and written: its folder held, and its name there. A folder that is not
// there leaves the place without one, and `missing` says why a write could not be made.
struct Target {
    Place at;
    fs::path shown;
    std::string missing;
};

Result<Target> find_target(const fs::path& path, const Options& opts) {
    Target t;
    if (opts.in_folder) {
        // A link in the folder is followed from the folder held, not from its path.
        auto resolved = resolve_write_target(path_through(*opts.in_folder) / path.filename());
        if (!resolved) return std::move(resolved).take_error();
        t.at.name = resolved->filename().string();
        auto folder = open_folder(resolved->parent_path());
        if (folder) t.at.folder = std::move(folder).value();
        else t.missing = folder.error();
        t.shown = t.at.folder ? t.at.shown() : path;
        return t;
    }
    if (opts.inside_project) {
        auto place = place_in_project(*opts.inside_project, path, opts.make_folders);
        if (!place) return std::move(place).take_error();
        if (*place) {
            t.at = std::move(**place);
        } else {
            t.missing = os_error_text(ENOENT);
        }
        t.shown = t.at.folder ? t.at.shown() : path;
        return t;
    }
    // The user's own file: its links are followed to the file they lead to, whose folder is held.
    auto resolved = resolve_write_target(path);
    if (!resolved) return std::move(resolved).take_error();
    t.shown = *resolved;
    t.at.name = resolved->filename().string();
    auto folder = open_folder(resolved->parent_path());
    if (folder) t.at.folder = std::move(folder).value();
    else t.missing = folder.error();
    return t;
}

}  // namespace

Status edit(const fs::path& path, const Options& opts, const std::function<Result<bool>(Document&)>& change) {
    auto found = find_target(path, opts);
    if (!found) return err(opts.wording(Stage::Write, found.error()));
    const Target& target = *found;
    auto in_process = lock_path(target.shown);
    FileLock across;
    if (target.at.folder) {
        auto l = lock_held_folder(target.at.folder.get(), target.shown.parent_path(), opts.lock_wait);
        if (l) across = std::move(l).value();
        // A folder where flock is not offered leaves the re-read before the rename; only a
        // holder that keeps the lock is an error of its own.
        else if (l.error().ends_with("is locked by another process")) return err(opts.wording(Stage::Write, l.error()));
    }

    // Each step of a large file takes its time on a busy machine: those who wait see it move on.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto before = read_snapshot(target.at, opts.size_limit);
        across.beat();
        if (!before) return err(opts.wording(Stage::Read, before.error()));
        Node root;
        if (before->text) {
            auto parsed =
                json::parse_agent_node(opts.strip_comments ? strip_json_comments(*before->text) : *before->text);
            if (!parsed) return err(opts.wording(Stage::Parse, parsed.error()));
            root = std::move(parsed).value();
            across.beat();
        } else {
            root.kind = Node::Kind::Object;
        }
        Document doc(std::move(root));
        auto changed = change(doc);
        across.beat();
        if (!changed) return std::move(changed).take_error();
        if (!*changed) return ok_status();
        if (!target.at.folder) return err(opts.wording(Stage::Write, target.missing));

        if (opts.backup && before->text) {
            WriteOptions w;
            w.mode = before->mode;
            if (Status s = write_file_atomic(*opts.backup, *before->text, w); !s)
                log_line(opts.backup_warning + ": " + s.error());
            across.beat();
        }
        WriteOptions w;
        if (!before->text) w.mode = opts.new_file_mode;
        // The file as the re-read saw it, for the last look just before the rename.
        Seen looked;
        w.last_look = [&] { return still_as_seen(target.at, looked); };
        // The tree is done with once its text is made: a large file's is let go before the write.
        const std::string text = opts.text_form ? opts.text_form(doc.root()) : doc.text();
        doc = Document(Node{});
        across.beat();
        // Written, a file past the limit would be refused by the next read, the app's own, and
        // every entry in it would seem gone.
        if (text.size() > opts.size_limit)
            return err(opts.wording(Stage::Write, target.shown.string() + " would be " + std::to_string(text.size()) +
                                                      " bytes, more than the " + std::to_string(opts.size_limit) +
                                                      " bytes it is read up to"));
        auto replaced = write_file_atomic_at(
            target.at.folder.get(), target.at.name, text,
            [&] {
                across.beat();
                const Seen now = seen_now(target.at);
                steps::reached("file read again, not looked at since");
                if (!still_holds(target.at, before->text) || !still_as_seen(target.at, now)) return false;
                looked = now;
                return true;
            },
            w);
        if (!replaced) return err(opts.wording(Stage::Write, replaced.error()));
        if (*replaced) return ok_status();
        // Another program wrote the file meanwhile: the change is made again on its version.
    }
    return err(opts.wording(Stage::Write, "the file kept changing while it was being written"));
}

}  // namespace marnel::shared_json

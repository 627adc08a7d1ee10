#include "commands/git/staged_check.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>

#include "commands/git/runner.hpp"
#include "support/held_folder.hpp"
#include "support/os_error.hpp"
#include "support/task_runtime.hpp"
#include "support/utf.hpp"

namespace marnel::git {

namespace {

constexpr std::string_view kRegular = "100644", kExecutable = "100755", kLink = "120000";

// The digests, each fetched from its provider once: EVP_sha1() in every set-up fetches it anew,
// which took longer than hashing a file of a few hundred bytes.
const EVP_MD* blob_digest(size_t hex_digits) {
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (hex_digits == 64) return sha256 != nullptr ? sha256 : EVP_sha256();
    return sha1 != nullptr ? sha1 : EVP_sha1();
}

}  // namespace

BlobHash::BlobHash(size_t hex_digits, uint64_t size) : ctx_(EVP_MD_CTX_new()) {
    auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
    EVP_DigestInit_ex2(ctx, blob_digest(hex_digits), nullptr);
    const std::string header = "blob " + std::to_string(size);
    EVP_DigestUpdate(ctx, header.data(), header.size() + 1);  // the NUL after it included
}

BlobHash::~BlobHash() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void BlobHash::add(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::string BlobHash::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &n);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int k = 0; k < n; ++k) {
        out += kDigits[digest[k] >> 4];
        out += kDigits[digest[k] & 15];
    }
    return out;
}

namespace {

// The folders of the work tree, each entered by its name in the one above it with links
// refused, from the top (a folder the user opened, so links are followed to it) down; each is
// entered once however many entries lie in it.
class HeldTree {
public:
    explicit HeldTree(Fd top) { folders_[""] = std::move(top); }

    // The folder that holds `path` and the entry's name in it; an empty Fd when a folder on the
    // way is missing, a link or no folder.
    std::pair<int, std::string> place(const std::string& path) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return {folders_[""].get(), path};
        return {folder(path.substr(0, slash)), path.substr(slash + 1)};
    }

private:
    int folder(const std::string& dir) {
        if (auto it = folders_.find(dir); it != folders_.end()) return it->second.get();
        const size_t slash = dir.rfind('/');
        const int parent = slash == std::string::npos ? folders_[""].get() : folder(dir.substr(0, slash));
        Fd held = parent < 0 ? Fd() : enter_folder(parent, slash == std::string::npos ? dir : dir.substr(slash + 1));
        return folders_.emplace(dir, std::move(held)).first->second.get();
    }

    std::map<std::string, Fd> folders_;
};

// The object name of the regular file open at `fd` as git would store it unconverted; none
// when it is no regular file or changes size while it is read. The file is read once, through:
// each read asks for one byte more than its size leaves, so a file that ends where its size
// says shows its end within the last read, with no read more to find it (most files are one).
std::optional<std::string> raw_blob(int fd, size_t hex_digits) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<uint64_t>(st.st_size);
    BlobHash hash(hex_digits, size);
    static thread_local char buf[1 << 16];
    uint64_t total = 0;
    for (;;) {
        const size_t want = size - total < sizeof buf ? static_cast<size_t>(size - total) + 1 : sizeof buf;
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        if (total > size) return std::nullopt;  // it grew
        hash.add(std::string_view(buf, static_cast<size_t>(n)));
        if (static_cast<size_t>(n) < want && total == size) break;
    }
    if (total != size) return std::nullopt;
    return hash.hex();
}

// The file as git stores it when the repository converts it (line endings, a clean filter,
// an encoding): git hashes the very file held, reached through its descriptor, as if it lay at
// its path.
std::optional<std::string> converted_blob(const std::string& top, int fd, const std::string& path) {
    platform::RunOptions opts;
    opts.pass_fd = fd;
    auto r = run_git_with(top, {}, {"hash-object", "--path=" + path, "--", "/proc/self/fd/3"}, std::move(opts));
    if (!r || r->exit_code != 0) return std::nullopt;
    std::string out = std::move(r->out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// How an entry compares with its file read as it lies: the same, not (a link, or a file or folder
// that cannot be read), or not raw (a regular file whose conversion may still make it the same).
enum class Raw { same, differs, differs_raw };

struct Entry {
    const StagedEntry* staged;
    int folder;  // held by the tree; below 0 when a folder on the way is missing or no folder
    std::string name;
    Raw raw = Raw::differs;
};

Raw compare_raw(const Entry& c) {
    const StagedEntry& e = *c.staged;
    if (c.folder < 0) return Raw::differs;
    if (e.mode == kLink) {
        std::string target(4096, '\0');
        ssize_t n = ::readlinkat(c.folder, c.name.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) return Raw::differs;
        BlobHash hash(e.object.size(), static_cast<uint64_t>(n));
        hash.add(std::string_view(target.data(), static_cast<size_t>(n)));
        return hash.hex() == e.object ? Raw::same : Raw::differs;
    }
    Fd file = open_file_in(c.folder, c.name);
    if (!file) return Raw::differs;
    auto raw = raw_blob(file.get(), e.object.size());
    if (!raw) return Raw::differs;
    return *raw == e.object ? Raw::same : Raw::differs_raw;
}

// Compares the entries on as many threads as the processors this process may run on (at most
// four, this one among them): reading and hashing thousands of files is most of the check, and
// each file is read and hashed on its own. The folders are entered beforehand, on this thread.
void compare_side_by_side(std::vector<Entry>& entries) {
    constexpr size_t kBatch = 16;
    constexpr size_t kMostThreads = 4;
    size_t cpus = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<size_t>(CPU_COUNT(&set));
    const size_t threads = std::clamp<size_t>(std::min(cpus, entries.size() / (4 * kBatch)), 1, kMostThreads);
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t from; (from = next.fetch_add(kBatch)) < entries.size();)
            for (size_t i = from; i < std::min(from + kBatch, entries.size()); ++i)
                entries[i].raw = compare_raw(entries[i]);
        return true;
    };
    std::vector<Task<bool>> helpers;
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.push_back(start_task<bool>(run));
        } catch (const std::exception&) {
            break;  // no thread to be had: the ones there are share the rest
        }
    }
    run();
    for (auto& h : helpers) h.get();
}

// Gives the paths back their state before the staging, so none of what differed stays staged.
// The paths go to git as arguments, literal ones, a bounded stretch of them per run: a list in a
// file of memory handed over as a descriptor cannot be granted to a confined git (the kernel's
// rules take only files of mounted file systems), so git would not start at all.
void unstage(const std::string& top, const std::vector<std::string>& paths) {
    constexpr size_t kArgumentBytes = 64 * 1024;
    for (size_t i = 0; i < paths.size();) {
        std::vector<std::string> args = {"reset", "-q", "--"};
        for (size_t bytes = 0; i < paths.size() && (args.size() == 3 || bytes + paths[i].size() < kArgumentBytes);
             ++i) {
            bytes += paths[i].size() + 1;
            args.push_back(paths[i]);
        }
        (void)run_git_with(top, {"--literal-pathspecs"}, args, platform::RunOptions{});
    }
}

}  // namespace

Status check_staged(const std::string& project) {
    auto asked = run_git(project, {"rev-parse", "--path-format=absolute", "--show-toplevel", "HEAD"});
    if (!asked) return err("Failed to run git rev-parse: " + asked.error());
    // A git that names no work tree has staged nothing from one (as for the check of where the
    // work tree lies, the commit then answers git's own words).
    auto lines = split_fields(asked->out, '\n');
    if (lines.empty() || !lines[0].starts_with('/')) return ok_status();
    const std::string top(lines[0]);
    // A branch with no commit yet: everything staged is new.
    const bool born = asked->exit_code == 0;
    auto listed =
        born ? git_output(project, {"diff-index", "--cached", "--raw", "-z", "--no-renames", "--no-relative", "HEAD"},
                          "diff-index")
             : git_output(top, {"ls-files", "-s", "-z"}, "ls-files");
    if (!listed) return std::move(listed).take_error();
    auto top_fd = open_folder(top);
    if (!top_fd) return err("Nothing was committed: " + top + ": " + top_fd.error());
    HeldTree tree(std::move(top_fd).value());
    const std::vector<StagedEntry> staged = parse_staged_entries(*listed, !born);
    std::vector<Entry> entries;
    for (const StagedEntry& e : staged) {
        // Deleted entries hold no text, and a submodule's commit is the submodule's own.
        if (e.deleted() || (e.mode != kRegular && e.mode != kExecutable && e.mode != kLink)) continue;
        auto [folder, name] = tree.place(e.path);
        entries.push_back(Entry{&e, folder, std::move(name)});
    }
    compare_side_by_side(entries);
    std::vector<std::string> differing;
    for (const Entry& c : entries) {
        if (c.raw == Raw::same) continue;
        // Git runs on this thread, the one the call's access to the repository was given to.
        if (c.raw == Raw::differs_raw) {
            Fd file = open_file_in(c.folder, c.name);
            auto converted = file ? converted_blob(top, file.get(), c.staged->path) : std::nullopt;
            if (converted && *converted == c.staged->object) continue;
        }
        differing.push_back(c.staged->path);
    }
    if (differing.empty()) return ok_status();
    unstage(top, differing);
    std::string more = differing.size() > 1 ? " and " + std::to_string(differing.size() - 1) + " more" : "";
    return err("Nothing was committed: what git staged for " + utf::lossy_utf8(differing.front()) + more +
               " is not the file inside the project (it, or a folder on its way, changed while it was read)");
}

}  // namespace marnel::git

/*
 * Asks the feed for a release, keeps a newer one under a numbered handle, and on request streams
 * its package into a file in the program's own folder, checks the signature and renames the file
 * over the program. An install needs a handle that check() gave out and release() has not erased.
 * One mutex guards the offers, the handle counter and the installing flag; it is not held during
 * network or disk work. Cleanup at start recognises leftovers by the process id in their names.
 */
#include "platform/updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <variant>

#include "platform/http_client.hpp"
#include "platform/own_files.hpp"
#include "support/atomic_file.hpp"
#include "support/folder_listing.hpp"
#include "support/os_error.hpp"
#include "support/step_points.hpp"

namespace marnel::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDownloadMark = ".marnel-update-";
constexpr uint64_t kMaxFeedBytes = uint64_t(1) << 20;
constexpr std::chrono::milliseconds kFeedTimeout{30000};
constexpr std::chrono::milliseconds kPackageTimeout{60 * 60 * 1000};

// Feeds and packages come over HTTPS; plain http only to this machine, and only when the
// updater was made for a test's local feed.
Status address_allowed(const std::string& url, bool allow_loopback_http) {
    if (url.rfind("https://", 0) == 0 && url.size() > 8) return ok_status();
    if (allow_loopback_http) {
        for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
            if (url.rfind(host, 0) != 0) continue;
            // A prefix match alone would also take a longer host name that begins with
            // "localhost", so a slash or a colon must follow. An address that ends with the host
            // counts as having the slash.
            char next = url.size() > host.size() ? url[host.size()] : '/';
            if (next == '/' || next == ':') return ok_status();
        }
    }
    return err("`" + url + "` is not an HTTPS address");
}

platform::HttpRequest request(const std::string& url, const UpdaterConfig& c) {
    platform::HttpRequest r;
    r.url = url;
    if (!c.product_name.empty()) r.headers = {{"User-Agent", c.product_name + "/" + c.current_version}};
    return r;
}

std::string status_error(long status, const std::string& url) {
    return "HTTP status " + std::to_string(status) + " from " + url;
}

// The process id lets remove_stale_downloads() tell whether the writer still runs, and the counter
// keeps names within one process apart. For a program "app" in process 42 the first name is
// ".app.marnel-update-42-0".
std::string download_name(const fs::path& program) {
    static std::atomic<unsigned> counter{0};
    return "." + program.filename().string() + std::string(kDownloadMark) + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
}

// Syncing a file does not cover its directory entry, so the rename needs this to survive a power
// loss. Failures are not reported, because the program has already been replaced by then.
void sync_dir(const fs::path& dir) {
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    ::fsync(d);
    ::close(d);
}

}  // namespace

Status replace_program(const fs::path& program, const PublicKey& key, const Signature& sig,
                       const std::function<Status(const Writer&)>& fetch) {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) return err("Failed to find the program to update: " + os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return err("The program to update is not a regular file: " + program.string());
    fs::path dir = program.parent_path();
    // Where another user may rename files, the verified update could be swapped for theirs
    // before it is renamed over the program, which the restart then runs as the user.
    if (auto trusted = platform::trusted_path(dir); !trusted)
        return err("Not updating the program in " + dir.string() + ": " + trusted.error());
    // The file must lie in the program's own folder: rename() replaces a file in one step only
    // within one file system.
    fs::path tmp = dir / download_name(program);
    // Nobody else may read or run the file before it is verified. It has no name while it is
    // downloaded and checked, so an update cut off there (a kill, a crash) leaves nothing
    // beside the program; it is named only to be renamed over the program, and a file left
    // between those two steps is removed at the next start. A file system without files that
    // have no name gets the named file from the start.
    bool named = false;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // O_EXCL makes the open fail on an existing name, a symbolic link included, instead of
        // writing into it.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        named = true;
    }
    if (fd < 0) return err("Failed to write the update beside the program: " + os_error_text(errno));
    // This path reaches the open file while it has no name, for the check and for the link below.
    // It works only as long as the descriptor stays open.
    const std::string through = "/proc/self/fd/" + std::to_string(fd);
    // Closing is enough to discard a file without a name; a named one must be unlinked too. A
    // descriptor of -1 means it is closed already.
    auto fail = [&](Error e) -> Status {
        if (fd >= 0) ::close(fd);
        if (named) ::unlink(tmp.c_str());
        return e;
    };
    auto write = [fd](std::string_view b) -> Status {
        Status s = write_all(fd, b);
        if (!s) return err("Failed to write the downloaded update: " + s.error());
        return s;
    };
    if (auto s = fetch(write); !s) return fail(std::move(s).take_error());
    // The content must reach the disk before the rename, or a crash soon after could leave the
    // program's name on a file with missing data.
    if (::fsync(fd) != 0) return fail(err("Failed to write the downloaded update: " + os_error_text(errno)));
    steps::reached("update downloaded, not verified yet");
    if (auto s = verify_file(key, sig, named ? tmp : fs::path(through)); !s) return fail(std::move(s).take_error());
    // The mask drops the file type and keeps the permission bits: 0100755 becomes 0755. This waits
    // until the signature has been checked, so the file stays at 0600 until then.
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        return fail(err("Failed to make the update runnable: " + os_error_text(errno)));
    if (!named) {
        // The /proc entry is a symbolic link, and AT_SYMLINK_FOLLOW makes linkat() name the file
        // behind it rather than the link itself.
        if (::linkat(AT_FDCWD, through.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return fail(err("Failed to put the update in place: " + os_error_text(errno)));
        named = true;
    }
    // Closing can still report a delayed write error, so it is checked before the rename. It also
    // has to come first because Linux refuses to execute a file that is open for writing. On
    // failure the descriptor is gone all the same, hence the -1 before fail().
    if (::close(fd) != 0) {
        fd = -1;
        return fail(err("Failed to write the downloaded update: " + os_error_text(errno)));
    }
    fd = -1;
    steps::reached("update named beside the program");
    if (::rename(tmp.c_str(), program.c_str()) != 0)
        return fail(err("Failed to put the update in place: " + os_error_text(errno)));
    sync_dir(dir);
    return ok_status();
}

void remove_stale_downloads(const fs::path& program) {
    std::error_code ec;
    std::string prefix = "." + program.filename().string() + std::string(kDownloadMark);
    for (auto it = FolderListing(program.parent_path(), ec); !ec && it != FolderListing(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        // Only files of processes that are gone: "<prefix><pid>-<n>".
        std::string rest = name.substr(prefix.size());
        pid_t pid = static_cast<pid_t>(std::strtol(rest.c_str(), nullptr, 10));
        // Signal 0 sends nothing and only asks whether the process exists; EPERM means it does,
        // under another user. The test for a positive id comes first because kill() takes zero and
        // negative ids as process groups. A name without a number gives 0, and its file is
        // removed.
        if (pid > 0 && (pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM)) continue;
        std::error_code rm;
        fs::remove(it->path(), rm);
    }
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

Result<std::optional<UpdateOffer>> Updater::check() {
    // Our own version is parsed first, so a bad one fails before any network traffic.
    auto ours = parse_semver(config_.current_version);
    if (!ours) return err("invalid current version: " + ours.error());
    if (auto s = address_allowed(config_.endpoint, config_.allow_loopback_http); !s)
        return err("Could not fetch the update feed: " + s.error());
    auto req = request(config_.endpoint, config_);
    req.headers.emplace_back("Accept", "application/json");
    req.timeout = kFeedTimeout;
    req.max_body = kMaxFeedBytes;
    auto got = platform::http_get(req);
    if (auto* f = std::get_if<platform::HttpFailure>(&got))
        return err("Could not fetch the update feed: " + f->message);
    const auto& resp = std::get<platform::HttpResponse>(got);
    if (resp.status < 200 || resp.status > 299)
        return err("Could not fetch the update feed: " + status_error(resp.status, config_.endpoint));
    auto text = platform::body_text(resp);
    auto release = parse_feed(text, config_.target);
    if (!release) return std::move(release).take_error();
    // An equal or lower version is no offer, and neither is one that differs only in build
    // metadata. With 1.2.0 installed, 1.2.0-rc.1 ranks lower and is passed over.
    if (compare(release->semver, *ours) <= 0) return std::optional<UpdateOffer>();
    std::lock_guard<std::mutex> g(m_);
    // The offer copies the release before the map takes the original by move, so these two lines
    // must keep their order.
    UpdateOffer offer{next_rid_++, config_.current_version, *release};
    offers_.emplace(offer.rid, std::move(release).value());
    return std::optional<UpdateOffer>(std::move(offer));
}

void Updater::release(uint64_t rid) {
    std::lock_guard<std::mutex> g(m_);
    offers_.erase(rid);
}

Status Updater::download_and_install(uint64_t rid, const std::function<void(const Progress&)>& progress) {
    Release release;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = offers_.find(rid);
        if (it == offers_.end()) return err("The update offer is no longer available");
        if (installing_) return err("An update is being installed already");
        installing_ = true;
        // The copy lets release() erase the offer while the download runs. The offer itself stays
        // in the map after an install, failed or not, so the same handle can be tried again.
        release = it->second;
    }
    // Clears the flag on every return below. It is declared after the locked block has ended,
    // since its destructor takes the same mutex.
    struct Done {
        Updater* u;
        ~Done() {
            std::lock_guard<std::mutex> g(u->m_);
            u->installing_ = false;
        }
    } done{this};

    // Key and signature are read before anything is downloaded: a package that could never
    // verify is not fetched at all.
    auto key = parse_public_key(config_.public_key);
    if (!key) return std::move(key).take_error();
    auto sig = parse_signature(release.signature);
    if (!sig) return std::move(sig).take_error();
    if (auto s = address_allowed(release.url, config_.allow_loopback_http); !s)
        return err("The update's package address is refused: " + s.error());

    return replace_program(config_.program, *key, *sig, [&](const Writer& write) -> Status {
        auto req = request(release.url, config_);
        req.timeout = kPackageTimeout;
        req.max_body = kMaxPackageBytes;
        long status = 0;
        std::optional<Error> write_error;
        req.on_response = [&](long code, uint64_t length) {
            status = code;
            if (code < 200 || code > 299) return false;
            // A length of 0 is reported as unknown.
            progress({Progress::Kind::Started, length > 0 ? std::optional<uint64_t>(length) : std::nullopt, 0});
            return true;
        };
        req.sink = [&](const char* data, size_t n) {
            if (auto s = write(std::string_view(data, n)); !s) {
                write_error = std::move(s).take_error();
                return false;
            }
            progress({Progress::Kind::Progress, std::nullopt, n});
            return true;
        };
        auto got = platform::http_get(req);
        // The most specific cause is tested first: a failed write, then a bad status, then the
        // transfer's own failure. A callback that returns false may also surface as a transfer
        // failure, whose message would hide the real reason.
        if (write_error) return std::move(*write_error);
        if (status != 0 && (status < 200 || status > 299))
            return err("Failed to download the update: " + status_error(status, release.url));
        if (auto* f = std::get_if<platform::HttpFailure>(&got))
            return err("Failed to download the update: " + f->message);
        // Finished means that all bytes were written. Syncing, the signature check and the rename
        // still follow and can fail, so only the returned status tells whether the update is in
        // place.
        progress({Progress::Kind::Finished, std::nullopt, 0});
        return ok_status();
    });
}

}  // namespace marnel::updater

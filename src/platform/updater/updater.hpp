// The updater: asks the release feed whether a newer version exists, and downloads, verifies
// and puts in place the offered program. The new file is written beside the program, without a
// name until it is checked against the program's update key, and only then renamed over it;
// anything that fails on the way removes the new file and leaves the running program as it was,
// and so does a kill (what one leaves in the last step goes at the next start).
//
// The calls block (network, disk): hosts run them on a worker thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/updater/feed.hpp"
#include "platform/updater/minisign.hpp"
#include "support/result.hpp"

namespace marnel::updater {

struct UpdaterConfig {
    std::string endpoint;              // the feed's address
    std::string public_key;            // base64 of a minisign public-key file
    std::string current_version;       // a semantic version
    std::string target;                // the feed's key for this program ("linux-x86_64")
    std::filesystem::path program;     // the file an update replaces
    bool allow_loopback_http = false;  // feeds and packages on 127.0.0.1 over plain http (tests)
    std::string product_name;          // names the program to the feed's server ("<name>/<version>")
};

struct UpdateOffer {
    uint64_t rid = 0;  // handle for install and release
    std::string current_version;
    Release release;
};

struct Progress {
    enum class Kind { Started, Progress, Finished } kind;
    std::optional<uint64_t> content_length;  // Started
    uint64_t chunk_length = 0;               // Progress
};

class Updater {
public:
    explicit Updater(UpdaterConfig config);

    // An offer when the feed's version is newer than ours, nothing when it is not.
    Result<std::optional<UpdateOffer>> check();
    // Downloads the offered package (reporting progress), verifies it and puts it in place.
    Status download_and_install(uint64_t rid, const std::function<void(const Progress&)>& progress);
    // Forgets an offer.
    void release(uint64_t rid);

    const UpdaterConfig& config() const { return config_; }

private:
    UpdaterConfig config_;
    std::mutex m_;
    uint64_t next_rid_ = 1;
    std::map<uint64_t, Release> offers_;
    bool installing_ = false;
};

// The write-beside, verify, rename step: `fetch` writes the new program's bytes through the
// writer it is given; the complete file is verified against `key` and `sig` as it lies on
// disk, given the program's mode, and renamed over `program`. On any failure the new file is
// removed and `program` is untouched.
using Writer = std::function<Status(std::string_view bytes)>;
Status replace_program(const std::filesystem::path& program, const PublicKey& key, const Signature& sig,
                       const std::function<Status(const Writer&)>& fetch);

// Leftovers of an update that was cut off (a crash between writing and renaming), beside the
// program; removed at start.
void remove_stale_downloads(const std::filesystem::path& program);

// The largest package the updater downloads.
inline constexpr uint64_t kMaxPackageBytes = uint64_t(1) << 30;

}  // namespace marnel::updater

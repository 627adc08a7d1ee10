#include "commands/sessions/deletion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "commands/sessions/store.hpp"
#include "support/change_records.hpp"
#include "support/file_read.hpp"
#include "support/held_folder.hpp"
#include "support/json.hpp"
#include "support/shared_json.hpp"

namespace marnel::sessions {

namespace {

namespace records = change_records;

constexpr const char* kRecords = "deleting";
constexpr uint64_t kRecordLimit = 64 << 10;

// The record's text: the folder's device, inode and the id's length on the first line, then the
// id and the folder's path, either of which may hold a line feed.
std::string record_text(const struct stat& folder, const std::string& id, const fs::path& where) {
    return std::to_string(static_cast<unsigned long long>(folder.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(folder.st_ino)) + " " + std::to_string(id.size()) + "\n" +
           id + where.string();
}

// An index that is no JSON object with an `entries` array is left alone; the entries the app
// keeps keep their exact text. The index is the one in the folder held, where the transcript
// was found: never one a link in the folder's place leads to meanwhile.
void edit_index(int held, const fs::path& folder, const std::string& id) {
    shared_json::Options opts;
    opts.size_limit = kIndexFileLimit;
    opts.in_folder = held;
    struct stat st {};
    if (::fstatat(held, kIndexFileName, &st, 0) != 0) return;
    (void)shared_json::edit(folder / kIndexFileName, opts, [&](shared_json::Document& doc) -> Result<bool> {
        const json::Node* entries = doc.find({"entries"});
        if (doc.root().kind != json::Node::Kind::Object || entries == nullptr ||
            entries->kind != json::Node::Kind::Array)
            return false;
        json::Node kept = *entries;
        std::erase_if(kept.items, [&](const json::Node& e) {
            if (e.kind != json::Node::Kind::Object) return false;
            const json::Node* sid = nullptr;
            for (const auto& m : e.members)
                if (m.key == "sessionId") sid = &m.value;
            return sid != nullptr && sid->kind == json::Node::Kind::String && sid->s == id;
        });
        if (Status st = doc.set({"entries"}, std::move(kept)); !st) return std::move(st).take_error();
        return true;
    });
}

// The deletion a record tells of: when the folder recorded is still the one at the recorded path
// (entered with links refused) and the transcript is gone from it, its index entry goes too. A
// transcript still there was never deleted, and its entry stays.
void finish(int records_folder, const std::string& record) {
    auto text = read_file_at(records_folder, record, kRecordLimit);
    if (!text) return;
    const size_t nl = text->find('\n');
    unsigned long long dev = 0, ino = 0, id_size = 0;
    if (nl == std::string::npos ||
        std::sscanf(text->substr(0, nl).c_str(), "%llu %llu %llu", &dev, &ino, &id_size) != 3 ||
        id_size > text->size() - nl - 1)
        return;
    const std::string id = text->substr(nl + 1, id_size);
    const fs::path where = text->substr(nl + 1 + id_size);
    auto held = open_folder_nofollow(where);
    struct stat st {};
    if (!held || ::fstat(held->get(), &st) != 0 || st.st_dev != dev || st.st_ino != ino) return;
    if (::fstatat(held->get(), (id + ".jsonl").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return;
    remove_index_entries(held->get(), where, id);
}

}  // namespace

DeletionRecord::DeletionRecord(int folder, const std::string& id) {
    Fd dir = records::app_folder(kRecords, true);
    const fs::path where = held_path(folder);
    struct stat st {};
    if (!dir || where.empty() || ::fstat(folder, &st) != 0) return;
    std::string name = records::new_name();
    if (records::write(dir.get(), name, record_text(st, id, where))) name_ = std::move(name);
}

DeletionRecord::~DeletionRecord() {
    if (name_.empty()) return;
    if (Fd dir = records::app_folder(kRecords, false)) (void)::unlinkat(dir.get(), name_.c_str(), 0);
}

void remove_index_entries(int held, const fs::path& folder, const std::string& id) noexcept {
    try {
        edit_index(held, folder, id);
    } catch (...) {
    }
}

void finish_cut_deletions() {
    Fd dir = records::app_folder(kRecords, false);
    if (!dir) return;
    for (const auto& record : records::left_by_gone(dir.get())) {
        finish(dir.get(), record);
        (void)::unlinkat(dir.get(), record.c_str(), 0);
    }
}

}  // namespace marnel::sessions

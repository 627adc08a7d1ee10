// search_sessions: every transcript of every project folder, newest first, with query mode
// (match scan) or listing mode (last assistant reply). Transcripts are examined by a few
// threads ahead of the sender; results still go out one by one in candidate order.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "commands/home/claude_home.hpp"
#include "commands/sessions/deletion.hpp"
#include "commands/sessions/scan.hpp"
#include "commands/sessions/sessions.hpp"
#include "commands/sessions/store.hpp"
#include "support/folder_listing.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

namespace marnel::sessions {

namespace {

bool skipped_folder(std::string_view name) {
    return name.find("-var-folders-") != std::string_view::npos || name.find("-tmp-") != std::string_view::npos ||
           name.rfind("-private-tmp", 0) == 0;
}

// Every check below only decides whether the candidate is skipped, so their order does not change
// what is sent. In query mode the scan goes first: most candidates hold no match, and then the
// checks that read the head of the file again are spared.
std::optional<SessionSearchResult> build(const TranscriptFile& c, ProjectFolder& folder, detail::MatchScanner* scanner,
                                         const std::function<bool()>& give_up) {
    detail::ScanOutcome scanned;
    if (scanner != nullptr) {
        scanned = scanner->scan(c.path, give_up, c.regular);
        if (scanned.given_up || scanned.count == 0) return std::nullopt;
    }
    folder.load();
    if (!folder.failure().empty()) throw std::runtime_error(folder.failure());  // the call's answer
    const SessionEntry* entry = folder.entry(c.id);
    // The walk saw the candidate as a file; the session check and the first prompt share one
    // reading of its head.
    TranscriptHead head = read_transcript_head(c.path, entry == nullptr);
    if (!head.session) return std::nullopt;
    auto heading = session_heading(entry, [&] { return std::move(head.first_prompt); });
    if (!heading) return std::nullopt;
    SessionSearchResult r;
    r.title = std::move(heading->title);
    r.firstPrompt = std::move(heading->firstPrompt);
    r.messageCount = heading->messageCount;
    if (scanner != nullptr) {
        r.matches = std::move(scanned.matches);
        r.matchCount = scanned.count;
        r.lastMessage = std::move(scanned.last_message);
    } else {
        auto reply = last_reply_in_tail(c.path, 100);
        if (reply) r.lastMessage = std::move(*reply);
    }
    r.id = c.id;
    r.updatedAt = format_iso_timestamp(c.mtime);
    r.projectPath = folder.project_path();
    return r;
}

}  // namespace

Status search_sessions(const std::optional<std::string>& query, uint64_t limit,
                       const std::function<void(const SessionSearchResult&)>& send) {
    const bool query_mode = query && !utf::trim_white_space(*query).empty();
    auto home = home::resolve_claude_home();
    if (!home) return std::move(home).take_error();
    finish_cut_deletions();
    fs::path projects = *home / "projects";
    struct stat pst {};
    if (::stat(projects.c_str(), &pst) != 0) return ok_status();
    std::error_code ec;
    FolderListing it(projects, ec);
    if (ec) return err(error_text(ec));

    // The walk reads only listings and metadata, the folders side by side: every scan waits for
    // the whole walk, which sorts them.
    std::vector<std::unique_ptr<ProjectFolder>> folders;
    for (; it != FolderListing(); it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        auto folder = std::make_unique<ProjectFolder>(it->path());
        if (skipped_folder(folder->name())) continue;
        folders.push_back(std::move(folder));
    }
    std::vector<std::vector<TranscriptFile>> listed(folders.size());
    in_parallel(folders.size(), [&](size_t i) {
        listed[i] = list_transcripts(folders[i]->path(), i);
        folders[i]->keep_entries_of(listed[i]);  // of a large index, only what a result can show
    });
    std::vector<TranscriptFile> candidates;
    for (auto& l : listed) std::move(l.begin(), l.end(), std::back_inserter(candidates));
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TranscriptFile& a, const TranscriptFile& b) { return a.mtime > b.mtime; });
    if (limit == 0 || candidates.empty()) return ok_status();

    // Workers build results ahead of the sender, up to `window` candidates past the first one not
    // built (the frontier), so that one large transcript does not hold up the others. Once `limit`
    // results are known, no candidate after the last of them can be sent: from there on (the
    // horizon) work is not started, scans under way give up, and results are dropped. So no more
    // than `limit` results (nor more than the window) wait to be sent, however far the workers run
    // ahead. The sender is woken only when the frontier passes something to send (a result or a
    // failure) or reaches the horizon: most candidates hold no match, and waking it for each one
    // took the workers' processors from them thousands of times a search.
    const size_t n = candidates.size();
    const size_t threads = worker_count(n);
    const size_t window = std::max<size_t>(1024, 64 * threads);
    struct Slot {
        bool done = false;
        std::unique_ptr<SessionSearchResult> result;
        std::exception_ptr failure;  // what building the result threw
    };
    std::vector<Slot> slots(n);
    std::mutex m;
    std::condition_variable ready;  // the frontier passed something to send, or reached the horizon
    std::condition_variable room;   // the frontier moved on, the horizon came closer, or stop
    size_t next = 0, frontier = 0;  // every slot before the frontier is done
    std::atomic<size_t> horizon{n};
    std::atomic<bool> stop{false};
    std::priority_queue<size_t> lowest;  // the lowest candidates with a result, at most `limit`

    // A worker's failures (memory that ran out, its scanner's included) are its candidates'
    // failures, which the sender answers: none may leave the thread, where it ends the process.
    auto work = [&]() noexcept {
        std::unique_ptr<detail::MatchScanner> scanner;
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lk(m);
                room.wait(lk, [&] { return stop || next >= horizon || next < frontier + window; });
                if (stop || next >= horizon) return;
                i = next++;
            }
            std::optional<SessionSearchResult> r;
            std::exception_ptr failure;
            try {
                if (query_mode && !scanner) scanner = std::make_unique<detail::MatchScanner>(*query);
                r = build(candidates[i], *folders[candidates[i].folder], scanner.get(), [&stop, &horizon, i] {
                    return stop.load(std::memory_order_relaxed) || i >= horizon.load(std::memory_order_relaxed);
                });
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lk(m);
            if (r && i < horizon) {
                try {
                    slots[i].result = std::make_unique<SessionSearchResult>(std::move(*r));
                    lowest.push(i);
                } catch (...) {
                    slots[i].result.reset();
                    failure = std::current_exception();
                }
                if (lowest.size() > limit) {
                    slots[lowest.top()].result.reset();
                    lowest.pop();
                }
                if (lowest.size() == limit && lowest.top() + 1 < horizon) {
                    horizon = lowest.top() + 1;
                    room.notify_all();
                }
            }
            slots[i].failure = failure;
            slots[i].done = true;
            bool to_send = false;
            const size_t from = frontier;
            for (; frontier < n && slots[frontier].done; ++frontier)
                to_send = to_send || slots[frontier].result || slots[frontier].failure;
            if (to_send || frontier >= horizon) ready.notify_one();
            if (frontier != from) room.notify_all();
        }
    };
    // However the sender leaves (a failed send or result included), the workers are stopped and
    // joined before the state they share goes away; the failure then reaches the call's answer.
    std::vector<std::thread> pool;
    struct Joiner {
        std::vector<std::thread>& pool;
        std::mutex& m;
        std::condition_variable& room;
        std::atomic<bool>& stop;
        ~Joiner() {
            {
                std::lock_guard<std::mutex> lk(m);
                stop = true;
                room.notify_all();
            }
            for (auto& t : pool) t.join();
        }
    } joiner{pool, m, room, stop};
    // A worker the system does not start leaves the work to those that did; with none at all the
    // search cannot go on, and answers as the runtime does when it starts no worker.
    pool.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error& e) {
            if (pool.empty()) throw std::runtime_error(std::string("Failed to start a worker: ") + e.what());
            break;
        } catch (const std::bad_alloc&) {
            if (pool.empty()) throw;
            break;
        }
    }

    // Every candidate before the horizon gets built, and the sender has sent `limit` results by
    // the time it would reach the horizon, so it never waits for a slot that is not built.
    uint64_t sent = 0;
    for (size_t i = 0; i < n && sent < limit; ++i) {
        std::unique_ptr<SessionSearchResult> r;
        {
            std::unique_lock<std::mutex> lk(m);
            ready.wait(lk, [&] { return slots[i].done; });
            if (slots[i].failure) std::rethrow_exception(slots[i].failure);
            r = std::move(slots[i].result);
        }
        if (!r) continue;
        send(*r);
        ++sent;
    }
    return ok_status();
}

}  // namespace marnel::sessions

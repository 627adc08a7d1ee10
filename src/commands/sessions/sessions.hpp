// Claude Code sessions: listing (with the WSL listing script), streamed search, last message,
// resume and delete. The file formats and shared readers are in store.hpp.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "commands/base/command_entry.hpp"
#include "support/record.hpp"

namespace marnel::sessions {

struct SessionSummary {
    std::string id;
    std::string title;
    std::string updatedAt;
    std::string projectPath;
    std::optional<uint32_t> messageCount;
    std::optional<std::string> firstPrompt;
    uint64_t sort_key = 0;  // modification time in seconds; not part of the JSON form

    static constexpr std::string_view record_name = "SessionSummary";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using S = SessionSummary;
        return std::make_tuple(rec::req("id", &S::id), rec::req("title", &S::title),
                               rec::req("updatedAt", &S::updatedAt), rec::req("projectPath", &S::projectPath),
                               rec::opt("messageCount", &S::messageCount), rec::opt("firstPrompt", &S::firstPrompt));
    }
};

struct SearchMatch {
    std::string text;
    std::string role;
    static constexpr std::string_view record_name = "SearchMatch";
    static constexpr size_t array_len = 0;
    static auto fields() {
        return std::make_tuple(rec::req("text", &SearchMatch::text), rec::req("role", &SearchMatch::role));
    }
};

struct SessionSearchResult {
    std::string id;
    std::string title;
    std::string updatedAt;
    std::string projectPath;
    std::optional<uint32_t> messageCount;
    std::optional<std::string> firstPrompt;
    std::optional<std::string> lastMessage;
    std::vector<SearchMatch> matches;
    uint32_t matchCount = 0;

    static constexpr std::string_view record_name = "SessionSearchResult";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using S = SessionSearchResult;
        return std::make_tuple(rec::req("id", &S::id), rec::req("title", &S::title),
                               rec::req("updatedAt", &S::updatedAt), rec::req("projectPath", &S::projectPath),
                               rec::opt("messageCount", &S::messageCount), rec::opt("firstPrompt", &S::firstPrompt),
                               rec::opt("lastMessage", &S::lastMessage), rec::req("matches", &S::matches),
                               rec::req("matchCount", &S::matchCount));
    }
};

struct ResumeSessionResult {
    std::string sessionId;
    std::optional<std::string> projectPath;
    std::vector<std::string> args;
    static constexpr std::string_view record_name = "ResumeSessionResult";
    static constexpr size_t array_len = 0;
    static auto fields() {
        using S = ResumeSessionResult;
        return std::make_tuple(rec::req("sessionId", &S::sessionId), rec::opt("projectPath", &S::projectPath),
                               rec::req("args", &S::args));
    }
};

// The operations behind the commands (the remote side calls them too).
Result<std::vector<SessionSummary>> get_sessions(const std::optional<std::string>& project_path);
// Every session the listing script finds inside the configured distribution, newest first.
Result<std::vector<SessionSummary>> list_wsl_projects();
// The rows of the listing script's output, in output order (not sorted).
std::vector<SessionSummary> parse_wsl_listing(std::string_view output);
// The WSL rows (newest first) of the project and the folders beneath it, by its WSL form or as
// passed, then the newest 50.
std::vector<SessionSummary> keep_project_rows(std::vector<SessionSummary> rows,
                                              const std::optional<std::string>& project_path);
// The listing script run inside the distribution.
extern const char* const kWslListingScript;

// Sends each result through `send` as it is built, newest session first. What `send` or the
// reading of a transcript throws is thrown on, once the search's own threads have stopped.
Status search_sessions(const std::optional<std::string>& query, uint64_t limit,
                       const std::function<void(const SessionSearchResult&)>& send);
Result<std::optional<std::string>> get_last_message(const std::string& session_id);
Result<ResumeSessionResult> resume_session(const std::string& session_id);
Status delete_session(const std::string& session_id);

std::span<const commands::CommandEntry> commands();

}  // namespace marnel::sessions

// The status file ~/.marnel/status-data.json that the status-line command replaces, and the
// saved status of each session under ~/.marnel/sessions/<sessionId>.json.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/file_read.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace marnel::hooks::status_data {

// The status file and a saved session status are read up to the size of the agent's files.
inline constexpr uint64_t kStatusFileLimit = kGrowingFileLimit;

// ~/.marnel/status-data.json ("Could not find home directory").
Result<std::filesystem::path> status_path();

// The status document a text holds (a leading byte-order mark and white space dropped; a text
// that does not parse whole gives its first complete object), or none.
std::optional<json::Value> parse_status_text(std::string_view text);

// The latest status document, or null (missing, blank, or no readable document at its start).
Result<json::Value> read_status_data();
Result<std::string> get_status_data_path();
Status save_session_status(const std::string& session_id, const json::Value& data);
// The saved value, or null when none was saved.
Result<json::Value> load_session_status(const std::string& session_id);

// The text up to the brace that closes the first object (braces in strings not counted), or
// empty when the text ends first.
std::string_view first_object_text(std::string_view text);

}  // namespace marnel::hooks::status_data

// The match scan's reading of a transcript line too long to hold whole, and of such a line's
// last-message text: the line passes once through the streamed reader and only what the answer
// can show is kept.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "commands/sessions/long_line.hpp"
#include "commands/sessions/sessions.hpp"

namespace marnel::sessions::detail {

// The query as the match scan looks for it: lower-cased, and the byte length it was passed with.
struct MatchQuery {
    std::string lowered;
    size_t length = 0;
};

// Whether the lower case of a message text holds the query; then the match, with the snippet
// around the first place when `with_snippet`, on the side "user" for a user message and
// "assistant" for any other.
std::optional<SearchMatch> match_message(std::string_view text, bool user, const MatchQuery& q, bool with_snippet);

// What the match scan takes of one line read through `fill` (strict UTF-8): the match of its
// message's text (a string content, or the texts of the elements of type "text" joined with
// "\n"), or none when the line has no such text or its text does not hold the query. A line the
// one reading cannot settle in a fixed amount of memory (members out of their usual order, a text
// whose lower case moves the place of the match) is read again through `again`, its text held
// whole.
std::optional<SearchMatch> long_line_match(const LineFill& fill, const LineFrom& again, const MatchQuery& q);

// The match scan's last-message rule for one line read through `fill` (strict UTF-8): the text
// of its message when the role is exactly "assistant" and the text is not empty, cut to 100
// characters.
std::optional<std::string> long_line_assistant_text(const LineFill& fill);

}  // namespace marnel::sessions::detail

#include "commands/sessions/long_line.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "support/file_read.hpp"
#include "support/os_error.hpp"
#include "support/utf.hpp"

namespace marnel::sessions::detail {

namespace {

constexpr size_t kReplyChars = 100;

// A text with its leading white space dropped, kept only as far as the reply can show it.
struct TrimmedHead {
    std::string head;  // at most kReplyChars characters
    size_t chars = 0;
    bool started = false;  // something besides white space came
    bool more = false;     // something besides white space came after the first kReplyChars

    // False once later characters cannot change the reply.
    bool add(char32_t c) {
        bool ws = utf::is_white_space(c);
        if (!started) {
            if (ws) return true;
            started = true;
        }
        if (chars < kReplyChars) {
            utf::append_utf8(head, c);
            ++chars;
            return true;
        }
        if (ws) return true;
        more = true;
        return false;
    }

    // The trimmed text cut as truncate_with_ellipsis cuts it; none when it is empty.
    std::optional<std::string> reply() const {
        if (more) return std::string(head, 0, utf::char_offset(head, kReplyChars - 3)) + "...";
        std::string_view t = utf::trim_white_space(head);
        if (t.empty()) return std::nullopt;
        return std::string(t);
    }
};

// A TrimmedHead fed with the pieces of a text.
struct TrimmedSink final : TextSink, TrimmedHead {
    bool take(std::string_view piece) override {
        for (size_t i = 0; i < piece.size();)
            if (!add(utf::next_char(piece, i))) return false;
        return true;
    }
};

// The reply of the line's last message, as last_assistant_reply takes it.
class ReplyWatch final : public LineWatcher {
public:
    void message(bool object) override {
        object_ = object;
        assistant_ = array_ = false;
        reply_.reset();
    }
    void role(const Word* w) override { assistant_ = w != nullptr && w->is("assistant"); }
    void content(ContentKind k) override {
        array_ = k == ContentKind::Array;
        reply_.reset();
    }
    // Once an element gave the reply, later ones are only checked.
    void element() override {
        text_.reset();
        open_ = !reply_;
    }
    void element_text_other() override { text_.reset(); }
    TextSink* text(bool element, uint64_t) override {
        if (!element || !open_) return nullptr;
        text_.emplace();
        return &*text_;
    }
    void element_end() override {
        if (open_ && text_) reply_ = text_->reply();
        open_ = false;
    }
    std::optional<std::string> answer() const {
        if (!object_ || !assistant_ || !array_) return std::nullopt;
        return reply_;
    }

private:
    bool object_ = false, assistant_ = false, array_ = false, open_ = false;
    std::optional<std::string> reply_;
    std::optional<TrimmedSink> text_;  // the element's last `text`, when a string
};

// Where the first-prompt rule's text stands in the line, and how many bytes it takes there: the
// last message's last content as a string, or the `text` of the first element of an array content
// whose last `type` is "text" and last `text` a string.
class HeadWatch final : public LineWatcher {
public:
    struct Place {
        uint64_t at = 0;    // offset in the line, just after the opening quote
        uint64_t size = 0;  // bytes up to the closing quote, escapes as written
    };
    bool session = false;

    void session_id() override { session = true; }
    void type(const Word* w) override { user_ = w != nullptr && w->is("user"); }
    void is_meta(bool t) override { meta_ = t; }
    void message(bool object) override {
        message_object_ = object;
        place_.reset();
    }
    void content(ContentKind) override {
        place_.reset();
        chosen_ = false;
    }
    void element() override {
        element_text_type_ = false;
        element_place_.reset();
    }
    void element_type(const Word* w) override { element_text_type_ = w != nullptr && w->is("text"); }
    void element_text_other() override { element_place_.reset(); }
    void element_end() override {
        if (chosen_ || !element_text_type_ || !element_place_) return;
        place_ = element_place_;
        chosen_ = true;
    }
    TextSink* text(bool element, uint64_t at) override {
        open_ = element ? &element_place_ : &place_;
        *open_ = Place{at, 0};
        return nullptr;
    }
    void text_end(uint64_t end) override {
        if (open_ != nullptr && *open_) (*open_)->size = end - 1 - (*open_)->at;
        open_ = nullptr;
    }
    std::optional<Place> prompt_place() const {
        if (!user_ || meta_ || !message_object_) return std::nullopt;
        return place_;
    }

private:
    bool user_ = false, meta_ = false, message_object_ = false, chosen_ = false, element_text_type_ = false;
    std::optional<Place> place_, element_place_;
    std::optional<Place>* open_ = nullptr;  // the place of the text being read
};

// The message's last `model`, when a string, of the line's last message.
class ModelWatch final : public LineWatcher {
public:
    void message(bool object) override {
        object_ = object;
        model_.reset();
    }
    void model_other() override { model_.reset(); }
    TextSink* model() override {
        model_.emplace();
        sink_.text = &*model_;
        return &sink_;
    }
    std::optional<std::string> answer() && {
        if (!object_) return std::nullopt;
        return std::move(model_);
    }

private:
    struct Append final : TextSink {
        std::string* text = nullptr;
        bool take(std::string_view piece) override {
            text->append(piece);
            return true;
        }
    };

    bool object_ = false;
    std::optional<std::string> model_;
    Append sink_;
};

struct WholeText final : TextSink {
    std::string text;
    bool take(std::string_view piece) override {
        text.append(piece);
        return true;
    }
};

}  // namespace

LongLineSeams& long_line_seams() {
    static LongLineSeams s;
    return s;
}

FileLine::FileLine(int fd, uint64_t begin, uint64_t end, bool drop_cr)
    : s_(std::make_shared<State>(State{fd, begin, std::max(begin, end), drop_cr, {}})) {}

namespace {

// FileLine's pieces end on multiples of this in the file and land where they lie in a page (see
// kReadAlign); the room, a piece and a page, is taken with the first piece.
constexpr size_t kPiece = 64 * 1024;

}  // namespace

LineFrom FileLine::from() const {
    return [s = s_](uint64_t offset) -> LineFill {
        auto buf = std::make_shared<ReadBuffer>();
        uint64_t at = std::min(s->begin + offset, s->end);
        return [s, buf, at](const char*& data, size_t& size) mutable {
            if (at >= s->end || !s->error.empty()) return false;
            const size_t seam = long_line_seams().read;
            const size_t most = seam != 0 ? seam : kPiece - static_cast<size_t>(at % kPiece);
            size_t n = static_cast<size_t>(std::min<uint64_t>(most, s->end - at));
            const size_t place = static_cast<size_t>(at % kReadAlign);
            if (!*buf) *buf = read_buffer(std::max(seam, kPiece) + kReadAlign);
            char* into = buf->get() + place;
            ssize_t r = read_at(s->fd, into, n, at);
            if (r <= 0) {
                // A line without a known end ends with the file; one with an end is cut short.
                if (r < 0) s->error = os_error_text(errno);
                else if (s->end != std::numeric_limits<uint64_t>::max()) s->error = "failed to fill whole buffer";
                return false;
            }
            n = static_cast<size_t>(r);
            at += n;
            if (at == s->end && s->drop_cr && into[n - 1] == '\r') --n;
            data = into;
            size = n;
            return true;
        };
    };
}

LineFrom memory_line(std::string_view line, size_t chunk) {
    chunk = std::max<size_t>(chunk, 1);
    return [line, chunk](uint64_t offset) -> LineFill {
        size_t at = static_cast<size_t>(std::min<uint64_t>(offset, line.size()));
        return [line, chunk, at](const char*& data, size_t& size) mutable {
            if (at >= line.size()) return false;
            data = line.data() + at;
            size = std::min(chunk, line.size() - at);
            at += size;
            return true;
        };
    };
}

std::optional<std::string> long_line_reply(const LineFill& fill) {
    ReplyWatch watch;
    if (!read_long_line(fill, watch, true)) return std::nullopt;
    return watch.answer();
}

std::optional<std::string> long_line_reply(std::string_view line, size_t chunk) {
    return long_line_reply(memory_line(line, chunk)(0));
}

LongHead long_line_head(const LineFill& fill, const LineFrom& again, bool want_prompt) {
    LongHead head;
    HeadWatch watch;
    if (!read_long_line(fill, watch, false)) return head;
    head.object = true;
    head.session = watch.session;
    auto place = watch.prompt_place();
    if (!want_prompt || !place) return head;
    // Decoding never lengthens a strict JSON text: its size as written is room enough, and room
    // reserved but never written takes no memory.
    WholeText text;
    text.text.reserve(place->size);
    if (read_json_string(again(place->at), text)) head.prompt = std::move(text.text);
    return head;
}

std::optional<std::string> long_line_model(const LineFill& fill) {
    ModelWatch watch;
    if (!read_long_line(fill, watch, true)) return std::nullopt;
    return std::move(watch).answer();
}

std::optional<std::string> long_line_model(std::string_view line, size_t chunk) {
    return long_line_model(memory_line(line, chunk)(0));
}

}  // namespace marnel::sessions::detail

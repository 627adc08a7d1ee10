#include "commands/sessions/long_scan.hpp"

#include <algorithm>
#include <vector>

#include "commands/sessions/scan.hpp"
#include "support/text.hpp"
#include "support/utf.hpp"

namespace marnel::sessions::detail {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first characters of a text: enough to cut it to 100 and to know whether it was longer.
struct TextHead final : TextSink {
    static constexpr size_t kKeep = 101;
    std::string head;
    size_t chars = 0;

    bool take(std::string_view piece) override {
        size_t i = 0;
        for (; i < piece.size() && chars < kKeep; ++chars) do
                ++i;
            while (i < piece.size() && continuation(piece[i]));
        head.append(piece.substr(0, i));
        return chars < kKeep;
    }
};

struct AppendTo final : TextSink {
    std::string* out = nullptr;
    bool take(std::string_view piece) override {
        out->append(piece);
        return true;
    }
};

// The first place of the query in the lower case of a text that comes in pieces, and the text
// around it, without holding the text. The text is lower-cased a stretch at a time, cut where
// lower-casing the stretches apart gives the same; the last bytes of the lower case stay for a
// match across stretches, and of the text itself enough before the place for the snippet. The
// place is an offset into the lower case that the snippet takes as an offset into the text (they
// agree wherever lower-casing keeps byte lengths); when the text kept does not reach it, the
// answer is unsure and the caller reads the text whole.
class StreamMatch final : public TextSink {
public:
    explicit StreamMatch(const MatchQuery& q) : q_(q), stretch_(long_line_seams().read_size(64 * 1024)) {}

    void reset() {
        pending_.clear();
        tail_.clear();
        kept_.clear();
        done_ = lowered_ = kept_at_ = total_ = 0;
        at_.reset();
        unsure_ = false;
    }

    bool take(std::string_view piece) override {
        if (unsure_ || (at_ && total_ >= *at_ + q_.length + kAfter)) return false;
        total_ += piece.size();
        kept_.append(piece);
        if (at_) {
            if (kept_.size() > most()) unsure_ = true;
            return !unsure_;
        }
        pending_.append(piece);
        if (pending_.size() >= stretch_) lower(false);
        if (!at_) {
            // Keep the text from a little before what is not lower-cased yet.
            uint64_t from = done_ > margin() ? done_ - margin() : 0;
            if (from > kept_at_ + stretch_) {
                kept_.erase(0, static_cast<size_t>(from - kept_at_));
                kept_at_ = from;
            }
        }
        return !unsure_;
    }

    // At the end of the text.
    std::optional<SearchMatch> finish(bool user, bool& unsure) {
        if (!at_ && !unsure_) lower(true);
        if (unsure_) {
            unsure = true;
            return std::nullopt;
        }
        if (!at_) return std::nullopt;
        const uint64_t p = *at_;
        const std::string side = user ? "user" : "assistant";
        if (p >= total_) {  // past the text: the snippet starts at its first character
            if (kept_at_ != 0) unsure = true;
            if (unsure) return std::nullopt;
            return SearchMatch{snippet(kept_, static_cast<size_t>(p), q_.length), side};
        }
        size_t b = 0;
        while (b < kept_.size() && continuation(kept_[b])) ++b;
        const uint64_t start = kept_at_ + b;
        std::string_view w = std::string_view(kept_).substr(b);
        if (p < start) {
            unsure = true;
            return std::nullopt;
        }
        const size_t pw = static_cast<size_t>(p - start);
        if (start > 0) {
            // 30 characters of the text before the place must be here.
            size_t before = 0;
            for (size_t i = 0; i < pw && i < w.size(); ++i)
                if (!continuation(w[i])) ++before;
            if (before < 30) {
                unsure = true;
                return std::nullopt;
            }
        }
        return SearchMatch{snippet(w, pw, q_.length, start > 0), side};
    }

private:
    // Bytes of text after the query's end that hold the snippet's 30 characters and one more.
    static constexpr uint64_t kAfter = 128;
    // What is held at most before the text counts as one that cannot be read this way.
    size_t most() const { return 16 * stretch_ + 2 * q_.lowered.size() + 4096; }
    uint64_t margin() const { return q_.lowered.size() + 256; }

    // Lower-cases the pending text up to its last place where it may be cut (all of it at the
    // end), and looks for the query across the stretch and the lower case before it.
    void lower(bool all) {
        size_t cut = pending_.size();
        if (!all) {
            cut = 0;
            size_t lowest = pending_.size() > 4096 ? pending_.size() - 4096 : 1;
            for (size_t i = pending_.size() - 1; i >= lowest && i > 0; --i)
                if (utf::lower_case_splits_at(pending_, i)) {
                    cut = i;
                    break;
                }
            if (cut == 0) {
                if (pending_.size() > most()) unsure_ = true;
                return;
            }
        }
        std::string window = tail_ + utf::to_lower(std::string_view(pending_).substr(0, cut));
        size_t f = window.find(q_.lowered);
        if (f != std::string::npos) at_ = lowered_ - tail_.size() + f;
        lowered_ += window.size() - tail_.size();
        done_ += cut;
        size_t keep = q_.lowered.empty() ? 0 : std::min(window.size(), q_.lowered.size() - 1);
        tail_.assign(window, window.size() - keep, keep);
        pending_.erase(0, cut);
        if (at_) pending_.clear();
    }

    const MatchQuery& q_;
    const size_t stretch_;
    std::string pending_;   // text not lower-cased yet; it begins at text offset done_
    uint64_t done_ = 0;     // bytes of text lower-cased
    uint64_t lowered_ = 0;  // bytes of their lower case
    std::string tail_;      // the last bytes of that lower case, one fewer than the query's
    std::string kept_;      // the text from offset kept_at_
    uint64_t kept_at_ = 0;
    uint64_t total_ = 0;          // bytes of text taken
    std::optional<uint64_t> at_;  // the first place of the query in the lower case
    bool unsure_ = false;
};

// The match of the last message's text, taken as it streams by. The text is the string content,
// or the elements' texts joined; an element's text is taken when its type came first and said
// "text" (as the agent writes them). Any other order, or a text given twice, makes the line
// unusual: what was taken may not be the text.
class MatchWatch final : public LineWatcher {
public:
    explicit MatchWatch(const MatchQuery& q) : match_(q) {}

    void message(bool) override {
        user_ = false;
        kind_.reset();
        restart();
    }
    void role(const Word* w) override { user_ = w != nullptr && w->is("user"); }
    void content(ContentKind k) override {
        kind_ = k;
        restart();
    }
    void element() override { element_ = Element{}; }
    void element_type(const Word* w) override {
        if (element_.texts > 0) unusual_ = true;
        element_.text_type = w != nullptr && w->is("text");
    }
    void element_text_other() override {
        if (element_.taken) unusual_ = true;
        ++element_.texts;
    }
    TextSink* text(bool element, uint64_t) override {
        if (!element) return &match_;
        if (element_.taken) unusual_ = true;
        ++element_.texts;
        if (!element_.text_type) return nullptr;
        element_.taken = true;
        if (parts_++ > 0) match_.take("\n");
        return &match_;
    }

    // The match; `again` when the line must be read again with its text held whole.
    std::optional<SearchMatch> answer(bool& again) {
        if (unusual_) {
            again = true;
            return std::nullopt;
        }
        if (kind_ != ContentKind::String && kind_ != ContentKind::Array) return std::nullopt;
        return match_.finish(user_, again);
    }

private:
    struct Element {
        bool text_type = false, taken = false;
        int texts = 0;
    };
    void restart() {
        match_.reset();
        parts_ = 0;
    }

    StreamMatch match_;
    bool user_ = false, unusual_ = false;
    std::optional<ContentKind> kind_;
    Element element_;
    size_t parts_ = 0;
};

// The last message's text held whole, as the whole-line reader gives it.
class WholeMessage final : public LineWatcher {
public:
    bool user = false;

    void message(bool) override {
        user = false;
        kind_.reset();
        clear();
    }
    void role(const Word* w) override { user = w != nullptr && w->is("user"); }
    void content(ContentKind k) override {
        kind_ = k;
        clear();
    }
    void element() override { elements_.emplace_back(); }
    void element_type(const Word* w) override { elements_.back().text_type = w != nullptr && w->is("text"); }
    void element_text_other() override { elements_.back().text.reset(); }
    TextSink* text(bool element, uint64_t) override {
        std::string* into = &string_;
        if (element) into = &elements_.back().text.emplace();
        into->clear();
        sink_.out = into;
        return &sink_;
    }

    std::optional<std::string> text() const {
        if (kind_ == ContentKind::String) return string_;
        if (kind_ != ContentKind::Array) return std::nullopt;
        std::string out;
        bool first = true;
        for (const auto& e : elements_) {
            if (!e.text_type || !e.text) continue;
            if (!first) out.push_back('\n');
            out += *e.text;
            first = false;
        }
        return out;
    }

private:
    struct Element {
        bool text_type = false;
        std::optional<std::string> text;
    };
    void clear() {
        string_.clear();
        elements_.clear();
    }

    std::optional<ContentKind> kind_;
    std::string string_;
    std::vector<Element> elements_;
    AppendTo sink_;
};

// The first characters of the last message's text, and whether the role is "assistant".
class AssistantTextWatch final : public LineWatcher {
public:
    void message(bool) override {
        assistant_ = false;
        kind_.reset();
        restart();
    }
    void role(const Word* w) override { assistant_ = w != nullptr && w->is("assistant"); }
    void content(ContentKind k) override {
        kind_ = k;
        restart();
    }
    void element() override {
        text_type_ = false;
        element_text_.reset();
    }
    void element_type(const Word* w) override { text_type_ = w != nullptr && w->is("text"); }
    void element_text_other() override { element_text_.reset(); }
    TextSink* text(bool element, uint64_t) override {
        if (!element) return &text_;
        element_text_.emplace();
        return &*element_text_;
    }
    void element_end() override {
        if (!text_type_ || !element_text_) return;
        if (parts_++ > 0) text_.take("\n");
        text_.take(element_text_->head);
    }

    std::optional<std::string> answer() const {
        if (!assistant_ || (kind_ != ContentKind::String && kind_ != ContentKind::Array) || text_.chars == 0)
            return std::nullopt;
        return truncate_with_ellipsis(text_.head, 100);
    }

private:
    void restart() {
        text_ = TextHead{};
        parts_ = 0;
    }

    bool assistant_ = false, text_type_ = false;
    std::optional<ContentKind> kind_;
    TextHead text_;
    std::optional<TextHead> element_text_;
    size_t parts_ = 0;
};

}  // namespace

std::optional<SearchMatch> match_message(std::string_view text, bool user, const MatchQuery& q, bool with_snippet) {
    size_t p = utf::to_lower(text).find(q.lowered);
    if (p == std::string::npos) return std::nullopt;
    return SearchMatch{with_snippet ? snippet(text, p, q.length) : std::string(), user ? "user" : "assistant"};
}

std::optional<SearchMatch> long_line_match(const LineFill& fill, const LineFrom& again, const MatchQuery& q) {
    MatchWatch watch(q);
    if (!read_long_line(fill, watch, false)) return std::nullopt;
    bool whole = false;
    auto match = watch.answer(whole);
    if (!whole) return match;
    WholeMessage message;
    if (!read_long_line(again(0), message, false)) return std::nullopt;
    auto text = message.text();
    if (!text) return std::nullopt;
    return match_message(*text, message.user, q, true);
}

std::optional<std::string> long_line_assistant_text(const LineFill& fill) {
    AssistantTextWatch watch;
    if (!read_long_line(fill, watch, false)) return std::nullopt;
    return watch.answer();
}

}  // namespace marnel::sessions::detail

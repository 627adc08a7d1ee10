#include "commands/git/diff_text.hpp"

#include <charconv>
#include <new>
#include <optional>
#include <stdexcept>

#include "support/record_text.hpp"

namespace marnel::git {

namespace {

using rec::text::Write;

// The JSON of the records of diff_parser.hpp, piece by piece, in their keys' order.
void put_u32(Write& o, uint32_t v) {
    char b[12];
    auto r = std::to_chars(b, b + sizeof b, v);
    o.put(std::string_view(b, static_cast<size_t>(r.ptr - b)));
}

void put_number(Write& o, std::optional<uint32_t> v) {
    if (v) put_u32(o, *v);
    else o.put(std::string_view("null"));
}

// A file's fields as they stand so far.
struct Head {
    std::string path;
    std::string status = "M";
    std::optional<std::string> old_path;
    bool binary = false;
};

// A file up to its hunks.
void file_head(Write& o, const Head& h) {
    o.put(std::string_view("{\"path\":"));
    o.string(h.path);
    o.put(std::string_view(",\"status\":"));
    o.string(h.status);
    o.put(std::string_view(",\"oldPath\":"));
    if (h.old_path) o.string(*h.old_path);
    else o.put(std::string_view("null"));
    o.put(std::string_view(",\"hunks\":["));
}

// The rest of a file after its hunks.
void file_tail(Write& o, const Head& h, uint32_t added, uint32_t deleted) {
    o.put(std::string_view("],\"binary\":"));
    o.put(h.binary ? std::string_view("true") : std::string_view("false"));
    o.put(std::string_view(",\"addedLines\":"));
    put_u32(o, added);
    o.put(std::string_view(",\"deletedLines\":"));
    put_u32(o, deleted);
    o.put('}');
}

void hunk_head(Write& o, uint32_t old_start, uint32_t old_lines, uint32_t new_start, uint32_t new_lines) {
    o.put(std::string_view("{\"oldStart\":"));
    put_u32(o, old_start);
    o.put(std::string_view(",\"oldLines\":"));
    put_u32(o, old_lines);
    o.put(std::string_view(",\"newStart\":"));
    put_u32(o, new_start);
    o.put(std::string_view(",\"newLines\":"));
    put_u32(o, new_lines);
    o.put(std::string_view(",\"lines\":["));
}

void line_json(Write& o, std::string_view type, std::string_view content, std::optional<uint32_t> old_no,
               std::optional<uint32_t> new_no) {
    o.put(std::string_view("{\"type\":"));
    o.string(type);
    o.put(std::string_view(",\"content\":"));
    o.string(content);
    o.put(std::string_view(",\"oldLineNumber\":"));
    put_number(o, old_no);
    o.put(std::string_view(",\"newLineNumber\":"));
    put_number(o, new_no);
    o.put('}');
}

}  // namespace

std::string text_with_room(size_t n) {
    std::string s;
    // Asked again for less where the system refuses that much address room.
    for (; n >= (size_t{1} << 20); n /= 8) {
        try {
            s.reserve(n);
            return s;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    return s;
}

// Every text the scanner tells comes from a line it has decoded to UTF-8, so none is checked
// again. A file's head is written at its first hunk or its end, when git has named all of it;
// a head changed after that (no diff git prints does it) is written again where it stands, once
// at the file's end however often it changed, so the text after it moves once per file.
struct DiffJsonWriter::Sink final : DiffSink {
    DiffJson out;
    std::optional<rec::text::Appender> appender;
    Head head;
    bool head_written = false, head_stale = false;
    size_t head_at = 0, head_size = 0;
    bool first_hunk = true, first_line = true;

    explicit Sink(size_t room) {
        out.text = text_with_room(room);
        out.text.append(kChangeSetOpening);
        appender.emplace(out.text);
    }
    Write& w() { return appender->write(); }
    size_t position() { return out.text.size() + static_cast<size_t>(w().at - w().begin); }

    void write_head() {
        if (head_written) return;
        head_at = position();
        file_head(w(), head);
        head_size = position() - head_at;
        head_written = true;
    }
    void head_changed() { head_stale = head_written; }
    void write_head_again() {
        if (!head_stale) return;
        head_stale = false;
        w().flush();
        std::string again;
        {
            rec::text::Appender a(again);
            file_head(a.write(), head);
            a.finish();
        }
        out.text.replace(head_at, head_size, again);
        head_size = again.size();
    }

    void file(std::string path) override {
        if (out.files++ > 0) w().put(',');
        head = Head{};
        head.path = std::move(path);
        head_written = false;
        head_stale = false;
        first_hunk = true;
    }
    void renamed_from(std::string old_path) override {
        head.old_path = std::move(old_path);
        head.status.assign(1, 'R');
        head_changed();
    }
    void renamed_to(std::string path) override {
        head.path = std::move(path);
        head_changed();
    }
    void status(std::string_view status) override {
        head.status = std::string(status);
        head_changed();
    }
    void binary() override { head.binary = true; }
    void hunk(uint32_t old_start, uint32_t old_lines, uint32_t new_start, uint32_t new_lines) override {
        write_head();
        if (!first_hunk) w().put(',');
        first_hunk = false;
        hunk_head(w(), old_start, old_lines, new_start, new_lines);
        first_line = true;
    }
    void line(std::string_view type, std::string_view content, std::optional<uint32_t> old_no,
              std::optional<uint32_t> new_no) override {
        if (!first_line) w().put(',');
        first_line = false;
        line_json(w(), type, content, old_no, new_no);
    }
    void hunk_end() override { w().put(std::string_view("]}")); }
    void file_end(uint32_t added, uint32_t deleted) override {
        write_head();
        write_head_again();
        file_tail(w(), head, added, deleted);
    }
};

DiffJsonWriter::DiffJsonWriter(size_t room) : sink_(std::make_unique<Sink>(room)), scanner_(*sink_) {}

DiffJsonWriter::~DiffJsonWriter() = default;

void DiffJsonWriter::feed(std::string_view bytes) { scanner_.feed(bytes); }

DiffJson DiffJsonWriter::finish() {
    sink_->out.totals = scanner_.finish();
    sink_->appender->finish();  // its buffer goes into the text
    sink_->appender.reset();
    return std::move(sink_->out);
}

}  // namespace marnel::git

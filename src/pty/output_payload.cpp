#include "pty/output_payload.hpp"

#include <array>
#include <cstring>

namespace marnel::pty {

namespace {

// Each byte's decimal digits followed by a comma, and how many characters that is.
struct Entry {
    char text[4];
    unsigned char len;
};

constexpr std::array<Entry, 256> make_table() {
    std::array<Entry, 256> t{};
    for (int v = 0; v < 256; ++v) {
        Entry e{};
        int n = 0;
        if (v >= 100) e.text[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) e.text[n++] = static_cast<char>('0' + v / 10 % 10);
        e.text[n++] = static_cast<char>('0' + v % 10);
        e.text[n++] = ',';
        for (; n < 4; ++n) e.text[n] = ',';
        e.len = static_cast<unsigned char>(v >= 100 ? 4 : v >= 10 ? 3 : 2);
        t[v] = e;
    }
    return t;
}

constexpr std::array<Entry, 256> kTable = make_table();

}  // namespace

void bytes_to_json_array(std::string_view bytes, std::string& out) {
    out.resize(bytes.size() * 4 + 2);
    char* p = out.data();
    *p++ = '[';
    for (unsigned char b : bytes) {
        const Entry& e = kTable[b];
        std::memcpy(p, e.text, 4);  // always 4: the slack is overwritten by what follows
        p += e.len;
    }
    if (!bytes.empty()) --p;  // the last comma
    *p++ = ']';
    out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace marnel::pty

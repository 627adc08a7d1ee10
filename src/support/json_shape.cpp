#include "support/json_shape.hpp"

#include "support/json.hpp"
#include "support/json_grammar.hpp"

namespace marnel::json {

namespace {

// What the allocator hands out for a request of n bytes: n and its own word, in steps of 16,
// 32 at least.
constexpr uint64_t chunk(uint64_t n) {
    const uint64_t c = (n + 8 + 15) & ~uint64_t{15};
    return c < 32 ? 32 : c;
}

// A text of n bytes held in a std::string: in place up to 15 bytes, else on the heap.
constexpr uint64_t text_heap(uint64_t n) { return n <= 15 ? 0 : chunk(n + 1); }

bool ends_token(unsigned char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case ',':
        case ':':
        case '[':
        case ']':
        case '{':
        case '}':
        case '"': return true;
        default: return false;
    }
}

struct Open {
    uint32_t index;  // into Shape::sizes
    uint32_t commas;
    bool object;
    bool nonempty;
    bool expect_key;
};

}  // namespace

Shape measure(std::string_view text) {
    Shape sh;
    sh.items = 1;
    std::vector<Open> open;
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto e = p + text.size();
    auto mark = [&] {
        if (!open.empty()) open.back().nonempty = true;
    };
    while (p < e) {
        const unsigned char c = *p;
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r': ++p; break;
            case '[':
            case '{':
                // Deeper than any reader goes: each stops there, before it needs a size from
                // further on.
                if (open.size() >= kMaxDepth) return sh;
                mark();
                ++sh.containers;
                open.push_back({static_cast<uint32_t>(sh.sizes.size()), 0, c == '{', false, c == '{'});
                sh.sizes.push_back(0);
                ++p;
                break;
            case ']':
            case '}':
                if (!open.empty()) {
                    const Open o = open.back();
                    open.pop_back();
                    const uint32_t n = o.commas + (o.nonempty ? 1 : 0);
                    sh.sizes[o.index] = n;
                    (o.object ? sh.members : sh.items) += n;
                }
                ++p;
                break;
            case ',':
                if (!open.empty()) {
                    ++open.back().commas;
                    open.back().expect_key = open.back().object;
                }
                ++p;
                break;
            case ':':
                if (!open.empty()) open.back().expect_key = false;
                ++p;
                break;
            case '"': {
                mark();
                const bool key = !open.empty() && open.back().object && open.back().expect_key;
                const unsigned char* q = p + 1;
                bool unit_escape = false;
                for (;;) {
                    q = grammar::plain_end(q, e, false);
                    if (q == e || *q == '"') break;
                    if (*q == '\\') {
                        if (q + 1 < e && q[1] == 'u') unit_escape = true;
                        q += q + 1 < e ? 2 : 1;
                    } else {
                        ++q;  // a control character: the readers stop there
                    }
                }
                const uint64_t n = static_cast<uint64_t>(q - p - 1);
                sh.heap += text_heap(n);
                // A string with a "\u" escape may hold half a pair and keep its literal too.
                if (unit_escape) sh.heap += chunk(sizeof(std::string)) + text_heap(n + 2);
                if (!key) ++sh.strings;
                p = q == e ? e : q + 1;
                break;
            }
            default: {
                mark();
                const unsigned char* q = p + 1;
                while (q < e && !ends_token(*q)) ++q;
                sh.heap += text_heap(static_cast<uint64_t>(q - p));  // a number keeps its text
                p = q;
                break;
            }
        }
    }
    return sh;
}

uint64_t node_tree_bytes(const Shape& s) {
    // Every list is reserved once at its size: one chunk's overhead each, and its size noted.
    return s.items * sizeof(Node) + s.members * sizeof(Node::Member) + s.heap + s.containers * (16 + sizeof(uint32_t));
}

uint64_t value_tree_bytes(const Shape& s) {
    // A value in its list; a member as the node of its map, key and value in it, which takes
    // about 112 resident bytes where 80 are asked; a string and a container each an allocation
    // of their own.
    constexpr uint64_t kMapNode = 128;
    return s.items * sizeof(Value) + s.members * kMapNode + s.strings * chunk(sizeof(std::string)) +
           s.containers * chunk(sizeof(Value::object_t)) + s.heap;
}

std::string too_dense(const Shape& s, size_t text_bytes) {
    return "the JSON text holds too many values for its size (" + std::to_string(s.items + s.members) + " values in " +
           std::to_string(text_bytes) + " bytes)";
}

}  // namespace marnel::json

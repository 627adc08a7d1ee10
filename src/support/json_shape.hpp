// What the tree of a JSON text will take, from one look at its bytes before any tree is built:
// how many values, members and containers it holds, how many bytes of its texts live outside
// their nodes, and each container's size, so a reader reserves every list once. A reader of
// outside text refuses a text whose tree would take more than kTreeRoom times its bytes: a
// file of a few megabytes of `[0,0,…]` or `{"a":0,…}` would otherwise cost gigabytes, while
// the agent's own files, mostly texts and nested objects, take a few times their size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marnel::json {

struct Shape {
    uint64_t items = 0;       // values in arrays, and the top value
    uint64_t members = 0;     // members of objects
    uint64_t strings = 0;     // string values (not keys)
    uint64_t containers = 0;  // arrays and objects
    uint64_t heap = 0;        // bytes of strings, keys and numbers too long to be held in place
    // The items or members of each array and object in the order they open (for a text that is
    // no JSON, a bound on them).
    std::vector<uint32_t> sizes;
};

// One pass over the text, with no tree. For a text that is no JSON the counts bound what any
// reader builds before it stops.
Shape measure(std::string_view text);

// The bytes a document tree (Node) and a value tree (Value) of a text of this shape take.
uint64_t node_tree_bytes(const Shape& s);
uint64_t value_tree_bytes(const Shape& s);

// How many times its size a text's tree may take, beyond a first megabyte any text may use.
inline constexpr uint64_t kTreeRoom = 10;
inline constexpr uint64_t kTreeFloor = 1u << 20;
inline uint64_t tree_room(size_t text_bytes) { return kTreeRoom * text_bytes + kTreeFloor; }

// The error of a text refused for the tree it would take.
std::string too_dense(const Shape& s, size_t text_bytes);

}  // namespace marnel::json

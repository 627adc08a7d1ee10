// The session store's JSON front end once memory has run out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "commands/sessions/json.hpp"
#include "in_child.hpp"
#include "memory_exhaust.hpp"

using marnel::sessions::detail::JsonReader;

// A reader made while memory had run out (simdjson then keeps part of what it needs: its parser
// but not the parser's stacks) reads the next line once memory is back, where the parser left
// as it was parses into stacks it does not have.
TEST(SessionsJson, AReaderMadeWhenMemoryRanOutReadsOnceMemoryIsBack) {
    int code = marnel::testkit::in_child([] {
        // simdjson picks its implementation on first use, as the program's first reader does
        // while memory is there.
        { JsonReader first; }
        // Room for simdjson's parser, not for its stacks.
        void* room = std::malloc(512);
        if (!marnel::testkit::take_all_memory()) return 2;
        std::free(room);
        JsonReader reader;
        marnel::testkit::give_back_memory();
        const std::string line = R"({"type":"user","message":{"content":[{"type":"text","text":"hello"}]}})";
        if (!reader.parse(line, false)) return 3;
        return reader.fast() ? 0 : 4;
    });
    EXPECT_EQ(code, 0)
        << "0: read by simdjson; 2: no cap; 3: not read; 4: read only by the grammar; -1: the process was ended";
}

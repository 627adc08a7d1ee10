// A first prompt and a last line of many megabytes, through the calls that answer them: the
// answers are those of the whole-line reader, the memory a fixed amount besides what the answer
// needs (measured through /proc, not timed).
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <limits>

#include "commands/sessions/long_line.hpp"
#include "commands/settings/config.hpp"
#include "long_lines_fixture.hpp"
#include "resource_use.hpp"

using namespace marnel;
using namespace marnel::sessions;
using namespace marnel::fixtures;

namespace {

// A last line longer than the tail reader holds, after the line naming the model: get_model
// reads it streamed (it mentions models, so it is read again) and holds little of it.
TEST_F(LongLines, TheModelHoldsLittleOfALongLastLine) {
    Streamed hold_little(detail::kLongLine, 0, 2u << 20);
    fs::path p = transcript(
        {{R"({"sessionId":"big","type":"assistant","message":{"model":"claude-sonnet-4-5","role":"assistant","content":[{"type":"text","text":"ok"}]}})"},
         {tool_result_head() + "the model said ", kBig, R"("}]}})"}});
    ResourceUse use;
    auto got = settings::config::get_model();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "sonnet");
    EXPECT_LT(use.peak_rise(), kBig / 4);
    EXPECT_LT(use.bytes_read(), 2 * fs::file_size(p) + (2u << 20));
}

// A transcript whose first user prompt is one line of 48 MiB, with escapes and characters of every
// width, and the calls that answer it whole (the listing, and search, which carries it too).
class HugeFirstPrompt : public LongLines {
protected:
    // Above the size from which the allocator always maps fresh memory and gives it back when
    // freed, so that what a call holds shows in the process's resident memory.
    static constexpr size_t kPrompt = 48u << 20;

    HugeFirstPrompt() {
        transcript(
            {{R"({"sessionId":"big","type":"user","message":{"role":"user","content":")", kPrompt, R"( the end"}})",
              R"(Gr\u00fc\u00dfe \n\"q\" )"
              "\xE6\x97\xA5\xF0\x9F\x98\x80 ab "},
             {R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"the reply"}]}})"}});
    }
    // The call's answer when the prompt's line is read whole, as a short line is.
    template <class F>
    static auto read_whole(F&& call) {
        Streamed whole(std::numeric_limits<uint64_t>::max(), 0);
        return call();
    }
    // How far the resident memory rises during `call`, from what the previous calls left given back.
    template <class F>
    static uint64_t rise_during(F&& call) {
        ::malloc_trim(0);
        ResourceUse use;
        call();
        return use.peak_rise();
    }
};

// The listing answers the prompt whole, the same bytes as the whole-line reader gives, holding the
// prompt once and writing the answer once.
TEST_F(HugeFirstPrompt, TheListingHoldsItOnce) {
    const Answered whole = read_whole([] { return run("get_sessions", json::Value::object()); });
    ASSERT_TRUE(whole.ok) << whole.text;
    ASSERT_GT(whole.text.size(), kPrompt * 3 / 4);
    Answered got;
    const uint64_t rise = rise_during([&] { got = run("get_sessions", json::Value::object()); });
    ASSERT_TRUE(got.ok) << got.text.substr(0, 200);
    EXPECT_TRUE(got.text == whole.text) << got.text.size() << " bytes, " << whole.text.size() << " read whole";
    EXPECT_LT(rise, 2 * got.text.size() + (4u << 20)) << "answer of " << got.text.size() << " bytes";
}

// Search, by a word at the prompt's end and without a query: each result is the one the
// whole-line reader gives, held once and written once.
TEST_F(HugeFirstPrompt, SearchHoldsItOnce) {
    // A page whose one channel hands each item to `take`, without keeping it.
    struct ItemPage : commands::PageLink {
        std::function<void(const std::string&)> take;
        void emit(std::string_view, const std::string&) override {}
        std::shared_ptr<commands::Channel> channel(uint64_t) override {
            struct Ch : commands::Channel {
                ItemPage* page;
                explicit Ch(ItemPage* p) : page(p) {}
                void send(std::string item) override { page->take(item); }
            };
            return std::make_shared<Ch>(this);
        }
    };
    for (json::Value query : {json::Value("THE END"), json::Value(nullptr)}) {
        const json::Value args = {{"query", query}, {"onResult", "__CHANNEL__:1"}};
        auto page = std::make_shared<ItemPage>();
        std::vector<std::string> whole;
        page->take = [&](const std::string& item) { whole.push_back(item); };
        ASSERT_TRUE(read_whole([&] { return run("search_sessions", args, page); }).ok) << query;
        ASSERT_EQ(whole.size(), 1u) << query;
        ASSERT_GT(whole[0].size(), kPrompt * 3 / 4);
        size_t items = 0, same = 0, largest = 0;
        page->take = [&](const std::string& item) {
            ++items;
            same += item == whole[0];
            largest = std::max(largest, item.size());
        };
        Answered got;
        const uint64_t rise = rise_during([&] { got = run("search_sessions", args, page); });
        ASSERT_TRUE(got.ok) << got.text;
        EXPECT_EQ(items, 1u) << query;
        EXPECT_EQ(same, 1u) << query;
        EXPECT_LT(rise, 2 * largest + (4u << 20)) << query << ": an item of " << largest << " bytes";
    }
}

}  // namespace

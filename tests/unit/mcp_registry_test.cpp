/*
 * Checks how an MCP registry listing is requested, parsed and cached. The table test hands answer
 * texts straight to parse_registry_answer, while the client tests run fetch_registry against a
 * local HttpStub, so URLs, headers, redirects, stalls and charsets go through real HTTP.
 * RegistryCache takes its clock as a function, and the tests move a local time variable forward
 * instead of sleeping. A listing without a search is answered from the cache's slot while that is
 * fresh; a search neither reads nor replaces it. The start of an error text names the stage that
 * failed: fetch, read or parse.
 */
#include "commands/mcp/registry.hpp"

#include <gtest/gtest.h>

#include "http_stub.hpp"

using namespace marnel;
using namespace marnel::mcp;
using testkit::HttpStub;
using testkit::StubReply;

namespace {

// The result list as the page receives it, or "error: " and the message.
std::string read_answer(const std::string& text) {
    auto r = parse_registry_answer(text);
    if (!r) return "error: " + r.error();
    // Comparing the written text also pins what a comparison of fields would miss: the order of
    // the keys, and that absent values are written as null and empty lists as [] instead of being
    // left out.
    return json::compact(rec::to_ordered(*r));
}

// Wraps the text of one server in a full answer without checking it, so a case can pass an array
// or a broken record. For {"name":"a"} it gives {"servers":[{"server":{"name":"a"}}]}.
std::string one(const std::string& server) { return R"({"servers":[{"server":)" + server + "}]}"; }

// What a server with nothing but the name "a" turns into. It has no list brackets, so a case adds
// them around it. The version falls back to 1.0.0 and the description to an empty string, while
// title and repositoryUrl become null.
const std::string kBareOut =
    R"({"name":"a","title":null,"description":"","version":"1.0.0","packages":[],"remotes":[],)"
    R"("environmentVariables":[],"repositoryUrl":null})";

struct Case {
    const char* what;
    std::string answer;
    // A leading "[" marks an expected success and is compared whole. Other text has to occur
    // somewhere in the error, so a new error case must not start its text with that bracket.
    std::string want;  // the result's JSON, or a part of the error
};

}  // namespace

// Null is not treated alike everywhere. A server whose name is null is dropped as if it had none,
// and null argument or variable lists inside a package read as empty, but null for packages or
// remotes of a server fails the whole answer. A known key given twice fails even when the first
// value is null, while unknown keys may repeat. A key in another case counts as unknown, so
// RegistryType leaves registryType missing.
TEST(McpRegistryRecords, ReadAndWrittenAsTheRegistryAndThePageExpect) {
    // Records may also come as arrays, read by position. In the four-bracket case the outer array
    // is the response, then come the server list, the wrapper and the server itself. A server
    // needs six elements: five give "invalid length 5", a seventh gives "trailing characters". A
    // package may stop after four, and its lists are then empty. A variable needs two, so
    // ["N",null] is accepted and ["K"] is not.
    const std::vector<Case> cases = {
        {"only a name: defaults", one(R"({"name":"a"})"), "[" + kBareOut + "]"},
        {"no name or a null name: dropped; an empty name stays",
         R"({"servers":[{"server":{}},{"server":{"name":null}},{"server":{"name":""}}]})",
         R"([{"name":"","title":null,"description":"","version":"1.0.0","packages":[],"remotes":[],"environmentVariables":[],"repositoryUrl":null}])"},
        {"empty version kept, repository url taken",
         one(R"({"name":"a","description":"d","version":"","repository":{"url":"https://r","source":"github"}})"),
         R"([{"name":"a","title":null,"description":"d","version":"","packages":[],"remotes":[],"environmentVariables":[],"repositoryUrl":"https://r"}])"},
        {"repository null or without url: null", one(R"({"name":"a","repository":null})"), "[" + kBareOut + "]"},
        {"repository empty object", one(R"({"name":"a","repository":{}})"), "[" + kBareOut + "]"},
        {"unknown keys beside servers and server, repeated",
         R"({"metadata":{"count":1},"servers":[{"_meta":1,"_meta":2,"server":{"name":"a","x":[1,{"y":null}]}}],"metadata":0})",
         "[" + kBareOut + "]"},
        {"a package: argument written with all nine keys, extra keys dropped",
         one(R"({"name":"a","packages":[{"registryType":"npm","identifier":"p","runtimeArguments":[{}],)"
             R"("packageArguments":[{"type":"weird kind","value":"","isRequired":true,"extra":1}],"transport":{"type":"stdio"}}]})"),
         R"([{"name":"a","title":null,"description":"","version":"1.0.0","packages":[{"registryType":"npm","identifier":"p",)"
         R"("version":null,"runtimeHint":null,"runtimeArguments":[{"name":null,"value":null,"type":null,"description":null,)"
         R"("format":null,"default":null,"valueHint":null,"isRequired":false,"isRepeated":false}],"packageArguments":[{"name":null,)"
         R"("value":"","type":"weird kind","description":null,"format":null,"default":null,"valueHint":null,"isRequired":true,)"
         R"("isRepeated":false}]}],"remotes":[],"environmentVariables":[],"repositoryUrl":null}])"},
        {"package lists null read as empty",
         one(R"({"name":"a","packages":[{"registryType":"pypi","identifier":"p","version":null,"runtimeHint":"uvx",)"
             R"("runtimeArguments":null,"packageArguments":null,"environmentVariables":null}]})"),
         R"([{"name":"a","title":null,"description":"","version":"1.0.0","packages":[{"registryType":"pypi","identifier":"p",)"
         R"("version":null,"runtimeHint":"uvx","runtimeArguments":[],"packageArguments":[]}],"remotes":[],)"
         R"("environmentVariables":[],"repositoryUrl":null}])"},
        {"variables gathered across packages, first of a name wins, case matters, nameless dropped",
         one(R"({"name":"a","packages":[)"
             R"({"registryType":"npm","identifier":"p","environmentVariables":[{"name":"API_KEY","description":"first","isSecret":true},{"description":"no name"}]},)"
             R"({"registryType":"npm","identifier":"q","environmentVariables":[{"name":"API_KEY","description":"second"},{"name":"api_key"},["N",null]]}]})"),
         R"([{"name":"a","title":null,"description":"","version":"1.0.0","packages":[)"
         R"({"registryType":"npm","identifier":"p","version":null,"runtimeHint":null,"runtimeArguments":[],"packageArguments":[]},)"
         R"({"registryType":"npm","identifier":"q","version":null,"runtimeHint":null,"runtimeArguments":[],"packageArguments":[]}],)"
         R"("remotes":[],"environmentVariables":[{"name":"API_KEY","description":"first","isSecret":true},)"
         R"({"name":"api_key","description":null,"isSecret":false},{"name":"N","description":null,"isSecret":false}],"repositoryUrl":null}])"},
        {"remote keeps type and url only, empty url kept",
         one(R"({"name":"a","remotes":[{"type":"streamable-http","url":"","headers":[]}]})"),
         R"([{"name":"a","title":null,"description":"","version":"1.0.0","packages":[],"remotes":[{"type":"streamable-http","url":""}],"environmentVariables":[],"repositoryUrl":null}])"},
        {"array forms: server of six, wrapper and response of one, package of four",
         R"([[[["a",null,null,[["npm","p",null,null]],[],null]]]])",
         R"([{"name":"a","title":null,"description":"","version":"1.0.0","packages":[{"registryType":"npm","identifier":"p","version":null,"runtimeHint":null,"runtimeArguments":[],"packageArguments":[]}],"remotes":[],"environmentVariables":[],"repositoryUrl":null}])"},
        {"empty servers", R"({"servers":[]})", "[]"},
        {"a key differing in case is unknown", one(R"({"Name":"x","name":"a"})"), "[" + kBareOut + "]"},

        {"no servers", R"({"items":[]})", "missing field `servers`"},
        {"servers null", R"({"servers":null})", "invalid type: null"},
        {"wrapper without server", R"({"servers":[{}]})", "missing field `server`"},
        {"server not a record", R"({"servers":[{"server":"x"}]})", "invalid type: string"},
        {"packages null", one(R"({"name":"a","packages":null})"), "invalid type: null"},
        {"remotes null", one(R"({"name":"a","remotes":null})"), "invalid type: null"},
        {"repository a string", one(R"({"name":"a","repository":"x"})"), "invalid type: string"},
        {"remote without url", one(R"({"name":"a","remotes":[{"type":"sse"}]})"), "missing field `url`"},
        {"remote type null", one(R"({"name":"a","remotes":[{"type":null,"url":"u"}]})"), "invalid type: null"},
        {"remote url a number", one(R"({"name":"a","remotes":[{"type":"t","url":5}]})"), "invalid type: integer `5`"},
        {"isSecret null",
         one(R"({"name":"a","packages":[{"registryType":"n","identifier":"p","environmentVariables":[{"name":"K","isSecret":null}]}]})"),
         "invalid type: null"},
        {"isSecret a string",
         one(R"({"name":"a","packages":[{"registryType":"n","identifier":"p","environmentVariables":[{"isSecret":"true"}]}]})"),
         "invalid type: string"},
        {"a known key twice, first null", one(R"({"name":null,"name":"a"})"), "duplicate field `name`"},
        {"version twice in a package",
         one(R"({"name":"a","packages":[{"registryType":"n","identifier":"p","version":null,"version":"1"}]})"),
         "duplicate field `version`"},
        {"package without either required key names registryType first", one(R"({"name":"a","packages":[{}]})"),
         "missing field `registryType`"},
        {"package without identifier", one(R"({"name":"a","packages":[{"registryType":"npm"}]})"),
         "missing field `identifier`"},
        {"registryType in other case", one(R"({"name":"a","packages":[{"RegistryType":"npm","identifier":"p"}]})"),
         "missing field `registryType`"},
        {"identifier null", one(R"({"name":"a","packages":[{"registryType":"npm","identifier":null}]})"),
         "invalid type: null"},
        {"version a number", one(R"({"name":"a","packages":[{"registryType":"npm","identifier":"p","version":1}]})"),
         "invalid type: integer `1`"},
        {"argument isRequired null",
         one(R"({"name":"a","packages":[{"registryType":"n","identifier":"p","runtimeArguments":[{"isRequired":null}]}]})"),
         "invalid type: null"},
        {"argument element null",
         one(R"({"name":"a","packages":[{"registryType":"n","identifier":"p","runtimeArguments":[null]}]})"),
         "invalid type: null"},
        {"server array of five", R"({"servers":[{"server":["a",null,null,[],[]]}]})", "invalid length 5"},
        {"server array of seven", R"({"servers":[{"server":["a",null,null,[],[],null,1]}]})", "trailing characters"},
        {"package array of three", one(R"({"name":"a","packages":[["npm","p",null]]})"), "invalid length 3"},
        {"argument array of six",
         one(R"({"name":"a","packages":[{"registryType":"n","identifier":"p","runtimeArguments":[[null,null,null,null,null,null]]}]})"),
         "invalid length 6"},
        {"env var array of one",
         one(R"({"name":"a","packages":[{"registryType":"n","identifier":"p","environmentVariables":[["K"]]}]})"),
         "invalid length 1"},
        {"remote array of one", one(R"({"name":"a","remotes":[["sse"]]})"), "invalid length 1"},
        {"response array empty", "[]", "invalid length 0"},
        {"wrapper array of two", R"({"servers":[[{"name":"a"},1]]})", "trailing characters"},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         R"({"servers":[]})",
         "error: Failed to parse MCP registry response: "},
        {"a comment", "{\"servers\":[] // x\n}", "error: Failed to parse MCP registry response: "},
        {"a trailing comma", R"({"servers":[],})", "trailing comma"},
        {"an HTML page", "<html>500</html>", "error: Failed to parse MCP registry response: "},
        {"an empty body", "", "error: Failed to parse MCP registry response: "},
    };
    for (const auto& c : cases) {
        std::string got = read_answer(c.answer);
        if (c.want.rfind("[", 0) == 0) {
            EXPECT_EQ(got, c.want) << c.what;
        } else {
            // The common prefix is checked first, then the part specific to the case. Where the
            // case lists only that prefix, the parser's detail is left open, and the second check
            // adds nothing.
            EXPECT_EQ(got.rfind("error: Failed to parse MCP registry response: ", 0), 0u) << c.what << ": " << got;
            EXPECT_NE(got.find(c.want), std::string::npos) << c.what << ": " << got;
        }
    }
}

TEST(McpRegistryUrl, SearchIsPercentEncodedBeforeLimitAndVersion) {
    // No search leaves the parameter out, while an empty search still sends "search=". Encoding
    // works on bytes: é is C3 A9 in UTF-8 and becomes %C3%A9. A space becomes %20 and not a plus
    // sign, and letters, digits and -._~ pass unchanged.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "B/v0.1/servers?limit=50&version=latest"},
        {"", "B/v0.1/servers?search=&limit=50&version=latest"},
        {"a b&c", "B/v0.1/servers?search=a%20b%26c&limit=50&version=latest"},
        {"Az09-._~", "B/v0.1/servers?search=Az09-._~&limit=50&version=latest"},
        {"\xC3\xA9/?=+#", "B/v0.1/servers?search=%C3%A9%2F%3F%3D%2B%23&limit=50&version=latest"},
    };
    for (const auto& [search, want] : cases) EXPECT_EQ(registry_url("B", search), want);
}

TEST(McpRegistryCache, FreshForLessThanThreeHundredSeconds) {
    // The time starts an hour past the clock's epoch, so a slot stamped with a default time would
    // look 3600 seconds old and not just stored.
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The lambda holds t by reference, so adding to t moves the cache's own idea of now. t has to
    // be declared before the cache to outlive it.
    RegistryCache cache([&] { return t; });
    EXPECT_FALSE(cache.fresh());
    MCPRegistryServer s;
    s.name = "first";
    cache.store({s});
    // 299.9 seconds after storing the slot still counts. The next 0.1 seconds bring the age to
    // exactly 300, which no longer does: the bound is a strict less-than.
    t += std::chrono::milliseconds(299900);
    ASSERT_TRUE(cache.fresh());
    EXPECT_EQ(cache.fresh()->at(0).name, "first");
    t += std::chrono::milliseconds(100);
    EXPECT_FALSE(cache.fresh());
}

namespace {

// The stub's handler calls reply() for each request, so changing body in mid-test changes what the
// next request gets. The nextCursor in the metadata offers a further page, and the request count
// in the listing test shows that it is not followed.
struct Registry {
    std::string body = R"({"servers":[{"server":{"name":"org.example/one"}}],"metadata":{"nextCursor":"x"}})";
    StubReply reply() const { return StubReply{200, "application/json", body}; }
};

// Without a line break find returns npos, and substr then gives back the whole text, so a
// malformed head shows up in full in the failed comparison.
std::string request_line(const std::string& head) { return head.substr(0, head.find("\r\n")); }

}  // namespace

TEST(McpRegistryClient, ListingCachedForFiveMinutesSearchesAlwaysAsk) {
    Registry reg;
    // reg is captured by reference; a copy would keep serving the first body and hide whether a
    // later answer came from the network or from the slot.
    HttpStub stub([&](const std::string&) { return reg.reply(); });
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    RegistryCache cache([&] { return t; });
    RegistryClient client{stub.base(), std::chrono::milliseconds(15000), &cache};

    auto first = fetch_registry(client, std::nullopt);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->at(0).name, "org.example/one");

    // From here on the size of a result tells its source: one server means the cached listing,
    // none means the stub was asked.
    reg.body = R"({"servers":[]})";
    t += std::chrono::seconds(299);
    auto cached = fetch_registry(client, std::nullopt);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->size(), 1u);  // from the slot
    auto searched = fetch_registry(client, std::string("a b&c"));
    ASSERT_TRUE(searched);
    EXPECT_TRUE(searched->empty());
    // If the search had stored its empty result, this listing would be empty too, since only 299
    // seconds have passed and the slot is still fresh.
    EXPECT_EQ(fetch_registry(client, std::nullopt)->size(), 1u);  // a search leaves the slot alone

    t += std::chrono::seconds(1);  // 300 s: stale
    auto again = fetch_registry(client, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());

    auto heads = stub.heads();
    // Five fetches lead to three requests: the first listing, the search and the listing at 300
    // seconds. The other two were answered from the slot.
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(request_line(heads[0]), "GET /v0.1/servers?limit=50&version=latest HTTP/1.1");
    EXPECT_EQ(request_line(heads[1]), "GET /v0.1/servers?search=a%20b%26c&limit=50&version=latest HTTP/1.1");
    EXPECT_EQ(request_line(heads[2]), "GET /v0.1/servers?limit=50&version=latest HTTP/1.1");
    for (const auto& h : heads) {
        // The line breaks on both sides make this match a complete header line, not a longer value
        // or the tail of another header's name.
        EXPECT_NE(h.find("\r\nUser-Agent: Marnel/1.0\r\n"), std::string::npos) << h;
        EXPECT_NE(h.find("\r\nAccept: application/json\r\n"), std::string::npos) << h;
    }
}

// One cache is shared by the failing clients, so a single check after them shows that none of them
// stored anything. The later steps then fill that cache and let it go stale.
TEST(McpRegistryClient, FailuresAreWordedByWhereTheyHappenedAndCacheNothing) {
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    RegistryCache cache([&] { return t; });

    int closed_port;
    {
        // This stub exists only to obtain a port number. It is destroyed at the end of the block,
        // and connecting to that port afterwards is refused.
        HttpStub gone([](const std::string&) { return StubReply{}; });
        closed_port = gone.port();
    }
    RegistryClient refused{"http://127.0.0.1:" + std::to_string(closed_port), std::chrono::milliseconds(15000), &cache};
    auto r = fetch_registry(refused, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Failed to fetch MCP registry: ", 0), 0u) << r.error();

    RegistryClient bad_base{"::not a base", std::chrono::milliseconds(15000), &cache};
    EXPECT_EQ(fetch_registry(bad_base, std::nullopt).error().rfind("Failed to fetch MCP registry: ", 0), 0u);

    // A redirect that fails (its target unreachable, a loop, a scheme refused) fails the fetch.
    for (std::string to : {"http://127.0.0.1:" + std::to_string(closed_port) + "/", std::string("/v0.1/servers"),
                           std::string("file:///etc/passwd")}) {
        // The stub gives the same redirect to whatever is requested, so the target /v0.1/servers
        // leads back to itself and makes the loop. The target is captured by value, giving the
        // handler its own copy.
        HttpStub moved([to](const std::string&) {
            StubReply r{301, "text/html", "moved"};
            r.headers = {"Location: " + to};
            return r;
        });
        auto m = fetch_registry(RegistryClient{moved.base(), std::chrono::milliseconds(15000), &cache}, std::nullopt);
        ASSERT_FALSE(m) << to;
        EXPECT_EQ(m.error().rfind("Failed to fetch MCP registry: ", 0), 0u) << m.error();
    }

    HttpStub stall([](const std::string&) {
        StubReply s;
        s.body = R"({"servers":[{"server":{"name":"never seen"}}]})";
        s.stall_after = 5;
        return s;
    });
    // The wait is shortened to 1500 ms because the test has to sit through it; with the 15000 ms
    // used elsewhere it would take ten times as long.
    RegistryClient stalled{stall.base(), std::chrono::milliseconds(1500), &cache};
    auto s = fetch_registry(stalled, std::nullopt);
    ASSERT_FALSE(s);
    // The reply had begun before it stalled, so the failure is worded as reading the response and
    // not as fetching it. The server named in the body must not come through from a partial
    // answer.
    EXPECT_EQ(s.error().rfind("Failed to read MCP registry response: ", 0), 0u) << s.error();

    HttpStub html([](const std::string&) { return StubReply{500, "text/html", "<html><body>oops</body></html>"}; });
    RegistryClient page{html.base(), std::chrono::milliseconds(15000), &cache};
    auto p = fetch_registry(page, std::nullopt);
    ASSERT_FALSE(p);
    // The status 500 is not what fails here: the body is parsed regardless, and HTML is not JSON.
    // The 404 further down, with a valid body, succeeds by the same rule.
    EXPECT_EQ(p.error().rfind("Failed to parse MCP registry response: ", 0), 0u) << p.error();
    EXPECT_FALSE(cache.fresh());

    // A failing status whose body is a registry answer is an answer (and is cached).
    HttpStub not_found([](const std::string&) { return StubReply{404, "application/json", R"({"servers":[]})"}; });
    RegistryClient nf{not_found.base(), std::chrono::milliseconds(15000), &cache};
    auto n = fetch_registry(nf, std::nullopt);
    ASSERT_TRUE(n) << n.error();
    EXPECT_TRUE(n->empty());
    // An empty list is stored like any other, so fresh() tells whether something was stored, not
    // whether servers were found. The stale check below needs this filled slot.
    EXPECT_TRUE(cache.fresh());

    // A stale slot is never answered for a failed fetch.
    t += std::chrono::seconds(300);
    // The slot is now exactly 300 seconds old. The refused connection has to surface as an error
    // even though an older listing is still at hand.
    EXPECT_FALSE(fetch_registry(refused, std::nullopt));
    EXPECT_FALSE(cache.fresh());
}

TEST(McpRegistryClient, BodyDecodedByItsCharset) {
    HttpStub stub([](const std::string&) {
        // In ISO-8859-1 the single byte E9 is é, but followed by a quote it is not valid UTF-8.
        // The body can be parsed as JSON text only after it has been converted by the charset in
        // the content type.
        return StubReply{200, "application/json; charset=iso-8859-1",
                         "{\"servers\":[{\"server\":{\"name\":\"caf\xE9\"}}]}"};
    });
    // A client may have no cache at all. The fetch below is a search, which does not use the slot
    // in any case.
    RegistryClient client{stub.base(), std::chrono::milliseconds(15000), nullptr};
    auto r = fetch_registry(client, std::string("x"));
    ASSERT_TRUE(r) << r.error();
    // The one byte E9 has become the two bytes C3 A9, so names reach the caller as UTF-8 whatever
    // charset this reply used.
    EXPECT_EQ(r->at(0).name, "caf\xC3\xA9");
}

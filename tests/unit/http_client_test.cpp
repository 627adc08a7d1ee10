/*
 * Runs http_get against local stub servers and checks which of its two results comes back: a
 * response, whatever its status, or a failure that names the stage where it broke, the request or
 * the body. Each stub answers through a handler that is given the request's head, and it keeps the
 * heads it received for the test to inspect. Callbacks on the request are tested for seeing the
 * status, the body's bytes and the progress. Decoding body text and percent-encoding are checked
 * without a server.
 */
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include "http_stub.hpp"

using namespace marnel::platform;
using marnel::testkit::HttpStub;
using marnel::testkit::StubReply;

namespace {

// Leaves the timeout, the body limit and the callbacks at their defaults; tests that need them set
// them on the returned request.
HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.url = url;
    r.headers = {{"User-Agent", "Marnel/1.0"}, {"Accept", "application/json"}};
    return r;
}

}  // namespace

TEST(HttpClient, AnswersTheBodyAndSendsTheHeaders) {
    HttpStub stub([](const std::string&) { return StubReply{404, "application/json", "{\"servers\":[]}"}; });
    auto r = http_get(get(stub.base() + "/v0.1/servers?limit=50"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(r));
    const auto& resp = std::get<HttpResponse>(r);
    EXPECT_EQ(resp.status, 404);  // a failing status still delivers its body
    EXPECT_EQ(resp.body, "{\"servers\":[]}");
    ASSERT_EQ(stub.heads().size(), 1u);
    const std::string head = stub.heads()[0];
    // Searching backwards from position 0 can match only at the start, so this checks the whole
    // request line, query included.
    EXPECT_EQ(head.rfind("GET /v0.1/servers?limit=50 HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("User-Agent: Marnel/1.0\r\n"), std::string::npos);
    EXPECT_NE(head.find("Accept: application/json\r\n"), std::string::npos);
}

TEST(HttpClient, FailuresSayWhetherTheRequestOrTheBodyFailed) {
    // A closed port: nothing connects.
    int closed_port;
    {
        // This stub lives only long enough to learn a port number; once the block ends, nothing is
        // expected to listen there.
        HttpStub gone([](const std::string&) { return StubReply{}; });
        closed_port = gone.port();
    }
    auto refused = http_get(get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(refused));
    EXPECT_EQ(std::get<HttpFailure>(refused).stage, HttpFailure::Stage::Request);
    EXPECT_FALSE(std::get<HttpFailure>(refused).message.empty());

    auto bad_url = http_get(get("not a url"));
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(bad_url));
    EXPECT_EQ(std::get<HttpFailure>(bad_url).stage, HttpFailure::Stage::Request);

    auto other_scheme = http_get(get("file:///etc/passwd"));
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(other_scheme));

    // Headers in, body stalls: the time runs out while the body is read.
    HttpStub stall([](const std::string&) {
        StubReply r;
        r.body = std::string(1000, 'x');
        // Only 10 of the 1000 body bytes go out, so the request stage is over and the timeout
        // below has to fall in the body.
        r.stall_after = 10;
        return r;
    });
    HttpRequest slow = get(stall.base() + "/");
    slow.timeout = std::chrono::milliseconds(2000);
    auto stalled = http_get(slow);
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(stalled));
    EXPECT_EQ(std::get<HttpFailure>(stalled).stage, HttpFailure::Stage::Body);

    // A body past the limit fails its read instead of filling memory.
    HttpStub big([](const std::string&) { return StubReply{200, "text/plain", std::string(5000, 'y')}; });
    HttpRequest capped = get(big.base() + "/");
    // The body is 5000 bytes, five times this limit.
    capped.max_body = 1000;
    auto too_big = http_get(capped);
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(too_big));
    EXPECT_EQ(std::get<HttpFailure>(too_big).stage, HttpFailure::Stage::Body);
}

TEST(HttpClient, AFailedRedirectIsAFailedRequest) {
    int closed_port;
    {
        HttpStub gone([](const std::string&) { return StubReply{}; });
        closed_port = gone.port();
    }
    // Builds a stub handler that answers every request with a 302 to one place. The inner lambda
    // copies the target, since the parameter is gone by the time a request arrives.
    auto redirect = [](std::string to) {
        return [to](const std::string&) {
            StubReply r{302, "text/html", "<a>moved</a>"};
            r.headers = {"Location: " + to};
            return r;
        };
    };
    HttpStub unreachable(redirect("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
    // The stub answers /again with the same redirect, so the chain has no end and only the
    // client's own limit stops it.
    HttpStub loop(redirect("/again"));
    HttpStub file(redirect("file:///etc/passwd"));
    HttpStub ftp(redirect("ftp://127.0.0.1/x"));
    for (const HttpStub* stub : {&unreachable, &loop, &file, &ftp}) {
        auto r = http_get(get(stub->base() + "/"));
        ASSERT_TRUE(std::holds_alternative<HttpFailure>(r)) << stub->base();
        EXPECT_EQ(std::get<HttpFailure>(r).stage, HttpFailure::Stage::Request) << std::get<HttpFailure>(r).message;
    }
    // More than five requests show that the failure came from giving up on the chain, not from
    // refusing the first redirect.
    EXPECT_GT(loop.heads().size(), 5u) << "the loop was followed";

    // A redirect that arrives is followed to its answer, and a body failing there is the body's.
    HttpStub target([](const std::string& head) {
        StubReply r{200, "application/json", "{\"servers\":[]}"};
        // The space after the path makes this match /stall exactly; /answer gets the full body.
        if (head.starts_with("GET /stall ")) r.stall_after = 3;
        return r;
    });
    HttpStub moved(redirect(target.base() + "/answer"));
    auto followed = http_get(get(moved.base() + "/"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(followed));
    EXPECT_EQ(std::get<HttpResponse>(followed).body, "{\"servers\":[]}");
    // The redirect itself succeeds here and the target then stops after 3 of its 14 body bytes, so
    // the failure belongs to the body stage although a redirect came first.
    HttpStub to_stall(redirect(target.base() + "/stall"));
    HttpRequest slow = get(to_stall.base() + "/");
    slow.timeout = std::chrono::milliseconds(1500);
    auto stalled = http_get(slow);
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(stalled));
    EXPECT_EQ(std::get<HttpFailure>(stalled).stage, HttpFailure::Stage::Body);
}

TEST(HttpClient, SinkAndProgressSeeEveryByte) {
    // Large enough that it may arrive in several pieces, which is why the sink below appends
    // instead of assigning.
    const std::string payload(300000, 'z');
    HttpStub stub([&](const std::string&) { return StubReply{200, "application/octet-stream", payload}; });
    HttpRequest r = get(stub.base() + "/pkg");
    std::string got;
    uint64_t last = 0, total = 0;
    r.sink = [&](const char* d, size_t n) {
        got.append(d, n);
        return true;
    };
    // Keeps only the latest values, so after the transfer both must equal the payload's size:
    // everything received, out of the full length.
    r.progress = [&](uint64_t now, uint64_t all) {
        last = now;
        total = all;
        return true;
    };
    auto res = http_get(r);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(res));
    // Bytes handed to a sink are not also collected in the response.
    EXPECT_TRUE(std::get<HttpResponse>(res).body.empty());
    EXPECT_EQ(got, payload);
    EXPECT_EQ(last, payload.size());
    EXPECT_EQ(total, payload.size());
}

TEST(HttpClient, BodyTextFollowsTheCharset) {
    // The result is always UTF-8. Latin-1 byte E9 becomes the two bytes C3 A9, and FF, which is
    // never valid in UTF-8, becomes the replacement character EF BF BD. A quoted charset name is
    // understood, and an unknown one still lets plain ASCII through.
    struct Case {
        const char* type;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"application/json", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"text/html; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
        {"text/html; charset=\"utf-8\"", "a\xffz", "a\xef\xbf\xbdz"},
        {"text/plain; charset=no-such-charset", "ok", "ok"},
    };
    for (const auto& c : cases) {
        HttpResponse r;
        r.content_type = c.type;
        r.body = c.bytes;
        EXPECT_EQ(body_text(r), c.text) << c.type;
    }
}

TEST(HttpClient, PercentEncodingKeepsOnlyUnreservedBytes) {
    // Encoding works byte by byte with uppercase hex digits: a space is 20 and becomes %20, and
    // the two-byte é below becomes %C3%A9.
    EXPECT_EQ(percent_encode("a b&c"), "a%20b%26c");
    EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
    EXPECT_EQ(percent_encode("\xc3\xa9/?"), "%C3%A9%2F%3F");
    EXPECT_EQ(percent_encode(""), "");
}

TEST(HttpClient, TheResponseHookSeesStatusAndLengthBeforeTheBody) {
    HttpStub stub([](const std::string&) { return StubReply{503, "text/plain", "busy busy"}; });
    long status = 0;
    uint64_t length = 0;
    bool body_seen = false;
    HttpRequest req = get(stub.base() + "/pkg");
    // Returning false ends the transfer before the body is delivered. The result is then a failure
    // with the message "refused", though the server did answer; the status and the length of 9,
    // the size of "busy busy", have already been passed in.
    req.on_response = [&](long s, uint64_t n) {
        status = s;
        length = n;
        return false;
    };
    // The assignment both records the call and gives the true that a sink returns to go on.
    req.sink = [&](const char*, size_t) { return body_seen = true; };
    auto r = http_get(req);
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(r));
    EXPECT_EQ(std::get<HttpFailure>(r).message, "refused");
    EXPECT_EQ(status, 503);
    EXPECT_EQ(length, 9u);
    EXPECT_FALSE(body_seen);
}

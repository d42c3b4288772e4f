/*
 * Runs HttpLibraryTransport against a fake HTTP client that holds canned answers per URL and
 * records each request. A test registers answers, calls get_conditional or get_bytes, then checks
 * both the returned variant and the recorded requests. The request log matters as much as the
 * result, because it shows which URLs were contacted before a refusal. Answers have to be
 * registered before the call that needs them, and the table tests build a new client for each row
 * so that no answer or request carries over.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "library/asset_url_policy.h"
#include "library/library_transport.h"
#include "platform/http/fake_client.h"

namespace velm::library {
namespace {

const std::string catalog = "https://library.velm-reader.app/library/catalog-v1.json";
const std::string asset = "https://library.velm-reader.app/downloads/library/v1/a.velm";

class Transport : public ::testing::Test {
protected:
    // Must stay above the transport: members are initialized in declaration order, and the
    // transport's initializer reads this pointer.
    std::shared_ptr<http::FakeClient> client = std::make_shared<http::FakeClient>();
    HttpLibraryTransport transport{client};

    // Reduces a result to its refusal code. A Body and a NotModified both give "", so an empty
    // string means only that nothing was refused.
    std::string code(const ConditionalResult& result)
    {
        auto* refusal = std::get_if<Refusal>(&result);
        return refusal ? refusal->code : "";
    }
};

TEST_F(Transport, UrlsOffTheAllowListAreNeverRequested)
{
    // One URL each for a foreign host, plain http on the right host, and a non-web scheme.
    for (const char* url : {"https://example.com/library/catalog-v1.json", "http://library.velm-reader.app/x.velm",
                            "file:///etc/passwd"}) {
        EXPECT_EQ(code(transport.get_conditional(url, 100, std::nullopt)), "reader.library.url-disallowed") << url;
    }
    // An empty log shows the refusal came from the URL check and not from a failed request.
    EXPECT_TRUE(client->requests().empty());

    // A null client has to end in a refusal code, not a crash. The URL used here is an allowed
    // one, so the URL check cannot be what refuses it.
    HttpLibraryTransport without_client{nullptr};
    EXPECT_EQ(code(without_client.get_conditional(catalog, 100, std::nullopt)), "reader.library.transport-unavailable");
}

TEST_F(Transport, RequestCarriesHeadersTimeoutsAndTheLimit)
{
    client->answer(catalog, 200, "{}");
    client->answer(asset, 200, "PK");
    // The three calls differ in ETag: a normal one, one of 257 characters and an empty one. The
    // limits sit one byte apart, and the request with 524,288 expects a 15 second timeout while
    // the one with 524,289 expects 45.
    transport.get_conditional(catalog, 524'288, std::string("\"v1\""));
    transport.get_conditional(asset, 524'289, std::string(257, 'e'));
    transport.get_conditional(asset, 524'289, std::string());
    auto requests = client->requests();
    // Stops the test here on a wrong count, since the checks below index up to requests[2].
    ASSERT_EQ(requests.size(), 3u);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Vectors compare element by element, so the order of the headers is checked as well as their
    // content.
    EXPECT_EQ(requests[0].headers, (Headers{{"Accept", "application/json, application/octet-stream, */*"},
                                            {"User-Agent", "VELM-Reader/0.3.10"},
                                            {"If-None-Match", "\"v1\""}}));
    EXPECT_EQ(requests[0].timeout, std::chrono::seconds(15));
    EXPECT_EQ(requests[0].connect_timeout, std::chrono::seconds(8));
    EXPECT_EQ(requests[0].max_body, 524'288u);
    // Too long or empty ETags are not sent.
    EXPECT_EQ(requests[1].headers.size(), 2u);
    // The two that remain are Accept and User-Agent; a rejected ETag drops only its own header and
    // the request still goes out.
    EXPECT_EQ(requests[2].headers.size(), 2u);
    EXPECT_EQ(requests[1].timeout, std::chrono::seconds(45));
}

TEST_F(Transport, StatusesAndBodies)
{
    // The answer is either a response or a transport failure. An empty expected_code marks a row
    // that must yield a Body.
    struct Case {
        const char* name;
        http::Result answer;
        std::size_t limit;
        std::string expected_code;
    };
    auto response = [](int status, std::size_t body_size) {
        http::Response r;
        r.status = status;
        r.body.assign(body_size, 'x');
        return http::Result(r);
    };
    // The limit is inclusive: 10 bytes against a limit of 10 pass, 11 are refused. The 404 and 500
    // rows carry 3 bytes, well within the limit, so their refusal can only come from the status.
    // All three connection failures share one code.
    const Case cases[] = {
        {"exact_limit", response(200, 10), 10, ""},
        {"one_over", response(200, 11), 10, "reader.library.size-limit"},
        {"empty", response(200, 0), 10, "reader.library.empty-response"},
        {"not_found", response(404, 3), 10, "reader.library.http-failed"},
        {"server_error", response(500, 3), 10, "reader.library.http-failed"},
        {"no_connection", std::unexpected(http::Failure::connect), 10, "reader.library.network-failed"},
        {"timeout", std::unexpected(http::Failure::timeout), 10, "reader.library.network-failed"},
        {"broken_read", std::unexpected(http::Failure::read), 10, "reader.library.network-failed"},
    };
    for (const auto& c : cases) {
        auto fresh = std::make_shared<http::FakeClient>();
        fresh->answer(catalog, c.answer);
        HttpLibraryTransport t{fresh};
        auto result = t.get_conditional(catalog, c.limit, std::nullopt);
        EXPECT_EQ(code(result), c.expected_code) << c.name;
        if (c.expected_code.empty()) {
            // Compares with the limit, not with the body that was sent, so an accepted row added
            // to the table needs a body that exactly fills its limit.
            EXPECT_EQ(std::get<Body>(result).bytes.size(), c.limit) << c.name;
        }
    }
}

TEST_F(Transport, NotModifiedOnlyForConditionalRequests)
{
    // A 304 makes sense only as the reply to an ETag. The first call sends one and gets
    // NotModified; get_bytes has no ETag parameter, so the same status is refused like other
    // failed statuses.
    client->answer(catalog, 304);
    EXPECT_TRUE(std::holds_alternative<NotModified>(transport.get_conditional(catalog, 100, std::string("e"))));
    auto bytes = transport.get_bytes(catalog, 100);
    ASSERT_TRUE(std::holds_alternative<Refusal>(bytes));
    EXPECT_EQ(std::get<Refusal>(bytes).code, "reader.library.http-failed");
}

TEST_F(Transport, EtagsAreKeptOnlyWhenPlainAndShort)
{
    // Each pair is the header received and the ETag kept. Blanks are trimmed first, so a value of
    // blanks alone counts as none. 256 characters are kept and 257 are not, and bytes outside
    // ASCII drop the whole value.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"\"abc\"", "\"abc\""},
        {"  W/\"abc\"\t", "W/\"abc\""},
        {std::string(256, 'e'), std::string(256, 'e')},
        {std::string(257, 'e'), std::nullopt},
        {"\"caf\xc3\xa9\"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [header, expected] : cases) {
        auto fresh = std::make_shared<http::FakeClient>();
        fresh->answer(catalog, 200, "{}", {{"etag", header}});
        HttpLibraryTransport t{fresh};
        auto result = t.get_conditional(catalog, 100, std::nullopt);
        // An unusable ETag costs only the tag; the body is still delivered.
        ASSERT_TRUE(std::holds_alternative<Body>(result)) << header;
        EXPECT_EQ(std::get<Body>(result).etag, expected) << header;
        EXPECT_EQ(std::get<Body>(result).bytes.size(), 2u);
    }
}

TEST_F(Transport, RedirectsAreCheckedHopByHopAndAtMostThreeAreFollowed)
{
    const std::string hops[] = {
        asset,
        "https://github.com/tarsel/velm-assets/releases/download/v1/a.velm",
        "https://objects.githubusercontent.com/one?sig=1",
        "https://release-assets.githubusercontent.com/two",
        "https://objects.githubusercontent.com/three",
    };
    // Registers hop 0 to 1, 1 to 2 and 2 to 3, which makes three redirects before the 200 at
    // hops[3].
    for (int i = 0; i < 3; ++i)
        client->answer(hops[i], 302, "", {{"location", hops[i + 1]}});
    client->answer(hops[3], 200, "PKbody");
    auto result = transport.get_bytes(hops[0], 100);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result));
    // Four requests are the first one plus three followed redirects, in that order.
    EXPECT_EQ(client->requested_urls(), (std::vector<std::string>{hops[0], hops[1], hops[2], hops[3]}));
}

TEST_F(Transport, AFourthRedirectOrADisallowedTargetIsNotFollowed)
{
    const std::string hops[] = {
        asset,
        "https://objects.githubusercontent.com/1",
        "https://objects.githubusercontent.com/2",
        "https://objects.githubusercontent.com/3",
        "https://objects.githubusercontent.com/4",
    };
    for (int i = 0; i < 4; ++i)
        client->answer(hops[i], 301, "", {{"location", hops[i + 1]}});
    // The last hop would answer with success, so the refusal has to come from the redirect count
    // and not from a missing answer.
    client->answer(hops[4], 200, "PK");
    EXPECT_EQ(code(transport.get_conditional(hops[0], 100, std::nullopt)), "reader.library.http-failed");
    // hops[0] to hops[3] are requested; the redirect that hops[3] returns is the fourth and is
    // left alone.
    EXPECT_EQ(client->requests().size(), 4u);

    auto other = std::make_shared<http::FakeClient>();
    other->answer(catalog, 302, "", {{"location", "https://evil.example/catalog.json"}});
    // Given a working answer so that only the check on the target can keep it from being fetched.
    other->answer("https://evil.example/catalog.json", 200, "{}");
    HttpLibraryTransport t{other};
    EXPECT_EQ(code(t.get_conditional(catalog, 100, std::nullopt)), "reader.library.http-failed");
    EXPECT_EQ(other->requested_urls(), (std::vector<std::string>{catalog}));
}

// A Location without a leading "/" is relative to the URL that answered; what
// it resolves to goes through the same allow-list as any other hop.
TEST_F(Transport, RelativeLocationsAreResolvedAgainstTheRequestAndThenChecked)
{
    struct Case {
        const char* location;
        std::string followed; // empty: not followed
    };
    // The asset URL without its last segment, which is where a plain relative name resolves.
    const std::string dir = "https://library.velm-reader.app/downloads/library/v1/";
    // For "../v1/d.velm" the step up removes "v1" and the reference adds it back, giving the same
    // directory. A leading "//" keeps only the https scheme, and a leading "/" restarts at the
    // root of the host. An empty Location is not followed at all.
    const Case cases[] = {
        {"b.velm", dir + "b.velm"},
        {"./c.velm", dir + "c.velm"},
        {"../v1/d.velm", dir + "d.velm"},
        // Resolved, then refused by the policy like an absolute URL would be.
        {"./b.velm?x=1", ""},
        {"../v2/b.velm", ""},
        {"//objects.githubusercontent.com/blob", "https://objects.githubusercontent.com/blob"},
        {"/library/catalog-v1.json", catalog},
        {"../../../../../../etc/passwd", ""},
        {"//evil.example/b.velm", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto fake = std::make_shared<http::FakeClient>();
        fake->answer(asset, 302, "", {{"location", c.location}});
        if (!c.followed.empty())
            fake->answer(c.followed, 200, "PKbody");
        HttpLibraryTransport t{fake};
        auto result = t.get_conditional(asset, 100, std::nullopt);
        if (c.followed.empty()) {
            EXPECT_EQ(code(result), "reader.library.http-failed") << c.location;
            // Only the asset itself was contacted, so the refused target was never requested.
            EXPECT_EQ(fake->requested_urls(), (std::vector<std::string>{asset})) << c.location;
        } else {
            EXPECT_TRUE(std::holds_alternative<Body>(result)) << c.location;
            EXPECT_EQ(fake->requested_urls(), (std::vector<std::string>{asset, c.followed})) << c.location;
        }
    }
}

} // namespace
} // namespace velm::library

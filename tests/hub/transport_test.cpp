/*
 * Tests the layer that turns one URL into bytes or a reason code. Index mode takes a single fixed
 * URL and refuses redirects, while download mode takes allow-listed URLs and follows a few
 * redirects, checking each target before asking for it. The fake client records the requests, so
 * the tests can check headers, timeouts and limits, and can tell a URL that was refused from one
 * that was asked and failed.
 */
#include <gtest/gtest.h>

#include <string>

#include "hub/hub_transport.h"
#include "hub_fixtures.h"

namespace velm::hub {
namespace {

using namespace velm::hub::test;

class Transport : public ::testing::Test {
protected:
    FakeNetwork network;
    // Keeps a pointer to network through its factory, so network has to be declared first.
    HttpHubTransport transport = network.transport();

    // Success gives an empty string, so a request that wrongly succeeds cannot pass for an
    // expected reason code.
    std::string code(const BytesResult& result) { return result ? "" : result.error(); }
    // Errors are put in angle brackets to keep them apart from a body with the same text, which
    // lets one column of a table hold either outcome.
    std::string text(const BytesResult& result)
    {
        return result ? std::string(result->begin(), result->end()) : "<" + result.error() + ">";
    }
};

TEST_F(Transport, IndexModeTakesOnlyTheIndexUrlAndNoRedirect)
{
    for (const std::string& url : {index_url + "?x=1", std::string("https://hub.velm-reader.app/other.json"), primary})
        EXPECT_EQ(code(transport.get_bytes(url, 100, Mode::index)), "reader.hub.url-disallowed") << url;
    EXPECT_TRUE(network.client->requests().empty());

    // The target is the index URL itself, which index mode would accept if asked directly. The
    // failure and the single request show that the redirect as such is refused, not its address.
    network.client->answer(index_url, 302, "", {{"location", index_url}});
    EXPECT_EQ(code(transport.get_bytes(" " + index_url + " ", 100, Mode::index)), "reader.hub.http-failed");
    ASSERT_EQ(network.client->requests().size(), 1u);
    const auto request = network.client->requests().front();
    // The URL was passed with a space on each side; what is sent is the trimmed form.
    EXPECT_EQ(request.url, index_url);
    EXPECT_EQ(request.timeout, std::chrono::seconds(15));
    EXPECT_EQ(request.connect_timeout, std::chrono::seconds(8));
    // The caller's limit is handed to the client, so an oversized body can be stopped while it is
    // being read.
    EXPECT_EQ(request.max_body, 100u);
    using Header = std::pair<std::string, std::string>;
    EXPECT_EQ(request.headers,
              (std::vector<Header>{{"Accept", "application/json"}, {"User-Agent", "VELM-Reader/0.3.10"}}));
}

TEST_F(Transport, DownloadRequestsCarryTheirHeadersAndEachBuildsAClient)
{
    network.client->answer(primary, 200, "abcd");
    EXPECT_EQ(text(transport.get_bytes(primary, 100, Mode::download)), "abcd");
    EXPECT_EQ(text(transport.get_bytes(primary, 100, Mode::download)), "abcd");
    // The factory runs once for each get_bytes() call, and no client is kept between them.
    EXPECT_EQ(network.clients_built, 2);
    const auto request = network.client->requests().front();
    EXPECT_EQ(request.timeout, std::chrono::seconds(45));
    EXPECT_EQ(request.headers.front().second, "application/octet-stream, */*");

    // From here the factory returns null, which has its own code and is not reported as being
    // offline.
    network.can_build = false;
    EXPECT_EQ(code(transport.get_bytes(primary, 100, Mode::download)), "reader.hub.transport-unavailable");
}

TEST_F(Transport, AnswersBecomeReasonCodes)
{
    struct Case {
        const char* name;
        http::Result answer;
        std::string expected;
    };
    // Builds a scripted response. The over argument sets the flag by which a client reports that
    // the body went past its limit.
    auto response = [](int status, std::string body, std::map<std::string, std::string> headers = {},
                       bool over = false) {
        http::Response r;
        r.status = status;
        r.body.assign(body.begin(), body.end());
        r.headers = std::move(headers);
        r.over_limit = over;
        return http::Result(std::move(r));
    };
    // The cases are fetched with a limit of 10. Ten bytes pass, and eleven with the flag set fail.
    // A declared length of 11 is refused even though just one byte arrives, so the header alone is
    // enough to fail a response.
    const Case cases[] = {
        {"exactly the limit", response(200, std::string(10, 'x')), std::string(10, 'x')},
        {"one byte over", response(200, std::string(11, 'x'), {}, true), "<reader.hub.size-limit>"},
        {"declared too long", response(200, "x", {{"content-length", "11"}}), "<reader.hub.size-limit>"},
        {"declared within", response(200, "x", {{"content-length", "10"}}), "x"},
        {"empty", response(200, ""), "<reader.hub.empty-response>"},
        {"not found", response(404, "nope"), "<reader.hub.http-failed>"},
        {"no connection", http::Result(std::unexpected(http::Failure::connect)), "<reader.hub.offline>"},
        {"broken body", http::Result(std::unexpected(http::Failure::read)), "<reader.hub.offline>"},
    };
    for (const auto& c : cases) {
        FakeNetwork fresh;
        fresh.client->answer(primary, c.answer);
        EXPECT_EQ(text(fresh.transport().get_bytes(primary, 10, Mode::download)), c.expected) << c.name;
    }
}

TEST_F(Transport, RedirectsAreFollowedOnlyToAllowedUrlsAndAtMostThreeTimes)
{
    const std::string hop1 = "https://objects.githubusercontent.com/1";
    const std::string hop2 = "https://objects.githubusercontent.com/2";
    const std::string hop3 = "https://release-assets.githubusercontent.com/3";
    const std::string hop4 = "https://release-assets.githubusercontent.com/4";
    // Three redirects make four requests. The answer of hop1 gives the relative location "/2",
    // which resolves against hop1 and so becomes hop2.
    network.client->answer(primary, 302, "", {{"location", hop1}});
    network.client->answer(hop1, 301, "", {{"location", "/2"}});
    network.client->answer(hop2, 307, "", {{"location", hop3}});
    network.client->answer(hop3, 200, "done");
    EXPECT_EQ(text(transport.get_bytes(primary, 100, Mode::download)), "done");
    EXPECT_EQ(network.client->requested_urls(), (std::vector<std::string>{primary, hop1, hop2, hop3}));

    // A fourth redirect is not followed: the redirect answer is final.
    FakeNetwork longer;
    longer.client->answer(primary, 302, "", {{"location", hop1}});
    longer.client->answer(hop1, 302, "", {{"location", hop2}});
    longer.client->answer(hop2, 302, "", {{"location", hop3}});
    longer.client->answer(hop3, 308, "", {{"location", hop4}});
    // This answer is ready but must stay unused: a transport that followed one redirect too many
    // would return "never" instead of failing.
    longer.client->answer(hop4, 200, "never");
    EXPECT_EQ(code(longer.transport().get_bytes(primary, 100, Mode::download)), "reader.hub.http-failed");
    EXPECT_EQ(longer.client->requested_urls(), (std::vector<std::string>{primary, hop1, hop2, hop3}));

    // A redirect to a refused URL is never requested.
    for (const std::string& target :
         {std::string("https://127.0.0.1/a.velm"), std::string("https://example.com/a.velm"),
          std::string("http://objects.githubusercontent.com/x"), std::string("https://localhost/x")}) {
        FakeNetwork refused;
        refused.client->answer(primary, 302, "", {{"location", target}});
        // The refused target would answer if asked, so following the redirect would show up as a
        // success. The targets cover a loopback address, an unlisted host, a listed host over
        // plain http, and localhost.
        refused.client->answer(target, 200, "never");
        EXPECT_EQ(code(refused.transport().get_bytes(primary, 100, Mode::download)), "reader.hub.http-failed")
            << target;
        EXPECT_EQ(refused.client->requested_urls(), std::vector<std::string>{primary}) << target;
    }
}

} // namespace
} // namespace velm::hub

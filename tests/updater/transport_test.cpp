/*
 * Drives HttpUpdateTransport with a fake HTTP client, so no test touches the network. A test
 * queues answers by URL, makes one call, and then checks the result, the reason code or the
 * requests that the fake recorded. Manifest fetches return their body in memory under a size
 * limit, while artifact downloads stream to a file and report its length and hash. A test that
 * makes a second, independent call first swaps in a new client through fresh(), because queued
 * answers and recorded requests would otherwise carry over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "updater_fixtures.h"

using namespace velm;
using namespace velm::updater;

namespace {

const std::string source = "https://dl.velm-reader.app/reader/latest.json";
// Accepted as the target of a redirect, but refused as the address a download starts from.
const std::string asset = "https://objects.githubusercontent.com/blob/1";
const std::string artifact = "https://dl.velm-reader.app/reader/velm.AppImage";

std::string header(const http::Request& request, const std::string& name)
{
    for (const auto& [key, value] : request.headers)
        if (key == name)
            return value;
    return "<none>";
}

std::string text(const std::vector<std::uint8_t>& body)
{
    return {body.begin(), body.end()};
}

// Gives "ok" or the reason code, so both outcomes compare as strings.
template<typename T>
std::string code_of(const Outcome<T>& outcome)
{
    return outcome ? "ok" : outcome.error();
}

struct Transport : ::testing::Test {
    // Shared with the transport, so a test can queue answers and read the requests while the
    // transport uses the same object.
    std::shared_ptr<http::FakeClient> client = std::make_shared<http::FakeClient>();
    // One fake fills both client slots, so whichever slot a call uses, its requests end up in the
    // same record.
    std::unique_ptr<HttpUpdateTransport> owned = std::make_unique<HttpUpdateTransport>(client, client);
    // Stays valid across fresh(), which assigns into the object that `owned` points to and doesn't
    // replace the pointer.
    HttpUpdateTransport& transport = *owned;

    // Starts over with a client that has no answers queued.
    void fresh()
    {
        client = std::make_shared<http::FakeClient>();
        *owned = HttpUpdateTransport(client, client);
    }
};

} // namespace

TEST_F(Transport, ConditionalRequestHeadersAndEntityTag)
{
    // The blanks and the tab around the tag must be trimmed, while the quotes belong to the tag
    // and stay.
    client->answer(source, 200, "{}", {{"etag", "  \"v1\"\t"}});
    auto fetched = transport.get_conditional(source, 100, std::string("\"v0\""));
    ASSERT_TRUE(fetched);
    // Refers into `fetched`, so it can't be used once `fetched` is assigned again further down.
    auto& body = std::get<Fetched>(*fetched);
    EXPECT_EQ(text(body.body), "{}");
    EXPECT_EQ(body.etag, "\"v1\"");
    auto sent = client->requests().at(0);
    EXPECT_EQ(header(sent, "User-Agent"), "VELM-Reader/0.3.10");
    EXPECT_EQ(header(sent, "Accept"), "application/json");
    EXPECT_EQ(header(sent, "If-None-Match"), "\"v0\"");
    EXPECT_EQ(sent.timeout, std::chrono::seconds(10));
    EXPECT_EQ(sent.connect_timeout, std::chrono::seconds(6));

    // An entity tag of 257 bytes is neither sent nor taken.
    fresh();
    client->answer(source, 200, "{}", {{"etag", std::string(257, 'e')}});
    fetched = transport.get_conditional(source, 100, std::string(257, 'e'));
    ASSERT_TRUE(fetched);
    // The response still counts as a success; it is just the tag that gets dropped.
    EXPECT_FALSE(std::get<Fetched>(*fetched).etag);
    EXPECT_EQ(header(client->requests().at(0), "If-None-Match"), "<none>");
}

// Transport trouble, bad statuses and oversized bodies each end in a fixed reason code, and a 304
// isn't an error but a result of its own.
TEST_F(Transport, StatusesAndFailuresBecomeReasonCodes)
{
    struct Case {
        std::string what;
        http::Result answer;
        std::string code; // empty: NotModified
    };
    // Builds a response with no body, so the outcome rests on the status and the headers.
    auto status = [](int code, std::map<std::string, std::string> headers = {}) {
        http::Response response;
        response.status = code;
        response.headers = std::move(headers);
        return http::Result(response);
    };
    // The row announcing 101 bytes has an empty body: the header alone is enough to go over the
    // limit of 100. The 304 row gives NotModified even though no tag was sent.
    const std::vector<Case> cases{
        {"304 without If-None-Match", status(304), ""},
        {"server error", status(500), "reader.update.http-failed"},
        {"connection", std::unexpected(http::Failure::connect), "reader.update.network-unavailable"},
        {"time limit", std::unexpected(http::Failure::timeout), "reader.update.network-unavailable"},
        {"broken body", std::unexpected(http::Failure::read), "reader.update.read-failed"},
        {"announced too large", status(200, {{"content-length", "101"}}), "reader.update.manifest-size-invalid"},
        {"redirect to a refused host", status(302, {{"location", "https://evil.example/latest.json"}}),
         "reader.update.http-failed"},
    };
    for (const auto& c : cases) {
        // A client per row, since the rows all queue their answer under the same URL.
        auto one = std::make_shared<http::FakeClient>();
        one->answer(source, c.answer);
        HttpUpdateTransport t(one, one);
        auto fetched = t.get_conditional(source, 100, std::nullopt);
        if (c.code.empty()) {
            ASSERT_TRUE(fetched) << c.what;
            EXPECT_TRUE(std::holds_alternative<NotModified>(*fetched)) << c.what;
        } else {
            EXPECT_EQ(code_of(fetched), c.code) << c.what;
        }
    }
    // A refused host has its own code when the caller names it; reached through a redirect, as in
    // the table, it ends as http-failed.
    EXPECT_EQ(code_of(transport.get_conditional("https://evil.example/latest.json", 100, std::nullopt)),
              "reader.update.url-not-allowed");
    HttpUpdateTransport without(nullptr, nullptr);
    EXPECT_EQ(code_of(without.get_conditional(source, 100, std::nullopt)), "reader.update.transport-unavailable");
    // The absent client is reported ahead of the unusable path, so the download stops before it
    // gets to the file.
    EXPECT_EQ(code_of(without.download_artifact_to_file(artifact, "/nonexistent/x", 10)),
              "reader.update.transport-unavailable");
}

// With a limit of 100, a body of 100 bytes passes and one of 101 fails, whether or not a
// content-length header announces it.
TEST_F(Transport, ManifestBodyLimitIsInclusive)
{
    client->answer(source, 200, std::string(100, 'x'));
    EXPECT_EQ(code_of(transport.get_conditional(source, 100, std::nullopt)), "ok");
    fresh();
    client->answer(source, 200, std::string(101, 'x'));
    EXPECT_EQ(code_of(transport.get_conditional(source, 100, std::nullopt)), "reader.update.manifest-size-invalid");
    fresh();
    client->answer(source, 200, std::string(101, 'x'), {{"content-length", "101"}});
    EXPECT_EQ(code_of(transport.get_conditional(source, 100, std::nullopt)), "reader.update.manifest-size-invalid");
    // get_bytes turns a 304 into a failure.
    fresh();
    client->answer(source, 304);
    EXPECT_EQ(code_of(transport.get_bytes(source, 100)), "reader.update.http-failed");
}

TEST_F(Transport, RedirectsAreFollowedAtMostThreeTimes)
{
    auto hop = [](int n) { return "https://objects.githubusercontent.com/hop/" + std::to_string(n); };
    client->answer(source, 302, "", {{"location", hop(1)}});
    // A location without a host is resolved against the URL that sent it, so this leads to hop(2).
    client->answer(hop(1), 302, "", {{"location", "/hop/2"}});
    client->answer(hop(2), 302, "", {{"location", hop(3)}});
    client->answer(hop(3), 200, "{\"end\":3}");
    auto fetched = transport.get_conditional(source, 100, std::nullopt);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(text(std::get<Fetched>(*fetched).body), "{\"end\":3}");

    // A fourth redirect is not followed, and its answer fails the status test.
    fresh();
    client->answer(source, 302, "", {{"location", hop(1)}});
    client->answer(hop(1), 302, "", {{"location", "/hop/2"}});
    client->answer(hop(2), 302, "", {{"location", hop(3)}});
    client->answer(hop(3), 302, "", {{"location", hop(4)}});
    // Would succeed if it were asked for, so nothing but the redirect limit can make this call
    // fail.
    client->answer(hop(4), 200, "{}");
    EXPECT_EQ(code_of(transport.get_conditional(source, 100, std::nullopt)), "reader.update.http-failed");
    // Four requests: the source and three redirects. hop(4) is missing from the record.
    EXPECT_EQ(client->requested_urls(), (std::vector<std::string>{source, hop(1), hop(2), hop(3)}));
}

TEST_F(Transport, ArtifactDownloadWritesHashesAndCapsTheFile)
{
    test::TempDir dir;
    auto destination = dir / "artifact";
    client->answer(artifact, 200, "abc");
    // The cap equals the body's three bytes, so this limit is inclusive as well.
    auto written = transport.download_artifact_to_file(artifact, destination, 3);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->bytes, 3u);
    // The SHA-256 of "abc" in lower-case hex.
    EXPECT_EQ(written->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::ifstream in(destination);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");

    fresh();
    client->answer(artifact, 200, "abcd");
    // Four bytes against a cap of three.
    EXPECT_EQ(code_of(transport.download_artifact_to_file(artifact, destination, 3)),
              "reader.update.artifact-size-invalid");
    // The first download left a file at this path, so a failed one leaves neither the old content
    // nor a partial new one behind.
    EXPECT_FALSE(std::filesystem::exists(destination));

    fresh();
    client->answer(artifact, 200, "abc");
    // The parent folder doesn't exist and isn't created for the caller.
    EXPECT_EQ(code_of(transport.download_artifact_to_file(artifact, dir / "missing" / "x", 3)),
              "reader.update.write-failed");
}

TEST_F(Transport, ArtifactRedirectToSignedAssetLink)
{
    test::TempDir dir;
    const std::string signed_link = asset + "?sig=abc";
    client->answer(artifact, 302, "", {{"location", signed_link}});
    client->answer(signed_link, 200, "data");
    auto written = transport.download_artifact_to_file(artifact, dir / "a", 100);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->bytes, 4u);
    // The same link that was just followed as a redirect is refused as a starting point.
    EXPECT_EQ(code_of(transport.download_artifact_to_file(signed_link, dir / "b", 100)),
              "reader.update.url-not-allowed");
}

TEST_F(Transport, ArtifactBodyIsStreamedAndRedirectBodiesAreNotKept)
{
    test::TempDir dir;
    const std::string signed_link = asset + "?sig=abc";
    // Three pieces' worth, behind a redirect that has a body of its own.
    std::string body(150'000, 'q');
    client->answer(artifact, 302, "<html>moved</html>", {{"location", signed_link}});
    client->answer(signed_link, 200, body);
    // The cap is exactly the 150,000 bytes of the real body. Had the redirect's 18 bytes been
    // written or counted as well, the total of 150,018 would have gone over it.
    auto written = transport.download_artifact_to_file(artifact, dir / "a", body.size());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->bytes, body.size());
    EXPECT_EQ(test::read_file(dir / "a"), body);
    // Nothing was held back for the caller: the requests streamed their bodies.
    for (const auto& request : client->requests())
        EXPECT_TRUE(static_cast<bool>(request.body_sink)) << request.url;
}

/*
 * Checks how index documents are validated and cut down, and how a download picks its URL and
 * verifies the bytes. index_code() and Download::run() each turn a result into a plain string, so
 * tables of cases can compare success and reason codes alike. For downloads the order matters:
 * arguments are checked before a request, a transport failure moves on to the fallback, and a file
 * that arrived is judged without asking elsewhere. The recorded request list proves that order, so
 * tests that call run() more than once clear it when they need a fresh count.
 */
#include <gtest/gtest.h>

#include <string>

#include "hub/hub_commands.h"
#include "hub/hub_downloads.h"
#include "hub_fixtures.h"

namespace velm::hub {
namespace {

using namespace velm::hub::test;

// SHA-256 of zip_body(), computed outside the program.
const std::string body_digest = "a82dadfc518856b76b77a0a3d33c29d1e41b5dd411e8f54b4c965a9098373e2f";
// SHA-256 of the four signature bytes alone.
const std::string signature_digest = "8dcc7e601606217f3b754766511182a916b17e9a26a94c9d887104eba92e9bb2";

// Reduces a fetch to "ok" or its reason code. A new network for each call keeps one body's answer
// from serving another.
std::string index_code(const std::string& body)
{
    FakeNetwork network;
    network.client->answer(index_url, 200, body);
    auto transport = network.transport();
    auto index = fetch_hub_index_with_transport(transport);
    return index ? "ok" : index.error();
}

TEST(HubIndex, DocumentFrameIsChecked)
{
    struct Case {
        std::string body;
        std::string expected;
    };
    // The cases show the order of the checks: an empty body is caught before parsing, then bad
    // JSON, then the schema, then the shape of assets. A top-level array therefore fails as an
    // unsupported schema, even though its first element carries the right one, and unknown members
    // do no harm.
    const Case cases[] = {
        {R"({"schema":"velm.hub.index/1","assets":[]})", "ok"},
        {R"({"schema":"velm.hub.index/1","assets":[{"anything":1}],"extra":true})", "ok"},
        {"{not json", "reader.hub.invalid-json"},
        {R"({"schema":"velm.hub.index/1","assets":[]} trailing)", "reader.hub.invalid-json"},
        {R"({"schema":"velm.hub.index/2","assets":[]})", "reader.hub.unsupported-schema"},
        {R"({"schema":1,"assets":[]})", "reader.hub.unsupported-schema"},
        {R"([{"schema":"velm.hub.index/1"}])", "reader.hub.unsupported-schema"},
        {R"({"schema":"velm.hub.index/1"})", "reader.hub.invalid-shape"},
        {R"({"schema":"velm.hub.index/1","assets":{}})", "reader.hub.invalid-shape"},
        {"", "reader.hub.empty-response"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index_code(c.body), c.expected) << c.body;
}

TEST(HubIndex, SizeLimitIsInclusive)
{
    const std::string frame = R"({"schema":"velm.hub.index/1","assets":[]})";
    // JSON permits white space after the document, so padding with spaces reaches the exact limit
    // while the text stays valid. The one extra space below then fails for its size alone.
    std::string exact = frame + std::string(index_size_limit - frame.size(), ' ');
    EXPECT_EQ(index_code(exact), "ok");
    EXPECT_EQ(index_code(exact + " "), "reader.hub.size-limit");
}

// Depth 2 gives "[[]]": the text takes two bytes per level and holds no values.
std::string nested_array(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(HubIndex, MembersThePageReadsAreHandedBackAndNothingElse)
{
    FakeNetwork network;
    // Puts unknown members and wrongly typed values at each level the filter walks: top level,
    // categories, assets, title, author, tags, metrics and editions. Known names are not enough to
    // pass, as the nested array under "version" shows.
    network.client->answer(index_url, 200, R"({"schema":"velm.hub.index/1","site":"s","generated_at":7,
        "verification_notice":{"deep":[1]},"extra":[[1]],
        "categories":["a",{"id":"b","slug":"c","x":[1]},5,[["d"]]],
        "assets":[
          {"slug":"one","owner":"o","extra":{"x":1},"version":[["1"]],
           "title":{"en":"T","zh":"t","fr":"f","zh-CN":{"x":1}},"summary":"S",
           "author":{"name":"N","github":"g","url":"https://a","bio":{"x":1}},
           "tags":["x",1,{"y":2},["z"]],
           "verified_metrics":{"judgment_count":3,"closure_status":"closed","more":[1]},
           "editions":[{"lang":"en","filename":"a.velm","sha256":"ab","size_bytes":9,"url":"u",
                        "github_fallback_url":"f","mirror":{"x":1}}, "not an edition"]},
          "not an asset"]})");
    auto transport = network.transport();
    auto index = fetch_hub_index_with_transport(transport);
    ASSERT_TRUE(index);
    // Entries of an unusable type vanish from categories, tags and editions, but an asset that is
    // not an object leaves null in its place. In tags, "x" and 1 stay while the object and the
    // array go.
    const auto expected = nlohmann::json::parse(R"({"schema":"velm.hub.index/1","site":"s","generated_at":7,
        "categories":["a",{"id":"b","slug":"c"}],
        "assets":[
          {"slug":"one","owner":"o",
           "title":{"en":"T","zh":"t"},"summary":"S",
           "author":{"name":"N","github":"g","url":"https://a"},
           "tags":["x",1],
           "verified_metrics":{"judgment_count":3,"closure_status":"closed"},
           "editions":[{"lang":"en","filename":"a.velm","sha256":"ab","size_bytes":9,"url":"u",
                        "github_fallback_url":"f"}]},
          null]})");
    EXPECT_EQ(*index, expected);
}

TEST(HubIndex, OnlyTheFirstEntriesThePageLooksAtAreHandedBack)
{
    std::string body = R"({"schema":"velm.hub.index/1","assets":[)";
    for (int i = 0; i < 300; ++i)
        body += (i ? "," : "") + std::string(R"({"slug":"s)") + std::to_string(i) + "\"}";
    body += "]}";
    FakeNetwork network;
    network.client->answer(index_url, 200, body);
    auto transport = network.transport();
    auto index = fetch_hub_index_with_transport(transport);
    ASSERT_TRUE(index);
    // The cut keeps the front of the list in its order: s0 to s255 stay, s256 to s299 are dropped,
    // and the long list is not an error.
    ASSERT_EQ((*index)["assets"].size(), 256u);
    EXPECT_EQ((*index)["assets"][255]["slug"], "s255");
}

// An index nested about 150,000 levels deep fits well inside the size limit.
// It must end as a refusal, not as a stack overflow while the reply is built
// or serialised.
TEST(HubIndex, DeepNestingIsRefusedAndTheReplyStaysSmall)
{
    const std::string deep = nested_array(150'000);
    // The deep value sits in an ignored member, inside an asset, in place of the asset list and at
    // the very top. The last would be an unsupported schema if it were shallow, so the shared
    // invalid-json code shows that depth is judged before the schema.
    const std::string bodies[] = {
        R"({"schema":"velm.hub.index/1","assets":[],"site":)" + deep + "}",
        R"({"schema":"velm.hub.index/1","assets":[{"slug":"a","tags":)" + deep + "}]}",
        R"({"schema":"velm.hub.index/1","assets":)" + deep + "}",
        deep,
    };
    for (const auto& body : bodies) {
        // 150,000 levels take 300,000 bytes. If the limit were lower, the bodies would be refused
        // for size and the nesting would go untested.
        ASSERT_LE(body.size(), index_size_limit);
        FakeNetwork network;
        network.client->answer(index_url, 200, body);
        auto transport = network.transport();
        auto reply = fetch_hub_index(transport);
        EXPECT_EQ(reply.dump(), R"({"error":{"code":"reader.hub.invalid-json"},"status":"failed"})") << body.substr(0, 60);
    }
    // Nesting that a real index could have still passes, flattened to what the page reads.
    FakeNetwork network;
    network.client->answer(index_url, 200,
                           R"({"schema":"velm.hub.index/1","assets":[{"slug":"a","tags":)" + nested_array(100) + "}]}");
    auto transport = network.transport();
    auto reply = fetch_hub_index(transport);
    // The outer array of tags holds one entry, itself an array. Nested entries are dropped, so 100
    // levels shrink to an empty list.
    EXPECT_EQ(reply["data"]["index"]["assets"][0], (nlohmann::json{{"slug", "a"}, {"tags", nlohmann::json::array()}}));
}

// The code is "ok:" plus the computed digest, or the reason code. The URLs come in request order
// and include those of earlier runs on the same client, unless they were cleared.
struct DownloadOutcome {
    std::string code;
    std::vector<std::string> requested;
};

class Download : public ::testing::Test {
protected:
    FakeNetwork network;

    DownloadOutcome run(const std::string& url, std::optional<std::string> fallback_url,
                        const std::string& digest = body_digest, const std::string& name = "work.velm")
    {
        auto transport = network.transport();
        // The view points into the fallback_url parameter, which outlives the call below. An empty
        // optional means no fallback was given, which differs from a blank string.
        std::optional<std::string_view> fallback;
        if (fallback_url)
            fallback = *fallback_url;
        auto result = download_hub_asset_with_transport(transport, url, fallback, name, digest);
        return {result ? "ok:" + result->sha256 : result.error(), network.client->requested_urls()};
    }
};

TEST_F(Download, VerificationOfTheFirstFileDecides)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string expected;
    };
    // Each body isolates one check. The PDF text matches neither the signature nor the digest, and
    // its code shows that the container is checked first. Three bytes are fewer than the signature
    // needs and count as a size failure, and the last body exceeds the limit by the four signature
    // bytes.
    const Case cases[] = {
        {"good file", 200, zip_body(), "ok:" + body_digest},
        {"wrong digest", 200, zip_body("tampered"), "reader.hub.sha256-mismatch"},
        {"not a zip", 200, "%PDF-1.7 not a document", "reader.hub.container-invalid"},
        {"three bytes", 200, "PK\x03", "reader.hub.size-limit"},
        {"too big", 200, zip_body(std::string(asset_size_limit, 'x')), "reader.hub.size-limit"},
    };
    for (const auto& c : cases) {
        FakeNetwork fresh;
        // The transport's factory reads network.client when it builds a client, so swapping the
        // pointer gives each case its own answers and an empty request list.
        network.client = fresh.client;
        network.client->answer(primary, c.status, c.body);
        network.client->answer(fallback, 200, zip_body());
        auto outcome = run(primary, fallback);
        EXPECT_EQ(outcome.code, c.expected) << c.name;
        // The fallback is never asked after a file arrived or the size limit hit.
        EXPECT_EQ(outcome.requested, std::vector<std::string>{primary}) << c.name;
    }
}

TEST_F(Download, SignatureAloneIsAcceptedWhenItsDigestMatches)
{
    // Four bytes are the smallest size accepted, one more than the "three bytes" case above.
    network.client->answer(primary, 200, std::string("PK\x03\x04", 4));
    EXPECT_EQ(run(primary, std::nullopt, signature_digest).code, "ok:" + signature_digest);
}

TEST_F(Download, TransportFailuresMoveOnToTheFallback)
{
    network.client->answer(primary, 404, "missing");
    network.client->answer(fallback, 200, zip_body());
    auto outcome = run(primary, fallback);
    EXPECT_EQ(outcome.code, "ok:" + body_digest);
    EXPECT_EQ(outcome.requested, (std::vector<std::string>{primary, fallback}));
}

TEST_F(Download, LastTransportFailureIsTheAnswer)
{
    // The first candidate fails with an HTTP status and the second with no connection. Reporting
    // offline, not http-failed, shows that the later failure replaces the earlier one.
    network.client->answer(primary, 500, "down");
    // The fallback host cannot be reached at all.
    auto outcome = run(primary, fallback);
    EXPECT_EQ(outcome.code, "reader.hub.offline");
    EXPECT_EQ(outcome.requested, (std::vector<std::string>{primary, fallback}));
}

TEST_F(Download, RedirectToRefusedUrlFailsThatCandidate)
{
    // The redirect leads to a private address and is not followed. The candidate then fails as an
    // HTTP failure, not as a disallowed URL, since the URL passed in was itself allowed.
    network.client->answer(primary, 302, "", {{"location", "https://10.0.0.5/work.velm"}});
    EXPECT_EQ(run(primary, std::nullopt).code, "reader.hub.http-failed");
    EXPECT_EQ(network.client->requested_urls(), std::vector<std::string>{primary});
}

TEST_F(Download, CandidatesAreTrimmedAllowListedAndNotRepeated)
{
    network.client->answer(primary, 404, "missing");
    network.client->answer(fallback, 200, zip_body());

    // The same URL as fallback is asked once.
    EXPECT_EQ(run(" " + primary, primary + "\t").requested, std::vector<std::string>{primary});
    network.client->clear_requests();
    // A refused primary leaves the fallback alone.
    EXPECT_EQ(run("https://example.com/work.velm", fallback).code, "ok:" + body_digest);
    EXPECT_EQ(network.client->requested_urls(), std::vector<std::string>{fallback});
    network.client->clear_requests();
    // A fallback of blanks counts as none, so the refusal of the primary remains the answer.
    EXPECT_EQ(run("https://example.com/work.velm", std::string("  ")).code, "reader.hub.url-disallowed");
    EXPECT_TRUE(network.client->requests().empty());
}

TEST_F(Download, ArgumentsAreCheckedBeforeAnyRequest)
{
    network.client->answer(primary, 200, zip_body());
    // Sixty-four times "A" is a well-formed digest once trimmed, so the request goes out and the
    // comparison fails afterwards. The malformed digests below are refused without a request.
    EXPECT_EQ(run(primary, std::nullopt, "  " + std::string(body_digest.size(), 'A') + " ").code,
              "reader.hub.sha256-mismatch");
    network.client->clear_requests();
    struct Case {
        std::string digest;
        std::string name;
        std::string expected;
    };
    // One digit short, a letter outside hexadecimal, an upper-case extension and a path in the
    // name: each case spoils a single argument.
    const Case cases[] = {
        {body_digest.substr(1), "work.velm", "reader.hub.sha256-invalid"},
        {body_digest.substr(1) + "g", "work.velm", "reader.hub.sha256-invalid"},
        {body_digest, "work.VELM", "reader.hub.filename-invalid"},
        {body_digest, "../work.velm", "reader.hub.filename-invalid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(primary, std::nullopt, c.digest, c.name).code, c.expected) << c.name << " " << c.digest;
    EXPECT_TRUE(network.client->requests().empty());

    // An upper-case digest with spaces around is the same digest.
    std::string upper = body_digest;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The result carries the digest in lower case, whatever the spelling of the argument.
    EXPECT_EQ(run(primary, std::nullopt, " " + upper + " ").code, "ok:" + body_digest);
}

} // namespace
} // namespace velm::hub

/*
 * Checks the binary frames that answer a claim on a staged file: a four-byte length, a JSON header
 * of that length, then the document's bytes. The first tests compare encoder output with frames
 * stored as hex in a JSON file. The fixture tests stage a file in a FileState, claim it by its
 * selection id, and look at both the returned frame and the number of sessions left behind.
 * Together they pin down that a selection yields its document once, and that a throwing encoder
 * leaves it claimable unless the state was cleared meanwhile.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "file_io/claim_frame.h"

namespace velm::file_io {
namespace {

using Json = nlohmann::json;

Json load_vectors()
{
    // If the file cannot be opened, parse throws on the empty input, so a wrong VELM_SOURCE_DIR
    // fails the test instead of yielding no vectors.
    std::ifstream in(std::string(VELM_SOURCE_DIR) + "/tests/vectors/claim_frames/frames.json");
    return Json::parse(in);
}

std::vector<std::uint8_t> from_hex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    // Testing i + 1 skips a lone trailing digit and copes with an empty string, where size() - 1
    // would wrap around. "0aff" gives {10, 255}.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The header a frame carries, read back independently of the writer.
Json header_of(const Frame& frame)
{
    EXPECT_GE(frame.size(), 4u);
    // The lowest byte comes first, so 4, 1, 0, 0 means 260. The last byte is widened before the
    // shift because a value of 0x80 or more would otherwise be shifted into the sign bit of an
    // int.
    std::uint32_t n = frame[0] | frame[1] << 8 | frame[2] << 16 | static_cast<std::uint32_t>(frame[3]) << 24;
    return Json::parse(frame.begin() + 4, frame.begin() + 4 + n);
}

TEST(ClaimFrame, MatchesTheGoldenFrames)
{
    auto vectors = load_vectors();
    // Without a minimum count, an emptied vector file would let the loop below run zero times and
    // the test pass.
    ASSERT_GE(vectors["encoded"].size(), 5u);
    for (const auto& v : vectors["encoded"]) {
        SCOPED_TRACE(v["name"].get<std::string>());
        auto form = v["form"].get<std::string>();
        Frame frame;
        if (form == "refused") {
            frame = refused_claim_frame();
            EXPECT_EQ(frame.size(), 23u);
        } else if (form == "unavailable") {
            frame = unavailable_claim_frame();
            EXPECT_EQ(frame.size(), 78u);
        } else {
            auto document = from_hex(v["documentHex"]);
            frame = encode_binary_claim_frame(v["nativeSessionId"].get<std::string>(),
                                              v["documentName"].get<std::string>(), document);
            // One allocation of exactly the final size.
            EXPECT_EQ(frame.capacity(), frame.size());
        }
        EXPECT_EQ(frame, from_hex(v["hex"]));
        EXPECT_EQ(header_of(frame), v["header"]);
    }
}

TEST(ClaimFrame, InvalidUtf8InANameStillGivesAHeader)
{
    std::vector<std::uint8_t> document{1, 2, 3};
    auto frame = encode_binary_claim_frame("native-1-1-0000000000000000", "bad\xff.velm", document);
    // The byte 0xff cannot occur in UTF-8. It is replaced by U+FFFD, encoded as EF BF BD, which
    // keeps the header parseable as JSON.
    EXPECT_EQ(header_of(frame)["name"], "bad\xEF\xBF\xBD.velm");
    EXPECT_EQ(std::vector(frame.end() - 3, frame.end()), document);
}

class ClaimSelectionBytes : public ::testing::Test {
protected:
    SelectedFile stage(std::string name, std::vector<std::uint8_t> data)
    {
        return files.stage(prefixes::selected, OriginalFile{std::move(name), make_bytes(std::move(data)), {}});
    }

    std::size_t session_count() const
    {
        return files.with_files([](Files& f) { return f.sessions.size(); });
    }

    // gtest builds a new fixture object for each test, so no selection or session carries over
    // between them.
    FileState files;
};

TEST_F(ClaimSelectionBytes, ClaimsOnceThenAnswersUnavailable)
{
    auto selected = stage("判决.velm", {'P', 'K', 3, 4});
    auto first = claim_selection_bytes(files, selected.selection_id);
    auto header = header_of(first);
    EXPECT_EQ(header["status"], "available");
    EXPECT_EQ(header["name"], "判决.velm");
    auto session_id = header["nativeSessionId"].get<std::string>();
    EXPECT_TRUE(session_id.starts_with("native-"));
    EXPECT_EQ(std::vector(first.end() - 4, first.end()), (std::vector<std::uint8_t>{'P', 'K', 3, 4}));
    EXPECT_TRUE(files.with_files([&](Files& f) { return f.sessions.contains(session_id); }));

    EXPECT_EQ(claim_selection_bytes(files, selected.selection_id), unavailable_claim_frame());
    // An identifier that was not issued gets the same frame as a used one, so the answer does not
    // tell the two apart.
    EXPECT_EQ(claim_selection_bytes(files, "selected-0-0-0000000000000000"), unavailable_claim_frame());
    EXPECT_EQ(session_count(), 1u);
}

TEST_F(ClaimSelectionBytes, ConcurrentClaimsOfOneSelectionGiveOneDocument)
{
    auto selected = stage("a.velm", std::vector<std::uint8_t>(4096, 7));
    // Sized before the threads start: each thread writes to its own element, and no reallocation
    // can move an element under it.
    std::vector<Frame> frames(8);
    std::vector<std::thread> threads;
    for (auto& frame : frames)
        threads.emplace_back([&] { frame = claim_selection_bytes(files, selected.selection_id); });
    for (auto& thread : threads)
        thread.join();
    int claimed = 0;
    for (const auto& frame : frames) {
        if (header_of(frame)["status"] == "available")
            ++claimed;
        else
            EXPECT_EQ(frame, unavailable_claim_frame());
    }
    EXPECT_EQ(claimed, 1);
    EXPECT_EQ(session_count(), 1u);
}

TEST_F(ClaimSelectionBytes, AFailedFrameUndoesTheClaim)
{
    auto selected = stage("a.velm", {1, 2, 3});
    // Passed as the third argument, this takes the encoder's place and fails once the claim has
    // already been made.
    auto out_of_memory = [](std::string_view, std::string_view, std::span<const std::uint8_t>) -> Frame {
        throw std::bad_alloc();
    };
    EXPECT_THROW(claim_selection_bytes(files, selected.selection_id, out_of_memory), std::bad_alloc);
    EXPECT_EQ(session_count(), 0u);

    // The selection is claimable again, as if nothing had happened.
    auto frame = claim_selection_bytes(files, selected.selection_id);
    EXPECT_EQ(header_of(frame)["status"], "available");
    EXPECT_EQ(session_count(), 1u);
}

TEST_F(ClaimSelectionBytes, AFailedFrameAfterAClearRestoresNothing)
{
    auto selected = stage("a.velm", {1, 2, 3});
    auto clear_then_fail = [this](std::string_view, std::string_view, std::span<const std::uint8_t>) -> Frame {
        // The clear falls between the claim and the failure, the moment when undoing the claim
        // could bring back a selection that the clear was meant to drop.
        files.clear();
        throw std::bad_alloc();
    };
    EXPECT_THROW(claim_selection_bytes(files, selected.selection_id, clear_then_fail), std::bad_alloc);
    EXPECT_EQ(session_count(), 0u);
    EXPECT_EQ(claim_selection_bytes(files, selected.selection_id), unavailable_claim_frame());
}

} // namespace
} // namespace velm::file_io

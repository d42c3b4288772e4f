/*
 * Exercises the sample index parser, the lookup of a sample's document by slug, and the list and
 * select commands. The parser tests feed in JSON text and check which entries survive, while the
 * lookup and command tests fill an in-memory file table with an index and documents. A slug leads
 * through the index to an entry, from there to a document in the table, and on selection to a
 * staged file in FileState that can be claimed once. One test reads the index kept in the source
 * tree instead.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "file_io/reply.h"
#include "file_io/samples.h"
#include "samples_fake_files.h"
#include "support/temp_dir.h"

namespace velm::file_io {
namespace {

using Json = nlohmann::json;
using test::fake_sample_document;
using test::FakeEmbeddedFiles;

// The label and URL pair the commands accept. The refusal checks further down change one half of
// it at a time.
const shell::CallerWindow main_window{"main", "velm-reader://localhost/index.html"};

std::vector<BundledSampleEntry> parse(std::string_view text)
{
    // The span borrows the caller's characters, so the text must outlive the call. Its length
    // comes from the view, so no terminator is passed on to the parser.
    return parse_sample_index(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string entry_json(std::string_view slug)
{
    // Doubled braces are the format library's escape for a single brace. The slug is pasted in
    // without JSON escaping, so it must be free of quotes and backslashes.
    return fmt::format(R"({{"slug":"{}","title":"T"}})", slug);
}

TEST(SampleIndex, EntryRules)
{
    // Sits exactly on the slug limit: 64 bytes are accepted, and the row that appends one more
    // letter is skipped.
    const std::string slug64(64, 'a');
    // This character takes three bytes in UTF-8, so the title is 360 bytes long and still accepted
    // at 120 characters. One more makes 121 and drops the entry, which shows that the limit counts
    // characters, not bytes.
    std::string cjk120;
    for (int i = 0; i < 120; ++i)
        cjk120 += "样";
    struct Case {
        const char* what;
        std::string element;
        // The entry's JSON form, or nothing when the element is skipped.
        std::optional<std::string> listed;
    };
    // A wrong slug, title or object shape costs the whole entry, while a bad optional field costs
    // just that field. The file name limit includes the extension: 75 letters plus .velm make 80
    // characters and pass, 76 make 81 and lose the field. Expected texts have their keys in sorted
    // order.
    const Case cases[] = {
        {"full entry",
         R"({"slug":"velm-whitepaper","title":"TARSEL 白皮书","titleEn":"TARSEL Whitepaper in Chinese","language":"zh-CN",)"
         R"("fileName":"velm-whitepaper-2.2.0.zh-CN.velm","featured":true,"author":"x","version":"2.2.0"})",
         R"({"featured":true,"fileName":"velm-whitepaper-2.2.0.zh-CN.velm","language":"zh-CN","slug":"velm-whitepaper",)"
         R"("title":"TARSEL 白皮书","titleEn":"TARSEL Whitepaper in Chinese"})"},
        {"texts are trimmed", R"({"slug":"s","title":"  T \n","titleEn":" E ","language":" en ","fileName":" a.velm "})",
         R"({"fileName":"a.velm","language":"en","slug":"s","title":"T","titleEn":"E"})"},
        {"64-byte slug", R"({"slug":")" + slug64 + R"(","title":"T"})", R"({"slug":")" + slug64 + R"(","title":"T"})"},
        {"digit first", R"({"slug":"0-a","title":"T"})", R"({"slug":"0-a","title":"T"})"},
        {"120-character title", R"({"slug":"s","title":")" + cjk120 + R"("})",
         R"({"slug":"s","title":")" + cjk120 + R"("})"},
        {"65-byte slug", R"({"slug":")" + slug64 + R"(a","title":"T"})", std::nullopt},
        {"slug in capitals", R"({"slug":"Velm","title":"T"})", std::nullopt},
        {"slug starting with a hyphen", R"({"slug":"-a","title":"T"})", std::nullopt},
        {"slug is not trimmed", R"({"slug":"a ","title":"T"})", std::nullopt},
        {"slug with an underscore", R"({"slug":"a_b","title":"T"})", std::nullopt},
        {"slug missing", R"({"title":"T"})", std::nullopt},
        {"slug not text", R"({"slug":7,"title":"T"})", std::nullopt},
        {"blank title", R"({"slug":"s","title":" \t "})", std::nullopt},
        {"121-character title", R"({"slug":"s","title":")" + cjk120 + R"(样"})", std::nullopt},
        {"title missing", R"({"slug":"s"})", std::nullopt},
        {"key twice", R"({"slug":"s","title":"T","slug":"t"})", std::nullopt},
        {"not an object", R"("s")", std::nullopt},
        {"bad optional fields are dropped",
         R"({"slug":"s","title":"T","titleEn":" ","language":"zh_CN","fileName":"a.VELM","featured":"true"})",
         R"({"slug":"s","title":"T"})"},
        {"featured false", R"({"slug":"s","title":"T","featured":false})", R"({"slug":"s","title":"T"})"},
        {"one-letter language", R"({"slug":"s","title":"T","language":"e"})", R"({"slug":"s","title":"T"})"},
        {"17-letter language", R"({"slug":"s","title":"T","language":"abcdefghijklmnopq"})",
         R"({"slug":"s","title":"T"})"},
        {"file name with ..", R"({"slug":"s","title":"T","fileName":"a..b.velm"})", R"({"slug":"s","title":"T"})"},
        {"file name with /", R"({"slug":"s","title":"T","fileName":"d/a.velm"})", R"({"slug":"s","title":"T"})"},
        {"file name with \\", R"({"slug":"s","title":"T","fileName":"d\\a.velm"})", R"({"slug":"s","title":"T"})"},
        {"file name with a control", R"({"slug":"s","title":"T","fileName":"a\u0085b.velm"})",
         R"({"slug":"s","title":"T"})"},
        {"bare extension", R"({"slug":"s","title":"T","fileName":".velm"})", R"({"slug":"s","title":"T"})"},
        {"81-character file name", R"({"slug":"s","title":"T","fileName":")" + std::string(76, 'a') + R"(.velm"})",
         R"({"slug":"s","title":"T"})"},
        {"80-character file name", R"({"slug":"s","title":"T","fileName":")" + std::string(75, 'a') + R"(.velm"})",
         R"({"fileName":")" + std::string(75, 'a') + R"(.velm","slug":"s","title":"T"})"},
    };
    for (const auto& c : cases) {
        // A valid neighbour shows that a bad element is skipped, not fatal.
        auto entries = parse("[" + c.element + "," + entry_json("next") + "]");
        // Two entries mean the element was kept, one means just the neighbour was. This has to be
        // an ASSERT, because front and back are undefined on an empty vector.
        ASSERT_EQ(entries.size(), c.listed ? 2u : 1u) << c.what;
        EXPECT_EQ(entries.back().slug, "next") << c.what;
        // When the element was skipped, front is the neighbour too, so there is nothing to
        // compare.
        if (c.listed) {
            EXPECT_EQ(Json(entries.front()).dump(), *c.listed) << c.what;
        }
    }
}

TEST(SampleIndex, IndexShapes)
{
    // Builds slugs s0 to s9, two more than the parser keeps. The comma goes before each entry
    // except the first, as JSON allows no trailing one.
    std::string ten = "{\"samples\":[";
    for (int i = 0; i < 10; ++i)
        ten += (i ? "," : "") + entry_json(fmt::format("s{}", i));
    ten += "]}";
    struct Case {
        const char* what;
        std::string text;
        std::size_t count;
    };
    // Malformed text yields an empty list, not an exception. A repeated samples key voids the
    // whole index, even though its first array holds a valid entry.
    const Case cases[] = {
        {"object with samples", "{\"samples\":[" + entry_json("a") + "]}", 1},
        {"bare array", "[" + entry_json("a") + "," + entry_json("b") + "]", 2},
        {"ten entries keep eight", ten, 8},
        {"nothing listed", R"({"samples":[]})", 0},
        {"samples not an array", R"({"samples":{}})", 0},
        {"not JSON", "{\"samples\":[", 0},
        {"samples twice", "{\"samples\":[" + entry_json("a") + "],\"samples\":[]}", 0},
        {"empty bytes", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text).size(), c.count) << c.what;
}

TEST(SampleIndex, ShippedIndexIsWellFormed)
{
    // The build has to define VELM_SOURCE_DIR as a string naming the source root.
    const auto text = test::read_file(std::filesystem::path(VELM_SOURCE_DIR) / "web/public/samples/index.json");
    // Parsed separately to get the unfiltered count that the reader's result must equal. As the
    // reader keeps at most eight entries, a ninth sample in this index would fail the test as
    // well.
    auto value = nlohmann::json::parse(text);
    ASSERT_TRUE(value.is_object());
    ASSERT_TRUE(value["samples"].is_array());
    // Every listed sample must pass the reader's own rules.
    EXPECT_EQ(parse(text).size(), value["samples"].size());
}

// Six listed samples, each taking its own route through the lookup: a listed file name, the slug
// alone, a refused file name, content that is too short, content without the ZIP signature, and a
// listed file that is absent.
struct Fixture {
    FakeEmbeddedFiles files;

    Fixture()
    {
        files.put("samples/index.json",
                  R"({"samples":[)"
                  R"({"slug":"named","title":"Named","fileName":"named-1.0.velm"},)"
                  R"({"slug":"bare","title":"Bare"},)"
                  R"({"slug":"unsafe","title":"Unsafe","fileName":"../escape.velm"},)"
                  R"({"slug":"short","title":"Short"},)"
                  R"({"slug":"plain","title":"Plain"},)"
                  R"({"slug":"missing","title":"Missing","fileName":"gone.velm"}]})");
        files.put("samples/named-1.0.velm", fake_sample_document("named"));
        // A decoy under the slug's own name. The listed file name must win, so getting this
        // content back would mean the order of the two lookups had changed.
        files.put("samples/named.velm", fake_sample_document("wrong"));
        files.put("samples/bare.velm", fake_sample_document("bare"));
        files.put("samples/unsafe.velm", fake_sample_document("unsafe"));
        // Stored at the very path that joining the refused name to the folder would give, so a
        // lookup using that name would find it and return the wrong marker.
        files.put("samples/../escape.velm", fake_sample_document("escaped"));
        // Three bytes, one short of the four-byte signature.
        files.put("samples/short.velm", "PK\x03");
        files.put("samples/plain.velm", "plain text, no zip");
        files.put("samples/missing.velm", fake_sample_document("fallback"));
    }
};

std::string content(const OriginalFile& file)
{
    return std::string(file.data().begin(), file.data().end());
}

TEST(BundledSamples, ResolvesByExactSlug)
{
    Fixture f;
    struct Case {
        const char* slug;
        std::optional<std::string> name;
        std::string content;
    };
    const Case cases[] = {
        {"named", "named-1.0.velm", fake_sample_document("named")},
        {"bare", "bare.velm", fake_sample_document("bare")},
        // A refused file name falls back to the slug, never to the unsafe path.
        {"unsafe", "unsafe.velm", fake_sample_document("unsafe")},
        // A listed file that the table lacks falls back to the slug too; the
        // name stays the listed one.
        {"missing", "gone.velm", fake_sample_document("fallback")},
        {"short", std::nullopt, ""},
        {"plain", std::nullopt, ""},
        {"Named", std::nullopt, ""},
        {"nope", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_bundled_sample_file(f.files, c.slug);
        // Must stop the test on a mismatch, because the expected name is dereferenced below
        // whenever a sample resolved.
        ASSERT_EQ(resolved.has_value(), c.name.has_value()) << c.slug;
        if (resolved) {
            EXPECT_EQ(resolved->entry.slug, c.slug);
            EXPECT_EQ(resolved->file.name, *c.name) << c.slug;
            EXPECT_EQ(content(resolved->file), c.content) << c.slug;
            // A bundled sample has no place on disk, so its path stays empty even when a listed
            // file name was used.
            EXPECT_FALSE(resolved->file.path) << c.slug;
        }
    }
}

TEST(BundledSamples, DocumentSizeLimits)
{
    FakeEmbeddedFiles files;
    files.put("samples/index.json", "[" + entry_json("s") + "]");
    struct Case {
        std::size_t size;
        bool resolves;
    };
    // The upper limit is inclusive: 16 * 1024 * 1024 = 16,777,216 bytes resolve and one more does
    // not. At the low end the bare four-byte signature is enough.
    for (auto [size, resolves] : {Case{4, true}, Case{16'777'216, true}, Case{16'777'217, false}}) {
        std::vector<std::uint8_t> bytes(size, 0);
        // Puts the ZIP signature over the zero fill, since otherwise each size would be refused
        // for its content. The size must therefore be at least four.
        bytes[0] = 0x50, bytes[1] = 0x4B, bytes[2] = 0x03, bytes[3] = 0x04;
        files.put_bytes("samples/s.velm", std::move(bytes));
        EXPECT_EQ(resolve_bundled_sample_file(files, "s").has_value(), resolves) << size;
    }
    files.erase("samples/index.json");
    EXPECT_FALSE(resolve_bundled_sample_file(files, "s"));
}

TEST(BundledSamples, OnlyTheFirstEightAreResolvable)
{
    FakeEmbeddedFiles files;
    std::string index = "[";
    for (int i = 0; i < 10; ++i) {
        index += (i ? "," : "") + entry_json(fmt::format("s{}", i));
        files.put(fmt::format("samples/s{}.velm", i), fake_sample_document("x"));
    }
    files.put("samples/index.json", index + "]");
    // Counting from zero, s7 is the eighth entry and s8 the ninth. All ten documents are in the
    // table, so s8 is refused because of the index cut-off.
    EXPECT_TRUE(resolve_bundled_sample_file(files, "s7"));
    EXPECT_FALSE(resolve_bundled_sample_file(files, "s8"));
}

TEST(BundledSamples, ListCommand)
{
    Fixture f;
    auto reply = list_bundled_samples(main_window, f.files);
    EXPECT_EQ(reply["status"], "available");
    // The count includes short and plain, which cannot be resolved: listing does not drop entries
    // whose documents are unusable.
    ASSERT_EQ(reply["data"]["samples"].size(), 6u);
    EXPECT_EQ(reply["data"]["samples"][0].dump(), R"({"fileName":"named-1.0.velm","slug":"named","title":"Named"})");
    // The refused file name is simply left out.
    EXPECT_FALSE(reply["data"]["samples"][2].contains("fileName"));

    f.files.erase("samples/index.json");
    // A missing index is answered as an empty list, not as a failure.
    EXPECT_EQ(list_bundled_samples(main_window, f.files).dump(), R"({"data":{"samples":[]},"status":"available"})");

    const shell::CallerWindow other{"settings", "velm-reader://localhost/index.html"};
    EXPECT_EQ(list_bundled_samples(other, f.files).dump(), R"({"status":"denied"})");
}

TEST(BundledSamples, SelectStagesAOneShotSelection)
{
    Fixture f;
    FileState state;
    auto reply = select_bundled_sample(main_window, state, f.files, "named");
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    const std::string id = reply["data"]["file"]["selectionId"];
    EXPECT_EQ(reply["data"]["file"]["name"], "named-1.0.velm");
    EXPECT_TRUE(id.starts_with("sample-0-"));

    auto claim = state.claim(id);
    ASSERT_TRUE(claim);
    EXPECT_EQ(content(claim->file), fake_sample_document("named"));
    EXPECT_FALSE(claim->file.path);
    // The first claim removed the selection, so the same id now finds nothing.
    EXPECT_FALSE(state.claim(id));

    // Three causes share one reply: a slug in the wrong case, a listed sample with too little
    // content, and a slug that is not listed.
    for (const char* slug : {"NAMED", "short", "nope"})
        EXPECT_EQ(select_bundled_sample(main_window, state, f.files, slug), failed(codes::sample_unavailable)) << slug;

    // The label is still right but the window shows another origin. The same slug succeeded above,
    // so the refusal is due to the URL.
    const shell::CallerWindow navigated{"main", "https://example.com/"};
    EXPECT_EQ(select_bundled_sample(navigated, state, f.files, "named").dump(), R"({"status":"denied"})");
}

} // namespace
} // namespace velm::file_io

/*
 * Tests reading Brotli-compressed files from a table that is searched by path. A small fixture
 * with deliberately damaged entries covers lookup and decoding errors. The built-in table is then
 * compared with the web build directory on disk, so that directory must be present and match the
 * compiled table. Last comes the wrapper that takes paths without a leading slash.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/shell/embedded_files.h"
#include "shell/fixture_table.h"

namespace velm::shell {
namespace {

using testing::hello;

std::string as_text(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Sorted by path, as the generator writes it.
constexpr EmbeddedFile fixture[] = {
    {"/a.txt", hello, 10},
    {"/cut", hello.substr(0, 8), 10},
    {"/longer-than-recorded", hello, 5},
    {"/shorter-than-recorded", hello, 20},
};

TEST(EmbeddedFiles, ReadsAnEntryByItsExactPath)
{
    EmbeddedFiles files(fixture);
    auto content = files.read("/a.txt");
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(as_text(*content), "hello velm");
}

TEST(EmbeddedFiles, UnknownOrDamagedEntriesReadAsNothing)
{
    EmbeddedFiles files(fixture);
    // Paths must match exactly, including case and slashes. The last three exist but fail to
    // decode as recorded: one stream is cut to 8 bytes, and the others decode to 10 bytes where 5
    // and 20 are recorded.
    for (std::string_view path : {"/A.TXT", "a.txt", "/a.txt/", "/", "", "/zzz", "/cut", "/longer-than-recorded",
             "/shorter-than-recorded"}) {
        EXPECT_FALSE(files.read(path).has_value()) << path;
    }
    // find looks at the path alone, so it returns an entry whose content read refuses.
    EXPECT_NE(files.find("/cut"), nullptr);
    EXPECT_EQ(files.find("/b"), nullptr);
}

// The generated table mirrors web-dist/ byte for byte and is sorted for lookup.
TEST(EmbeddedFiles, BuiltinTableMatchesTheWebBuild)
{
    const auto& files = EmbeddedFiles::builtin();
    ASSERT_FALSE(files.entries().empty()) << "web-dist/ was empty when the table was generated";
    // Strict order also rules out two entries with the same path.
    for (std::size_t i = 1; i < files.entries().size(); ++i)
        EXPECT_LT(files.entries()[i - 1].path, files.entries()[i].path);

    for (const auto& entry : files.entries()) {
        // Entry paths begin with a slash and can be appended directly. Binary mode keeps newline
        // translation from altering the bytes.
        std::ifstream in(std::string(VELM_SOURCE_DIR "/web-dist") + std::string(entry.path), std::ios::binary);
        ASSERT_TRUE(in) << entry.path << " is in the table but not in web-dist/";
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto content = files.read(entry.path);
        ASSERT_TRUE(content.has_value()) << entry.path;
        EXPECT_EQ(as_text(*content), expected) << entry.path;
    }
    auto index = files.read("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(as_text(*index).find(R"(<main role="status" aria-label="VELM Reader"></main>)"), std::string::npos);
}

} // namespace
} // namespace velm::shell

namespace velm::shell {
namespace {

// The wrapper accounts for the leading slash itself: "a.txt" finds "/a.txt", and a caller that
// passes the slash gets nothing.
TEST(BuiltinWebFiles, TakesPathsWithoutTheLeadingSlash)
{
    EmbeddedFiles table(fixture);
    BuiltinWebFiles files(table);
    auto content = files.read("a.txt");
    ASSERT_TRUE(content.has_value());
    // The result is an optional holding a pointer, so both layers are checked before the double
    // dereference.
    ASSERT_NE(*content, nullptr);
    EXPECT_EQ(as_text(**content), "hello velm");
    for (std::string_view path : {"/a.txt", "", "b.txt"})
        EXPECT_FALSE(files.read(path).has_value()) << path;
}

} // namespace
} // namespace velm::shell

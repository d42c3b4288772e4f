/*
 * Checks how paths and URLs arriving from outside are narrowed down to documents that can be
 * opened, and how a refused batch is explained. The fixture builds real files, folders and links
 * in a fresh temporary folder for each test, because the outcomes depend on what is on disk as
 * well as on spelling. Tables of cases pin single inputs, while whole-batch checks compare
 * complete results, so order and duplicates count too. The URL, payload and UTF-8 tests touch no
 * files and run without the fixture.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lib/incoming_paths.h"

namespace velm::lib {
namespace {

// A scratch folder holding the documents, folders and links each case names.
class IncomingPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "velm-incoming-XXXXXX").string();
        // mkdtemp replaces the X characters inside the buffer it is given, so templ must be
        // writable and holds the real folder name only after this call.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_root = templ;
        file("a.velm", "PK");
        file("b.VELM", "PK");
        file("c.VeLm", "PK");
        file("notes.velm.txt", "x");
        file(".velm", "x");
        file("spaced.velm ", "x");
        file("pack.velmb", "x");
        file("picture.png", "x");
        file("empty.velm", "");
        // These two sit on either side of the size boundary: exact.velm has the largest size still
        // allowed and big.velm is one byte over it.
        sparse("exact.velm", velm_size_limit);
        sparse("big.velm", velm_size_limit + 1);
        fs::create_directory(m_root / "folder.velm");
        fs::create_directory(m_root / "plain-folder");
        fs::create_symlink(m_root / "a.velm", m_root / "link.velm");
        // A symlink can be created without its target, which gives a directory entry that exists
        // while the file behind it does not.
        fs::create_symlink(m_root / "missing.velm", m_root / "dangling.velm");
        fs::create_symlink(m_root / "big.velm", m_root / "big-link.velm");
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path at(const std::string& name) const { return m_root / name; }

    void file(const std::string& name, const std::string& content)
    {
        std::ofstream(m_root / name, std::ios::binary) << content;
    }
    void sparse(const std::string& name, std::uintmax_t size)
    {
        // resize_file needs an existing file, so an empty one is created and closed first; growing
        // it then adds zeros without writing them out.
        std::ofstream(m_root / name).close();
        fs::resize_file(m_root / name, size);
    }

    // Keeps the given order and does not look at the disk, so a case may also name files that were
    // never created.
    std::vector<fs::path> names(std::initializer_list<const char*> list) const
    {
        std::vector<fs::path> out;
        for (const char* name : list)
            out.push_back(at(name));
        return out;
    }

    fs::path m_root;
};

TEST_F(IncomingPaths, FilterKeepsExistingVelmFilesInOrder)
{
    struct Case {
        const char* name;
        bool kept;
    };
    const Case cases[] = {
        {"a.velm", true},          {"b.VELM", true},          {"c.VeLm", true},
        {"link.velm", true},       {"exact.velm", true},      {"big.velm", true}, // size is not part of the test
        {"empty.velm", true},      {"notes.velm.txt", false}, {".velm", false},
        {"spaced.velm ", false},   {"pack.velmb", false},     {"picture.png", false},
        {"folder.velm", false},    {"dangling.velm", false},  {"missing.velm", false},
    };
    for (const auto& c : cases) {
        fs::path path = at(c.name);
        // Passing a span of one path means the result size can only be 0 or 1 and depends on that
        // file alone.
        auto kept = filter_velm_paths(std::span(&path, 1));
        EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.name;
    }

    // The survivors keep their relative order: b.VELM comes out before a.velm, so the filter does
    // not sort.
    auto batch = names({"picture.png", "b.VELM", "folder.velm", "a.velm"});
    EXPECT_EQ(filter_velm_paths(batch), names({"b.VELM", "a.velm"}));
}

// The batch is read from the front and the first path with a nameable problem decides. Paths
// without one are passed over: for a.velm followed by .velm the answer names .velm. When no path
// decides, a batch that is not empty gives read-failed without a name, and an empty batch gives no
// answer.
TEST_F(IncomingPaths, DescribeRejectedPathsPicksTheFirstDecidingPath)
{
    struct Case {
        const char* what;
        std::vector<fs::path> batch;
        std::optional<Json> expected;
    };
    const Case cases[] = {
        {"empty batch", {}, std::nullopt},
        {"png before a too-large document", names({"picture.png", "big.velm"}),
         Json{{"code", "unsupported-file"}, {"name", "picture.png"}}},
        {"too-large document before a png", names({"big.velm", "picture.png"}),
         Json{{"code", "too-large"}, {"name", "big.velm"}}},
        {"too-large through a symlink", names({"big-link.velm"}),
         Json{{"code", "too-large"}, {"name", "big-link.velm"}}},
        {"exactly the limit is not too large", names({"exact.velm"}), Json{{"code", "read-failed"}}},
        {"folder named like a document", names({"folder.velm"}), Json{{"code", "read-failed"}}},
        {"folder without the extension", names({"plain-folder"}),
         Json{{"code", "unsupported-file"}, {"name", "plain-folder"}}},
        {"empty document", names({"empty.velm"}), Json{{"code", "read-failed"}}},
        {"missing document", names({"missing.velm", "dangling.velm"}), Json{{"code", "read-failed"}}},
        {"dotfile has no extension", names({"a.velm", ".velm"}), Json{{"code", "unsupported-file"}, {"name", ".velm"}}},
        {"no final component", {fs::path("/")}, Json{{"code", "unsupported-file"}, {"name", ""}}},
        {"name that is not UTF-8", {at("bad\xff.png")}, Json{{"code", "unsupported-file"}, {"name", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_rejected_paths(c.batch), c.expected) << c.what;
    // Keys go out in the order the page expects.
    EXPECT_EQ(describe_rejected_paths(names({"picture.png"}))->dump(),
              R"({"code":"unsupported-file","name":"picture.png"})");
}

TEST(FileUrl, Conversion)
{
    struct Case {
        const char* url;
        std::optional<std::string> path;
    };
    // The host must be empty or localhost in any letter case; another host, a port or a user name
    // gives no path. Query and fragment are dropped, dot segments are resolved, and an encoded
    // zero byte refuses the URL wherever it stands.
    const Case cases[] = {
        {"file:///Users/a/b%20c.velm", "/Users/a/b c.velm"},
        {"file://localhost/Users/a/b%20c.velm", "/Users/a/b c.velm"},
        {"file://LOCALHOST/x.velm", "/x.velm"},
        {"file:/x.velm", "/x.velm"},
        {"file:///a/./b/../c%2Evelm", "/a/c.velm"},
        {"file:///a%2Fb.velm", "/a/b.velm"}, // a decoded separator stays a separator in the path
        {"file:///doc.velm?q=1#frag", "/doc.velm"},
        {"file:///%E6%96%87.velm", "/\xE6\x96\x87.velm"},
        {"file://server/share/x.velm", std::nullopt},
        {"file://127.0.0.1/x.velm", std::nullopt},
        {"file://localhost:80/x.velm", std::nullopt},
        {"file://user@localhost/x.velm", std::nullopt},
        {"file:///a%00b.velm", std::nullopt},
        {"file:///a%00/b.velm", std::nullopt},
        {"mailto:someone@example.org", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        auto path = file_url_to_path(c.url);
        if (c.path)
            EXPECT_EQ(path, std::optional<fs::path>(*c.path)) << c.url;
        else
            EXPECT_EQ(path, std::nullopt) << c.url;
    }
}

TEST_F(IncomingPaths, CommandLineKeepsOnlyVelmDocuments)
{
    // The appended path starts with a slash, so this URL has the host localhost, while the next
    // one has three slashes in a row and therefore an empty host.
    const std::string local_url = "file://localhost" + at("a.velm").string();
    const std::string bare_url = "file://" + at("b.VELM").string();
    std::vector<std::string> args = {
        at("c.VeLm").string(), // argv[0] is the program, never a document
        "--automation",
        "-" + at("a.velm").string(),
        at("b.VELM").string(),
        std::string("\xff") + at("a.velm").string(),
        local_url,
        "file://elsewhere" + at("a.velm").string(),
        bare_url,
        "https://example.org/x.velm",
        at("notes.velm.txt").string(),
        at("folder.velm").string(),
        at("link.velm").string(),
        "",
    };
    // Four arguments survive, in command-line order: the plain b.VELM path, a.velm through the
    // localhost URL, b.VELM again through the URL without a host, and the link. Duplicates are
    // kept.
    EXPECT_EQ(collect_cli_velm_paths(args), names({"b.VELM", "a.velm", "b.VELM", "link.velm"}));
}

TEST_F(IncomingPaths, CommandLineTakesRelativePathsFromTheWorkingDirectory)
{
    auto previous = fs::current_path();
    fs::current_path(m_root);
    std::vector<std::string> args = {"velm-reader", "a.velm", "https://example.org/a.velm", "-a.velm"};
    auto kept = collect_cli_velm_paths(args);
    // The working directory belongs to the whole process, so it is put back before the check and
    // before TearDown deletes the folder.
    fs::current_path(previous);
    // The relative path comes back as it was typed and is not made absolute, so it is only
    // meaningful while the working directory stays the same.
    EXPECT_EQ(kept, std::vector<fs::path>{fs::path("a.velm")});

    std::vector<std::string> only_options = {"velm-reader", "-v", "--x.velm"};
    EXPECT_TRUE(collect_cli_velm_paths(only_options).empty());
}

TEST(IncomingPayloads, OpenedFilesKeepsStagingOrderAndKeys)
{
    const file_io::SelectedFile files[] = {{"b.velm", "opened-0-2-00000000000000aa"}, {"a.velm", "opened-0-3-00000000000000bb"}};
    // Comparing the dumped text pins the key order as well as the values, and b.velm staying first
    // shows that the names are not sorted.
    EXPECT_EQ(opened_files_payload(files).dump(),
              R"({"files":[{"name":"b.velm","selectionId":"opened-0-2-00000000000000aa"},)"
              R"({"name":"a.velm","selectionId":"opened-0-3-00000000000000bb"}]})");
    // An empty batch still carries the files key with an empty array.
    EXPECT_EQ(opened_files_payload({}).dump(), R"({"files":[]})");
}

TEST(Utf8, Validity)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The accepted cases use one, three and four bytes per character. The rejected ones are an
    // overlong form, a surrogate, a value above U+10FFFF, a sequence cut short, a continuation
    // byte on its own and a byte UTF-8 does not use.
    const Case cases[] = {
        {"plain", true},           {"\xE6\x96\x87", true},      {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},       {"\xED\xA0\x80", false},     {"\xF4\x90\x80\x80", false},
        {"\xE6\x96", false},       {"\x80", false},             {"\xFF", false},
    };
    // PrintToString escapes the bytes, so a failing case stays readable even when they are not
    // valid text.
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

} // namespace
} // namespace velm::lib

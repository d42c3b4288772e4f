/*
 * Checks how a release gets from archive to running tree: parsing release.json and the signed
 * list, checking a tree against its key and its list, extracting an archive, and locating the tree
 * the program runs from. The larger tests are tables whose rows name one situation and the code it
 * must give, with "ok" standing for success. Two checks share the work on a tree:
 * inspect_release_tree takes the public key and vouches for the list and release.json, while
 * verify_tree_files takes no key and compares the files on disk with the list.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.h"
#include "updater/archive_extract.h"
#include "updater/install_location.h"
#include "updater/release_tree.h"
#include "updater_fixtures.h"
#include "release_tree_fixtures.h"

namespace velm::updater {
namespace {

namespace fs = std::filesystem;
using testing::Entry;

// Returns a view, not a copy. A temporary string is fine as the argument inside a single call
// expression, since it lives until that expression ends, but the span mustn't be kept longer.
std::span<const std::uint8_t> bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Folds success and failure into one string, so a table row can expect "ok" or a reason code
// through the same comparison.
template<typename T>
std::string code_of(const Outcome<T>& outcome)
{
    return outcome ? std::string("ok") : outcome.error();
}

// The form is strict in both directions: four keys, each present once, none besides them, and
// nothing after the closing brace.
TEST(ReleaseJson, ReadsOnlyTheStrictForm)
{
    auto sound = parse_release_json(bytes(R"({"identifier":"a.b","version":"1.2.3","build":9,"platform":"linux-x64"})"));
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->identifier, "a.b");
    EXPECT_EQ(sound->version, "1.2.3");
    EXPECT_EQ(sound->build, 9u);
    EXPECT_EQ(sound->platform, "linux-x64");

    // Each text departs from the sound one in one respect, apart from the bare array. The build
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold, so it has to be refused and not
    // wrapped to 0.
    const char* refused[] = {
        R"({"identifier":"a.b","version":"1.2","build":9,"platform":"linux-x64"})",
        R"({"identifier":"","version":"1.2.3","build":9,"platform":"linux-x64"})",
        R"({"identifier":"a.b","version":"1.2.3","build":0,"platform":"linux-x64"})",
        R"({"identifier":"a.b","version":"1.2.3","build":-1,"platform":"linux-x64"})",
        R"({"identifier":"a.b","version":"1.2.3","build":4294967296,"platform":"linux-x64"})",
        R"({"identifier":"a.b","version":"1.2.3","build":"9","platform":"linux-x64"})",
        R"({"identifier":"a.b","version":"1.2.3","build":9})",
        R"({"identifier":"a.b","version":"1.2.3","build":9,"platform":"linux-x64","extra":1})",
        R"({"identifier":"a.b","identifier":"c","version":"1.2.3","build":9,"platform":"linux-x64"})",
        R"({"identifier":{"x":1},"version":"1.2.3","build":9,"platform":"linux-x64"})",
        R"([1,2])",
        R"({"identifier":"a.b","version":"1.2.3","build":9,"platform":"linux-x64"} x)",
    };
    for (const char* text : refused)
        EXPECT_FALSE(parse_release_json(bytes(text))) << text;
}

// A line is 64 lower-case hex digits, two spaces, a relative path and a line feed. Paths must rise
// strictly, which rules out duplicates as well as disorder.
TEST(SignedList, ReadsSortedPlainPaths)
{
    // Two different digests, so the check on the second entry shows that each digest stays with
    // its own path.
    std::string a(64, 'a');
    std::string b(64, 'b');
    auto list = parse_signed_list(bytes(a + "  bin/velm-reader\n" + b + "  release.json\n"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].path, "bin/velm-reader");
    EXPECT_EQ((*list)[1].sha256, b);

    // An empty list is refused too, so a list without entries can't pass as one that simply has
    // nothing to check.
    const std::string refused[] = {
        "",
        a + "  release.json",                                   // no final line feed
        a + " release.json\n",                                  // one space
        std::string(64, 'A') + "  release.json\n",              // upper-case digest
        a + "  /etc/passwd\n",                                  // absolute
        a + "  bin/../../x\n",                                  // ".."
        a + "  bin//x\n",                                       // empty part
        a + "  ./release.json\n",                               // "."
        a + "  SHA256SUMS\n",                                   // lists itself
        a + "  release.json\n" + b + "  bin/velm-reader\n",     // out of order
        a + "  release.json\n" + b + "  release.json\n",        // twice
    };
    for (const auto& text : refused)
        EXPECT_FALSE(parse_signed_list(bytes(text))) << text;
}

// GoogleTest builds a new fixture object for every test, so each test starts with its own folder
// and newly made keys.
class Trees : public ::testing::Test {
protected:
    test::TempDir dir;
    testing::SigningKey key;
    // A second key pair, for trees signed by someone other than the expected signer.
    testing::SigningKey other;
    // Just a path until write_tree fills it. It is built from `dir`, so it has to be declared
    // after it.
    fs::path tree = dir / "velm-reader";
};

TEST_F(Trees, InspectReadsASignedTree)
{
    testing::write_tree(tree, "0.3.11", 38, &key);
    auto metadata = inspect_release_tree(tree, key.public_key(), platform_key);
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->identifier, "app.velm-reader.reader");
    EXPECT_EQ(metadata->version, "0.3.11");
    EXPECT_EQ(metadata->build, 38u);
    // release.json has no team field; the value comes from the key that the tree was checked
    // against.
    EXPECT_EQ(metadata->team, key_fingerprint(key.public_key()));
    EXPECT_NE(metadata->team, key_fingerprint(other.public_key()));
}

// The codes show which step refused. A bad or absent list or signature is an identity mismatch, a
// release.json that differs from its listed hash is an invalid signature, and one that can't be
// read or accepted as metadata is invalid metadata.
TEST_F(Trees, InspectRefusesWhatTheKeyDidNotSign)
{
    struct Case {
        const char* name;
        // Runs on a freshly signed tree and changes one thing in it.
        std::function<void()> spoil;
        std::string_view code;
    };
    // The "{" row also breaks the listed hash, yet expects metadata_invalid: unreadable JSON is
    // reported ahead of the hash mismatch.
    const Case cases[] = {
        {"unsigned", [&] { fs::remove(tree / "SHA256SUMS.sig"); }, codes::identity_mismatch},
        {"no list", [&] { fs::remove(tree / "SHA256SUMS"); }, codes::identity_mismatch},
        {"other key", [&] { testing::sign_tree(tree, other); }, codes::identity_mismatch},
        {"list changed after signing",
         [&] { test::write_file(tree / "SHA256SUMS", test::read_file(tree / "SHA256SUMS") + std::string(64, 'c') + "  zz\n"); },
         codes::identity_mismatch},
        {"signature not hex", [&] { test::write_file(tree / "SHA256SUMS.sig", "not a signature\n"); },
         codes::identity_mismatch},
        {"release.json changed after signing",
         [&] { test::write_file(tree / "release.json", testing::release_json("9.9.9", 99)); }, codes::signature_invalid},
        {"release.json unreadable", [&] { test::write_file(tree / "release.json", "{"); }, codes::metadata_invalid},
        {"release.json missing", [&] { fs::remove(tree / "release.json"); }, codes::metadata_invalid},
        {"release.json a link",
         [&] {
             // The link leads to the original bytes, so the hash would still match. The refusal is
             // for the link itself.
             fs::rename(tree / "release.json", dir / "release.json");
             fs::create_symlink(dir / "release.json", tree / "release.json");
         },
         codes::metadata_invalid},
        {"another platform",
         [&] {
             // Signed again with the right key after the change, so signature and hash both hold
             // and the platform is what is left to refuse.
             test::write_file(tree / "release.json",
                              R"({"identifier":"app.velm-reader.reader","version":"0.3.11","build":38,"platform":"macos-arm64"})");
             testing::sign_tree(tree, key);
         },
         codes::metadata_invalid},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so that one row's damage can't carry over into the next.
        fs::remove_all(tree);
        testing::write_tree(tree, "0.3.11", 38, &key);
        c.spoil();
        EXPECT_EQ(code_of(inspect_release_tree(tree, key.public_key(), platform_key)), c.code) << c.name;
    }
    // A build without a key trusts no tree.
    fs::remove_all(tree);
    testing::write_tree(tree, "0.3.11", 38, &key);
    EXPECT_EQ(code_of(inspect_release_tree(tree, std::nullopt, platform_key)), codes::identity_mismatch);
}

// The match goes both ways: a listed file must exist with the listed hash, and nothing unlisted
// may be present. Changed bytes give signature_invalid, while a file or link too many or a file
// too few gives extract_invalid.
TEST_F(Trees, TreeFilesMustMatchTheListExactly)
{
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string_view code;
    };
    // The untouched row proves that the fixture passes, so the other rows fail because of their
    // spoiling. A missing list gives signature_invalid here, where inspect_release_tree answers
    // identity_mismatch.
    const Case cases[] = {
        {"sound", [] {}, "ok"},
        {"file changed", [&] { test::write_file(tree / "bin/velm-reader", "#!/bin/sh\nrm -rf ~\n"); },
         codes::signature_invalid},
        {"file added", [&] { test::write_file(tree / "bin/extra", "x"); }, codes::extract_invalid},
        {"file removed", [&] { fs::remove(tree / "share/velm-reader/notice.txt"); }, codes::extract_invalid},
        {"link added", [&] { fs::create_symlink("/etc/passwd", tree / "share/link"); }, codes::extract_invalid},
        {"file replaced by a link",
         [&] {
             // The path stays the one on the list; only its kind changes, from a regular file to a
             // link.
             fs::remove(tree / "share/velm-reader/notice.txt");
             fs::create_symlink(dir / "elsewhere", tree / "share/velm-reader/notice.txt");
         },
         codes::extract_invalid},
        {"no list", [&] { fs::remove(tree / "SHA256SUMS"); }, codes::signature_invalid},
    };
    for (const auto& c : cases) {
        fs::remove_all(tree);
        testing::write_tree(tree, "0.3.11", 38, &key);
        c.spoil();
        EXPECT_EQ(code_of(verify_tree_files(tree)), c.code) << c.name;
    }
}

// An archive may hold plain folders and files beneath a single top folder, and one bad entry fails
// the whole extraction. Entries are handed to the archive writer directly because a real tree
// couldn't contain paths such as "top/../escape".
TEST_F(Trees, ExtractionTakesOnlyFoldersAndFilesUnderOneTop)
{
    auto file = [](std::string path, std::string content = "x") {
        return Entry{std::move(path), AE_IFREG, 0644, std::move(content), {}, false};
    };
    auto folder = [](std::string path) { return Entry{std::move(path), AE_IFDIR, 0755, {}, {}, false}; };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string_view code;
        // Compressed unless a row says otherwise, so just the last row has to set it.
        bool gzip = true;
    };
    // "top/sub/b" comes without a folder entry for "top/sub", and "./top/a" without one for "top",
    // so missing parents have to be created. The oversize file has 5000 bytes against the limit of
    // 4096 used below.
    const std::vector<Case> cases = {
        {"sound", {folder("top"), file("top/a"), file("top/sub/b")}, "ok"},
        {"leading ./", {file("./top/a")}, "ok"},
        {"absolute", {folder("top"), file("/top/a")}, codes::extract_invalid},
        {"dot dot", {folder("top"), file("top/../escape")}, codes::extract_invalid},
        {"dot dot at the start", {file("../top/a")}, codes::extract_invalid},
        {"symbolic link", {folder("top"), Entry{"top/l", AE_IFLNK, 0777, {}, "/etc/passwd", false}},
         codes::extract_invalid},
        {"hard link", {folder("top"), file("top/a"), Entry{"top/h", AE_IFREG, 0644, {}, "top/a", true}},
         codes::extract_invalid},
        {"device", {folder("top"), Entry{"top/null", AE_IFCHR, 0644, {}, {}, false}}, codes::extract_invalid},
        {"fifo", {folder("top"), Entry{"top/pipe", AE_IFIFO, 0644, {}, {}, false}}, codes::extract_invalid},
        {"set-user-id", {folder("top"), Entry{"top/a", AE_IFREG, 04755, "x", {}, false}}, codes::extract_invalid},
        {"set-group-id folder", {Entry{"top", AE_IFDIR, 02755, {}, {}, false}}, codes::extract_invalid},
        {"two tops", {file("top/a"), file("other/b")}, codes::extract_invalid},
        {"file at the top", {file("loose")}, codes::extract_invalid},
        {"same path twice", {file("top/a"), file("top/a")}, codes::extract_invalid},
        {"file where a folder goes", {file("top/a"), file("top/a/b")}, codes::extract_invalid},
        {"empty", {}, codes::extract_invalid},
        {"oversize", {file("top/a", std::string(5000, 'z'))}, codes::extract_invalid},
        {"not compressed", {file("top/a")}, codes::extract_invalid, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        auto archive = dir / fmt::format("case-{}.tar.gz", index);
        // The increment comes after the archive's name is built, so both share a number:
        // case-0.tar.gz is unpacked into out-0.
        auto out = dir / fmt::format("out-{}", index++);
        // A new destination per row keeps files left by an earlier row from affecting the next.
        fs::create_directory(out);
        testing::write_archive(archive, c.entries, c.gzip);
        // At most 4096 bytes of content and 100 entries.
        auto result = extract_release_archive(archive, out, ExtractLimits{4096, 100});
        EXPECT_EQ(code_of(result), c.code) << c.name;
        // The path may be read only on success; it is the top folder inside the destination, not
        // the destination.
        if (result) {
            EXPECT_EQ(*result, out / "top") << c.name;
        }
    }
    // Nothing was written outside the destinations.
    EXPECT_FALSE(fs::exists(dir / "escape"));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));

    // Too many entries, and bytes that are no archive at all.
    testing::write_archive(dir / "many.tar.gz", {file("top/a"), file("top/b"), file("top/c")});
    fs::create_directory(dir / "many");
    // Three entries against a limit of two. Their content is three bytes in total, so the count is
    // what refuses them.
    EXPECT_EQ(code_of(extract_release_archive(dir / "many.tar.gz", dir / "many", ExtractLimits{4096, 2})),
              codes::extract_invalid);
    test::write_file(dir / "garbage.tar.gz", "this is not gzip");
    fs::create_directory(dir / "garbage");
    // Bytes that can't be read as an archive, or a file that isn't there, give extract_failed. The
    // table's extract_invalid is for archives that were read but hold something refused.
    EXPECT_EQ(code_of(extract_release_archive(dir / "garbage.tar.gz", dir / "garbage")), codes::extract_failed);
    EXPECT_EQ(code_of(extract_release_archive(dir / "missing.tar.gz", dir / "garbage")), codes::extract_failed);
}

// The extractor doesn't copy the archive's modes but picks one of two: 0775 becomes 0755 for an
// executable, and 0600 becomes 0644 for any other file.
TEST_F(Trees, ExtractedFilesKeepOnlyPlainModes)
{
    testing::write_archive(dir / "a.tar.gz", {Entry{"top/bin/run", AE_IFREG, 0775, "#!/bin/sh\n", {}, false},
                                              Entry{"top/doc", AE_IFREG, 0600, "text", {}, false}});
    fs::create_directory(dir / "out");
    ASSERT_TRUE(extract_release_archive(dir / "a.tar.gz", dir / "out"));
    // `struct` is required here, since the function of the same name hides the type.
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out/top/bin/run").c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so a leftover special bit
    // would fail the comparison too.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((dir / "out/top/doc").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(test::read_file(dir / "out/top/doc"), "text");
}

// Answers the two questions with fixed values whatever the path, so the results don't depend on
// the rights of the user who runs the tests or on how the disk is mounted.
LocationProbe probe(bool writable, bool read_only = false)
{
    return {[writable](const fs::path&) { return writable; }, [read_only](const fs::path&) { return read_only; }};
}

TEST_F(Trees, LocatingTheRunningTree)
{
    testing::write_tree(tree, "0.3.10", 37, &key);
    // Exists but holds no program, like a build output folder without a bin folder around it.
    fs::create_directories(dir / "build");
    fs::create_directory(dir / "real");
    testing::write_tree(dir / "real/velm-reader", "0.3.10", 37, &key);
    fs::create_directory_symlink(dir / "real/velm-reader", dir / "linked");
    // Has the program in the right place but no release.json beside bin.
    fs::create_directories(dir / "bare/bin");
    test::write_file(dir / "bare/bin/velm-reader", "x");

    struct Case {
        const char* name;
        // Empty when the system can't tell which file is running.
        std::optional<fs::path> executable;
        LocationProbe probe;
        std::string_view code;
    };
    // The AppImage, Flatpak and Snap rows use the same probe answers as the installed tree, so it
    // is their path that marks them as translocated. The last two rows reuse the installed tree
    // and change just the probe: either no write access or a read-only mount is enough for
    // location_readonly.
    const Case cases[] = {
        {"installed tree", tree / "bin/velm-reader", probe(true), "ok"},
        {"unknown executable", std::nullopt, probe(true), codes::location_missing},
        {"build folder", dir / "build/velm-reader", probe(true), codes::location_unsupported},
        {"renamed program", tree / "bin/reader", probe(true), codes::location_unsupported},
        {"tree gone", dir / "gone/bin/velm-reader", probe(true), codes::location_missing},
        {"no release.json", dir / "bare/bin/velm-reader", probe(true), codes::location_unsupported},
        {"system prefix", fs::path("/usr/bin/velm-reader"), probe(true), codes::location_unsupported},
        {"AppImage mount", fs::path("/tmp/.mount_VelmAbc/bin/velm-reader"), probe(true), codes::location_translocated},
        {"Flatpak", fs::path("/app/bin/velm-reader"), probe(true), codes::location_translocated},
        {"Snap", fs::path("/snap/velm-reader/12/bin/velm-reader"), probe(true), codes::location_translocated},
        {"parent not writable", tree / "bin/velm-reader", probe(false), codes::location_readonly},
        {"read-only mount", tree / "bin/velm-reader", probe(true, true), codes::location_readonly},
    };
    for (const auto& c : cases)
        EXPECT_EQ(code_of(locate_running_tree(c.executable, c.probe)), c.code) << c.name;
    // A root that is itself a link is not replaced through the link.
    EXPECT_EQ(code_of(validate_target_tree(dir / "linked", probe(true))), codes::location_unsupported);
    // The very folder the link leads to passes when it is named directly.
    EXPECT_EQ(code_of(validate_target_tree(dir / "real/velm-reader", probe(true))), "ok");
}

} // namespace
} // namespace velm::updater

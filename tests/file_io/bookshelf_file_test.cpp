/*
 * Tests how the bookshelf list is parsed, serialised and kept in an index file with a backup
 * beside it. Most tests put raw JSON in place, call the reader or the writer, and compare the
 * resulting ids or the raw bytes. Reading takes the index and turns to the backup when the index
 * is absent or unusable as a whole, while single bad entries are just skipped. Writing first
 * copies a readable previous index to the backup and then replaces the index, and it refuses when
 * something other than a regular file stands in the index's place.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "file_io/bookshelf_file.h"
#include "support/temp_dir.h"

namespace velm::file_io {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Builds one stored entry as raw JSON, with the number in each text field: path_entry(9, 1) has
// the id bk-9, the path /docs/f9.velm and the time 1. The doubled braces are fmt's way to print a
// single one.
std::string path_entry(int n, std::uint64_t time)
{
    return fmt::format(R"({{"itemId":"bk-{0}","title":"Title {0}","fileName":"f{0}.velm","path":"/docs/f{0}.velm","lastOpenedAt":{1}}})",
                       n, time);
}

// Writes the ids in list order, each followed by a space, so that one string comparison covers
// order, count and which file was read.
std::string items_of(const std::vector<BookshelfDiskEntry>& entries)
{
    std::string ids;
    for (const auto& e : entries)
        ids += e.item_id + " ";
    return ids;
}

// Repeats a whole string rather than one char, because the CJK characters used below take three
// bytes each in UTF-8.
std::string repeat(std::string_view unit, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += unit;
    return out;
}

// A bookshelf directory inside a trust root, as the writer expects it.
struct Shelf {
    // Also serves as the trust root passed to the writer. It comes first because the paths below
    // are built from it.
    test::TempDir home;
    fs::path dir = home / "Bookshelf";
    fs::path index = dir / "index.json";
    fs::path backup = dir / "index.json.bak";

    // The folder is made up front so that a test can put raw files in it before the writer has
    // run.
    Shelf() { fs::create_directory(dir); }
    // The result is dropped because several tests expect the write to be refused and judge it by
    // the files left on disk.
    void write(const std::vector<BookshelfDiskEntry>& entries) { (void)write_bookshelf_entries(home.path(), dir, entries); }
};

// Values follow the field order id, title, file name, path, slug, time. The slug "a" gives the id
// sample-a and the file a.velm; a sample has a slug and no path.
BookshelfDiskEntry sample_entry(std::string slug, std::uint64_t time)
{
    return {"sample-" + slug, "Sample " + slug, slug + ".velm", std::nullopt, slug, time};
}

// A field without a value is left out, not written as null. The round trip compares equal because
// the entries are already newest first, 7 before 5, which is the order parsing sorts them into.
TEST(BookshelfFile, SerialisesWithSortedKeysAndWithoutAbsentFields)
{
    std::vector<BookshelfDiskEntry> entries = {
        {"bk-1", "A title", "a.velm", "/p/a.velm", std::nullopt, 7},
        sample_entry("velm-whitepaper", 5),
    };
    EXPECT_EQ(serialize_bookshelf(entries),
              R"({"items":[{"fileName":"a.velm","itemId":"bk-1","lastOpenedAt":7,"path":"/p/a.velm","title":"A title"},)"
              R"({"fileName":"velm-whitepaper.velm","itemId":"sample-velm-whitepaper","lastOpenedAt":5,)"
              R"("sampleSlug":"velm-whitepaper","title":"Sample velm-whitepaper"}]})");
    auto back = parse_bookshelf_text(serialize_bookshelf(entries));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, entries);

    nlohmann::json item = to_public(entries[0]);
    // The public form drops the path and keeps the rest.
    EXPECT_EQ(item.dump(), R"({"fileName":"a.velm","itemId":"bk-1","lastOpenedAt":7,"title":"A title"})");
}

// A path id is "bk-" and the first 32 hex digits of the hash, so the same path gives the same id
// on each run. A sample id is the slug behind a fixed prefix.
TEST(BookshelfFile, ItemIdentifiers)
{
    // SHA-256 of "path:/a", computed with sha256sum: 6dbf908019d4ee65ba62108d05934d3d5b5dc600...
    EXPECT_EQ(path_item_id("/a"), "bk-6dbf908019d4ee65ba62108d05934d3d");
    EXPECT_NE(path_item_id("/a"), path_item_id("/b"));
    EXPECT_EQ(sample_item_id("velm-whitepaper"), "sample-velm-whitepaper");
}

TEST(BookshelfFile, SizeLimitIsExact)
{
    Shelf shelf;
    // The backup holds a different id, so the result tells which of the two files was read.
    write_file(shelf.backup, "[" + path_entry(9, 1) + "]");
    std::string body = "{\"items\":[" + path_entry(1, 1) + "]}";
    // Trailing spaces are valid JSON whitespace, so the padding changes the size to exactly
    // 131,072 bytes and leaves the content alone.
    write_file(shelf.index, body + std::string(bookshelf_max_bytes - body.size(), ' '));
    ASSERT_EQ(fs::file_size(shelf.index), 131'072u);
    EXPECT_EQ(items_of(read_bookshelf_entries(shelf.dir)), "bk-1 ");

    // One byte more with the same valid content: the size alone makes the index unusable and sends
    // the reader to the backup.
    write_file(shelf.index, body + std::string(bookshelf_max_bytes + 1 - body.size(), ' '));
    ASSERT_EQ(fs::file_size(shelf.index), 131'073u);
    EXPECT_FALSE(parse_bookshelf_file(shelf.index));
    EXPECT_EQ(items_of(read_bookshelf_entries(shelf.dir)), "bk-9 ");
}

TEST(BookshelfFile, UsableIndexWithoutValidEntriesDoesNotFallBack)
{
    Shelf shelf;
    write_file(shelf.backup, "[" + path_entry(9, 1) + "]");
    // The only element lacks required fields, so the file is usable but yields no entries. Turning
    // to the backup here would bring back entries from an earlier list.
    write_file(shelf.index, R"({"items":[{"itemId":"x"}]})");
    EXPECT_TRUE(read_bookshelf_entries(shelf.dir).empty());
    // With the index gone altogether, the backup does count.
    fs::remove(shelf.index);
    EXPECT_EQ(items_of(read_bookshelf_entries(shelf.dir)), "bk-9 ");
}

TEST(BookshelfFile, FileShapes)
{
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> ids; // nothing: the file is unusable
    };
    // An empty string means a usable file without entries, which differs from nothing. In the bare
    // array, entry 3 has time 5 and entry 2 has time 1, so 3 comes first.
    const Case cases[] = {
        {"object with items", "{\"items\":[" + path_entry(1, 1) + "]}", "bk-1 "},
        {"bare array", "[" + path_entry(2, 1) + "," + path_entry(3, 5) + "]", "bk-3 bk-2 "},
        {"usable but no valid entries", R"({"items":[1,"x",{}]})", ""},
        {"items is not an array", R"({"items":{}})", std::nullopt},
        {"object without items", R"({"entries":[]})", std::nullopt},
        {"scalar", "42", std::nullopt},
        {"not JSON", "{\"items\":[", std::nullopt},
        {"outer key twice", R"({"items":[],"items":[]})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto entries = parse_bookshelf_text(c.text);
        // Asserted before the contents are compared, because both optionals are dereferenced
        // below.
        ASSERT_EQ(entries.has_value(), c.ids.has_value()) << c.what;
        if (entries) {
            EXPECT_EQ(items_of(*entries), *c.ids) << c.what;
        }
    }
}

TEST(BookshelfFile, TruncatedTextIsUnusable)
{
    const std::string whole = serialize_bookshelf({sample_entry("a", 1), sample_entry("b", 2)});
    ASSERT_TRUE(parse_bookshelf_text(whole));
    // Tries each shorter prefix, starting with the empty text. The closing brace of the outer
    // object is the last character, so none of them is complete JSON.
    for (std::size_t n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(parse_bookshelf_text(std::string_view(whole).substr(0, n))) << n;
}

TEST(BookshelfFile, NonRegularIndexFallsBackWithoutBlocking)
{
    Shelf shelf;
    write_file(shelf.backup, "[" + path_entry(2, 2) + "]");
    // A FIFO would block a plain open until a writer appears.
    ASSERT_EQ(::mkfifo(shelf.index.c_str(), 0600), 0);
    EXPECT_EQ(items_of(read_bookshelf_entries(shelf.dir)), "bk-2 ");
    // The writer must also return without waiting on the FIFO, and must not replace it with a
    // regular file.
    shelf.write({sample_entry("n", 9)});
    EXPECT_EQ(fs::status(shelf.index).type(), fs::file_type::fifo);
}

TEST(BookshelfFile, KeepsTheFirst48InFileOrderThenSortsNewestFirst)
{
    std::string text = "{\"items\":[";
    // Times rise through the file, so sorting reverses the kept ones; the
    // twelve left over are the newest and must still be gone.
    for (int i = 0; i < 60; ++i)
        text += (i ? "," : "") + path_entry(i, 1000 + i);
    text += "]}";
    auto entries = parse_bookshelf_text(text);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 48u);
    // The first 48 elements are bk-0 to bk-47 with times 1000 to 1047, so bk-47 leads. Sorting
    // before cutting would have put bk-59 there instead.
    EXPECT_EQ(entries->front().item_id, "bk-47");
    EXPECT_EQ(entries->back().item_id, "bk-0");

    // Equal times keep their file order.
    auto tied = parse_bookshelf_text("[" + path_entry(1, 5) + "," + path_entry(2, 9) + "," + path_entry(3, 5) + "]");
    // Entry 2 leads with time 9; entries 1 and 3 share time 5 and stay in the order in which they
    // were read.
    EXPECT_EQ(items_of(*tied), "bk-2 bk-1 bk-3 ");
}

TEST(BookshelfFile, EntryRules)
{
    // The id limit counts bytes: 128 are kept and 129 are refused.
    const std::string id128(128, 'x');
    // Titles and file names are limited by characters, not bytes: these 160 characters take 480
    // bytes and are still accepted.
    const std::string cjk160 = repeat("判", 160);
    struct Case {
        const char* what;
        std::string element;
        bool kept;
    };
    // An entry needs a path or a slug, non-blank texts and a whole, non-negative time that fits 64
    // bits; 1e20 is beyond the maximum of about 1.8e19. The array form holds id, title, file name,
    // path, slug and time, with null for an absent value. Lengths are checked before trimming, so
    // a space plus 160 letters counts as 161 and is refused.
    const Case cases[] = {
        {"path entry", R"({"itemId":"a","title":"T","fileName":"f","path":"/p","lastOpenedAt":1})", true},
        {"sample entry with null path",
         R"({"itemId":"a","title":"T","fileName":"f","path":null,"sampleSlug":"s","lastOpenedAt":1})", true},
        {"unknown keys are ignored", R"({"itemId":"a","title":"T","fileName":"f","path":"/p","lastOpenedAt":0,"x":[]})",
         true},
        {"six-value array", R"(["a","T","f","/p",null,3])", true},
        {"128-byte itemId", R"({"itemId":")" + id128 + R"(","title":"T","fileName":"f","path":"/p","lastOpenedAt":1})",
         true},
        {"160 CJK characters as title and file name",
         R"({"itemId":"a","title":")" + cjk160 + R"(","fileName":")" + cjk160 + R"(","path":"/p","lastOpenedAt":1})",
         true},
        {"neither path nor slug", R"({"itemId":"a","title":"T","fileName":"f","lastOpenedAt":1})", false},
        {"both null", R"({"itemId":"a","title":"T","fileName":"f","path":null,"sampleSlug":null,"lastOpenedAt":1})",
         false},
        {"title of spaces", R"({"itemId":"a","title":"   ","fileName":"f","path":"/p","lastOpenedAt":1})", false},
        {"blank file name", R"({"itemId":"a","title":"T","fileName":"\u3000","path":"/p","lastOpenedAt":1})", false},
        {"empty itemId", R"({"itemId":"","title":"T","fileName":"f","path":"/p","lastOpenedAt":1})", false},
        {"129-byte itemId", R"({"itemId":")" + id128 + R"(x","title":"T","fileName":"f","path":"/p","lastOpenedAt":1})",
         false},
        {"161 CJK characters", R"({"itemId":"a","title":")" + cjk160 + R"(判","fileName":"f","path":"/p","lastOpenedAt":1})",
         false},
        {"160 characters only after trimming",
         R"({"itemId":"a","title":" )" + std::string(160, 'a') + R"(","fileName":"f","path":"/p","lastOpenedAt":1})",
         false},
        {"fractional time", R"({"itemId":"a","title":"T","fileName":"f","path":"/p","lastOpenedAt":1.5})", false},
        {"negative time", R"({"itemId":"a","title":"T","fileName":"f","path":"/p","lastOpenedAt":-1})", false},
        {"time as text", R"({"itemId":"a","title":"T","fileName":"f","path":"/p","lastOpenedAt":"1"})", false},
        {"time missing", R"({"itemId":"a","title":"T","fileName":"f","path":"/p"})", false},
        {"time beyond 64 bits", R"({"itemId":"a","title":"T","fileName":"f","path":"/p","lastOpenedAt":1e20})", false},
        {"path is a number", R"({"itemId":"a","title":"T","fileName":"f","path":5,"sampleSlug":"s","lastOpenedAt":1})",
         false},
        {"title missing", R"({"itemId":"a","fileName":"f","path":"/p","lastOpenedAt":1})", false},
        {"key twice", R"({"itemId":"a","title":"T","title":"U","fileName":"f","path":"/p","lastOpenedAt":1})", false},
        {"five-value array", R"(["a","T","f","/p",3])", false},
        {"array with a number for the title", R"(["a",7,"f","/p",null,3])", false},
        {"text element", R"("a")", false},
        {"null element", "null", false},
    };
    for (const auto& c : cases) {
        // A valid neighbour shows that a bad element is skipped, not fatal.
        auto entries = parse_bookshelf_text("[" + c.element + "," + path_entry(9, 0) + "]");
        ASSERT_TRUE(entries) << c.what;
        // The neighbour is kept in each case, so the count is 2 when the element passes and 1 when
        // it is skipped.
        EXPECT_EQ(entries->size(), c.kept ? 2u : 1u) << c.what;
    }
}

// A given title loses its control characters, is trimmed and is cut to 140 characters. If nothing
// is left, the file name without ".velm" is used, and if that is blank too, a fixed title.
TEST(BookshelfFile, SanitizeTitle)
{
    const std::string cjk160 = repeat("判", 160);
    struct Case {
        const char* what;
        std::optional<std::string> title;
        std::string file_name;
        std::string expected;
    };
    // The literals are split after \x01 and \x85 because the B or D that follows would otherwise
    // be read as another hex digit. The bytes C2 85 are the UTF-8 form of the control character
    // U+0085. The extension is matched in lower case only, and the file-name path does not drop
    // controls.
    const Case cases[] = {
        {"title trimmed", "  Mein Titel \n", "x.velm", "Mein Titel"},
        {"controls dropped inside", "A\x01" "B\tC\xC2\x85" "D", "x.velm", "ABCD"},
        {"CJK title cut to 140 characters", cjk160, "x.velm", repeat("判", 140)},
        {"blank title falls back to the file name", " \u3000 ", "Report.velm", "Report"},
        {"only controls falls back", "\x01\x02", "Report.velm", "Report"},
        {"no title: extension removed", std::nullopt, "2024 annual.velm", "2024 annual"},
        {"extension in capitals is kept", std::nullopt, "Report.VELM", "Report.VELM"},
        {"other extension kept", std::nullopt, "notes.txt", "notes.txt"},
        {"bare extension", std::nullopt, ".velm", "VELM Document"},
        {"name of spaces and extension", std::nullopt, "   .velm", "VELM Document"},
        {"empty name", std::nullopt, "", "VELM Document"},
        {"long file name cut", std::nullopt, repeat("名", 200) + ".velm", repeat("名", 140)},
        {"controls stay on the file-name path", std::nullopt, "a\x01" "b.velm", "a\x01" "b"},
    };
    for (const auto& c : cases) {
        // A view into the case's own string, which lives as long as the table.
        std::optional<std::string_view> title;
        if (c.title)
            title = *c.title;
        EXPECT_EQ(sanitize_bookshelf_title(title, c.file_name), c.expected) << c.what;
    }
}

TEST(BookshelfFile, RewriteCopiesThePreviousBytesToTheBackup)
{
    Shelf shelf;
    // Unusual spacing shows the copy is of bytes, not of a re-serialised list.
    const std::string previous = "{ \"items\" : [ " + path_entry(1, 1) + " ] }\n";
    write_file(shelf.index, previous);
    shelf.write({sample_entry("b", 2)});
    EXPECT_EQ(read_file(shelf.backup), previous);
    // The writer replaces the list with what it is given; it does not merge in the entry that was
    // there before.
    EXPECT_EQ(read_file(shelf.index), serialize_bookshelf({sample_entry("b", 2)}));

    struct stat st {};
    ASSERT_EQ(::stat(shelf.index.c_str(), &st), 0);
    // Only the owner may read or write the index.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(shelf.dir), fs::directory_iterator()), 2);
}

TEST(BookshelfFile, DamagedIndexIsReadFromTheBackupAndNeverCopiedOverIt)
{
    const std::string good_backup = "[" + path_entry(5, 5) + "]";
    // backup_replaced tells whether the old index is copied over the backup when the next list is
    // written.
    struct Case {
        const char* what;
        std::string index;
        bool backup_replaced;
    };
    // The third text is valid JSON but two bytes over the limit, counting the brackets. The backup
    // must survive the first three, since it is then the only usable list. The last parses as
    // JSON, so its bytes are copied although it has no entries.
    const Case cases[] = {
        {"not JSON", "{\"items\":[{", false},
        {"a key twice", R"({"items":[],"items":[]})", false},
        {"over the size limit", "[" + std::string(bookshelf_max_bytes, ' ') + "]", false},
        // Valid JSON without an entry array is unusable, but it is copied.
        {"JSON without entries", R"({"other":1})", true},
    };
    for (const auto& c : cases) {
        Shelf shelf;
        write_file(shelf.backup, good_backup);
        write_file(shelf.index, c.index);
        // Read before writing, to show that the backup is used while the index is damaged.
        EXPECT_EQ(items_of(read_bookshelf_entries(shelf.dir)), "bk-5 ") << c.what;
        shelf.write({sample_entry("n", 9)});
        EXPECT_EQ(read_file(shelf.backup), c.backup_replaced ? c.index : good_backup) << c.what;
        // The write has replaced the damaged index, so the new list is read from it again.
        EXPECT_EQ(items_of(read_bookshelf_entries(shelf.dir)), "sample-n ") << c.what;
    }
}

TEST(BookshelfFile, SymlinkInPlaceOfTheIndexBlocksRewrites)
{
    Shelf shelf;
    // Lies outside the bookshelf folder, so a write that followed the link would change a file
    // elsewhere.
    const fs::path target = shelf.home / "elsewhere.json";
    const std::string outside = "[" + path_entry(1, 1) + "]";
    write_file(target, outside);
    fs::create_symlink(target, shelf.index);
    write_file(shelf.backup, "[" + path_entry(2, 2) + "]");

    // The link is not followed when reading either: the backup is used.
    EXPECT_EQ(items_of(read_bookshelf_entries(shelf.dir)), "bk-2 ");
    // The write gives up as a whole: the link stays, its target keeps its bytes and the backup is
    // not replaced.
    shelf.write({sample_entry("n", 9)});
    EXPECT_TRUE(fs::is_symlink(shelf.index));
    EXPECT_EQ(read_file(target), outside);
    EXPECT_EQ(read_file(shelf.backup), "[" + path_entry(2, 2) + "]");

    // A directory in its place blocks them too.
    Shelf other;
    fs::create_directory(other.index);
    other.write({sample_entry("n", 9)});
    EXPECT_TRUE(fs::is_directory(other.index));
    // No backup appears either, so the refusal comes before any file in the folder is written.
    EXPECT_FALSE(fs::exists(other.backup));
}

// The backup is a convenience copy: when it cannot be written, the index is still replaced. A link
// in place of the index, by contrast, stops the whole write.
TEST(BookshelfFile, SymlinkInPlaceOfTheBackupBlocksOnlyTheBackup)
{
    Shelf shelf;
    const fs::path target = shelf.home / "victim";
    write_file(target, "keep");
    fs::create_symlink(target, shelf.backup);
    write_file(shelf.index, "[" + path_entry(1, 1) + "]");

    shelf.write({sample_entry("n", 9)});
    EXPECT_TRUE(fs::is_symlink(shelf.backup));
    // Following the link would have overwritten this file with the previous index.
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_EQ(items_of(read_bookshelf_entries(shelf.dir)), "sample-n ");
}

TEST(BookshelfFile, WriterCreatesAPrivateDirectoryButOnlyUnderItsTrustRoot)
{
    test::TempDir home;
    // Neither Library nor Bookshelf exists yet, so the writer has to create both levels below the
    // trust root.
    const fs::path dir = home / "Library" / "Bookshelf";
    EXPECT_TRUE(write_bookshelf_entries(home.path(), dir, {sample_entry("a", 1)}));
    EXPECT_EQ(items_of(read_bookshelf_entries(dir)), "sample-a ");
    // The mask keeps the nine permission bits, which must be 0700: access for the owner alone.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

    // A directory reached through a link is refused.
    fs::create_directory(home / "real");
    fs::create_directory_symlink(home / "real", home / "alias");
    // The link and its target both lie inside the trust root, and the path is still refused.
    // Nothing may be created at the target, which the next check confirms.
    EXPECT_FALSE(write_bookshelf_entries(home.path(), home / "alias" / "Bookshelf", {sample_entry("a", 1)}));
    EXPECT_FALSE(fs::exists(home / "real" / "Bookshelf"));
}

} // namespace
} // namespace velm::file_io

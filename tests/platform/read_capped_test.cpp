#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/fs/read_capped.h"
#include "support/temp_dir.h"

namespace velm::fs {
namespace {

TEST(ReadCapped, StopsAtTheCap)
{
    test::TempDir dir;
    test::write_file(dir / "f", "0123456789");
    const struct {
        std::size_t cap;
        std::size_t expected;
    } cases[] = {{0, 0}, {4, 4}, {10, 10}, {11, 10}, {1 << 20, 10}};
    for (const auto& c : cases) {
        auto data = read_capped(dir / "f", c.cap);
        ASSERT_TRUE(data) << c.cap;
        EXPECT_EQ(data->size(), c.expected) << c.cap;
    }
    EXPECT_EQ(read_capped(dir / "f", 3)->back(), '2');
}

// The buffer read is held as long as its document is open: it must not keep
// room past the bytes, whether the file's size was known up front or not.
TEST(ReadCapped, HoldsNoRoomPastTheBytes)
{
    test::TempDir dir;
    const struct {
        std::size_t size;
        std::size_t cap;
    } cases[] = {{1, 16}, {65'536, 1 << 20}, {65'537, 1 << 20}, {3 << 20, 16 << 20}, {3 << 20, (3 << 20) - 1}};
    for (const auto& c : cases) {
        std::string text(c.size, '\0');
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + i % 23);
        test::write_file(dir / "f", text);
        auto data = read_capped(dir / "f", c.cap);
        ASSERT_TRUE(data) << c.size;
        const auto expected = std::min(c.size, c.cap);
        ASSERT_EQ(data->size(), expected) << c.size;
        EXPECT_EQ(data->capacity(), expected) << c.size;
        EXPECT_TRUE(std::equal(data->begin(), data->end(), text.begin())) << c.size;
    }
    // A file whose size fstat does not tell is read to its end all the same.
    auto status = read_capped("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status);
    EXPECT_NE(std::string(status->begin(), status->end()).find("VmRSS:"), std::string::npos);
    EXPECT_EQ(status->capacity(), status->size());
}

TEST(ReadCapped, FinalLinkFollowedOnlyWhenAsked)
{
    test::TempDir dir;
    test::write_file(dir / "target", "abc");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    EXPECT_EQ(read_capped(dir / "link", 16, Follow::links)->size(), 3u);
    auto refused = read_capped(dir / "link", 16, Follow::no_final_link);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ELOOP);
    // A link higher up the path is not the final component and still works.
    std::filesystem::create_directory(dir / "real");
    test::write_file(dir / "real" / "x", "x");
    std::filesystem::create_directory_symlink(dir / "real", dir / "alias");
    EXPECT_TRUE(read_capped(dir / "alias" / "x", 16, Follow::no_final_link));
}

} // namespace
} // namespace velm::fs

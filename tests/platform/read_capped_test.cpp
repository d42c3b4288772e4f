#include <gtest/gtest.h>

#include <cerrno>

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

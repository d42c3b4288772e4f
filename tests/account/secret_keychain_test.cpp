#include "platform/keychain/secret_keychain.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace velm::keychain {
namespace {

TEST(SecretKeychain, StoresReplacesAndDeletesOneItem)
{
    if (!SecretKeychain::service_available())
        GTEST_SKIP() << "no Secret Service on the session bus";
    SecretKeychain item("private.velm.reader.account.refresh.test-" + std::to_string(getpid()), "session");
    ASSERT_TRUE(item.remove());
    EXPECT_FALSE(item.read(65536).value());

    std::string first = "{\"refresh_token\":\"one\"}";
    std::string second(300, 'x');
    ASSERT_TRUE(item.replace(std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size())));
    EXPECT_EQ(item.read(65536).value()->view(), first);
    ASSERT_TRUE(item.replace(std::span(reinterpret_cast<const std::uint8_t*>(second.data()), second.size())));
    EXPECT_EQ(item.read(65536).value()->view(), second);
    // A stored value above the caller's limit is refused, not returned.
    EXPECT_EQ(item.read(299).error(), account::StoreError::Invalid);

    EXPECT_TRUE(item.remove());
    EXPECT_TRUE(item.remove());
    EXPECT_FALSE(item.read(65536).value());
}

} // namespace
} // namespace velm::keychain

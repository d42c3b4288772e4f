/*
 * Checks the keychain item kept through libsecret, in three ways. One test stores, replaces and
 * deletes a real item when a Secret Service is running, and another feeds made-up GLib errors to
 * the function that separates an unreachable keyring from one that refused. The last starts a
 * child process with a bus address that leads nowhere and looks at what read, remove and replace
 * report there.
 */
#include "platform/keychain/secret_keychain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace velm::keychain {
namespace {

TEST(SecretKeychain, StoresReplacesAndDeletesOneItem)
{
    // Machines without a desktop session have no such service; there the test is skipped instead
    // of failing.
    if (!SecretKeychain::service_available())
        GTEST_SKIP() << "no Secret Service on the session bus";
    // The process id keeps parallel runs from touching each other's item, and "session" names the
    // collection that does not outlast the login session.
    SecretKeychain item("private.velm.reader.account.refresh.test-" + std::to_string(getpid()), "session");
    // Clears any leftover, and also requires that removing an item that is not there succeeds.
    ASSERT_TRUE(item.remove());
    EXPECT_FALSE(item.read(65536).value());

    std::string first = "{\"refresh_token\":\"one\"}";
    // Exactly 300 bytes, so that the later read with a limit of 299 misses by one.
    std::string second(300, 'x');
    ASSERT_TRUE(item.replace(std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size())));
    // The result is unwrapped twice: once for success and once for an item being present.
    EXPECT_EQ(item.read(65536).value()->view(), first);
    ASSERT_TRUE(item.replace(std::span(reinterpret_cast<const std::uint8_t*>(second.data()), second.size())));
    EXPECT_EQ(item.read(65536).value()->view(), second);
    // A stored value above the caller's limit is refused, not returned.
    EXPECT_EQ(item.read(299).error(), account::StoreError::Invalid);

    EXPECT_TRUE(item.remove());
    EXPECT_TRUE(item.remove());
    EXPECT_FALSE(item.read(65536).value());
}

TEST(SecretKeychain, OnlyAKeyringThatCannotBeReachedCountsAsUnreachable)
{
    struct Case {
        const char* name;
        GQuark domain;
        int code;
        bool unreachable;
    };
    // Domain and code must be judged together, because code numbers are unique only within their
    // domain. The D-Bus entries show it: an unknown service name or a child that exited means that
    // no keyring answered, while a denied access or a plain failure is an answer. A timeout is not
    // counted as unreachable either.
    const Case cases[] = {
        // What libsecret reports on desktops without a keyring.
        { "no bus, no display to launch one", G_IO_ERROR, G_IO_ERROR_FAILED, true },
        { "bus address names no socket", G_IO_ERROR, G_IO_ERROR_NOT_FOUND, true },
        { "bus launcher missing", G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, true },
        { "bus without a Secret Service", G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, true },
        { "Secret Service failed to start", G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED, true },
        // A keyring that answered: its refusal stays a failed removal.
        { "locked collection", SECRET_ERROR, SECRET_ERROR_IS_LOCKED, false },
        { "refused by the service", G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, false },
        { "service failure", G_DBUS_ERROR, G_DBUS_ERROR_FAILED, false },
        { "no answer in time", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, false },
        { "unnamed remote error", G_IO_ERROR, G_IO_ERROR_DBUS_ERROR, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error belongs to this test and is freed at the end of the round; a failed
        // expectation does not leave the loop, so it cannot leak.
        GError* error = g_error_new_literal(c.domain, c.code, c.name);
        EXPECT_EQ(keyring_unreachable(error), c.unreachable);
        g_error_free(error);
    }
    // No error at all is not an unreachable keyring, and passing null is allowed.
    EXPECT_FALSE(keyring_unreachable(nullptr));
}

// The session bus is set up once per process, so the unreachable keyring is
// tried in a fresh copy of this test binary.
TEST(SecretKeychain, WithoutAKeyringNothingReadsAsARefusedDeletion)
{
    // In this style the child runs the test binary anew instead of continuing from a fork, so it
    // has not connected to a bus yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations failing in the child would not reach the parent, so the checks are folded into
    // the exit code: 0 when all three calls fail as required. Read and remove must say
    // Unavailable, replace WriteFailed. In the printed line, -1 marks a call that unexpectedly
    // succeeded.
    EXPECT_EXIT(
        {
            std::string socket = "unix:path=/nonexistent/velm-test-" + std::to_string(getpid()) + "/bus";
            ::setenv("DBUS_SESSION_BUS_ADDRESS", socket.c_str(), 1);
            SecretKeychain item("private.velm.reader.account.refresh.test-" + std::to_string(getpid()), "session");
            const std::uint8_t byte = 'r';
            auto read = item.read(65536);
            auto removed = item.remove();
            auto written = item.replace(std::span(&byte, 1));
            const bool ok = !read && read.error() == account::StoreError::Unavailable && !removed
                && removed.error() == account::StoreError::Unavailable && !written
                && written.error() == account::StoreError::WriteFailed;
            if (!ok)
                std::fprintf(stderr, "read %d, remove %d, replace %d\n", read ? -1 : static_cast<int>(read.error()),
                    removed ? -1 : static_cast<int>(removed.error()), written ? -1 : static_cast<int>(written.error()));
            // Straight out: the leak check at exit would judge GLib's singletons.
            std::fflush(stderr);
            ::_exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace velm::keychain

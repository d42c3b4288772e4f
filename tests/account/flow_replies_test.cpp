// The snapshots real flows answer, checked against the fixtures under
// tests/vectors/replies/account/ that the page's own tests load as well.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "account/account_flows.h"
#include "account/memory_store.h"
#include "fake_services.h"

namespace velm::account {
namespace {

using namespace std::chrono_literals;

// Replaces only the clock and the two requests used below; other calls still fail through the base
// class. Fixed answers are what make snapshots comparable with stored files.
class FixedServices : public test::NoServices {
public:
    std::uint64_t now() const override { return 1'800'000'000'000; }
    Outcome<SignIn> password_login(Region, std::string_view identifier, std::string_view,
                                   std::optional<std::string_view>) const override
    {
        SignIn signed_in;
        // The expiry lies 3,600,000 ms after the fixed clock, so the access token has exactly one
        // hour left.
        signed_in.tokens = {"access-1", "refresh-1", 1'800'003'600'000};
        signed_in.identity = Identity{User{"u-1", "Test Reader", std::string(identifier)}, "s-1"};
        return signed_in;
    }
    Outcome<CodeSent> register_send_email_otp(Region, std::string_view, std::string_view, bool, bool,
                                              Language) const override
    {
        return CodeSent{"n***@example.com", 90};
    }
};

nlohmann::json fixture(const std::string& name)
{
    std::ifstream in(std::string(VELM_SOURCE_DIR) + "/tests/vectors/replies/account/" + name);
    // A missing or malformed file gives a discarded value instead of throwing, and the comparison
    // then fails in the test that asked for it.
    return nlohmann::json::parse(in, nullptr, false);
}

nlohmann::json reply(const Snapshot& snapshot)
{
    // Goes through text so that the comparison sees what a reader of the JSON would see. Key order
    // and spacing do not matter, since the parsed values are compared.
    return nlohmann::json::parse(to_json(snapshot).dump());
}

struct Fixture {
    // Must be declared before the state: members are initialised in declaration order, and make()
    // hands this store to the setup.
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>(false);
    AccountState state = make();

    AccountState make()
    {
        AccountSetup setup;
        setup.enabled_regions = "overseas,domestic";
        setup.services = std::make_shared<FixedServices>();
        setup.store = store;
        auto made = AccountState::create(std::move(setup));
        made.initialize_with([](const Snapshot&) {});
        return made;
    }
    ~Fixture() { (void)state.dispose(); }

    Snapshot settled()
    {
        // Flows finish in the background, so this polls for up to 500 × 10 ms = 5 s. The snapshot
        // is taken under the same lock that showed no job, so nothing can change between the two.
        // The inner scope frees the lock before sleeping; holding it would keep the job from
        // finishing.
        for (int i = 0; i < 500; ++i) {
            {
                auto inner = state.lock();
                if (!inner->job)
                    return state.snapshot_of(*inner);
            }
            std::this_thread::sleep_for(10ms);
        }
        return state.snapshot();
    }
};

FlowArgs args(std::string email, std::string password)
{
    // Email and identifier get the same address, because password login and registration share
    // these arguments.
    FlowArgs flow;
    flow.email = email;
    flow.identifier = email;
    flow.password = SecretText(std::move(password));
    flow.region = "overseas";
    flow.language = "en";
    return flow;
}

TEST(AccountFlowReplies, SnapshotsOfRealFlowsAsThePageReadsThem)
{
    {
        Fixture f;
        (void)account_password_login(f.state, args("reader@example.com", "Secret-pass1"));
        EXPECT_EQ(reply(f.settled()), fixture("snapshot-signed-in.json"));
    }
    {
        Fixture f;
        (void)account_register_email_otp_send(f.state, args("new@example.com", "Fresh-pass1"));
        EXPECT_EQ(reply(f.settled()), fixture("snapshot-code-sent.json"));
    }
    {
        Fixture f;
        // Compares the returned snapshot directly, without settling, since a malformed address is
        // refused before any job has to finish.
        EXPECT_EQ(reply(account_password_login(f.state, args("not-an-address", "Secret-pass1"))),
                  fixture("snapshot-refused.json"));
    }
    EXPECT_EQ(reply(denied_snapshot()), fixture("snapshot-denied.json"));
}

} // namespace
} // namespace velm::account

namespace velm::account {
namespace {

TEST(LastSignedInEmail, OnlyAValidStoredAddressIsOffered)
{
    struct Case {
        const char* stored;
        std::optional<std::string> offered;
    } cases[] = {
        {"reader@example.com", "reader@example.com"},
        {"  reader@example.com ", "reader@example.com"},
        {"reader@localhost", std::nullopt},
        {"@example.com", std::nullopt},
        {"reader@example.com.", std::nullopt},
        {"a@b@example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto store = std::make_shared<MemoryStore>();
        ASSERT_TRUE(store->write_last_email(c.stored));
        AccountSetup setup;
        setup.enabled_regions = "overseas";
        setup.services = std::make_shared<test::NoServices>();
        setup.store = store;
        // The snapshot is read straight after create, without initialising, so the remembered
        // address must already be loaded by then.
        auto state = AccountState::create(std::move(setup));
        EXPECT_EQ(state.snapshot().last_signed_in_email, c.offered);
    }
}

} // namespace
} // namespace velm::account

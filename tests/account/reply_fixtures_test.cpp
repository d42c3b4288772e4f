// The account snapshots that the page tests use as native replies and events
// live once in tests/vectors/replies/account/snapshots.json. Each is checked
// here against the snapshot JSON the account writes for the same state, so
// the page's fixtures cannot drift from what the native side sends.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "account/account_state.h"

namespace velm::account {
namespace {

using Json = nlohmann::json;

Json load_fixtures()
{
    // The source directory comes from the build, so the test does not depend on where it is
    // started. If the file is missing or malformed, parse throws and the test fails.
    std::ifstream in(std::string(VELM_SOURCE_DIR) + "/tests/vectors/replies/account/snapshots.json");
    return Json::parse(in);
}

// Fills what all the states have in common, with both regions configured. Callers then set only
// the members that tell their state apart; everything else keeps its default and must appear that
// way in the fixture too.
Snapshot signed_out_base(std::string phase, Region region, std::uint64_t revision)
{
    Snapshot snapshot;
    snapshot.phase = std::move(phase);
    snapshot.region = region;
    snapshot.regions = { { Region::overseas, true }, { Region::domestic, true } };
    snapshot.revision = revision;
    return snapshot;
}

// The keys must equal the names in the fixture file, since the test looks each state up by key.
std::map<std::string, Snapshot> native_states()
{
    std::map<std::string, Snapshot> states;

    auto remembered = signed_out_base("anonymous", Region::overseas, 4);
    remembered.last_signed_in_email = "ada@example.org";
    states["signed-out-remembered"] = remembered;

    auto phone_ready = signed_out_base("register_phone_ready", Region::domestic, 6);
    phone_ready.otp_email = "new@example.org";
    states["register-phone-ready"] = phone_ready;

    auto code_sent = signed_out_base("register_code_sent", Region::overseas, 6);
    code_sent.otp_email = "new@example.org";
    // This state carries the full address next to the masked one, while the bind and reset states
    // below carry the masked target alone.
    code_sent.otp_target_masked = "n***@example.org";
    code_sent.cooldown_seconds = 90;
    states["register-code-sent"] = code_sent;

    auto bind_required = signed_out_base("bind_phone_required", Region::domestic, 8);
    bind_required.error = "reader.account.phone-binding-required";
    states["bind-phone-required"] = bind_required;

    auto bind_sent = signed_out_base("bind_phone_code_sent", Region::domestic, 10);
    bind_sent.otp_target_masked = "139****9000";
    bind_sent.cooldown_seconds = 60;
    states["bind-phone-code-sent"] = bind_sent;

    auto reset_sent = signed_out_base("reset_code_sent", Region::overseas, 5);
    reset_sent.otp_target_masked = "b***@example.org";
    reset_sent.cooldown_seconds = 90;
    states["reset-code-sent"] = reset_sent;

    auto signed_in = signed_out_base("authenticated", Region::overseas, 12);
    signed_in.user = User { "u-1", std::string("Ada"), std::string("ada@example.org") };
    // A fixed time, so the JSON does not change with the clock.
    signed_in.expires_at = 4'102'444'800'000;
    signed_in.last_signed_in_email = "ada@example.org";
    states["signed-in"] = signed_in;

    return states;
}

TEST(AccountReplyFixtures, EveryFixtureIsTheSnapshotTheAccountWrites)
{
    const Json fixtures = load_fixtures();
    const auto states = native_states();
    // The loop walks only the native states, so this count is what catches a fixture with no state
    // behind it.
    ASSERT_EQ(fixtures.size(), states.size());
    for (const auto& [name, snapshot] : states) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fixtures.contains(name));
        // Writing to text and parsing again compares what the page would really receive. Key order
        // does not matter, but a member that is null on one side and absent on the other is a
        // difference.
        EXPECT_EQ(Json::parse(to_json(snapshot).dump()), fixtures.at(name));
    }
}

} // namespace
} // namespace velm::account

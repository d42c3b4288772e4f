/*
 * Checks the declared commands at two levels. WholeTable gives every declaration an echoing body,
 * so argument checks, refusals and pool failures can be walked row by row without real services.
 * Registered fills the services with fakes and a temporary folder, lets register_commands build
 * the table, and then passes ids from one reply into the next call, as from a selection to a
 * claim, a session and an export. Both hold pool jobs in a queue, but WholeTable leaves them there
 * until the test acts, while the call helper of Registered runs them before it returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <fmt/format.h>

#include "account/memory_store.h"
#include "file_io/claim_frame.h"
#include "file_io/samples_fake_files.h"
#include "native_window/fake_window.h"
#include "platform/dialogs/fake_dialogs.h"
#include "support/temp_dir.h"
#include "lib/command_table_fakes.h"
#include "lib/commands.h"
#include "library/library_transport.h"
#include "platform/http/fake_client.h"
#include "updater/http_update_transport.h"

namespace velm::lib {
namespace {

using testing::HeldExecutor;
using testing::RecordingResponder;
using Kind = RecordingResponder::Kind;

// Used as the refused reply where a declaration leaves it to the owner. Its content is
// distinctive, so a test can tell it from a reply that the declaration supplied.
const Json probe_snapshot{{"phase", "anonymous"}, {"user", nullptr}, {"error", {{"code", "reader.account.denied"}}}};
// The same for pool commands whose declaration has no failure reply.
const Json probe_failure{{"status", "error"}, {"code", "probe.failed"}};

// Every declared command with a body that echoes what it received, so the whole
// surface's argument checks, guard and pool replies can be exercised.
class WholeTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& row : command_declarations()) {
            // A reply is passed only where the row has none of its own. Overriding a declared one
            // would make the later comparisons test this fixture instead of the declarations.
            auto refused = row.refused ? std::nullopt : std::optional<Reply>(probe_snapshot);
            // Main rows get no failure reply, since a table accepts them without one; a pool row
            // without one could not be added.
            auto failure = row.runs == Runs::pool && !row.failure ? std::optional<Reply>(probe_failure) : std::nullopt;
            table.add(command_spec(
                row.name,
                [this](const Call& call) -> Reply {
                    ++runs;
                    // Echoes the arguments after the table has checked them, so dropped nulls and
                    // ignored keys are visible as missing.
                    return Json{{"ran", call.command}, {"args", call.args.values()}};
                },
                refused, failure));
        }
    }

    // Does not run the queue: a pool command's reply stays at Kind::none until the test calls
    // run_all or drop_all.
    std::shared_ptr<RecordingResponder> call(const std::string& command, const Json& body,
                                             shell::CallerWindow caller = testing::main_window())
    {
        auto responder = std::make_shared<RecordingResponder>();
        table.dispatch({command, body.dump(), std::move(caller)}, responder);
        return responder;
    }

    // A value of the right type for each argument.
    static Json valid_value(const ArgSpec& arg)
    {
        switch (arg.type) {
        case ArgType::text:
            return "v";
        case ArgType::boolean:
            return true;
        case ArgType::text_list:
            return Json::array({"a.velm", "b.velm"});
        case ArgType::screen:
            return "signup";
        }
        // The four cases above all return, so this is reached only by a value outside them.
        return nullptr;
    }

    static Json required_only(const CommandDeclaration& row)
    {
        // Starts as an object because a default Json is null, and a row without required keys
        // would then send "null" instead of "{}".
        Json body = Json::object();
        for (const auto& arg : row.args)
            if (arg.required)
                body[arg.key] = valid_value(arg);
        return body;
    }

    HeldExecutor pool;
    CommandTable table{pool};
    // A plain int is enough here, because held jobs run on the test's own thread.
    int runs = 0;
};

TEST_F(WholeTable, DeclaresTheSurface)
{
    const auto& rows = command_declarations();
    std::map<Owner, int> by_owner;
    std::set<std::string> names;
    int on_pool = 0;
    for (const auto& row : rows) {
        // insert reports false for a name already seen, which catches a command declared twice.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // The shortest and longest permitted names have 10 and 31 characters, both ends included.
        EXPECT_GE(row.name.size(), 10u) << row.name;
        EXPECT_LE(row.name.size(), 31u) << row.name;
        ++by_owner[row.owner];
        on_pool += row.runs == Runs::pool;
    }
    // The owner counts add up to the total: 13 + 1 + 2 + 9 + 22 + 5 + 4 = 56. Adding a command
    // means changing the total, its owner's count and, if it runs on the pool, the pool count.
    EXPECT_EQ(rows.size(), 56u);
    EXPECT_EQ(on_pool, 25);
    EXPECT_EQ(by_owner[Owner::local_documents], 13);
    EXPECT_EQ(by_owner[Owner::transport], 1);
    EXPECT_EQ(by_owner[Owner::window], 2);
    EXPECT_EQ(by_owner[Owner::library], 9);
    EXPECT_EQ(by_owner[Owner::account], 22);
    EXPECT_EQ(by_owner[Owner::agent], 5);
    EXPECT_EQ(by_owner[Owner::updater], 4);
}

TEST_F(WholeTable, MissingRequiredKeyIsRejectedEvenForARefusedCaller)
{
    for (const auto& row : command_declarations()) {
        // The table reports the first missing key in declared order, so the expected message is
        // built from the first required argument. Rows without one cannot fail this way and are
        // skipped.
        auto first_required = std::find_if(row.args.begin(), row.args.end(), [](const auto& a) { return a.required; });
        if (first_required == row.args.end())
            continue;
        // Both windows must get the same text, which shows that the arguments are checked before
        // the caller.
        for (auto caller : {testing::main_window(), testing::other_window()}) {
            auto reply = call(row.name, Json::object(), caller);
            EXPECT_EQ(reply->kind(), Kind::reject) << row.name;
            EXPECT_EQ(reply->text(), fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required "
                                                 "key {0}",
                                                 first_required->key, row.name));
        }
    }
    // The spelled-out case, independent of the loop above.
    EXPECT_EQ(call("prepare_export", Json::object(), testing::other_window())->text(),
              "invalid args `nativeSessionId` for command `prepare_export`: command prepare_export missing required "
              "key nativeSessionId");
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(pool.jobs.empty());
}

TEST_F(WholeTable, OptionalKeysMayBeNullAndExtraKeysAreIgnored)
{
    for (const auto& row : command_declarations()) {
        Json body = required_only(row);
        for (const auto& arg : row.args)
            if (!arg.required)
                body[arg.key] = nullptr;
        // Neither of these keys is declared, so their values may have any type without causing a
        // rejection.
        body["unlisted"] = Json::array({1, 2});
        body["SelectionId"] = 5; // a listed key in another case is just another key
        auto reply = call(row.name, body);
        // Harmless for a main command, whose queue is empty; it lets one loop body cover both
        // kinds.
        pool.run_all();
        ASSERT_EQ(reply->kind(), Kind::json) << row.name << ": " << reply->text();
        // Expecting just the required keys proves that the nulls and the unlisted keys were
        // removed before the body ran. Even claim_selection_bytes answers JSON here, because its
        // body is the echo.
        EXPECT_EQ(reply->reply(), (Json{{"ran", row.name}, {"args", required_only(row)}})) << row.name;
    }
    // All three keys of `record_local_asset_open` absent: it still runs.
    EXPECT_EQ(call("record_local_asset_open", Json::object())->reply()["ran"], "record_local_asset_open");
}

TEST_F(WholeTable, EveryKeyRejectsAValueOfTheWrongType)
{
    for (const auto& row : command_declarations()) {
        for (const auto& arg : row.args) {
            // Wrong values are chosen per type, including near misses: the text "true" for a
            // boolean, a good list with one bad element, and "Login" where the variant is `login`.
            std::vector<Json> wrong;
            switch (arg.type) {
            case ArgType::text:
                wrong = {42, true, Json::array({"v"})};
                break;
            case ArgType::boolean:
                wrong = {"true", 1};
                break;
            case ArgType::text_list:
                wrong = {Json::array({"a.velm", 3}), Json::array({nullptr}), "a.velm"};
                break;
            case ArgType::screen:
                wrong = {"Login", "", 1};
                break;
            }
            for (const auto& value : wrong) {
                // Everything else in the body is valid, so the rejection can only come from the
                // key under test.
                Json body = required_only(row);
                body[arg.key] = value;
                // Sent from a refused window on purpose: the argument error has to win over the
                // refusal.
                auto reply = call(row.name, body, testing::other_window());
                EXPECT_EQ(reply->kind(), Kind::reject) << row.name << "." << arg.key << " = " << value.dump();
                // Only the beginning is compared, because the rest of the message depends on the
                // type and the value. Two complete messages are checked after the loop.
                EXPECT_TRUE(reply->text().starts_with(fmt::format("invalid args `{}` for command `{}`: ", arg.key,
                                                                  row.name)))
                    << reply->text();
            }
        }
    }
    EXPECT_EQ(call("fetch_library_catalog", Json{{"bundledOnly", "true"}})->text(),
              "invalid args `bundledOnly` for command `fetch_library_catalog`: type must be boolean, but is string");
    EXPECT_EQ(call("preview_local_agent_config", Json{{"agentId", "a"}, {"assetPaths", {"x", 1}}})->text(),
              "invalid args `assetPaths` for command `preview_local_agent_config`: type must be string, but is number");
    EXPECT_EQ(runs, 0);
}

TEST_F(WholeTable, NamesMatchExactly)
{
    for (const auto& row : command_declarations()) {
        auto upper = row.name;
        // The lambda takes unsigned char because std::toupper is undefined for negative values of
        // a plain char.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        auto capital = row.name;
        capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
        // For prepare_export these are PREPARE_EXPORT, Prepare_export, the name with a trailing
        // space, and /prepare_export. The arguments are valid, so the name alone causes the
        // rejection.
        for (const auto& name : {upper, capital, row.name + " ", "/" + row.name}) {
            auto reply = call(name, required_only(row));
            EXPECT_EQ(reply->kind(), Kind::reject);
            EXPECT_EQ(reply->text(), fmt::format("Command {} not found", name));
        }
    }
    EXPECT_EQ(runs, 0);
}

TEST_F(WholeTable, RefusedCallersGetTheirKindsReply)
{
    // Commands whose refused reply differs from the general {"status":"denied"}. The account
    // entries here also differ from the snapshot that the other account commands give.
    const std::map<std::string, std::string> special{
        {"open_hub_website", R"({"error":{"code":"reader.permission-denied"},"opened":false})"},
        {"account_resolve_auth_region", "null"},
        {"account_open_website", R"({"opened":false})"},
        {"account_open_reset", R"({"opened":false})"},
        {"account_open_profile", R"({"opened":false})"},
        {"open_update_download", R"({"opened":false})"},
    };
    // The first four bytes are the header length, lowest byte first: {"status":"denied"} has 19
    // characters, hence 19, 0, 0, 0. No document bytes follow.
    const std::vector<std::uint8_t> denied_frame{19, 0, 0, 0, '{', '"', 's', 't', 'a', 't', 'u', 's', '"', ':', '"',
                                                 'd',  'e', 'n', 'i', 'e', 'd', '"', '}'};
    for (const auto& row : command_declarations()) {
        for (auto caller : {testing::other_window(), testing::navigated_away()}) {
            auto reply = call(row.name, required_only(row), caller);
            // Tested first because a byte reply leaves the text empty, and the text comparisons
            // below would have nothing to parse or match.
            if (row.name == "claim_selection_bytes") {
                ASSERT_EQ(reply->kind(), Kind::bytes);
                EXPECT_EQ(reply->body(), denied_frame);
            } else if (row.owner == Owner::account && !special.contains(row.name)) {
                // These rows declare no refused reply, so the snapshot handed over in SetUp must
                // come back unchanged.
                EXPECT_EQ(reply->reply(), probe_snapshot) << row.name;
            } else {
                auto expected = special.contains(row.name) ? special.at(row.name) : R"({"status":"denied"})";
                EXPECT_EQ(reply->text(), expected) << row.name;
            }
        }
    }
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(pool.jobs.empty());
}

TEST_F(WholeTable, PoolJobsThatDoNotComeBackGetTheirFailureReply)
{
    // Builds the common failure reply around a code. The keys are written in sorted order, since
    // the result is compared as text.
    auto failed_with = [](std::string code) {
        return fmt::format(R"({{"error":{{"code":"{}","message":"原生文件操作未完成。"}},"status":"failed"}})", code);
    };
    // Lists pool commands whose declaration carries its own failure reply. A command that gains
    // one needs an entry here, or it falls through to the probe comparison below.
    const std::map<std::string, std::string> expected{
        {"pick_files", failed_with("reader.native-picker-failed")},
        {"save_original", failed_with("reader.native-save-failed")},
        {"save_library_asset", failed_with("reader.native-save-failed")},
        {"claim_selection", R"({"error":{"code":"reader.native-selection-unavailable"},"status":"denied"})"},
        {"fetch_library_catalog", failed_with("reader.library.catalog-unavailable")},
        {"sync_official_whitepaper", failed_with("reader.library.catalog-unavailable")},
        {"open_library_asset", failed_with("reader.library.open-failed")},
        {"open_official_whitepaper", failed_with("reader.library.open-failed")},
        {"download_library_asset", failed_with("reader.library.download-failed")},
        {"fetch_hub_index", R"({"error":{"code":"reader.hub.offline"},"status":"failed"})"},
        {"download_hub_asset_verified", R"({"error":{"code":"reader.hub.offline"},"status":"failed"})"},
        {"open_hub_website", R"({"error":{"code":"reader.external-link-unavailable"},"opened":false})"},
    };
    for (const auto& row : command_declarations()) {
        if (row.runs != Runs::pool)
            continue;
        auto reply = call(row.name, required_only(row));
        // Exactly one job also shows that the previous row's job was cleared.
        ASSERT_EQ(pool.jobs.size(), 1u) << row.name;
        EXPECT_EQ(reply->kind(), Kind::none) << row.name;
        // Destroys the job without running it, which must answer the open call exactly once.
        pool.drop_all();
        EXPECT_EQ(reply->calls(), 1) << row.name;
        if (row.name == "claim_selection_bytes") {
            EXPECT_EQ(reply->body(), file_io::unavailable_claim_frame());
            // body() returns a new vector each time, so a local copy is needed for begin and end
            // to belong to the same one.
            auto body = reply->body();
            // Four length bytes plus the 74 characters of the JSON below.
            EXPECT_EQ(body.size(), 78u);
            EXPECT_EQ(std::string(body.begin() + 4, body.end()),
                      R"({"error":{"code":"reader.native-selection-unavailable"},"status":"denied"})");
        } else if (expected.contains(row.name)) {
            EXPECT_EQ(reply->text(), expected.at(row.name)) << row.name;
        } else {
            EXPECT_EQ(reply->reply(), probe_failure) << row.name; // the owning area's own failure
        }
    }
    EXPECT_EQ(runs, 0);
}

TEST_F(WholeTable, MainCommandsAnswerAtOnceAndPoolCommandsOnThePool)
{
    for (const auto& row : command_declarations()) {
        auto reply = call(row.name, required_only(row));
        if (row.runs == Runs::main) {
            // Relies on the pool branch having emptied the queue for earlier rows; a job left
            // behind would fail a main command here.
            EXPECT_TRUE(pool.jobs.empty()) << row.name;
            EXPECT_EQ(reply->kind(), Kind::json) << row.name;
        } else {
            EXPECT_EQ(pool.jobs.size(), 1u) << row.name;
            EXPECT_EQ(reply->kind(), Kind::none) << row.name;
            pool.run_all();
            EXPECT_EQ(reply->reply()["ran"], row.name);
        }
    }
}

TEST(CommandSpec, UndeclaredNamesAndMissingRepliesAreProgrammingErrors)
{
    auto body = [](const Call&) -> Reply { return Json(nullptr); };
    EXPECT_THROW(command_spec("no_such_command", body), std::logic_error);
    // Its declaration leaves the refused reply to the owner, and leaving that out is reported when
    // the spec is built, before any call is made.
    EXPECT_THROW(command_spec("account_snapshot", body), std::logic_error); // needs the denied snapshot
    HeldExecutor pool;
    CommandTable table{pool};
    // A pool command whose owner did not give its failure reply cannot be added.
    EXPECT_THROW(table.add(command_spec("llm_key_get", body)), std::logic_error);
}

// The registered surface over a real broker.
class Registered : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The index lists the slug and the document is stored under the same slug; the two have to
        // agree for the sample to be selected.
        auto embedded = std::make_shared<velm::test::FakeEmbeddedFiles>();
        embedded->put("samples/index.json", R"({"samples":[{"slug":"first-case","title":"第一案"}]})");
        embedded->put("samples/first-case.velm", velm::test::fake_sample_document("one"));
        services.embedded = embedded;
        services.app = &app;
        services.account = account;
        services.dialogs = dialogs;
        // A library with no network and its folder inside the test root.
        services.library = std::make_shared<velm::library::LibraryState>(
            std::make_shared<velm::library::GuardedInner>(),
            std::make_shared<velm::library::HttpLibraryTransport>(std::make_shared<velm::http::FakeClient>()));
        // The library and the bookshelf are both pointed into the temporary root, so that tests do
        // not write to the user's own folders.
        services.library->with_inner([&](velm::library::LibraryInner& inner) { inner.root_override = root / "Library"; });
        services.files.with_files([&](file_io::Files& f) { f.bookshelf_dir = root / "Bookshelf"; });
        // An updater with no network.
        services.updater = std::make_shared<velm::updater::UpdaterState>(velm::updater::UpdaterState::make_default());
        // One fake client fills both parameters, so its request list covers what either use sends.
        // The update test counts on that.
        services.updater->transport = std::make_shared<velm::updater::HttpUpdateTransport>(update_client, update_client);
        account::AccountSetup setup;
        setup.store = account_store;
        account_state = account::AccountState::create(setup);
        services.account_state = account_state;
        // Gives the fake app a window with the label that main_window() calls from.
        app.add("main");
        // Comes last because the services present at this moment decide which commands exist. A
        // service assigned afterwards, such as a key store, would need a new registration.
        register_commands(table, services);
    }

    std::shared_ptr<RecordingResponder> call(const std::string& command, const std::string& body,
                                             shell::CallerWindow caller = testing::main_window())
    {
        auto responder = std::make_shared<RecordingResponder>();
        table.dispatch({command, body, std::move(caller)}, responder);
        // Runs the queued work before returning, so main and pool commands alike have answered
        // when the caller looks at the responder. Dialogs and other inputs must therefore be
        // prepared before the call.
        pool.run_all();
        return responder;
    }

    // Keeps the base behaviour except for counting disposals, so a refused dispose can be told
    // from one that went through.
    struct CountingAccount final : NoAccount {
        void dispose() override { ++disposed; }
        int disposed = 0;
    };

    HeldExecutor pool;
    CommandTable table{pool};
    velm::test::FakeApp app;
    std::shared_ptr<CountingAccount> account = std::make_shared<CountingAccount>();
    std::shared_ptr<dialogs::ScriptedDialogs> dialogs = std::make_shared<dialogs::ScriptedDialogs>();
    velm::test::TempDir root;
    std::shared_ptr<velm::http::FakeClient> update_client = std::make_shared<velm::http::FakeClient>();
    std::shared_ptr<account::MemoryStore> account_store = std::make_shared<account::MemoryStore>();
    // Optional because the state is produced by create() in SetUp, after the store has been set.
    std::optional<account::AccountState> account_state;
    CommandServices services;
};

TEST_F(Registered, OnlyBuiltAreasAreRegistered)
{
    for (const auto& row : command_declarations()) {
        // Every account command is registered once the account state exists.
        bool later = row.owner == Owner::agent;
        // The key commands wait for a keychain store; this fixture gives none.
        if (row.owner == Owner::agent)
            later = row.name.starts_with("llm_key_");
        if (later) {
            EXPECT_FALSE(table.contains(row.name)) << row.name;
            // A declared command that is not registered answers exactly like an unknown name.
            EXPECT_EQ(call(row.name, "{}")->text(), fmt::format("Command {} not found", row.name));
        } else {
            EXPECT_TRUE(table.contains(row.name)) << row.name;
        }
    }
    // The opposite direction: a registered name without a declaration would escape the checks over
    // the declared rows.
    for (const auto& name : table.names())
        EXPECT_NE(find_declaration(name), nullptr) << name;
}

TEST_F(Registered, AgentConfigPreviewAnswersThroughTheTable)
{
    // An unknown agent is well-typed input, so it yields a normal reply with status failed and not
    // a rejection.
    auto reply = call("preview_local_agent_config", R"({"agentId":"nobody","assetPaths":["/d/a.velm"]})")->reply();
    EXPECT_EQ(reply["status"], "failed");
    EXPECT_EQ(reply["error"]["code"], "agent_config.unknown_agent");
    // The arguments pass the type checks, so this answer comes from the caller guard.
    EXPECT_EQ(call("apply_local_agent_config",
                   R"({"agentId":"codex","assetPaths":["/d/a.velm"],"expectedAfterSha256":""})",
                   testing::other_window())
                  ->text(),
              R"({"status":"denied"})");
}

// One key item in memory, for the key commands' registration.
class MemoryKeyStore final : public velm::agent_config::LlmKeyStore {
public:
    // With no item stored this is a successful read of an empty optional, not a store error.
    velm::agent_config::LlmStoreResult<std::optional<std::string>> read_item() override { return m_item; }
    velm::agent_config::LlmStoreResult<void> write_item(std::string_view value) override
    {
        // Makes an owned copy, since a string_view does not keep its characters alive.
        m_item = std::string(value);
        return {};
    }
    velm::agent_config::LlmStoreResult<void> delete_item() override
    {
        // Deleting when nothing is stored also succeeds.
        m_item.reset();
        return {};
    }

private:
    std::optional<std::string> m_item;
};

TEST_F(Registered, KeyCommandsRegisteredWithAStore)
{
    // A second table is needed because the fixture's one already holds the other commands, and
    // adding a name twice throws.
    CommandTable keyed{pool};
    services.llm_keys = std::make_shared<MemoryKeyStore>();
    register_commands(keyed, services);
    auto run = [&](const std::string& command, const std::string& body) {
        auto responder = std::make_shared<RecordingResponder>();
        keyed.dispatch({command, body, testing::main_window()}, responder);
        pool.run_all();
        return responder->text();
    };
    // The three calls build on each other through the store. The key is sent as " sk-1 " and read
    // back as "sk-1", so surrounding spaces are removed on the way in.
    EXPECT_EQ(run("llm_key_set", R"({"key":" sk-1 "})"), R"({"hasKey":true,"status":"available"})");
    EXPECT_EQ(run("llm_key_get", "{}"), R"({"hasKey":true,"key":"sk-1","status":"available"})");
    EXPECT_EQ(run("llm_key_clear", "{}"), R"({"hasKey":false,"status":"available"})");
}

TEST_F(Registered, UpdaterCommandsReachTheUpdaterState)
{
    auto info = call("reader_app_info", "{}")->reply();
    EXPECT_EQ(info["status"], "available");
    // Version and build are fixed here and again in the check reply below, so both places change
    // with a new release number.
    EXPECT_EQ(info["data"]["version"], "0.3.10");
    EXPECT_EQ(info["data"]["build"], 37);
    // Without an argument the check is forced: all three sources are asked.
    EXPECT_EQ(call("check_for_updates", "{}")->text(),
              R"({"data":{"currentBuild":37,"currentVersion":"0.3.10","state":"unavailable"},"status":"unavailable"})");
    // The count starts from zero because reader_app_info sent no request. The sources do not
    // answer usefully, which is why the state above is unavailable.
    EXPECT_EQ(update_client->requests().size(), 3u);
    EXPECT_EQ(call("check_for_updates", R"({"force":1})")->kind(), Kind::reject);
    EXPECT_EQ(call("open_update_download", "{}", testing::other_window())->text(), R"({"opened":false})");
}

// An installer that fails the way a bug would: by throwing.
class ThrowingInstaller final : public velm::updater::UpdateAppInstaller {
protected:
    // Must be true, or the installation would stop at the unsupported answer and never reach the
    // functions that throw.
    bool supports_in_app_install_impl() const override { return true; }
    velm::updater::Outcome<std::filesystem::path> current_app_bundle_impl() const override
    {
        throw std::runtime_error("installer bug");
    }
    velm::updater::Outcome<velm::updater::BundleMetadata> inspect_app_bundle_impl(const std::filesystem::path&) const override
    {
        throw std::runtime_error("installer bug");
    }
    velm::updater::Outcome<std::filesystem::path> extract_and_verify_app_impl(const std::filesystem::path&,
                                                                            const std::filesystem::path&) const override
    {
        throw std::runtime_error("installer bug");
    }
    velm::updater::Outcome<void> schedule_relaunch_impl(const std::filesystem::path&,
                                                        const std::filesystem::path&) const override
    {
        throw std::runtime_error("installer bug");
    }
};

TEST_F(Registered, InstallAnswersEveryWayItCanEnd)
{
    // A test binary runs from no release tree: the page is sent to the download page.
    EXPECT_EQ(call("install_update_and_relaunch", "{}")->text(),
              R"({"error":{"code":"reader.update.inapp-unsupported"},"status":"unsupported"})");
    EXPECT_EQ(call("install_update_and_relaunch", "{}", testing::other_window())->text(), R"({"status":"denied"})");

    // A throw inside the installation is answered as a crash, and the flag is free again.
    velm::updater::ValidatedRelease release;
    // A release must be in place before the installation can get as far as the installer. Build 90
    // is above the running build 37, and the checksum has the 64 characters of a SHA-256 in hex.
    release.version = "9.0.0";
    release.build = 90;
    release.sha256 = std::string(64, 'a');
    release.file_name = "velm-reader-9.0.0-linux-x64.tar.gz";
    services.updater->replace_release(release);
    // The registered commands share this updater state, so the replacement takes effect without
    // registering again.
    services.updater->installer = std::make_shared<ThrowingInstaller>();
    EXPECT_EQ(call("install_update_and_relaunch", "{}")->text(),
              R"({"error":{"code":"reader.update.install-crashed"},"status":"failed"})");
    // A flag left set would still report a running installation after this one had ended.
    EXPECT_FALSE(services.updater->install_in_progress->load());
}

TEST_F(Registered, LibraryCatalogWithoutNetworkIsTheBuiltInOne)
{
    auto reply = call("fetch_library_catalog", "{}")->reply();
    // Stops the test here on failure, with the whole reply printed, because the checks below read
    // into its data.
    ASSERT_EQ(reply["status"], "available") << reply.dump();
    EXPECT_EQ(reply["data"]["catalog"]["source"], "builtin");
    EXPECT_EQ(reply["data"]["catalog"]["works"][0]["workSlug"], "velm-whitepaper");
    EXPECT_EQ(call("fetch_library_catalog", "{}", testing::other_window())->text(), R"({"status":"denied"})");
}

TEST(RegisterCommands, NeedsItsServices)
{
    HeldExecutor pool;
    CommandTable table{pool};
    CommandServices without_files_table;
    // Incomplete services are reported at registration, as a logic_error, and not by the first
    // command that needs them.
    EXPECT_THROW(register_commands(table, without_files_table), std::logic_error);
}

TEST_F(Registered, SelectASampleThenClaimItsFrame)
{
    // An empty body is accepted like "{}" for a command that requires no arguments.
    auto listed = call("list_bundled_samples", "");
    EXPECT_EQ(listed->reply()["data"]["samples"][0]["slug"], "first-case");

    auto selected = call("select_bundled_sample", R"({"slug":"first-case"})")->reply();
    ASSERT_EQ(selected["status"], "available") << selected.dump();
    // The id exists only in this reply, so it has to be carried into the claim.
    auto selection_id = selected["data"]["file"]["selectionId"].get<std::string>();

    auto claimed = call("claim_selection_bytes", Json{{"selectionId", selection_id}}.dump());
    ASSERT_EQ(claimed->kind(), Kind::bytes);
    auto frame = claimed->body();
    auto document = velm::test::fake_sample_document("one");
    // Compares the tail of the frame with the document, which avoids decoding the length and
    // header in front. The cast gives the iterator arithmetic a signed distance.
    EXPECT_EQ(std::string(frame.end() - static_cast<long>(document.size()), frame.end()), document);

    EXPECT_EQ(call("select_bundled_sample", R"({"slug":"first-case"})", testing::other_window())->text(),
              R"({"status":"denied"})");
    EXPECT_EQ(call("select_bundled_sample", R"({"slug":"missing"})")->reply()["error"]["code"],
              "reader.native-sample-unavailable");
}

TEST_F(Registered, LocalDocumentCommandsGetTheirArguments)
{
    auto document = velm::test::fake_sample_document("picked");
    velm::test::write_file(root / "picked.velm", document);
    // Scripted before the command, because call() runs the job that opens the dialog at once.
    dialogs->script_open(dialogs::ScriptedDialogs::local({root / "picked.velm"}));

    auto picked = call("pick_files", "{}")->reply();
    ASSERT_EQ(picked["status"], "available") << picked.dump();
    auto selection_id = picked["data"]["files"][0]["selectionId"].get<std::string>();

    auto claimed = call("claim_selection", Json{{"selectionId", selection_id}}.dump())->reply();
    ASSERT_EQ(claimed["status"], "available") << claimed.dump();
    EXPECT_EQ(claimed["data"]["name"], "picked.velm");
    // The claim exchanges the selection id for a session id, which the path, bookshelf, export and
    // release commands below take.
    auto session = claimed["data"]["nativeSessionId"].get<std::string>();
    auto session_body = Json{{"nativeSessionId", session}}.dump();

    auto path = call("get_session_local_path", session_body)->reply();
    EXPECT_EQ(path["data"]["path"], (root / "picked.velm").string());

    auto shelf = call("record_local_asset_open", Json{{"nativeSessionId", session}, {"title", "Picked"}}.dump());
    // Kept so that the separate list command can be shown to return the same entries.
    auto items = shelf->reply()["data"]["items"];
    ASSERT_EQ(items.size(), 1u) << shelf->text();
    auto item_id = items[0]["itemId"].get<std::string>();
    EXPECT_EQ(call("list_local_assets", "")->reply()["data"]["items"], items);

    auto exported = call("prepare_export", session_body)->reply();
    ASSERT_EQ(exported["status"], "available") << exported.dump();
    // The save dialog's answer has to be ready before save_original runs; the export id names what
    // to save, the dialog says where.
    dialogs->script_save(dialogs::ChosenItem{root / "saved.velm", "file://saved"});
    auto saved = call("save_original", Json{{"exportId", exported["data"]["exportId"]}}.dump())->reply();
    EXPECT_EQ(saved["status"], "available") << saved.dump();
    EXPECT_EQ(velm::test::read_file(root / "saved.velm"), document);

    // After the release the same session id is no longer known, so the next lookup fails with an
    // error reply.
    EXPECT_EQ(call("release_session", session_body)->reply()["status"], "available");
    EXPECT_EQ(call("get_session_local_path", session_body)->reply()["error"]["code"],
              "reader.native-session-unavailable");

    // The bookshelf item has its own id and still opens the file after the session is gone.
    auto reopened = call("open_local_asset_item", Json{{"itemId", item_id}}.dump())->reply();
    EXPECT_EQ(reopened["data"]["file"]["name"], "picked.velm") << reopened.dump();
    // Removal answers with the remaining items, which is an empty list after the one entry is
    // gone.
    EXPECT_EQ(call("remove_local_asset_item", Json{{"itemId", item_id}}.dump())->reply()["data"]["items"],
              Json::array());
    EXPECT_EQ(call("take_pending_open", "")->reply()["status"], "available");
}

TEST_F(Registered, WindowCommands)
{
    EXPECT_EQ(call("reader_window_ready", "")->reply()["status"], "available");
    // Puts a file straight into the broker, without a dialog, so there is a selection for the
    // dispose to clear.
    auto selected = services.files.stage(file_io::prefixes::selected,
                                         file_io::OriginalFile{"a.velm", file_io::make_bytes({'P', 'K', 3, 4}), {}});

    // A refused dispose changes nothing; the main window's clears the broker.
    EXPECT_EQ(call("reader_dispose", "{}", testing::other_window())->text(), R"({"status":"denied"})");
    EXPECT_EQ(account->disposed, 0);
    EXPECT_EQ(call("reader_dispose", "{}")->text(), R"({"status":"available"})");
    EXPECT_EQ(account->disposed, 1);
    // The id was valid before the dispose; the unavailable frame shows that the staged file went
    // with it.
    EXPECT_EQ(call("claim_selection_bytes", Json{{"selectionId", selected.selection_id}}.dump())->body(),
              file_io::unavailable_claim_frame());
}

TEST_F(Registered, AccountCommandsAnswerSnapshots)
{
    // Parsed before comparing, so the order of keys does not matter. The empty region list also
    // sets it apart from a real snapshot, which has two.
    const Json denied = Json::parse(
        R"({"phase":"anonymous","region":"overseas","regions":[],"user":null,"error":{"code":"reader.account.denied"},"revision":0})");
    for (const auto* name : {"account_snapshot", "account_cancel", "account_dispose", "account_logout"})
        EXPECT_EQ(call(name, "{}", testing::other_window())->reply(), denied) << name;
    EXPECT_EQ(account_state->snapshot().phase, "anonymous"); // the refused dispose changed nothing

    auto snapshot = call("account_snapshot", "{}")->reply();
    EXPECT_EQ(snapshot["phase"], "anonymous");
    EXPECT_EQ(snapshot["error"], nullptr);
    EXPECT_EQ(snapshot["regions"].size(), 2u);

    // Cancel stops the running job and says so; with no job it changes nothing.
    {
        // The block releases the lock before account_cancel is called, since that command works on
        // the same state.
        auto inner = account_state->lock();
        ASSERT_TRUE(account::AccountState::start(*inner, account::JobKind::OtpSend, account::Language::en));
    }
    auto cancelled = call("account_cancel", "{}")->reply();
    EXPECT_EQ(cancelled["phase"], "anonymous");
    EXPECT_EQ(cancelled["error"]["code"], "reader.account.cancelled");
    // An unchanged revision shows that a cancel without a job does not touch the state.
    EXPECT_EQ(call("account_cancel", "{}")->reply()["revision"], cancelled["revision"]);

    // Has to be the last step, because the disposed phase persists and later snapshots keep
    // reporting it.
    EXPECT_EQ(call("account_dispose", "{}")->reply()["phase"], "disposed");
    EXPECT_EQ(call("account_snapshot", "{}")->reply()["phase"], "disposed");
}

TEST_F(Registered, LogoutClearsTheBookshelfAndForgetsTheStoredSession)
{
    // The same folder that SetUp gave the file broker; the file is created by hand so its removal
    // can be observed.
    const auto index = root / "Bookshelf" / "index.json";
    std::filesystem::create_directories(index.parent_path());
    velm::test::write_file(index, R"({"items":[]})");
    ASSERT_TRUE(account_store->write_last_email("reader@example.com"));

    // A refused logout leaves both alone.
    call("account_logout", "{}", testing::other_window());
    EXPECT_TRUE(std::filesystem::exists(index));

    auto reply = call("account_logout", "{}");
    EXPECT_EQ(reply->kind(), Kind::json);
    EXPECT_EQ(reply->reply()["phase"], "anonymous");
    EXPECT_EQ(reply->reply()["user"], nullptr);
    EXPECT_FALSE(std::filesystem::exists(index));
    EXPECT_FALSE(account_store->stored_email());
    // The bookshelf index and the email are gone when the reply arrives, but forgetting the
    // session may still be running. The stored record is checked only after this wait.
    ASSERT_TRUE(account_state->wait_for_pending_forget());
    EXPECT_TRUE(account_store->intent());
    EXPECT_FALSE(account_store->stored_record());
}

TEST_F(Registered, ClaimSelectionBytesThroughTheTable)
{
    auto selected = services.files.stage(
        file_io::prefixes::selected, file_io::OriginalFile{"判决.velm", file_io::make_bytes({'P', 'K', 5, 6}), {}});
    auto body = Json{{"selectionId", selected.selection_id}}.dump();

    // A refused caller gets the denied frame and the selection stays.
    auto refused = call("claim_selection_bytes", body, testing::other_window());
    // Uses the same selection id that succeeds next, which proves the refusal did not consume it.
    EXPECT_EQ(refused->body(), file_io::refused_claim_frame());

    auto claimed = call("claim_selection_bytes", body);
    ASSERT_EQ(claimed->kind(), Kind::bytes);
    auto frame = claimed->body();
    // Reads the header length, lowest byte first; bytes 74, 0, 0, 0 would give 74. The top byte is
    // cast before shifting because it would otherwise be promoted to int and could reach the sign
    // bit.
    std::uint32_t n = frame[0] | frame[1] << 8 | frame[2] << 16 | static_cast<std::uint32_t>(frame[3]) << 24;
    auto header = Json::parse(frame.begin() + 4, frame.begin() + 4 + n);
    EXPECT_EQ(header["name"], "判决.velm");
    EXPECT_EQ(header["status"], "available");
    // Four length bytes, n header bytes and the four bytes of the staged file.
    EXPECT_EQ(frame.size(), 4 + n + 4);

    // A selection can be claimed once, so repeating the same call gets the unavailable frame.
    EXPECT_EQ(call("claim_selection_bytes", body)->body(), file_io::unavailable_claim_frame());
    // Argument errors remain text rejections even for a command that otherwise answers in bytes.
    EXPECT_EQ(call("claim_selection_bytes", "{}")->text(),
              "invalid args `selectionId` for command `claim_selection_bytes`: command claim_selection_bytes missing "
              "required key selectionId");
}

} // namespace
} // namespace velm::lib

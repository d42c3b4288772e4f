/*
 * Checks how environment variables become preset dialog answers, and how those answers stand in
 * for real file dialogs. The first test feeds a map-backed lookup to the parser and compares the
 * save path and open list it yields. The other two wrap a scripted inner dialog object in
 * SeamDialogs and then look at the requests the inner object recorded. A preset answer must leave
 * that record empty, while an unset one must pass the request through.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/dialogs/fake_dialogs.h"
#include "platform/dialogs/seam_dialogs.h"

namespace velm::dialogs {
namespace {

using Paths = std::vector<std::filesystem::path>;

// Builds a getenv-like lookup that returns null for a name not in the map, as getenv does for an
// unset variable.
EnvLookup env_of(std::map<std::string, std::string> values)
{
    // The map is held by shared pointer so that copies of the returned function share it, and the
    // c_str pointers handed out stay valid as long as one copy lives.
    auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(values));
    return [shared](const char* name) -> const char* {
        auto found = shared->find(name);
        return found == shared->end() ? nullptr : found->second.c_str();
    };
}

TEST(DialogSeamsFromEnv, ReadsOnlyUnderAutomationAndOnlyAbsolutePaths)
{
    // An absent, empty or refused value must come out as nullopt, not as an empty list, so ":::"
    // gives no open seam. Stray colons are skipped, so ":/a.velm::/b.velm:" gives two paths. A
    // relative entry voids its whole list: "/a.velm:b.velm" does not keep "/a.velm".
    const struct {
        const char* label;
        bool automation;
        std::map<std::string, std::string> env;
        std::optional<std::filesystem::path> save;
        std::optional<Paths> open;
    } cases[] = {
        {"both set", true, {{"VELM_TEST_SAVE_PATH", "/tmp/out.json"}, {"VELM_TEST_OPEN_PATHS", "/a.velm:/b/c.velm"}},
         "/tmp/out.json", Paths{"/a.velm", "/b/c.velm"}},
        {"ignored without automation", false,
         {{"VELM_TEST_SAVE_PATH", "/tmp/out.json"}, {"VELM_TEST_OPEN_PATHS", "/a.velm"}}, std::nullopt, std::nullopt},
        {"unset", true, {}, std::nullopt, std::nullopt},
        {"empty values", true, {{"VELM_TEST_SAVE_PATH", ""}, {"VELM_TEST_OPEN_PATHS", ""}}, std::nullopt, std::nullopt},
        {"relative save path", true, {{"VELM_TEST_SAVE_PATH", "out.json"}}, std::nullopt, std::nullopt},
        {"one relative open path refuses the list", true, {{"VELM_TEST_OPEN_PATHS", "/a.velm:b.velm"}}, std::nullopt,
         std::nullopt},
        {"empty entries skipped", true, {{"VELM_TEST_OPEN_PATHS", ":/a.velm::/b.velm:"}}, std::nullopt,
         Paths{"/a.velm", "/b.velm"}},
        {"only colons", true, {{"VELM_TEST_OPEN_PATHS", ":::"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto seams = dialog_seams_from_env(c.automation, env_of(c.env));
        EXPECT_EQ(seams.save_path, c.save);
        EXPECT_EQ(seams.open_paths, c.open);
    }
}

TEST(SeamDialogs, AnswersFromTheSeamsWithoutAskingTheRealDialogs)
{
    auto inner = std::make_shared<ScriptedDialogs>();
    SeamDialogs dialogs(inner, DialogSeams{"/tmp/saved.lock", Paths{"/x/one.velm", "/x/two.velm"}});

    auto saved = dialogs.save(SaveRequest{"Export", "velm.lock", {"Lock", "lock"}, "main"});
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->path, std::filesystem::path("/tmp/saved.lock"));
    EXPECT_EQ(saved->uri, "file:///tmp/saved.lock");

    // The last field decides how many files may come back: with true both preset paths are
    // returned, with false just the first.
    auto many = dialogs.open(OpenRequest{"Open", {"VELM", "velm"}, "main", true});
    ASSERT_TRUE(many);
    ASSERT_EQ(many->size(), 2u);
    EXPECT_EQ((*many)[1].path, std::filesystem::path("/x/two.velm"));

    auto one = dialogs.open(OpenRequest{"Open", {"VELM", "velm"}, "main", false});
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front().path, std::filesystem::path("/x/one.velm"));

    // Both kinds of request were answered above, so an empty record shows that the inner dialogs
    // were not consulted.
    EXPECT_TRUE(inner->save_requests().empty());
    EXPECT_TRUE(inner->open_requests().empty());
}

TEST(SeamDialogs, AsksTheRealDialogsForAnUnsetSeam)
{
    auto inner = std::make_shared<ScriptedDialogs>();
    inner->script_open(ScriptedDialogs::local({"/picked.velm"}));
    SeamDialogs dialogs(inner, DialogSeams{"/tmp/saved.lock", std::nullopt});

    auto opened = dialogs.open(OpenRequest{"Open", {"VELM", "velm"}, "main", false});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->front().path, std::filesystem::path("/picked.velm"));
    EXPECT_EQ(inner->open_requests().size(), 1u);

    // This wrapper shares the inner object with the one above. No save answer was scripted, so the
    // result is empty, and the single recorded request shows that the emptiness came from the
    // inner dialogs.
    SeamDialogs only_open(inner, DialogSeams{std::nullopt, Paths{"/a.velm"}});
    EXPECT_FALSE(only_open.save(SaveRequest{"Save", "a.velm", {"VELM", "velm"}, "main"}));
    EXPECT_EQ(inner->save_requests().size(), 1u);
}

} // namespace
} // namespace velm::dialogs

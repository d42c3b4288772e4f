/*
 * Checks the rules that turn a user's request into a target config file: looking up the agent,
 * validating the server name and asset paths, resolving the home directory and inspecting the
 * target path. The tests follow the order of those steps, each feeding plain values in and
 * comparing exact error codes or messages. The inspection tests build real directories, links and
 * files in a temporary home, because the results depend on what is on disk. Only the home
 * resolution test changes environment variables, and its fixture puts them back.
 */
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_config/agent_targets.h"
#include "support/temp_dir.h"

namespace velm::agent_config {
namespace {

namespace fs = std::filesystem;

// Spaces and tabs around an id are ignored, but case and punctuation must match exactly.
TEST(AgentTargets, LookupTrimsButComparesExactly)
{
    auto codex = lookup_target("  codex\t");
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->id, "codex");
    EXPECT_EQ(codex->format, TargetFormat::CodexToml);

    // The first two differ from real ids only in case and in an underscore for a hyphen. The empty
    // id becomes two spaces here and is trimmed to nothing, so its message ends right after the
    // colon and space.
    for (const char* id : {"Codex", "claude_code", ""}) {
        auto missing = lookup_target(std::string(" ") + id + " ");
        ASSERT_FALSE(missing) << id;
        EXPECT_EQ(missing.error().code, "agent_config.unknown_agent");
        EXPECT_EQ(missing.error().message, std::string("Unsupported target agent: ") + id);
    }
}

TEST(AgentTargets, ArgumentsCarryEveryPathInOrder)
{
    std::vector<std::string> paths{"/a/one.velm", "/b/two.velm"};
    // Each path gets its own flag instead of one flag followed by a list, and the read permission
    // comes after the last path.
    EXPECT_EQ(build_mcp_args(paths),
              (std::vector<std::string>{"-y", "@tarsel/velm-mcp-server@0.9.0", "--asset", "/a/one.velm", "--asset",
                                        "/b/two.velm", "--allow-read"}));
}

TEST(AgentTargets, ServerNameRules)
{
    // No name at all selects the default, whereas an empty string in the loop below is refused.
    EXPECT_EQ(*validate_server_name(std::nullopt), "velm");
    // The six leading characters cover the allowed classes, and 26 more make 32, the longest
    // accepted name. The loop below starts failing at 33.
    EXPECT_EQ(*validate_server_name(std::string("aZ09_-") + std::string(26, 'x')), "aZ09_-" + std::string(26, 'x'));
    // The last case shows that names are not trimmed, unlike agent ids: a leading space is an
    // error.
    for (std::string bad : {std::string(), std::string(33, 'a'), std::string("a.b"), std::string("a b"),
                            std::string(" velm")}) {
        auto refused = validate_server_name(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().code, "agent_config.invalid_server_name");
    }
}

// One list of paths and the message expected for it; an empty list is itself a case.
struct PathCase {
    std::vector<std::string> paths;
    std::string message; // empty: accepted
};

TEST(AgentTargets, AssetPathRules)
{
    const std::string absolute = "Asset path must be an absolute local path (relative or unexpanded '~' paths are "
                                 "not allowed).";
    // The order of the checks matters in several rows. Seventeen copies of one path are refused,
    // so the count is taken before duplicates are dropped. The third row is 9 characters plus 4088
    // spaces, 4097 in all, so length is measured before trimming. A trailing tab is reported as a
    // control character instead of being trimmed away. The bytes C2 85 are one control character
    // in UTF-8, above the ASCII range.
    const std::vector<PathCase> cases = {
        {{}, "At least one local .velm asset path is required."},
        {std::vector<std::string>(17, "/d/a.velm"), "At most 16 asset paths may be bound."},
        {{"/d/a.velm" + std::string(4097 - 9, ' ')}, "Asset path exceeds maximum length."},
        {{"/d/a\t.velm"}, "Asset path contains null or control characters."},
        {{"/d/a.velm\t"}, "Asset path contains null or control characters."},
        {{"/d/a\xC2\x85.velm"}, "Asset path contains null or control characters."},
        {{"   "}, "Asset path must not be empty."},
        {{"/d/../a.velm"}, "Asset path must not contain '..' traversal segments."},
        {{"C:\\d\\..\\a.velm"}, "Asset path must not contain '..' traversal segments."},
        {{"/"}, absolute},
        {{"d/a.velm"}, absolute},
        {{"~/a.velm"}, absolute},
        {{"\\\\?\\C:\\a.velm"}, absolute},
        {{"\\\\server\\\\a.velm"}, absolute},
        {{"/d/.velm"}, "Asset path must point to a .velm file."},
        {{"/d/.hidden.velm"}, "Asset path must point to a .velm file."},
        {{"/d/a.velm.zip"}, "Asset path must point to a .velm file."},
        {{"/d/A.VELM"}, ""},
        {{"C:\\docs\\a.velm"}, ""},
        {{"\\\\server\\share\\a.velm"}, ""},
        {std::vector<std::string>(16, "/d/a.velm"), ""},
    };
    for (const auto& c : cases) {
        auto result = validate_asset_paths(c.paths);
        // The ternaries guard the failure output, since indexing the empty list would be undefined
        // behaviour.
        if (c.message.empty()) {
            EXPECT_TRUE(result) << (c.paths.empty() ? "" : c.paths[0]);
        } else {
            ASSERT_FALSE(result) << (c.paths.empty() ? "" : c.paths[0]);
            EXPECT_EQ(result.error().code, "agent_config.invalid_asset_paths");
            EXPECT_EQ(result.error().message, c.message);
        }
    }
}

// The first occurrence fixes the position, so the result is not sorted: b stays ahead of a. The
// first and third entries match only once trimmed, which means duplicates are compared after
// trimming.
TEST(AgentTargets, AssetPathsAreTrimmedAndDeduplicated)
{
    std::vector<std::string> paths{"  /d/b.velm ", "/d/a.velm", "/d/b.velm", "/d/a.velm"};
    auto accepted = validate_asset_paths(paths);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(*accepted, (std::vector<std::string>{"/d/b.velm", "/d/a.velm"}));
    // Two leading arguments, two for each of the two remaining paths, and the final flag: 2 + 4 +
    // 1 = 7.
    EXPECT_EQ(build_mcp_args(*accepted).size(), 7u);
}

// Saves both home variables before a test and restores them afterwards, so later tests in the
// process see the original environment.
class HomeEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The values are copied into strings because a pointer from getenv may become invalid once
        // the variable is changed. A variable that is not set is simply not recorded.
        for (const char* name : {"HOME", "USERPROFILE"})
            if (const char* value = std::getenv(name))
                m_saved.emplace_back(name, value);
    }
    void TearDown() override
    {
        ::unsetenv("HOME");
        ::unsetenv("USERPROFILE");
        // Both variables were cleared first, so one that was absent before the test is absent
        // again, and only recorded ones return.
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(HomeEnv, HomeResolution)
{
    ::unsetenv("HOME");
    ::setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(*resolve_current_home_dir(), fs::path("/profile"));

    ::setenv("HOME", "", 1);
    // USERPROFILE still holds /profile here, so an empty HOME is an error and does not fall back
    // the way an unset HOME does.
    auto empty = resolve_current_home_dir();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "Could not resolve current user HOME directory.");

    ::setenv("HOME", "relative/home", 1);
    auto relative = resolve_current_home_dir();
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().code, "agent_config.home_unavailable");
    EXPECT_EQ(relative.error().message, "Resolved HOME directory must be an absolute path.");
}

// This target lies two directories below home, which lets the tests see both missing parents being
// handled.
std::vector<std::string_view> opencode_path()
{
    return lookup_target("opencode")->relative_path;
}

TEST(AgentInspection, MissingParentsReportedThenCreatedOneLevelAtATime)
{
    test::TempDir home;
    auto path = opencode_path();
    // With the last argument false nothing is created; the missing parent is only reported. Both
    // backup paths are still filled in, formed by appending a suffix to the full file name.
    auto preview = inspect_and_validate_target_paths(home.path(), path, false);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->parent_missing);
    EXPECT_FALSE(preview->target_exists);
    EXPECT_FALSE(fs::exists(home / ".config"));
    EXPECT_EQ(preview->backup_path, home / ".config/opencode/opencode.json.bak");
    EXPECT_EQ(preview->orig_backup_path, home / ".config/opencode/opencode.json.orig.bak");

    auto apply = inspect_and_validate_target_paths(home.path(), path, true);
    ASSERT_TRUE(apply);
    EXPECT_FALSE(apply->parent_missing);
    EXPECT_TRUE(fs::is_directory(home / ".config/opencode"));
}

// The arrange function receives a fresh home and prepares the obstacle; the code is the error
// expected from inspection.
struct InspectCase {
    std::string agent;
    std::function<void(const fs::path&)> arrange;
    std::string code;
};

TEST(AgentInspection, RefusesLinksAndWrongKinds)
{
    // Several links point at names that do not exist, so they are caught only if the link itself
    // is examined instead of its destination. A link is refused at the target, at its parent
    // directory and at either backup name, even when the target file is absent. A directory in
    // place of the file, or a file in place of the directory, is a different error.
    const std::vector<InspectCase> cases = {
        {"claude-code", [](const fs::path& h) { fs::create_symlink(h / "elsewhere", h / ".claude.json"); },
         "agent_config.symlink_refused"},
        {"cursor", [](const fs::path& h) { fs::create_directory_symlink("/tmp", h / ".cursor"); },
         "agent_config.symlink_refused"},
        {"cursor",
         [](const fs::path& h) {
             fs::create_directory(h / ".cursor");
             test::write_file(h / ".cursor/mcp.json", "{}");
             fs::create_symlink(h / "x", h / ".cursor/mcp.json.bak");
         },
         "agent_config.symlink_refused"},
        {"cursor",
         [](const fs::path& h) {
             fs::create_directory(h / ".cursor");
             fs::create_symlink(h / "x", h / ".cursor/mcp.json.orig.bak");
         },
         "agent_config.symlink_refused"},
        {"cursor", [](const fs::path& h) { fs::create_directories(h / ".cursor/mcp.json"); },
         "agent_config.unsafe_path"},
        {"cursor", [](const fs::path& h) { test::write_file(h / ".cursor", "file"); }, "agent_config.unsafe_path"},
        {"cursor",
         [](const fs::path& h) {
             fs::create_directory(h / ".cursor");
             test::write_file(h / ".cursor/mcp.json", std::string(2 * 1024 * 1024 + 1, ' '));
         },
         "agent_config.file_too_large"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        test::TempDir home;
        cases[i].arrange(home.path());
        // Both modes run against the same home, so asking for parents to be created must not get
        // past any of these refusals.
        for (bool create : {false, true}) {
            auto result = inspect_and_validate_target_paths(home.path(), lookup_target(cases[i].agent)->relative_path,
                                                            create);
            ASSERT_FALSE(result) << "case " << i;
            EXPECT_EQ(result.error().code, cases[i].code) << "case " << i;
        }
    }
}

// 2 * 1024 * 1024 = 2097152 bytes is still accepted; the last case above is one byte larger and
// refused.
TEST(AgentInspection, ExactlyTwoMebibytesPasses)
{
    test::TempDir home;
    test::write_file(home / ".claude.json", std::string(2 * 1024 * 1024, ' '));
    auto result = inspect_and_validate_target_paths(home.path(), lookup_target("claude-code")->relative_path, false);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->target_exists);
}

TEST(AgentInspection, HomeMustBeARealDirectory)
{
    test::TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    auto path = opencode_path();
    // The link leads to a real directory and is still refused, with a code of its own. A missing
    // or relative home counts as unavailable instead.
    EXPECT_EQ(inspect_and_validate_target_paths(dir / "link", path, false).error().code,
              "agent_config.symlink_refused");
    EXPECT_EQ(inspect_and_validate_target_paths(dir / "absent", path, false).error().code,
              "agent_config.home_unavailable");
    EXPECT_EQ(inspect_and_validate_target_paths("relative", path, false).error().code,
              "agent_config.home_unavailable");
}

TEST(AgentDigest, KnownVector)
{
    // The standard SHA-256 test vector for this input, which also fixes the output as lowercase
    // hex.
    EXPECT_EQ(sha256_hex(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace velm::agent_config

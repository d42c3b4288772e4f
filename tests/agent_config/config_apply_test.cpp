/*
 * Runs the preview and apply commands from end to end against real files, then the atomic write
 * beneath them. A preview returns the text that would be written together with its digest, and
 * apply takes that digest back and refuses if the result would now differ. The fixture redirects
 * HOME to a temporary directory, so every step works on files the test can inspect. Tests compare
 * file contents, permission bits and backups before and after, since a refusal must leave the disk
 * as it was.
 */
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent_config/config_apply.h"
#include "support/scoped_home.h"
#include "support/temp_dir.h"

namespace velm::agent_config {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The window label and page address that the commands accept; the denied case further down changes
// only the label.
const shell::CallerWindow main_window{"main", "velm-reader://localhost/index.html"};
// Default asset list for the fixture's calls. The file does not exist on disk, and the tests still
// expect success, so only the form of the path counts.
const std::vector<std::string> docs{"/docs/a.velm"};

// Uses lstat so that a link would report its own mode and not that of its destination. The mask
// drops the file type and keeps the permission, set-id and sticky bits.
mode_t mode_of(const fs::path& path)
{
    // Zeroed first, so that a failed lstat yields mode 0 next to the reported failure and not
    // stray stack contents.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Runs every test with HOME pointing at a fresh directory.
class AgentApply : public ::testing::Test {
protected:
    Json preview(std::string_view agent, const std::vector<std::string>& paths = docs)
    {
        return preview_local_agent_config(main_window, agent, paths, std::nullopt);
    }
    Json apply(std::string_view agent, std::string_view digest, const std::vector<std::string>& paths = docs)
    {
        return apply_local_agent_config(main_window, agent, paths, digest, std::nullopt);
    }
    // Previews and applies with the preview's digest.
    Json round(std::string_view agent)
    {
        auto shown = preview(agent);
        // This has to be EXPECT, because ASSERT returns without a value and cannot be used in a
        // function that returns Json.
        EXPECT_EQ(shown["status"], "available") << shown.dump();
        return apply(agent, shown["data"]["after_sha256"].get<std::string>());
    }

    fs::path home() const { return m_home.path(); }

    // Must stay declared before m_scoped_home, whose initializer reads its path. Members are
    // destroyed in reverse order, so the scoped home ends while this directory still exists.
    test::TempDir m_home;
    test::ScopedHome m_scoped_home{m_home.path().c_str()};
};

TEST_F(AgentApply, EveryHostPreviewsWithoutWritingThenApplies)
{
    // All hosts share one home, so files from earlier rounds are present when later hosts are
    // previewed.
    for (const auto& target : agent_targets()) {
        auto shown = preview(target.id);
        ASSERT_EQ(shown["status"], "available") << target.id << shown.dump();
        const auto& data = shown["data"];
        fs::path file = home();
        for (auto part : target.relative_path)
            file /= part;
        EXPECT_EQ(data["target_path"], file.string());
        EXPECT_EQ(data["backup_path"], file.string() + ".bak");
        EXPECT_EQ(data["existed"], false);
        EXPECT_EQ(data["before_preview"], "");
        EXPECT_EQ(data["format"], target.format == TargetFormat::CodexToml ? "toml" : "json");
        // The digest covers exactly the previewed text, which is why apply can use it to prove
        // that the user saw what will be written.
        EXPECT_EQ(data["after_sha256"], sha256_hex(data["after_preview"].get<std::string>()));
        EXPECT_FALSE(fs::exists(file));
        // A target directly in home has no parent to create. For the others even the topmost
        // directory must still be absent, so no earlier host in the loop may have created it.
        if (target.relative_path.size() > 1) {
            EXPECT_FALSE(fs::exists(home() / target.relative_path[0])) << target.id;
            EXPECT_EQ(data["warnings"][0], "Parent directory does not exist yet and will be created on apply.");
        }

        auto applied = apply(target.id, data["after_sha256"].get<std::string>());
        ASSERT_EQ(applied["status"], "available") << applied.dump();
        // There was no earlier file to save, so the backup path is null here although the preview
        // named the place it would go.
        EXPECT_EQ(applied["data"]["backup_path"], nullptr);
        EXPECT_EQ(applied["data"]["backup_created"], false);
        EXPECT_EQ(applied["data"]["bytes_written"], data["after_preview"].get<std::string>().size());
        EXPECT_EQ(test::read_file(file), data["after_preview"].get<std::string>());
        // A newly created config is readable and writable by its owner only; an existing file
        // keeps its mode, as the next test shows.
        EXPECT_EQ(mode_of(file), 0600u);
    }
    // No temporary file is left beside any written file.
    for (const auto& entry : fs::recursive_directory_iterator(home()))
        EXPECT_EQ(entry.path().filename().string().find(".velm-agent-cfg-"), std::string::npos) << entry.path();
}

// Follows the two backup files over three applies. The .bak file holds the text from just before
// the latest apply, while .orig.bak receives the first .bak and is never replaced after that.
TEST_F(AgentApply, BackupsAcrossRepeatedApplies)
{
    const auto file = home() / ".claude.json";
    const auto bak = home() / ".claude.json.bak";
    const auto orig = home() / ".claude.json.orig.bak";
    test::write_file(file, "{\"theme\": \"dark\"}");
    ::chmod(file.c_str(), 0644);

    auto first = round("claude-code");
    ASSERT_EQ(first["status"], "available") << first.dump();
    EXPECT_EQ(first["data"]["backup_created"], true);
    EXPECT_EQ(first["data"]["backup_path"], bak.string());
    EXPECT_EQ(test::read_file(bak), "{\"theme\": \"dark\"}");
    // There was no earlier .bak to preserve, so no .orig.bak appears yet.
    EXPECT_FALSE(fs::exists(orig));
    // Both the rewritten file and its backup take the 0644 of the original, not the 0600 used for
    // new files.
    EXPECT_EQ(mode_of(file), 0644u);
    EXPECT_EQ(mode_of(bak), 0644u);
    const auto written = test::read_file(file);

    // The same request again: the text is unchanged, the first backup is preserved.
    auto second = round("claude-code");
    ASSERT_EQ(second["status"], "available");
    EXPECT_EQ(second["data"]["warnings"][0],
              "Existing mcpServers.velm entry will be updated; a .bak backup will be created.");
    EXPECT_EQ(test::read_file(file), written);
    // The old .bak with the dark theme moved here before .bak was overwritten with the text from
    // the first apply.
    EXPECT_EQ(test::read_file(orig), "{\"theme\": \"dark\"}");
    EXPECT_EQ(test::read_file(bak), written);

    // On the third apply .bak holds the earlier merged text. That text is dropped, because
    // .orig.bak already exists and must keep the oldest version.
    test::write_file(file, "{\"theme\": \"light\"}");
    ASSERT_EQ(round("claude-code")["status"], "available");
    EXPECT_EQ(test::read_file(orig), "{\"theme\": \"dark\"}");
    EXPECT_EQ(test::read_file(bak), "{\"theme\": \"light\"}");
}

// A .bak one byte over the 2 MiB limit does not block the apply. It is not carried over to
// .orig.bak, and the new backup replaces it.
TEST_F(AgentApply, OversizedBakIsNotPreserved)
{
    test::write_file(home() / ".claude.json", "{}");
    test::write_file(home() / ".claude.json.bak", std::string(2 * 1024 * 1024 + 1, ' '));
    ASSERT_EQ(round("claude-code")["status"], "available");
    EXPECT_FALSE(fs::exists(home() / ".claude.json.orig.bak"));
    EXPECT_EQ(test::read_file(home() / ".claude.json.bak"), "{}");
}

TEST_F(AgentApply, DigestChecks)
{
    test::write_file(home() / ".claude.json", "{}");
    auto shown = preview("claude-code");
    std::string digest = shown["data"]["after_sha256"];

    // In turn: 63 characters, the right length with a non-hex letter, and nothing at all. These
    // are malformed, so they get a different message from a stale digest, though the code is the
    // same.
    for (std::string bad : {digest.substr(1), std::string(64, 'g'), std::string()}) {
        auto refused = apply("claude-code", bad);
        EXPECT_EQ(refused["error"]["code"], "agent_config.sha256_mismatch");
        EXPECT_EQ(refused["error"]["message"],
                  "expected_after_sha256 must be a valid 64-character SHA-256 hex digest.");
    }

    // The added member survives the merge, so the resulting text and its digest no longer match
    // the preview. The refusal comes before any write, so there is no .bak either.
    test::write_file(home() / ".claude.json", "{\"changed\": true}");
    auto stale = apply("claude-code", digest);
    EXPECT_EQ(stale["status"], "failed");
    EXPECT_EQ(stale["error"]["code"], "agent_config.sha256_mismatch");
    EXPECT_EQ(stale["error"]["message"],
              "Preview digest no longer matches the target file. Please re-preview before applying.");
    EXPECT_EQ(test::read_file(home() / ".claude.json"), "{\"changed\": true}");
    EXPECT_FALSE(fs::exists(home() / ".claude.json.bak"));

    // Capital letters and surrounding spaces are accepted.
    std::string upper = preview("claude-code")["data"]["after_sha256"];
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(apply("claude-code", "  " + upper + " ")["status"], "available");
}

// The digest covers the resulting text, not the file as it was read. Both edited lines are
// replaced by the merge, so a and b lead to the same result and the old digest still holds. The
// backup keeps the newer text with b.
TEST_F(AgentApply, TomlEditInsideRewrittenLinesDoesNotStopApply)
{
    fs::create_directory(home() / ".codex");
    const auto file = home() / ".codex/config.toml";
    test::write_file(file, "[mcp_servers.velm]\ncommand = \"a\"\nargs = [\"x\"]\n");
    std::string digest = preview("codex")["data"]["after_sha256"];
    test::write_file(file, "[mcp_servers.velm]\ncommand = \"b\"\nargs = [\"y\"]\n");
    ASSERT_EQ(apply("codex", digest)["status"], "available");
    EXPECT_EQ(test::read_file(home() / ".codex/config.toml.bak"), "[mcp_servers.velm]\ncommand = \"b\"\nargs = [\"y\"]\n");
}

TEST_F(AgentApply, SymlinksRefusedWithTargetUntouched)
{
    const auto outside = home() / "outside.json";
    test::write_file(outside, "{\"keep\": 1}");
    fs::create_symlink(outside, home() / ".claude.json");
    auto shown = preview("claude-code");
    EXPECT_EQ(shown["error"]["code"], "agent_config.symlink_refused");
    // The digest is well formed, so its format cannot be what makes this call fail.
    auto applied = apply("claude-code", std::string(64, 'a'));
    EXPECT_EQ(applied["status"], "failed");
    EXPECT_EQ(test::read_file(outside), "{\"keep\": 1}");

    fs::create_directory(home() / ".cursor");
    test::write_file(home() / ".cursor/mcp.json", "{}");
    // The config itself is an ordinary file here. The link at the backup name is enough to refuse,
    // since writing the backup could otherwise reach the outside file.
    fs::create_symlink(outside, home() / ".cursor/mcp.json.bak");
    EXPECT_EQ(preview("cursor")["error"]["message"],
              "Refusing symlinked backup file: " + (home() / ".cursor/mcp.json.bak").string());
    EXPECT_EQ(test::read_file(outside), "{\"keep\": 1}");
    EXPECT_EQ(test::read_file(home() / ".cursor/mcp.json"), "{}");
}

TEST_F(AgentApply, MalformedOrNonUtf8FileIsLeftAlone)
{
    // A trailing comma is a syntax error, and the byte FF can never occur in UTF-8.
    for (std::string text : {std::string("{\"a\": 1,}"), std::string("{\"a\": \"\xFF\"}")}) {
        test::write_file(home() / ".claude.json", text);
        auto shown = preview("claude-code");
        EXPECT_EQ(shown["error"]["code"], "agent_config.malformed_config");
        EXPECT_EQ(test::read_file(home() / ".claude.json"), text);
    }
    // The file still holds the second text from the loop, so this message belongs to the encoding
    // check and not to the parser.
    EXPECT_EQ(preview("claude-code")["error"]["message"],
              "Existing config file is not valid UTF-8; refusing to overwrite.");
}

TEST_F(AgentApply, ValidationOrderAndDeniedCaller)
{
    // Each call corrects the mistake reported by the one before, which pins the order: agent, then
    // server name, then asset paths.
    auto unknown = preview_local_agent_config(main_window, "nobody", {}, std::string("bad name"));
    EXPECT_EQ(unknown["error"]["code"], "agent_config.unknown_agent");
    auto name = preview_local_agent_config(main_window, "codex", {}, std::string("bad name"));
    EXPECT_EQ(name["error"]["code"], "agent_config.invalid_server_name");
    auto paths = preview_local_agent_config(main_window, "codex", {}, std::nullopt);
    EXPECT_EQ(paths["error"]["code"], "agent_config.invalid_asset_paths");

    const shell::CallerWindow other{"second", "velm-reader://localhost/index.html"};
    // A denied answer carries the status alone, without an error object.
    EXPECT_EQ(preview_local_agent_config(other, "codex", docs, std::nullopt), Json({{"status", "denied"}}));
    EXPECT_EQ(apply_local_agent_config(other, "codex", docs, std::string(64, 'a'), std::nullopt),
              Json({{"status", "denied"}}));
    EXPECT_FALSE(fs::exists(home() / ".codex"));
}

// The link's destination must stay unchanged, and a directory is refused with a different code.
TEST(AtomicWrite, RefusesLinksAndKeepsMode)
{
    test::TempDir dir;
    const auto real = dir / "real";
    test::write_file(real, "old");
    fs::create_symlink(real, dir / "link");
    std::vector<std::uint8_t> bytes{'n', 'e', 'w'};
    auto refused = atomic_write_checked(dir / "link", bytes, false, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "agent_config.symlink_refused");
    EXPECT_EQ(test::read_file(real), "old");

    fs::create_directory(dir / "sub");
    auto dir_refused = atomic_write_checked(dir / "sub", bytes, false, 0);
    ASSERT_FALSE(dir_refused);
    EXPECT_EQ(dir_refused.error().code, "agent_config.unsafe_path");

    // With the flag set, the given mode ends up on the replaced file.
    ASSERT_TRUE(atomic_write_checked(real, bytes, true, 0640));
    EXPECT_EQ(test::read_file(real), "new");
    EXPECT_EQ(mode_of(real), 0640u);
}

TEST(AtomicWrite, SkipsTakenTempNamesAndGivesUpAfterEight)
{
    test::TempDir dir;
    std::vector<std::uint8_t> bytes{'x'};
    // Occupies names 0 to 7, exactly as many as one write will try.
    for (int i = 0; i < 8; ++i)
        test::write_file(dir / (".taken-" + std::to_string(i)), "leftover");
    int calls = 0;
    // Hands out numbered names in sequence and counts the attempts, so the test controls which
    // ones collide.
    auto taken_then_free = [&](std::size_t) { return ".taken-" + std::to_string(calls++); };

    auto exhausted = atomic_write_checked(dir / "config.json", bytes, false, 0, taken_then_free);
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().code, "agent_config.io_failed");
    EXPECT_EQ(exhausted.error().message, "Could not allocate unique sibling temp file.");
    EXPECT_EQ(calls, 8);
    EXPECT_FALSE(fs::exists(dir / "config.json"));

    calls = 5; // three taken names, then a free one
    ASSERT_TRUE(atomic_write_checked(dir / "config.json", bytes, false, 0, taken_then_free));
    // Names 5, 6 and 7 are taken and 8 is free, so four attempts move the counter from 5 to 9. The
    // taken files keep their contents, and the temporary file 8 is gone after the write.
    EXPECT_EQ(calls, 9);
    EXPECT_EQ(test::read_file(dir / "config.json"), "x");
    EXPECT_EQ(test::read_file(dir / ".taken-7"), "leftover");
    EXPECT_FALSE(fs::exists(dir / ".taken-8"));
}

} // namespace
} // namespace velm::agent_config

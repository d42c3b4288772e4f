/*
 * Runs whole installations against a scratch directory: a signed running tree 0.3.10 is set up, a
 * candidate archive is packed and served by a fake HTTP client, and install_update_blocking
 * fetches, checks and swaps it in. Installer stands between the updater and the real
 * SystemAppInstaller and can make chosen steps fail. reset() has to come before offer(), because
 * it replaces the client and the state that offer() fills. The tests judge the JSON reply, the
 * files left under the parent folder, the recorded spawn arguments and the URLs requested.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

#include <openssl/evp.h>

#include "support/temp_dir.h"
#include "updater/system_app_installer.h"
#include "release_tree_fixtures.h"
#include "unprivileged.h"
#include "updater_fixtures.h"

namespace velm::updater {
namespace {

namespace fs = std::filesystem;

// offer() puts this URL in the release and serves the archive there, so a test that swaps the
// client afterwards has to answer it anew.
const std::string artifact_url = "https://dl.velm-reader.app/reader/velm-reader-0.3.11-linux-x64.tar.gz";

std::string sha256_hex(std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", out[i]);
    return hex;
}

// The real installer, with a way to move the running tree elsewhere or lose
// the new tree between its inspection and the swap.
class Installer final : public UpdateAppInstaller {
public:
    explicit Installer(std::shared_ptr<SystemAppInstaller> real)
        : m_real(std::move(real))
    {
    }
    // While set, the location query fails with this code and the real installer is not asked,
    // which spares the tests from building an AppImage or a linked tree.
    std::optional<std::string> location_code;
    bool lose_new_tree = false;
    // Tells the running tree apart from the unpacked one, since both are inspected and only the
    // unpacked one may be deleted.
    fs::path running;

protected:
    bool supports_in_app_install_impl() const override { return m_real->supports_in_app_install(); }
    Outcome<fs::path> current_app_bundle_impl() const override
    {
        if (location_code)
            return std::unexpected(*location_code);
        return m_real->current_app_bundle();
    }
    Outcome<BundleMetadata> inspect_app_bundle_impl(const fs::path& tree) const override
    {
        // The metadata is read before the tree is removed. The caller therefore gets a good answer
        // about a tree that no longer exists, and the failure shows up only at the swap.
        auto metadata = m_real->inspect_app_bundle(tree);
        if (lose_new_tree && tree != running)
            fs::remove_all(tree);
        return metadata;
    }
    Outcome<fs::path> extract_and_verify_app_impl(const fs::path& archive, const fs::path& destination) const override
    {
        return m_real->extract_and_verify_app(archive, destination);
    }
    Outcome<void> schedule_relaunch_impl(const fs::path& tree, const fs::path& backup) const override
    {
        return m_real->schedule_relaunch(tree, backup);
    }

private:
    std::shared_ptr<SystemAppInstaller> m_real;
};

class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp creates the folder with mode 0700. Opening it to 0755 lets the unprivileged test
        // reach the tree inside.
        fs::permissions(dir.path(), fs::perms(0755));
        reset();
    }

    // A running tree 0.3.10 (37) signed with `key`, and a fresh state.
    void reset(bool with_key = true)
    {
        // Clears whatever an earlier run left beside the tree, such as a backup, so that the
        // directory listings start out clean. spawn_works is not touched here and keeps the value
        // a test gave it.
        fs::remove_all(parent);
        fs::create_directories(parent);
        testing::write_tree(tree, "0.3.10", 37, &key);
        spawned.clear();
        client = std::make_shared<http::FakeClient>();
        SystemAppInstaller::Options options;
        options.executable = tree / "bin/velm-reader";
        // Without a key the installer has nothing to verify a tree against, and the updater
        // answers "unsupported".
        options.key = with_key ? std::optional<PublicKey>(key.public_key()) : std::nullopt;
        options.probe = {[](const fs::path&) { return true; }, [](const fs::path&) { return false; }};
        // Records the command line and starts no process. The returned flag decides between
        // "relaunching" and "installed-manual-relaunch".
        options.spawn = [this](const std::vector<std::string>& argv) {
            spawned.push_back(argv);
            return spawn_works;
        };
        installer = std::make_shared<Installer>(std::make_shared<SystemAppInstaller>(options));
        installer->running = tree;
        state = UpdaterState{};
        // The same client fills both roles of the transport, so requested_urls() sees the requests
        // made through either.
        state.transport = std::make_shared<HttpUpdateTransport>(client, client);
        state.opener = std::make_shared<testing::RecordingOpener>();
        state.installer = installer;
    }

    // The archive of a tree of `version` (signed by `signer` unless null),
    // after `spoil` has changed the tree.
    std::string archive_of(std::string_view version, std::uint32_t build, const testing::SigningKey* signer,
                           const std::function<void(const fs::path&)>& spoil = {})
    {
        auto source = dir / "source";
        // Removes the previous source tree, so that files added or changed by an earlier `spoil`
        // cannot leak into this archive.
        fs::remove_all(source);
        testing::write_tree(source, version, build, signer);
        // The tree is already signed at this point. A change made here leaves the signature out of
        // date unless `spoil` signs the tree again.
        if (spoil)
            spoil(source);
        auto path = dir / "offered.tar.gz";
        testing::write_archive(path, testing::tree_entries(source, fmt::format("velm-reader-{}", version)));
        return test::read_file(path);
    }

    // Makes `archive` the last validated release, served at its URL.
    ValidatedRelease offer(const std::string& archive, const std::function<void(ValidatedRelease&)>& adjust = {})
    {
        // The record says 0.3.11 (38) whatever the archive contains, so an archive of 0.3.10 makes
        // record and tree disagree unless `adjust` changes the record too.
        ValidatedRelease release;
        release.version = "0.3.11";
        release.build = 38;
        release.file_name = "velm-reader-0.3.11-linux-x64.tar.gz";
        release.bytes = archive.size();
        release.sha256 = sha256_hex(archive);
        release.url = artifact_url;
        // Runs after size and checksum are filled in, so a test can falsify them, and before the
        // archive is served, so a changed URL is also the one that answers.
        if (adjust)
            adjust(release);
        client->answer(release.url, 200, archive);
        state.replace_release(release);
        return release;
    }

    // A client that has no answer yet (every host unreachable).
    void fresh_client()
    {
        // The transport keeps the client it was built with, so both have to be replaced. Calling
        // this before offer() would have no effect, as offer() adds the answer again.
        client = std::make_shared<http::FakeClient>();
        state.transport = std::make_shared<HttpUpdateTransport>(client, client);
    }

    std::vector<std::string> staging_folders() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(parent)) {
            auto name = entry.path().filename().string();
            // The prefix matches staging folders only; backups begin with
            // ".velm-reader.prev-update-" and are not counted.
            if (name.starts_with(".velm-reader-update-"))
                found.push_back(name);
        }
        return found;
    }

    // Declared first because the two paths below are built from it, and members are initialised in
    // the order of declaration.
    test::TempDir dir;
    fs::path parent = dir / "opt";
    fs::path tree = parent / "velm-reader";
    // Signs the running tree and is the key the installer trusts. `other` makes signatures that
    // are valid but come from a stranger.
    testing::SigningKey key;
    testing::SigningKey other;
    std::shared_ptr<http::FakeClient> client;
    std::shared_ptr<Installer> installer;
    std::vector<std::vector<std::string>> spawned;
    bool spawn_works = true;
    UpdaterState state;
};

TEST_F(Install, InstallsTheNewTreeAndHandsOverToTheRelaunchHelper)
{
    offer(archive_of("0.3.11", 38, &key));
    auto reply = state.install_update_blocking();
    EXPECT_EQ(reply, Json::parse(R"({"status":"relaunching","data":{"version":"0.3.11","build":38}})"));

    EXPECT_EQ(test::read_file(tree / "bin/velm-reader"), "#!/bin/sh\necho 0.3.11\n");
    // The tree in place must still match its own checksum list, so the swap has neither lost nor
    // mixed any files.
    EXPECT_TRUE(verify_tree_files(tree));
    ASSERT_EQ(spawned.size(), 1u);
    const auto& argv = spawned[0];
    // The helper's arguments are fixed by position: the script at 2, this process's id at 4, the
    // installed tree at 5 and the old tree at 6.
    ASSERT_EQ(argv.size(), 7u);
    EXPECT_EQ(argv[2], relaunch_script);
    EXPECT_EQ(argv[4], std::to_string(::getpid()));
    EXPECT_EQ(argv[5], tree.string());
    // The old tree waits beside the new one for the helper to remove it.
    fs::path backup = argv[6];
    EXPECT_EQ(backup.parent_path(), parent);
    EXPECT_TRUE(backup.filename().string().starts_with(".velm-reader.prev-update-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(test::read_file(backup / "bin/velm-reader"), "#!/bin/sh\necho 0.3.10\n");
    EXPECT_TRUE(staging_folders().empty());
    // The flag must be cleared when the call returns, or the next installation would be refused as
    // busy.
    EXPECT_FALSE(state.install_in_progress->load());
}

TEST_F(Install, WithoutARelaunchTheNewTreeStaysAndTheBackupGoes)
{
    spawn_works = false;
    offer(archive_of("0.3.11", 38, &key));
    auto reply = state.install_update_blocking();
    // A failed relaunch does not undo the update, so the reply carries the new version as data
    // together with the error code.
    EXPECT_EQ(reply, Json::parse(R"({"status":"installed-manual-relaunch","data":{"version":"0.3.11","build":38},
                                     "error":{"code":"reader.update.relaunch-failed"}})"));
    EXPECT_EQ(test::read_file(tree / "bin/velm-reader"), "#!/bin/sh\necho 0.3.11\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(parent))
        left.push_back(entry.path().filename().string());
    // The whole folder is listed, so a leftover backup or staging folder would fail the
    // comparison.
    EXPECT_EQ(left, std::vector<std::string>{"velm-reader"});
}

TEST_F(Install, AMirrorServesWhenTheFirstURLCannot)
{
    auto archive = archive_of("0.3.11", 38, &key);
    const std::string mirror =
        "https://github.com/tarsel/velm-reader-releases/releases/download/v0.3.11/velm-reader-0.3.11-linux-x64.tar.gz";
    offer(archive, [&](ValidatedRelease& r) {
        // offer() serves the archive at this URL as well, but its host is not an allowed one. The
        // mirror must therefore be the only URL requested, even though the first would have
        // answered.
        r.url = "https://elsewhere.example/velm-reader-0.3.11-linux-x64.tar.gz";
        r.mirror_url = mirror;
    });
    client->answer(mirror, 200, archive);
    EXPECT_EQ(state.install_update_blocking()["status"], "relaunching");
    EXPECT_EQ(client->requested_urls(), std::vector<std::string>{mirror});

    // A mirror equal to the URL is not asked twice.
    reset();
    offer(archive_of("0.3.11", 38, &key), [](ValidatedRelease& r) { r.mirror_url = r.url; });
    // Drops the good answer that offer() registered, so the 404 below is the only one. A second
    // attempt at the same URL would show up as a second request.
    fresh_client();
    client->answer(artifact_url, 404);
    EXPECT_EQ(state.install_update_blocking()["error"]["code"], "reader.update.http-failed");
    EXPECT_EQ(client->requested_urls().size(), 1u);
}

TEST_F(Install, EveryRefusalLeavesTheRunningTreeAndNoStaging)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string status;
        std::string code;
        // False for a refusal that must come before any request is made; the loop then checks that
        // the client was never asked.
        bool downloads = true;
    };
    // A callable and not a stored string, so that each use packs a fresh archive after reset() has
    // run.
    auto sound = [this] { return archive_of("0.3.11", 38, &key); };
    // Each case spoils one thing in an otherwise good update, so the code it gets points to a
    // single check. For the checksum, "abc" is malformed and counts as missing, while 64 times "E"
    // has the right form and fails only after the download. "size differs" keeps the right hash
    // and raises the recorded size by one byte.
    const std::vector<Case> cases = {
        {"build without a key", [&] { reset(false); offer(sound()); }, "unsupported", "reader.update.inapp-unsupported", false},
        {"another installation runs", [&] { offer(sound()); state.install_in_progress->store(true); }, "busy",
         "reader.update.in-progress", false},
        {"no check yet", [] {}, "failed", "reader.update.no-verified-release", false},
        {"checksum missing", [&] { offer(sound(), [](ValidatedRelease& r) { r.sha256 = "abc"; }); }, "failed",
         "reader.update.checksum-missing", false},
        {"macOS archive", [&] { offer(sound(), [](ValidatedRelease& r) { r.file_name = "VELM Reader.zip"; }); }, "failed",
         "reader.update.unsupported-package", false},
        {"upper-case suffix", [&] { offer(sound(), [](ValidatedRelease& r) { r.file_name = "velm-reader.TAR.GZ"; }); },
         "failed", "reader.update.unsupported-package", false},
        {"tree location gone", [&] { offer(sound()); installer->location_code = "reader.update.install-location-missing"; },
         "failed", "reader.update.install-location-missing", false},
        {"tree in an AppImage",
         [&] { offer(sound()); installer->location_code = "reader.update.install-location-translocated"; }, "failed",
         "reader.update.install-location-translocated", false},
        {"tree is a link",
         [&] { offer(sound()); installer->location_code = "reader.update.install-location-unsupported"; }, "failed",
         "reader.update.install-location-unsupported", false},
        {"read-only tree",
         [&] { offer(sound()); installer->location_code = "reader.update.install-location-readonly"; }, "failed",
         "reader.update.install-location-readonly", false},
        {"running tree unreadable", [&] { offer(sound()); test::write_file(tree / "release.json", "{}"); }, "failed",
         "reader.update.bundle-metadata-invalid", false},
        {"running tree unsigned", [&] { offer(sound()); fs::remove(tree / "SHA256SUMS.sig"); }, "failed",
         "reader.update.identity-mismatch", false},
        {"URL not allowed",
         [&] { offer(sound(), [](ValidatedRelease& r) { r.url = "https://example.com/velm-reader.tar.gz"; }); },
         "failed", "reader.update.url-not-allowed", false},
        {"download refused", [&] { offer(sound()); fresh_client(); client->answer(artifact_url, 404); },
         "failed", "reader.update.http-failed"},
        {"host unreachable", [&] { offer(sound()); fresh_client(); },
         "failed", "reader.update.network-unavailable"},
        {"archive changed in transit", [&] { offer(sound(), [](ValidatedRelease& r) { r.sha256 = std::string(64, 'E'); }); },
         "failed", "reader.update.checksum-mismatch"},
        {"size differs", [&] { offer(sound(), [](ValidatedRelease& r) { r.bytes += 1; }); }, "failed",
         "reader.update.checksum-mismatch"},
        {"not an archive", [&] { offer("these bytes are no archive"); }, "failed", "reader.update.extract-failed"},
        {"archive with a link",
         [&] { offer(archive_of("0.3.11", 38, &key, [](const fs::path& t) { fs::create_symlink("/", t / "root"); })); },
         "failed", "reader.update.extract-invalid"},
        {"archive without the program",
         [&] { offer(archive_of("0.3.11", 38, &key, [&](const fs::path& t) {
               fs::remove(t / "bin/velm-reader");
               // Signing again after the removal keeps the signature valid, so the missing program
               // is what gets refused.
               testing::sign_tree(t, key);
           })); },
         "failed", "reader.update.extract-invalid"},
        {"file changed after signing",
         [&] { offer(archive_of("0.3.11", 38, &key, [](const fs::path& t) {
               // Not signed again on purpose: the signature still belongs to the old text.
               test::write_file(t / "share/velm-reader/notice.txt", "changed\n");
           })); },
         "failed", "reader.update.signature-invalid"},
        {"signed with another key", [&] { offer(archive_of("0.3.11", 38, &other)); }, "failed",
         "reader.update.identity-mismatch"},
        {"unsigned new tree", [&] { offer(archive_of("0.3.11", 38, nullptr, [&](const fs::path& t) {
               // Signed and then stripped of the signature file, so that file is the only thing
               // missing from the tree.
               testing::sign_tree(t, key);
               fs::remove(t / "SHA256SUMS.sig");
           })); },
         "failed", "reader.update.identity-mismatch"},
        {"another program",
         [&] { offer(archive_of("0.3.11", 38, &key, [&](const fs::path& t) {
               test::write_file(t / "release.json", testing::release_json("0.3.11", 38, "org.example.other"));
               // The new release.json is covered by a valid signature of the right key, which
               // leaves the foreign identifier as the only reason to refuse.
               testing::sign_tree(t, key);
           })); },
         "failed", "reader.update.identity-mismatch"},
        {"tree older than its record", [&] { offer(archive_of("0.3.10", 37, &key)); }, "failed",
         "reader.update.downgrade-blocked"},
        {"new tree lost before the swap", [&] { offer(sound()); installer->lose_new_tree = true; }, "failed",
         "reader.update.replace-failed"},
    };
    // One reading serves all cases because reset() writes the same 0.3.10 tree every time.
    const auto original = test::read_file(tree / "bin/velm-reader");
    for (const auto& c : cases) {
        // Must come before `arrange`, which builds on the fresh client, state and installer.
        reset();
        c.arrange();
        auto reply = state.install_update_blocking();
        EXPECT_EQ(reply["status"], c.status) << c.name;
        EXPECT_EQ(reply["error"]["code"], c.code) << c.name;
        EXPECT_EQ(test::read_file(tree / "bin/velm-reader"), original) << c.name;
        EXPECT_TRUE(staging_folders().empty()) << c.name;
        EXPECT_TRUE(spawned.empty()) << c.name;
        if (!c.downloads) {
            EXPECT_TRUE(client->requested_urls().empty()) << c.name;
        }
        // In the busy case the flag was set by the other installation and has to stay set, as
        // clearing it would let a third one in. All other refusals must leave it cleared.
        EXPECT_EQ(state.install_in_progress->load(), c.status == "busy") << c.name;
    }
}

TEST_F(Install, ANewerTreeIsNeededForANewerRecord)
{
    // Record and running tree are both 0.3.10 (37), so there is nothing to do and the archive must
    // not be downloaded.
    offer(archive_of("0.3.10", 37, &key), [](ValidatedRelease& r) {
        r.version = "0.3.10";
        r.build = 37;
    });
    EXPECT_EQ(state.install_update_blocking(),
              Json::parse(R"({"status":"up-to-date","data":{"version":"0.3.10","build":37}})"));
    EXPECT_TRUE(client->requested_urls().empty());
}

TEST_F(Install, AParentThatCannotTakeTheStagingFolderIsReadOnly)
{
    offer(archive_of("0.3.11", 38, &key));
    // Mode 0555 takes away the right to create entries in the parent folder. Root is not bound by
    // it, hence the unprivileged run below.
    fs::permissions(parent, fs::perms(0555));
    bool refused = testing::run_unprivileged([&] {
        auto reply = state.install_update_blocking();
        return reply["error"]["code"] == "reader.update.install-location-readonly" && staging_folders().empty();
    });
    // Write permission is restored before the checks, so that the scratch folder can be removed
    // even when they fail.
    fs::permissions(parent, fs::perms(0755));
    EXPECT_TRUE(refused);
    EXPECT_EQ(test::read_file(tree / "bin/velm-reader"), "#!/bin/sh\necho 0.3.10\n");
}

} // namespace
} // namespace velm::updater

namespace velm::updater {
namespace {

// The page reads these replies from the same file (web/test/reader/updates).
TEST_F(Install, RepliesMatchTheSharedFixtures)
{
    std::ifstream in(std::string(VELM_SOURCE_DIR) + "/tests/vectors/replies/updater/install.json");
    const Json fixtures = Json::parse(in);
    // Keyed by the names used in the fixture file, so that the two can be compared entry by entry.
    std::map<std::string, Json> replies;

    offer(archive_of("0.3.11", 38, &key));
    replies["relaunching"] = state.install_update_blocking();
    // The first installation replaced the tree with 0.3.11; this brings back 0.3.10 for the next
    // reply.
    reset();
    // Stays false for the rest of the test, which does no harm because none of the later
    // installations gets as far as a relaunch.
    spawn_works = false;
    offer(archive_of("0.3.11", 38, &key));
    replies["installed-manual-relaunch"] = state.install_update_blocking();
    reset();
    offer(archive_of("0.3.10", 37, &key), [](ValidatedRelease& r) {
        r.version = "0.3.10";
        r.build = 37;
    });
    replies["up-to-date"] = state.install_update_blocking();
    // No release is offered here or for "busy". Both refusals must come before the search for a
    // release, or the reply would be "reader.update.no-verified-release".
    reset(false);
    replies["unsupported"] = state.install_update_blocking();
    reset();
    state.install_in_progress->store(true);
    replies["busy"] = state.install_update_blocking();
    reset();
    offer(archive_of("0.3.11", 38, &key), [](ValidatedRelease& r) { r.bytes += 1; });
    replies["checksum-mismatch"] = state.install_update_blocking();
    reset();
    offer(archive_of("0.3.11", 38, &other));
    replies["identity-mismatch"] = state.install_update_blocking();
    reset();
    offer(archive_of("0.3.11", 38, &key));
    installer->location_code = "reader.update.install-location-readonly";
    replies["location-readonly"] = state.install_update_blocking();
    // Built directly, with no installation run, for the case where an installation ends without
    // giving a reply.
    replies["install-crashed"] = install_lost();

    // Equal sizes, together with finding every reply by name below, mean that both sides hold the
    // same names. A fixture added without a reply here fails at this line.
    ASSERT_EQ(fixtures.size(), replies.size());
    for (const auto& [name, reply] : replies)
        EXPECT_EQ(reply, fixtures.at(name)) << name;
}

} // namespace
} // namespace velm::updater

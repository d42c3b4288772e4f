// The in-app installation: download the last validated release's archive next
// to the running tree, check it, unpack and verify the new tree, compare its
// identity and version with the running one, swap it in and relaunch.
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <system_error>

#include "updater/tree_swap.h"
#include "updater/update_urls.h"
#include "updater/updater_state.h"

namespace velm::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t artifact_limit = 134'217'728; // 128 MiB
constexpr std::string_view staging_prefix = ".velm-reader-update-";
constexpr std::string_view package_suffix = ".tar.gz";

Json failed(std::string_view code)
{
    return Json{{"status", "failed"}, {"error", Json{{"code", code}}}};
}

Json version_data(std::string_view version, std::uint32_t build)
{
    return Json{{"version", version}, {"build", build}};
}

// Clears the in-progress flag on every way out, a throw included.
class InstallClaim {
public:
    explicit InstallClaim(std::atomic<bool>& flag)
        : m_flag(flag)
    {
    }
    InstallClaim(const InstallClaim&) = delete;
    InstallClaim& operator=(const InstallClaim&) = delete;
    ~InstallClaim() { m_flag.store(false); }

private:
    std::atomic<bool>& m_flag;
};

// Owns the staging folder: removes it and everything in it when dropped.
class TempDirGuard {
public:
    explicit TempDirGuard(fs::path path)
        : m_path(std::move(path))
    {
    }
    TempDirGuard(const TempDirGuard&) = delete;
    TempDirGuard& operator=(const TempDirGuard&) = delete;
    ~TempDirGuard()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

bool is_hex_digest(std::string_view text)
{
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string lowered(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool valid_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        if (!decode_utf8_at(text, at))
            return false;
    }
    return true;
}

} // namespace

Json UpdaterState::install_update_blocking() const
{
    // 1. Can this program replace itself at all?
    if (!installer->supports_in_app_install())
        return Json{{"status", "unsupported"}, {"error", Json{{"code", codes::inapp_unsupported}}}};

    // 2. One installation at a time.
    bool expected = false;
    if (!install_in_progress->compare_exchange_strong(expected, true))
        return Json{{"status", "busy"}, {"error", Json{{"code", codes::in_progress}}}};
    InstallClaim claim(*install_in_progress);

    // 3. The release the last check accepted.
    auto latest = current_release();
    if (!latest)
        return failed(codes::no_verified_release);

    // 4. Nothing to do for a release that is not newer.
    if (!is_newer_release(latest->version, latest->build, version, build))
        return Json{{"status", "up-to-date"}, {"data", version_data(version, build)}};

    // 5, 6. The record again, before anything touches the disk.
    if (!is_hex_digest(latest->sha256))
        return failed(codes::checksum_missing);
    if (latest->file_name.size() <= package_suffix.size() || !latest->file_name.ends_with(package_suffix))
        return failed(codes::unsupported_package);

    // 7, 8. Where the running tree is, and whether it may be replaced.
    auto tree = installer->current_app_bundle();
    if (!tree)
        return failed(tree.error());
    auto name = tree->filename().string();
    if (!tree->has_parent_path() || tree->parent_path() == *tree || name.empty() || !valid_utf8(name))
        return failed(codes::location_unsupported);
    auto parent = tree->parent_path();

    // 9. What the running tree is; an unsigned one stops here, before any download.
    auto running = installer->inspect_app_bundle(*tree);
    if (!running)
        return failed(running.error());

    // 10, 11. The staging folder beside the tree, removed on every way out.
    auto nonce = unique_update_nonce();
    auto staging_path = parent / (std::string(staging_prefix) + nonce);
    if (::mkdir(staging_path.c_str(), 0777) != 0)
        return failed(codes::location_readonly);
    TempDirGuard staging(staging_path);

    // 12. Download from the release's URL, then from its mirror.
    auto archive = staging.path() / latest->file_name;
    std::vector<std::string> candidates{latest->url};
    if (latest->mirror_url && *latest->mirror_url != latest->url)
        candidates.push_back(*latest->mirror_url);
    std::optional<DownloadedArtifact> downloaded;
    std::string last_code(codes::url_not_allowed);
    for (const auto& url : candidates) {
        if (!is_allowed_artifact_url(url)) {
            last_code = codes::url_not_allowed;
            continue;
        }
        std::error_code ignored;
        fs::remove(archive, ignored);
        auto result = transport->download_artifact_to_file(url, archive, artifact_limit);
        if (result) {
            downloaded = std::move(*result);
            break;
        }
        last_code = std::move(result.error());
    }
    if (!downloaded)
        return failed(last_code);

    // 13. Exactly the bytes the release names.
    if (downloaded->bytes != latest->bytes || downloaded->sha256 != lowered(latest->sha256))
        return failed(codes::checksum_mismatch);

    // 14, 15. Unpack and check every file against the tree's signed list.
    auto extracted = staging.path() / "extracted";
    if (::mkdir(extracted.c_str(), 0777) != 0)
        return failed(codes::extract_failed);
    auto next = installer->extract_and_verify_app(archive, extracted);
    if (!next)
        return failed(next.error());

    // 16, 17. Signed by the same key, for the same program.
    auto incoming = installer->inspect_app_bundle(*next);
    if (!incoming)
        return failed(incoming.error());
    if (incoming->identifier.empty() || incoming->identifier != running->identifier || incoming->team.empty() ||
        incoming->team == "not set" || incoming->team != running->team)
        return failed(codes::identity_mismatch);

    // 18. Strictly newer than this program and than the running tree's record.
    if (!is_newer_release(incoming->version, incoming->build, version, build) ||
        !is_newer_release(incoming->version, incoming->build, running->version, running->build))
        return failed(codes::downgrade_blocked);

    // 19, 20. Swap: the running tree becomes the backup, the new one takes its place.
    auto backup = backup_path_for(*tree, nonce);
    if (!atomic_swap_app_bundle(*tree, *next, backup))
        return failed(codes::replace_failed);

    // 21. The helper that starts the new tree once this process is gone.
    if (auto scheduled = installer->schedule_relaunch(*tree, backup); !scheduled) {
        std::error_code ignored;
        fs::remove_all(backup, ignored);
        return Json{{"status", "installed-manual-relaunch"},
                    {"data", version_data(incoming->version, incoming->build)},
                    {"error", Json{{"code", scheduled.error()}}}};
    }

    // 22.
    return Json{{"status", "relaunching"}, {"data", version_data(incoming->version, incoming->build)}};
}

Json install_lost()
{
    return failed(codes::install_crashed);
}

} // namespace velm::updater

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/release_identity.h"
#include "updater/release_manifest.h"

namespace velm::updater {

using Json = nlohmann::json;

// The platform whose artifacts this build looks for in a release manifest.
// A Linux build only ever takes a Linux artifact, never one for another system.
#if defined(__aarch64__)
inline constexpr std::string_view platform_key = "linux-arm64";
#else
inline constexpr std::string_view platform_key = "linux-x64";
#endif

// Reason codes of self-update.
namespace codes {
inline constexpr std::string_view url_not_allowed = "reader.update.url-not-allowed";
inline constexpr std::string_view transport_unavailable = "reader.update.transport-unavailable";
inline constexpr std::string_view network_unavailable = "reader.update.network-unavailable";
inline constexpr std::string_view http_failed = "reader.update.http-failed";
inline constexpr std::string_view redirect_blocked = "reader.update.redirect-blocked";
inline constexpr std::string_view manifest_size_invalid = "reader.update.manifest-size-invalid";
inline constexpr std::string_view artifact_size_invalid = "reader.update.artifact-size-invalid";
inline constexpr std::string_view read_failed = "reader.update.read-failed";
inline constexpr std::string_view write_failed = "reader.update.write-failed";
inline constexpr std::string_view open_failed = "reader.update.open-failed";
// In-app installation.
inline constexpr std::string_view inapp_unsupported = "reader.update.inapp-unsupported";
inline constexpr std::string_view in_progress = "reader.update.in-progress";
inline constexpr std::string_view no_verified_release = "reader.update.no-verified-release";
inline constexpr std::string_view checksum_missing = "reader.update.checksum-missing";
inline constexpr std::string_view unsupported_package = "reader.update.unsupported-package";
inline constexpr std::string_view location_missing = "reader.update.install-location-missing";
inline constexpr std::string_view location_unsupported = "reader.update.install-location-unsupported";
inline constexpr std::string_view location_translocated = "reader.update.install-location-translocated";
inline constexpr std::string_view location_readonly = "reader.update.install-location-readonly";
inline constexpr std::string_view metadata_invalid = "reader.update.bundle-metadata-invalid";
inline constexpr std::string_view signature_invalid = "reader.update.signature-invalid";
inline constexpr std::string_view identity_mismatch = "reader.update.identity-mismatch";
inline constexpr std::string_view checksum_mismatch = "reader.update.checksum-mismatch";
inline constexpr std::string_view extract_failed = "reader.update.extract-failed";
inline constexpr std::string_view extract_invalid = "reader.update.extract-invalid";
inline constexpr std::string_view downgrade_blocked = "reader.update.downgrade-blocked";
inline constexpr std::string_view replace_failed = "reader.update.replace-failed";
inline constexpr std::string_view relaunch_failed = "reader.update.relaunch-failed";
inline constexpr std::string_view install_crashed = "reader.update.install-crashed";
} // namespace codes

struct Fetched {
    std::vector<std::uint8_t> body;
    std::optional<std::string> etag;
};
struct NotModified {};
using ConditionalFetch = std::variant<Fetched, NotModified>;

struct DownloadedArtifact {
    std::uint64_t bytes = 0;
    std::string sha256; // 64 lower-case hex digits
};

template<typename T>
using Outcome = std::expected<T, std::string>;

// All HTTP traffic of self-update. Implementations may be called from several
// threads at once.
class UpdateTransport {
public:
    virtual ~UpdateTransport() = default;
    Outcome<std::vector<std::uint8_t>> get_bytes(const std::string& url, std::uint64_t max)
    {
        return get_bytes_impl(url, max);
    }
    Outcome<ConditionalFetch> get_conditional(const std::string& url, std::uint64_t max,
                                              const std::optional<std::string>& etag)
    {
        return get_conditional_impl(url, max, etag);
    }
    Outcome<DownloadedArtifact> download_artifact_to_file(const std::string& url,
                                                          const std::filesystem::path& destination, std::uint64_t max)
    {
        return download_artifact_to_file_impl(url, destination, max);
    }

protected:
    virtual Outcome<std::vector<std::uint8_t>> get_bytes_impl(const std::string& url, std::uint64_t max) = 0;
    virtual Outcome<ConditionalFetch> get_conditional_impl(const std::string& url, std::uint64_t max,
                                                           const std::optional<std::string>& etag) = 0;
    virtual Outcome<DownloadedArtifact> download_artifact_to_file_impl(const std::string& url,
                                                                       const std::filesystem::path& destination,
                                                                       std::uint64_t max) = 0;
};

// Opens a URL in the system browser.
class UpdateBrowserOpener {
public:
    virtual ~UpdateBrowserOpener() = default;
    Outcome<void> open_url(const std::string& url) { return open_url_impl(url); }

protected:
    virtual Outcome<void> open_url_impl(const std::string& url) = 0;
};

// What a release tree says about itself, once its signature was checked.
struct BundleMetadata {
    std::string identifier;
    std::string version;
    std::uint32_t build = 0;
    // Stands for whoever signed the tree: the fingerprint of the signing key.
    std::string team;
};

// Finds, inspects, unpacks and relaunches release trees. Implementations may be
// called from any worker thread.
class UpdateAppInstaller {
public:
    virtual ~UpdateAppInstaller() = default;
    // Whether this program can replace itself where it runs.
    bool supports_in_app_install() const { return supports_in_app_install_impl(); }
    // The release tree the running program belongs to, if it may be replaced.
    Outcome<std::filesystem::path> current_app_bundle() const { return current_app_bundle_impl(); }
    Outcome<BundleMetadata> inspect_app_bundle(const std::filesystem::path& tree) const
    {
        return inspect_app_bundle_impl(tree);
    }
    // Unpacks `archive` into `destination` and answers the one release tree in
    // it after its files were checked against its signed list.
    Outcome<std::filesystem::path> extract_and_verify_app(const std::filesystem::path& archive,
                                                          const std::filesystem::path& destination) const
    {
        return extract_and_verify_app_impl(archive, destination);
    }
    // Starts the helper that waits for this process to end, removes `backup`
    // and starts the program of `tree` again.
    Outcome<void> schedule_relaunch(const std::filesystem::path& tree, const std::filesystem::path& backup) const
    {
        return schedule_relaunch_impl(tree, backup);
    }

protected:
    virtual bool supports_in_app_install_impl() const = 0;
    virtual Outcome<std::filesystem::path> current_app_bundle_impl() const = 0;
    virtual Outcome<BundleMetadata> inspect_app_bundle_impl(const std::filesystem::path& tree) const = 0;
    virtual Outcome<std::filesystem::path> extract_and_verify_app_impl(const std::filesystem::path& archive,
                                                                       const std::filesystem::path& destination) const = 0;
    virtual Outcome<void> schedule_relaunch_impl(const std::filesystem::path& tree,
                                                 const std::filesystem::path& backup) const = 0;
};

// What the release check remembers between calls.
struct UpdaterCache {
    std::map<std::string, std::string> etags;
    // The source the stored release came from: only it is asked conditionally,
    // so a not-modified answer always confirms that very release.
    std::optional<std::string> release_source;
    std::optional<std::chrono::steady_clock::time_point> last_check;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The updater's managed state. Copies share every part.
struct UpdaterState {
    std::shared_ptr<UpdateTransport> transport;
    std::shared_ptr<UpdateBrowserOpener> opener;
    std::shared_ptr<UpdateAppInstaller> installer;
    std::shared_ptr<std::atomic<bool>> install_in_progress = std::make_shared<std::atomic<bool>>(false);
    struct ReleaseCell {
        std::mutex mutex;
        std::optional<ValidatedRelease> value;
    };
    std::shared_ptr<ReleaseCell> release = std::make_shared<ReleaseCell>();
    struct CacheCell {
        std::mutex mutex;
        UpdaterCache value;
    };
    std::shared_ptr<CacheCell> cache = std::make_shared<CacheCell>();
    std::string version = std::string(app_version());
    std::uint32_t build = app_build();
    MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };

    // The real transport, browser opener and installer.
    static UpdaterState make_default();

    std::optional<ValidatedRelease> current_release() const;
    void replace_release(ValidatedRelease value) const;

    // The release check; gives the reply of check_for_updates.
    Json check_blocking_with_force(bool force) const;
    // {"status":"available","data":{...}} for a validated release.
    Json format_release_response(const ValidatedRelease& release) const;
    // Opens the installer, mirror or a download page; true when it was opened.
    bool open_download_blocking(std::string_view target, std::string_view language) const;
    // Installs the last validated release in place of the running tree; gives
    // the reply of install_update_and_relaunch.
    Json install_update_blocking() const;
};

// The commands' bodies. The origin guard has already let the caller through.
Json reader_app_info(const UpdaterState& state);
Json check_for_updates(const UpdaterState& state, std::optional<bool> force);
Json open_update_download(const UpdaterState& state, std::optional<std::string> target,
                          std::optional<std::string> language);

// The fixed reply when a check's worker does not come back.
Json check_lost();
// The fixed reply when an installation's worker does not come back.
Json install_lost();

} // namespace velm::updater

#pragma once

#include <filesystem>
#include <optional>

#include "updater/install_location.h"
#include "updater/release_tree.h"
#include "updater/tree_swap.h"
#include "updater/updater_state.h"

namespace velm::updater {

// The installer for release trees on Linux: the running tree is found from
// /proc/self/exe, trees are read through release.json and their signed list
// (checked with the key this build was made with), archives are unpacked in
// process, and the relaunch helper starts the new tree's program once this
// process has ended.
class SystemAppInstaller final : public UpdateAppInstaller {
public:
    struct Options {
        std::optional<std::filesystem::path> executable = running_executable();
        std::optional<PublicKey> key = parse_public_key(update_public_key_hex());
        LocationProbe probe = LocationProbe::system();
        DetachedSpawn spawn = spawn_detached;
    };

    SystemAppInstaller();
    explicit SystemAppInstaller(Options options);

protected:
    bool supports_in_app_install_impl() const override { return m_supported; }
    Outcome<std::filesystem::path> current_app_bundle_impl() const override;
    Outcome<BundleMetadata> inspect_app_bundle_impl(const std::filesystem::path& tree) const override;
    Outcome<std::filesystem::path> extract_and_verify_app_impl(const std::filesystem::path& archive,
                                                               const std::filesystem::path& destination) const override;
    Outcome<void> schedule_relaunch_impl(const std::filesystem::path& tree,
                                         const std::filesystem::path& backup) const override;

private:
    Options m_options;
    // Decided once at start: a build without a key, or a program that does
    // not run from a replaceable tree, sends people to the download page.
    bool m_supported = false;
};

} // namespace velm::updater

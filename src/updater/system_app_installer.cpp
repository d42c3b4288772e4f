/*
 * Joins the release tree, archive and swap functions into the installer interface, with the
 * options supplying the key, the location probe and the way to spawn. The constructor settles
 * whether installing in the app is possible. After that, each method passes its work on and hands
 * back the error code it receives.
 */
#include "updater/system_app_installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include "updater/archive_extract.h"

namespace velm::updater {

namespace fs = std::filesystem;

SystemAppInstaller::SystemAppInstaller()
    : SystemAppInstaller(Options{})
{
}

SystemAppInstaller::SystemAppInstaller(Options options)
    : m_options(std::move(options))
{
    // Needs m_options already in place, since current_app_bundle_impl reads the executable and
    // probe from it.
    m_supported = m_options.key.has_value() && current_app_bundle_impl().has_value();
}

Outcome<fs::path> SystemAppInstaller::current_app_bundle_impl() const
{
    return locate_running_tree(m_options.executable, m_options.probe);
}

Outcome<BundleMetadata> SystemAppInstaller::inspect_app_bundle_impl(const fs::path& tree) const
{
    return inspect_release_tree(tree, m_options.key, platform_key);
}

Outcome<fs::path> SystemAppInstaller::extract_and_verify_app_impl(const fs::path& archive,
                                                                  const fs::path& destination) const
{
    auto tree = extract_release_archive(archive, destination);
    if (!tree)
        return tree;
    // The shape of a release tree: its program and its release record.
    struct stat info {};
    auto program = *tree / tree_program;
    auto release = *tree / tree_release_file;
    // lstat keeps a link from passing as the program. The signed list records contents but no
    // modes, so the owner's execute bit is tested here.
    if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
        return std::unexpected(std::string(codes::extract_invalid));
    if (::lstat(release.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(std::string(codes::extract_invalid));
    if (auto verified = verify_tree_files(*tree); !verified)
        return std::unexpected(std::move(verified.error()));
    return tree;
}

Outcome<void> SystemAppInstaller::schedule_relaunch_impl(const fs::path& tree, const fs::path& backup) const
{
    // The helper gets this process's own id and so waits until the application has quit.
    return schedule_tree_relaunch(tree, backup, ::getpid(), m_options.spawn);
}

} // namespace velm::updater

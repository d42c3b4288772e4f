/*
 * Decides whether the folder tree holding the running program may be replaced in place. The path
 * from running_executable goes to locate_running_tree, which strips bin/velm-reader from its end
 * and hands the rest to validate_target_tree. Answers that depend on the user or the mount come
 * through LocationProbe. Nothing is kept or changed on disk, so a result describes the moment of
 * the call.
 */
#include "updater/install_location.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

#include "updater/release_tree.h"

namespace velm::updater {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> fail(std::string_view code)
{
    return std::unexpected(std::string(code));
}

// Where sandboxed and mounted packages run from: such a tree is a read-only
// image that the next start would mount afresh.
bool is_translocated(std::string_view path)
{
    // The closing slashes keep "/application" from matching "/app/"; the caller appends one to the
    // root, so "/app" itself still matches.
    static constexpr std::array<std::string_view, 5> prefixes{"/app/", "/snap/", "/var/lib/snapd/snap/",
                                                              "/var/lib/flatpak/", "/run/flatpak/"};
    for (auto prefix : prefixes) {
        if (path.starts_with(prefix))
            return true;
    }
    // An AppImage mounts itself at <tmp>/.mount_<random>.
    return path.find("/.mount_") != std::string_view::npos;
}

bool is_system_prefix(const fs::path& path)
{
    static constexpr std::array<std::string_view, 4> prefixes{"/", "/usr", "/usr/local", "/opt"};
    auto text = path.lexically_normal().string();
    // Turns "/usr/" into "/usr" but leaves "/" whole. The comparison is exact, so "/opt/velm"
    // passes.
    while (text.size() > 1 && text.ends_with('/'))
        text.pop_back();
    for (auto prefix : prefixes) {
        if (text == prefix)
            return true;
    }
    return false;
}

} // namespace

LocationProbe LocationProbe::system()
{
    // Changing entries in a folder takes both write and search permission, asked for the effective
    // user. A failed statvfs counts as not read-only.
    return {
        [](const fs::path& folder) { return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0; },
        [](const fs::path& path) {
            struct statvfs info {};
            return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
        },
    };
}

std::optional<fs::path> running_executable()
{
    std::error_code error;
    // Linux appends " (deleted)" to the target once the file is unlinked; the name check in
    // locate_running_tree then refuses it.
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error || path.empty() || !path.is_absolute())
        return std::nullopt;
    return path;
}

Outcome<fs::path> validate_target_tree(const fs::path& root, const LocationProbe& probe)
{
    if (!root.is_absolute())
        return fail(codes::location_unsupported);
    if (is_translocated(root.string() + "/"))
        return fail(codes::location_translocated);
    struct stat info {};
    // lstat keeps a link at the root visible as a link, which the next check refuses.
    if (::lstat(root.c_str(), &info) != 0)
        return fail(codes::location_missing);
    // With a trailing slash, parent_path of "/a/velm/" would be the tree itself, hence
    // has_filename.
    if (!S_ISDIR(info.st_mode) || is_system_prefix(root) || !root.has_filename())
        return fail(codes::location_unsupported);
    auto parent = root.parent_path();
    struct stat parent_info {};
    if (::stat(parent.c_str(), &parent_info) != 0 || !S_ISDIR(parent_info.st_mode))
        return fail(codes::location_unsupported);
    struct stat release_info {};
    auto release = root / tree_release_file;
    if (::lstat(release.c_str(), &release_info) != 0 || !S_ISREG(release_info.st_mode))
        return fail(codes::location_unsupported);
    // The parent must be writable because a swap renames entries there.
    if (probe.read_only_mount(root) || !probe.writable_folder(parent))
        return fail(codes::location_readonly);
    return root;
}

Outcome<fs::path> locate_running_tree(const std::optional<fs::path>& executable, const LocationProbe& probe)
{
    if (!executable || executable->empty())
        return fail(codes::location_missing);
    auto bin = executable->parent_path();
    if (executable->filename() != "velm-reader" || bin.filename() != "bin" || !bin.has_parent_path())
        return fail(codes::location_unsupported);
    return validate_target_tree(bin.parent_path(), probe);
}

} // namespace velm::updater

#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "updater/updater_state.h"

namespace velm::updater {

// Questions about the file system that locating a tree asks; tests answer
// them where the real answer needs another user or another mount.
struct LocationProbe {
    // Whether this process may create and rename entries in the folder.
    std::function<bool(const std::filesystem::path&)> writable_folder;
    // Whether the path lies on a file system mounted read-only.
    std::function<bool(const std::filesystem::path&)> read_only_mount;

    static LocationProbe system();
};

// The tree of the program at `executable` (normally /proc/self/exe): it must
// be <root>/bin/velm-reader, and <root> must pass validate_target_tree.
// Without an executable path: "install-location-missing".
Outcome<std::filesystem::path> locate_running_tree(const std::optional<std::filesystem::path>& executable,
                                                   const LocationProbe& probe);

// Whether `root` is a release tree that may be replaced in place, in this order:
// a tree inside an AppImage, Flatpak or Snap mount is "translocated"; a path
// that does not exist is "missing"; a link, something that is not a folder, a
// folder without release.json, the file system root or a system prefix is
// "unsupported"; a read-only mount or a parent folder this process cannot
// write is "readonly".
Outcome<std::filesystem::path> validate_target_tree(const std::filesystem::path& root, const LocationProbe& probe);

// The path of the running executable, when the system can tell it.
std::optional<std::filesystem::path> running_executable();

} // namespace velm::updater

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velm::dialogs {

// One file-type filter: a display name and one extension (without the dot),
// matched in any letter case.
struct FileFilter {
    std::string name;
    std::string extension;
};

struct OpenRequest {
    std::string title;
    FileFilter filter;
    // Label of the window the dialog belongs to (the window that asked).
    std::string parent;
    bool multiple = false;
};

struct SaveRequest {
    std::string title;
    std::string suggested_name;
    FileFilter filter;
    std::string parent;
};

// One location the user chose. `path` is empty when the location is not a
// local file (then `uri` still says what it was).
struct ChosenItem {
    std::optional<std::filesystem::path> path;
    std::string uri;
};

// Nothing when the user dismissed the dialog.
using OpenResult = std::optional<std::vector<ChosenItem>>;
using SaveResult = std::optional<ChosenItem>;

// The native open and save dialogs. Both block the calling thread until the
// user answers, so they are called from pool jobs, never while a lock is held.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    OpenResult open(const OpenRequest& request) { return open_impl(request); }
    SaveResult save(const SaveRequest& request) { return save_impl(request); }

protected:
    virtual OpenResult open_impl(const OpenRequest& request) = 0;
    virtual SaveResult save_impl(const SaveRequest& request) = 0;
};

} // namespace velm::dialogs

#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dialogs/dialogs.h"

namespace velm::dialogs {

// Fixed answers for the native dialogs, so an automated run can save, export
// and pick files without a person at the screen.
struct DialogSeams {
    // Every save dialog answers this path at once.
    std::optional<std::filesystem::path> save_path;
    // Every open dialog answers these paths at once (only the first when the
    // dialog takes one file).
    std::optional<std::vector<std::filesystem::path>> open_paths;

    bool empty() const { return !save_path && !open_paths; }
};

// Reads `VELM_TEST_SAVE_PATH` (one absolute path) and `VELM_TEST_OPEN_PATHS`
// (colon-separated absolute paths). Without `automation` both are ignored, and
// so is any value that is not an absolute path.
using EnvLookup = std::function<const char*(const char* name)>;
DialogSeams dialog_seams_from_env(bool automation, const EnvLookup& lookup);

// Dialogs that answer from `seams` where a seam is set and ask `inner`
// otherwise.
class SeamDialogs final : public Dialogs {
public:
    SeamDialogs(std::shared_ptr<Dialogs> inner, DialogSeams seams);

protected:
    OpenResult open_impl(const OpenRequest& request) override;
    SaveResult save_impl(const SaveRequest& request) override;

private:
    std::shared_ptr<Dialogs> m_inner;
    DialogSeams m_seams;
};

} // namespace velm::dialogs

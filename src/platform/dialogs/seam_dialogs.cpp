/*
 * Answers dialogs from fixed paths when an automated run supplies them, and passes the rest to
 * another Dialogs object. dialog_seams_from_env reads the paths into a DialogSeams, and
 * SeamDialogs then checks open and save separately, so one can be fixed while the other still
 * reaches the inner object.
 */
#include "platform/dialogs/seam_dialogs.h"

#include <string_view>
#include <utility>

namespace velm::dialogs {

namespace {

ChosenItem local_item(const std::filesystem::path& path)
{
    return ChosenItem{path, "file://" + path.string()};
}

} // namespace

DialogSeams dialog_seams_from_env(bool automation, const EnvLookup& lookup)
{
    DialogSeams seams;
    // Calling an empty std::function throws, so a missing lookup ends here too.
    if (!automation || !lookup)
        return seams;
    if (const char* value = lookup("VELM_TEST_SAVE_PATH"); value && *value) {
        std::filesystem::path path(value);
        if (path.is_absolute())
            seams.save_path = std::move(path);
    }
    if (const char* value = lookup("VELM_TEST_OPEN_PATHS"); value && *value) {
        std::vector<std::filesystem::path> paths;
        std::string_view rest(value);
        bool valid = true;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            // Without another colon, part takes all that is left and the loop ends after it.
            auto part = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            // Empty parts are skipped: "/a::/b" gives /a and /b.
            if (part.empty())
                continue;
            std::filesystem::path path(part);
            // One relative path drops the whole list: "/a:b" leaves open_paths unset, so open
            // dialogs go to the inner object.
            if (!path.is_absolute()) {
                valid = false;
                break;
            }
            paths.push_back(std::move(path));
        }
        if (valid && !paths.empty())
            seams.open_paths = std::move(paths);
    }
    return seams;
}

SeamDialogs::SeamDialogs(std::shared_ptr<Dialogs> inner, DialogSeams seams)
    : m_inner(std::move(inner))
    , m_seams(std::move(seams))
{
}

OpenResult SeamDialogs::open_impl(const OpenRequest& request)
{
    // With neither a seam nor an inner object, the dialog counts as dismissed.
    if (!m_seams.open_paths)
        return m_inner ? m_inner->open(request) : std::nullopt;
    std::vector<ChosenItem> items;
    for (const auto& path : *m_seams.open_paths) {
        items.push_back(local_item(path));
        if (!request.multiple)
            break;
    }
    return items;
}

SaveResult SeamDialogs::save_impl(const SaveRequest& request)
{
    if (!m_seams.save_path)
        return m_inner ? m_inner->save(request) : std::nullopt;
    return local_item(*m_seams.save_path);
}

} // namespace velm::dialogs

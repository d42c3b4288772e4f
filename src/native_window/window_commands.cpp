/*
 * Answers the page's ready and closing calls. Both handlers check the caller first and return the
 * denied reply before touching the window, the file state or the account.
 */
#include "native_window/window_commands.h"

#include "file_io/origin_guard.h"
#include "file_io/reply.h"
#include "native_window/window_lifecycle.h"

namespace velm::native_window {

nlohmann::json reader_window_ready(const shell::CallerWindow& caller, AppControl& app)
{
    if (!file_io::allowed(caller))
        return file_io::denied();
    if (auto window = app.window(main_label))
        return window_ready(*window);
    // With the main window gone, the page still gets the same reply that window_ready gives.
    return Json{{"platform", platform}, {"status", "available"}};
}

nlohmann::json reader_dispose(const shell::CallerWindow& caller, file_io::FileState files,
                              lib::AccountHooks& account)
{
    if (!file_io::allowed(caller))
        return file_io::denied();
    files.clear();
    account.dispose();
    return file_io::available();
}

} // namespace velm::native_window

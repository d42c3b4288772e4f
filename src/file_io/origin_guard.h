#pragma once

#include <string_view>

#include "platform/shell/caller_window.h"

namespace velm::file_io {

// The scheme and host under which the embedded web interface is served.
inline constexpr std::string_view app_scheme = "velm-reader";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view main_window_label = "main";

// True only for the main window showing a page of the application's own origin:
// label "main", a readable URL on the app scheme with host exactly "localhost"
// and no explicit port. Comparisons are exact and case-sensitive.
bool allowed(const shell::CallerWindow& caller);

} // namespace velm::file_io

#pragma once

#include <nlohmann/json.hpp>

#include "file_io/file_state.h"
#include "lib/startup_account.h"
#include "native_window/window_control.h"
#include "platform/shell/caller_window.h"

namespace velm::native_window {

// `reader_window_ready`: the page has mounted (or shown its unavailable page).
// {"status":"denied"} for a refused caller; else the ready reply.
nlohmann::json reader_window_ready(const shell::CallerWindow& caller, AppControl& app);

// `reader_dispose`: the page is closing. Clears the file broker and disposes the
// account; {"status":"denied"} for a refused caller, which changes nothing.
nlohmann::json reader_dispose(const shell::CallerWindow& caller, file_io::FileState files,
                              lib::AccountHooks& account);

} // namespace velm::native_window

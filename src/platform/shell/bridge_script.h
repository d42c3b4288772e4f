#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velm::shell {

// Commands the bridge itself sends; the shell answers them and never hands them
// to the command table (whose names cannot begin with an underscore).
inline constexpr std::string_view watch_close_command = "__shell_watch_close";
inline constexpr std::string_view destroy_window_command = "__shell_destroy_window";

// The event the page's close handlers receive when the user asks to close the window.
inline constexpr std::string_view close_requested_event = "velm://close-requested";

// The script injected at document start into the top frame of the main view. It
// defines window.__VELM__ with invoke(command, args), listen(event, handler),
// onCloseRequested(handler) and destroyWindow().
std::string_view bridge_script();

// The script that hands one event to the page. Name and payload travel as one
// JSON value, never as text spliced into code. Nothing when the payload is not
// JSON.
std::optional<std::string> event_script(std::string_view name, std::string_view payload_json);

// The script that gives the page what this build was configured with:
// window.__VELM_BUILD__ = {accountOrigins: {overseas, domestic}}, the account
// service's origins the page names in service links. The values travel as one
// JSON value, never as text spliced into code.
std::string build_script(std::string_view account_origin_overseas, std::string_view account_origin_domestic);

// Under automation only: the script that sets window.__VELM_TEST__ =
// {translationMode} before the page boots, so that tests can mount the reader
// with translation on. Nothing unless the mode is a short lower-case word
// (letters and "-"), so no outside text ever becomes code.
std::optional<std::string> test_mount_script(std::string_view translation_mode);

} // namespace velm::shell

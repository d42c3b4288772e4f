#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_io/file_commands.h"
#include "file_io/file_state.h"
#include "hub/hub_transport.h"
#include "platform/dialogs/dialogs.h"
#include "platform/shell/caller_window.h"

// Bodies of the hub commands. They run on the blocking worker pool; their
// wrapper has checked the caller and answers its own failure reply when the
// job does not come back.
namespace velm::hub {

using Json = nlohmann::json;

inline constexpr std::string_view external_link_unavailable = "reader.external-link-unavailable";

// fetch_hub_index.
Json fetch_hub_index(HubTransport& transport);

struct DownloadArgs {
    std::string url;
    std::optional<std::string> fallback_url;
    std::string file_name;
    std::string expected_sha256;
    // "save" saves through the save dialog; anything else opens.
    std::optional<std::string> mode;
};

// download_hub_asset_verified.
Json download_hub_asset_verified(const shell::CallerWindow& caller, const file_io::FileState& files,
                                 dialogs::Dialogs& dialogs, HubTransport& transport, const DownloadArgs& args,
                                 const file_io::OriginalWriter& write = file_io::write_atomic_original);

// Runs `argv` (argv[0] an absolute program path, no shell) with its standard
// streams on /dev/null and waits for it. Fails with
// "reader.external-link-unavailable" unless it exits normally with code 0.
std::expected<void, std::string> run_opener(const std::vector<std::string>& argv);

// Opens `url` in the system browser (GIO, or the test opener under automation).
std::expected<void, std::string> spawn_system_browser(std::string_view url);

using BrowserLauncher = std::function<std::expected<void, std::string>(std::string_view url)>;

// open_hub_website.
Json open_hub_website(const BrowserLauncher& launch = spawn_system_browser);

// {"opened":false} with "reader.external-link-unavailable".
Json open_hub_website_lost();

} // namespace velm::hub

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "file_io/private_files.h"
#include "lib/ipc.h"
#include "platform/dialogs/dialogs.h"

namespace velm::file_io {

// The event that tells the page how a download it started went:
// {"url": the downloaded URL, "state": "started" | "saved" | "cancelled" | "failed"}.
inline constexpr std::string_view download_event = "velm://download";

// The largest download the page may hand over (exports are a few kilobytes).
inline constexpr std::size_t download_limit = 64u * 1024 * 1024;

using DownloadWriter = std::function<WriteResult(const std::filesystem::path&, std::span<const std::uint8_t>)>;

// Saves what the web view downloads where the user chooses. The web view
// writes each download into a private staging file first; once it is complete
// the user picks the place in the native save dialog and the bytes are
// written there atomically, so a cancelled or failed download never leaves a
// partial file behind. Every step is reported to the page.
class DownloadSaver {
public:
    DownloadSaver(std::filesystem::path staging_dir, std::shared_ptr<dialogs::Dialogs> dialogs,
                  std::shared_ptr<ipc::EventSink> events, std::string parent_label,
                  DownloadWriter write = write_atomic_original);

    // A download of `url` began: the private file to write it into, or
    // nothing when no staging file could be made (the download is then
    // cancelled and reported as failed).
    std::optional<std::filesystem::path> stage(const std::string& url);

    // The download ended. With `complete` the staging file holds all of it and
    // the save dialog is asked (this blocks, so call it from a pool job);
    // otherwise it is reported as failed. The staging file is removed either way.
    void finish(const std::string& url, const std::filesystem::path& staged, std::string suggested_name, bool complete);

    // The name offered in the save dialog: the last path part of
    // `suggested`, without control characters; "download" when nothing is left.
    static std::string safe_file_name(std::string_view suggested);

private:
    void report(const std::string& url, std::string_view state);

    std::filesystem::path m_staging_dir;
    std::shared_ptr<dialogs::Dialogs> m_dialogs;
    std::shared_ptr<ipc::EventSink> m_events;
    std::string m_parent;
    DownloadWriter m_write;
    std::mutex m_mutex;
};

// The staging folder below the data root.
std::optional<std::filesystem::path> download_staging_dir();

} // namespace velm::file_io

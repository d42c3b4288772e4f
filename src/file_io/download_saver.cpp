/*
 * Takes one download from staging to the place the user chose. stage makes an empty private file
 * under a random name. finish later reads that file back, asks for a target in the save dialog and
 * hands the bytes to the writer. Each outcome goes through report, so the page gets one "started"
 * or "failed" from stage and one closing state from finish. download_staging_dir prepares the
 * folder and sweeps old files, so it has to run before the first stage call.
 */
#include "file_io/download_saver.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/crypto/random.h"
#include "platform/fs/read_capped.h"

namespace velm::file_io {

namespace {

// Gives two lowercase digits per random byte, high half first: a byte of 0xa7 becomes "a7", and 12
// bytes make 24 digits.
std::string random_hex(std::size_t bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::vector<std::uint8_t> raw(bytes);
    crypto::random_bytes(raw);
    std::string out;
    for (auto byte : raw) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}

// Text after the last dot, without the dot: "a.tar.gz" gives "gz". A leading dot (".profile"), a
// trailing dot ("notes.") or no dot gives an empty string.
std::string extension_of(const std::string& name)
{
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot + 1);
}

} // namespace

DownloadSaver::DownloadSaver(std::filesystem::path staging_dir, std::shared_ptr<dialogs::Dialogs> dialogs,
                             std::shared_ptr<ipc::EventSink> events, std::string parent_label, DownloadWriter write)
    : m_staging_dir(std::move(staging_dir))
    , m_dialogs(std::move(dialogs))
    , m_events(std::move(events))
    , m_parent(std::move(parent_label))
    , m_write(std::move(write))
{
}

std::optional<std::filesystem::path> DownloadSaver::stage(const std::string& url)
{
    auto path = m_staging_dir / ("download-" + random_hex(12) + ".part");
    // Claim the name now so nothing else can take it; the web view replaces
    // the empty file with the download.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_EXCL makes an existing name an error instead of reusing that file, and there is no second
    // try with another name.
    if (fd < 0) {
        report(url, "failed");
        return std::nullopt;
    }
    ::close(fd);
    report(url, "started");
    return path;
}

void DownloadSaver::finish(const std::string& url, const std::filesystem::path& staged, std::string suggested_name,
                           bool complete)
{
    // Removes the staging file on each return below and also when something throws. It holds a
    // reference, so `staged` must outlive this call's scope.
    struct Remove {
        const std::filesystem::path& path;
        ~Remove()
        {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } remove_staged{staged};

    if (!complete) {
        report(url, "failed");
        return;
    }
    // The cap is one byte above the limit so that a file of exactly the limit passes while a
    // larger one shows up as too big.
    auto bytes = fs::read_capped(staged, download_limit + 1, fs::Follow::no_final_link);
    if (!bytes || bytes->size() > download_limit) {
        report(url, "failed");
        return;
    }
    auto name = safe_file_name(suggested_name);
    auto extension = extension_of(name);
    dialogs::SaveResult chosen;
    {
        // One save dialog at a time, like the other saves.
        std::lock_guard lock(m_mutex);
        // "report.pdf" gives the filter label ".pdf" with the pattern "pdf"; a name without an
        // extension gets "All files" and an empty pattern.
        dialogs::SaveRequest request{"Save", name, {extension.empty() ? "All files" : "." + extension, extension}, m_parent};
        // Without a dialog provider the result is empty and is reported as cancelled.
        chosen = m_dialogs ? m_dialogs->save(request) : std::nullopt;
    }
    if (!chosen) {
        report(url, "cancelled");
        return;
    }
    if (!chosen->path || !chosen->path->is_absolute()) {
        report(url, "failed");
        return;
    }
    auto written = m_write(*chosen->path, *bytes);
    report(url, written ? "saved" : "failed");
}

std::string DownloadSaver::safe_file_name(std::string_view suggested)
{
    auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested) {
        // The cast keeps bytes from 0x80 up, so UTF-8 names survive where char is signed.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            name.push_back(c);
    }
    if (name.empty() || name == "." || name == "..")
        return "download";
    return name;
}

void DownloadSaver::report(const std::string& url, std::string_view state)
{
    if (!m_events)
        return;
    nlohmann::json payload{{"url", url}, {"state", state}};
    // Invalid UTF-8 in the URL is replaced; the default handler would throw here.
    m_events->emit(std::string(download_event), payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<std::filesystem::path> download_staging_dir()
{
    auto root = app_data_root();
    if (!root)
        return std::nullopt;
    auto dir = root->root / "Downloads.staging";
    if (!ensure_private_dir(root->home, dir))
        return std::nullopt;
    // What an earlier run left behind (it ended while a download was open).
    std::error_code error;
    // Matches the names stage makes, including those of downloads still running. If the folder
    // can't be listed, the loop is skipped and the folder is still returned.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("download-") && name.ends_with(".part"))
            std::filesystem::remove(entry.path(), error);
    }
    return dir;
}

} // namespace velm::file_io

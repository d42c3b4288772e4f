/*
 * Turns hub operations into JSON replies: a result object on success, or a reason code on failure.
 * A download is fetched and verified in full before its mode is looked at, so a failed one opens
 * no dialog and stages nothing. The save path then takes the dialog flag, asks for a path,
 * releases the flag and writes the bytes; the other path hands them to the file state. The website
 * command goes through a launcher and reports only whether that worked.
 */
#include "hub/hub_commands.h"

#include "file_io/reply.h"
#include "hub/hub_downloads.h"
#include "hub/hub_url_policy.h"
#include "platform/opener/browser_opener.h"

namespace velm::hub {

namespace {

Json hub_failed(std::string_view code)
{
    return Json{{"status", "failed"}, {"error", Json{{"code", code}}}};
}

// Clears the broker's dialog flag if the dialog throws.
class DialogFlag {
public:
    // Construct it only after try_begin_dialog has succeeded; otherwise the destructor would clear
    // a flag that this call does not hold.
    explicit DialogFlag(const file_io::FileState& files)
        : m_files(files)
    {
    }
    ~DialogFlag()
    {
        if (m_armed)
            m_files.finish_dialog();
    }
    DialogFlag(const DialogFlag&) = delete;
    DialogFlag& operator=(const DialogFlag&) = delete;

    void finish()
    {
        // Disarmed first, so that the destructor does not release the flag a second time.
        m_armed = false;
        m_files.finish_dialog();
    }

private:
    const file_io::FileState& m_files;
    bool m_armed = true;
};

} // namespace

Json fetch_hub_index(HubTransport& transport)
{
    auto index = fetch_hub_index_with_transport(transport);
    if (!index)
        return hub_failed(index.error());
    return file_io::available(Json{{"index", std::move(*index)}});
}

Json download_hub_asset_verified(const shell::CallerWindow& caller, const file_io::FileState& files,
                                 dialogs::Dialogs& dialogs, HubTransport& transport, const DownloadArgs& args,
                                 const file_io::OriginalWriter& write)
{
    std::optional<std::string_view> fallback;
    if (args.fallback_url)
        fallback = *args.fallback_url;
    auto download =
        download_hub_asset_with_transport(transport, args.url, fallback, args.file_name, args.expected_sha256);
    if (!download)
        return hub_failed(download.error());
    // Read before the bytes are moved into the staged file below; both success replies need the
    // length.
    const std::size_t length = download->bytes.size();

    if (args.mode && *args.mode == "save") {
        auto generation = files.try_begin_dialog();
        if (!generation)
            return file_io::cancelled();
        dialogs::SaveResult chosen;
        {
            DialogFlag flag(files);
            chosen = dialogs.save(dialogs::SaveRequest{std::string(file_io::save_dialog_title), args.file_name,
                                                       file_io::velm_filter(), caller.label});
            flag.finish();
        }
        // A generation that differs from the one taken before the dialog means the file state
        // moved on while it was open, so the chosen path is dropped and nothing is written.
        if (files.generation() != *generation || !chosen || !chosen->path)
            return file_io::cancelled();
        if (!write(*chosen->path, download->bytes))
            return file_io::failed(file_io::codes::save_failed);
        return file_io::available(
            Json{{"writtenBytes", length}, {"sha256", download->sha256}, {"handoff", "native-hub-save"}});
    }

    auto selected = files.stage_library_file(
        file_io::OriginalFile{args.file_name, file_io::make_bytes(std::move(download->bytes)), std::nullopt});
    return file_io::available(Json{{"file", selected}, {"sha256", download->sha256}, {"bytes", length}});
}

std::expected<void, std::string> run_opener(const std::vector<std::string>& argv)
{
    if (!opener::run_program(argv))
        return std::unexpected(std::string(external_link_unavailable));
    return {};
}

std::expected<void, std::string> spawn_system_browser(std::string_view url)
{
    return run_opener(opener::browser_argv(url));
}

Json open_hub_website(const BrowserLauncher& launch)
{
    // The launcher's own error text is dropped; the reply carries the fixed external-link code
    // instead.
    if (!launch(hub_website_url()))
        return open_hub_website_lost();
    return Json{{"opened", true}};
}

Json open_hub_website_lost()
{
    return Json{{"opened", false}, {"error", Json{{"code", external_link_unavailable}}}};
}

} // namespace velm::hub

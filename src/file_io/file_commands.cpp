/*
 * Moves local documents through the broker record: a path is read into a selection, a claim turns
 * that into a session, prepare_export issues an export identifier for it, and save_original spends
 * that identifier to write the bytes out. Dialogs and the reading of opened files run outside the
 * broker lock. pick_files and save_original therefore note the generation first and give up if it
 * has changed when they take the lock again. Code inside with_files must not call a FileState
 * method that locks, because the mutex is not recursive.
 */
#include "file_io/file_commands.h"

#include <cctype>

#include "file_io/bookshelf_text.h"
#include "file_io/origin_guard.h"
#include "platform/crypto/base64.h"
#include "platform/fs/read_capped.h"

namespace velm::file_io {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view opened_fallback_name = "opened.velm";
constexpr std::string_view selected_fallback_name = "selected.velm";

// An empty list is a normal answer: take_pending_open sends it when nothing is waiting.
Json files_reply(const std::vector<SelectedFile>& files)
{
    return available(Json{{"files", files}});
}

// Clears the dialog flag if the dialog throws, so one broken dialog does not
// refuse every later one.
class DialogFlagGuard {
public:
    explicit DialogFlagGuard(const FileState& state)
        : m_state(state)
    {
    }
    DialogFlagGuard(const DialogFlagGuard&) = delete;
    DialogFlagGuard& operator=(const DialogFlagGuard&) = delete;
    // Takes the broker lock, so a guard must never be destroyed inside with_files.
    ~DialogFlagGuard()
    {
        if (m_armed)
            m_state.with_files([](Files& files) { files.dialog_open = false; });
    }
    // Called once the dialog has returned normally; the caller then clears the flag itself in the
    // same locked step that looks at the record.
    void disarm() { m_armed = false; }

private:
    const FileState& m_state;
    bool m_armed = true;
};

// Treats an expired session like an unknown one, without erasing it. The pointer leads into the
// map, so use it under the same lock and before the session is erased.
const Session* valid_session(const Files& files, std::string_view id, MonotonicClock::time_point now)
{
    auto found = files.sessions.find(id);
    if (found == files.sessions.end() || !found->second.valid_at(now))
        return nullptr;
    return &found->second;
}

} // namespace

dialogs::FileFilter velm_filter()
{
    return dialogs::FileFilter{"VELM", "velm"};
}

std::expected<OriginalFile, std::string_view> read_document(const fs::path& path, std::string_view fallback_name)
{
    // Reads up to one byte past the limit: 16,777,216 bytes are accepted, while 16,777,217 reveal
    // a file that is too large. An empty file gets the same size error below.
    auto data = velm::fs::read_capped(path, document_size_limit + 1);
    if (!data)
        return std::unexpected(codes::file_unavailable);
    if (data->empty() || data->size() > document_size_limit)
        return std::unexpected(codes::file_size_limit);
    auto name = path.filename().string();
    // The name goes to the page as text, so a path without a final component or with one that is
    // not UTF-8 takes the fallback. The path itself is kept unchanged.
    if (name.empty() || !text::is_utf8(name))
        name = fallback_name;
    return OriginalFile{std::move(name), make_bytes(std::move(*data)), path};
}

std::expected<std::vector<SelectedFile>, std::string_view> open_paths(const FileState& state,
                                                                      std::span<const fs::path> paths)
{
    // Files are read before the lock is taken.
    std::vector<OriginalFile> documents;
    // Paths after the first 32 are ignored here, whereas pick_files refuses a choice of more than
    // 32 as a whole.
    for (const auto& path : paths.first(std::min(paths.size(), batch_limit))) {
        auto document = read_document(path, opened_fallback_name);
        if (!document)
            return std::unexpected(document.error());
        documents.push_back(std::move(*document));
    }
    if (documents.empty())
        return std::unexpected(codes::open_empty);

    return state.with_files([&](Files& files) {
        std::vector<SelectedFile> staged;
        for (auto& document : documents) {
            // The name is copied before the document is moved into the map on the next line; the
            // identifier ties the two together.
            SelectedFile selected{document.name, token(files, prefixes::opened)};
            files.selections.emplace(selected.selection_id, std::move(document));
            staged.push_back(std::move(selected));
        }
        files.pending.insert(files.pending.end(), staged.begin(), staged.end());
        // The oldest entries go first: with 30 waiting and 5 new ones, 3 are dropped from the
        // front to get back to 32.
        while (files.pending.size() > max_pending)
            files.pending.pop_front();
        return staged;
    });
}

Json take_pending_open(const shell::CallerWindow& caller, const FileState& state)
{
    if (!allowed(caller))
        return denied();
    // Taking the list and emptying it is one locked step, so two callers can't both receive the
    // same entry. The selections stay in the record for a later claim.
    auto pending = state.with_files([](Files& files) { return std::exchange(files.pending, {}); });
    return files_reply({pending.begin(), pending.end()});
}

Json pick_files(const shell::CallerWindow& caller, const FileState& state, dialogs::Dialogs& dialogs,
                const DocumentReader& read)
{
    // Testing and setting the flag under one lock lets a single dialog through. The generation
    // noted here identifies the page that asked.
    auto generation = state.with_files([](Files& files) -> std::optional<std::uint64_t> {
        if (files.dialog_open)
            return std::nullopt;
        files.dialog_open = true;
        return files.generation;
    });
    // A second request while a dialog is open looks to the page like a cancelled one.
    if (!generation)
        return cancelled();

    dialogs::OpenResult chosen;
    {
        DialogFlagGuard guard(state);
        chosen = dialogs.open(dialogs::OpenRequest{std::string(open_dialog_title), velm_filter(), caller.label, true});
        guard.disarm();
    }
    // Clears the flag before any of the returns below, so neither a cancelled choice nor a failed
    // read can block later dialogs.
    const bool same_page = state.with_files([&](Files& files) {
        files.dialog_open = false;
        return files.generation == *generation;
    });
    if (!same_page || !chosen || chosen->empty())
        return cancelled();
    if (chosen->size() > batch_limit)
        return failed(codes::file_count_limit);

    // All documents are read before the first is staged, so one item without a path or one failed
    // read refuses the whole choice and leaves no selections behind.
    std::vector<OriginalFile> documents;
    for (const auto& item : *chosen) {
        if (!item.path)
            return failed(codes::file_path_unavailable);
        auto document = read(*item.path, selected_fallback_name);
        if (!document)
            return failed(document.error());
        documents.push_back(std::move(*document));
    }

    auto staged = state.with_files([&](Files& files) -> std::optional<std::vector<SelectedFile>> {
        // The page that asked may have gone while the files were read.
        if (files.generation != *generation)
            return std::nullopt;
        std::vector<SelectedFile> selected;
        for (auto& document : documents) {
            SelectedFile file{document.name, token(files, prefixes::selected)};
            files.selections.emplace(file.selection_id, std::move(document));
            selected.push_back(std::move(file));
        }
        return selected;
    });
    if (!staged)
        return cancelled();
    return files_reply(*staged);
}

Json claim_selection(const FileState& state, std::string_view selection_id)
{
    // The claim removes the selection, so a second call with the same identifier is denied.
    auto claimed = state.claim(selection_id);
    if (!claimed)
        return denied(codes::selection_unavailable);
    // Encoded outside the broker lock.
    return available(Json{{"bytesBase64", crypto::base64_encode(claimed->file.data())},
                          {"name", claimed->file.name},
                          {"nativeSessionId", claimed->session_id}});
}

Json prepare_export(const shell::CallerWindow& caller, const FileState& state, std::string_view native_session_id)
{
    if (!allowed(caller))
        return denied();
    const auto now = state.now();
    // Stores just the link from export to session. save_original looks the session up again,
    // because it may expire or be released before then.
    auto export_id = state.with_files([&](Files& files) -> std::optional<std::string> {
        if (!valid_session(files, native_session_id, now))
            return std::nullopt;
        auto id = token(files, prefixes::exported);
        files.exports.emplace(id, std::string(native_session_id));
        return id;
    });
    if (!export_id)
        return denied(codes::session_unavailable);
    return available(Json{{"exportId", *export_id}});
}

Json save_original(const shell::CallerWindow& caller, const FileState& state, dialogs::Dialogs& dialogs,
                   std::string_view export_id, const OriginalWriter& write)
{
    // What the first locked step hands on. A null `refusal` means the dialog flag is set and the
    // save may go ahead; otherwise `refusal` is the finished reply and the flag was not touched.
    struct Start {
        Json refusal;
        OriginalFile document;
        std::uint64_t generation = 0;
    };
    const auto started_at = state.now();
    auto start = state.with_files([&](Files& files) -> Start {
        // Checked before the export is looked up, so a busy dialog does not use up the identifier.
        if (files.dialog_open)
            return {cancelled()};
        auto exported = files.exports.find(export_id);
        if (exported == files.exports.end())
            return {denied()};
        auto session = valid_session(files, exported->second, started_at);
        if (!session)
            return {denied()};
        files.dialog_open = true;
        // The name and the (immutable, shared) bytes as they are now.
        return {nullptr, session->file, files.generation};
    });
    if (!start.refusal.is_null())
        return start.refusal;

    dialogs::SaveResult chosen;
    {
        DialogFlagGuard guard(state);
        chosen = dialogs.save(
            dialogs::SaveRequest{std::string(save_dialog_title), start.document.name, velm_filter(), caller.label});
        guard.disarm();
    }

    const auto now = state.now();
    // The lock is held through the write, so a release or a clear cannot slip
    // between the validity check and the write.
    return state.with_files([&](Files& files) -> Json {
        files.dialog_open = false;
        auto exported = files.exports.find(export_id);
        // A clear or a release of the session while the dialog was open has removed the export.
        if (exported == files.exports.end())
            return denied();
        // Moved out first because erasing destroys the entry. The export is spent from here on,
        // even if the user cancelled or the write fails, so another attempt needs a new
        // prepare_export.
        auto session_id = std::move(exported->second);
        files.exports.erase(exported);
        // Validity is judged again at the time after the dialog, since a session can expire while
        // the user is choosing.
        if (files.generation != start.generation || !valid_session(files, session_id, now))
            return denied();
        if (!chosen || !chosen->path)
            return cancelled();
        if (!write(*chosen->path, start.document.data()))
            return failed(codes::save_failed);
        return available(Json{{"handoff", "native-file-save"}, {"writtenBytes", start.document.size()}});
    });
}

Json release_session(const shell::CallerWindow& caller, const FileState& state, std::string_view native_session_id)
{
    if (!allowed(caller))
        return denied();
    // The released document is freed after the lock is let go.
    std::optional<Session> released;
    state.with_files([&](Files& files) {
        if (auto found = files.sessions.find(native_session_id); found != files.sessions.end()) {
            released = std::move(found->second);
            files.sessions.erase(found);
        }
        // Runs even if the session was not found, so no export keeps pointing at a released
        // identifier. Releasing twice gives the same reply.
        std::erase_if(files.exports, [&](const auto& entry) { return entry.second == native_session_id; });
    });
    return available();
}

// "\\?\UNC\srv\docs" becomes "\\srv\docs", and "\\?\C:\a" becomes "C:\a". UNC is matched in all
// upper or all lower case; a mixed form such as "Unc" comes back unchanged.
std::string strip_verbatim_prefix(std::string text)
{
    auto lower_unc = [&] {
        return text.size() >= 8 && text.compare(0, 4, "\\\\?\\") == 0 &&
               (text.compare(4, 4, "UNC\\") == 0 || text.compare(4, 4, "unc\\") == 0);
    };
    if (lower_unc())
        return "\\\\" + text.substr(8);
    // Seven characters is the shortest match: the four of the prefix, a letter, a colon and a
    // slash. The size test also keeps the index accesses in range.
    if (text.size() >= 7 && text.compare(0, 4, "\\\\?\\") == 0 &&
        std::isalpha(static_cast<unsigned char>(text[4])) && text[5] == ':' && (text[6] == '\\' || text[6] == '/'))
        return text.substr(4);
    return text;
}

Json get_session_local_path(const shell::CallerWindow& caller, const FileState& state,
                            std::string_view native_session_id)
{
    if (!allowed(caller))
        return denied();
    const auto now = state.now();
    return state.with_files([&](Files& files) -> Json {
        auto session = valid_session(files, native_session_id, now);
        if (!session)
            return denied(codes::session_unavailable);
        // A reference into the session, valid because the lock is held until the reply is built.
        const auto& name = session->file.name;
        auto not_local = [&] {
            return available(Json{{"fileName", name}, {"isLocalFile", false}, {"path", nullptr}});
        };
        if (!session->file.path)
            return not_local();
        std::error_code error;
        auto resolved = fs::canonical(*session->file.path, error);
        // If the path can't be resolved, for instance because the file was moved, the stored path
        // is reported instead and still counts as local.
        auto text = (error ? *session->file.path : resolved).string();
        if (!text::is_utf8(text))
            return not_local();
        return available(Json{{"fileName", name}, {"isLocalFile", true}, {"path", strip_verbatim_prefix(text)}});
    });
}

Json pick_files_lost()
{
    return failed(codes::picker_failed);
}

// Same reply as for an unknown selection, so the page handles both alike.
Json claim_selection_lost()
{
    return denied(codes::selection_unavailable);
}

Json save_original_lost()
{
    return failed(codes::save_failed);
}

} // namespace velm::file_io

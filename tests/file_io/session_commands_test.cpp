/*
 * Follows a document from a staged selection through a claimed session and its exports to a save
 * on disk. The commands share one FileState, which holds the sessions, the exports and a flag for
 * an open dialog. The clock is moved by hand and dialog answers are scripted, so expiry and
 * changes during an open dialog happen at exact points; an answer must be scripted before the save
 * that uses it. The reported local path and the stripping of Windows verbatim prefixes are checked
 * too.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "file_io/file_commands.h"
#include "platform/dialogs/fake_dialogs.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace velm::file_io {
namespace {

namespace fs = std::filesystem;
using dialogs::ChosenItem;
using dialogs::ScriptedDialogs;

const shell::CallerWindow main_window{"main", "velm-reader://localhost/index.html"};
const shell::CallerWindow second_window{"settings", "velm-reader://localhost/index.html"};

// A broker with one claimed document, on a clock the test moves.
struct Fixture {
    test::ManualClock clock;
    // Must stay declared after the clock: members are built in declaration order, and the state
    // takes its time source from it.
    FileState state{clock.clock()};
    ScriptedDialogs dialogs;
    std::string session;

    // Stages the text under a fixed name and claims it at once, so a test starts with an open
    // session. The sample entry point is used even when a path is given, which lets a test store
    // any path it likes.
    explicit Fixture(std::string text = "document bytes", std::optional<fs::path> path = std::nullopt)
    {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        auto selected = state.stage_sample(OriginalFile{"doc.velm", make_bytes(bytes), std::move(path)});
        auto reply = claim_selection(state, selected.selection_id);
        // The at calls throw when a key is absent, so a refused claim stops the test here instead
        // of leaving an empty session id.
        session = reply.at("data").at("nativeSessionId");
    }

    // Each call adds a new export to the same session. A refused reply has no data key and throws.
    std::string export_id()
    {
        auto reply = prepare_export(main_window, state, session);
        return reply.at("data").at("exportId");
    }

    // By default the bytes really go to disk; a test can pass its own writer to imitate an I/O
    // error.
    Json save(const std::string& export_id, const OriginalWriter& write = write_atomic_original)
    {
        return save_original(main_window, state, dialogs, export_id, write);
    }
};

dialogs::SaveResult save_to(const fs::path& path)
{
    // The path is what makes the choice count as local. An item that has just a URI ends in a
    // cancelled reply.
    return ChosenItem{path, "file://" + path.string()};
}

// Carries a code, unlike the bare denial given to a wrong window or a spent export, so comparing
// whole texts also tells the causes apart.
const std::string denied_session = R"({"error":{"code":"reader.native-session-unavailable"},"status":"denied"})";

TEST(ClaimSelection, HandsTheBytesOverOnce)
{
    FileState state;
    auto selected = state.stage_sample(OriginalFile{"s.velm", make_bytes({'f', 'o', 'o', 'b'}), std::nullopt});
    auto reply = claim_selection(state, selected.selection_id);
    ASSERT_EQ(reply["status"], "available");
    // Four bytes exercise the padding: foo encodes to Zm9v, and the single b left over to Yg==.
    EXPECT_EQ(reply["data"]["bytesBase64"], "Zm9vYg==");
    EXPECT_EQ(reply["data"]["name"], "s.velm");
    EXPECT_TRUE(reply["data"]["nativeSessionId"].get<std::string>().starts_with("native-0-2-"));
    EXPECT_EQ(claim_selection(state, selected.selection_id).dump(),
              R"({"error":{"code":"reader.native-selection-unavailable"},"status":"denied"})");
    EXPECT_EQ(claim_selection(state, "sample-0-99-0000000000000000")["status"], "denied");
}

TEST(ClaimSelection, LargestDocumentEncodesToItsFullLength)
{
    FileState state;
    auto selected = state.stage_sample(
        OriginalFile{"big.velm", make_bytes(std::vector<std::uint8_t>(16'777'216, 0x41)), std::nullopt});
    auto reply = claim_selection(state, selected.selection_id);
    // Base64 turns each started group of three bytes into four characters: 16,777,216 bytes make
    // 5,592,406 groups, hence 22,369,624 characters. Taking a reference avoids copying that
    // string.
    EXPECT_EQ(reply["data"]["bytesBase64"].get_ref<const std::string&>().size(), 22'369'624u);
}

TEST(Sessions, RefusedAfter24HoursButStillReleasable)
{
    Fixture f;
    // Has to be made before the clock moves, since an expired session gives out no exports.
    auto early_export = f.export_id();
    f.clock.advance(std::chrono::hours(24) - std::chrono::nanoseconds(1));
    EXPECT_EQ(get_session_local_path(main_window, f.state, f.session)["status"], "available");

    // This reaches exactly 24 hours, where the session is already refused; one nanosecond earlier
    // it still answered.
    f.clock.advance(std::chrono::nanoseconds(1));
    EXPECT_EQ(prepare_export(main_window, f.state, f.session).dump(), denied_session);
    EXPECT_EQ(get_session_local_path(main_window, f.state, f.session).dump(), denied_session);
    // An export made before expiry cannot save either, and no dialog is shown.
    EXPECT_EQ(f.save(early_export).dump(), R"({"status":"denied"})");
    EXPECT_TRUE(f.dialogs.save_requests().empty());
    // Expiry does not remove the session.
    EXPECT_EQ(f.state.with_files([](Files& files) { return files.sessions.size(); }), 1u);
    EXPECT_EQ(release_session(main_window, f.state, f.session).dump(), R"({"status":"available"})");
    // A sum of zero shows that the release also removed the export made before expiry.
    EXPECT_EQ(f.state.with_files([](Files& files) { return files.sessions.size() + files.exports.size(); }), 0u);
}

TEST(Sessions, RefusedCallersChangeNothing)
{
    Fixture f;
    auto export_id = f.export_id();
    const std::string denied = R"({"status":"denied"})";
    EXPECT_EQ(prepare_export(second_window, f.state, f.session).dump(), denied);
    EXPECT_EQ(get_session_local_path(second_window, f.state, f.session).dump(), denied);
    EXPECT_EQ(release_session(second_window, f.state, f.session).dump(), denied);
    // One session plus one export, both still present, so the refused release removed nothing.
    EXPECT_EQ(f.state.with_files([](Files& files) { return files.sessions.size() + files.exports.size(); }), 2u);
}

TEST(Sessions, ReleaseDropsTheSessionAndItsExports)
{
    Fixture f;
    auto first = f.export_id();
    auto second = f.export_id();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.starts_with("export-0-"));
    EXPECT_EQ(release_session(main_window, f.state, f.session).dump(), R"({"status":"available"})");
    // Releasing a session that is already gone gets the same answer, so a caller may repeat it.
    EXPECT_EQ(release_session(main_window, f.state, f.session).dump(), R"({"status":"available"})");
    EXPECT_EQ(f.state.with_files([](Files& files) { return files.exports.size(); }), 0u);
    EXPECT_EQ(prepare_export(main_window, f.state, f.session).dump(), denied_session);
}

TEST(LocalPath, ReportsTheResolvedPathOrNone)
{
    test::TempDir dir;
    test::write_file(dir / "real.velm", "x");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "real.velm", dir / "link.velm");
    // The temporary directory may itself lie behind a link, so the expected path is resolved as
    // well before comparing.
    const auto real = fs::canonical(dir / "real.velm").string();
    // A path that exists is reported with links and dot-dot parts resolved; one that does not is
    // returned as stored, dot-dot included. The name that is not UTF-8 comes back as null, since
    // JSON text cannot carry it.
    const struct {
        const char* what;
        std::optional<fs::path> stored;
        Json path; // null: not a local file
    } cases[] = {
        {"built-in sample", std::nullopt, nullptr},
        {"through a link", dir / "link.velm", real},
        {"relative parts", dir / "sub" / ".." / "real.velm", real},
        {"gone since it was read: kept as stored", dir / "gone" / ".." / "a.velm",
         (dir / "gone" / ".." / "a.velm").string()},
        {"not UTF-8", dir / "\xff.velm", nullptr},
    };
    for (const auto& c : cases) {
        Fixture f("x", c.stored);
        auto reply = get_session_local_path(main_window, f.state, f.session);
        ASSERT_EQ(reply["status"], "available") << c.what;
        EXPECT_EQ(reply["data"]["fileName"], "doc.velm") << c.what;
        EXPECT_EQ(reply["data"]["path"], c.path) << c.what;
        EXPECT_EQ(reply["data"]["isLocalFile"], !c.path.is_null()) << c.what;
    }
}

TEST(LocalPath, VerbatimPrefixes)
{
    // The UNC form turns into a plain share path, with UNC matched in either case. A drive form
    // needs a letter, a colon and then a separator, so a digit or a bare C: leaves the text
    // unchanged, as does UNC with nothing after it.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(\\?\UNC\server\share\a.velm)", R"(\\server\share\a.velm)"},
        {R"(\\?\unc\server\a.velm)", R"(\\server\a.velm)"},
        {R"(\\?\C:\docs\a.velm)", R"(C:\docs\a.velm)"},
        {R"(\\?\c:/docs)", R"(c:/docs)"},
        {R"(\\?\UNC)", R"(\\?\UNC)"},
        {R"(\\?\1:\x)", R"(\\?\1:\x)"},
        {R"(\\?\C:)", R"(\\?\C:)"},
        {"/home/reader/a.velm", "/home/reader/a.velm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_verbatim_prefix(c.in), c.out) << c.in;
}

TEST(SaveOriginal, WritesTheOriginalWhereTheUserChose)
{
    test::TempDir dir;
    Fixture f("the original bytes");
    f.dialogs.script_save(save_to(dir / "copy.velm"));
    auto export_id = f.export_id();
    // The fixture text is 18 bytes long: 3 + 1 + 8 + 1 + 5.
    EXPECT_EQ(f.save(export_id).dump(), R"({"data":{"handoff":"native-file-save","writtenBytes":18},"status":"available"})");
    EXPECT_EQ(test::read_file(dir / "copy.velm"), "the original bytes");

    auto requests = f.dialogs.save_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "VELM Reader — Save .velm");
    EXPECT_EQ(requests[0].suggested_name, "doc.velm");
    EXPECT_EQ(requests[0].filter.name, "VELM");
    EXPECT_EQ(requests[0].filter.extension, "velm");
    EXPECT_EQ(requests[0].parent, "main");

    // The export is consumed; the session is not.
    EXPECT_EQ(f.save(export_id).dump(), R"({"status":"denied"})");
    // Still one request: the spent export was refused before a dialog could open.
    EXPECT_EQ(f.dialogs.save_requests().size(), 1u);
    EXPECT_EQ(prepare_export(main_window, f.state, f.session)["status"], "available");
}

TEST(SaveOriginal, DismissedOrNotLocalIsCancelledAndConsumesTheExport)
{
    // Two ways of ending without a local target: no choice at all, and a choice that has a URI but
    // no path.
    const dialogs::SaveResult answers[] = {std::nullopt, ChosenItem{std::nullopt, "sftp://host/copy.velm"}};
    for (const auto& answer : answers) {
        Fixture f;
        f.dialogs.script_save(answer);
        auto export_id = f.export_id();
        EXPECT_EQ(f.save(export_id).dump(), R"({"status":"cancelled"})");
        EXPECT_EQ(f.save(export_id).dump(), R"({"status":"denied"})");
        // The flag must be down again after a cancelled save, or later saves would be cancelled as
        // well.
        EXPECT_FALSE(f.state.with_files([](Files& files) { return files.dialog_open; }));
    }
}

TEST(SaveOriginal, AnotherDialogOnScreenCancelsAndKeepsTheExport)
{
    test::TempDir dir;
    Fixture f;
    auto export_id = f.export_id();
    // Raises the flag by hand, as if another command had its dialog open. The save must then back
    // off before it spends the export.
    ASSERT_TRUE(f.state.try_begin_dialog());
    EXPECT_EQ(f.save(export_id).dump(), R"({"status":"cancelled"})");
    EXPECT_TRUE(f.dialogs.save_requests().empty());
    f.state.finish_dialog();

    // The same id works once the flag is down, which shows that the earlier attempt did not use it
    // up.
    f.dialogs.script_save(save_to(dir / "later.velm"));
    EXPECT_EQ(f.save(export_id)["status"], "available");
}

TEST(SaveOriginal, SessionGoneWhileTheDialogIsOpenWritesNothing)
{
    const struct {
        const char* what;
        std::function<void(Fixture&)> meanwhile;
    } cases[] = {
        {"released", [](Fixture& f) { release_session(main_window, f.state, f.session); }},
        {"broker cleared", [](Fixture& f) { f.state.clear(); }},
        {"session expired", [](Fixture& f) { f.clock.advance(std::chrono::hours(25)); }},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        Fixture f;
        auto export_id = f.export_id();
        // The callback runs inside the save, after the export was accepted and before anything is
        // written. The session must therefore be checked again once the dialog returns, or the
        // file would be written for a session that is gone.
        f.dialogs.script_save([&](const dialogs::SaveRequest&) {
            c.meanwhile(f);
            return save_to(dir / "copy.velm");
        });
        EXPECT_EQ(f.save(export_id).dump(), R"({"status":"denied"})") << c.what;
        EXPECT_FALSE(fs::exists(dir / "copy.velm")) << c.what;
        // Success here means the flag was lowered on this path too.
        EXPECT_TRUE(f.state.try_begin_dialog()) << c.what;
    }
}

TEST(SaveOriginal, WriteFailuresAnswerSaveFailed)
{
    test::TempDir dir;
    test::write_file(dir / "target.velm", "keep");
    fs::create_symlink(dir / "target.velm", dir / "link.velm");
    const std::string save_failed = failed(codes::save_failed).dump();
    {
        // A symbolic link at the destination is refused and its target untouched.
        Fixture f;
        f.dialogs.script_save(save_to(dir / "link.velm"));
        EXPECT_EQ(f.save(f.export_id()).dump(), save_failed);
        EXPECT_EQ(test::read_file(dir / "target.velm"), "keep");
        EXPECT_TRUE(fs::is_symlink(dir / "link.velm"));
    }
    {
        // An I/O error from the writer: the export is consumed, the session stays.
        Fixture f;
        f.dialogs.script_save(save_to(dir / "new.velm"));
        auto export_id = f.export_id();
        // Stands in for a full disk by returning the error without touching the path.
        auto no_space = [](const fs::path&, std::span<const std::uint8_t>) -> WriteResult {
            return std::unexpected(WriteError{ENOSPC, {}});
        };
        EXPECT_EQ(f.save(export_id, no_space).dump(), save_failed);
        // This call uses the real writer, yet it is denied because the failed attempt already
        // spent the export.
        EXPECT_EQ(f.save(export_id).dump(), R"({"status":"denied"})");
        EXPECT_EQ(prepare_export(main_window, f.state, f.session)["status"], "available");
        EXPECT_FALSE(fs::exists(dir / "new.velm"));
    }
}

TEST(SaveOriginal, ADialogThatThrowsStillClearsTheFlag)
{
    Fixture f;
    f.dialogs.script_save([](const dialogs::SaveRequest&) -> dialogs::SaveResult { throw std::runtime_error("x"); });
    // The exception passes through the save to the caller, so the flag has to be lowered during
    // unwinding and not by a statement after the dialog call.
    EXPECT_THROW(f.save(f.export_id()), std::runtime_error);
    EXPECT_TRUE(f.state.try_begin_dialog());
}

} // namespace
} // namespace velm::file_io

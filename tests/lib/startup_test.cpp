/*
 * Drives Lifecycle through start-up, incoming documents, held quits and closes, and shutdown, with
 * fakes for the app, window, events and account. The fixture queues background jobs in m_jobs
 * until a test calls run_jobs, so a test can look at the state before the work, change the
 * account's flags, and then look at the result. Staging goes through a small substitute that
 * writes into a real FileState, and expected payloads are built from what it left pending. The
 * single-instance sockets are real and live in the test's own folder, so the listener has to stop
 * before that folder is removed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "file_io/file_state.h"
#include "lib/incoming_paths.h"
#include "lib/managed_state.h"
#include "lib/startup.h"
#include "native_window/fake_window.h"
#include "single_instance/single_instance.h"

namespace velm::lib {
namespace {

using test::FakeApp;
using test::FakeEvents;
using test::FakeWindow;
using Event = FakeEvents::Event;

// An account whose pending work the test switches on and off; it records the
// calls start-up and shutdown make.
class FakeAccount final : public AccountHooks {
public:
    // The wait functions below only record that they were called and leave these flags alone, so a
    // test lowers a flag itself before it runs the waiting job.
    bool pending_forget = false;
    bool pending_persist = false;
    bool regions = false;

    bool has_pending_forget() override { return pending_forget; }
    bool has_pending_persist() override { return pending_persist; }
    void wait_for_pending_forget() override { record("wait_forget"); }
    void wait_for_pending_persist() override { record("wait_persist"); }
    void dispose() override { record("dispose"); }
    void initialize() override { record("initialize"); }
    bool has_enabled_regions() override { return regions; }
    void warm_website_region() override { record("warm"); }

    std::vector<std::string> calls() const
    {
        // The list is copied while the lock is held, so the caller can compare it after the lock
        // is gone.
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void record(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // Mutable so that the const calls() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These flags are process-wide and outlive the fixture, so a value left by an earlier test
        // would carry over into this one.
        EXIT_AFTER_FORGET.store(false);
        CLOSE_AFTER_FORGET.store(false);
        native_window::WINDOW_READY.store(false);
        native_window::LAST_FULLSCREEN.store(false);

        // The socket file is created below this folder, and Unix socket paths are limited to
        // roughly a hundred bytes, so the root has to stay short.
        std::string templ = "/tmp/velm-startup-XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_root = templ;
        write("a.velm", "PK");
        write("b.velm", "PK");
        write("picture.png", "x");
        write("empty.velm", "");
        fs::create_directory(m_root / "folder.velm");
        std::ofstream(m_root / "big.velm").close();
        fs::resize_file(m_root / "big.velm", velm_size_limit + 4 * 1024 * 1024);

        m_window = m_app.add();
        // What is managed here is a copy of m_files. The tests look at m_files after Lifecycle has
        // worked on the managed one, so they rely on copies sharing the same state.
        m_states.manage(std::make_shared<file_io::FileState>(m_files));
        // Values are looked up by type, so the fake is registered under the interface; without the
        // explicit argument it would be filed under FakeAccount.
        m_states.manage<AccountHooks>(m_account);
    }
    void TearDown() override
    {
        // A test that neither registers a listener nor runs setup has no handle here, and
        // try_state then gives null instead of stopping the program.
        if (auto handle = m_states.try_state<single_instance::SingleInstanceHandle>()) {
            handle->release();
            // release() comes first and the wait second, so the listener has up to two seconds to
            // end before its folder is deleted.
            EXPECT_TRUE(handle->wait_stopped(std::chrono::seconds(2)));
        }
        fs::remove_all(m_root);
    }

    void write(const std::string& name, const std::string& content)
    {
        std::ofstream(m_root / name, std::ios::binary) << content;
    }
    std::vector<fs::path> at(std::initializer_list<const char*> names) const
    {
        std::vector<fs::path> out;
        for (const char* name : names)
            out.push_back(m_root / name);
        return out;
    }

    // Stands in for the broker's open_paths: a batch holding an empty file fails,
    // anything else is staged as "opened" selections in the real broker.
    LifecycleServices services()
    {
        LifecycleServices s;
        s.app = &m_app;
        s.events = &m_events;
        s.stage = [this](file_io::FileState& files, std::span<const fs::path> paths)
            -> std::expected<std::vector<file_io::SelectedFile>, std::string> {
            // The batch is recorded before it is checked, so m_staged_batches also contains the
            // batches that are refused below.
            m_staged_batches.emplace_back(paths.begin(), paths.end());
            std::vector<file_io::SelectedFile> staged;
            // Sizes are checked in a pass of their own, so a refused file late in the batch leaves
            // nothing staged: a.velm followed by empty.velm fails with no new pending record.
            for (const auto& path : paths) {
                if (fs::file_size(path) == 0 || fs::file_size(path) > velm_size_limit)
                    return std::unexpected("reader.native-file-size-limit");
            }
            for (const auto& path : paths) {
                auto file = files.stage("opened", {path.filename().string(), file_io::make_bytes({1}), path});
                // opened_payload later reads the records back from pending, so they have to be
                // added in batch order.
                files.with_files([&](file_io::Files& f) { f.pending.push_back(file); });
                staged.push_back(file);
            }
            return staged;
        };
        // Jobs are only collected here, which lets a test count them and decide when they run.
        s.spawn = [this](std::function<void()> job) { m_jobs.push_back(std::move(job)); };
        // Returns at once, so a delayed job finishes without real waiting when run_jobs calls it.
        s.sleep = [](std::chrono::nanoseconds) {};
        return s;
    }

    // Runs and forgets the background jobs started so far.
    void run_jobs()
    {
        // The list is taken out first, so a job that spawns another adds it to the emptied m_jobs
        // and not to the vector being walked. The new job waits for the next call.
        auto jobs = std::move(m_jobs);
        m_jobs.clear();
        for (auto& job : jobs)
            job();
    }

    // Builds the expected payload from the pending records themselves, so no test has to know a
    // selection id. It takes count records starting at staged_before: (2, 1) picks the third one.
    // At least staged_before + count records must be pending.
    std::string opened_payload(std::size_t staged_before, std::size_t count) const
    {
        auto pending = m_files.with_files([](file_io::Files& f) { return f.pending; });
        std::vector<file_io::SelectedFile> records(pending.begin() + static_cast<std::ptrdiff_t>(staged_before),
                                                   pending.begin() + static_cast<std::ptrdiff_t>(staged_before + count));
        return opened_files_payload(records).dump();
    }

    // A real single-instance handle holding a socket in a scratch directory.
    single_instance::SingleInstanceHandle register_listener()
    {
        auto result = single_instance::acquire_in(m_root / "inst", {});
        EXPECT_TRUE(std::holds_alternative<single_instance::SingleInstanceGuard>(result));
        auto handle = single_instance::start_listener(std::get<single_instance::SingleInstanceGuard>(std::move(result)), {});
        // The managed handle is a copy of the one returned. Tests keep the returned one and watch
        // holds_socket() turn false on it after Lifecycle releases the managed one.
        m_states.manage(std::make_shared<single_instance::SingleInstanceHandle>(handle));
        return handle;
    }

    fs::path m_root;
    FakeApp m_app;
    FakeEvents m_events;
    std::shared_ptr<FakeWindow> m_window;
    file_io::FileState m_files;
    std::shared_ptr<FakeAccount> m_account = std::make_shared<FakeAccount>();
    ManagedStates m_states;
    std::vector<std::function<void()>> m_jobs;
    std::vector<std::vector<fs::path>> m_staged_batches;
};

// A true result from exit_requested means the quit is held back, and false lets it go through. The
// first request's code, 3, is the one used when the exit is issued again; the 5 from the second
// request is dropped.
TEST_F(Startup, ExitHeldWhileAccountWorkIsPendingKeepsTheFirstCode)
{
    auto handle = register_listener();
    Lifecycle lifecycle(m_states, services());
    m_account->pending_forget = true;

    EXPECT_TRUE(lifecycle.exit_requested(3));
    EXPECT_TRUE(EXIT_AFTER_FORGET.load());
    EXPECT_EQ(m_jobs.size(), 1u);
    // A second quit during the wait is held too but starts no second waiter.
    EXPECT_TRUE(lifecycle.exit_requested(5));
    EXPECT_EQ(m_jobs.size(), 1u);
    EXPECT_TRUE(handle.holds_socket());
    EXPECT_TRUE(m_app.exits().empty());

    m_account->pending_forget = false;
    run_jobs();
    // The waiter goes through both waits in this order, although only the forget was pending here.
    EXPECT_EQ(m_account->calls(), (std::vector<std::string>{"wait_forget", "wait_persist"}));
    EXPECT_FALSE(EXIT_AFTER_FORGET.load());
    EXPECT_EQ(m_app.exits(), std::vector<int>{3});

    // The re-issued request passes the same handler; now nothing is pending.
    EXPECT_FALSE(lifecycle.exit_requested(3));
    EXPECT_FALSE(handle.holds_socket());
}

TEST_F(Startup, HeldExitWithoutACodeExitsWithZeroAndPersistAlsoHolds)
{
    Lifecycle lifecycle(m_states, services());
    m_account->pending_persist = true;
    // Without a code the held exit still needs one when it is issued again, and it becomes 0.
    EXPECT_TRUE(lifecycle.exit_requested(std::nullopt));
    m_account->pending_persist = false;
    run_jobs();
    EXPECT_EQ(m_app.exits(), std::vector<int>{0});
}

TEST_F(Startup, ExitWithNothingPendingReleasesTheSocket)
{
    auto handle = register_listener();
    Lifecycle lifecycle(m_states, services());
    EXPECT_FALSE(lifecycle.exit_requested(0));
    EXPECT_TRUE(m_jobs.empty());
    EXPECT_FALSE(handle.holds_socket());
    // Releasing removes the socket file from disk as well, and this has happened by the time
    // exit_requested returns.
    EXPECT_FALSE(fs::exists(m_root / "inst" / "i.sock"));
    lifecycle.exiting(); // the final exit releases again; nothing more happens
}

// Closing follows the same pattern as quitting: a single waiter however often the user asks, then
// a new close request to the window, which the handler lets through once nothing is pending.
TEST_F(Startup, CloseHeldAndReissued)
{
    Lifecycle lifecycle(m_states, services());
    m_account->pending_persist = true;
    EXPECT_TRUE(lifecycle.close_requested("main"));
    EXPECT_TRUE(lifecycle.close_requested("main"));
    EXPECT_EQ(m_jobs.size(), 1u);
    EXPECT_TRUE(CLOSE_AFTER_FORGET.load());
    EXPECT_TRUE(m_window->calls().empty());

    m_account->pending_persist = false;
    run_jobs();
    EXPECT_FALSE(CLOSE_AFTER_FORGET.load());
    EXPECT_EQ(m_window->calls(), std::vector<std::string>{"close"});
    EXPECT_FALSE(lifecycle.close_requested("main"));
}

TEST_F(Startup, WindowDestructionClearsTheBrokerDisposesAndReleases)
{
    auto handle = register_listener();
    Lifecycle lifecycle(m_states, services());
    // A selection is staged beforehand so that there is something for the destruction to
    // invalidate: afterwards the generation is 1 and its id can no longer be claimed.
    auto staged = m_files.stage_sample({"s.velm", file_io::make_bytes({1}), std::nullopt});

    lifecycle.window_destroyed("main");
    EXPECT_EQ(m_files.generation(), 1u);
    EXPECT_FALSE(m_files.claim(staged.selection_id).has_value());
    EXPECT_EQ(m_account->calls(), std::vector<std::string>{"dispose"});
    EXPECT_FALSE(handle.holds_socket());
}

TEST_F(Startup, DroppedBatches)
{
    struct Case {
        const char* what;
        std::vector<fs::path> dropped;
        std::optional<std::string> error; // the open-error payload; nothing when files were staged
        std::size_t staged = 0;
    };
    // One acceptable document is enough: in the first case a.velm is staged and the folder beside
    // it goes unreported. An error is sent only when nothing was staged, and the order of the
    // batch then decides which file it names.
    const Case cases[] = {
        {"folder and document", at({"folder.velm", "a.velm"}), std::nullopt, 1},
        {"png before a too-large document", at({"picture.png", "big.velm"}),
         R"({"code":"unsupported-file","name":"picture.png"})"},
        {"too-large document before a png", at({"big.velm", "picture.png"}),
         R"({"code":"too-large","name":"big.velm"})"},
        {"folder named like a document", at({"folder.velm"}), R"({"code":"read-failed"})"},
        {"empty document", at({"empty.velm"}), R"({"code":"read-failed"})"},
        {"only other files", at({"picture.png"}), R"({"code":"unsupported-file","name":"picture.png"})"},
    };
    Lifecycle lifecycle(m_states, services());
    for (const auto& c : cases) {
        // Events and pending records pile up over the cases, so each case measures from these
        // counts; the window's calls are cleared instead.
        auto before_events = m_events.events().size();
        auto before_pending = m_files.with_files([](file_io::Files& f) { return f.pending.size(); });
        m_window->forget();
        lifecycle.files_dropped("main", c.dropped);
        auto events = m_events.events();
        // This has to stop the test on failure, because back() below must not be called on an
        // empty list.
        ASSERT_EQ(events.size(), before_events + 1) << c.what;
        if (c.error) {
            EXPECT_EQ(events.back(), (Event{"reader://open-error", *c.error})) << c.what;
            EXPECT_TRUE(m_window->calls().empty()) << c.what;
        } else {
            EXPECT_EQ(events.back(), (Event{"reader://opened-files", opened_payload(before_pending, c.staged)})) << c.what;
            // The window that got the drop is brought forward, not asked to show.
            EXPECT_EQ(m_window->calls(), (std::vector<std::string>{"unminimize", "focus"})) << c.what;
        }
    }
    // Only the main window takes drops.
    auto before = m_events.events().size();
    lifecycle.files_dropped("other", at({"a.velm"}));
    EXPECT_EQ(m_events.events().size(), before);
}

TEST_F(Startup, SystemOpenedUrls)
{
    Lifecycle lifecycle(m_states, services());
    const std::vector<std::string> urls = {"file://localhost" + (m_root / "a.velm").string(),
                                           "https://example.org/x.velm", "file://" + (m_root / "b.velm").string()};
    // The https address is left out, and the two file URLs are staged together as one batch
    // instead of one batch each.
    lifecycle.open_urls(urls);
    ASSERT_EQ(m_staged_batches.size(), 1u);
    EXPECT_EQ(m_staged_batches[0], at({"a.velm", "b.velm"}));
    EXPECT_EQ(m_events.events().back(), (Event{"reader://opened-files", opened_payload(0, 2)}));
    // Unlike a drop, which implies a visible window, an open request from the system also asks the
    // window to show.
    EXPECT_EQ(m_window->calls(), (std::vector<std::string>{"show", "unminimize", "focus"}));

    // A too-large document opened from outside is reported by name.
    lifecycle.open_urls(std::vector<std::string>{"file://" + (m_root / "big.velm").string()});
    EXPECT_EQ(m_events.events().back(), (Event{"reader://open-error", R"({"code":"too-large","name":"big.velm"})"}));

    // Nothing convertible: no batch, no event.
    auto before = m_events.events().size();
    lifecycle.open_urls(std::vector<std::string>{"https://example.org/x.velm"});
    EXPECT_EQ(m_events.events().size(), before);
}

TEST_F(Startup, ForwardedLaunchStagesQuietlyAndRaisesTheWindow)
{
    Lifecycle lifecycle(m_states, services());
    m_window->fullscreen = true;

    // Only a.velm reaches staging: the picture fails on its extension and the folder on not being
    // a file.
    lifecycle.forwarded(at({"picture.png", "a.velm", "folder.velm"}));
    EXPECT_EQ(m_staged_batches, std::vector<std::vector<fs::path>>{at({"a.velm"})});
    EXPECT_EQ(m_events.events(), (std::vector<Event>{{"reader://opened-files", opened_payload(0, 1)}}));
    EXPECT_EQ(m_window->calls(), (std::vector<std::string>{"show", "unminimize", "focus"}));
    // Raising the window also passes its fullscreen state on to the page.
    EXPECT_EQ(m_window->scripts(), std::vector<std::string>{"document.documentElement.dataset.fullscreen='true';"});

    // A batch that cannot be staged, or no documents at all: no event, window raised.
    for (const auto& batch : {at({"empty.velm"}), at({"picture.png"}), std::vector<fs::path>{}}) {
        m_window->forget();
        lifecycle.forwarded(batch);
        // The count stays at the one event from the first launch. The same failures after a drop
        // would send an open-error, but a forwarded launch reports nothing.
        EXPECT_EQ(m_events.events().size(), 1u);
        EXPECT_EQ(m_window->calls(), (std::vector<std::string>{"show", "unminimize", "focus"}));
    }
}

TEST_F(Startup, ReopenAndWindowEvents)
{
    Lifecycle lifecycle(m_states, services());
    // The argument decides alone: true leaves the window untouched, and false raises it.
    lifecycle.reopen(true);
    EXPECT_TRUE(m_window->calls().empty());
    lifecycle.reopen(false);
    EXPECT_EQ(m_window->calls(), (std::vector<std::string>{"show", "unminimize", "focus"}));

    m_window->forget();
    m_window->fullscreen = true;
    lifecycle.window_resized("other");
    EXPECT_TRUE(m_window->scripts().empty());
    // Resizing and focusing both look at the fullscreen state, but the script runs only when that
    // state has changed, so the two calls give one script.
    lifecycle.window_resized("main");
    lifecycle.window_focused("main");
    EXPECT_EQ(m_window->scripts(), std::vector<std::string>{"document.documentElement.dataset.fullscreen='true';"});
}

TEST_F(Startup, SetupStagesListensInitialisesAndSchedulesTheFallback)
{
    m_account->regions = true;
    auto result = single_instance::acquire_in(m_root / "inst", {});
    ASSERT_TRUE(std::holds_alternative<single_instance::SingleInstanceGuard>(result));
    Lifecycle lifecycle(m_states, services());

    // The guard is moved into setup, which turns it into the listener and manages the handle that
    // TearDown later releases.
    ASSERT_TRUE(lifecycle.setup(at({"a.velm"}), std::get<single_instance::SingleInstanceGuard>(std::move(result))));
    // Command-line documents wait for the page; no event goes out before it exists.
    EXPECT_EQ(m_files.with_files([](file_io::Files& f) { return f.pending.size(); }), 1u);
    EXPECT_TRUE(m_events.events().empty());
    EXPECT_EQ(m_window->calls(), std::vector<std::string>{"fit"});
    EXPECT_TRUE(m_states.state<single_instance::SingleInstanceHandle>().holds_socket());

    // Region warm-up and the show fallback run in the background.
    ASSERT_EQ(m_jobs.size(), 2u);
    run_jobs();
    EXPECT_EQ(m_account->calls(), (std::vector<std::string>{"initialize", "warm"}));
    // Nothing in this test sets WINDOW_READY, which SetUp cleared, and the fallback goes on to
    // show the window.
    EXPECT_EQ(m_window->calls(), (std::vector<std::string>{"fit", "show"}));

    // A second launch reaches this instance through the listener.
    m_window->forget();
    const fs::path forwarded[] = {m_root / "b.velm"};
    // Acquiring the same folder again finds the first instance, hands it the paths and reports
    // AlreadyRunning instead of giving out a second guard.
    EXPECT_TRUE(std::holds_alternative<single_instance::AlreadyRunning>(single_instance::acquire_in(m_root / "inst", forwarded)));
    // The paths arrive through the real listener and not through m_jobs, so the test polls for the
    // event: at most 200 rounds of 10 ms, about two seconds.
    for (int i = 0; i < 200 && m_events.events().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_events.events().size(), 1u);
    EXPECT_EQ(m_events.events()[0].name, "reader://opened-files");
    // Staging comes before the event, so the batch is already recorded once the event can be seen.
    EXPECT_EQ(m_staged_batches.back(), at({"b.velm"}));
}

TEST_F(Startup, SetupWithoutAGuardRegistersAnEmptyHandle)
{
    Lifecycle lifecycle(m_states, services());
    ASSERT_TRUE(lifecycle.setup({}, std::nullopt));
    // With no documents on the command line, setup does not call the staging service at all.
    EXPECT_TRUE(m_staged_batches.empty());
    // An empty handle is managed even without a guard, because state() would stop the program if
    // the type were missing.
    EXPECT_FALSE(m_states.state<single_instance::SingleInstanceHandle>().holds_socket());
    // Without enabled regions only the show fallback is started.
    EXPECT_EQ(m_jobs.size(), 1u);
    EXPECT_EQ(m_account->calls(), std::vector<std::string>{"initialize"});
}

TEST_F(Startup, SetupWithoutTheMainWindowStopsTheProgram)
{
    m_app.windows.clear();
    Lifecycle lifecycle(m_states, services());
    // The death check runs the statement in a child process, so the stop does not end the test
    // run; the text has to appear in what the child prints to stderr.
    EXPECT_DEATH((void)lifecycle.setup({}, std::nullopt), "main Reader window");
}

TEST(ManagedStates, OneValuePerTypeAndLookupsOfMissingTypesStop)
{
    ManagedStates states;
    states.manage(std::make_shared<int>(7));
    EXPECT_EQ(states.state<int>(), 7);
    // try_state is the lookup for a type that may be absent and gives null, while state() treats
    // the absence as a fatal mistake.
    EXPECT_EQ(states.try_state<double>(), nullptr);
    // The expected text is a regular expression, so the parentheses have to be escaped.
    EXPECT_DEATH(states.manage(std::make_shared<int>(8)), "manage\\(\\) called twice for int");
    EXPECT_DEATH((void)states.state<file_io::FileState>(),
                 "state\\(\\) called before manage\\(\\) for velm::file_io::FileState");
}

} // namespace
} // namespace velm::lib

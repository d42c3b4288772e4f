/*
 * Checks how the main window first becomes visible, how the page learns the fullscreen state, and
 * what start-up and disposal do. The page's ready report and a timed fallback compete to show the
 * window, and the global WINDOW_READY tells the later one that the other has been there.
 * LAST_FULLSCREEN, also global, holds the last known state, so that a script is sent on a change.
 * The fixture resets both before its tests, which run on fakes and a recorded wait.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "file_io/file_state.h"
#include "native_window/fake_window.h"
#include "native_window/window_commands.h"
#include "native_window/window_lifecycle.h"

namespace velm::native_window {
namespace {

using test::FakeApp;
using test::FakeWindow;

// Both callers carry the label "main" and differ in their URL, so a refusal of the second one
// cannot come from the label.
const shell::CallerWindow main_caller{"main", "velm-reader://localhost/index.html"};
const shell::CallerWindow foreign_caller{"main", "https://example.org/"};

class WindowLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These flags outlive a test within the same process; without the reset, results would
        // depend on the order in which tests run.
        WINDOW_READY.store(false);
        LAST_FULLSCREEN.store(false);
        m_window = m_app.add();
    }

    // The fallback's wait, recorded instead of slept.
    Sleep recording_sleep()
    {
        // The callback captures the fixture, so it must not be used after the test ends.
        return [this](std::chrono::nanoseconds delay) { m_slept.push_back(delay); };
    }

    FakeApp m_app;
    std::shared_ptr<FakeWindow> m_window;
    std::vector<std::chrono::nanoseconds> m_slept;
};

TEST_F(WindowLifecycle, EarlyReadyShowsOnceAndFallbackDoesNothing)
{
    auto reply = reader_window_ready(main_caller, m_app);
    EXPECT_EQ(reply.dump(), R"({"platform":"linux","status":"available"})");
    EXPECT_EQ(m_window->calls(), std::vector<std::string>{"show"});
    EXPECT_EQ(m_window->scripts(),
              std::vector<std::string>{"document.documentElement.dataset.platform='linux';"
                                       "document.documentElement.dataset.fullscreen='false';"});

    // The fallback still waits its full 2500 ms, then finds WINDOW_READY set and leaves the window
    // alone. The call list therefore still holds a single "show".
    run_show_fallback(m_app, recording_sleep());
    EXPECT_EQ(m_slept, std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(2500)});
    EXPECT_EQ(m_window->calls(), std::vector<std::string>{"show"});
}

TEST_F(WindowLifecycle, FallbackShowsWhenThePageNeverReports)
{
    run_show_fallback(m_app, recording_sleep());
    EXPECT_EQ(m_window->calls(), std::vector<std::string>{"show"});
    EXPECT_TRUE(WINDOW_READY.load());

    // A window that is gone by then is simply not shown.
    WINDOW_READY.store(false);
    // Removing the window from the map makes the lookup fail, while m_window keeps the fake itself
    // alive.
    m_app.windows.clear();
    run_show_fallback(m_app, recording_sleep());
    // The flag is set even though there was no window to show.
    EXPECT_TRUE(WINDOW_READY.load());
}

TEST_F(WindowLifecycle, LateReadyShowsAgainOnlyAHiddenWindow)
{
    struct Case {
        const char* what;
        std::optional<bool> visible;
        std::vector<std::string> calls;
    };
    // Only a definite "hidden" leads to another show; an unknown visibility is treated like a
    // visible window.
    const Case cases[] = {
        {"hidden since the fallback", false, {"show"}},
        {"still visible", true, {}},
        {"visibility unknown", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        WINDOW_READY.store(true); // the fallback came first
        // The cases share one window, so the previous case's calls must go before the exact
        // comparison below.
        m_window->forget();
        m_window->visible = c.visible;
        EXPECT_EQ(reader_window_ready(main_caller, m_app)["status"], "available") << c.what;
        EXPECT_EQ(m_window->calls(), c.calls) << c.what;
    }
}

TEST_F(WindowLifecycle, ReadyMirrorsFullscreenAndAFailedQueryReadsAsWindowed)
{
    m_window->fullscreen = true;
    reader_window_ready(main_caller, m_app);
    EXPECT_TRUE(LAST_FULLSCREEN.load());
    EXPECT_EQ(m_window->scripts().back(), "document.documentElement.dataset.platform='linux';"
                                          "document.documentElement.dataset.fullscreen='true';");

    // LAST_FULLSCREEN is true from the first half, so the false expected below proves that the
    // failed query overwrote it.
    m_window->fullscreen = std::nullopt;
    // WINDOW_READY is already set by the first report, yet a repeated report still sends the full
    // script with platform and fullscreen state.
    reader_window_ready(main_caller, m_app);
    EXPECT_FALSE(LAST_FULLSCREEN.load());
    EXPECT_EQ(m_window->scripts().back(), "document.documentElement.dataset.platform='linux';"
                                          "document.documentElement.dataset.fullscreen='false';");
}

TEST_F(WindowLifecycle, RefusedReadyDoesNothing)
{
    EXPECT_EQ(reader_window_ready(foreign_caller, m_app).dump(), R"({"status":"denied"})");
    EXPECT_TRUE(m_window->calls().empty());
    EXPECT_TRUE(m_window->scripts().empty());
    // The flag stays clear, so a refused page does not stop the fallback from showing the window
    // later.
    EXPECT_FALSE(WINDOW_READY.load());
}

TEST_F(WindowLifecycle, ChromeScriptRunsOnlyOnAChange)
{
    struct Step {
        std::optional<bool> fullscreen;
        std::optional<std::string> script;
    };
    // The steps form one sequence, because LAST_FULLSCREEN carries over from step to step. The
    // second true is silent for that reason, and the closing failed query sends 'false' because it
    // reads as windowed after a true. Reordering the steps changes what they should expect.
    const Step steps[] = {
        {false, std::nullopt}, // starts windowed: nothing to tell
        {true, "document.documentElement.dataset.fullscreen='true';"},
        {true, std::nullopt},
        {false, "document.documentElement.dataset.fullscreen='false';"},
        {false, std::nullopt},
        {true, "document.documentElement.dataset.fullscreen='true';"},
        {std::nullopt, "document.documentElement.dataset.fullscreen='false';"},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        m_window->forget();
        m_window->fullscreen = steps[i].fullscreen;
        sync_window_chrome(*m_window);
        auto scripts = m_window->scripts();
        if (steps[i].script)
            EXPECT_EQ(scripts, std::vector<std::string>{*steps[i].script}) << "step " << i;
        else
            EXPECT_TRUE(scripts.empty()) << "step " << i;
        // Syncing the chrome sends a script at most; it does not show, focus or resize the window.
        EXPECT_TRUE(m_window->calls().empty()) << "step " << i;
    }
}

TEST_F(WindowLifecycle, InstallFitsTheWindowOnTheMainThread)
{
    EXPECT_TRUE(install(m_app, *m_window).has_value());
    EXPECT_EQ(m_window->calls(), std::vector<std::string>{"fit"});

    // No monitor: the configured size stays and start-up goes on.
    m_window->has_monitor = false;
    EXPECT_TRUE(install(m_app, *m_window).has_value());
}

TEST_F(WindowLifecycle, InstallOffTheMainThreadStopsTheProgram)
{
    m_app.main_thread = false;
    // A death test runs the statement in a child process and matches its error output, so the
    // abort does not end the test run. The cast discards a result that is not expected to arrive.
    EXPECT_DEATH((void)install(m_app, *m_window), "native Reader layout requires main thread");
}

// An account that counts its disposals.
class CountingAccount final : public lib::NoAccount {
public:
    void dispose() override { ++disposed; }
    int disposed = 0;
};

TEST(ReaderDispose, ClearsTheBrokerAndTheAccountForTheMainWindowOnly)
{
    file_io::FileState files;
    CountingAccount account;
    // Staging a file leaves the generation at 0, so the later change to 1 can be put down to the
    // disposal.
    auto staged = files.stage_sample(file_io::OriginalFile{"a.velm", file_io::make_bytes({1, 2, 3}), std::nullopt});

    // The refused call comes first, on untouched state: the account, the generation and the staged
    // selection must all be as before.
    EXPECT_EQ(reader_dispose(foreign_caller, files, account).dump(), R"({"status":"denied"})");
    EXPECT_EQ(account.disposed, 0);
    EXPECT_EQ(files.generation(), 0u);
    EXPECT_TRUE(files.with_files([&](file_io::Files& f) { return f.selections.contains(staged.selection_id); }));

    EXPECT_EQ(reader_dispose(main_caller, files, account).dump(), R"({"status":"available"})");
    EXPECT_EQ(account.disposed, 1);
    EXPECT_EQ(files.generation(), 1u);
    // A selection handed out before the disposal can no longer be claimed after it.
    EXPECT_FALSE(files.claim(staged.selection_id).has_value());
}

} // namespace
} // namespace velm::native_window

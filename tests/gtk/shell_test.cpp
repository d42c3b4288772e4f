/*
 * Runs the whole shell with a real web view and a tiny page in place of the reader. Each test
 * starts a Harness, sets handlers and a dispatcher, and then calls run(), which blocks until an
 * exit request goes through. Everything in between happens in callbacks: the page invokes
 * "page_ready", the dispatcher's callback reacts by driving the window or the page, and timers let
 * the main loop turn between steps. Most tests record what happened in order and compare that
 * record once run() has returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "platform/shell/shell.h"

namespace velm::shell {
namespace {

// Records the page's commands and answers each with null; `on_command` lets a
// test act when one arrives (on the main thread).
class ScriptedDispatcher final : public ipc::Dispatcher {
public:
    void dispatch(ipc::Request request, ipc::ResponderPtr responder) override
    {
        {
            // The lock covers only the recording. It is released before on_command runs, so that
            // callback may call commands() without deadlocking.
            std::lock_guard lock(mutex);
            seen.push_back(request.command);
            callers.push_back(request.caller);
        }
        // Answered before the callback, which may go on to end the loop or change the window.
        responder->json("null");
        if (on_command)
            on_command(request.command);
    }

    std::vector<std::string> commands()
    {
        // Hands out a copy, so the caller can read it without holding the lock.
        std::lock_guard lock(mutex);
        return seen;
    }

    // Not guarded by the mutex, so the tests set it before run() starts.
    std::function<void(const std::string&)> on_command;
    std::mutex mutex;
    std::vector<std::string> seen;
    std::vector<CallerWindow> callers;
};

// `content` as a Brotli stream of stored meta-blocks, which the shell's file
// table decodes like the build's compressed ones.
std::string stored_brotli(std::string_view content)
{
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    // Brotli fills each byte from its lowest bit, so new bits go in above those still pending. At
    // most 7 are pending and at most 16 are added, which fits the 32-bit buffer.
    auto put = [&](std::uint32_t value, int width) {
        bits |= value << count;
        count += width;
        while (count >= 8) {
            out += static_cast<char>(bits & 0xff);
            bits >>= 8;
            count -= 8;
        }
    };
    auto align = [&] {
        if (count > 0)
            put(0, 8 - count);
    };
    put(0, 1); // window of 64 KiB
    // Four nibbles can express at most 65536 bytes, so longer content is cut into pieces of that
    // size.
    for (std::size_t at = 0; at < content.size(); at += 0x10000) {
        auto piece = content.substr(at, 0x10000);
        put(0, 1); // not the last meta-block
        put(0, 2); // length in four nibbles
        // The format stores the length minus one: 65536 is written as ffff, and a piece is never
        // empty here.
        put(static_cast<std::uint32_t>(piece.size() - 1), 16);
        put(1, 1); // stored
        // Stored bytes start on a byte boundary. Padding also empties the bit buffer, so the piece
        // can be appended directly to the output.
        align();
        out += piece;
    }
    put(1, 1); // last meta-block,
    put(1, 1); // and empty
    align();
    return out;
}

// The page every test loads instead of the reader: it announces itself once
// with "page_ready"; the tests then drive it through the page bridge.
constexpr std::string_view test_page_html =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>shell test</title>"
    "<script src=\"/page.js\"></script></head><body></body></html>";
constexpr std::string_view test_page_script = "window.__VELM__.invoke(\"page_ready\", {});";

struct TestPage {
    // The strings come before the table because members are initialised in order and the table is
    // built from them. Its third column is the size after decoding, not the size of the stream.
    std::string html = stored_brotli(test_page_html);
    std::string script = stored_brotli(test_page_script);
    EmbeddedFile table[2] = {
        {"/index.html", html, test_page_html.size()},
        {"/page.js", script, test_page_script.size()},
    };
};

// Owns what one test needs. `page` is declared before `shell`, so the files given to the shell are
// still there while it is being destroyed.
struct Harness {
    TestPage page;
    std::unique_ptr<Shell> shell;
    std::shared_ptr<ScriptedDispatcher> dispatcher = std::make_shared<ScriptedDispatcher>();
    std::vector<std::string> log;
    guint watchdog = 0;

    ~Harness()
    {
        // Removes the timer if it has not fired, since it points at this object.
        if (watchdog)
            g_source_remove(watchdog);
    }

    // Answers false when the shell cannot be created, which the tests take as having no display.
    // Handlers and callbacks are set after this and before run().
    bool start()
    {
        int argc = 1;
        char name[] = "tests_gtk";
        char* args[] = {name, nullptr};
        char** argv = args;
        ShellOptions options;
        options.web_files = page.table;
        shell = Shell::create(argc, argv, options);
        if (!shell)
            return false;
        shell->set_dispatcher(dispatcher);
        // A test that never ends its loop fails instead of hanging.
        watchdog = g_timeout_add_seconds(30, [](gpointer data) -> gboolean {
            auto* harness = static_cast<Harness*>(data);
            // Returning G_SOURCE_REMOVE ends the timer, so its id is cleared first and the
            // destructor does not remove it a second time.
            harness->watchdog = 0;
            // No test expects 99 from run(), so a timeout shows up as a failed comparison.
            harness->shell->request_exit(99);
            return G_SOURCE_REMOVE;
        }, this);
        return true;
    }
};

TEST(Shell, WindowIsCreatedHiddenWithItsSizeAndTitle)
{
    Harness h;
    if (!h.start())
        GTEST_SKIP() << "no display";
    // Stays empty if the query never finishes, which is distinct from an answer of false.
    std::optional<bool> asked_off_main;
    std::thread asker;
    h.dispatcher->on_command = [&](const std::string& command) {
        if (command != "page_ready")
            return;
        GtkWindow* window = h.shell->gtk_window("main");
        // An ASSERT here leaves only this lambda, not the test; the loop then goes on until the
        // watchdog ends it.
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(h.shell->gtk_window("other"), nullptr);
        EXPECT_STREQ(gtk_window_get_title(window), "VELM Reader");
        int width = 0;
        int height = 0;
        gtk_window_get_default_size(window, &width, &height);
        EXPECT_EQ(width, 1440);
        EXPECT_EQ(height, 900);
        EXPECT_TRUE(gtk_window_get_decorated(window));
        EXPECT_TRUE(gtk_window_get_resizable(window));
        auto control = h.shell->app().window("main");
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(h.shell->app().window("other"), nullptr);
        EXPECT_EQ(control->is_visible(), false);
        control->show();
        EXPECT_EQ(control->is_visible(), true);
        // A query from another thread is answered by the main loop.
        asker = std::thread([&h, &asked_off_main, control] {
            asked_off_main = control->is_visible();
            h.shell->request_exit(0);
        });
    };
    EXPECT_EQ(h.shell->run(), 0);
    // The thread is joined after run(), not in the callback: its query needs the main loop to
    // turn, so waiting for it there would deadlock.
    asker.join();
    EXPECT_EQ(asked_off_main, true);
    auto commands = h.dispatcher->commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0], "page_ready");
    ASSERT_FALSE(h.dispatcher->callers.empty());
    EXPECT_EQ(h.dispatcher->callers[0].label, "main");
    EXPECT_EQ(h.dispatcher->callers[0].url, "velm-reader://localhost/index.html");
}

TEST(Shell, ExitRequestsPassTheHandlerAndCanBeHeld)
{
    Harness h;
    if (!h.start())
        GTEST_SKIP() << "no display";
    int asked = 0;
    ShellHandlers handlers;
    // Returning true holds the exit back. The code is empty for a signal and set for request_exit.
    handlers.exit_requested = [&](std::optional<int> code) {
        ++asked;
        h.log.push_back("exit " + (code ? std::to_string(*code) : std::string("none")));
        // The first request (SIGTERM) is held back; the code 7 one proceeds.
        return asked == 1;
    };
    handlers.window_destroyed = [&](const std::string& label) { h.log.push_back("destroyed " + label); };
    h.shell->set_handlers(handlers);
    h.dispatcher->on_command = [&](const std::string& command) {
        if (command != "page_ready")
            return;
        std::raise(SIGTERM);
        // GLib takes a plain function pointer, so the lambda captures nothing and gets the harness
        // through `data`. The 200 ms give the loop time to handle the signal before the second
        // request.
        g_timeout_add(200, [](gpointer data) -> gboolean {
            auto* harness = static_cast<Harness*>(data);
            EXPECT_NE(harness->shell->gtk_window("main"), nullptr) << "a held exit destroyed the window";
            // The main thread waits in join(), so request_exit must return without needing the
            // main loop.
            std::thread([shell = harness->shell.get()] { shell->request_exit(7); }).join();
            return G_SOURCE_REMOVE;
        }, &h);
    };
    EXPECT_EQ(h.shell->run(), 7);
    // The window is destroyed only after the second request was let through.
    EXPECT_EQ(h.log, (std::vector<std::string> {"exit none", "exit 7", "destroyed main"}));
}

TEST(Shell, CtrlQAndSigintRaiseExitRequests)
{
    Harness h;
    if (!h.start())
        GTEST_SKIP() << "no display";
    ShellHandlers handlers;
    handlers.exit_requested = [&](std::optional<int> code) {
        h.log.push_back("exit " + (code ? std::to_string(*code) : std::string("none")));
        // The size is read after the push: 1 and 2 hold the exit, 3 lets it through with code 5.
        return h.log.size() < 3; // hold the first two
    };
    h.shell->set_handlers(handlers);
    h.dispatcher->on_command = [&](const std::string& command) {
        if (command != "page_ready")
            return;
        GtkWindow* window = h.shell->gtk_window("main");
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_q, GDK_CONTROL_MASK));
        // Without Ctrl the key must be left to the page; an extra request would also show in the
        // log.
        EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_q, GdkModifierType(0)));
        std::raise(SIGINT);
        // Waits so that the signal's request is logged before the one with code 5.
        g_timeout_add(200, [](gpointer data) -> gboolean {
            static_cast<Harness*>(data)->shell->request_exit(5);
            return G_SOURCE_REMOVE;
        }, &h);
    };
    EXPECT_EQ(h.shell->run(), 5);
    EXPECT_EQ(h.log, (std::vector<std::string> {"exit none", "exit none", "exit 5"}));
}

TEST(Shell, CloseGoesToTheHandlerThenToThePageWhichDestroysTheWindow)
{
    Harness h;
    if (!h.start())
        GTEST_SKIP() << "no display";
    int closes = 0;
    ShellHandlers handlers;
    handlers.close_requested = [&](const std::string& label) {
        h.log.push_back("close " + label);
        // True for the first close only, so the second one goes on to the page.
        return ++closes == 1; // the first close is held back by start-up code
    };
    handlers.window_destroyed = [&](const std::string& label) { h.log.push_back("destroyed " + label); };
    handlers.exit_requested = [&](std::optional<int>) {
        h.log.push_back("exit");
        // Lets the exit that follows the window's end proceed, and run() then returns 0.
        return false;
    };
    h.shell->set_handlers(handlers);
    h.dispatcher->on_command = [&](const std::string& command) {
        h.log.push_back(command);
        if (command == "page_ready") {
            // The page takes over closing: it prevents the default, reports, and
            // destroys the window itself once told to.
            h.shell->app().window("main")->evaluate_script(R"JS(
                window.__VELM__.onCloseRequested((event) => {
                  event.preventDefault();
                  window.__VELM__.invoke("page_saw_close", {});
                });
                window.__VELM__.invoke("page_armed", {});
            )JS");
        } else if (command == "page_armed") {
            g_timeout_add(100, [](gpointer data) -> gboolean {
                auto* harness = static_cast<Harness*>(data);
                // Both requests are made in one callback, before the loop can deliver anything
                // from the page. That is why the log has "close main" twice in a row ahead of
                // "page_saw_close".
                harness->shell->request_close("main"); // held by the handler
                harness->shell->request_close("main"); // handed to the page
                return G_SOURCE_REMOVE;
            }, &h);
        } else if (command == "page_saw_close") {
            EXPECT_NE(h.shell->gtk_window("main"), nullptr) << "the page's close handler did not hold the close";
            h.shell->app().window("main")->evaluate_script("window.__VELM__.destroyWindow();");
        }
    };
    EXPECT_EQ(h.shell->run(), 0);
    EXPECT_EQ(h.log, (std::vector<std::string> {"page_ready", "page_armed", "close main", "close main",
                          "page_saw_close", "destroyed main", "exit"}));
}

// A pool command whose view is gone by the time it answers: the answer is
// dropped, and the request and its view are released without harm.
TEST(Shell, LatePoolAnswerAfterTheWindowIsGoneIsDropped)
{
    Harness h;
    if (!h.start())
        GTEST_SKIP() << "no display";
    // Keeps the unanswered responder beyond the life of the window that asked.
    ipc::ResponderPtr held;
    // Unlike ScriptedDispatcher it answers nothing by itself, but passes the responder on so that
    // the test decides when to reply.
    class Holding final : public ipc::Dispatcher {
    public:
        explicit Holding(std::function<void(ipc::Request, ipc::ResponderPtr)> act)
            : m_act(std::move(act))
        {
        }
        void dispatch(ipc::Request request, ipc::ResponderPtr responder) override { m_act(std::move(request), std::move(responder)); }

    private:
        std::function<void(ipc::Request, ipc::ResponderPtr)> m_act;
    };
    int exits = 0;
    ShellHandlers handlers;
    // The first request comes from the window's end and is held; the second is the test's own and
    // goes through.
    handlers.exit_requested = [&](std::optional<int>) { return ++exits == 1; }; // the window's end does not end the test
    h.shell->set_handlers(handlers);
    // Replaces the dispatcher that start() installed, so on_command is not used in this test.
    h.shell->set_dispatcher(std::make_shared<Holding>([&](ipc::Request request, ipc::ResponderPtr responder) {
        h.log.push_back(request.command);
        if (request.command == "page_ready") {
            responder->json("null");
            h.shell->app().window("main")->evaluate_script(R"JS(window.__VELM__.invoke("hold", {});)JS");
        } else if (request.command == "hold") {
            // The responder is put aside before the window is destroyed, so the command is still
            // pending when its view goes.
            held = std::move(responder);
            h.shell->destroy_window("main");
            g_timeout_add(100, [](gpointer data) -> gboolean {
                auto* harness = static_cast<Harness*>(data);
                harness->log.push_back(harness->shell->gtk_window("main") ? "window" : "no window");
                return G_SOURCE_REMOVE;
            }, &h);
        }
    }));
    // Both timers count from here, before run(). The answer is due at 2000 ms and the exit at 2500
    // ms, which leaves the loop half a second to deal with the late answer.
    g_timeout_add(2000, [](gpointer data) -> gboolean {
        auto* responder = static_cast<ipc::ResponderPtr*>(data);
        // Moving the responder empties `held`, which is checked at the end, and the reference then
        // dies with the thread's function.
        std::thread([responder = std::move(*responder)] { responder->bytes(std::vector<std::uint8_t>(64, 1)); }).join();
        return G_SOURCE_REMOVE;
    }, &held);
    g_timeout_add(2500, [](gpointer data) -> gboolean {
        static_cast<Shell*>(data)->request_exit(0);
        return G_SOURCE_REMOVE;
    }, h.shell.get());
    EXPECT_EQ(h.shell->run(), 0);
    EXPECT_EQ(h.log, (std::vector<std::string> {"page_ready", "hold", "no window"}));
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(exits, 2);
}

TEST(Shell, EventsReachThePageListenersAsSent)
{
    Harness h;
    if (!h.start())
        GTEST_SKIP() << "no display";
    h.dispatcher->on_command = [&](const std::string& command) {
        if (command == "page_ready") {
            // The page reports "listening" only after it has registered its listener, so no event
            // is sent too early. The listener puts the payload into the command name, which lets
            // the test compare the exact text.
            h.shell->app().window("main")->evaluate_script(R"JS(
                window.__VELM__.listen("reader://open-error", (e) =>
                  window.__VELM__.invoke("got " + e.event + " " + JSON.stringify(e.payload), {}));
                window.__VELM__.invoke("listening", {});
            )JS");
        } else if (command == "listening") {
            // From a pool thread, with text that must not become code.
            std::thread([&] {
                // The name holds a quote, a bracket and a closing script tag, which would break
                // out if the payload were pasted into a script as plain text.
                h.shell->events().emit("reader://open-error", R"({"code":"unsupported-file","name":"\");x(\"</script>"})");
                h.shell->events().emit("reader://open-error", "not json");
            }).join();
        } else if (command.starts_with("got ")) {
            h.shell->request_exit(0);
        }
    };
    EXPECT_EQ(h.shell->run(), 0);
    auto commands = h.dispatcher->commands();
    // Only "page_ready", "listening" and one "got" are expected, so the text that is not JSON must
    // not have reached the listener. The size is asserted first because index 2 is read next.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[2], R"(got reader://open-error {"code":"unsupported-file","name":"\");x(\"</script>"})");
}

} // namespace
} // namespace velm::shell

/*
 * Tests the path of a page's command from its URI and body to a single reply. Requests are routed
 * either to bridge hooks or to a dispatcher, and a TransportResponder turns the answer into a
 * reply for the view. Replies are finished on the main thread, so an answer from another thread is
 * queued on a fake main thread until the test drains it. Fakes record what ran, where and in what
 * order. The last part feeds bodies to the reader in pieces to check the size cap.
 */
#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/shell/bridge_script.h"
#include "platform/shell/ipc_transport.h"

namespace velm::shell {
namespace {

// The main thread as a queue the test drains by hand.
class FakeMainThread final : public MainThread {
public:
    // The thread that constructs the object counts as the main thread, so it must be created on
    // the test's own thread.
    bool is_current() const override { return std::this_thread::get_id() == m_owner; }

    void post(std::function<void()> task) override
    {
        // post is called from pool threads as well as the test thread, so the queue is locked.
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }

    // Runs the tasks queued so far and returns their number, which tests use to see whether an
    // answer was posted or delivered directly.
    std::size_t drain()
    {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            // The queue is swapped out under the lock and run after its release. A task that posts
            // again would otherwise deadlock on this non-recursive mutex; its new task waits for
            // the next drain.
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
        return tasks.size();
    }

private:
    std::thread::id m_owner = std::this_thread::get_id();
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

class FakeTarget final : public ReplyTarget {
public:
    bool alive() const override { return view_alive; }
    void prepare(const IpcReply& reply) override
    {
        // The address of the body is stored instead of a copy, so a test can later tell whether
        // the same buffer reached finish. The lists have no lock, so tests join their threads
        // before they read them.
        prepared.push_back({std::this_thread::get_id(), reply.body.data(), finished.size()});
    }
    void finish(IpcReply reply) override
    {
        // This catches a reply finished on a pool thread in whichever test it happens.
        EXPECT_EQ(std::this_thread::get_id(), main_thread) << "a reply was finished off the main thread";
        finished.push_back(std::move(reply));
    }

    // Where each prepare ran, the body it saw, and how many replies were finished by then.
    struct Prepared {
        std::thread::id thread;
        const std::uint8_t* body;
        std::size_t finished_before;
    };

    // A test clears this to act as a view that was closed while an answer was still queued.
    bool view_alive = true;
    std::thread::id main_thread = std::this_thread::get_id();
    std::vector<Prepared> prepared;
    std::vector<IpcReply> finished;
};

std::string body_text(const IpcReply& reply)
{
    return {reply.body.begin(), reply.body.end()};
}

TEST(IpcUri, NamesTheCommandOfLocalhostOnly)
{
    struct Case {
        std::string_view uri;
        std::optional<std::string> command;
    };
    // A raw slash in the name is refused but an encoded one is kept: "a/b" gives nothing, while
    // "a%2F%2Fb" gives "a//b". The path is therefore judged before it is decoded. Letter case is
    // kept, the query is dropped, and a port, another host or another scheme gives no command.
    const Case cases[] = {
        {"ipc://localhost/take_pending_open", "take_pending_open"},
        {"ipc://localhost/Take_Pending_Open", "Take_Pending_Open"},
        {"ipc://localhost/reader%20window", "reader window"},
        {"ipc://localhost/list_local_assets?x=1", "list_local_assets"},
        {"ipc://localhost/", std::nullopt},
        {"ipc://localhost", std::nullopt},
        {"ipc://localhost/a/b", std::nullopt},
        {"ipc://localhost/got%20a%2F%2Fb%20%7B%22x%22%7D", "got a//b {\"x\"}"},
        {"ipc://example.com/take_pending_open", std::nullopt},
        {"ipc://localhost:9/take_pending_open", std::nullopt},
        {"velm-reader://localhost/take_pending_open", std::nullopt},
        {"http://ipc.localhost/take_pending_open", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ipc_command_from_uri(c.uri), c.command) << c.uri;
}

TEST(TransportResponder, AnswersOnTheMainThreadAtOnceAndOnlyOnce)
{
    auto main = std::make_shared<FakeMainThread>();
    auto target = std::make_shared<FakeTarget>();
    auto responder = std::make_shared<TransportResponder>("list_local_assets", target, main);
    // The first answer wins, and the two after it must vanish without an error.
    responder->json(R"({"status":"available"})");
    responder->reject("late");
    responder->bytes({1, 2, 3});
    // Dropping the last reference must not add the rejection that an unanswered responder sends.
    responder.reset();
    // Nothing was queued, because an answer given on the main thread is finished within the call.
    EXPECT_EQ(main->drain(), 0u);
    ASSERT_EQ(target->finished.size(), 1u);
    EXPECT_EQ(target->finished[0].status, 200);
    EXPECT_EQ(target->finished[0].mime, "application/json");
    EXPECT_EQ(body_text(target->finished[0]), R"({"status":"available"})");
}

TEST(TransportResponder, RejectionCarriesTheExactMessage)
{
    auto main = std::make_shared<FakeMainThread>();
    auto target = std::make_shared<FakeTarget>();
    // The message holds backticks and a non-ASCII character, and must arrive byte for byte as
    // plain text, not wrapped in JSON.
    TransportResponder("x", target, main).reject("invalid args `selectionId` for command `claim_selection`: 名");
    ASSERT_EQ(target->finished.size(), 1u);
    EXPECT_GE(target->finished[0].status, 400);
    EXPECT_LT(target->finished[0].status, 500);
    EXPECT_EQ(target->finished[0].mime, "text/plain; charset=utf-8");
    EXPECT_EQ(body_text(target->finished[0]), "invalid args `selectionId` for command `claim_selection`: 名");
}

TEST(TransportResponder, PoolAnswerWaitsForTheMainThreadAndKeepsTheBuffer)
{
    auto main = std::make_shared<FakeMainThread>();
    auto target = std::make_shared<FakeTarget>();
    auto responder = std::make_shared<TransportResponder>("claim_selection_bytes", target, main);
    std::vector<std::uint8_t> frame(1 << 16, 0x5a);
    // Moving a vector keeps its buffer, so finding this same address in the finished reply proves
    // that the 65536 bytes were not copied.
    const std::uint8_t* data = frame.data();
    // The lambda is mutable because moving from a captured value needs it to be non-const.
    std::thread pool([responder, frame = std::move(frame)]() mutable { responder->bytes(std::move(frame)); });
    pool.join();
    // The responder is released before the drain, so the queued task has to carry what it needs to
    // deliver the reply.
    responder.reset();
    EXPECT_TRUE(target->finished.empty());
    EXPECT_EQ(main->drain(), 1u);
    ASSERT_EQ(target->finished.size(), 1u);
    EXPECT_EQ(target->finished[0].mime, "application/octet-stream");
    EXPECT_EQ(target->finished[0].body.size(), 1u << 16);
    EXPECT_EQ(target->finished[0].body.data(), data) << "the frame was copied on its way";
}

TEST(TransportResponder, PreparesOnlyTheWinningAnswerOnItsOwnThreadBeforeTheMainThread)
{
    auto main = std::make_shared<FakeMainThread>();
    auto target = std::make_shared<FakeTarget>();
    auto responder = std::make_shared<TransportResponder>("claim_selection_bytes", target, main);
    std::vector<std::uint8_t> frame(1 << 16, 0x5a);
    const std::uint8_t* data = frame.data();
    std::thread::id pool_thread;
    // pool_thread is captured by reference and written by the pool thread; the test reads it after
    // join, which orders the two accesses.
    std::thread pool([&, responder, frame = std::move(frame)]() mutable {
        pool_thread = std::this_thread::get_id();
        responder->bytes(std::move(frame));
        // The losing answer must not reach prepare either, which is why exactly one preparation is
        // expected below.
        responder->reject("late");
    });
    pool.join();
    responder.reset();
    ASSERT_EQ(target->prepared.size(), 1u);
    EXPECT_EQ(target->prepared[0].thread, pool_thread);
    EXPECT_EQ(target->prepared[0].body, data);
    // The test has not drained the queue yet, so prepare must have run on the pool thread before
    // delivery.
    EXPECT_EQ(target->prepared[0].finished_before, 0u);
    EXPECT_TRUE(target->finished.empty());
    EXPECT_EQ(main->drain(), 1u);
    ASSERT_EQ(target->finished.size(), 1u);
    EXPECT_EQ(target->finished[0].body.data(), data) << "the frame was copied after it was prepared";

    // An answer given on the main thread is prepared there, just before it is finished.
    auto other = std::make_shared<FakeTarget>();
    TransportResponder("list_local_assets", other, main).json("{}");
    ASSERT_EQ(other->prepared.size(), 1u);
    EXPECT_EQ(other->prepared[0].thread, std::this_thread::get_id());
    EXPECT_EQ(other->prepared[0].finished_before, 0u);
    EXPECT_EQ(other->finished.size(), 1u);
}

TEST(TransportResponder, PoolAnswerIsDroppedWhenTheViewIsGone)
{
    auto main = std::make_shared<FakeMainThread>();
    auto target = std::make_shared<FakeTarget>();
    auto responder = std::make_shared<TransportResponder>("pick_files", target, main);
    std::thread([responder] { responder->json("{}"); }).join();
    // The view goes away after the answer was queued, so it is not enough to check for it when the
    // answer is given: the drained task must find it gone and drop the reply.
    target->view_alive = false;
    main->drain();
    EXPECT_TRUE(target->finished.empty());
}

TEST(TransportResponder, RacingAnswersFinishExactlyOnce)
{
    auto main = std::make_shared<FakeMainThread>();
    auto target = std::make_shared<FakeTarget>();
    auto responder = std::make_shared<TransportResponder>("save_original", target, main);
    std::vector<std::thread> threads;
    // Four threads answer with JSON and four with a rejection, with nothing to order them. Which
    // one wins is left open; that there is one winner is not.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([responder, i] {
            if (i % 2)
                responder->json(std::to_string(i));
            else
                responder->reject(std::to_string(i));
        });
    }
    for (auto& t : threads)
        t.join();
    responder.reset();
    main->drain();
    EXPECT_EQ(target->finished.size(), 1u);
}

TEST(TransportResponder, ReleasedWithoutAnswerRejectsSoTheCallEnds)
{
    auto main = std::make_shared<FakeMainThread>();
    auto target = std::make_shared<FakeTarget>();
    // The temporary is destroyed on the other thread without an answer. Its destructor must then
    // send a rejection through the queue, or the page would wait for ever.
    std::thread([&] { TransportResponder("fetch_hub_index", target, main); }).join();
    main->drain();
    ASSERT_EQ(target->finished.size(), 1u);
    EXPECT_EQ(body_text(target->finished[0]), "Command fetch_hub_index did not answer");
}

// A dispatcher that records what reached it and answers as told.
class RecordingDispatcher final : public ipc::Dispatcher {
public:
    // Echoes the request body as the JSON answer, so a test can read from the reply what arrived.
    // The command is recorded before the throw, and in that case the responder is left unanswered.
    void dispatch(ipc::Request request, ipc::ResponderPtr responder) override
    {
        seen.push_back(request.command);
        if (request.command == "throws")
            throw std::runtime_error("boom");
        responder->json(request.body);
    }
    std::vector<std::string> seen;
};

// Holds one routed call with its fakes and hook counters. Tests make a new one for each call, so
// that counts and replies do not mix.
struct Routed {
    std::shared_ptr<FakeTarget> target = std::make_shared<FakeTarget>();
    std::shared_ptr<FakeMainThread> main = std::make_shared<FakeMainThread>();
    int watch_calls = 0;
    // Unset means the hook was not called, which differs from a call with false.
    std::optional<bool> watch_value;
    int destroy_calls = 0;

    void route(ipc::Dispatcher& dispatcher, std::string command, std::string body, CallerWindow caller)
    {
        BridgeHooks hooks {
            [this](bool active) {
                ++watch_calls;
                watch_value = active;
            },
            [this] { ++destroy_calls; },
        };
        // Routing runs on the thread that created the fake main thread, so answers given during
        // the call are finished at once and no drain is needed.
        route_ipc({std::move(command), std::move(body), std::move(caller)},
            std::make_shared<TransportResponder>("routed", target, main), dispatcher, hooks);
    }

    std::string answer() const { return target->finished.empty() ? "<none>" : body_text(target->finished.at(0)); }
};

// Label and page address of the one caller here that may use the bridge commands.
const CallerWindow main_window {"main", "velm-reader://localhost/index.html"};

TEST(RouteIpc, UnknownCommandsWithoutATableAreNotFound)
{
    NoCommands none;
    Routed r;
    r.route(none, "take_pending_open", "{}", main_window);
    ASSERT_EQ(r.target->finished.size(), 1u);
    EXPECT_EQ(r.target->finished[0].status, 400);
    EXPECT_EQ(r.answer(), "Command take_pending_open not found");
}

TEST(RouteIpc, TableCommandsReachTheDispatcherWithBodyAndCaller)
{
    RecordingDispatcher table;
    Routed r;
    // The caller is another window with no address and still reaches the table, so the restriction
    // on callers belongs to the bridge commands alone.
    r.route(table, "list_local_assets", R"({"a":1})", {"other", std::nullopt});
    EXPECT_EQ(table.seen, std::vector<std::string> {"list_local_assets"});
    EXPECT_EQ(r.answer(), R"({"a":1})");
}

TEST(RouteIpc, DispatcherExceptionBecomesARejection)
{
    RecordingDispatcher table;
    Routed r;
    r.route(table, "throws", "{}", main_window);
    // The exception text must win over the "did not answer" rejection. Routing therefore has to
    // answer before the last reference to the responder goes.
    EXPECT_EQ(r.answer(), "boom");
    EXPECT_EQ(r.target->finished.at(0).status, 400);
}

TEST(RouteIpc, BridgeCommandsServeOnlyTheMainWindowOnTheAppOrigin)
{
    RecordingDispatcher table;
    {
        Routed r;
        r.route(table, std::string(watch_close_command), R"({"active":true})", main_window);
        EXPECT_EQ(r.watch_calls, 1);
        EXPECT_EQ(r.watch_value, true);
        EXPECT_EQ(r.answer(), "null");
    }
    {
        Routed r;
        // A value that is not a boolean counts as false: the hook is still called, but "yes" does
        // not switch watching on.
        r.route(table, std::string(watch_close_command), R"({"active":"yes"})", main_window);
        EXPECT_EQ(r.watch_value, false);
    }
    {
        Routed r;
        // This command needs no body, so an empty one, which is not valid JSON, must not stop it.
        r.route(table, std::string(destroy_window_command), "", main_window);
        EXPECT_EQ(r.destroy_calls, 1);
    }
    // Each caller breaks one condition: the window label, the host and scheme, the port, or having
    // an address at all.
    const CallerWindow refused[] = {
        {"other", "velm-reader://localhost/index.html"},
        {"main", "https://example.com/"},
        {"main", "velm-reader://localhost:1/index.html"},
        {"main", std::nullopt},
    };
    for (const auto& caller : refused) {
        Routed r;
        r.route(table, std::string(destroy_window_command), "{}", caller);
        EXPECT_EQ(r.destroy_calls, 0);
        // A refused caller gets the same wording as for an unknown command, so the reply does not
        // reveal that the command exists.
        EXPECT_EQ(r.answer(), "Command __shell_destroy_window not found");
    }
    EXPECT_TRUE(table.seen.empty()) << "a bridge command reached the command table";
}

} // namespace
} // namespace velm::shell

namespace velm::shell {
namespace {

// A body arriving in pieces of `piece` bytes; `fail_after` pieces and then a read error.
std::optional<std::string> read_body_of(std::size_t total, std::size_t piece, long fail_after = -1)
{
    std::size_t sent = 0;
    long reads = 0;
    std::size_t calls_after_cap = 0;
    // Behaves like a POSIX read: a positive count for data, 0 at the end and -1 on error.
    auto result = read_ipc_body([&](char* buffer, std::size_t size) -> long {
        // The counter moves only when a failure is wanted. With fail_after at 3, calls 0 to 2
        // deliver data and the fourth fails.
        if (fail_after >= 0 && reads++ == fail_after)
            return -1;
        // Counts a read made after more than the cap was already delivered, so reading on past
        // that point is noticed even if the body is refused in the end.
        if (sent > max_ipc_body_bytes)
            ++calls_after_cap;
        // The piece is limited by the room in the buffer and by what is left, so it becomes 0 once
        // the total has been sent.
        std::size_t n = std::min({piece, size, total - sent});
        std::fill(buffer, buffer + n, 'x');
        sent += n;
        return static_cast<long>(n);
    });
    // Reading stops as soon as the cap is passed, not at the end of the body.
    EXPECT_EQ(calls_after_cap, 0u);
    return result;
}

TEST(IpcBody, BodiesAboveTheCapAreRefusedBeforeTheEnd)
{
    struct Case {
        const char* what;
        std::size_t total;
        std::size_t piece;
        bool accepted;
    };
    // The cap itself is allowed and one byte more is not. Pieces of 999 bytes make the reads cross
    // the boundary unevenly, and the megabyte piece offers more than a smaller buffer can hold.
    const Case cases[] = {
        {"empty", 0, 4096, true},
        {"small", 42, 4096, true},
        {"exactly the cap in large pieces", max_ipc_body_bytes, 16384, true},
        {"exactly the cap in odd pieces", max_ipc_body_bytes, 999, true},
        {"one byte over", max_ipc_body_bytes + 1, 16384, false},
        {"one byte over, reader asking for a megabyte", max_ipc_body_bytes + 1, 1 << 20, false},
        {"far over", 64 * max_ipc_body_bytes, 16384, false},
    };
    for (const auto& c : cases) {
        auto body = read_body_of(c.total, c.piece);
        EXPECT_EQ(body.has_value(), c.accepted) << c.what;
        if (body) {
            EXPECT_EQ(body->size(), c.total) << c.what;
        }
    }
    // A read error ends the body with what had arrived, as the end of the stream does.
    auto cut = read_body_of(100'000, 1000, 3);
    ASSERT_TRUE(cut);
    // Three pieces of 1000 bytes arrived before the error. A cut body is thus returned as a value,
    // and nullopt is kept for bodies above the cap.
    EXPECT_EQ(cut->size(), 3000u);
}

TEST(IpcBody, TheRefusalIsAClearRejection)
{
    // The refusal is an ordinary reply built without a responder, with status 413 (Content Too
    // Large) and a plain text message.
    auto reply = IpcReply::too_large();
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.mime, "text/plain; charset=utf-8");
    EXPECT_EQ(body_text(reply), "Request body too large");
}

} // namespace
} // namespace velm::shell

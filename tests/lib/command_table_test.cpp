/*
 * Drives a CommandTable through dispatch and reads the outcome from a recording responder. The
 * checks follow a call through the table: exact name, arguments, caller window, then the body,
 * with a shared run counter showing whether the body was reached. Pool jobs wait in a held
 * executor, so a test decides whether a job runs or is destroyed, and that choice decides which
 * reply appears. Some tests build a second table over an executor that throws or that starts real
 * threads, because those endings cannot be produced by the held one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <ostream>
#include <stdexcept>

#include <fmt/format.h>

#include "lib/command_table.h"
#include "lib/command_table_fakes.h"

namespace velm::lib {
namespace {

using testing::HeldExecutor;
using testing::RecordingResponder;
using Kind = RecordingResponder::Kind;

// A small table with one command of each shape; each body records that it ran
// and echoes the arguments it received.
class CommandTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reply after the argument list goes to a refused caller, and the one after it covers
        // a body that fails. With nullopt there, a main command that throws ends in a rejection
        // instead.
        table.add({"echo_main_cmd", Runs::main,
                   {{"name", ArgType::text, true}, {"force", ArgType::boolean, false},
                    {"paths", ArgType::text_list, false}, {"screen", ArgType::screen, false},
                    {"title", ArgType::text, false}},
                   Json{{"status", "denied"}}, std::nullopt, [this](const Call& call) -> Reply {
                       ++runs;
                       return call.args.values();
                   }});
        table.add({"echo_pool_cmd", Runs::pool, {{"id", ArgType::text, true}}, Json{{"opened", false}},
                   Json{{"status", "failed"}}, [this](const Call& call) -> Reply {
                       ++runs;
                       // The id doubles as a switch: "throw" fails after the run was counted, and
                       // other ids are echoed back.
                       if (call.args.text("id") == "throw")
                           throw std::runtime_error("boom");
                       return Json{{"id", call.args.text("id")}};
                   }});
        // Refusal, failure and success are all bytes but differ in content (five bytes, a single
        // 9, and 0xde 0xad), so a test can tell which path answered.
        table.add({"frame_pool_cmd", Runs::pool, {}, Bytes{1, 0, 0, 0, '7'}, Bytes{9}, [this](const Call&) -> Reply {
                       ++runs;
                       return Bytes{0xde, 0xad};
                   }});
    }

    std::shared_ptr<RecordingResponder> call(std::string command, std::string body,
                                             shell::CallerWindow caller = testing::main_window())
    {
        // Shared ownership matters because a pool call can still be open when dispatch returns;
        // the test keeps its reference and reads the answer later.
        auto responder = std::make_shared<RecordingResponder>();
        table.dispatch({std::move(command), std::move(body), std::move(caller)}, responder);
        return responder;
    }

    // Must stay above the table, which is constructed from it: members are built in declaration
    // order.
    HeldExecutor pool;
    CommandTable table{pool};
    std::atomic<int> runs = 0;
};

TEST_F(CommandTableTest, UnknownNamesAreRejectedExactly)
{
    // Covers a different case, a trailing space, a bare prefix and no name at all. The message
    // repeats the name as sent, so the trailing space shows up in it too.
    for (const char* name : {"Echo_main_cmd", "echo_main_cmd ", "echo_main", ""}) {
        auto reply = call(name, "{}");
        EXPECT_EQ(reply->kind(), Kind::reject) << name;
        EXPECT_EQ(reply->text(), fmt::format("Command {} not found", name));
    }
    EXPECT_EQ(runs, 0);
}

struct BadArgsCase {
    const char* what;
    const char* body;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadArgsCase. A failing case then prints its label rather than the raw bytes of the struct.
void PrintTo(const BadArgsCase& c, std::ostream* os)
{
    *os << c.what;
}

class BadArgs : public CommandTableTest, public ::testing::WithParamInterface<BadArgsCase> {};

TEST_P(BadArgs, RejectedBeforeGuardAndBody)
{
    // The refused caller still gets the rejection: arguments are checked first.
    for (auto caller : {testing::main_window(), testing::other_window()}) {
        auto reply = call("echo_main_cmd", GetParam().body, caller);
        EXPECT_EQ(reply->kind(), Kind::reject);
        EXPECT_EQ(reply->text(), GetParam().message);
        // One call means the refused reply did not follow the rejection for the second window.
        EXPECT_EQ(reply->calls(), 1);
    }
    EXPECT_EQ(runs, 0);
}

// The messages are compared whole, so a wording change has to be made here too. An empty body
// counts as an object without keys and blames `name`, while an array has no key to blame. In the
// declared-order case title, force and name are all wrong; `name` is reported because it is
// declared first, although the body lists it last.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadArgs,
    ::testing::Values(
        BadArgsCase{"missing", R"({"title":"x"})",
                    "invalid args `name` for command `echo_main_cmd`: command echo_main_cmd missing required key name"},
        BadArgsCase{"empty body", "",
                    "invalid args `name` for command `echo_main_cmd`: command echo_main_cmd missing required key name"},
        BadArgsCase{"null required", R"({"name":null})",
                    "invalid args `name` for command `echo_main_cmd`: type must be string, but is null"},
        BadArgsCase{"number for text", R"({"name":7})",
                    "invalid args `name` for command `echo_main_cmd`: type must be string, but is number"},
        BadArgsCase{"text for boolean", R"({"name":"a","force":"true"})",
                    "invalid args `force` for command `echo_main_cmd`: type must be boolean, but is string"},
        BadArgsCase{"non-text element", R"({"name":"a","paths":["a",3]})",
                    "invalid args `paths` for command `echo_main_cmd`: type must be string, but is number"},
        BadArgsCase{"list is text", R"({"name":"a","paths":"a"})",
                    "invalid args `paths` for command `echo_main_cmd`: type must be array, but is string"},
        BadArgsCase{"screen case", R"({"name":"a","screen":"Login"})",
                    "invalid args `screen` for command `echo_main_cmd`: unknown variant `Login`, expected `login` or "
                    "`signup`"},
        BadArgsCase{"optional of wrong type", R"({"name":"a","title":false})",
                    "invalid args `title` for command `echo_main_cmd`: type must be string, but is boolean"},
        BadArgsCase{"first bad key in declared order", R"({"title":1,"force":"no","name":2})",
                    "invalid args `name` for command `echo_main_cmd`: type must be string, but is number"},
        BadArgsCase{"not an object", "[1]",
                    "invalid args for command `echo_main_cmd`: expected an object of arguments, got array"}),
    [](const auto& param_info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "non-text
        // element" becomes "non_text_element". Labels must stay distinct after this replacement.
        std::string name = param_info.param.what;
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(CommandTableTest, NullOptionalsAreAbsentAndExtraKeysIgnored)
{
    // The echoed arguments hold just `name`: a null optional is dropped, not passed on as null,
    // and the unlisted key never reaches the body.
    auto reply = call("echo_main_cmd",
                      R"({"name":"a","force":null,"paths":null,"screen":null,"title":null,"extra":[1,{"x":2}]})");
    ASSERT_EQ(reply->kind(), Kind::json);
    EXPECT_EQ(reply->reply(), (Json{{"name", "a"}}));

    // An empty string and an empty list are values, unlike null, so they satisfy a required key
    // and are passed through.
    reply = call("echo_main_cmd", R"({"name":"","force":true,"paths":[],"screen":"signup","title":"t"})");
    EXPECT_EQ(reply->reply(),
              (Json{{"name", ""}, {"force", true}, {"paths", Json::array()}, {"screen", "signup"}, {"title", "t"}}));
}

TEST_F(CommandTableTest, RefusedCallersGetTheRefusedReplyAndNothingRuns)
{
    // The callers fail in different ways: another window label, the main label on a foreign page,
    // the app's own host with a port added, and the main label with no page address.
    for (auto caller : {testing::other_window(), testing::navigated_away(),
                        shell::CallerWindow{"main", "velm-reader://localhost:8080/"}, shell::CallerWindow{"main", {}}}) {
        auto main_reply = call("echo_main_cmd", R"({"name":"a"})", caller);
        EXPECT_EQ(main_reply->text(), R"({"status":"denied"})");
        auto pool_reply = call("echo_pool_cmd", R"({"id":"a"})", caller);
        EXPECT_EQ(pool_reply->text(), R"({"opened":false})");
        auto frame_reply = call("frame_pool_cmd", "{}", caller);
        ASSERT_EQ(frame_reply->kind(), Kind::bytes);
        EXPECT_EQ(frame_reply->body(), (Bytes{1, 0, 0, 0, '7'}));
    }
    // No job was queued, so the guard decides during dispatch and not inside the pool job.
    EXPECT_TRUE(pool.jobs.empty());
    EXPECT_EQ(runs, 0);
}

TEST_F(CommandTableTest, PoolCommandsAnswerWhenTheJobRuns)
{
    auto reply = call("echo_pool_cmd", R"({"id":"x1"})");
    EXPECT_EQ(reply->kind(), Kind::none); // the call stays open until the job runs
    ASSERT_EQ(pool.jobs.size(), 1u);
    pool.run_all();
    EXPECT_EQ(reply->text(), R"({"id":"x1"})");

    // The first run_all emptied the queue, so the second one runs just this frame's job.
    auto frame = call("frame_pool_cmd", "{}");
    pool.run_all();
    EXPECT_EQ(frame->body(), (Bytes{0xde, 0xad}));
    EXPECT_EQ(frame->calls(), 1);
}

TEST_F(CommandTableTest, PoolJobWithoutResultGetsTheFailureReplyOnce)
{
    auto thrown = call("echo_pool_cmd", R"({"id":"throw"})");
    pool.run_all();
    EXPECT_EQ(thrown->text(), R"({"status":"failed"})");
    EXPECT_EQ(thrown->calls(), 1);

    // Clearing the queue destroys the job without calling it. The failure reply has to come from
    // that destruction, or the caller would wait forever.
    auto dropped = call("frame_pool_cmd", "{}");
    pool.drop_all();
    EXPECT_EQ(dropped->body(), (Bytes{9}));
    EXPECT_EQ(dropped->calls(), 1);

    // Here submit itself throws. The exception must not leave dispatch, and the failure reply is
    // already present when dispatch returns.
    testing::RefusingExecutor closed;
    CommandTable refusing{closed};
    refusing.add({"closed_pool_cmd", Runs::pool, {}, Json(nullptr), Json{{"status", "failed"}},
                  [](const Call&) -> Reply { return Json{{"status", "available"}}; }});
    auto responder = std::make_shared<RecordingResponder>();
    refusing.dispatch({"closed_pool_cmd", "{}", testing::main_window()}, responder);
    EXPECT_EQ(responder->text(), R"({"status":"failed"})");
}

TEST_F(CommandTableTest, PoolJobOnAnotherThreadAnswersOnce)
{
    // The destructor joins the threads, so none of them outlives this test.
    testing::ThreadExecutor threads;
    CommandTable threaded{threads};
    threaded.add({"slow_pool_cmd", Runs::pool, {{"id", ArgType::text, true}}, Json(nullptr), Json{{"status", "failed"}},
                  [](const Call& call) -> Reply {
                      if (call.args.text("id") == "throw")
                          throw std::runtime_error("boom");
                      return Json{{"id", call.args.text("id")}};
                  }});
    std::vector<std::shared_ptr<RecordingResponder>> replies;
    for (int i = 0; i < 8; ++i) {
        auto responder = std::make_shared<RecordingResponder>();
        // Odd calls throw and even ones echo their number: i = 3 sends "throw", i = 2 sends
        // {"id":"2"}. The doubled braces are fmt's escape for literal ones.
        threaded.dispatch({"slow_pool_cmd", fmt::format(R"({{"id":"{}"}})", i % 2 ? "throw" : std::to_string(i)),
                           testing::main_window()},
                          responder);
        replies.push_back(responder);
    }
    for (int i = 0; i < 8; ++i) {
        // Waiting is enough before reading the text, because the responder stores kind and text
        // under one lock.
        replies[i]->wait();
        EXPECT_EQ(replies[i]->text(), i % 2 ? R"({"status":"failed"})" : fmt::format(R"({{"id":"{}"}})", i));
    }
}

TEST_F(CommandTableTest, BinaryRepliesAreHandedOverWithoutACopy)
{
    // Holds the address of the buffer the body filled. Moving a vector keeps that buffer, while a
    // copy made along the way would live at another address.
    const std::uint8_t* made = nullptr;
    auto body = [&made](const Call&) -> Reply {
        Bytes frame(1 << 20, 0x5a);
        made = frame.data();
        return frame;
    };
    table.add({"big_main_frame", Runs::main, {}, Bytes{}, std::nullopt, body});
    table.add({"big_pool_frame", Runs::pool, {}, Bytes{}, Bytes{}, body});

    auto from_main = call("big_main_frame", "");
    EXPECT_EQ(from_main->body_data(), made);
    // This run overwrites `made`, so the main reply has to be compared before it.
    auto from_pool = call("big_pool_frame", "");
    pool.run_all();
    EXPECT_EQ(from_pool->body_data(), made);
    EXPECT_EQ(from_pool->body().size(), 1u << 20);
}

TEST_F(CommandTableTest, MainBodyThatThrowsIsCaughtHere)
{
    table.add({"throwing_main_cmd", Runs::main, {}, Json(nullptr), std::nullopt,
               [](const Call&) -> Reply { throw std::runtime_error("boom"); }});
    // Throws an int to show that the catch is not limited to std::exception. A main command may
    // carry a failure reply, and then it is used instead of the rejection.
    table.add({"failing_main_cmd", Runs::main, {}, Json(nullptr), Json{{"status", "failed"}},
               [](const Call&) -> Reply { throw 42; }});
    auto rejected = call("throwing_main_cmd", "{}");
    EXPECT_EQ(rejected->kind(), Kind::reject);
    EXPECT_EQ(rejected->text(), "command throwing_main_cmd failed");
    EXPECT_EQ(call("failing_main_cmd", "{}")->text(), R"({"status":"failed"})");
}

TEST_F(CommandTableTest, RegistrationMistakesThrow)
{
    // The three mistakes are a name already taken, a pool command without a failure reply, and an
    // empty body. The last check shows that a failed add leaves no entry behind.
    auto body = [](const Call&) -> Reply { return Json(nullptr); };
    EXPECT_THROW(table.add({"echo_main_cmd", Runs::main, {}, Json(nullptr), std::nullopt, body}), std::logic_error);
    EXPECT_THROW(table.add({"no_failure_cmd", Runs::pool, {}, Json(nullptr), std::nullopt, body}), std::logic_error);
    EXPECT_THROW(table.add({"no_body_cmd", Runs::main, {}, Json(nullptr), std::nullopt, nullptr}), std::logic_error);
    EXPECT_FALSE(table.contains("no_failure_cmd"));
}

TEST(JsonText, SortedCompactUtf8AndNeverThrows)
{
    // `status` is given first but `data` is written first, since keys are sorted; non-ASCII text
    // stays as UTF-8 instead of becoming escapes. In the second case the byte 0xff is replaced by
    // U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(to_json_text(Json{{"status", "available"}, {"data", {{"name", "判决.velm"}}}}),
              R"({"data":{"name":"判决.velm"},"status":"available"})");
    // A name with a stray byte must not turn a reply into an exception.
    EXPECT_EQ(to_json_text(Json{{"name", std::string("a\xff")}}), "{\"name\":\"a\xEF\xBF\xBD\"}");
}

} // namespace
} // namespace velm::lib

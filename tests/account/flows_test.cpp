// Every account flow against the fake account service on loopback HTTPS,
// through the real account client: main paths and the service's error
// replies, one table per flow.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "account/account_flows.h"
#include "account/account_pages.h"
#include "account/memory_store.h"
#include "account/service_client.h"
#include "fake_account.h"
#include "platform/http/curl_client.h"

namespace velm::account {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A plain HTTP GET to the loopback listener, as a browser sends it; answers
// the status code (0 when nothing came back).
int loopback_get(std::uint16_t port, const std::string& request)
{
    // The reply has no length check here: the loop below reads until the peer closes the
    // connection, so a listener that kept it open would hold this call.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order, hence `htons` and `htonl`.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Collected across reads because TCP may split the reply at any byte; the status line is
    // looked at once the stream has ended. MSG_NOSIGNAL above turns a write to a closed peer into
    // an error return instead of a SIGPIPE that would end the test process.
    std::string reply;
    char piece[1024];
    ssize_t got = 0;
    while ((got = ::recv(fd, piece, sizeof piece, 0)) > 0)
        reply.append(piece, static_cast<std::size_t>(got));
    ::close(fd);
    // The prefix is nine characters long, so the status digits start at offset 9: "HTTP/1.1 400
    // Bad Request" gives "400". An empty reply fails this test and answers 0.
    if (!reply.starts_with("HTTP/1.1 "))
        return 0;
    return std::stoi(reply.substr(9, 3));
}

// `target` has to start with a slash and may carry a query, since it is pasted straight into the
// request line. The empty line at the end closes the headers; without it the listener would still
// be waiting for more of them.
std::string get_request(const std::string& target, std::uint16_t port)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAccept: text/html\r\n\r\n";
}

// The system browser of these tests: it loads the authorization page from the
// fake (which answers with a redirect to the loopback callback), sends the
// `before` requests to the listener first, then follows the redirect.
struct FakeBrowser {
    // Held by opener() while it touches `opened` and `threads`, and by follow() while it reads
    // `before` or appends to `statuses`. The cases read the lists without it once the job has
    // settled and, where statuses matter, the threads are joined.
    std::mutex mutex;
    std::vector<std::string> opened;
    // One entry per request sent to the listener, in sending order, so the answer to the real
    // callback comes last.
    std::vector<int> statuses;
    // Placeholders or raw request text. `{favicon}` and `{callback-wrong-state}` are expanded in
    // follow(), other entries go out as written except that a `{port}` in them is filled in.
    std::vector<std::string> before;
    std::vector<std::thread> threads;

    // A joinable std::thread that is destroyed ends the process, so leftover threads are joined
    // here. A case that joins them itself must also clear the vector, or this loop would join them
    // a second time and throw.
    ~FakeBrowser()
    {
        for (auto& thread : threads)
            thread.join();
    }

    // False: the browser shows the page and the person never finishes.
    bool follows = true;

    // The returned function captures `this`, so the browser must outlive the AccountState that
    // holds it; the member order in the fixture sees to that.
    BrowserOpener opener()
    {
        return [this](const std::string& url, const std::atomic<bool>&) -> std::optional<std::string_view> {
            // Runs on whichever thread the account code calls from, while a test may be polling
            // `opened`.
            std::lock_guard lock(mutex);
            opened.push_back(url);
            // Pages other than the authorization page are recorded and left alone. The empty
            // optional is returned on both paths, so the caller cannot tell whether the page will
            // be followed.
            if (url.find("/app/authorize?") == std::string::npos || !follows)
                return std::nullopt;
            // Needs a thread of its own: follow() takes the same non-recursive mutex that is held
            // here, and a direct call would deadlock. The URL is captured by value because the
            // reference ends with this call.
            threads.emplace_back([this, url] { follow(url); });
            return std::nullopt;
        };
    }

    void follow(const std::string& url)
    {
        // A client separate from the one under test, used to load the page as the browser would.
        auto client = http::CurlClient::create({});
        http::Request request;
        request.url = url;
        request.max_body = 1 << 16;
        auto page = client->send(request);
        // The redirect must arrive here as a 302 so that its target can be read and requested by
        // hand. With any other answer no callback is sent and no status is recorded, so a sign-in
        // would go on waiting.
        if (!page || page->status != 302 || !page->header("location"))
            return;
        std::string location = *page->header("location");
        auto port_start = location.find("127.0.0.1:") + 10;
        auto port = static_cast<std::uint16_t>(std::stoi(location.substr(port_start)));
        std::string target = location.substr(location.find('/', port_start));
        std::vector<std::string> sends;
        {
            // The list is copied under the lock and the lock dropped before any network traffic,
            // so a slow reply does not block opener() or a polling test.
            std::lock_guard lock(mutex);
            for (const auto& text : before)
                sends.push_back(text == "{callback-wrong-state}"
                                    ? get_request("/account/callback?code=x&state=" + std::string(43, 'A'), port)
                                    : text == "{favicon}" ? get_request("/favicon.ico", port)
                                                          : text);
        }
        // The real callback goes last, because the stray requests have to reach the listener while
        // it is still waiting.
        sends.push_back(get_request(target, port));
        for (const auto& text : sends) {
            std::string sent = text;
            // `{port}` is six characters long and its first occurrence is replaced. Requests built
            // by get_request() already carry the port and pass through unchanged.
            auto at = sent.find("{port}");
            if (at != std::string::npos)
                sent.replace(at, 6, std::to_string(port));
            // The exchange runs without the lock; it is taken afterwards just to append the
            // status.
            int status = loopback_get(port, sent);
            std::lock_guard lock(mutex);
            statuses.push_back(status);
        }
    }
};

class AccountFlows : public ::testing::Test {
protected:
    // One service process serves the whole suite, so its users, settings and log of received
    // requests carry over from test to test. Tests therefore compare request counts with a count
    // taken beforehand, or look at the latest entry.
    static void SetUpTestSuite()
    {
        // The raw pointer takes over ownership and TearDownTestSuite() deletes it. It is null when
        // the service could not start, which SetUp() turns into a skip.
        s_service = test::FakeAccountService::start().release();
        if (s_service) {
            s_service->add_user("reader@example.com", "Secret-pass1");
            s_service->add_user("bound@example.com", "Bound-pass1", "13800138000");
        }
    }
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
    }

    // Also called by the table tests at the top of each row, on top of the call GoogleTest makes.
    // That gives the row a new store and a new AccountState, and puts the service settings back.
    void SetUp() override
    {
        // The skip returns from SetUp() at once, leaving `state` empty; TearDown() still runs
        // then, which is why it checks `state` first.
        if (!s_service)
            GTEST_SKIP() << "node or openssl is missing: no fake account service";
        // Puts back the settings that tests change. Without this, a `requirePhone` or a one-second
        // expiry from an earlier row would alter the next sign-in.
        s_service->set({{"expiresIn", 3600}, {"authorize", "approve"}, {"profileRegion", "com"}, {"requirePhone", false}});
        // Each case starts from an empty keyring, so no restore races it.
        store = std::make_shared<MemoryStore>();
        // The fixture keeps its own pointer to the store, so a test can look into it after the
        // state has written to it.
        AccountSetup setup;
        setup.enabled_regions = "overseas,domestic";
        setup.services = s_service->services();
        setup.store = store;
        setup.open_browser = browser.opener();
        // Assigning over the optional destroys the state of the previous row. The snapshot
        // listener given below does nothing, because the tests poll through settled() instead.
        state = AccountState::create(std::move(setup));
        state->initialize_with([](const Snapshot&) {});
    }

    void TearDown() override
    {
        if (state)
            (void)state->dispose();
    }

    // Waits until the running job has ended and answers the snapshot.
    Snapshot settled(std::chrono::milliseconds limit = 15s)
    {
        // The steady clock keeps the limit independent of changes to the system time.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                // Job check and snapshot happen under one lock, so the snapshot belongs to the
                // moment the job was found finished. The inner scope releases the lock before the
                // sleep; otherwise the job could not take it to finish.
                auto inner = state->lock();
                if (!inner->job)
                    return state->snapshot_of(*inner);
            }
            // On a timeout the current snapshot is returned with the job still running, so a stuck
            // flow shows up as a failed phase comparison and not as a hang.
            if (std::chrono::steady_clock::now() > deadline)
                return state->snapshot();
            std::this_thread::sleep_for(20ms);
        }
    }

    // Missing keys fall back to an empty string, or to overseas, English and no opt-in. A row
    // therefore names just the fields it is about, and a row for the domestic region has to say
    // so.
    FlowArgs args(json values)
    {
        FlowArgs flow;
        flow.email = values.value("email", "");
        flow.identifier = values.value("identifier", "");
        flow.code = values.value("code", "");
        // Assigned only when the key is present, so that "no number given" stays distinct from an
        // empty number.
        if (values.contains("phone"))
            flow.phone = values["phone"].get<std::string>();
        flow.password = SecretText(values.value("password", ""));
        flow.region = values.value("region", "overseas");
        flow.language = values.value("language", "en");
        flow.product_updates_opt_in = values.value("optIn", false);
        return flow;
    }

    static inline test::FakeAccountService* s_service = nullptr;
    // Replaced by SetUp(), so a pointer kept from one row of a table does not see the store of the
    // next.
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    // Declared before `state` on purpose: members are destroyed in reverse order, so the state and
    // the opener inside it go first, and the browser then joins its threads.
    FakeBrowser browser;
    std::optional<AccountState> state;
};

bool holds_session(MemoryStore& store)
{
    // Two levels: the read itself may fail, and a successful read may find nothing stored. Both
    // answer false, so a false result alone does not prove that the store is empty.
    auto read = store.read();
    return read && read->has_value();
}

std::string error_of(const Snapshot& snapshot)
{
    // No error becomes the empty string, which lets the tables write "" for a row that should
    // succeed.
    return snapshot.error.value_or("");
}

TEST_F(AccountFlows, BrowserSignInEndsSignedInAfterStrayRequestsOnTheLoopbackPort)
{
    // `statuses` lists the listener's answers in sending order, the `before` requests first. Three
    // stray requests and the real callback thus give {400, 400, 400, 200}. A denial also arrives
    // with 400, but unlike a stray request it ends the wait.
    struct Case {
        const char* name;
        std::vector<std::string> before;
        const char* authorize;
        std::vector<int> statuses;
        const char* phase;
        const char* error;
    } cases[] = {
        {"straight", {}, "approve", {200}, "authenticated", ""},
        // A browser's icon request and a callback with another state get the
        // refused page; the listener keeps waiting for the real callback.
        {"stray requests first", {"{favicon}", "{callback-wrong-state}", "POST /account/callback?code=x HTTP/1.1\r\n\r\n"},
         "approve", {400, 400, 400, 200}, "authenticated", ""},
        {"denied on the page", {}, "deny", {400}, "anonymous", "reader.account.authorization-denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Must be set before the sign-in starts, since the browser thread copies the list once the
        // page has loaded.
        browser.before = c.before;
        s_service->set({{"authorize", c.authorize}});
        auto started = account_sign_in(*state, SignInArgs{"overseas", "en", std::nullopt, AuthorizationScreen::signup});
        // The call returns while the browser part is still running, so this phase is read from its
        // own snapshot and the outcome from settled().
        EXPECT_EQ(started.phase, "authorizing");
        auto done = settled();
        EXPECT_EQ(done.phase, c.phase);
        EXPECT_EQ(error_of(done), c.error);
        // The job can end before the browser thread has read the listener's reply and stored its
        // status. Joining first makes the list complete before it is compared.
        for (auto& thread : browser.threads)
            thread.join();
        // Joined threads must leave the vector, or the next row and the browser's destructor would
        // join them again.
        browser.threads.clear();
        EXPECT_EQ(browser.statuses, c.statuses);
        browser.statuses.clear();
        // The session may still be on its way to the store when the job is gone, so the pending
        // write is waited for before the store is read.
        if (std::string(c.phase) == "authenticated") {
            ASSERT_TRUE(done.user);
            EXPECT_EQ(done.user->email, "reader@example.com");
            (void)state->wait_for_pending_persist();
            EXPECT_TRUE(holds_session(*store));
        }
        ASSERT_FALSE(browser.opened.empty());
        // Checks language and screen as one run of text, so their order in the query counts as
        // well.
        EXPECT_NE(browser.opened.back().find("&lang=en&screen=signup"), std::string::npos) << browser.opened.back();
        browser.opened.clear();
    }
}

TEST_F(AccountFlows, BrowserSignInRegions)
{
    // The expected prefixes are built from the client's own origins, so the rows test which region
    // was chosen and not the spelling of an address.
    const std::string overseas(account_origin(Region::overseas));
    const std::string domestic(account_origin(Region::domestic));
    // Without a region the service profile names it; a service link fixes it.
    struct Case {
        const char* name;
        const char* profile;
        SignInArgs args;
        // The region the snapshot must end with. The two failing rows expect overseas, the region
        // shown when none could be settled.
        Region region;
        // Empty means that the flow must fail before any page is opened. In the second row both
        // the `region` argument and the profile say overseas, yet the link to the domestic origin
        // decides.
        std::string authorize_prefix;
        const char* error;
    } cases[] = {
        {"profile names the domestic service", "cn", {std::nullopt, "zh", std::nullopt, std::nullopt}, Region::domestic,
         domestic + "/app/authorize?", ""},
        {"service link to the domestic sign-in page", "com", {"overseas", "en", domestic + "/zh/login", AuthorizationScreen::signup},
         Region::domestic, domestic + "/app/authorize?", ""},
        {"no profile anywhere", nullptr, {std::nullopt, "en", std::nullopt, std::nullopt}, Region::overseas, "",
         "reader.account.service-profile-unavailable"},
        {"a link elsewhere", "com", {std::nullopt, "en", std::string("https://elsewhere.example/login"), std::nullopt},
         Region::overseas, "", "reader.account.original-service-invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A null pointer in the table becomes a JSON null, the setting for a service without a
        // profile; json(c.profile) must not be built from a null pointer.
        s_service->set({{"profileRegion", c.profile ? json(c.profile) : json(nullptr)}});
        (void)account_sign_in(*state, c.args);
        auto done = settled();
        EXPECT_EQ(error_of(done), c.error);
        EXPECT_EQ(done.region, c.region);
        for (auto& thread : browser.threads)
            thread.join();
        browser.threads.clear();
        browser.statuses.clear();
        if (c.authorize_prefix.empty()) {
            EXPECT_TRUE(browser.opened.empty());
        } else {
            EXPECT_EQ(done.phase, "authenticated");
            // An ASSERT, because the next line indexes the first element.
            ASSERT_EQ(browser.opened.size(), 1u);
            EXPECT_TRUE(browser.opened[0].starts_with(c.authorize_prefix)) << browser.opened[0];
        }
        browser.opened.clear();
    }
}

TEST_F(AccountFlows, BrowserSignInEndsOnCancelAndKeepsASessionOfAnotherRegion)
{
    // The page is recorded but no callback follows, so the job stays in its waiting phase until
    // cancel() ends it.
    browser.follows = false;
    auto started = account_sign_in(*state, SignInArgs{"overseas", "en", std::nullopt, std::nullopt});
    ASSERT_EQ(started.phase, "authorizing");
    // The sleep sits in the loop's increment, after the body's lock has been released, so the
    // opener can take the mutex between two looks. Cancelling waits for this so that the page is
    // known to be open.
    for (bool opened = false; !opened; std::this_thread::sleep_for(10ms)) {
        std::lock_guard lock(browser.mutex);
        opened = !browser.opened.empty();
    }
    auto cancelled = state->cancel();
    EXPECT_EQ(cancelled.phase, "anonymous");
    EXPECT_EQ(error_of(settled()), "reader.account.cancelled");

    // Signed in overseas, a sign-in asked for the domestic service is refused
    // and the session stays.
    (void)account_password_login(*state, args({{"identifier", "reader@example.com"}, {"password", "Secret-pass1"}}));
    ASSERT_EQ(settled().phase, "authenticated");
    // Checked on the returned snapshot without settled(): the refusal comes from the call itself,
    // before any job starts. Error and session stand side by side in it.
    auto mismatch = account_sign_in(*state, SignInArgs{"domestic", "en", std::nullopt, std::nullopt});
    EXPECT_EQ(mismatch.phase, "authenticated");
    EXPECT_EQ(error_of(mismatch), "reader.account.original-service-mismatch");
    // A language the reader does not have resets the state.
    auto reset = account_sign_in(*state, SignInArgs{std::nullopt, "ZH", std::nullopt, std::nullopt});
    // Unlike the region mismatch above, this drops the signed-in user too.
    EXPECT_EQ(reset.phase, "anonymous");
    EXPECT_FALSE(reset.user);
    EXPECT_EQ(error_of(reset), "reader.account.configuration-required");
}

TEST_F(AccountFlows, TheTokenExchangeCarriesTheVerifierOfTheChallenge)
{
    (void)account_sign_in(*state, SignInArgs{"overseas", "zh", std::nullopt, std::nullopt});
    ASSERT_EQ(settled().phase, "authenticated");
    // The log covers the whole suite, so the latest entry is the exchange of this sign-in.
    auto exchanges = s_service->received("/api/v1/app/token");
    ASSERT_FALSE(exchanges.empty());
    auto body = json::parse(exchanges.back()["body"].get<std::string>());
    const std::string url = browser.opened.back();
    // "code_challenge=" is 15 characters long, so the offset points at the value, which runs up to
    // the next `&`. The equals sign keeps a parameter such as code_challenge_method from matching.
    auto challenge_at = url.find("code_challenge=") + 15;
    // PKCE ties the two requests together: the challenge went out with the browser page, the
    // verifier goes out with the code. Hashing the verifier again must give the challenge, or a
    // real service would refuse the exchange.
    EXPECT_EQ(pkce_challenge(body["code_verifier"].get<std::string>()),
              url.substr(challenge_at, url.find('&', challenge_at) - challenge_at));
    EXPECT_EQ(body["app_id"], "velm-reader");
    EXPECT_FALSE(exchanges.back()["headers"].contains("user-agent"));
}

TEST_F(AccountFlows, PasswordSignIn)
{
    // `inject` holds the status and error text for the next login request, with an empty text for
    // a bare status. The rate-limited row answers 400, so its error must come from the text and
    // not from the status.
    struct Case {
        const char* name;
        json settings;
        std::optional<std::pair<int, std::string>> inject;
        json args;
        const char* phase;
        const char* error;
    } cases[] = {
        {"main path", json::object(), {}, {{"identifier", " reader@example.com "}, {"password", "Secret-pass1"}}, "authenticated", ""},
        {"wrong password", json::object(), {}, {{"identifier", "reader@example.com"}, {"password", "Wrong-pass"}}, "anonymous",
         "reader.account.credentials-invalid"},
        {"binding demanded", {{"requirePhone", true}}, {}, {{"identifier", "reader@example.com"}, {"password", "Secret-pass1"}},
         "bind_phone_required", "reader.account.phone-binding-required"},
        {"service down", json::object(), std::pair{503, std::string()}, {{"identifier", "reader@example.com"}, {"password", "Secret-pass1"}},
         "anonymous", "reader.account.service-unavailable"},
        {"rate limited", json::object(), std::pair{400, std::string("rate_limited")},
         {{"identifier", "reader@example.com"}, {"password", "Secret-pass1"}}, "anonymous", "reader.account.rate-limited"},
        // A mobile number is an identifier only in the domestic region.
        {"number overseas", json::object(), {}, {{"identifier", "+86 138 0013 8000"}, {"password", "Bound-pass1"}}, "anonymous",
         "reader.account.email-invalid"},
        {"number at home", json::object(), {}, {{"identifier", "+86 138 0013 8000"}, {"password", "Bound-pass1"}, {"region", "domestic"}},
         "authenticated", ""},
        {"control character", json::object(), {}, {{"identifier", "reader@example.com"}, {"password", "Secret\tpass1"}}, "anonymous",
         "reader.account.credentials-invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Applied after SetUp(), which would otherwise overwrite it with the defaults.
        s_service->set(c.settings);
        if (c.inject)
            s_service->fail_next("/api/v1/auth/login", c.inject->first, c.inject->second);
        (void)account_password_login(*state, args(c.args));
        auto done = settled();
        EXPECT_EQ(done.phase, c.phase);
        EXPECT_EQ(error_of(done), c.error);
    }
    // The table ends with the control-character row, yet the latest login received must be that of
    // the row before it. This shows that the password with a tab was refused without a request. It
    // also shows "+86 138 0013 8000" being sent as 13800138000, in the `email` field.
    auto logins = s_service->received("/api/v1/auth/login");
    auto last = json::parse(logins.back()["body"].get<std::string>());
    EXPECT_EQ(last["email"], "13800138000");
    EXPECT_EQ(last["password"], "Bound-pass1");
}

TEST_F(AccountFlows, EmailCodeSignIn)
{
    (void)account_send_otp(*state, args({{"email", " code@example.com "}}));
    auto sent = settled();
    EXPECT_EQ(sent.phase, "otp_sent");
    // The snapshot carries the address without the spaces typed around it, and the verification
    // below uses that form.
    EXPECT_EQ(sent.otp_email, "code@example.com");

    (void)account_verify_otp(*state, args({{"email", "code@example.com"}, {"code", "000000"}}));
    auto wrong = settled();
    // A wrong code leaves the phase where it was, so the next attempt works without asking for a
    // new code.
    EXPECT_EQ(wrong.phase, "otp_sent");
    EXPECT_EQ(error_of(wrong), "reader.account.otp-invalid");

    (void)account_verify_otp(*state, args({{"email", "code@example.com"}, {"code", " " + s_service->otp_code() + " "}}));
    auto done = settled();
    EXPECT_EQ(done.phase, "authenticated");
    ASSERT_TRUE(done.user);
    // This address is not among the users the suite adds, so the flow also covers signing in with
    // an address seen for the first time.
    EXPECT_EQ(done.user->email, "code@example.com");
}

TEST_F(AccountFlows, Registration)
{
    // One command with the phase and error expected after it. The `{code}` argument stands for the
    // code the fake service last issued, which is not known when the table is built.
    struct Step {
        const char* command;
        json args;
        std::optional<std::pair<int, std::string>> inject;
        const char* phase;
        const char* error;
    };
    // The steps of a case share one AccountState, as SetUp() runs once per case. Their order
    // matters: `complete` with a right code relies on the send step before it.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"overseas by e-mail code",
         {{"email_otp_send", {{"email", "new1@example.com"}, {"password", "Fresh-pass1"}}, {}, "register_code_sent", ""},
          {"complete", {{"email", "new1@example.com"}, {"password", "Fresh-pass1"}, {"code", "{code}"}}, {}, "authenticated", ""}}},
        {"taken address",
         {{"precheck", {{"email", "reader@example.com"}, {"password", "Fresh-pass1"}}, {}, "anonymous", "reader.account.email-taken"}}},
        {"wrong code, then the right one",
         {{"email_otp_send", {{"email", "new2@example.com"}, {"password", "Fresh-pass1"}}, {}, "register_code_sent", ""},
          {"complete", {{"email", "new2@example.com"}, {"password", "Fresh-pass1"}, {"code", "111111"}}, {}, "register_code_sent",
           "reader.account.otp-invalid"},
          {"complete", {{"email", "new2@example.com"}, {"password", "Fresh-pass1"}, {"code", "{code}"}}, {}, "authenticated", ""}}},
        {"domestic by SMS code",
         {{"precheck", {{"email", "new3@example.com"}, {"password", "Fresh-pass1"}, {"region", "domestic"}}, {}, "register_phone_ready", ""},
          {"phone_otp_send", {{"email", "new3@example.com"}, {"phone", "139 0013 9000"}, {"region", "domestic"}}, {}, "register_code_sent", ""},
          {"complete", {{"email", "new3@example.com"}, {"password", "Fresh-pass1"}, {"phone", "13900139000"}, {"code", "{code}"}, {"region", "domestic"}},
           {}, "authenticated", ""}}},
        {"domestic without a number",
         {{"complete", {{"email", "new4@example.com"}, {"password", "Fresh-pass1"}, {"code", "{code}"}, {"region", "domestic"}}, {}, "anonymous",
           "reader.account.phone-invalid"}}},
        {"consent demanded",
         {{"email_otp_send", {{"email", "new5@example.com"}, {"password", "Fresh-pass1"}}, std::pair{403, std::string("consent_required")},
           "anonymous", "reader.account.consent-required"}}},
        {"weak password", {{"precheck", {{"email", "new6@example.com"}, {"password", "short"}}, {}, "anonymous", "reader.account.password-invalid"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.command);
            // A copy, because the table row is const and the placeholder has to be replaced at the
            // last moment, after the send step has produced its code.
            json values = step.args;
            if (values.value("code", "") == "{code}")
                values["code"] = s_service->otp_code();
            std::string command = step.command;
            // The path is needed just for the injected failure, and has to match the command
            // called below. In both chains a name that is not listed falls through to `complete`,
            // so a misspelt command would run that one.
            std::string path = command == "precheck"         ? "/api/v1/auth/register/precheck"
                               : command == "email_otp_send" ? "/api/v1/auth/register/email-otp/send"
                               : command == "phone_otp_send" ? "/api/v1/auth/register/phone-otp/send"
                                                             : "/api/v1/auth/register/complete";
            if (step.inject)
                s_service->fail_next(path, step.inject->first, step.inject->second);
            if (command == "precheck")
                (void)account_register_precheck(*state, args(values));
            else if (command == "email_otp_send")
                (void)account_register_email_otp_send(*state, args(values));
            else if (command == "phone_otp_send")
                (void)account_register_phone_otp_send(*state, args(values));
            else
                (void)account_register_complete(*state, args(values));
            // The next step must not start while this one's job is still running.
            auto done = settled();
            EXPECT_EQ(done.phase, step.phase);
            EXPECT_EQ(error_of(done), step.error);
        }
    }
}

TEST_F(AccountFlows, PasswordResetInBothRegionsEndsSignedIn)
{
    // These users are made for this test because it changes their passwords; resetting the shared
    // reader would break the later sign-ins that use the fixed password.
    s_service->add_user("forgot@example.com", "Old-pass-1");
    s_service->add_user("vergessen@example.com", "Old-pass-1");
    struct Case {
        const char* email;
        const char* region;
        // True where the reset itself yields no session and the client follows it with a login
        // request; overseas the reset alone ends signed in.
        bool sign_in_after;
    } cases[] = {{"forgot@example.com", "overseas", false}, {"vergessen@example.com", "domestic", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region);
        SetUp();
        // A count from before the row, since the log keeps the logins of earlier tests.
        auto logins_before = s_service->received("/api/v1/auth/login").size();
        (void)account_reset_password_send(*state, args({{"email", c.email}, {"region", c.region}}));
        auto sent = settled();
        EXPECT_EQ(sent.phase, "reset_code_sent");
        EXPECT_EQ(sent.otp_target_masked.value_or(""), std::string(1, c.email[0]) + "***@example.com");

        (void)account_reset_password_complete(*state, args({{"email", c.email}, {"code", "123456"}, {"password", "New-pass-22"},
                                                            {"region", c.region}}));
        auto wrong = settled();
        // The refused code does not end the reset: the same code request can still be completed
        // below.
        EXPECT_EQ(wrong.phase, "reset_code_sent");
        EXPECT_EQ(error_of(wrong), "reader.account.otp-invalid");

        (void)account_reset_password_complete(*state, args({{"email", c.email}, {"code", s_service->otp_code()},
                                                            {"password", "New-pass-22"}, {"region", c.region}}));
        auto done = settled();
        EXPECT_EQ(done.phase, "authenticated");
        // The difference covers the failed attempt as well, so a login sent after the wrong code
        // would be noticed too.
        EXPECT_EQ(s_service->received("/api/v1/auth/login").size() - logins_before, c.sign_in_after ? 1u : 0u);
    }
}

TEST_F(AccountFlows, PhoneBindingFinishesTheSignIn)
{
    // Set after the fixture's SetUp(), so the correct password leads to the demand for a number
    // instead of a session.
    s_service->set({{"requirePhone", true}});
    (void)account_password_login(*state, args({{"identifier", "reader@example.com"}, {"password", "Secret-pass1"}}));
    ASSERT_EQ(settled().phase, "bind_phone_required");

    // The number is given with country code and dashes here and as plain digits on completion;
    // both must mean 13700137000.
    auto binding = args({{"email", "reader@example.com"}, {"password", "Secret-pass1"}, {"phone", "+86 137-0013-7000"}});
    (void)account_bind_phone_send(*state, std::move(binding));
    auto sent = settled();
    EXPECT_EQ(sent.phase, "bind_phone_code_sent");
    // The country code is gone, and the first three and last four digits remain: 13700137000
    // becomes 137****7000.
    EXPECT_EQ(sent.otp_target_masked.value_or(""), "137****7000");
    EXPECT_EQ(sent.cooldown_seconds, 60u);

    (void)account_bind_phone_complete(*state, args({{"email", "reader@example.com"}, {"password", "Secret-pass1"},
                                                    {"phone", "13700137000"}, {"code", "999999"}}));
    auto wrong = settled();
    // As with the other codes, a wrong one keeps the step open for another try.
    EXPECT_EQ(wrong.phase, "bind_phone_code_sent");
    EXPECT_EQ(error_of(wrong), "reader.account.otp-invalid");

    (void)account_bind_phone_complete(*state, args({{"email", "reader@example.com"}, {"password", "Secret-pass1"},
                                                    {"phone", "13700137000"}, {"code", s_service->otp_code()}}));
    EXPECT_EQ(settled().phase, "authenticated");
}

TEST_F(AccountFlows, TheExpiryWatchRefreshesTheSessionWhenItsTokenExpires)
{
    // The login below gets a token that lasts one second, so the watch has to act within the
    // test's time limit.
    s_service->set({{"expiresIn", 1}});
    (void)account_password_login(*state, args({{"identifier", "reader@example.com"}, {"password", "Secret-pass1"}}));
    ASSERT_EQ(settled().phase, "authenticated");
    auto before = s_service->received("/api/v1/auth/refresh").size();
    // Raised before the refresh takes place, so that the new token lasts. With one second still
    // set, it would expire again and the exact count below could be exceeded.
    s_service->set({{"expiresIn", 3600}});
    auto deadline = std::chrono::steady_clock::now() + 8s;
    while (s_service->received("/api/v1/auth/refresh").size() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    // Exactly one more: none means that the watch did not fire within eight seconds, two that it
    // fired again for a token still valid.
    EXPECT_EQ(s_service->received("/api/v1/auth/refresh").size(), before + 1);
    // The service logs the request before the client has dealt with the reply, so the job is
    // waited for before the phase is read.
    auto refreshed = settled();
    EXPECT_EQ(refreshed.phase, "authenticated");
    EXPECT_EQ(error_of(refreshed), "");
}

TEST_F(AccountFlows, ManualRefresh)
{
    // `signed_in` decides whether the row logs in first. A 401 on refresh is reported as a revoked
    // session, a 503 as an unavailable service, and both leave the phase anonymous.
    struct Case {
        const char* name;
        bool signed_in;
        std::optional<std::pair<int, std::string>> inject;
        const char* phase;
        const char* error;
    } cases[] = {
        {"signed out", false, {}, "anonymous", "reader.account.authentication-required"},
        {"rotated", true, {}, "authenticated", ""},
        {"revoked", true, std::pair{401, std::string()}, "anonymous", "reader.account.revoked"},
        {"service down keeps the stored session", true, std::pair{503, std::string()}, "anonymous",
         "reader.account.service-unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.signed_in) {
            (void)account_password_login(*state, args({{"identifier", "reader@example.com"}, {"password", "Secret-pass1"}}));
            ASSERT_EQ(settled().phase, "authenticated");
        }
        // Bound to the refresh path, so the login above is not affected by it.
        if (c.inject)
            s_service->fail_next("/api/v1/auth/refresh", c.inject->first, c.inject->second);
        (void)state->refresh_for_generation(std::nullopt);
        auto done = settled();
        EXPECT_EQ(done.phase, c.phase);
        EXPECT_EQ(error_of(done), c.error);
    }
}

TEST_F(AccountFlows, SignOutTellsTheServiceAndForgets)
{
    (void)account_password_login(*state, args({{"identifier", "reader@example.com"}, {"password", "Secret-pass1"}}));
    ASSERT_EQ(settled().phase, "authenticated");
    // Taken after the sign-in and before the sign-out, so the difference is this sign-out's own
    // request.
    auto before = s_service->received("/api/v1/auth/logout").size();
    // The local side is finished when the call returns: phase, user and store are checked without
    // waiting. The request to the service may arrive later, which is why it is polled for.
    auto out = account_logout(*state);
    EXPECT_EQ(out.phase, "anonymous");
    EXPECT_FALSE(out.user);
    EXPECT_FALSE(holds_session(*store));
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (s_service->received("/api/v1/auth/logout").size() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(s_service->received("/api/v1/auth/logout").size(), before + 1);
}

TEST_F(AccountFlows, RegionsFromTheServiceProfile)
{
    struct Case {
        const char* profile;
        // Optional because the function answers no region when it cannot tell; the comparison
        // covers both the presence and the text.
        std::optional<std::string_view> region;
    } cases[] = {{"com", "overseas"}, {"cn", "domestic"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        // A new state per row is needed, as a profile remembered from the "com" row would answer
        // the "cn" row.
        SetUp();
        s_service->set({{"profileRegion", c.profile}});
        EXPECT_EQ(account_resolve_auth_region(*state, "en"), c.region);
    }
    // No profile anywhere: no region, and a language in capitals asks nothing.
    SetUp();
    s_service->set({{"profileRegion", nullptr}});
    EXPECT_EQ(account_resolve_auth_region(*state, "en"), std::nullopt);
    EXPECT_EQ(account_resolve_auth_region(*state, "EN"), std::nullopt);

    // The start-up warm-up fills the cache the dialog's question then reads.
    SetUp();
    s_service->set({{"profileRegion", "cn"}});
    // The profile requests of earlier tests and rows are in the log too, so the warm-up is
    // measured from here.
    const auto asked = s_service->received("/.well-known/velm-service-profile").size();
    state->warm_website_region();
    EXPECT_EQ(s_service->received("/.well-known/velm-service-profile").size(), asked + 1);
    // The service now says the opposite of what was cached. A second fetch would answer overseas,
    // so getting "domestic" with an unchanged count shows that the cache was used.
    s_service->set({{"profileRegion", "com"}});
    EXPECT_EQ(account_resolve_auth_region(*state, "zh"), "domestic");
    EXPECT_EQ(s_service->received("/.well-known/velm-service-profile").size(), asked + 1);

    auto switched = account_set_region(*state, "domestic");
    EXPECT_EQ(switched.region, Region::domestic);
    EXPECT_EQ(switched.phase, "anonymous");
    auto same = account_set_region(*state, "domestic");
    // Setting the region already in force must not count as a change, so the revision stays the
    // same.
    EXPECT_EQ(same.revision, switched.revision);
    auto bad = account_set_region(*state, "mars");
    // An unknown region is reported as an error and the earlier choice stays.
    EXPECT_EQ(bad.region, Region::domestic);
    EXPECT_EQ(error_of(bad), "reader.account.configuration-required");
}

TEST_F(AccountFlows, AccountPagesOpenInTheBrowser)
{
    // Decides the region of the official website alone; the reset page takes its region from the
    // argument and the profile page from the session.
    s_service->set({{"profileRegion", "cn"}});
    EXPECT_EQ(state->open_official_website("en"), std::nullopt);
    EXPECT_EQ(state->open_password_reset(std::string("domestic"), "en"), std::nullopt);
    EXPECT_EQ(state->open_password_reset(std::string("mars"), "en"), reason::configuration_required);
    // The profile needs a live session.
    EXPECT_EQ(state->open_profile("zh"), std::string_view("reader.account.session-rejected"));
    (void)account_password_login(*state, args({{"identifier", "reader@example.com"}, {"password", "Secret-pass1"}}));
    ASSERT_EQ(settled().phase, "authenticated");
    EXPECT_EQ(state->open_profile("zh"), std::nullopt);
    EXPECT_EQ(state->open_profile("ZH"), reason::configuration_required);
    // Six calls, three pages: the refused ones must not have opened anything. The profile page is
    // the overseas one although the service profile says "cn", because the password sign-in used
    // the default region overseas.
    EXPECT_EQ(browser.opened, (std::vector<std::string>{website_page_url(Region::domestic, Language::en),
                                                       reset_page_url(Region::domestic, Language::en),
                                                       profile_page_url(Region::overseas, Language::zh)}));
}

} // namespace
} // namespace velm::account

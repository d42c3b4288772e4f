/*
 * Tests the account's HTTP client from the outgoing request to the parsed result, without a
 * network. A test first scripts an answer for a URL on the fake client, then calls an operation on
 * HttpServices, and finally compares the result or the recorded requests. An operation checks its
 * input locally, sends one request, judges status, headers and size, and hands the JSON to a
 * parser; a failure at any of these stages comes back as a reason code. The parsers and input
 * checks are also called directly where a table of values is clearer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account/service_client.h"
#include "account/service_client_checks.h"
#include "platform/http/fake_client.h"

namespace velm::account {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The fixed current time in milliseconds, so that expiry times can be stated exactly.
constexpr std::uint64_t now_ms = 1'800'000'000'000;
const std::string json_type = "application/json";

// Builds the full address an operation must use. The path takes the region as well, because the
// password reset paths differ between regions. The scripted answers are stored under this same
// string, so a request to any other address would not find them.
std::string url(Region region, Action action)
{
    return std::string(account_origin(region)) + std::string(action_path(action, region));
}

// One client with its own scripted answers. The pause function captures this object's address, so
// a Fixture must stay where it was made and not be copied.
struct Fixture {
    std::shared_ptr<http::FakeClient> client = std::make_shared<http::FakeClient>();
    std::vector<std::chrono::milliseconds> pauses;
    // Clock and pause are passed in: time stands still, and a retry delay is noted in the list
    // above instead of being waited for.
    HttpServices services{client, [] { return now_ms; },
                          [this](std::chrono::milliseconds pause) { pauses.push_back(pause); }};

    void json_answer(const std::string& to, int status, std::string body)
    {
        // Supplies the content type that a successful answer needs; tests about headers call the
        // client directly instead.
        client->answer(to, status, std::move(body), {{"content-type", json_type}});
    }
};

// A lifetime of 3,600 seconds, so the expected expiry is now_ms + 3,600,000.
const std::string tokens_body = R"({"access_token":"acc.1","refresh_token":"ref.1","expires_in":3600})";
// Carries the matching app id and a plain email but no display name; the parser tests start from
// this and change one thing at a time.
const std::string identity_body =
    R"({"user":{"id":"u1","email":"a@b.cn"},"session":{"session_id":"s1","app_id":"velm-reader"}})";

TEST(ServiceClientRequests, SendsExactUrlMethodHeadersAndSortedSnakeCaseBody)
{
    // Headers are compared as a list, so their order counts: these three first, then Authorization
    // if there is a token, then Content-Type if there is a body.
    const Headers common{{"X-App-Id", "velm-reader"}, {"Accept", "application/json"}, {"Cache-Control", "no-store"}};
    Headers with_json = common;
    with_json.emplace_back("Content-Type", "application/json");
    Headers logout_headers = common;
    logout_headers.emplace_back("Authorization", "Bearer acc.9");
    logout_headers.emplace_back("Content-Type", "application/json");
    Headers me_headers = common;
    me_headers.emplace_back("Authorization", "Bearer acc.9");

    struct Case {
        const char* name;
        // The outcome is deliberately thrown away, since only the request is under test.
        std::function<void(const HttpServices&)> run;
        std::string url;
        std::string method;
        Headers headers;
        std::string body;
    };
    // Bodies are compared as text, which works because the members are written in alphabetical
    // order: app_id, code, code_verifier, redirect_uri. The `me` request is a GET with an empty
    // body and so has no Content-Type.
    const std::vector<Case> cases{
        {"exchange",
         [](const HttpServices& s) { (void)s.exchange(Region::overseas, "c0de", "verif", "http://127.0.0.1:5/account/callback"); },
         url(Region::overseas, Action::exchange), "POST", with_json,
         R"({"app_id":"velm-reader","code":"c0de","code_verifier":"verif","redirect_uri":"http://127.0.0.1:5/account/callback"})"},
        {"refresh", [](const HttpServices& s) { (void)s.refresh(Region::domestic, "ref.9"); },
         url(Region::domestic, Action::refresh), "POST", with_json, R"({"app_id":"velm-reader","refresh_token":"ref.9"})"},
        {"logout",
         [](const HttpServices& s) {
             (void)s.logout(Region::overseas, Credentials{Tokens{"acc.9", "ref.9", 1}, Identity{}});
         },
         url(Region::overseas, Action::logout), "POST", logout_headers,
         R"({"app_id":"velm-reader","refresh_token":"ref.9"})"},
        {"me", [](const HttpServices& s) { (void)s.me(Region::overseas, "acc.9"); }, url(Region::overseas, Action::me),
         "GET", me_headers, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Not a usable answer for most of these operations, but the request has been recorded by
        // the time it is parsed. For `me` it is an invalid identity, which is not retried, so the
        // count below stays at one.
        f.json_answer(c.url, 200, R"({"ok":true})");
        c.run(f.services);
        auto requests = f.client->requests();
        // Stops the test here, because the next lines index into the list.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].url, c.url);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].headers, c.headers);
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_EQ(requests[0].connect_timeout, std::chrono::seconds(10));
        EXPECT_EQ(requests[0].timeout, std::chrono::seconds(30));
    }
}

TEST(ServiceClientRequests, ResetPathsDifferByRegion)
{
    // Overseas, a reset code is requested from the general email code path; domestic has a path of
    // its own.
    EXPECT_EQ(url(Region::overseas, Action::reset_password_send),
              std::string(account_origin(Region::overseas)) + "/api/v1/auth/email-otp/send");
    EXPECT_EQ(url(Region::domestic, Action::reset_password_send),
              std::string(account_origin(Region::domestic)) + "/api/v1/auth/reset-password");
    EXPECT_EQ(action_path(Action::reset_password_complete, Region::overseas), "/api/v1/auth/reset-password/complete");
    EXPECT_EQ(action_path(Action::reset_password_complete, Region::domestic), "/api/v1/auth/complete-password-reset");
    EXPECT_EQ(action_path(Action::exchange, Region::domestic), "/api/v1/app/token");
}

TEST(ServiceClientRequests, BadBearerOrNoClientFailsWithoutSending)
{
    Fixture f;
    // Empty, with a space, with a tab, and one byte above the 16,384 that a token may have. Such
    // text must not be put into an Authorization header.
    for (std::string token : {std::string(), std::string("a b"), std::string("tab\tbed"), std::string(16'385, 'x')}) {
        auto result = f.services.me(Region::overseas, token);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, reason::response_invalid);
    }
    // The faults above came from the local check, not from an answer.
    EXPECT_TRUE(f.client->requests().empty());

    // Without a client the object can still be built and called; each operation tried here then
    // answers that configuration is missing.
    HttpServices none{nullptr};
    EXPECT_FALSE(none.ready());
    EXPECT_EQ(none.refresh(Region::overseas, "ref").error().code, reason::configuration_required);
    EXPECT_EQ(none.resolve_service(Region::overseas, Language::en).error().code, reason::configuration_required);
}

TEST(ServiceClientErrors, FailedAnswersMapToReasonCodes)
{
    struct Case {
        Action action;
        int status;
        std::string body;
        std::string_view expected;
    };
    // Builds the one shape in which a server code is recognised: a code inside an error object. A
    // bare error string or a code at the top level is ignored.
    auto err = [](const char* code) { return std::string(R"({"error":{"code":")") + code + R"("}})"; };
    // A known server code decides first, so a 503 with "invalid_phone" is a phone fault and not an
    // outage. Otherwise the status is read together with the action. A 401 means a wrong code for
    // the completion steps, wrong credentials for login and bind_phone_send, and an ended session
    // for `me` and refresh. A 409 means a taken email or phone depending on the step, but only a
    // rejected request for register_complete. From 500 to 599 the service counts as unavailable;
    // what no rule covers is a rejected request.
    const std::vector<Case> cases{
        // The server code wins over the status.
        {Action::otp_verify, 400, err("rate_limited"), reason::rate_limited},
        {Action::login, 503, err("invalid_phone"), reason::phone_invalid},
        {Action::me, 400, err("password_changed_sessions_pending"), reason::service_unavailable},
        {Action::register_precheck, 400, err("email_already_registered"), reason::email_taken},
        {Action::bind_phone_send, 400, err("phone_already_bound"), reason::phone_taken},
        {Action::otp_verify, 400, err("otp_attempts_exceeded"), reason::otp_invalid},
        {Action::me, 400, err("phone_verification_required"), reason::phone_binding_required},
        {Action::login, 400, err("password_signup_required"), reason::password_signup_required},
        {Action::login, 401, err("invalid_credentials"), reason::credentials_invalid},
        {Action::login, 400, err("email_suppressed"), reason::email_invalid},
        {Action::login, 400, err("weak_password"), reason::password_invalid},
        {Action::login, 400, err("same_password"), reason::same_password},
        {Action::login, 400, err("consent_required"), reason::consent_required},
        {Action::login, 400, err("email_not_confirmed"), reason::email_not_confirmed},
        {Action::login, 400, err("otp_delivery_uncertain"), reason::otp_delivery_uncertain},
        {Action::login, 400, err("step_up_required"), reason::step_up_required},
        // Unknown or differently cased codes fall back to the status.
        {Action::login, 400, err("Rate_Limited"), reason::request_rejected},
        {Action::login, 400, R"({"error":"rate_limited"})", reason::request_rejected},
        {Action::login, 400, R"({"code":"rate_limited"})", reason::request_rejected},
        {Action::login, 503, "<html>busy</html>", reason::service_unavailable},
        {Action::login, 428, "", reason::step_up_required},
        {Action::me, 429, "", reason::rate_limited},
        {Action::me, 500, "", reason::service_unavailable},
        {Action::me, 599, "", reason::service_unavailable},
        {Action::otp_verify, 400, "", reason::otp_invalid},
        {Action::register_complete, 422, "", reason::otp_invalid},
        {Action::bind_phone_complete, 401, "", reason::otp_invalid},
        {Action::reset_password_complete, 400, "", reason::otp_invalid},
        {Action::login, 401, "", reason::credentials_invalid},
        {Action::bind_phone_send, 401, "", reason::credentials_invalid},
        {Action::me, 401, "", reason::revoked},
        {Action::refresh, 401, "", reason::revoked},
        {Action::login, 403, "", reason::revoked},
        {Action::otp_verify, 403, "", reason::revoked},
        {Action::register_precheck, 409, "", reason::email_taken},
        {Action::register_email_otp_send, 409, "", reason::email_taken},
        {Action::bind_phone_send, 409, "", reason::phone_taken},
        {Action::register_phone_otp_send, 409, "", reason::phone_taken},
        {Action::register_complete, 409, "", reason::request_rejected},
        {Action::login, 400, "", reason::request_rejected},
        {Action::me, 404, "", reason::request_rejected},
        {Action::me, 302, "", reason::request_rejected},
        {Action::me, 101, "", reason::request_rejected},
    };
    for (const auto& c : cases) {
        // The action is printed as its number, with status and body, to tell the many entries
        // apart.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.action)) + " " + std::to_string(c.status) + " " + c.body);
        // A fresh fixture each time, so no scripted answer carries over to the next entry.
        Fixture f;
        f.json_answer(url(Region::overseas, c.action), c.status, c.body);
        // The general call is used instead of the named operations, so any action can be tried
        // without input that passes their local checks.
        auto result = f.services.call(Region::overseas, c.action, nlohmann::json::object());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.expected);
    }
}

TEST(ServiceClientErrors, ServerCodeBeyondFirst4096BytesIsNotRead)
{
    Fixture f;
    // The padding pushes the error object past the first 4,096 bytes. What is read is then cut off
    // inside the padding and is not valid JSON, so the status decides: a 400 to login is a
    // rejected request. Had the code been read, the result would be rate_limited.
    std::string body = R"({"pad":")" + std::string(5000, 'x') + R"(","error":{"code":"rate_limited"}})";
    f.json_answer(url(Region::overseas, Action::login), 400, body);
    EXPECT_EQ(f.services.call(Region::overseas, Action::login, nlohmann::json::object()).error().code,
              reason::request_rejected);
}

TEST(ServiceClientErrors, RedirectIsNotFollowed)
{
    Fixture f;
    f.client->answer(url(Region::overseas, Action::me), 302, "",
                     {{"location", std::string(account_origin(Region::overseas)) + "/elsewhere"}});
    // A valid identity waits at the redirect target, so following the redirect would turn the
    // expected fault into a success.
    f.json_answer(std::string(account_origin(Region::overseas)) + "/elsewhere", 200, identity_body);
    EXPECT_EQ(f.services.me(Region::overseas, "acc").error().code, reason::request_rejected);
    // The single request also shows that a redirect is not among the faults that `me` tries again.
    EXPECT_EQ(f.client->requests().size(), 1u);
}

TEST(ServiceClientErrors, TransportFailuresAreTemporary)
{
    // Failing to connect, running out of time and breaking off while reading all end in the same
    // reason code, so callers need not tell them apart.
    for (auto failure : {http::Failure::connect, http::Failure::timeout, http::Failure::read}) {
        Fixture f;
        f.client->answer(url(Region::domestic, Action::refresh), std::unexpected(failure));
        EXPECT_EQ(f.services.refresh(Region::domestic, "ref").error().code, reason::network_temporary);
    }
}

TEST(ServiceClientEnvelope, ChecksStatusMediaTypeAndLength)
{
    struct Case {
        int status;
        std::optional<std::string> type;
        // The length header as text; absent is allowed, but a header that is present must be well
        // formed.
        std::optional<std::string> length;
        bool ok;
    };
    // The media type is trimmed, compared without regard to case and cut at the semicolon, but
    // must then match in full, so "application/jsonp" fails. The length may hold digits only:
    // empty, signed, with a leading space or too large for a number are all refused. The limit is
    // inclusive, so 65536 passes and 65537 does not.
    const std::vector<Case> cases{
        {200, "application/json", std::nullopt, true},
        {200, "application/json;charset=utf-8", "10", true},
        {200, "  APPLICATION/JSON  ; charset=UTF-8", std::nullopt, true},
        {200, "application/json", "65536", true},
        {200, "application/json", "65537", false},
        {200, "application/json", "", false},
        {200, "application/json", "+5", false},
        {200, "application/json", " 5", false},
        {200, "application/json", "99999999999999999999999", false},
        {200, "application/jsonp", std::nullopt, false},
        {200, "application/json-seq", std::nullopt, false},
        {200, "text/json", std::nullopt, false},
        {200, std::nullopt, std::nullopt, false},
        {201, "application/json", std::nullopt, false},
        {204, "application/json", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // A dash marks an absent header, so it cannot be mistaken for an empty one in the output.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.type.value_or("-") + " " + c.length.value_or("-"));
        auto result = response_envelope(c.status, c.type, c.length);
        EXPECT_EQ(result.has_value(), c.ok);
        // error() may only be read when there is no value, hence the condition.
        if (!result) {
            EXPECT_EQ(result.error().code, reason::response_invalid);
        }
    }
}

TEST(ServiceClientEnvelope, SuccessfulAnswersMustBeSmallJsonObjects)
{
    struct Case {
        const char* name;
        Action action;
        int status;
        std::map<std::string, std::string> headers;
        std::string body;
        bool ok;
    };
    const std::map<std::string, std::string> json_headers{{"content-type", "application/json"}};
    // Here the action counts as well: the two completion steps may answer 201, login may not. The
    // 70,000-byte body has no length header, so it is refused by its real size, which shows that
    // the limit does not rest on the header alone. A tab before the semicolon is trimmed, while a
    // no-break space is not and spoils the type.
    const std::vector<Case> cases{
        {"201 to register_complete", Action::register_complete, 201, json_headers, "{}", true},
        {"201 to bind_phone_complete", Action::bind_phone_complete, 201, json_headers, "{}", true},
        {"201 to login", Action::login, 201, json_headers, "{}", false},
        {"202", Action::register_complete, 202, json_headers, "{}", false},
        {"array", Action::login, 200, json_headers, "[]", false},
        {"not json", Action::login, 200, json_headers, "{nope", false},
        {"70000 bytes without length", Action::login, 200, json_headers,
         R"({"pad":")" + std::string(70'000, 'x') + R"("})", false},
        {"non-ascii content type", Action::login, 200, {{"content-type", "application/json\xC2\xA0"}}, "{}", false},
        {"tab in content type", Action::login, 200, {{"content-type", "application/json\t;charset=utf-8"}}, "{}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Goes past json_answer, because these cases bring their own headers.
        f.client->answer(url(Region::overseas, c.action), c.status, c.body, c.headers);
        auto result = f.services.call(Region::overseas, c.action, nlohmann::json::object());
        EXPECT_EQ(result.has_value(), c.ok);
        if (!result) {
            EXPECT_EQ(result.error().code, reason::response_invalid);
        }
    }
}

TEST(ServiceClientParsers, TokensRequireBoundedTextAndIntegerLifetime)
{
    struct Case {
        // Raw JSON text rather than a number, so that forms such as "1e3" or a quoted 60 reach the
        // parser as written.
        std::string expires_in;
        bool ok;
    };
    // Whole seconds from 1 to 86,400 are accepted, which is one day. "1e3" is refused although it
    // equals 1000, because JSON parsing makes it a floating-point number.
    for (const auto& c : std::vector<Case>{{"1", true}, {"86400", true}, {"0", false}, {"86401", false},
                                           {"3.5", false}, {"-5", false}, {"\"60\"", false}, {"1e3", false},
                                           {"null", false}}) {
        SCOPED_TRACE(c.expires_in);
        auto object = nlohmann::json::parse(R"({"access_token":"a","refresh_token":"r","expires_in":)" + c.expires_in
                                            + "}");
        auto result = parse_tokens(object, now_ms);
        ASSERT_EQ(result.has_value(), c.ok);
        if (c.ok) {
            // Seconds become milliseconds on top of the current time: "86400" gives now_ms +
            // 86,400,000.
            EXPECT_EQ(result->expires_at, static_cast<std::int64_t>(now_ms + std::stoull(c.expires_in) * 1000));
        } else {
            EXPECT_EQ(result.error().code, reason::response_invalid);
        }
    }
    auto tokens = [](const std::string& access) {
        return nlohmann::json{{"access_token", access}, {"refresh_token", "r"}, {"expires_in", 60}};
    };
    // 16,384 bytes is the last length accepted, the same limit as for a token being sent.
    EXPECT_TRUE(parse_tokens(tokens(std::string(16'384, 'a')), now_ms));
    EXPECT_FALSE(parse_tokens(tokens(std::string(16'385, 'a')), now_ms));
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one.
    EXPECT_FALSE(parse_tokens(tokens("a\xC2\xA0" "b"), now_ms)); // no-break space
    EXPECT_FALSE(parse_tokens(tokens(""), now_ms));
    // The byte FF is not valid UTF-8, so it is refused here instead of failing later when the
    // token is written as JSON.
    EXPECT_FALSE(parse_tokens(tokens("a\xFF"), now_ms));
    EXPECT_FALSE(parse_tokens(nlohmann::json{{"access_token", "a"}, {"expires_in", 60}}, now_ms));
    // Sixty seconds are 60,000 ms, one more than the 59,999 left below the unsigned maximum. The
    // sum would wrap to zero and must be refused.
    EXPECT_FALSE(parse_tokens(tokens("a"), std::numeric_limits<std::uint64_t>::max() - 59'999));
    // This sum fits the unsigned type but not the signed expires_at, so it needs a check of its
    // own.
    EXPECT_FALSE(parse_tokens(tokens("a"), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

TEST(ServiceClientParsers, IdentityReadsUserSessionAndOptionalNames)
{
    auto base = nlohmann::json::parse(identity_body);
    auto identity = parse_identity(base);
    ASSERT_TRUE(identity);
    // Without a display name the identity is still complete; the name is simply absent.
    EXPECT_EQ(*identity, (Identity{User{"u1", std::nullopt, "a@b.cn"}, "s1"}));

    // Both sources of a name are present, and the profile's wins. With the plain email gone, the
    // masked one takes its place.
    auto named = base;
    named["profile"] = {{"display_name", "From profile"}};
    named["user"]["display_name"] = "From user";
    named["user"].erase("email");
    named["user"]["email_masked"] = "a***@b.cn";
    EXPECT_EQ(*parse_identity(named), (Identity{User{"u1", "From profile", "a***@b.cn"}, "s1"}));

    // A name of 129 bytes and an email of 321 are each one over the limit. They are dropped, not
    // cut short, and the identity remains valid because neither is needed to recognise the user.
    auto long_name = base;
    long_name["user"]["display_name"] = std::string(129, 'n');
    long_name["user"]["email"] = std::string(321, 'e');
    EXPECT_EQ(*parse_identity(long_name), (Identity{User{"u1", std::nullopt, std::nullopt}, "s1"}));

    // 128 bytes is the longest name that is kept.
    auto at_limit = base;
    at_limit["user"]["display_name"] = std::string(128, 'n');
    EXPECT_EQ(parse_identity(at_limit)->user.display_name, std::string(128, 'n'));

    // Each entry spoils one member that the identity cannot do without, so here the whole answer
    // is refused, unlike with the optional names above.
    struct Broken {
        const char* name;
        std::function<void(nlohmann::json&)> change;
    };
    // The ids must be text without spaces and within their limits; a number is not converted. The
    // app id must match completely, so a session of "velm-reader2" is not accepted just because it
    // begins the same way.
    for (const auto& b : std::vector<Broken>{
             {"no session", [](nlohmann::json& j) { j.erase("session"); }},
             {"no user", [](nlohmann::json& j) { j.erase("user"); }},
             {"id with space", [](nlohmann::json& j) { j["user"]["id"] = "u 1"; }},
             {"id of 257 bytes", [](nlohmann::json& j) { j["user"]["id"] = std::string(257, 'u'); }},
             {"numeric id", [](nlohmann::json& j) { j["user"]["id"] = 7; }},
             {"other app", [](nlohmann::json& j) { j["session"]["app_id"] = "velm-reader2"; }},
             {"session id of 513 bytes", [](nlohmann::json& j) { j["session"]["session_id"] = std::string(513, 's'); }},
         }) {
        SCOPED_TRACE(b.name);
        // Works on a copy, so each entry starts from the intact identity.
        auto changed = base;
        b.change(changed);
        auto result = parse_identity(changed);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, reason::identity_invalid);
    }
}

TEST(ServiceClientParsers, SignInKeepsTokensWhenIdentityIsMissing)
{
    auto answer = nlohmann::json::parse(tokens_body);
    auto result = parse_sign_in(answer, now_ms);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->tokens, (Tokens{"acc.1", "ref.1", static_cast<std::int64_t>(now_ms + 3'600'000)}));
    // The tokens are good on their own. The identity is left empty instead of turning the answer
    // into a fault, so the caller can ask for it separately.
    EXPECT_FALSE(result->identity);

    auto full = nlohmann::json::parse(identity_body);
    // Merges both bodies into one answer with tokens and identity.
    full.update(answer);
    EXPECT_TRUE(parse_sign_in(full, now_ms)->identity);

    // The same token answer is no identity for `me`.
    Fixture f;
    // For `me` the identity is the whole point of the call, so its absence is a fault there.
    f.json_answer(url(Region::overseas, Action::me), 200, tokens_body);
    EXPECT_EQ(f.services.me(Region::overseas, "acc").error().code, reason::identity_invalid);
}

TEST(ServiceClientParsers, CodeSentCapsCooldownAndHonoursOk)
{
    struct Case {
        std::string body;
        std::optional<std::string> target;
        std::uint64_t cooldown;
    };
    // A cooldown is used only if it is a whole number that is not negative, and it is capped: 1000
    // becomes 600, while -5 and 2.5 give the default of 60. Only a real false in "ok" counts as a
    // refusal, so the text "false" passes. A masked target that is 65 bytes long or not text is
    // left out without failing the answer.
    const std::vector<Case> cases{
        {R"({"phone_masked":"138****0000","cooldown_seconds":30})", "138****0000", 30},
        {R"({"ok":true,"cooldown_seconds":1000})", std::nullopt, 600},
        {R"({"ok":"false","cooldown_seconds":-5})", std::nullopt, 60},
        {R"({"cooldown_seconds":2.5})", std::nullopt, 60},
        {R"({"phone_masked":")" + std::string(65, 'x') + R"("})", std::nullopt, 60},
        {R"({"phone_masked":7})", std::nullopt, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The last three arguments are the member that holds the masked target, its greatest
        // length and the default cooldown.
        auto result = parse_code_sent(nlohmann::json::parse(c.body), "phone_masked", 64, 60);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, (CodeSent{c.target, c.cooldown}));
    }
    // The refusal wins even though nothing else in the answer is wrong.
    EXPECT_EQ(parse_code_sent(nlohmann::json::parse(R"({"ok":false})"), "email_masked", 320, 90).error().code,
              reason::request_rejected);
}

TEST(ServiceClientOperations, LogoutNeedsOkTrue)
{
    const Credentials credentials{Tokens{"acc", "ref", 1}, Identity{}};
    // Stricter than for a sent code: only a real true confirms the sign-out. An empty object or
    // the text "true" is a failure, although the status was 200.
    for (const auto& [body, ok] : std::vector<std::pair<std::string, bool>>{
             {R"({"ok":true})", true}, {R"({"ok":"true"})", false}, {R"({})", false}, {R"({"ok":false})", false}}) {
        SCOPED_TRACE(body);
        Fixture f;
        f.json_answer(url(Region::overseas, Action::logout), 200, body);
        auto result = f.services.logout(Region::overseas, credentials);
        EXPECT_EQ(result.has_value(), ok);
        if (!ok) {
            EXPECT_EQ(result.error().code, reason::logout_failed);
        }
    }
}

TEST(ServiceClientOperations, RefreshAndExchangeReturnTokens)
{
    Fixture f;
    f.json_answer(url(Region::domestic, Action::refresh), 200, tokens_body);
    EXPECT_EQ(*f.services.refresh(Region::domestic, "ref"), (Tokens{"acc.1", "ref.1", static_cast<std::int64_t>(now_ms + 3'600'000)}));
    // A 200 with half of the tokens is no success: the refresh token is missing, so nothing is
    // returned.
    f.json_answer(url(Region::overseas, Action::exchange), 200, R"({"access_token":"a"})");
    EXPECT_EQ(f.services.exchange(Region::overseas, "c", "v", "r").error().code, reason::response_invalid);
}

TEST(ServiceClientOperations, MeRetriesOnceOnTransientFailures)
{
    {
        Fixture f;
        // Two answers for one URL are handed out in order: the first request times out, the second
        // gets the identity.
        f.client->answer(url(Region::overseas, Action::me), std::unexpected(http::Failure::timeout));
        f.json_answer(url(Region::overseas, Action::me), 200, identity_body);
        auto result = f.services.me(Region::overseas, "acc");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->session_id, "s1");
        EXPECT_EQ(f.client->requests().size(), 2u);
        // One pause of 120 ms between the two attempts, recorded by the fixture and not actually
        // waited for.
        EXPECT_EQ(f.pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(120)});
    }
    {
        // The second outcome is final, even when it is transient again.
        Fixture f;
        // A single scripted answer serves both requests, so the second attempt sees the same 429.
        f.json_answer(url(Region::overseas, Action::me), 429, "");
        EXPECT_EQ(f.services.me(Region::overseas, "acc").error().code, reason::rate_limited);
        EXPECT_EQ(f.client->requests().size(), 2u);
    }
    {
        Fixture f;
        // An ended session will not recover on a second try, so there is neither another request
        // nor a pause.
        f.json_answer(url(Region::overseas, Action::me), 401, "");
        EXPECT_EQ(f.services.me(Region::overseas, "acc").error().code, reason::revoked);
        EXPECT_EQ(f.client->requests().size(), 1u);
        EXPECT_TRUE(f.pauses.empty());
    }
}

TEST(ServiceClientErrors, RetainCandidatesAreTheThreeTransientCodes)
{
    EXPECT_TRUE(retain_candidate(reason::rate_limited));
    EXPECT_TRUE(retain_candidate(reason::network_temporary));
    EXPECT_TRUE(retain_candidate(reason::service_unavailable));
    // Waiting cannot repair an ended session or a malformed answer, so neither belongs to the
    // group.
    EXPECT_FALSE(retain_candidate(reason::revoked));
    EXPECT_FALSE(retain_candidate(reason::response_invalid));
}

TEST(ServiceClientOperations, BodiesOfTheSignInAndCodeOperations)
{
    // A 64-character device hash, the length the store produces.
    const std::string did(64, 'd');
    struct Case {
        const char* name;
        // Results are ignored here too. Many operations cannot use the empty answer below, but the
        // request has gone out by then.
        std::function<void(const HttpServices&)> run;
        Region region;
        Action action;
        std::string body;
    };
    // Bodies are exact text, so a member that should be left out must be truly absent: did_hash
    // when the hash is empty, cross_border_consent when it is false. A phone login puts the bare
    // number into the "email" member. The locale form depends on the operation: send_otp writes
    // "zh-CN" where registration writes "zh", and domestic completion and reset send "zh-CN" even
    // for English. A domestic reset carries no app id. Phone numbers lose their prefix, so
    // "8613800138000" becomes "13800138000"; overseas, an unusable one is dropped.
    const std::vector<Case> cases{
        {"send_otp", [](const HttpServices& s) { (void)s.send_otp(Region::overseas, "a@b.cn", Language::zh); },
         Region::overseas, Action::otp_send,
         R"({"app_id":"velm-reader","email":"a@b.cn","locale":"zh-CN","purpose":"welcome_auth"})"},
        {"verify_otp", [](const HttpServices& s) { (void)s.verify_otp(Region::overseas, "a@b.cn", "012345", true); },
         Region::overseas, Action::otp_verify,
         R"({"app_id":"velm-reader","code":"012345","email":"a@b.cn","product_updates_opt_in":true,"purpose":"welcome_auth"})"},
        {"password_login by phone",
         [&](const HttpServices& s) { (void)s.password_login(Region::domestic, " +86 138-0013-8000 ", "pw d", did); },
         Region::domestic, Action::login,
         R"({"app_id":"velm-reader","did_hash":")" + did + R"(","email":"13800138000","password":"pw d"})"},
        {"password_login without device hash",
         [](const HttpServices& s) { (void)s.password_login(Region::overseas, "a@b.cn", "x", ""); }, Region::overseas,
         Action::login, R"({"app_id":"velm-reader","email":"a@b.cn","password":"x"})"},
        {"register_send_email_otp with consent",
         [](const HttpServices& s) {
             (void)s.register_send_email_otp(Region::domestic, "a@b.cn", "password1", false, true, Language::zh);
         },
         Region::domestic, Action::register_email_otp_send,
         R"({"app_id":"velm-reader","cross_border_consent":true,"email":"a@b.cn","locale":"zh","password":"password1","product_updates_opt_in":false})"},
        {"register_send_email_otp without consent",
         [](const HttpServices& s) {
             (void)s.register_send_email_otp(Region::overseas, "a@b.cn", "password1", true, false, Language::en);
         },
         Region::overseas, Action::register_email_otp_send,
         R"({"app_id":"velm-reader","email":"a@b.cn","locale":"en","password":"password1","product_updates_opt_in":true})"},
        {"register_complete domestic",
         [](const HttpServices& s) {
             (void)s.register_complete(Region::domestic, "a@b.cn", "password1", "8613800138000", "123456", false,
                                       false, std::nullopt, Language::en);
         },
         Region::domestic, Action::register_complete,
         R"({"app_id":"velm-reader","code":"123456","email":"a@b.cn","locale":"zh-CN","password":"password1","phone":"13800138000","product_updates_opt_in":false})"},
        {"register_complete overseas drops a bad phone",
         [](const HttpServices& s) {
             (void)s.register_complete(Region::overseas, "a@b.cn", "password1", "12345", "123456", false, true, "",
                                       Language::zh);
         },
         Region::overseas, Action::register_complete,
         R"({"app_id":"velm-reader","code":"123456","cross_border_consent":true,"email":"a@b.cn","locale":"zh","password":"password1","product_updates_opt_in":false})"},
        {"reset_password_send overseas",
         [](const HttpServices& s) { (void)s.reset_password_send(Region::overseas, "a@b.cn", Language::zh); },
         Region::overseas, Action::reset_password_send,
         R"({"app_id":"velm-reader","email":"a@b.cn","locale":"zh","purpose":"reset_password"})"},
        {"reset_password_send domestic",
         [](const HttpServices& s) { (void)s.reset_password_send(Region::domestic, "a@b.cn", Language::en); },
         Region::domestic, Action::reset_password_send, R"({"email":"a@b.cn","locale":"zh-CN"})"},
        {"reset_password_complete overseas",
         [&](const HttpServices& s) {
             (void)s.reset_password_complete(Region::overseas, "a@b.cn", "123456", "password2", did);
         },
         Region::overseas, Action::reset_password_complete,
         R"({"app_id":"velm-reader","auto_login":true,"code":"123456","did_hash":")" + did
             + R"(","email":"a@b.cn","new_password":"password2"})"},
        {"reset_password_complete domestic",
         [&](const HttpServices& s) {
             (void)s.reset_password_complete(Region::domestic, "a@b.cn", "123456", "password2", did);
         },
         Region::domestic, Action::reset_password_complete,
         R"({"code":"123456","email":"a@b.cn","new_password":"password2"})"},
        {"bind_phone_complete",
         [](const HttpServices& s) {
             (void)s.bind_phone_complete(Region::domestic, "a@b.cn", "pw", "0086 139 0000 0000", "654321",
                                         std::nullopt, Language::zh);
         },
         Region::domestic, Action::bind_phone_complete,
         R"({"app_id":"velm-reader","code":"654321","email":"a@b.cn","locale":"zh-CN","password":"pw","phone":"13900000000"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.json_answer(url(c.region, c.action), 200, "{}");
        c.run(f.services);
        auto requests = f.client->requests();
        ASSERT_EQ(requests.size(), 1u);
        // The address is compared as well, since some operations use a different path in each
        // region.
        EXPECT_EQ(requests[0].url, url(c.region, c.action));
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].body, c.body);
    }
}

TEST(ServiceClientOperations, LocalChecksFailBeforeAnyRequest)
{
    // One byte above what a login password may have.
    const std::string long_password(129, 'p');
    struct Case {
        const char* name;
        // The operations return different types, so each entry reduces its outcome to the fault
        // alone.
        std::function<std::optional<Fault>(const HttpServices&)> run;
        std::string_view expected;
    };
    // Takes any outcome type. No fault is returned for a success, which the assertion in the loop
    // then reports.
    auto fault_of = [](const auto& outcome) -> std::optional<Fault> {
        if (outcome)
            return std::nullopt;
        return outcome.error();
    };
    // Each entry fails in the client itself. The same kind of input gets a different code by
    // context: a bad password is credentials_invalid at login but password_invalid at
    // registration, and an unusable login name is email_invalid overseas but identifier_invalid in
    // the domestic region, where a phone number would also do.
    const std::vector<Case> cases{
        {"send_otp bad email", [&](const HttpServices& s) { return fault_of(s.send_otp(Region::overseas, "a@b", Language::en)); },
         reason::email_invalid},
        {"verify_otp five digits",
         [&](const HttpServices& s) { return fault_of(s.verify_otp(Region::overseas, "a@b.cn", "12345", false)); },
         reason::otp_invalid},
        {"verify_otp full-width digits",
         [&](const HttpServices& s) {
             // The three bytes are a full-width six. The text has six characters that look like
             // digits, but only ASCII digits count.
             return fault_of(s.verify_otp(Region::overseas, "a@b.cn", "12345\xEF\xBC\x96", false));
         },
         reason::otp_invalid},
        {"login 129-byte password",
         [&](const HttpServices& s) { return fault_of(s.password_login(Region::overseas, "a@b.cn", long_password, {})); },
         reason::credentials_invalid},
        {"login password with tab",
         [&](const HttpServices& s) { return fault_of(s.password_login(Region::overseas, "a@b.cn", "a\tb", {})); },
         reason::credentials_invalid},
        {"login phone overseas",
         [&](const HttpServices& s) { return fault_of(s.password_login(Region::overseas, "13800138000", "pw", {})); },
         reason::email_invalid},
        {"login junk domestic",
         [&](const HttpServices& s) { return fault_of(s.password_login(Region::domestic, "nobody", "pw", {})); },
         reason::identifier_invalid},
        {"precheck short password",
         [&](const HttpServices& s) { return fault_of(s.register_precheck(Region::overseas, "a@b.cn", "seven77")); },
         reason::password_invalid},
        {"register phone otp bad phone",
         [&](const HttpServices& s) {
             // Eleven digits, but no mobile number starts with 128 under the phone check.
             return fault_of(s.register_send_phone_otp(Region::domestic, "a@b.cn", "12800138000", Language::zh));
         },
         reason::phone_invalid},
        {"register_complete domestic without phone",
         [&](const HttpServices& s) {
             // In the domestic region a phone is required to finish; overseas, the same operation
             // goes ahead without one.
             return fault_of(s.register_complete(Region::domestic, "a@b.cn", "password1", std::nullopt, "123456",
                                                 false, false, {}, Language::zh));
         },
         reason::phone_invalid},
        {"reset complete bad code before password",
         [&](const HttpServices& s) {
             // Code and password are both bad, so the reported fault shows that the code is
             // checked first.
             return fault_of(s.reset_password_complete(Region::overseas, "a@b.cn", "abc", "x", {}));
         },
         reason::otp_invalid},
        {"bind send password checked before phone",
         [&](const HttpServices& s) {
             // The password is empty and the phone is unusable; the password is reported, so it is
             // checked first.
             return fault_of(s.bind_phone_send(Region::domestic, "a@b.cn", "", "1", Language::zh));
         },
         reason::credentials_invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto result = c.run(f.services);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->code, c.expected);
        // Nothing the user typed leaves the machine when the local check fails.
        EXPECT_TRUE(f.client->requests().empty());
    }
}

TEST(ServiceClientOperations, ResultsOfCodeAndCompletionAnswers)
{
    Fixture f;
    // The answer names no cooldown, so the domestic default of 60 seconds applies.
    f.json_answer(url(Region::domestic, Action::reset_password_send), 200, R"({"email_masked":"a***@b.cn"})");
    EXPECT_EQ(*f.services.reset_password_send(Region::domestic, "a@b.cn", Language::zh),
              (CodeSent{"a***@b.cn", 60}));
    f.json_answer(url(Region::overseas, Action::reset_password_send), 200, "{}");
    // Overseas the default is 90 seconds for the same operation.
    EXPECT_EQ(f.services.reset_password_send(Region::overseas, "a@b.cn", Language::zh)->cooldown_seconds, 90u);
    {
        // Overseas, the reset code goes out through the sign-in code path.
        Fixture g;
        g.json_answer(url(Region::overseas, Action::otp_send), 200, R"({"ok":false})");
        auto sent = g.services.send_otp(Region::overseas, "a@b.cn", Language::en);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().code, reason::request_rejected);
    }

    // A reset that answers without tokens succeeds without a sign-in.
    f.json_answer(url(Region::overseas, Action::reset_password_complete), 200, R"({"ok":true})");
    auto reset = f.services.reset_password_complete(Region::overseas, "a@b.cn", "123456", "password2", {});
    ASSERT_TRUE(reset);
    // The result has two layers: the reset succeeded, and the inner value that would hold a
    // sign-in is empty.
    EXPECT_FALSE(*reset);

    // Binding: no access_token member means no sign-in; a broken one is a fault.
    auto bind = [](int status, const std::string& body) {
        // Each answer gets its own client, so the three calls below do not share scripted answers.
        Fixture g;
        g.json_answer(url(Region::domestic, Action::bind_phone_complete), status, body);
        return g.services.bind_phone_complete(Region::domestic, "a@b.cn", "pw", "13800138000", "123456", {},
                                              Language::zh);
    };
    // Completing the binding may answer 201, and without tokens it leaves the user to sign in.
    auto bound = bind(201, "{}");
    ASSERT_TRUE(bound);
    EXPECT_FALSE(*bound);
    // Once access_token is present the answer is held to the full token rules, and here the
    // refresh token is missing.
    auto broken = bind(200, R"({"access_token":"a"})");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, reason::response_invalid);
    auto signed_in = bind(200, tokens_body);
    // Both layers are tested before the value is used: no fault, and a sign-in inside.
    ASSERT_TRUE(signed_in && *signed_in);
    EXPECT_EQ((*signed_in)->tokens.access_token, "acc.1");
}

TEST(ServiceClientChecks, PhoneNumbersAndIdentifiers)
{
    using client_checks::normalize_cn_phone;
    struct Case {
        const char* text;
        std::optional<std::string> number;
    };
    // Spaces, tabs, hyphens and no-break spaces are removed, then one of the prefixes +86, 0086 or
    // 86. What is left must be eleven digits with an accepted start, so "1380013800" is too short,
    // "138001380000" too long, and "12800138000" fails with or without the prefix. A foreign +852
    // number is not shortened to fit. The literal with the no-break space is split so that the hex
    // escape does not swallow the zeros after it.
    const std::vector<Case> cases{
        {"13800138000", "13800138000"},
        {"  138 0013 8000\t", "13800138000"},
        {"138-0013-8000", "13800138000"},
        {"138\xC2\xA0" "00138000", "13800138000"},
        {"+8613800138000", "13800138000"},
        {"008613800138000", "13800138000"},
        {"8613800138000", "13800138000"},
        {"+86 12800138000", std::nullopt},
        {"12800138000", std::nullopt},
        {"1380013800", std::nullopt},
        {"138001380000", std::nullopt},
        {"1380013800a", std::nullopt},
        {"+85213800138000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalize_cn_phone(c.text), c.number);
    }
    // The shortest useful form: one character on each side of the at sign and after the dot.
    EXPECT_TRUE(client_checks::valid_email("a@b.c"));
    // Either side empty, a domain that starts or ends with a dot or has none, a second at sign, a
    // space, and no at sign at all.
    for (const char* bad : {"@b.cn", "a@", "a@.cn", "a@b@c.cn", "a@bcn", "a@b.cn.", "a b@c.cn", "ab"})
        EXPECT_FALSE(client_checks::valid_email(bad)) << bad;
    // Two Chinese characters followed by words with spaces: a new password is not limited to
    // ASCII.
    EXPECT_TRUE(client_checks::valid_password("\xE5\xAF\x86\xE7\xA0\x81 with space"));
    EXPECT_FALSE(client_checks::valid_password(std::string(33, 'x')));
    // 24 zero bytes and 8 letters make 32, one less than the length refused above, so it is the
    // zero bytes that spoil it.
    EXPECT_FALSE(client_checks::valid_password(std::string(24, '\0') + "abcdefgh"));
    // An ideographic space in front and a no-break space behind are trimmed like ordinary ones;
    // the space between the letters stays.
    EXPECT_EQ(client_checks::trim("\xE3\x80\x80 a b \xC2\xA0"), "a b");
}

} // namespace
} // namespace velm::account

/*
 * Checks the browser sign-in path piece by piece: the PKCE values, the authorization URL that
 * carries them, the parsing of the browser's callback, the page sent in reply, and the loopback
 * listener that joins parsing and waiting. Apart from the listener case, the tests call functions
 * directly with fixed strings and open no socket. The fixed state and the request builder are
 * shared, so the parser and the listener are fed the same form of request. Account and website
 * origins come from the region functions, so expectations follow the configured hosts.
 */
#include "account/browser_sign_in.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <thread>

#include "account/account_pages.h"
#include "platform/crypto/base64.h"

namespace velm::account {
namespace {

using Kind = CallbackVerdict::Kind;

constexpr std::uint16_t port = 49152;
// Has 43 characters, the length make_pkce gives its state: 32 bytes in base64url without padding.
// The wrong-state cases depend on this length, one keeping it and one adding a character.
const std::string state(43, 's');

// Each header passed in must bring its own CRLF, because only the blank line that ends the head is
// added here. line_rest starts with its separating space, which lets a case send two spaces or
// another HTTP version. Empty headers leave the request line followed directly by the blank line.
std::string request(std::string target, std::string headers = "Host: 127.0.0.1:49152\r\n", std::string line_rest = " HTTP/1.1")
{
    return "GET " + target + line_rest + "\r\n" + headers + "\r\n";
}

TEST(CallbackRequest, OnlyAWellFormedCallbackWithTheStateIsTaken)
{
    const std::string good = "/account/callback?code=abc.DEF-1&state=" + state;
    // Every refused or denied case expects an empty code, so a code parsed before the fault was
    // found must not leak into the verdict. The length cases need their sums: the 2049-byte code
    // makes a query of 5 + 2049 + 7 + 43 = 2104 bytes, under 4096, so the code's own length is
    // what refuses it. The 4060-byte code makes 6 + 43 + 6 + 4060 = 4115 bytes. The truncated
    // request keeps 40 bytes and ends inside the state key, at "&sta".
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
        const char* code;
    } cases[] = {
        {"the callback", request(good), Kind::code, "abc.DEF-1"},
        {"HTTP/1.0", request(good, "Host: 127.0.0.1:49152\r\n", " HTTP/1.0"), Kind::code, "abc.DEF-1"},
        {"host name in capitals, content-length 0", request(good, "HOST: 127.0.0.1:49152\r\nContent-Length: 0\r\n"), Kind::code,
         "abc.DEF-1"},
        {"percent-encoded code", request("/account/callback?state=" + state + "&code=a%2Fb"), Kind::code, "a/b"},
        {"error with the state", request("/account/callback?error=access_denied&error_description=no&state=" + state), Kind::denied, ""},
        {"error with a space", request("/account/callback?error=access+denied&state=" + state), Kind::refused, ""},
        {"site icon", request("/favicon.ico"), Kind::refused, ""},
        {"POST", "POST " + good + " HTTP/1.1\r\nHost: 127.0.0.1:49152\r\n\r\n", Kind::refused, ""},
        {"two spaces", request(good, "Host: 127.0.0.1:49152\r\n", "  HTTP/1.1"), Kind::refused, ""},
        {"HTTP/2", request(good, "Host: 127.0.0.1:49152\r\n", " HTTP/2"), Kind::refused, ""},
        {"localhost", request(good, "Host: localhost:49152\r\n"), Kind::refused, ""},
        {"another port", request(good, "Host: 127.0.0.1:49153\r\n"), Kind::refused, ""},
        {"no host", request(good, ""), Kind::refused, ""},
        {"host twice", request(good, "Host: 127.0.0.1:49152\r\nHost: 127.0.0.1:49152\r\n"), Kind::refused, ""},
        {"content-length 5", request(good, "Host: 127.0.0.1:49152\r\nContent-Length: 5\r\n"), Kind::refused, ""},
        {"transfer-encoding", request(good, "Host: 127.0.0.1:49152\r\nTransfer-Encoding: chunked\r\n"), Kind::refused, ""},
        {"body after the head", request(good) + "x", Kind::refused, ""},
        {"header without colon", request(good, "Host: 127.0.0.1:49152\r\nbroken\r\n"), Kind::refused, ""},
        {"wrong state, same length", request("/account/callback?code=a&state=" + std::string(43, 't')), Kind::refused, ""},
        {"wrong state length", request("/account/callback?code=a&state=" + state + "s"), Kind::refused, ""},
        {"no state", request("/account/callback?code=a"), Kind::refused, ""},
        {"state twice", request(good + "&state=" + state), Kind::refused, ""},
        {"code and error", request(good + "&error=x"), Kind::refused, ""},
        {"neither", request("/account/callback?state=" + state), Kind::refused, ""},
        {"unknown key", request(good + "&scope=all"), Kind::refused, ""},
        {"description without error", request(good + "&error_description=x"), Kind::refused, ""},
        {"fragment", request(good + "#top"), Kind::refused, ""},
        {"other path", request("/account/callbackx?code=a&state=" + state), Kind::refused, ""},
        {"code with a control", request("/account/callback?code=a%01b&state=" + state), Kind::refused, ""},
        {"code of 2049 bytes", request("/account/callback?code=" + std::string(2049, 'c') + "&state=" + state), Kind::refused, ""},
        {"query over 4096 bytes", request("/account/callback?state=" + state + "&code=" + std::string(4060, 'c')), Kind::refused, ""},
        {"not UTF-8", request(good, "Host: 127.0.0.1:49152\r\nX: \xff\r\n"), Kind::refused, ""},
        {"truncated", request(good).substr(0, 40), Kind::refused, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The port is passed separately because the Host header must name it exactly: 49152 is
        // taken, while 49153 and localhost:49152 are refused.
        auto verdict = parse_callback(c.bytes, port, state);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.code, c.code);
    }
}

TEST(Pkce, TheChallengeIsTheBase64urlSha256OfTheVerifier)
{
    // The worked example of RFC 7636, appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto made = make_pkce();
    ASSERT_TRUE(made);
    // SHA-256 plays no part in these two lengths: 43 base64url characters carry 258 bits, enough
    // for 32 bytes, and the missing padding is why it is not 44.
    EXPECT_EQ(made->verifier.size(), 43u);
    EXPECT_EQ(made->state.size(), 43u);
    // The alphabet leaves out "+", "/" and "=", so the verifier can go into a URL or form without
    // escaping.
    EXPECT_EQ(made->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // The state travels in the authorization URL, while only a hash of the verifier does. Were the
    // two equal, the URL would give the verifier away.
    EXPECT_NE(made->verifier, made->state);
    EXPECT_EQ(made->challenge, pkce_challenge(made->verifier));
    // A failing random source is an answer, not the end of the program.
    auto failed = make_pkce([](std::span<std::uint8_t>) { return false; });
    // Must stop the test when a value came back, since calling error() on an expected that holds a
    // value is undefined.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "reader.account.crypto-unavailable");
}

TEST(Pkce, TheAuthorizationUrlKeepsItsQueryOrder)
{
    // Filled by hand so the whole URL can be compared as one string. The values contain "-" and
    // "_", which must come through unescaped, whereas the redirect address has its ":" and "/"
    // turned into %3A and %2F.
    Pkce pkce;
    pkce.verifier = "v";
    pkce.state = "st-ate_1";
    pkce.challenge = "ch_al-lenge";
    const std::string origin(account_origin(Region::domestic));
    const std::string head = origin + "/app/authorize?app_id=velm-reader&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Faccount%2Fcallback"
                                      "&code_challenge=ch_al-lenge&code_challenge_method=S256&state=st-ate_1";
    // Only the end of the URL varies. With no screen the parameter is left out. With link set, the
    // requested signup screen becomes login and a purpose is put before it, because the user is
    // then expected to have an account already.
    struct Case {
        Language language;
        bool link;
        std::optional<AuthorizationScreen> screen;
        std::string tail;
    } cases[] = {
        {Language::zh, false, std::nullopt, "&lang=zh"},
        {Language::en, false, AuthorizationScreen::signup, "&lang=en&screen=signup"},
        {Language::en, true, AuthorizationScreen::signup, "&lang=en&purpose=existing-account&screen=login"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(authorization_url(Region::domestic, redirect_uri(5000), pkce, c.language, c.link, c.screen), head + c.tail);
}

TEST(OriginalServiceUrl, FixesTheRegionOfAnAccountPage)
{
    const std::string overseas(account_origin(Region::overseas));
    const std::string domestic(account_origin(Region::domestic));
    struct Case {
        std::string url;
        std::optional<Region> region;
    } cases[] = {
        {overseas + "/zh/login", Region::overseas},
        {domestic + "/me?x=1#f", Region::domestic},
        {overseas + "/app/authorize", Region::overseas},
        {"http" + overseas.substr(5) + "/login", std::nullopt},
        {"https://user@" + overseas.substr(8) + "/login", std::nullopt},
        {overseas + "/settings", std::nullopt},
        {"https://elsewhere.example/login", std::nullopt},
        {overseas + "/login" + std::string(8200, 'x'), std::nullopt},
    };
    for (const auto& c : cases) {
        // Shortened because the last address runs to more than 8200 characters and would swamp a
        // failure message.
        SCOPED_TRACE(c.url.substr(0, 80));
        EXPECT_EQ(original_service_region(c.url), c.region);
    }
}

TEST(CallbackReply, ThePageAndItsHeaders)
{
    const std::string accepted = callback_reply(true);
    const std::string refused = callback_reply(false);
    EXPECT_TRUE(accepted.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "));
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 Bad Request\r\n"));
    // Must match the page's inline script byte for byte. A browser runs an inline script under a
    // hash policy only if its SHA-256 equals the one in the header, so even a changed space needs
    // a new hash. The script replaces the address with the bare path, which takes the code and
    // state out of the address bar.
    const std::string script = "try{history.replaceState(null,'','/account/callback')}catch{}";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    EXPECT_NE(accepted.find("script-src 'sha256-" + crypto::base64_encode(digest) + "'"), std::string::npos);
    // The 4 skips the blank line's CRLF pair, and the 16 below skips "Content-Length: ". stoul
    // stops at the carriage return, so the declared length can be compared with the bytes that
    // really follow the head.
    auto body_at = accepted.find("\r\n\r\n") + 4;
    auto length_at = accepted.find("Content-Length: ") + 16;
    EXPECT_EQ(std::stoul(accepted.substr(length_at)), accepted.size() - body_at);
    EXPECT_TRUE(accepted.substr(body_at).starts_with("<!doctype html><html lang=\"zh\"><meta charset=\"utf-8\">"));
    EXPECT_NE(accepted.find("Authorization received."), std::string::npos);
    EXPECT_NE(refused.find("This callback was not accepted."), std::string::npos);
}

TEST(CallbackListener, AnOverlongRequestIsCutOffAndTheWaitGoesOn)
{
    auto listener = CallbackListener::open();
    ASSERT_TRUE(listener);
    std::atomic<bool> cancel{false};
    // The client needs its own thread because wait blocks the test thread. It captures the port by
    // value, so it does not touch the listener object.
    std::thread client([port = listener->port()] {
        // A request head that never ends: the listener stops reading at its bound.
        auto send = [port](const std::string& text) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // MSG_NOSIGNAL matters here: the listener may close while the long request is still
            // being sent, and a plain send would then raise SIGPIPE and end the test program.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
                char sink[2048];
                // Reads until the listener closes the connection, so the good request is sent only
                // after the overlong one is finished with.
                while (::recv(fd, sink, sizeof sink, 0) > 0) {
                }
            }
            ::close(fd);
        };
        send("GET /account/callback?" + std::string(20'000, 'a'));
        // The Host header is built from the port the listener really got, since the default header
        // of the helper names 49152 and would be refused.
        send(request("/account/callback?code=ok&state=" + state, "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"));
    });
    CallbackLimits limits;
    // Keeps one stuck connection to 1.5 s of the 10 s deadline, leaving time for the good request
    // behind it.
    limits.per_connection = std::chrono::milliseconds(1500);
    auto code = listener->wait(state, cancel, std::chrono::steady_clock::now() + std::chrono::seconds(10), limits);
    // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
    // joinable thread terminates the program.
    client.join();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, "ok");

    // Nothing else arrives: the deadline ends the wait; a cancel ends it sooner.
    auto late = listener->wait(state, cancel, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    EXPECT_EQ(late.error(), "reader.account.callback-timeout");
    // Set before the call and paired with a deadline 10 s away, so the error code shows that the
    // flag, not the clock, ended the wait.
    cancel = true;
    auto cancelled = listener->wait(state, cancel, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(cancelled.error(), "reader.account.cancelled");
}

TEST(AccountPages, AddressesByRegionAndLanguage)
{
    const std::string com(account_origin(Region::overseas));
    const std::string cn(account_origin(Region::domestic));
    const std::string web_com(website_origin(Region::overseas));
    const std::string web_cn(website_origin(Region::domestic));
    // Region and language do not combine evenly. Overseas account pages add /zh for Chinese, while
    // the domestic reset page stays under /zh even in English and names the language only in the
    // query. The domestic website has a single root page, so English is dropped there.
    struct Case {
        std::string actual;
        std::string expected;
    } cases[] = {
        {profile_page_url(Region::domestic, Language::en), cn + "/me?lang=en"},
        {profile_page_url(Region::overseas, Language::en), com + "/me?lang=en"},
        {profile_page_url(Region::overseas, Language::zh), com + "/zh/me?lang=zh"},
        {reset_page_url(Region::domestic, Language::en), cn + "/zh/reset?lang=en"},
        {reset_page_url(Region::overseas, Language::en), com + "/reset-password?lang=en"},
        {reset_page_url(Region::overseas, Language::zh), com + "/zh/reset-password?lang=zh"},
        {website_page_url(Region::domestic, Language::en), web_cn + "/"},
        {website_page_url(Region::overseas, Language::en), web_com + "/en"},
        {website_page_url(Region::overseas, Language::zh), web_com + "/zh"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

} // namespace
} // namespace velm::account

/*
 * Runs the browser side of an authorization-code sign-in with PKCE, from the fresh secrets to the
 * code that comes back. The listener has to be opened first, because its port is part of the
 * redirect address that goes into the authorization URL. `wait` then takes loopback connections
 * one at a time, reads a request head, has `parse_callback` judge it against the port and the
 * expected state, and answers with a small page. A refused request leaves it waiting; a code, a
 * denial, cancellation, the deadline or a socket error ends it. The verifier stays out of the URL,
 * which carries its hash.
 */
#include "account/browser_sign_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <thread>
#include <vector>

#include "account/service_client_checks.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"

namespace velm::account {

namespace {

// Overwrites the characters and then empties the string. The cleansing has to come first: after
// `clear` the size is 0 and nothing would be overwritten. `OPENSSL_cleanse` is used because a
// compiler may drop a plain `memset` on memory that is not read again.
void wipe(std::string& text)
{
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// Compares header names without regard to ASCII case and independently of the locale; bytes
// outside A-Z have to match exactly.
bool ascii_equal_ci(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Strips the spaces and tabs HTTP allows around a header value. A value made of nothing else
// becomes empty.
std::string_view trim_ows(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Strict UTF-8 check that rebuilds each code point, so that overlong forms, surrogates and values
// above U+10FFFF are refused. For example C3 A9 has one extra byte: 0xC3 & 0x1F is 3, and (3 << 6)
// | 0x29 gives U+00E9. Empty text is valid.
bool valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the number of continuation bytes; 9 marks a byte that
        // cannot start a sequence, such as a stray 0x80.
        std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
        // Lead bytes C0 and C1 could only begin overlong two-byte forms, hence the 0xC2 bound. The
        // last test refuses a sequence cut off by the end of the text, so the loop below can read
        // `text[i + k]` without a check of its own.
        if (extra == 9 || (extra && c < 0xC2) || i + extra >= text.size() + (extra ? 0 : 1))
            return false;
        std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Three bytes must encode at least U+0800 and four at least U+10000; smaller values had a
        // shorter form. E0 80 80, for instance, rebuilds to 0 and is refused.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

// Value of a hex digit in either case, or -1, which `form_decode` takes as "not an escape".
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Form decoding as browsers and URL libraries do it: "+" is a space, a valid
// "%XX" is its byte, anything else stays as written.
std::string form_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0
                   && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Empty text passes, so a caller that needs content has to check for it separately.
bool only_chars(std::string_view text, bool (*allowed)(char))
{
    for (char c : text)
        if (!allowed(c))
            return false;
    return true;
}

// Replaces the history entry with the bare path, so the code and state do not stay in the address
// bar. `callback_reply` both embeds this text and hashes it for the content security policy, so
// the two uses must remain byte for byte the same.
constexpr std::string_view reply_script = "try{history.replaceState(null,'','/account/callback')}catch{}";
constexpr std::string_view accepted_message =
    "授权已接收，请返回 VELM Reader。<br>Authorization received. Return to VELM Reader.";
constexpr std::string_view refused_message =
    "此回调未被接受，请返回 VELM Reader。<br>This callback was not accepted. Return to VELM Reader.";

} // namespace

// Exact, case-sensitive match; other text gives nullopt, and `authorization_url` adds no screen
// parameter for an empty screen.
std::optional<AuthorizationScreen> parse_screen(std::string_view text)
{
    if (text == "login")
        return AuthorizationScreen::login;
    if (text == "signup")
        return AuthorizationScreen::signup;
    return std::nullopt;
}

// Clears the verifier on every way out of a sign-in. The state and the challenge are left alone,
// since both travel in the URL anyway.
Pkce::~Pkce()
{
    wipe(verifier);
}

// Lets a caller drop the verifier before the object ends; the destructor then finds an empty
// string, which is harmless.
void Pkce::wipe_verifier()
{
    wipe(verifier);
}

// Has the shape `make_pkce` expects of its random source: fill the span, and report false when no
// random bytes could be had.
bool system_random(std::span<std::uint8_t> out)
{
    return crypto::try_random_bytes(out);
}

// Turns standard base64 into the unpadded URL alphabet. 32 bytes encode to 44 characters with one
// "=", so 43 remain.
std::string base64url(std::span<const std::uint8_t> bytes)
{
    std::string text = crypto::base64_encode(bytes);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

// The S256 method hashes the verifier's text as it will be sent, not the random bytes it was
// encoded from; hashing the bytes would give a challenge the service cannot match.
std::string pkce_challenge(std::string_view verifier)
{
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url(digest);
}

// Draws verifier and state independently, 32 bytes each, so that the state, which is visible in
// the URL, tells nothing about the verifier.
std::expected<Pkce, std::string_view> make_pkce(const RandomSource& random)
{
    std::array<std::uint8_t, 32> verifier_bytes{};
    std::array<std::uint8_t, 32> state_bytes{};
    bool drawn = random(verifier_bytes) && random(state_bytes);
    Pkce pkce;
    if (drawn) {
        pkce.verifier = base64url(verifier_bytes);
        pkce.state = base64url(state_bytes);
    }
    // Both buffers are cleansed before the failure return, because the first draw may have
    // succeeded when the second did not.
    OPENSSL_cleanse(verifier_bytes.data(), verifier_bytes.size());
    OPENSSL_cleanse(state_bytes.data(), state_bytes.size());
    if (!drawn)
        return std::unexpected(std::string_view("reader.account.crypto-unavailable"));
    pkce.challenge = pkce_challenge(pkce.verifier);
    return pkce;
}

// Form encoding for query values, the counterpart of `form_decode`: "a b/c" becomes "a+b%2Fc".
// Working on unsigned bytes keeps the shift and mask in 0 to 15 for non-ASCII text, which is
// escaped byte by byte.
std::string form_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '*')
            out += ch;
        else if (c == ' ')
            out += '+';
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// The path here, the target prefix and the Host value checked by `parse_callback` describe the
// same address and have to change together.
std::string redirect_uri(std::uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/account/callback";
}

std::string authorization_url(Region region, const std::string& redirect, const Pkce& pkce, Language language,
    bool service_link, std::optional<AuthorizationScreen> screen)
{
    std::string url = std::string(account_origin(region)) + "/app/authorize";
    url += "?app_id=velm-reader";
    url += "&redirect_uri=" + form_encode(redirect);
    url += "&code_challenge=" + form_encode(pkce.challenge);
    url += "&code_challenge_method=S256";
    url += "&state=" + form_encode(pkce.state);
    url += "&lang=" + std::string(short_locale(language));
    // Linking an existing account fixes the login screen, so `screen` is ignored in that case.
    if (service_link)
        url += "&purpose=existing-account&screen=login";
    else if (screen)
        url += std::string("&screen=") + (*screen == AuthorizationScreen::login ? "login" : "signup");
    return url;
}

std::optional<Region> original_service_region(std::string_view url)
{
    if (url.size() > 8'192 || !url.starts_with("https://"))
        return std::nullopt;
    std::string_view rest = url.substr(8);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // An "@" would put user information before the real host, so such an authority is refused
    // outright instead of being taken apart.
    if (authority.find('@') != std::string_view::npos || authority.empty())
        return std::nullopt;
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    std::string_view path = tail.substr(0, tail.find_first_of("?#"));
    if (path != "/me" && path != "/login" && path != "/zh/me" && path != "/zh/login" && path != "/app/authorize")
        return std::nullopt;
    // The origin as a URL library serialises it: lower-case host, default port dropped.
    std::string origin = "https://";
    for (char c : authority)
        origin += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (origin.ends_with(":443"))
        origin.resize(origin.size() - 4);
    for (Region region : {Region::overseas, Region::domestic})
        if (origin == account_origin(region))
            return region;
    return std::nullopt;
}

// Judges one complete request head in the order request line, headers, query. The default verdict
// is the refusal, and a request has to pass every check to get another one. Values are decoded
// into strings of their own, so a returned code does not depend on the request's memory.
CallbackVerdict parse_callback(std::string_view request, std::uint16_t port, std::string_view expected_state)
{
    const CallbackVerdict refused;
    if (request.size() < 4 || request.size() > 8'192 || !request.ends_with("\r\n\r\n") || !valid_utf8(request))
        return refused;
    auto line_end = request.find("\r\n");
    std::string_view first = request.substr(0, line_end);
    auto sp1 = first.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
    // Exactly two spaces must split the request line into method, target and version.
    if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos)
        return refused;
    std::string_view method = first.substr(0, sp1);
    std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = first.substr(sp2 + 1);
    if (method != "GET" || (version != "HTTP/1.1" && version != "HTTP/1.0") ||
        !target.starts_with("/account/callback?"))
        return refused;

    std::optional<std::string_view> host;
    std::size_t at = line_end + 2;
    // The head is known to end in a blank line, so `find` has a line end to return until the loop
    // breaks there.
    while (at < request.size()) {
        auto next = request.find("\r\n", at);
        std::string_view line = request.substr(at, next - at);
        at = next + 2;
        if (line.empty())
            break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return refused;
        std::string_view name = line.substr(0, colon);
        std::string_view value = trim_ows(line.substr(colon + 1));
        if (ascii_equal_ci(name, "host")) {
            // A repeated Host header is refused rather than letting the first or last one win.
            if (host)
                return refused;
            host = value;
        } else if (ascii_equal_ci(name, "content-length")) {
            if (value != "0")
                return refused;
        } else if (ascii_equal_ci(name, "transfer-encoding")) {
            return refused;
        }
    }
    // The browser must have addressed this very listener by its numeric address and port. A
    // request sent under another host name that resolves to loopback fails here, as does one
    // without a Host header.
    if (!host || *host != "127.0.0.1:" + std::to_string(port))
        return refused;

    if (target.find('#') != std::string_view::npos)
        return refused;
    std::string_view query = target.substr(std::string_view("/account/callback?").size());
    if (query.size() > 4'096)
        return refused;

    std::optional<std::string> code, state, error, error_uri, error_description;
    std::size_t pos = 0;
    // The end is marked by moving `pos` one past the size. For "code=x&state=y", 14 characters,
    // `pos` goes 0, 7, 15 and the loop stops. Empty pairs, as after a trailing "&", are skipped.
    while (pos <= query.size()) {
        auto amp = query.find('&', pos);
        std::string_view pair = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        pos = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
        if (pair.empty())
            continue;
        auto eq = pair.find('=');
        std::string key = form_decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        std::optional<std::string>* slot = key == "code"                ? &code
                                           : key == "state"             ? &state
                                           : key == "error"             ? &error
                                           : key == "error_uri"         ? &error_uri
                                           : key == "error_description" ? &error_description
                                                                        : nullptr;
        // Unknown keys and repeated keys both refuse the callback. Keys are compared after
        // decoding, so an escaped spelling of "code" counts as the same key.
        if (!slot || *slot)
            return refused;
        *slot = std::move(value);
    }
    // The two detail fields are accepted only alongside an error and up to 2048 decoded bytes;
    // their content is not used further.
    if ((error_description && (!error || error_description->size() > 2'048)) ||
        (error_uri && (!error || error_uri->size() > 2'048)))
        return refused;
    // The state ties the callback to this sign-in. `CRYPTO_memcmp` takes the same time wherever
    // the first difference lies, and it needs equal lengths, so the size is compared first.
    if (!state || state->size() != expected_state.size() ||
        CRYPTO_memcmp(state->data(), expected_state.data(), expected_state.size()) != 0)
        return refused;
    // Exactly one of code and error must be present; both or neither is refused.
    if (code.has_value() == error.has_value())
        return refused;
    // A well-formed error becomes a denial without passing on its text; a malformed one is a mere
    // refusal, which leaves `wait` listening.
    if (error) {
        bool well_formed = client_checks::valid_text(*error, 128) && only_chars(*error, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                   c == '_';
        });
        return well_formed ? CallbackVerdict{CallbackVerdict::Kind::denied, {}} : refused;
    }
    // Printable ASCII without the space. An unescaped "+" in the query has already been decoded to
    // a space and is therefore refused, while "%2B" arrives as "+" and passes.
    if (!client_checks::valid_text(*code, 2'048) || !only_chars(*code, [](char c) { return c >= '!' && c <= '~'; }))
        return refused;
    return CallbackVerdict{CallbackVerdict::Kind::code, std::move(*code)};
}

std::string callback_reply(bool accepted)
{
    std::string body = "<!doctype html><html lang=\"zh\"><meta charset=\"utf-8\"><meta name=\"referrer\" "
                       "content=\"no-referrer\"><title>VELM Reader</title><script>";
    body += reply_script;
    body += "</script><p>";
    body += accepted ? accepted_message : refused_message;
    body += "</p></html>";
    // The policy blocks everything except the script with this hash. The digest goes in as
    // standard base64, not the URL form, as the header's syntax asks.
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(reply_script.data()), reply_script.size(), digest.data());
    std::string head = accepted ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
    head += "Content-Type: text/html; charset=utf-8\r\n";
    // `size` counts bytes, which is what the header needs for a body with multi-byte characters.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    head += "Referrer-Policy: no-referrer\r\n";
    head += "Content-Security-Policy: default-src 'none'; script-src 'sha256-" + crypto::base64_encode(digest) +
            "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n";
    head += "Connection: close\r\n\r\n";
    return head + body;
}

std::expected<CallbackListener, std::string_view> CallbackListener::open()
{
    const auto failed = std::unexpected(std::string_view("reader.account.transport-failed"));
    // A non-blocking listener makes `accept4` return at once when nobody is connecting, which lets
    // `wait` look at the cancel flag and the deadline.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return failed;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 leaves the choice to the kernel; `getsockname` then reads back the port that
    // `redirect_uri` and the Host check need.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ntohs(address.sin_port) < 1024) {
        ::close(fd);
        return failed;
    }
    return CallbackListener(fd, ntohs(address.sin_port));
}

// Leaves -1 in the source, so the descriptor is closed once, by the object that now holds it.
CallbackListener::CallbackListener(CallbackListener&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_port(other.m_port)
{
}

CallbackListener::~CallbackListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {

// Reads one request: stops at the end of the head, at end of stream, when the
// connection's time is up, when the cancel flag is set, or once more than
// `max_request` bytes came in (then the request is refused as too long).
std::optional<std::string> read_request(int fd, const std::atomic<bool>& cancel,
    std::chrono::steady_clock::time_point deadline, const CallbackLimits& limits)
{
    std::string collected;
    char piece[1024];
    for (;;) {
        if (cancel.load(std::memory_order_acquire))
            return std::nullopt;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        auto slice = std::min(remaining, limits.read_slice);
        pollfd waiting{fd, POLLIN, 0};
        // Sleeps one slice at most, so that cancellation is noticed while a client stays silent.
        // Under a millisecond remaining rounds down to 0, and the minimum of 1 keeps the loop from
        // spinning.
        int ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(1, slice.count())));
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        auto got = ::recv(fd, piece, sizeof piece, 0);
        // The client closed its side. What came so far may be an incomplete head, which
        // `parse_callback` refuses for lacking the final blank line.
        if (got == 0)
            return collected;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return std::nullopt;
        }
        collected.append(piece, static_cast<std::size_t>(got));
        if (collected.size() > limits.max_request)
            return std::nullopt;
        if (collected.find("\r\n\r\n") != std::string::npos)
            return collected;
    }
}

// Sends the page on a best-effort basis within 250 ms in total. The result is not reported,
// because the verdict is settled before the reply is written.
void write_reply(int fd, const std::string& reply)
{
    std::size_t sent = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (sent < reply.size()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return;
        pollfd waiting{fd, POLLOUT, 0};
        // The cast cuts off fractions of a millisecond; the added 1 keeps the last wait from
        // becoming a poll that returns immediately.
        int ready = ::poll(&waiting, 1,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        // `MSG_NOSIGNAL` turns a browser that has already hung up into an error return; otherwise
        // SIGPIPE could end the process.
        auto wrote = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        sent += static_cast<std::size_t>(wrote);
    }
}

} // namespace

// Returns the authorization code or a reason code. Stray requests, such as a browser asking for an
// icon, get the refusal page and do not use up the sign-in.
std::expected<std::string, std::string_view> CallbackListener::wait(std::string_view expected_state,
    const std::atomic<bool>& cancel, std::chrono::steady_clock::time_point deadline, const CallbackLimits& limits) const
{
    for (;;) {
        if (cancel.load(std::memory_order_acquire))
            return std::unexpected(std::string_view("reader.account.cancelled"));
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::unexpected(std::string_view("reader.account.callback-timeout"));
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        int connection = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
        if (connection < 0) {
            // No one waiting, an interrupted call, or a client that gave up before being accepted
            // are passing conditions; other errors mean the listener itself is unusable.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
                std::this_thread::sleep_for(limits.accept_pause);
                continue;
            }
            return std::unexpected(std::string_view("reader.account.transport-failed"));
        }
        bool loopback = false;
        if (peer.ss_family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
            // The top byte of the address in host order is 127 for the whole loopback range.
            loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
        } else if (peer.ss_family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
            loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
        }
        if (!loopback) {
            ::close(connection);
            continue;
        }
        // Connections are served one after another, so each gets a limit of its own; a silent
        // client cannot hold up the real callback until the overall deadline.
        auto connection_deadline = std::min(deadline, std::chrono::steady_clock::now() + limits.per_connection);
        auto request = read_request(connection, cancel, connection_deadline, limits);
        // No request, whether through timeout, excess length or cancellation, counts as a refusal.
        // After a cancellation the next turn of the loop returns the cancelled code.
        CallbackVerdict verdict = request ? parse_callback(*request, m_port, expected_state) : CallbackVerdict{};
        write_reply(connection, callback_reply(verdict.kind == CallbackVerdict::Kind::code));
        ::close(connection);
        // The raw request still contains the code and state. It can be wiped here because the
        // verdict holds its own copy of the code.
        if (request)
            wipe(*request);
        if (verdict.kind == CallbackVerdict::Kind::code)
            return std::move(verdict.code);
        if (verdict.kind == CallbackVerdict::Kind::denied)
            return std::unexpected(std::string_view("reader.account.authorization-denied"));
    }
}

} // namespace velm::account

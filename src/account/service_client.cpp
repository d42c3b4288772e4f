/*
 * Talks to the account service over HTTP and turns its JSON answers into typed results or a Fault
 * with a reason code. The request methods of HttpServices check their input where they have rules
 * for it, build a JSON body and hand it to call(), which sends it and vets status, headers, size
 * and syntax; the parse_ functions then judge the fields. Service profiles take their own path
 * through resolve_service_with_timeout(), with a smaller body limit and separate fault codes. The
 * object holds just the client, a clock and a sleep function, and its request methods are const,
 * so no session is kept here: callers pass tokens in and store what comes back.
 */
#include "account/service_client.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "account/service_client_checks.h"
#include "file_io/strict_json.h"
#include "platform/http/curl_client.h"
#include "account/service_profile.h"

namespace velm::account {

namespace {

constexpr std::chrono::milliseconds connect_timeout{10'000};
constexpr std::chrono::milliseconds request_timeout{30'000};
constexpr std::size_t success_body_limit = 65'536;
constexpr std::size_t failure_body_limit = 4'096;
constexpr std::size_t profile_body_limit = 8'192;
// Applies to one token in bytes. Two tokens of full size take 32,768 bytes, which leaves room for
// the rest of the answer within success_body_limit.
constexpr std::size_t token_limit = 16'384;

// Decodes one UTF-8 sequence at `i`; false on a malformed one.
bool next_code_point(std::string_view text, std::size_t& i, char32_t& code)
{
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the number of continuation bytes; 4 is no real length but marks a byte
    // that cannot start a sequence, such as a stray 0x80 or 0xFF. The test that follows must come
    // before the loop, which reads up to text[i + extra].
    std::size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (extra == 4 || (extra > 0 && i + extra >= text.size()))
        return false;
    code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k <= extra; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return false;
        code = (code << 6) | (next & 0x3F);
    }
    // Each length has a smallest code point it may carry, so an overlong form fails: E0 80 AF
    // decodes to 0x2F, below 0x800. The index `i` moves on only after all checks pass, which
    // leaves it on the bad sequence when the result is false.
    static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    i += extra + 1;
    return true;
}

bool control_or_space(char32_t c)
{
    // Covers the ASCII and C1 control characters together with the Unicode spaces and line
    // separators, so a token cannot carry a blank that merely looks different from 0x20.
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
        || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_integer(const nlohmann::json& value)
{
    // True for signed and unsigned JSON integers but not for floating point, so a lifetime written
    // as 3600.0 is refused while 3600 is accepted.
    return value.is_number_integer();
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // A JSON integer can be held as signed or unsigned. The signed form is read as int64 first and
    // converted only when it is not negative, since -1 would otherwise become a huge unsigned
    // number.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    // Null stands for both "not an object" and "no such key", so callers can look up nested fields
    // without testing each level. The pointer refers into `object` and is valid only while that
    // value lives unchanged.
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = member(object, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::string> bounded_string(const nlohmann::json& object, const char* key, std::size_t limit)
{
    const std::string* text = string_member(object, key);
    // The limit counts bytes. A longer text is dropped as a whole instead of being cut, which
    // could split a UTF-8 sequence.
    if (text && text->size() <= limit)
        return *text;
    return std::nullopt;
}

bool ok_is_false(const nlohmann::json& object)
{
    const nlohmann::json* ok = member(object, "ok");
    // Only an explicit boolean false counts as a refusal. A missing "ok" or one of another type
    // passes here, unlike in logout(), which insists on true.
    return ok && ok->is_boolean() && !ok->get<bool>();
}

std::optional<nlohmann::json> parse_json(const std::vector<std::uint8_t>& body, std::size_t limit)
{
    // The body is cut at the limit, not refused. An error object that runs past failure_body_limit
    // is then incomplete JSON, and call() falls back to the HTTP status. For successful answers
    // the size has already been checked, so nothing is cut.
    std::size_t size = std::min(body.size(), limit);
    // Bounded nesting: a reply nested past it is not one we can read.
    return file_io::parse_strict_json(std::string_view(reinterpret_cast<const char*>(body.data()), size),
                                      file_io::DuplicateKeys::keep_last);
}

std::string form_encode(std::string_view text)
{
    // Form encoding for query values: a space becomes '+', and bytes outside the listed characters
    // become '%' with two upper-case hex digits. It works byte by byte, so "é" in UTF-8 (C3 A9)
    // gives "%C3%A9". The unsigned loop variable matters, because c >> 4 on a negative char would
    // index outside `hex`.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '*')
            out += static_cast<char>(c);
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

} // namespace

bool plain_token_text(std::string_view text, std::size_t max_bytes)
{
    // Rejects empty text and measures bytes, not characters. The rule serves received tokens and
    // ids as well as the bearer that call() puts in a header, where a line break would end the
    // header line early.
    if (text.empty() || text.size() > max_bytes)
        return false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        if (!next_code_point(text, i, code) || control_or_space(code))
            return false;
    }
    return true;
}

std::string_view action_path(Action action, Region region)
{
    // The region changes only the two password reset paths. Overseas, the reset code is requested
    // on the same path as the sign-in code, so the "purpose" field in the body has to tell the two
    // apart.
    bool domestic = region == Region::domestic;
    switch (action) {
    case Action::me: return "/api/v1/me";
    case Action::login: return "/api/v1/auth/login";
    case Action::logout: return "/api/v1/auth/logout";
    case Action::refresh: return "/api/v1/auth/refresh";
    case Action::exchange: return "/api/v1/app/token";
    case Action::otp_send: return "/api/v1/auth/email-otp/send";
    case Action::otp_verify: return "/api/v1/auth/email-otp/verify";
    case Action::register_precheck: return "/api/v1/auth/register/precheck";
    case Action::register_phone_otp_send: return "/api/v1/auth/register/phone-otp/send";
    case Action::register_email_otp_send: return "/api/v1/auth/register/email-otp/send";
    case Action::register_complete: return "/api/v1/auth/register/complete";
    case Action::bind_phone_send: return "/api/v1/auth/bind-phone/send";
    case Action::bind_phone_complete: return "/api/v1/auth/bind-phone/complete";
    case Action::reset_password_send:
        return domestic ? "/api/v1/auth/reset-password" : "/api/v1/auth/email-otp/send";
    case Action::reset_password_complete:
        return domestic ? "/api/v1/auth/complete-password-reset" : "/api/v1/auth/reset-password/complete";
    }
    // The switch has no default label, which lets compilers warn when a new Action lacks a case.
    // This return is reached only by a value outside the enumerators.
    return "/api/v1/me";
}

std::optional<std::string> clean_header(const http::Response& response, const std::string& lower_name)
{
    const std::string* value = response.header(lower_name);
    if (value == nullptr)
        return std::nullopt;
    // Header text may hold only printable ASCII and tabs. A value with any other byte is reported
    // as if the header were absent: for the content type that fails the envelope, for the content
    // length it means no length was declared.
    for (unsigned char c : *value)
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return std::nullopt;
    return *value;
}

Outcome<void> response_envelope(int status, const std::optional<std::string>& content_type,
                                const std::optional<std::string>& content_length)
{
    const Fault invalid{reason::response_invalid};
    if (status != 200 || !content_type)
        return std::unexpected(invalid);
    // Parameters after ';' are ignored and letter case does not matter, so "Application/JSON;
    // charset=utf-8" passes while "application/problem+json" does not. Without a ';' find()
    // returns npos and substr() keeps the whole value.
    std::string_view media = std::string_view(*content_type).substr(0, content_type->find(';'));
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t'))
        media.remove_prefix(1);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t'))
        media.remove_suffix(1);
    constexpr std::string_view json_type = "application/json";
    if (media.size() != json_type.size())
        return std::unexpected(invalid);
    for (std::size_t i = 0; i < media.size(); ++i) {
        char c = media[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != json_type[i])
            return std::unexpected(invalid);
    }
    if (content_length) {
        if (content_length->empty())
            return std::unexpected(invalid);
        std::uint64_t length = 0;
        for (char c : *content_length) {
            if (c < '0' || c > '9')
                return std::unexpected(invalid);
            auto digit = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying that length * 10 + digit still fits in 64 bits, so a very
            // long row of digits cannot wrap round to a small number and slip under the limit
            // below.
            if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return std::unexpected(invalid);
            length = length * 10 + digit;
        }
        // A declared 65,536 is accepted and 65,537 is refused. This looks only at the header;
        // callers check the size of the received body themselves.
        if (length > success_body_limit)
            return std::unexpected(invalid);
    }
    return {};
}

Outcome<Tokens> parse_tokens(const nlohmann::json& object, std::uint64_t now_ms)
{
    const Fault invalid{reason::response_invalid};
    const std::string* access = string_member(object, "access_token");
    const std::string* refresh = string_member(object, "refresh_token");
    if (!access || !plain_token_text(*access, token_limit) || !refresh || !plain_token_text(*refresh, token_limit))
        return std::unexpected(invalid);
    const nlohmann::json* expires_in = member(object, "expires_in");
    auto seconds = expires_in && is_integer(*expires_in) ? non_negative_integer(*expires_in) : std::nullopt;
    // The lifetime must be 1 to 86,400 seconds, one day at most. That also keeps the
    // multiplication by 1000 far from overflow.
    if (!seconds || *seconds < 1 || *seconds > 86'400)
        return std::unexpected(invalid);
    std::uint64_t span = *seconds * 1000;
    if (now_ms > std::numeric_limits<std::uint64_t>::max() - span)
        return std::unexpected(invalid);
    std::uint64_t expires_at = now_ms + span;
    // Tokens stores the expiry as a signed 64-bit number, so a sum that fits only in the unsigned
    // type is refused before the cast. With now_ms = 1,700,000,000,000 and 3,600 seconds the
    // expiry is 1,700,003,600,000.
    if (expires_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(invalid);
    return Tokens{*access, *refresh, static_cast<std::int64_t>(expires_at)};
}

Outcome<Identity> parse_identity(const nlohmann::json& object)
{
    const Fault invalid{reason::identity_invalid};
    static const nlohmann::json null_value;
    const nlohmann::json* user = member(object, "user");
    const nlohmann::json* session = member(object, "session");
    // A missing "user" or "session" is replaced by JSON null, on which string_member() finds
    // nothing. The required fields below then fail in one place, and the optional ones can be
    // looked up without more null tests.
    if (!user)
        user = &null_value;
    if (!session)
        session = &null_value;
    const std::string* id = string_member(*user, "id");
    const std::string* session_id = string_member(*session, "session_id");
    const std::string* session_app = string_member(*session, "app_id");
    // The user id, the session id and the app id are required, and the session must belong to this
    // app. A valid session of another app gives identity_invalid.
    if (!id || !plain_token_text(*id, 256) || !session_id || !plain_token_text(*session_id, 512) || !session_app
        || *session_app != app_id)
        return std::unexpected(invalid);

    Identity identity;
    identity.user.id = *id;
    identity.session_id = *session_id;
    const nlohmann::json* profile = member(object, "profile");
    const std::string* display = profile ? string_member(*profile, "display_name") : nullptr;
    // The name in "profile" wins over the one in "user". The fallback is taken only when the first
    // is missing or not a string; a profile name over 128 bytes leaves the display name unset.
    // Neither the name nor the address below can fail the identity.
    if (!display)
        display = string_member(*user, "display_name");
    if (display && display->size() <= 128)
        identity.user.display_name = *display;
    const std::string* email = string_member(*user, "email");
    if (!email)
        email = string_member(*user, "email_masked");
    if (email && email->size() <= 320)
        identity.user.email = *email;
    return identity;
}

Outcome<CodeSent> parse_code_sent(const nlohmann::json& object, std::string_view target_member,
                                  std::size_t target_limit, std::uint64_t default_cooldown)
{
    if (ok_is_false(object))
        return std::unexpected(Fault{reason::request_rejected});
    CodeSent sent;
    sent.target_masked = bounded_string(object, std::string(target_member).c_str(), target_limit);
    const nlohmann::json* cooldown = member(object, "cooldown_seconds");
    auto seconds = cooldown && is_integer(*cooldown) ? non_negative_integer(*cooldown) : std::nullopt;
    // A reported cooldown is capped at ten minutes: 900 becomes 600, and 0 stays 0. A missing,
    // negative or non-integer value takes the caller's default instead, which is not capped.
    sent.cooldown_seconds = seconds ? std::min<std::uint64_t>(*seconds, 600) : default_cooldown;
    return sent;
}

Outcome<SignIn> parse_sign_in(const nlohmann::json& object, std::uint64_t now_ms)
{
    auto tokens = parse_tokens(object, now_ms);
    if (!tokens)
        return std::unexpected(tokens.error());
    auto identity = parse_identity(object);
    // Tokens are required, but an unusable identity does not fail the sign-in; it is just left
    // empty. me() can ask for the identity with the new access token.
    return SignIn{std::move(*tokens), identity ? std::optional<Identity>(std::move(*identity)) : std::nullopt};
}

HttpServices::HttpServices(std::shared_ptr<http::Client> client, Clock clock, Sleep sleep)
    : m_client(std::move(client))
    , m_clock(std::move(clock))
    , m_sleep(std::move(sleep))
{
    // An empty sleep function is replaced here, so me() can call m_sleep without a test. An empty
    // clock is left as it is and handled in now().
    if (!m_sleep)
        m_sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

std::uint64_t HttpServices::now() const
{
    if (m_clock)
        return m_clock();
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A system clock set before 1970 gives a negative count; it becomes 0, because the cast would
    // turn it into a time far in the future.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

// Overwrites every text in `value` before its memory goes back.
void cleanse_texts(nlohmann::json& value)
{
    if (value.is_string()) {
        // get_ref() gives the stored string itself, so the overwrite hits the real buffer and not
        // a copy. OPENSSL_cleanse is used because a plain memset on memory about to be freed may
        // be optimised away. Object keys are not touched, only values.
        auto& text = value.get_ref<std::string&>();
        OPENSSL_cleanse(text.data(), text.size());
    } else if (value.is_structured()) {
        for (auto& item : value)
            cleanse_texts(item);
    }
}

struct CleansedOnExit {
    // Held by reference, so the destructor clears the caller's optional itself, on whichever path
    // the scope is left.
    std::optional<nlohmann::json>& body;
    ~CleansedOnExit()
    {
        if (body)
            cleanse_texts(*body);
    }
};

} // namespace

Outcome<nlohmann::json> HttpServices::call(Region region, Action action, std::optional<nlohmann::json> body,
                                           std::optional<std::string_view> bearer) const
{
    // Must come before the first return, so that the JSON body is wiped on failures as well. The
    // callers move their body into this parameter, which makes this the place where its texts end.
    CleansedOnExit cleansed{body};
    if (!m_client)
        return std::unexpected(Fault{reason::configuration_required});

    http::Request request;
    request.url = std::string(account_origin(region)) + std::string(action_path(action, region));
    // The presence of a body chooses the method: me() passes none and becomes a GET, the other
    // actions send JSON with POST.
    request.method = body ? "POST" : "GET";
    request.connect_timeout = connect_timeout;
    request.timeout = request_timeout;
    request.max_body = success_body_limit;
    request.headers = {{"X-App-Id", std::string(app_id)}, {"Accept", "application/json"}, {"Cache-Control", "no-store"}};
    if (bearer) {
        // Checked again here because the token comes from the caller, and is about to become
        // header text. A bad one ends the call before anything is sent.
        if (!plain_token_text(*bearer, token_limit))
            return std::unexpected(Fault{reason::response_invalid});
        request.headers.emplace_back("Authorization", "Bearer " + std::string(*bearer));
    }
    if (body) {
        request.body = body->dump();
        request.headers.emplace_back("Content-Type", "application/json");
    }
    auto sent = m_client->send(request);
    // The body may carry a password: clear it before its memory is released.
    OPENSSL_cleanse(request.body.data(), request.body.size());
    if (!sent)
        return std::unexpected(Fault{reason::network_temporary});
    const http::Response& response = *sent;

    if (response.status < 200 || response.status > 299) {
        // The service's own error code is preferred when server_code_reason() knows it. An
        // unreadable body, a missing code or an unknown one falls through to the reason for the
        // HTTP status.
        auto parsed = parse_json(response.body, failure_body_limit);
        if (parsed) {
            const nlohmann::json* error = member(*parsed, "error");
            const std::string* code = error && error->is_object() ? string_member(*error, "code") : nullptr;
            if (code)
                if (auto mapped = server_code_reason(*code))
                    return std::unexpected(Fault{*mapped});
        }
        return std::unexpected(Fault{status_reason(action, response.status)});
    }

    int status = response.status;
    // These two actions may answer 201 Created. It is mapped to 200 because response_envelope()
    // accepts nothing else; for other actions a 201, and for all of them a 204, ends as
    // response_invalid.
    if (status == 201 && (action == Action::register_complete || action == Action::bind_phone_complete))
        status = 200;
    if (auto envelope = response_envelope(status, clean_header(response, "content-type"),
                                          clean_header(response, "content-length"));
        !envelope)
        return std::unexpected(envelope.error());
    if (response.over_limit || response.body.size() > success_body_limit)
        return std::unexpected(Fault{reason::response_invalid});
    auto parsed = parse_json(response.body, success_body_limit);
    // Methods that use the result may rely on it being a JSON object; an array or a bare value
    // stops here.
    if (!parsed || !parsed->is_object())
        return std::unexpected(Fault{reason::response_invalid});
    return std::move(*parsed);
}

namespace {

Fault fault(std::string_view code)
{
    return Fault{code};
}

void add_device_hash(nlohmann::json& body, std::optional<std::string_view> device_hash)
{
    // An empty hash is treated like none, so the field is left out instead of being sent blank.
    if (device_hash && !device_hash->empty())
        body["did_hash"] = *device_hash;
}

} // namespace

Outcome<void> HttpServices::send_otp(Region region, std::string_view email, Language language) const
{
    if (!client_checks::valid_email(email))
        return std::unexpected(fault(reason::email_invalid));
    // The purpose has to match the one in verify_otp(). The overseas password reset uses the same
    // path with "reset_password".
    nlohmann::json body{{"app_id", app_id}, {"email", email}, {"purpose", "welcome_auth"},
                        {"locale", long_locale(language)}};
    auto answer = call(region, Action::otp_send, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    if (ok_is_false(*answer))
        return std::unexpected(fault(reason::request_rejected));
    return {};
}

Outcome<SignIn> HttpServices::verify_otp(Region region, std::string_view email, std::string_view code,
                                         bool product_updates_opt_in) const
{
    if (!client_checks::valid_email(email))
        return std::unexpected(fault(reason::email_invalid));
    if (!client_checks::valid_code(code))
        return std::unexpected(fault(reason::otp_invalid));
    nlohmann::json body{{"app_id", app_id}, {"email", email}, {"code", code}, {"purpose", "welcome_auth"},
                        {"product_updates_opt_in", product_updates_opt_in}};
    auto answer = call(region, Action::otp_verify, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    // The clock is read after the answer has arrived, so the token lifetime is counted from
    // receipt and not from the moment the request was sent.
    return parse_sign_in(*answer, now());
}

Outcome<SignIn> HttpServices::password_login(Region region, std::string_view identifier, std::string_view password,
                                             std::optional<std::string_view> device_hash) const
{
    std::string_view identifier_fault;
    auto normalized = client_checks::normalize_login_identifier(region == Region::domestic, identifier,
                                                                identifier_fault);
    // On failure the normaliser reports its reason through identifier_fault, which is passed on
    // unchanged. On success the normalised text, not what the user typed, is sent, under the key
    // "email" whatever kind of identifier it is.
    if (!normalized)
        return std::unexpected(fault(identifier_fault));
    if (!client_checks::valid_sign_in_password(password))
        return std::unexpected(fault(reason::credentials_invalid));
    nlohmann::json body{{"app_id", app_id}, {"email", *normalized}, {"password", password}};
    add_device_hash(body, device_hash);
    auto answer = call(region, Action::login, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    return parse_sign_in(*answer, now());
}

Outcome<void> HttpServices::register_precheck(Region region, std::string_view email, std::string_view password) const
{
    if (!client_checks::valid_email(email))
        return std::unexpected(fault(reason::email_invalid));
    // A password chosen for an account goes through valid_password() and fails with
    // password_invalid. The methods that take an existing password use valid_sign_in_password()
    // and report credentials_invalid.
    if (!client_checks::valid_password(password))
        return std::unexpected(fault(reason::password_invalid));
    nlohmann::json body{{"app_id", app_id}, {"email", email}, {"password", password}};
    auto answer = call(region, Action::register_precheck, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    if (ok_is_false(*answer))
        return std::unexpected(fault(reason::request_rejected));
    return {};
}

Outcome<CodeSent> HttpServices::register_send_phone_otp(Region region, std::string_view email, std::string_view phone,
                                                        Language language) const
{
    if (!client_checks::valid_email(email))
        return std::unexpected(fault(reason::email_invalid));
    auto number = client_checks::normalize_cn_phone(phone);
    if (!number)
        return std::unexpected(fault(reason::phone_invalid));
    nlohmann::json body{{"app_id", app_id}, {"email", email}, {"phone", *number}, {"locale", long_locale(language)}};
    auto answer = call(region, Action::register_phone_otp_send, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    // The masked number is kept up to 64 bytes, and 60 seconds is the wait when the answer names
    // none.
    return parse_code_sent(*answer, "phone_masked", 64, 60);
}

Outcome<CodeSent> HttpServices::register_send_email_otp(Region region, std::string_view email,
                                                        std::string_view password, bool product_updates_opt_in,
                                                        bool cross_border_consent, Language language) const
{
    if (!client_checks::valid_email(email))
        return std::unexpected(fault(reason::email_invalid));
    if (!client_checks::valid_password(password))
        return std::unexpected(fault(reason::password_invalid));
    nlohmann::json body{{"app_id", app_id},
                        {"email", email},
                        {"password", password},
                        {"product_updates_opt_in", product_updates_opt_in},
                        {"locale", short_locale(language)}};
    // Consent is sent only when given. Without it the key is absent; it is never sent as false.
    if (cross_border_consent)
        body["cross_border_consent"] = true;
    auto answer = call(region, Action::register_email_otp_send, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    return parse_code_sent(*answer, "email_masked", 320, 90);
}

Outcome<SignIn> HttpServices::register_complete(Region region, std::string_view email, std::string_view password,
                                                std::optional<std::string_view> phone, std::string_view code,
                                                bool product_updates_opt_in, bool cross_border_consent,
                                                std::optional<std::string_view> device_hash,
                                                Language language) const
{
    if (!client_checks::valid_email(email))
        return std::unexpected(fault(reason::email_invalid));
    if (!client_checks::valid_password(password))
        return std::unexpected(fault(reason::password_invalid));
    if (!client_checks::valid_code(code))
        return std::unexpected(fault(reason::otp_invalid));
    std::optional<std::string> number;
    // A domestic account needs a phone number, so a missing one and one that does not normalise
    // both give phone_invalid before any request.
    if (region == Region::domestic) {
        number = phone ? client_checks::normalize_cn_phone(*phone) : std::nullopt;
        if (!number)
            return std::unexpected(fault(reason::phone_invalid));
    } else if (phone && !client_checks::trim(*phone).empty()) {
        // Optional overseas: a number that does not normalise is left out.
        number = client_checks::normalize_cn_phone(*phone);
    }
    nlohmann::json body{{"app_id", app_id},
                        {"email", email},
                        {"password", password},
                        {"code", code},
                        {"product_updates_opt_in", product_updates_opt_in},
                        {"locale", region == Region::domestic ? std::string_view("zh-CN") : short_locale(language)}};
    if (cross_border_consent)
        body["cross_border_consent"] = true;
    if (number)
        body["phone"] = *number;
    add_device_hash(body, device_hash);
    auto answer = call(region, Action::register_complete, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    return parse_sign_in(*answer, now());
}

Outcome<CodeSent> HttpServices::reset_password_send(Region region, std::string_view email, Language language) const
{
    if (!client_checks::valid_email(email))
        return std::unexpected(fault(reason::email_invalid));
    nlohmann::json body;
    // `body` starts as JSON null and becomes an object because each element of the list is a pair
    // that begins with a string. The domestic service has its own reset path and gets neither app
    // id nor purpose; the overseas one needs both, as its path is shared with the sign-in code.
    if (region == Region::domestic)
        body = {{"email", email}, {"locale", "zh-CN"}};
    else
        body = {{"app_id", app_id}, {"email", email}, {"purpose", "reset_password"}, {"locale", short_locale(language)}};
    auto answer = call(region, Action::reset_password_send, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    return parse_code_sent(*answer, "email_masked", 320, region == Region::domestic ? 60 : 90);
}

Outcome<std::optional<SignIn>> HttpServices::reset_password_complete(Region region, std::string_view email,
                                                                     std::string_view code,
                                                                     std::string_view new_password,
                                                                     std::optional<std::string_view> device_hash) const
{
    if (!client_checks::valid_email(email))
        return std::unexpected(fault(reason::email_invalid));
    if (!client_checks::valid_code(code))
        return std::unexpected(fault(reason::otp_invalid));
    if (!client_checks::valid_password(new_password))
        return std::unexpected(fault(reason::password_invalid));
    nlohmann::json body{{"email", email}, {"code", code}, {"new_password", new_password}};
    // Only the overseas service is asked to sign in at once, so the device hash goes along only
    // there.
    if (region == Region::overseas) {
        body["app_id"] = app_id;
        body["auto_login"] = true;
        add_device_hash(body, device_hash);
    }
    auto answer = call(region, Action::reset_password_complete, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    if (ok_is_false(*answer))
        return std::unexpected(fault(reason::request_rejected));
    // By now the service has accepted the new password, so an answer without usable tokens is
    // still a success. The empty optional tells the caller that the reset worked but that a
    // separate sign-in is needed.
    auto signed_in = parse_sign_in(*answer, now());
    if (!signed_in)
        return std::optional<SignIn>();
    return std::optional<SignIn>(std::move(*signed_in));
}

Outcome<CodeSent> HttpServices::bind_phone_send(Region region, std::string_view email, std::string_view password,
                                                std::string_view phone, Language language) const
{
    if (!client_checks::valid_email(email))
        return std::unexpected(fault(reason::email_invalid));
    if (!client_checks::valid_sign_in_password(password))
        return std::unexpected(fault(reason::credentials_invalid));
    auto number = client_checks::normalize_cn_phone(phone);
    if (!number)
        return std::unexpected(fault(reason::phone_invalid));
    nlohmann::json body{{"app_id", app_id},
                        {"email", email},
                        {"password", password},
                        {"phone", *number},
                        {"locale", long_locale(language)}};
    auto answer = call(region, Action::bind_phone_send, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    return parse_code_sent(*answer, "phone_masked", 64, 60);
}

Outcome<std::optional<SignIn>> HttpServices::bind_phone_complete(Region region, std::string_view email,
                                                                 std::string_view password, std::string_view phone,
                                                                 std::string_view code,
                                                                 std::optional<std::string_view> device_hash,
                                                                 Language language) const
{
    if (!client_checks::valid_email(email))
        return std::unexpected(fault(reason::email_invalid));
    if (!client_checks::valid_sign_in_password(password))
        return std::unexpected(fault(reason::credentials_invalid));
    auto number = client_checks::normalize_cn_phone(phone);
    if (!number)
        return std::unexpected(fault(reason::phone_invalid));
    if (!client_checks::valid_code(code))
        return std::unexpected(fault(reason::otp_invalid));
    nlohmann::json body{{"app_id", app_id}, {"email", email},   {"password", password},
                        {"phone", *number}, {"code", code},     {"locale", long_locale(language)}};
    add_device_hash(body, device_hash);
    auto answer = call(region, Action::bind_phone_complete, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    // Without an access token the binding succeeded but brought no session, so the result is
    // empty. If the key is there, the tokens must be valid: unlike after a password reset, a bad
    // set is reported as a fault.
    if (!answer->contains("access_token"))
        return std::optional<SignIn>();
    auto signed_in = parse_sign_in(*answer, now());
    if (!signed_in)
        return std::unexpected(signed_in.error());
    return std::optional<SignIn>(std::move(*signed_in));
}

Outcome<Tokens> HttpServices::exchange(Region region, std::string_view code, std::string_view code_verifier,
                                       std::string_view redirect_uri) const
{
    nlohmann::json body{{"app_id", app_id},
                        {"code", code},
                        {"code_verifier", code_verifier},
                        {"redirect_uri", redirect_uri}};
    auto answer = call(region, Action::exchange, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    // Yields tokens only, with no identity. The arguments are sent as given, without local checks.
    return parse_tokens(*answer, now());
}

Outcome<Identity> HttpServices::me(Region region, std::string_view access_token) const
{
    auto answer = call(region, Action::me, std::nullopt, access_token);
    // One more attempt after 120 ms, and only for faults that retain_candidate() accepts. The
    // second answer replaces the first, so its fault is the one reported. Repeating is harmless
    // for a GET that only reads.
    if (!answer && retain_candidate(answer.error().code)) {
        m_sleep(std::chrono::milliseconds(120));
        answer = call(region, Action::me, std::nullopt, access_token);
    }
    if (!answer)
        return std::unexpected(answer.error());
    return parse_identity(*answer);
}

Outcome<Tokens> HttpServices::refresh(Region region, std::string_view refresh_token) const
{
    nlohmann::json body{{"app_id", app_id}, {"refresh_token", refresh_token}};
    auto answer = call(region, Action::refresh, std::move(body));
    if (!answer)
        return std::unexpected(answer.error());
    // parse_tokens() requires both tokens, so an answer that renews only the access token is
    // response_invalid. The caller has to replace the old pair as a whole.
    return parse_tokens(*answer, now());
}

Outcome<void> HttpServices::logout(Region region, const Credentials& credentials) const
{
    nlohmann::json body{{"app_id", app_id}, {"refresh_token", credentials.tokens.refresh_token}};
    auto answer = call(region, Action::logout, std::move(body), credentials.tokens.access_token);
    if (!answer)
        return std::unexpected(answer.error());
    const nlohmann::json* ok = member(*answer, "ok");
    // Logout counts as done only on an explicit true; a missing "ok" or one of another type gives
    // logout_failed.
    if (!ok || !ok->is_boolean() || !ok->get<bool>())
        return std::unexpected(Fault{reason::logout_failed});
    return {};
}

Outcome<std::pair<Region, Language>> HttpServices::resolve_service(Region region, Language language) const
{
    return resolve_service_with_timeout(region, language, std::chrono::milliseconds(10'000));
}

Outcome<std::pair<Region, Language>> HttpServices::resolve_service_with_timeout(Region region, Language language,
                                                                                std::chrono::milliseconds limit) const
{
    if (!m_client)
        return std::unexpected(Fault{reason::configuration_required});
    std::vector<std::string_view> paths;
    // Overseas has a profile of its own that is tried before the shared one; domestic goes
    // straight to the shared one.
    if (region == Region::overseas)
        paths.push_back(own_profile_path);
    paths.push_back(shared_profile_path);

    for (std::string_view path : paths) {
        http::Request request;
        request.url = std::string(account_origin(region)) + std::string(path) + "?app_id=" + form_encode(app_id)
            + "&locale=" + form_encode(short_locale(language));
        request.headers = {{"Accept", "application/json"}};
        request.connect_timeout = connect_timeout;
        // The limit applies to each request, not to the whole search: overseas, a 404 on the first
        // path can be followed by a second request with the full limit.
        request.timeout = limit;
        request.max_body = profile_body_limit;
        auto sent = m_client->send(request);
        if (!sent)
            return std::unexpected(Fault{reason::service_profile_unavailable});
        // Only a 404 on the own profile leads on to the shared one. Any other failure ends the
        // search, so a broken answer is not hidden by the second path.
        if (sent->status == 404 && path == own_profile_path)
            continue;
        if (!response_envelope(sent->status, clean_header(*sent, "content-type"),
                               clean_header(*sent, "content-length")))
            return std::unexpected(Fault{reason::service_profile_unavailable});
        // The envelope allows a declared length of up to 65,536 bytes, so the smaller profile
        // limit has to be checked here. From this point faults are service_profile_invalid: the
        // service was reached, but its content is unusable.
        if (sent->over_limit || sent->body.size() > profile_body_limit)
            return std::unexpected(Fault{reason::service_profile_invalid});
        auto parsed = parse_json(sent->body, profile_body_limit);
        if (!parsed)
            return std::unexpected(Fault{reason::service_profile_invalid});
        return service_profile(*parsed, now());
    }
    return std::unexpected(Fault{reason::service_profile_unavailable});
}

std::optional<Region> HttpServices::resolve_website_region(Language language) const
{
    // The region returned is the one read from the profile, not simply the one asked. Any overseas
    // failure leads to the domestic try, which has a shorter limit and always asks in Chinese.
    if (auto found = resolve_service_with_timeout(Region::overseas, language, std::chrono::milliseconds(2'500)))
        return found->first;
    if (auto found = resolve_service_with_timeout(Region::domestic, Language::zh, std::chrono::milliseconds(1'500)))
        return found->first;
    return std::nullopt;
}

std::shared_ptr<http::Client> make_account_http_client()
{
    return http::CurlClient::create(http::CurlOptions{});
}

namespace {

std::optional<nlohmann::json> object_from_text(std::string_view body)
{
    if (body.size() > 65'536)
        return std::nullopt;
    // With exceptions switched off, malformed text yields a discarded value, which is tested next,
    // instead of a throw.
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

} // namespace

Outcome<SignIn> sign_in_from_text(std::string_view body, std::uint64_t now_ms)
{
    auto object = object_from_text(body);
    if (!object)
        return std::unexpected(Fault{reason::response_invalid});
    // The caller supplies the time, so the same text and time give the same expiry without reading
    // a clock.
    return parse_sign_in(*object, now_ms);
}

Outcome<Identity> identity_from_text(std::string_view body)
{
    auto object = object_from_text(body);
    if (!object)
        return std::unexpected(Fault{reason::response_invalid});
    return parse_identity(*object);
}

} // namespace velm::account

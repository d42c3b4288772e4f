/*
 * Turns a library URL and a byte limit into a body, a not-modified answer or a reason code. The
 * plain byte fetch is the conditional fetch without an ETag, so both share one path. That path
 * runs from the URL and client checks through the request set-up and the redirect loop to the
 * status and body checks, and a body is handed out only after they all pass. The client pointer is
 * the only state kept between calls.
 */
#include "library/library_transport.h"

#include "library/asset_url_policy.h"
#include "library/url_reference.h"
#include "platform/http/curl_client.h"

namespace velm::library {

namespace {

// Compared with the number of URLs requested so far, the first one included. The count starts at 1
// and a further redirect is turned down at 4, so one fetch sends at most four requests.
constexpr std::size_t max_urls_before_next = 3;
constexpr std::size_t max_etag_bytes = 256;

Refusal refuse(std::string_view code) { return Refusal{std::string(code)}; }

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::string> accepted_etag(const std::string* header)
{
    if (!header)
        return std::nullopt;
    // The whole header is scanned before trimming, so a line break or a byte above 0x7E anywhere
    // rejects it. The accepted value can go back out in a request header later.
    for (char c : *header) {
        auto byte = static_cast<unsigned char>(c);
        if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E)))
            return std::nullopt;
    }
    auto trimmed = trim_ascii(*header);
    // The length is measured after trimming: 256 bytes between two spaces pass, 257 do not.
    if (trimmed.empty() || trimmed.size() > max_etag_bytes)
        return std::nullopt;
    return std::string(trimmed);
}

HttpLibraryTransport::HttpLibraryTransport(std::shared_ptr<http::Client> client)
    : m_client(std::move(client))
{
}

std::shared_ptr<http::Client> HttpLibraryTransport::default_client()
{
    http::CurlOptions options;
    options.user_agent = std::string(library_user_agent);
    return http::CurlClient::create(std::move(options));
}

std::chrono::milliseconds HttpLibraryTransport::timeout_for(std::size_t limit)
{
    // A limit of 524'288 bytes still gets 15 seconds; 524'289 gets 45.
    return limit <= 524'288 ? std::chrono::seconds(15) : std::chrono::seconds(45);
}

ConditionalResult HttpLibraryTransport::get_conditional_impl(std::string_view url, std::size_t limit,
                                                             const std::optional<std::string>& etag)
{
    if (!is_allowed_library_url(url))
        return refuse("reader.library.url-disallowed");
    if (!m_client)
        return refuse("reader.library.transport-unavailable");

    http::Request request;
    request.url = std::string(url);
    request.headers = {{"Accept", "application/json, application/octet-stream, */*"},
                       {"User-Agent", std::string(library_user_agent)}};
    // An ETag that is empty or too long is left out rather than refused, and the request goes out
    // unconditional.
    if (etag && !etag->empty() && etag->size() <= max_etag_bytes)
        request.headers.emplace_back("If-None-Match", *etag);
    request.connect_timeout = std::chrono::seconds(8);
    request.timeout = timeout_for(limit);
    request.max_body = limit;

    // Redirects are followed here, one checked hop at a time.
    std::size_t urls_so_far = 1;
    http::Result result = m_client->send(request);
    // Each hop sends the same request object with only its URL replaced, so the headers, body
    // limit and timeouts carry over.
    while (result && is_redirect(result->status)) {
        const std::string* location = result->header("location");
        // Leaving the loop keeps the redirect answer in the result, and its 3xx status then ends
        // as http-failed below.
        if (!location || urls_so_far > max_urls_before_next)
            break;
        // A relative location is resolved against the URL just requested, which after the first
        // hop is no longer the caller's.
        auto next = resolve_url_reference(request.url, *location);
        if (!next || !is_allowed_library_url(*next))
            break;
        request.url = *next;
        ++urls_so_far;
        result = m_client->send(request);
    }
    if (!result)
        return refuse("reader.library.network-failed");
    if (result->status == 304)
        return NotModified{};
    if (result->status < 200 || result->status > 299)
        return refuse("reader.library.http-failed");
    if (!is_allowed_library_url(request.url))
        return refuse("reader.library.url-disallowed");
    Body body;
    body.etag = accepted_etag(result->header("etag"));
    if (result->body.empty())
        return refuse("reader.library.empty-response");
    if (result->over_limit || result->body.size() > limit)
        return refuse("reader.library.size-limit");
    body.bytes = std::move(result->body);
    return body;
}

BytesResult HttpLibraryTransport::get_bytes_impl(std::string_view url, std::size_t limit)
{
    auto result = get_conditional_impl(url, limit, std::nullopt);
    if (auto* body = std::get_if<Body>(&result))
        return std::move(body->bytes);
    // No ETag was sent, so a 304 refers to no copy the caller named and brings no bytes to return;
    // it counts as a failed request.
    if (std::holds_alternative<NotModified>(result))
        return refuse("reader.library.http-failed");
    return std::get<Refusal>(std::move(result));
}

} // namespace velm::library

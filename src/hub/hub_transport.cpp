/*
 * Fetches bytes for the hub and reduces the outcome to a buffer or one reason code. A call checks
 * its URL against the rule for its mode, builds a client and sends the request; for downloads
 * alone it follows redirects by hand, so that each target can be checked first. The last response
 * is then judged in a fixed order: transport failure, status, URL, size, emptiness. That order
 * decides which code is reported when several apply.
 */
#include "hub/hub_transport.h"

#include <charconv>

#include "hub/hub_url_policy.h"
#include "platform/http/curl_client.h"

namespace velm::hub {

namespace {

// At most this many URLs, the first included, may precede a followed one.
constexpr std::size_t max_urls_before_next = 3;

std::string_view trim_ascii(std::string_view text)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Index mode accepts one exact URL, apart from ASCII white space around it; download mode leaves
// the decision to the allow-list.
bool url_allowed(std::string_view url, Mode mode)
{
    if (mode == Mode::index)
        return trim_ascii(url) == hub_index_url();
    return is_allowed_hub_download_url(url);
}

// A declared length above `limit`. A header that is not a number declares nothing.
bool declared_over(const http::Response& response, std::size_t limit)
{
    const std::string* header = response.header("content-length");
    if (!header)
        return false;
    std::string_view text = trim_ascii(*header);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits is above the limit in any case. Text such as 12abc or -5 is
    // ignored, and the size of the received body is still tested later.
    if (error == std::errc::result_out_of_range)
        return true;
    return error == std::errc() && end == text.data() + text.size() && value > limit;
}

} // namespace

ClientFactory HttpHubTransport::default_factory()
{
    return []() -> std::shared_ptr<http::Client> {
        http::CurlOptions options;
        options.user_agent = std::string(hub_user_agent);
        return http::CurlClient::create(std::move(options));
    };
}

HttpHubTransport::HttpHubTransport(ClientFactory factory)
    : m_factory(std::move(factory))
{
}

BytesResult HttpHubTransport::get_bytes_impl(std::string_view url, std::size_t limit, Mode mode)
{
    if (!url_allowed(url, mode))
        return std::unexpected(std::string("reader.hub.url-disallowed"));
    // Calling an empty factory would throw, so it is treated like one that returns null.
    std::shared_ptr<http::Client> client = m_factory ? m_factory() : nullptr;
    if (!client)
        return std::unexpected(std::string("reader.hub.transport-unavailable"));

    const bool index = mode == Mode::index;
    http::Request request;
    // The index request goes to the index URL itself, which the check above
    // compared with the trimmed text.
    request.url = index ? hub_index_url() : std::string(url);
    request.headers = {{"Accept", index ? "application/json" : "application/octet-stream, */*"},
                       {"User-Agent", std::string(hub_user_agent)}};
    request.connect_timeout = std::chrono::seconds(8);
    request.timeout = index ? std::chrono::seconds(15) : std::chrono::seconds(45);
    request.max_body = limit;

    http::Result result = client->send(request);
    if (!index) {
        // The count starts at one for the first URL, so at most three redirects are followed and
        // four requests sent. A redirect that is not followed keeps its 3xx status and ends as
        // http-failed below.
        std::size_t urls_so_far = 1;
        while (result && is_redirect(result->status) && urls_so_far <= max_urls_before_next) {
            const std::string* location = result->header("location");
            if (!location)
                break;
            auto next = resolve_redirect(request.url, *location);
            if (!next || !is_allowed_hub_download_url(*next))
                break;
            // The same request object is sent again, so headers, timeouts and body bound carry
            // over to each hop, and the next relative Location is resolved against the newest URL.
            request.url = std::move(*next);
            ++urls_so_far;
            result = client->send(request);
        }
    }
    if (!result)
        return std::unexpected(std::string("reader.hub.offline"));
    if (result->status < 200 || result->status > 299)
        return std::unexpected(std::string("reader.hub.http-failed"));
    if (!url_allowed(request.url, mode))
        return std::unexpected(std::string("reader.hub.url-disallowed"));
    if (declared_over(*result, limit))
        return std::unexpected(std::string("reader.hub.size-limit"));
    // Catches a body whose length was not declared, or was declared smaller than it is.
    if (result->over_limit || result->body.size() > limit)
        return std::unexpected(std::string("reader.hub.size-limit"));
    if (result->body.empty())
        return std::unexpected(std::string("reader.hub.empty-response"));
    return std::move(result->body);
}

} // namespace velm::hub

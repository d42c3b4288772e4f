/*
 * Fetches update manifests into memory and update artifacts into a file, and opens update pages in
 * the browser. Each request starts from a URL that passes an allow-list and goes through
 * send_following, which tests each redirect target before it is requested. Manifests come back
 * whole, with an entity tag for later conditional requests; an artifact is streamed through a body
 * sink that counts, hashes and writes it. Sizes are checked twice, against the declared length and
 * against the bytes received, and failures are returned as codes.
 */
#include "updater/http_update_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "hub/hub_commands.h"
#include "platform/fs/unique_fd.h"
#include "hub/hub_url_policy.h"
#include "updater/update_urls.h"

namespace velm::updater {

namespace {

using namespace std::chrono_literals;

// Counts redirects, not requests: a chain may take four requests, and a redirect in the fourth
// answer is returned as it is.
constexpr int most_redirects = 3;

std::unexpected<std::string> fail(std::string_view code)
{
    return std::unexpected(std::string(code));
}

std::string user_agent()
{
    return fmt::format("VELM-Reader/{}", app_version());
}

struct Answer {
    http::Response response;
    std::string final_url;
};

// Sends the request and follows redirects whose target passes `follow`; a
// redirect that is not followed is the answer itself. `request.url` is the URL
// of the hop under way (a body sink may read it).
std::expected<Answer, http::Failure> send_following(http::Client& client, http::Request& request,
                                                    bool (*follow)(std::string_view))
{
    for (int hop = 0;; ++hop) {
        // The same request object serves each hop, so its headers, timeouts and body sink apply to
        // redirected requests too.
        auto result = client.send(request);
        if (!result)
            return std::unexpected(result.error());
        // 304 lies in the redirect range but means "not modified", so it is passed back for the
        // caller to handle.
        bool redirect = result->status >= 300 && result->status <= 399 && result->status != 304;
        const std::string* location = redirect ? result->header("location") : nullptr;
        if (!location || hop >= most_redirects)
            return Answer{std::move(*result), request.url};
        auto target = hub::resolve_redirect(request.url, *location);
        // The refused redirect keeps its 3xx status, which both callers then report as a failed
        // HTTP answer.
        if (!target || !follow(*target))
            return Answer{std::move(*result), request.url};
        request.url = std::move(*target);
    }
}

std::optional<std::uint64_t> content_length(const http::Response& response)
{
    const std::string* value = response.header("content-length");
    if (!value)
        return std::nullopt;
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    // The whole value must be a number that fits 64 bits: "12abc" gives nothing. Callers treat
    // that like a missing header and rely on the count of received bytes.
    if (error != std::errc() || end != value->data() + value->size())
        return std::nullopt;
    return length;
}

std::optional<std::string> entity_tag(const http::Response& response)
{
    const std::string* value = response.header("etag");
    // Only tabs and printable ASCII are accepted, because the tag may be sent back later as a
    // request header, where a line break would start a new header.
    if (!value || !std::all_of(value->begin(), value->end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }))
        return std::nullopt;
    auto begin = value->find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::nullopt;
    // Blanks around the tag are cut: for two spaces, "abc" in its quotes and two spaces, begin is
    // 2 and the last kept index 6, so 5 characters remain.
    auto tag = value->substr(begin, value->find_last_not_of(" \t") - begin + 1);
    if (tag.size() > 256)
        return std::nullopt;
    return tag;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t body_cap(std::uint64_t max)
{
    // Where size_t is narrower than 64 bits, a plain cast would drop the high bits and turn a
    // large limit into a small one.
    return static_cast<std::size_t>(std::min<std::uint64_t>(max, SIZE_MAX - 1));
}

} // namespace

HttpUpdateTransport::HttpUpdateTransport(std::shared_ptr<http::Client> manifest_client,
                                         std::shared_ptr<http::Client> artifact_client)
    : m_manifest(std::move(manifest_client))
    , m_artifact(std::move(artifact_client))
{
}

Outcome<ConditionalFetch> HttpUpdateTransport::get_conditional_impl(const std::string& url, std::uint64_t max,
                                                                    const std::optional<std::string>& etag)
{
    // Tested before the client is, so a forbidden URL is reported as such even when no client is
    // present.
    if (!is_allowed_manifest_url(url))
        return fail(codes::url_not_allowed);
    if (!m_manifest)
        return fail(codes::transport_unavailable);
    http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", user_agent()}, {"Accept", "application/json"}};
    // The same 256-byte bound as in entity_tag; a longer or empty tag is left out and the request
    // becomes unconditional.
    if (etag && !etag->empty() && etag->size() <= 256)
        request.headers.emplace_back("If-None-Match", *etag);
    request.connect_timeout = 6s;
    request.timeout = 10s;
    request.max_body = body_cap(max);

    auto answer = send_following(*m_manifest, request, is_allowed_manifest_url);
    if (!answer)
        return fail(answer.error() == http::Failure::read ? codes::read_failed : codes::network_unavailable);
    const auto& response = answer->response;
    // Must come before the 2xx test, which would report a 304 as a failure.
    if (response.status == 304)
        return NotModified{};
    if (response.status < 200 || response.status > 299)
        return fail(codes::http_failed);
    if (!is_allowed_manifest_url(answer->final_url))
        return fail(codes::redirect_blocked);
    auto tag = entity_tag(response);
    // A declared length above the limit is refused whatever has been received; a missing or
    // unreadable one leaves the decision to the next check.
    if (auto length = content_length(response); length && *length > max)
        return fail(codes::manifest_size_invalid);
    if (response.over_limit || response.body.size() > max)
        return fail(codes::manifest_size_invalid);
    return Fetched{std::move(answer->response.body), std::move(tag)};
}

Outcome<std::vector<std::uint8_t>> HttpUpdateTransport::get_bytes_impl(const std::string& url, std::uint64_t max)
{
    // Goes through the conditional fetch without a tag, so the same URL, redirect and size rules
    // apply.
    auto fetched = get_conditional_impl(url, max, std::nullopt);
    if (!fetched)
        return std::unexpected(std::move(fetched.error()));
    // No tag was sent, so a 304 answers a question that was not asked and brings no body to
    // return.
    if (std::holds_alternative<NotModified>(*fetched))
        return fail(codes::http_failed);
    return std::move(std::get<Fetched>(*fetched).body);
}

Outcome<DownloadedArtifact> HttpUpdateTransport::download_artifact_to_file_impl(
    const std::string& url, const std::filesystem::path& destination, std::uint64_t max)
{
    if (!is_allowed_artifact_url(url))
        return fail(codes::url_not_allowed);
    if (!m_artifact)
        return fail(codes::transport_unavailable);
    // The body is streamed to the file: each piece is counted, hashed and
    // written before the next is read, so memory does not grow with the size.
    struct Stream {
        velm::fs::UniqueFd fd;
        // Set at the first attempt to open, even if it fails, so the destination is opened and
        // truncated at most once per download.
        bool opened = false;
        std::uint64_t total = 0;
        // Why the sink stopped the transfer. The sink can only answer false, so the exact reason
        // is kept here for the code after the request.
        std::optional<std::string_view> code;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    } stream;
    if (!stream.digest || EVP_DigestInit_ex(stream.digest.get(), EVP_sha256(), nullptr) != 1)
        return fail(codes::write_failed);

    http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", user_agent()}};
    request.connect_timeout = 6s;
    request.timeout = 120s;
    // Opens the destination once the answer is known to be the artifact.
    auto open_destination = [&](const http::Response& head) {
        stream.opened = true;
        // send_following updates request.url on each hop, so this tests the address that is really
        // sending the body, before any file is created.
        if (!is_allowed_artifact_redirect_url(request.url)) {
            stream.code = codes::redirect_blocked;
            return false;
        }
        if (auto length = content_length(head); length && *length > max) {
            stream.code = codes::artifact_size_invalid;
            return false;
        }
        // An existing file is emptied; a new one gets mode 0666 less the umask.
        stream.fd = velm::fs::UniqueFd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!stream.fd) {
            stream.code = codes::write_failed;
            return false;
        }
        return true;
    };
    request.body_sink = [&](const http::Response& head, std::span<const std::uint8_t> piece) {
        // The bodies of redirects and failed answers are not the artifact.
        if (head.status < 200 || head.status > 299)
            return true;
        if (!stream.opened && !open_destination(head))
            return false;
        // The piece is counted before it is written. With a limit of 100, pieces of 60 and 50
        // bytes make 110: the second is not written, and the file holding the first 60 is closed
        // and removed.
        stream.total += piece.size();
        if (stream.total > max) {
            stream.fd.reset();
            std::error_code ignored;
            std::filesystem::remove(destination, ignored);
            stream.code = codes::artifact_size_invalid;
            return false;
        }
        // Pieces are hashed in the order they arrive, so the digest covers the same bytes as the
        // file and nothing needs reading back.
        EVP_DigestUpdate(stream.digest.get(), piece.data(), piece.size());
        if (!write_all(stream.fd.get(), piece)) {
            stream.code = codes::write_failed;
            return false;
        }
        return true;
    };

    auto answer = send_following(*m_artifact, request, is_allowed_artifact_redirect_url);
    // Comes before the check of the answer: stopping the sink may also make the request fail, and
    // the sink's own code says more than a network error would.
    if (stream.code)
        return fail(*stream.code);
    if (!answer)
        return fail(answer.error() == http::Failure::read ? codes::read_failed : codes::network_unavailable);
    const auto& response = answer->response;
    if (response.status < 200 || response.status > 299)
        return fail(codes::http_failed);
    // The starting URL passed a different test, so an answer without any redirect has to pass this
    // one as well.
    if (!is_allowed_artifact_redirect_url(answer->final_url))
        return fail(codes::redirect_blocked);
    if (auto length = content_length(response); length && *length > max)
        return fail(codes::artifact_size_invalid);
    // An empty body never reached the sink: the file is made here.
    if (!stream.opened && !open_destination(response))
        return fail(*stream.code);
    // Some file systems report a failed write only on close, so the download counts as complete
    // only after this succeeds.
    if (stream.fd.close() != 0)
        return fail(codes::write_failed);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(stream.digest.get(), out, &length);
    std::string hex;
    // Two digits per byte with a leading zero, so 0x0A becomes "0a" and the 32 bytes of SHA-256
    // always give 64 characters.
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", out[i]);
    return DownloadedArtifact{stream.total, std::move(hex)};
}

SystemUpdateBrowserOpener::SystemUpdateBrowserOpener(Launcher launch)
    : m_launch(std::move(launch))
{
    // An empty launcher is replaced by the system browser, so open_url_impl can call m_launch
    // without testing it; passing another one redirects the call.
    if (!m_launch) {
        m_launch = [](const std::string& target) -> Outcome<void> {
            if (!hub::spawn_system_browser(target))
                return fail(codes::open_failed);
            return {};
        };
    }
}

Outcome<void> SystemUpdateBrowserOpener::open_url_impl(const std::string& url)
{
    // Either list is enough, and the launcher is not called for a URL that is on neither.
    if (!is_allowed_artifact_url(url) && !is_allowed_download_page_url(url))
        return fail(codes::url_not_allowed);
    return m_launch(url);
}

} // namespace velm::updater

/*
 * Runs each request on its own libcurl easy handle and turns the outcome into a Response or a
 * Failure. While curl_easy_perform blocks, libcurl calls on_header and on_body, which both write
 * into one Transfer on send_impl's stack. A callback ends the transfer by returning fewer bytes
 * than it was given, after setting a flag that lets send_impl tell this stop from a real write
 * error. The header lists and the request body are only lent to libcurl, so they have to live
 * until the perform call returns.
 */
#include "platform/http/curl_client.h"

#include "platform/http/test_routes.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <span>

namespace velm::http {

namespace {

bool global_init()
{
    // A function-local static is initialised once even when several threads arrive together. A
    // failure is remembered too: later calls return false without another try.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

struct Transfer {
    const Request* request = nullptr;
    CURL* handle = nullptr;
    Response response;
};

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    if (transfer->request->body_sink) {
        // send_impl stores the status only after the transfer, but the sink needs it with the
        // first piece, so it is fetched from the handle here.
        long status = 0;
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
        transfer->response.status = static_cast<int>(status);
        std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(data), length);
        if (!transfer->request->body_sink(transfer->response, piece)) {
            transfer->response.stopped = true;
            return 0; // ends the transfer; reported as a write error and forgiven
        }
        return length;
    }
    auto& body = transfer->response.body;
    // Keep at most one byte past the limit: enough to tell that it was passed.
    size_t room = transfer->request->max_body + 1 - body.size();
    // With max_body 10, 8 bytes held and 5 arriving, room is 3: the body grows to 11 and counts as
    // over the limit. A body of exactly 10 bytes ends normally.
    body.insert(body.end(), data, data + std::min(room, length));
    if (body.size() > transfer->request->max_body) {
        transfer->response.over_limit = true;
        return 0; // ends the transfer; reported as a write error and forgiven
    }
    return length;
}

std::string trim(std::string text)
{
    auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(static_cast<unsigned char>(text.back())))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && space(static_cast<unsigned char>(text[start])))
        ++start;
    return text.substr(start);
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    std::string line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a 100 Continue, say) starts with a fresh set.
        transfer->response.headers.clear();
        return length;
    }
    // The blank line that ends the headers has no colon. It still returns the full length, since a
    // smaller count would abort the transfer.
    auto colon = line.find(':');
    if (colon == std::string::npos)
        return length;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // Header values keep their inner bytes as sent; only the line's ends go.
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.pop_back();
    size_t start = 0;
    while (start < value.size() && (value[start] == ' ' || value[start] == '\t'))
        ++start;
    // "Content-Type: text/html" is stored under "content-type" with the value "text/html";
    // Response::header compares exactly and relies on the lower case.
    transfer->response.headers[trim(name)] = value.substr(start);
    return length;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

CurlClient::CurlClient(CurlOptions options)
    : m_options(std::move(options))
{
}

std::unique_ptr<CurlClient> CurlClient::create(CurlOptions options)
{
    if (!global_init())
        return nullptr;
    std::unique_ptr<CURL, CurlDeleter> probe(curl_easy_init());
    if (!probe)
        return nullptr;
    return std::unique_ptr<CurlClient>(new CurlClient(std::move(options)));
}

Result CurlClient::send_impl(const Request& request)
{
    // One easy handle per request keeps the client safe to share between threads.
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return std::unexpected(Failure::connect);
    CURL* curl = handle.get();
    Transfer transfer;
    transfer.request = &request;
    transfer.handle = curl;

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        // Appending to a non-empty list returns the same head, so the old pointer is released
        // before reset, which would otherwise free the list it is about to hold. If appending
        // fails, the old list is still owned and gets freed.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next)
            return std::unexpected(Failure::connect);
        headers.release();
        headers.reset(next);
    }

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // CURLOPT_CUSTOMREQUEST changes only the method word. Without NOBODY libcurl would wait for a
    // body that an answer to HEAD does not carry.
    if (request.method == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (!request.body.empty()) {
        // libcurl keeps a pointer to the body rather than a copy. The explicit size lets the body
        // contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (m_options.ca_file)
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_options.ca_file->c_str());

    // Under automation the compiled-in hosts may be mapped to loopback fakes
    // whose CA is trusted beside the system store.
    const TestRoutes routes = installed_test_routes();
    std::unique_ptr<curl_slist, SlistDeleter> connect_to;
    for (const auto& entry : routes.connect_to) {
        curl_slist* next = curl_slist_append(connect_to.get(), entry.c_str());
        if (!next)
            return std::unexpected(Failure::connect);
        connect_to.release();
        connect_to.reset(next);
    }
    if (connect_to)
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get());
    // A CA file from the client's own options wins over the routes. CAINFO replaces the default
    // bundle, so CAPATH is set as well to keep the system's certificates usable.
    if (routes.ca_file && !m_options.ca_file) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, routes.ca_file->c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    // This limit covers the whole transfer, connecting included: with the defaults, a connection
    // that takes 8 seconds leaves 37 for the rest. To libcurl a zero here means no limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (!m_options.user_agent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, m_options.user_agent.c_str());
    // The body is handed over exactly as sent; no transparent decompression.
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.body_sink)
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65'536L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_WRITE_ERROR && (transfer.response.over_limit || transfer.response.stopped))
        code = CURLE_OK;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    if (code == CURLE_OPERATION_TIMEDOUT)
        return std::unexpected(Failure::timeout);
    // A status above 0 means an answer had begun, so a connection lost after a 200 is a read
    // failure, while a refused connection leaves 0 and is a connect failure. A 404 is no failure
    // here: it comes back as a Response.
    if (code != CURLE_OK)
        return std::unexpected(status > 0 ? Failure::read : Failure::connect);
    return std::move(transfer.response);
}

} // namespace velm::http

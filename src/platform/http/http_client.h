#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velm::http {

struct Response;

// One blocking request. Redirects are never followed by the client: a 3xx
// answer comes back as it is, with its "location" header, so the caller can
// check every hop before it asks for the next one.
struct Request {
    std::string method = "GET";
    std::string url;
    // Sent in this order, names as given.
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds timeout{45000};
    // The body is read up to this many bytes; one byte more marks the answer
    // `over_limit` and stops the transfer.
    std::size_t max_body = 0;
    // Sent as the request body when not empty (the caller sets Content-Type).
    std::string body;
    // When set, the body is not kept: it is handed to the sink piece by piece
    // (at most 64 KiB each) as it arrives, with the answer's status and headers,
    // and `max_body` does not apply. A sink that answers false stops the
    // transfer; the answer then comes back marked `stopped`.
    std::function<bool(const Response& head, std::span<const std::uint8_t> piece)> body_sink;
};

struct Response {
    int status = 0;
    // Header names in lower case; a repeated header keeps its last value.
    std::map<std::string, std::string> headers;
    // At most `max_body` + 1 bytes.
    std::vector<std::uint8_t> body;
    bool over_limit = false;
    // The request's body sink ended the transfer.
    bool stopped = false;

    const std::string* header(const std::string& lower_name) const
    {
        auto it = headers.find(lower_name);
        return it == headers.end() ? nullptr : &it->second;
    }
};

// Why no answer came back.
enum class Failure {
    connect, // name lookup, connection, TLS handshake or certificate
    timeout,
    read,    // the answer broke off while its body was read
};

using Result = std::expected<Response, Failure>;

// A blocking HTTPS client, safe to use from several threads at once.
class Client {
public:
    virtual ~Client() = default;
    Result send(const Request& request) { return send_impl(request); }

protected:
    virtual Result send_impl(const Request& request) = 0;
};

} // namespace velm::http

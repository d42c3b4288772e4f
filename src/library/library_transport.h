#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/http/http_client.h"

namespace velm::library {

inline constexpr std::string_view library_user_agent = "VELM-Reader/0.3.10";

struct Body {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> etag;
};
struct NotModified {};
struct Refusal {
    std::string code;
};

using ConditionalResult = std::variant<Body, NotModified, Refusal>;
using BytesResult = std::variant<std::vector<std::uint8_t>, Refusal>;

// How the library fetches bytes from the network.
class LibraryTransport {
public:
    virtual ~LibraryTransport() = default;
    BytesResult get_bytes(std::string_view url, std::size_t limit) { return get_bytes_impl(url, limit); }
    ConditionalResult get_conditional(std::string_view url, std::size_t limit, const std::optional<std::string>& etag)
    {
        return get_conditional_impl(url, limit, etag);
    }

protected:
    virtual BytesResult get_bytes_impl(std::string_view url, std::size_t limit) = 0;
    virtual ConditionalResult get_conditional_impl(std::string_view url, std::size_t limit,
                                                   const std::optional<std::string>& etag) = 0;
};

// The transport over an HTTPS client. Every URL, and every redirect target, is
// checked against the library's allow-list before a request goes out; at most
// three redirects are followed.
class HttpLibraryTransport final : public LibraryTransport {
public:
    // A null client makes every request fail with
    // "reader.library.transport-unavailable".
    explicit HttpLibraryTransport(std::shared_ptr<http::Client> client);

    // The real client with the library's settings, or null when it cannot be built.
    static std::shared_ptr<http::Client> default_client();

    // The per-request timeout for a byte limit.
    static std::chrono::milliseconds timeout_for(std::size_t limit);

protected:
    BytesResult get_bytes_impl(std::string_view url, std::size_t limit) override;
    ConditionalResult get_conditional_impl(std::string_view url, std::size_t limit,
                                           const std::optional<std::string>& etag) override;

private:
    std::shared_ptr<http::Client> m_client;
};

// The answer's ETag when it is visible ASCII (and tabs) and 1 to 256 bytes
// once trimmed.
std::optional<std::string> accepted_etag(const std::string* header);

} // namespace velm::library

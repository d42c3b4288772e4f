#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_client.h"

namespace velm::hub {

inline constexpr std::string_view hub_user_agent = "VELM-Reader/0.3.10";
inline constexpr std::size_t index_size_limit = 1'048'576;
inline constexpr std::size_t asset_size_limit = 16'777'216;

// The bytes of an answer, or the reason code ("reader.hub.*") why there are none.
using BytesResult = std::expected<std::vector<std::uint8_t>, std::string>;

// Which request `get_bytes` makes.
enum class Mode {
    index,    // the index URL only, no redirects
    download, // allow-listed URLs, checked redirects
};

// How the hub fetches bytes. On success the buffer holds 1 to `limit` bytes.
class HubTransport {
public:
    virtual ~HubTransport() = default;
    BytesResult get_bytes(std::string_view url, std::size_t limit, Mode mode) { return get_bytes_impl(url, limit, mode); }

protected:
    virtual BytesResult get_bytes_impl(std::string_view url, std::size_t limit, Mode mode) = 0;
};

// Builds the HTTPS client for one request; null when it cannot be built.
using ClientFactory = std::function<std::shared_ptr<http::Client>()>;

// The transport over HTTPS. Every call builds its own client, so nothing is
// shared between requests. The URL is checked before anything is sent, every
// redirect target before it is followed, and the final URL once more.
class HttpHubTransport final : public HubTransport {
public:
    // The real client with the hub's user agent.
    static ClientFactory default_factory();

    explicit HttpHubTransport(ClientFactory factory = default_factory());

protected:
    BytesResult get_bytes_impl(std::string_view url, std::size_t limit, Mode mode) override;

private:
    ClientFactory m_factory;
};

} // namespace velm::hub

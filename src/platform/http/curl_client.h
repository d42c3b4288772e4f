#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/http/http_client.h"

namespace velm::http {

struct CurlOptions {
    std::string user_agent;
    // A CA bundle to trust instead of the system store (tests with their own CA).
    std::optional<std::string> ca_file;
};

// The real client over libcurl with OpenSSL. Certificates and host names are
// always verified; redirects are never followed.
class CurlClient final : public Client {
public:
    // Nothing when libcurl cannot be initialised.
    static std::unique_ptr<CurlClient> create(CurlOptions options);

protected:
    Result send_impl(const Request& request) override;

private:
    explicit CurlClient(CurlOptions options);
    CurlOptions m_options;
};

} // namespace velm::http

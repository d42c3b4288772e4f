#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/account_state.h"
#include "account/service_client.h"
#include "platform/http/curl_client.h"

namespace velm::account::test {

// The fake account service of the end-to-end tests (e2e/support/fake-account.mjs)
// run under node for a native suite: loopback HTTPS with a CA made for the
// run, reached through the HTTP test routes under the compiled-in origins.
class FakeAccountService {
public:
    // None when node or openssl is missing.
    static std::unique_ptr<FakeAccountService> start();
    ~FakeAccountService();

    // Sends one control message and returns the answer line.
    nlohmann::json send(const nlohmann::json& message);
    void add_user(const std::string& email, const std::string& password, std::optional<std::string> phone = {});
    void set(const nlohmann::json& settings) { send({{"op", "set"}, {"settings", settings}}); }
    // The next request to `path` gets `status` with `{"error":{"code":...}}`.
    void fail_next(const std::string& path, int status, const std::string& server_code = "");
    // The requests received on `path`, oldest first.
    nlohmann::json received(const std::string& path);

    const std::string& otp_code() const { return m_otp_code; }
    // The real account client, routed to this service.
    std::shared_ptr<HttpServices> services() const;

private:
    FakeAccountService() = default;
    pid_t m_pid = -1;
    int m_in = -1;
    FILE* m_out = nullptr;
    std::string m_otp_code;
};

} // namespace velm::account::test

#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/http_client.h"

namespace velm::http {

// A client for tests: answers come from a table keyed by URL (each URL may hold
// a queue of answers; the last one repeats), every request is recorded, and a
// URL with no answer fails as if the host could not be reached.
class FakeClient final : public Client {
public:
    // Queues an answer for `url`.
    void answer(const std::string& url, Result result);
    void answer(const std::string& url, int status, std::string body = {},
                std::map<std::string, std::string> headers = {});

    std::vector<Request> requests() const;
    std::vector<std::string> requested_urls() const;
    void clear_requests();

protected:
    Result send_impl(const Request& request) override;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::deque<Result>> m_answers;
    std::vector<Request> m_requests;
};

} // namespace velm::http

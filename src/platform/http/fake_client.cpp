/*
 * Answers requests from a table in memory and applies the same body limit and sink rules as the
 * real client, so callers see the same over_limit and stopped flags. One mutex guards both the
 * answers and the recorded requests. It stays locked while a body sink runs, so a sink must not
 * call back into the same client.
 */
#include "platform/http/fake_client.h"

#include <algorithm>

namespace velm::http {

void FakeClient::answer(const std::string& url, Result result)
{
    std::lock_guard lock(m_mutex);
    m_answers[url].push_back(std::move(result));
}

void FakeClient::answer(const std::string& url, int status, std::string body, std::map<std::string, std::string> headers)
{
    Response response;
    response.status = status;
    response.body.assign(body.begin(), body.end());
    response.headers = std::move(headers);
    answer(url, Result(std::move(response)));
}

std::vector<Request> FakeClient::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::string> FakeClient::requested_urls() const
{
    std::vector<std::string> urls;
    // requests() takes the lock itself and returns a copy; locking here as well would deadlock.
    for (const auto& request : requests())
        urls.push_back(request.url);
    return urls;
}

void FakeClient::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

Result FakeClient::send_impl(const Request& request)
{
    std::lock_guard lock(m_mutex);
    // Recorded before the lookup, so requests that fail are listed too.
    m_requests.push_back(request);
    auto it = m_answers.find(request.url);
    if (it == m_answers.end() || it->second.empty())
        return std::unexpected(Failure::connect);
    // Copied, not moved, because the last answer stays in the queue. With 200 and 404 queued,
    // three calls give 200, 404, 404.
    Result result = it->second.front();
    if (it->second.size() > 1)
        it->second.pop_front();
    if (result && request.body_sink) {
        // Streamed like the real client: the body goes to the sink in pieces.
        auto body = std::move(result->body);
        result->body.clear();
        constexpr std::size_t piece = 65'536;
        // A body of 150,000 bytes arrives as pieces of 65,536, 65,536 and 18,928; an empty body
        // never reaches the sink.
        for (std::size_t at = 0; at < body.size(); at += piece) {
            std::span<const std::uint8_t> part(body.data() + at, std::min(piece, body.size() - at));
            if (!request.body_sink(*result, part)) {
                result->stopped = true;
                break;
            }
        }
        return result;
    }
    // Like the real client, hand back at most one byte over the limit.
    if (result && result->body.size() > request.max_body) {
        result->body.resize(request.max_body + 1);
        result->over_limit = true;
    }
    return result;
}

} // namespace velm::http

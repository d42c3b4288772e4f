/*
 * Runs a node script as a child process and talks to it in JSON, one message per line, over its
 * standard input and output. start must succeed first: it reads the script's ready line and
 * installs the HTTP test routes, after which clients from services reach the child. The routes are
 * global to the process, so the destructor clears them before it stops the child, and two live
 * instances would overwrite each other's.
 */
#include "fake_account.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "build_origins.h"
#include "platform/http/test_routes.h"

namespace velm::account::test {

std::unique_ptr<FakeAccountService> FakeAccountService::start()
{
    nlohmann::json origins{{"accountOverseas", build::account_origin_overseas},
                           {"accountDomestic", build::account_origin_domestic},
                           {"websiteOverseas", build::website_origin_overseas},
                           {"websiteDomestic", build::website_origin_domestic}};
    const std::string script = std::string(VELM_SOURCE_DIR) + "/tests/account/fake_account_server.mjs";
    const std::string argument = origins.dump();
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps the pipe ends out of the new program, while the dup2 copies on stdin and
    // stdout do not inherit the flag and stay open.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
        return nullptr;
    pid_t pid = ::fork();
    // If node cannot be run, the child leaves through _exit, which skips the buffers and exit
    // handlers copied from the parent. Its pipe end then closes and the parent's first read fails.
    if (pid == 0) {
        ::dup2(to_child[0], STDIN_FILENO);
        ::dup2(from_child[1], STDOUT_FILENO);
        ::execlp("node", "node", script.c_str(), argument.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // Takes ownership before any further check, so each early return below cleans up pipes and
    // child through the destructor. The private constructor rules out make_unique.
    std::unique_ptr<FakeAccountService> service(new FakeAccountService());
    service->m_pid = pid;
    service->m_in = to_child[1];
    service->m_out = ::fdopen(from_child[0], "r");
    if (pid < 0 || !service->m_out)
        return nullptr;
    char line[4096] = {};
    if (!std::fgets(line, sizeof line, service->m_out))
        return nullptr;
    // Parsing without exceptions gives a discarded value for bad text, which fails the object
    // test.
    auto ready = nlohmann::json::parse(line, nullptr, false);
    if (!ready.is_object() || !ready.contains("port"))
        return nullptr;
    service->m_otp_code = ready["otpCode"].get<std::string>();
    auto entries = http::parse_connect_to(ready["connectTo"].get<std::string>());
    if (!entries)
        return nullptr;
    http::install_test_routes({*entries, ready["caFile"].get<std::string>()});
    return service;
}

FakeAccountService::~FakeAccountService()
{
    http::install_test_routes({});
    if (m_in >= 0)
        ::close(m_in);
    if (m_out)
        std::fclose(m_out);
    // A failed fork leaves -1 here, and kill(-1) would signal every process the user may signal.
    // The waitpid afterwards prevents a zombie.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

nlohmann::json FakeAccountService::send(const nlohmann::json& message)
{
    std::string line = message.dump() + "\n";
    if (::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return nullptr;
    std::string answer;
    char piece[4096];
    // An answer may be longer than the buffer, so pieces of up to 4095 characters are joined until
    // the newline. An answer of 10,000 bytes takes three reads.
    while (std::fgets(piece, sizeof piece, m_out)) {
        answer += piece;
        if (answer.ends_with("\n"))
            break;
    }
    return nlohmann::json::parse(answer, nullptr, false);
}

void FakeAccountService::add_user(const std::string& email, const std::string& password, std::optional<std::string> phone)
{
    nlohmann::json user{{"email", email}, {"password", password}};
    if (phone)
        user["phone"] = *phone;
    send({{"op", "addUser"}, {"user", user}});
}

void FakeAccountService::fail_next(const std::string& path, int status, const std::string& server_code)
{
    // Without a server code the body is an empty object, which lets a test send a bare status.
    nlohmann::json body = server_code.empty() ? nlohmann::json::object()
                                              : nlohmann::json{{"error", {{"code", server_code}}}};
    send({{"op", "inject"}, {"path", path}, {"reply", {{"status", status}, {"json", body}}}});
}

nlohmann::json FakeAccountService::received(const std::string& path)
{
    return send({{"op", "received"}, {"path", path}});
}

std::shared_ptr<HttpServices> FakeAccountService::services() const
{
    return std::make_shared<HttpServices>(http::CurlClient::create(http::CurlOptions{}));
}

} // namespace velm::account::test

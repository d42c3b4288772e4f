/*
 * Runs the curl client against a real HTTPS server on loopback, so that TLS checks, headers and
 * body limits are exercised for real. The suite set-up makes a CA and a server certificate with
 * openssl, starts a Python server as a child process and reads its port from a pipe. If that chain
 * breaks, s_port stays 0 and the tests are skipped. Each test gets a new client that trusts the
 * run's CA, while the tests on trust and routing also build one without it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/http/curl_client.h"
#include "platform/http/test_routes.h"
#include "support/temp_dir.h"

namespace velm::http {
namespace {

// A loopback HTTPS server (Python's http.server behind TLS) whose certificate
// is issued for "localhost" by a CA made for this run only.
constexpr const char* server_script = R"PY(
import http.server, json, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def send_body(self, status, body, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path == "/echo":
            headers = {k.lower(): v for k, v in self.headers.items()}
            self.send_body(200, json.dumps(headers).encode(), [("ETag", '"e1"')])
        elif self.path.startswith("/size/"):
            self.send_body(200, b"a" * int(self.path[6:]))
        elif self.path == "/redirect":
            self.send_body(302, b"", [("Location", "/echo")])
        elif self.path == "/conditional":
            if self.headers.get("If-None-Match") == '"e1"':
                self.send_body(304, b"")
            else:
                self.send_body(200, b"fresh", [("ETag", '"e1"')])
        else:
            self.send_body(404, b"missing")
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Discards the command's output and reports success only for exit status zero, so a missing tool
// reads as an ordinary failure.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class LoopbackHttps : public ::testing::Test {
protected:
    // Runs once for the whole suite. It returns early instead of failing when a step does not
    // work, and SetUp() turns the missing port into a skip.
    static void SetUpTestSuite()
    {
        s_dir = new velm::test::TempDir();
        const auto dir = s_dir->path().string();
        velm::test::write_file(*s_dir / "server.py", server_script);
        // Host checks go by these names. The second one is for the routing test, whose request
        // keeps that name while it connects to loopback; the numeric loopback address is left out
        // on purpose of the certificate test.
        velm::test::write_file(*s_dir / "ext.cnf", "subjectAltName=DNS:localhost,DNS:service.seam.test\n");
        // With -nodes the private keys are stored unencrypted, so no step stops to ask for a
        // passphrase.
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // The order matters, since each command uses earlier files: first the CA, then the
        // server's key and request, then the certificate signed from both. The && stops the chain
        // at the first failure.
        bool made = run("cd '" + dir + "' && openssl req -x509" + key +
                        " -keyout ca.key -out ca.pem -days 1 -subj /CN=velm-test-ca"
                        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign") &&
                    run("cd '" + dir + "' && openssl req" + key + " -keyout server.key -out server.csr -subj /CN=localhost") &&
                    run("cd '" + dir + "' && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                                       " -out server.pem -days 1 -extfile ext.cnf");
        if (!made)
            return;
        // The server binds to port 0, so the system picks a free port, and this pipe carries the
        // number back.
        int out[2];
        if (::pipe(out) != 0)
            return;
        s_server = ::fork();
        // In the child, standard output becomes the pipe. If python3 cannot be started, _exit ends
        // the child without running the test program's own exit handlers.
        if (s_server == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::string script = dir + "/server.py", cert = dir + "/server.pem", pem_key = dir + "/server.key";
            ::execlp("python3", "python3", script.c_str(), cert.c_str(), pem_key.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has just closed its copy of the write end. Otherwise a child that dies early
        // would leave the read below waiting instead of giving it end of file.
        FILE* reader = ::fdopen(out[0], "r");
        char line[32] = {};
        // Blocks until the server prints its port. By then its socket is already listening, so the
        // tests need no retry or delay.
        if (reader && std::fgets(line, sizeof line, reader))
            s_port = std::atoi(line);
        if (reader)
            std::fclose(reader);
    }

    static void TearDownTestSuite()
    {
        // The check matters: s_server is -1 when no child was started or fork failed, and kill()
        // with -1 would signal every process this user may signal.
        if (s_server > 0) {
            ::kill(s_server, SIGTERM);
            ::waitpid(s_server, nullptr, 0);
        }
        // The directory object goes after the child has been waited for, since the server was
        // started from files in it.
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        // A skip in SetUp() also keeps the test body from running, so the body can rely on a port
        // and a client.
        if (s_port <= 0)
            GTEST_SKIP() << "openssl or python3 is missing: no loopback HTTPS server";
        CurlOptions options;
        options.user_agent = "velm-test/1";
        options.ca_file = (*s_dir / "ca.pem").string();
        client = CurlClient::create(options);
        ASSERT_TRUE(client);
    }

    // The host is a parameter so that a test can reach the same server under a name its
    // certificate does not cover. The default cap is 1 MiB.
    Request get(const std::string& path, std::size_t max_body = 1 << 20, const std::string& host = "localhost")
    {
        Request request;
        request.url = "https://" + host + ":" + std::to_string(s_port) + path;
        request.max_body = max_body;
        request.timeout = std::chrono::seconds(20);
        return request;
    }

    std::unique_ptr<CurlClient> client;
    static inline velm::test::TempDir* s_dir = nullptr;
    static inline pid_t s_server = -1;
    static inline int s_port = 0;
};

TEST_F(LoopbackHttps, SendsTheGivenHeadersAndReturnsTheAnswersHeaders)
{
    auto request = get("/echo");
    // The User-Agent given here differs from the client's own "velm-test/1", and the echo shows
    // that the request's value wins.
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "VELM-Reader/0.3.10"}, {"If-None-Match", "\"x\""}};
    auto result = client->send(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // The server spells it "ETag", so finding it in lower case shows that the lookup does not
    // depend on the server's spelling. The null check must precede the dereference.
    ASSERT_NE(result->header("etag"), nullptr);
    EXPECT_EQ(*result->header("etag"), "\"e1\"");
    auto echoed = nlohmann::json::parse(result->body.begin(), result->body.end());
    EXPECT_EQ(echoed["user-agent"], "VELM-Reader/0.3.10");
    EXPECT_EQ(echoed["accept"], "application/json");
    EXPECT_EQ(echoed["if-none-match"], "\"x\"");
}

TEST_F(LoopbackHttps, BodiesAreCappedWhileReading)
{
    struct Case {
        std::size_t size;
        std::size_t limit;
        std::size_t kept;
        // One byte past the limit is kept, which tells a body that just fits from one that is too
        // long: 100 bytes under a limit of 100 are not over, 101 are. Of 2,000,000 bytes under a
        // limit of 10, 11 remain.
        bool over;
    } cases[] = {{100, 100, 100, false}, {101, 100, 101, true}, {2'000'000, 10, 11, true}};
    for (const auto& c : cases) {
        auto result = client->send(get("/size/" + std::to_string(c.size), c.limit));
        // A body over the limit is still a successful result; the caller has to look at
        // over_limit.
        ASSERT_TRUE(result) << c.size;
        EXPECT_EQ(result->body.size(), c.kept) << c.size;
        EXPECT_EQ(result->over_limit, c.over) << c.size;
    }
}

TEST_F(LoopbackHttps, RedirectsAndNotModifiedComeBackAsTheyAre)
{
    auto redirect = client->send(get("/redirect"));
    ASSERT_TRUE(redirect);
    // The client hands the 302 back instead of following it, so the target is left to the caller
    // to judge.
    EXPECT_EQ(redirect->status, 302);
    ASSERT_NE(redirect->header("location"), nullptr);
    EXPECT_EQ(*redirect->header("location"), "/echo");

    auto request = get("/conditional");
    // The quotes are part of the ETag, and the server compares the whole value before it answers
    // 304.
    request.headers = {{"If-None-Match", "\"e1\""}};
    auto unchanged = client->send(request);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 304);
    EXPECT_TRUE(unchanged->body.empty());
}

TEST_F(LoopbackHttps, CertificatesAreAlwaysVerified)
{
    // The system store does not know the run's CA.
    auto stranger = CurlClient::create(CurlOptions{});
    ASSERT_TRUE(stranger);
    // A failed certificate check gives the same Failure::connect as a refused connection, so
    // callers cannot tell the two apart by this value.
    EXPECT_EQ(stranger->send(get("/echo")).error(), Failure::connect);
    // The certificate names "localhost" only.
    EXPECT_EQ(client->send(get("/echo", 100, "127.0.0.1")).error(), Failure::connect);
    // Nothing listens on this port once the server's own port is taken away.
    auto closed = get("/echo");
    closed.url = "https://localhost:1/echo";
    EXPECT_EQ(client->send(closed).error(), Failure::connect);
}

TEST_F(LoopbackHttps, TestRoutesReachAFakeServiceUnderItsPublicName)
{
    // The routes stand in for VELM_TEST_CONNECT_TO and VELM_TEST_CA_FILE: the
    // host keeps its name (and so its certificate check) but the connection
    // goes to loopback, and the run's CA is trusted beside the system store.
    Request request;
    request.url = "https://service.seam.test/echo";
    request.max_body = 1 << 16;
    request.timeout = std::chrono::seconds(20);
    // Built without a CA file and before any routes exist, so the trust and the mapping seen below
    // must come from the routes, which take effect on a client already made.
    auto plain = CurlClient::create(CurlOptions{});
    ASSERT_TRUE(plain);

    // The entry reads host, port, then the host and port to connect to instead. The URL names no
    // port, so 443, the HTTPS default, is what has to match.
    install_test_routes({{"service.seam.test:443:localhost:" + std::to_string(s_port)}, (*s_dir / "ca.pem").string()});
    auto routed = plain->send(request);
    // The routes are shared by the process. They are removed before the assertions, because a
    // failed ASSERT returns at once and would leave them in place for later tests.
    install_test_routes({});
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->status, 200);
    auto echoed = nlohmann::json::parse(routed->body.begin(), routed->body.end());
    // The Host header shows that the server was addressed by the public name although the
    // connection went to loopback.
    EXPECT_EQ(echoed["host"], "service.seam.test");
    // Without a user agent set, none is sent.
    EXPECT_FALSE(echoed.contains("user-agent"));

    // The mapping alone does not make the run's CA trusted.
    install_test_routes({{"service.seam.test:443:localhost:" + std::to_string(s_port)}, std::nullopt});
    // The same client and request as before, with only the CA taken out of the routes, so the
    // failure comes down to trust.
    auto untrusted = plain->send(request);
    install_test_routes({});
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error(), Failure::connect);

    // Once removed, the name no longer leads anywhere.
    EXPECT_FALSE(plain->send(request));
}

} // namespace
} // namespace velm::http

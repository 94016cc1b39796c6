// `proxy serve` out of file descriptors, and `config show` with stored keys.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <thread>

#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "run_brindle.h"

namespace {

using cli_test::Sandbox;
using namespace std::chrono_literals;

// The caller owns the returned socket and must close it; -1 means the connection was not made, and
// nothing is left open then.
int open_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Each receive gives up after five seconds, so a server that accepts but never answers cannot
    // hang the test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the handshake for connections still waiting in the listen queue, so
    // this can succeed before the server accepts, or while it cannot.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Gives the raw answer, headers included, or an empty string when no connection could be made.
// "Connection: close" asks the server to hang up after answering, which is what ends the read loop
// early.
std::string health(int port) {
    int fd = open_to(port);
    if (fd < 0) return {};
    std::string req = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[512];
    // Stops at 0 (the server closed) or -1 (timeout or reset); what arrived before that is kept.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
}

} // namespace

TEST(ProxyUnderLoad, RunningOutOfDescriptorsNeverEndsAccepting) {
    Sandbox box;
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0); // creates the database
    const std::string port = std::to_string(cli_test::free_port());
    // The shell lowers the limit and then replaces itself through exec, so the limit binds the
    // proxy alone, not this test with its hundreds of sockets, and the signal below reaches the
    // proxy directly. BRINDLE_BIN becomes "$0" and the arguments after it "$@".
    testing_support::ChildOptions o;
    // 64 descriptors, soft and hard: far fewer than the clients below.
    o.argv = {"sh",
              "-c",
              "ulimit -n 64 && exec \"$0\" \"$@\"",
              BRINDLE_BIN,
              "proxy",
              "serve",
              "--listen-address",
              "127.0.0.1",
              "--listen-port",
              port};
    o.env = {{"HOME", box.home().string()},
             {"BRINDLE_CONFIG_DIR", box.config().string()},
             {"NO_COLOR", "1"},
             {"BRINDLE_LOG", "warn"}};
    testing_support::ChildProcess child(std::move(o));
    ASSERT_TRUE(child.wait_for_stdout("Listening on http://127.0.0.1:" + port, 20s))
        << child.stdout_text() << child.stderr_text();

    // Each round: 300 connections that send half a request head (then full keep-alive
    // requests, as a load generator does), wait, and hang up; /health answers again
    // within a few seconds after each.
    const std::string rounds[] = {"GET /health HTTP/1.1\r\nHo", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                                                "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"};
    for (const auto& sent : rounds) {
        std::vector<int> clients;
        for (int i = 0; i < 300; ++i) {
            int fd = open_to(std::stoi(port));
            // Failed connections are expected under this load; the count below decides whether
            // enough were made.
            if (fd < 0) continue;
            ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
            clients.push_back(fd);
        }
        // More than 100 open clients against 64 descriptors: the proxy cannot hold them all at
        // once.
        ASSERT_GT(clients.size(), 100u);
        std::this_thread::sleep_for(300ms); // let the server run into its limit
        for (int fd : clients) ::close(fd);

        std::string answer;
        // The pauses alone add up to 5 s (100 x 50 ms); a try that waits for an answer lengthens
        // that.
        for (int i = 0; i < 100 && answer.find(R"({"ok":true})") == std::string::npos; ++i) {
            answer = health(std::stoi(port));
            if (answer.find(R"({"ok":true})") == std::string::npos) std::this_thread::sleep_for(50ms);
        }
        EXPECT_NE(answer.find(R"({"ok":true})"), std::string::npos) << sent << child.stderr_text();
        // Checked apart from the answer, to tell a proxy that exited from one that is alive but no
        // longer accepting.
        EXPECT_TRUE(child.running()) << sent;
    }
    // The limit was reached (so the above is a recovery), and said so once in a while.
    EXPECT_NE(child.stderr_text().find("accepting a connection failed"), std::string::npos) << child.stderr_text();
    child.kill(SIGINT);
    auto status = child.wait(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << child.stderr_text();
}

// Stores two keys and two plain values in one provider, then checks that only the keys are cut in
// the printed configuration.
TEST(ConfigShow, ProviderKeysAreShownMasked) {
    Sandbox box;
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    ASSERT_TRUE(box.save_provider(
        "claude", cli_test::provider("p1", "Keyed",
                                     R"({"env":{"ANTHROPIC_BASE_URL":"https://api.example",)"
                                     R"("ANTHROPIC_AUTH_TOKEN":"sk-secret-token-123456",)"
                                     R"("GEMINI_API_KEY":"AIza-secret-gemini-key","MAX_TOKENS":"8000"}})")));
    auto shown = box.run({"config", "show"});
    ASSERT_EQ(shown.status.code, 0) << shown.err;
    EXPECT_EQ(shown.out.find("sk-secret-token-123456"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("AIza-secret-gemini-key"), std::string::npos) << shown.out;
    // The first eight characters stay and the rest becomes "...": "sk-secret-token-123456" is
    // shown as "sk-secre...".
    EXPECT_NE(shown.out.find("\"ANTHROPIC_AUTH_TOKEN\": \"sk-secre...\""), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("https://api.example"), std::string::npos);
    EXPECT_NE(shown.out.find("\"MAX_TOKENS\": \"8000\""), std::string::npos); // not a credential
}

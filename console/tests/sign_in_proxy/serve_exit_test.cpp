// `brindle proxy serve` stopped while an account's token refresh is still
// running: the refresh ends before the program does, so the token the
// authorization server rotated is stored, and the program exits cleanly.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "../common/free_port.h"
#include "../proxy/raw_client.h"
#include "../services_sign_in/fake_sign_in.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "testing/child_process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ScriptedResponse;

// An answer the test holds back until it opens the gate; the gate opens when
// it goes, so no connection of the loopback server stays blocked.
class Gate {
public:
    ~Gate() { open(); }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

bool refuses_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return refused;
}

TEST(ServeExit, AProxyStoppedWhileATokenRefreshRunsWaitsForItAndKeepsTheRotatedToken) {
    sign_in_fakes::Services fake;
    Gate refresh_answer; // declared after the fake services: it opens before their server stops
    fake.write_codex_accounts(
        R"({"version":1,"accounts":{"acct-1":{"account_id":"acct-1","refresh_token":"rt-1","authenticated_at":1}}})");
    fake.route("POST", "/auth/oauth/token", [&refresh_answer](const testing_support::RecordedRequest&) {
        refresh_answer.wait();
        return ScriptedResponse::json(200, R"({"access_token":"at-fresh","refresh_token":"rt-2","expires_in":3600})");
    });
    auto opened = brindle::database::Database::init_at(fake.config_dir() / "brindle.db");
    ASSERT_TRUE(opened);
    const brindle::database::DatabasePtr& db = *opened;
    {
        brindle::core::Provider p;
        p.id = "gpt";
        p.name = "ChatGPT account";
        p.settings_config = *brindle::json::parse(R"({"env":{}})");
        p.meta.emplace();
        p.meta->provider_type = "codex_oauth";
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(*db, "claude", p));
        ASSERT_TRUE(brindle::database::dao::providers::set_current_provider(*db, "claude", "gpt"));
    }

    const int port = test_common::free_port();
    testing_support::ChildOptions o;
    o.argv = {BRINDLE_BIN, "proxy", "serve", "--listen-address", "127.0.0.1", "--listen-port", std::to_string(port)};
    o.env = {{"NO_COLOR", "1"}};
    testing_support::ChildProcess proxy(std::move(o));
    ASSERT_TRUE(proxy.wait_for_stdout("Listening on http://127.0.0.1:" + std::to_string(port), 20s))
        << proxy.stdout_text() << proxy.stderr_text();

    // A request of the ChatGPT-account provider starts the account's refresh,
    // which the authorization server holds.
    const std::string body =
        R"({"model":"claude-sonnet-4-5-20250929","max_tokens":64,"messages":[{"role":"user","content":"hello"}]})";
    std::thread client([&] {
        (void)proxytest::request(port, "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    const bool refreshing = proxytest::eventually([&] { return fake.count("/auth/oauth/token") == 1; });
    if (!refreshing) {
        refresh_answer.open();
        proxy.kill(SIGTERM);
        client.join();
        FAIL() << "the refresh did not start\n" << proxy.stderr_text();
    }

    // Asked to stop while the refresh runs: the proxy stops serving, the
    // rotated token comes, and the program ends after the refresh.
    proxy.kill(SIGTERM);
    const bool stopped_serving = proxytest::eventually([&] { return refuses_connections(port); });
    refresh_answer.open();
    EXPECT_TRUE(stopped_serving);
    const auto ended = proxy.wait(60s);
    client.join();
    ASSERT_TRUE(ended) << proxy.stdout_text() << proxy.stderr_text();
    EXPECT_TRUE(ended->exited_normally()) << "ended by signal " << ended->signal << "\n" << proxy.stderr_text();
    EXPECT_EQ(ended->code, 0) << proxy.stderr_text();
    EXPECT_NE(proxy.stdout_text().find("✓ Proxy stopped."), std::string::npos) << proxy.stdout_text();
    // The refresh ended inside the program: the account keeps the token that
    // replaced its old one (which the authorization server no longer takes).
    const auto stored = brindle::json::parse(testing_support::read_file(fake.codex_store()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("accounts")->find("acct-1")->find("refresh_token")->as_string(), "rt-2");
}

} // namespace

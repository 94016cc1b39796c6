// A database in a temporary configuration folder with providers to route to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "json/reader.h"
#include "proxy/server/server.h"
#include "raw_client.h"
#include "device_settings/settings.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace proxytest {

// Holds `db`'s connection on a thread of its own, as the usage maintenance does on a long
// log, from its making until release() (or its end).
class DatabaseHold {
public:
    explicit DatabaseHold(brindle::database::Database& db)
        : holder_([this, &db] {
              auto guard = db.lock();
              holding_.set_value();
              release_.get_future().wait();
          }) {
        holding_.get_future().wait();
    }
    ~DatabaseHold() { release(); }
    DatabaseHold(const DatabaseHold&) = delete;
    DatabaseHold& operator=(const DatabaseHold&) = delete;
    void release() {
        if (!holder_.joinable()) return;
        release_.set_value();
        holder_.join();
    }

private:
    std::promise<void> holding_, release_;
    std::thread holder_;
};

class ProxyDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("BRINDLE_CONFIG_DIR", (home.home() / ".brindle").string());
        env.set("BRINDLE_PROXY_SESSION_TOKEN", std::nullopt);
        brindle::device_settings::reset_for_tests();
        auto d = brindle::database::Database::init_at(home.home() / "brindle.db");
        ASSERT_TRUE(d);
        db = *d;
    }
    void TearDown() override { brindle::device_settings::reset_for_tests(); }

    // A provider whose base URL points at `base_url` (for any of the three apps).
    void add_provider(const std::string& app, const std::string& id, const std::string& base_url,
                      std::optional<unsigned long> sort = std::nullopt, bool in_queue = false) {
        brindle::core::Provider p;
        p.id = id;
        p.name = "Provider " + id;
        std::string settings;
        if (app == "claude")
            settings =
                R"({"env":{"ANTHROPIC_BASE_URL":")" + base_url + R"(","ANTHROPIC_AUTH_TOKEN":"key-)" + id + R"("}})";
        else if (app == "codex")
            settings = R"({"auth":{"OPENAI_API_KEY":"key-)" + id +
                       R"("},"config":"model_provider = \"x\"\n[model_providers.x]\nbase_url = \")" + base_url +
                       R"(\"\n"})";
        else
            settings =
                R"({"env":{"GOOGLE_GEMINI_BASE_URL":")" + base_url + R"(","GEMINI_API_KEY":"key-)" + id + R"("}})";
        p.settings_config = *brindle::json::parse(settings);
        if (sort) p.sort_index = *sort;
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(*db, app, p));
        if (in_queue) {
            ASSERT_TRUE(brindle::database::dao::failover::add_to_failover_queue(*db, app, id));
        }
    }
    // The same, made the app's current provider.
    void add_current(const std::string& app, const std::string& id, const std::string& base_url,
                     std::optional<unsigned long> sort = std::nullopt, bool in_queue = false) {
        add_provider(app, id, base_url, sort, in_queue);
        make_current(app, id);
    }
    // The provider speaks another wire format ("openai_chat", ...).
    void set_api_format(const std::string& app, const std::string& id, const std::string& format) {
        auto p = brindle::database::dao::providers::get_provider_by_id(*db, id, app);
        ASSERT_TRUE(p && *p);
        (*p)->meta.emplace();
        (*p)->meta->api_format = format;
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(*db, app, **p));
    }
    void make_current(const std::string& app, const std::string& id) {
        ASSERT_TRUE(brindle::database::dao::providers::set_current_provider(*db, app, id));
    }
    void set_failover(const std::string& app, bool on, int failure_threshold = 4) {
        auto cfg = brindle::database::dao::proxy::get_app_proxy_config(*db, app);
        ASSERT_TRUE(cfg);
        cfg->auto_failover_enabled = on;
        cfg->enabled = true;
        cfg->circuit_failure_threshold = failure_threshold;
        auto st = brindle::database::dao::proxy::update_app_proxy_config(*db, *cfg);
        ASSERT_TRUE(st) << brindle::error::error_text(st.error());
    }

    // Failover on for `app` (so that its time limits apply), with these limits
    // in seconds: a stream's first byte, a pause within it, a whole answer.
    void set_time_limits(const std::string& app, int first_byte, int idle, int buffered) {
        set_failover(app, true);
        auto cfg = brindle::database::dao::proxy::get_app_proxy_config(*db, app);
        ASSERT_TRUE(cfg);
        cfg->streaming_first_byte_timeout = first_byte;
        cfg->streaming_idle_timeout = idle;
        cfg->non_streaming_timeout = buffered;
        ASSERT_TRUE(brindle::database::dao::proxy::update_app_proxy_config(*db, *cfg));
    }

    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    brindle::database::DatabasePtr db;
};

// `count` stream events, `data: {"n":i}` each, `gap` apart.
inline std::vector<testing_support::BodyChunk> numbered_events(int count, std::chrono::milliseconds gap) {
    std::vector<testing_support::BodyChunk> events;
    for (int i = 0; i < count; ++i) events.push_back({"data: {\"n\":" + std::to_string(i) + "}\n\n", gap});
    return events;
}

// The forwarding suites run against both upstream clients: the proxy's own and libcurl.
inline std::string client_name(const ::testing::TestParamInfo<brindle::proxy::outbound::UpstreamClient>& info) {
    return info.param == brindle::proxy::outbound::UpstreamClient::Direct ? "Direct" : "Curl";
}
#define BOTH_UPSTREAM_CLIENTS(Fixture)                                                                                 \
    INSTANTIATE_TEST_SUITE_P(Clients, Fixture,                                                                         \
                             ::testing::Values(brindle::proxy::outbound::UpstreamClient::Direct,                       \
                                               brindle::proxy::outbound::UpstreamClient::Curl),                        \
                             proxytest::client_name)

// The database above with a real proxy listening on a free loopback port, its
// upstream requests carried by the client the test is run with.
class RunningProxyTest : public ProxyDbTest,
                         public ::testing::WithParamInterface<brindle::proxy::outbound::UpstreamClient> {
protected:
    void start_proxy() {
        options.upstream_client = GetParam();
        brindle::proxy::server::ProxyConfig cfg;
        cfg.listen_port = 0;
        server = std::make_unique<brindle::proxy::server::ProxyServer>(cfg, db, options);
        auto info = server->start();
        ASSERT_TRUE(info) << info.error();
        port = info->port;
    }
    RawAnswer post(const std::string& path, const std::string& body, const std::string& extra = "") {
        return request(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nContent-Type: application/json\r\n" + extra +
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // The error message of the request log's last row (after a stop wrote it).
    std::string last_row_error() {
        auto guard = db->lock();
        auto q = guard->conn().prepare(
            "SELECT COALESCE(error_message, '') FROM proxy_request_logs ORDER BY rowid DESC LIMIT 1");
        if (!q->step().value_or(false)) return "<no row>";
        return *q->text(0);
    }
    // Request-log and health rows are written in batches: this waits for them.
    void flush_logs() { server->state()->log_writer->flush(); }
    // What the next start_proxy builds its server with.
    brindle::proxy::server::ProxyServerOptions options;
    std::unique_ptr<brindle::proxy::server::ProxyServer> server;
    int port = 0;
};

} // namespace proxytest

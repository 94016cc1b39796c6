// The local proxy server: a listener on the configured address, the route table
// with its body limit and browser-facing refusals, /health and /status, and the
// lifecycle (start, graceful stop that lets answers in progress finish and
// closes idle keep-alive connections).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/proxy_records.h"
#include "proxy/outbound/event_loop.h"
#include "proxy/server/server_state.h"

namespace brindle::proxy::routing {
class SettingsWatch;
} // namespace brindle::proxy::routing

namespace brindle::proxy::server {

struct Listener; // listener.h

class ProxyServer {
public:
    ProxyServer(ProxyConfig config, database::DatabasePtr db, ProxyServerOptions options = {});
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // Takes effect at the next start.
    void set_connection_limits(ConnectionLimits limits);
    std::expected<ProxyServerInfo, std::string> start();
    // Waits until every answer in progress has finished (no time limit).
    std::expected<void, std::string> stop();
    // The same, but answers still running after `grace` are ended with an error
    // (their upstream transfers are cut) instead of being waited for. Every
    // request-log row is committed before it returns.
    std::expected<void, std::string> stop(std::optional<std::chrono::milliseconds> grace);

    core::ProxyStatus get_status() const { return state_->status.snapshot(); }
    bool is_running() const { return get_status().running; }
    void set_active_target(std::string_view app, std::string_view provider_id, std::string_view provider_name) {
        state_->status.set_active_target(app, provider_id, provider_name);
    }
    const std::shared_ptr<ProxyServerState>& state() const { return state_; }

private:
    std::shared_ptr<ProxyServerState> state_;
    std::mutex lifecycle_mutex_;
    ConnectionLimits limits_;
    std::unique_ptr<outbound::EventLoop> loop_;
    std::shared_ptr<Listener> listener_;
    std::unique_ptr<routing::SettingsWatch> settings_watch_; // while serving
};

} // namespace brindle::proxy::server

// What every request stage of the server shares (ProxyServerState) and the
// bounds the server is made with; the server itself (server.h) and its
// listener (listener.h) both read it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/proxy_records.h"
#include "database/batch_writer.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "proxy/wire/body_budget.h"
#include "proxy/outbound/event_loop.h"
#include "proxy/routing/failover_hook.h"
#include "proxy/outbound/network_proxy.h"
#include "proxy/outbound/outbound.h"
#include "proxy/routing/provider_router.h"
#include "proxy/server/request_stores.h"
#include "proxy/request/sign_in_hooks.h"
#include "proxy/routing/status_board.h"

namespace brindle::proxy::server {

using ProxyConfig = database::dao::proxy::ProxyConfig;

inline constexpr std::size_t kRequestBodyLimit = 209'715'200; // 200 MiB
// Request bodies held by all requests in flight together: one body of the largest
// size and room beside it for usual ones. A body is held about twice while it is
// shaped and sent, so the bound keeps the process well under half a gigabyte.
inline constexpr std::size_t kBodyBytesInFlight = 240u * 1024 * 1024;
// What all answers in flight hold together: whole answers read before they go
// out (one of them at most 64 MiB) and what streams keep for their log rows. A
// whole answer is parsed and converted once complete, which takes a few times its
// size beside it, so the bound keeps the process under half a gigabyte.
inline constexpr std::size_t kAnswerBytesInFlight = 192u * 1024 * 1024;

// How long a connection may take to send a request head, how long a kept-alive
// connection may sit idle, and how many connections are served at once (0: as
// many as the open-file limit leaves room for, see `connection_cap`), and how many
// idle upstream connections stay pooled per provider (0: one per connection served
// at once, so a steady load always finds one and never handshakes anew).
// At the cap, a connection that has spent `slow_head_grace` on its first head
// without finishing it gives way to a newcomer. `body_bytes_in_flight` bounds the
// request bodies held by all requests at once (0: the default bound), and
// `answer_bytes_in_flight` what their answers hold.
struct ConnectionLimits {
    std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
    std::size_t max_connections = 0;
    std::size_t idle_upstream_per_host = 0;
    std::chrono::milliseconds slow_head_grace{std::chrono::seconds(1)};
    std::size_t body_bytes_in_flight = 0;
    std::size_t answer_bytes_in_flight = 0; // what answers hold at once (0: kAnswerBytesInFlight)
};

// Connections served at once for an open-file limit: half of what is left after
// a reserve for the database, logs and upstream work, and at least 16.
std::size_t connection_cap(std::size_t open_file_limit);

struct ProxyServerInfo {
    std::string address;
    std::uint16_t port = 0;
    std::string started_at;
};

// What the server reaches outside itself: the sign-in managers of Copilot and
// ChatGPT-account providers, and who follows a failover in the taken-over live
// files. A proxy built without a manager fails the providers that need it with
// an authentication error; one without a listener logs an error when a failover
// leaves taken-over files behind.
struct ProxyServerOptions {
    std::shared_ptr<const request::sign_in_hooks::CopilotAccounts> copilot;
    std::shared_ptr<const request::sign_in_hooks::ChatGptAccounts> chatgpt;
    routing::FailoverSwitchListener on_failover_switch;
    // The client of upstream requests (the proxy's own where it covers them, or
    // libcurl for all); the environment's choice unless set.
    outbound::UpstreamClient upstream_client = outbound::upstream_client_from_environment();
    // Every upstream exchange ends at the latest this long after it began, the
    // body included: a stream still coming then ends with a time-out.
    std::chrono::milliseconds request_limit = std::chrono::seconds(600);
};

// Shared by every request stage; each part has its own short-held lock.
struct ProxyServerState {
    ProxyServerState(ProxyConfig config, database::DatabasePtr db, ProxyServerOptions options = {});

    const ProxyServerOptions options;

    database::DatabasePtr db;
    // Request-log and provider-health rows, committed in batches off the request path.
    database::BatchWriterPtr log_writer;
    routing::StatusBoard status;
    routing::ProviderRouter router;
    RequestStores stores;
    // The bound on what answers hold at once (see kAnswerBytesInFlight); when it
    // empties after a load the lanes give the memory back to the system.
    std::shared_ptr<wire::BodyBudget> answers;
    outbound::EventLoop* loop = nullptr;                      // set while serving
    std::shared_ptr<class outbound::OutboundClient> outbound; // set while serving
    // Requests waiting for a sign-in the manager still fetches; ended with the
    // upstream transfers when a stop passes its grace.
    request::sign_in_hooks::HeldRequests held_for_sign_in;
    // The port this server listens on (set at every bind; the default port until
    // then): a system proxy pointing here is never followed.
    std::atomic<std::uint16_t> own_port{outbound::kDefaultOwnPort};

    ProxyConfig config() const;

private:
    mutable std::mutex config_mutex_;
    ProxyConfig config_;

public:
    // The switches failovers make, recorded off the lanes; the last member, so
    // that the switches still waiting are recorded while the rest is there.
    std::shared_ptr<class SwitchRecorder> switches;
};

} // namespace brindle::proxy::server

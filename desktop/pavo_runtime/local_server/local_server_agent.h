// An agent served as an HTTP server of its own on a loopback port: the
// installed program started by the adapter as a child, spoken to with a
// secret the adapter makes for each start. What Hermes and OpenCode do alike
// with that server stands here: the install it runs from, its process, port,
// secret and readiness, the health check, the start wait, the stop and the
// fast shutdown. What differs stays each agent's own: its texts, folders,
// arguments and environment, the health request, the authorization header,
// its turns' registrations and what goes with a stopped server.
//
// Threads and locks. `lock_` (re-entrant) is the agent's for the whole of a
// start, a stop and a model change. `fields_` guards the server's members
// here and whatever else of the agent several threads touch; it is held for
// single reads and writes only, never across a request or a callback.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/agent_provider.h"

namespace pavo_runtime::local_server {

class LocalServerAgent : public core::AgentProvider, public core::FastShutdown {
public:
    explicit LocalServerAgent(core::ConversationApp& app) : core::AgentProvider(app) {}

    // ---- the install ----
    // An install manifest names a program that is there.
    bool is_installed() override;
    // The installed manifest; AgentRuntimeError "<name> 尚未安装，无法切换。" without one.
    pavo_base::Dict manifest() const;
    // What the manifest says with the running server's pid and port, and the agent's own folders.
    core::AgentRuntimeInfo get_runtime_info() final;

    // ---- the server ----
    bool process_alive() const;
    // It answered healthy, runs, and has its port and secret.
    bool server_ready() const;
    std::string base_url() const; // http://127.0.0.1:<port>
    bool health_check() override { return health_check(false); }
    // Without `force`, a ready server counts as healthy without a request.
    // Otherwise the agent's own request asks it (an error is "not ready yet"),
    // and its answer is the server's readiness.
    bool health_check(bool force);
    // Stops every running turn's conversation (one that fails keeps no other
    // running), then the server, waiting for its process tree to end.
    void stop() override;
    // Raises every turn's abort flag, forgets the server and starts its
    // process tree's kill, waiting for nothing.
    void shutdown_fast() override;

    // ---- observation (tests, diagnostics) ----
    int port() const;
    std::shared_ptr<core::OwnedProcess> process() const;
    std::string runtime_model() const;

protected:
    // The agent's health request to the running server: true for a healthy
    // answer. Its errors reach health_check, which counts them as "not ready".
    virtual bool answers_healthy() = 0;
    // The agent's own folders and files by name, for the runtime information.
    virtual std::vector<std::pair<std::string, std::string>> own_paths() const = 0;
    // With fields_ held, called as the server is forgotten: what the agent
    // knew of that server goes with it.
    virtual void server_forgotten_locked() {}
    // Called once a stop or a fast shutdown has forgotten the server (lock_
    // held, fields_ not): what the server kept on disk goes.
    virtual void server_stopped() noexcept {}
    // The conversations whose turns run, for stop().
    virtual std::vector<std::string> running_conversations() const = 0;
    // With fields_ held: every registered turn's abort flag is raised.
    virtual void raise_abort_flags_locked() noexcept = 0;

    // A fresh loopback port and secret (`secret_name` names the server when
    // the random source fails) become the server's, not ready; the server
    // `describe` gives for the port is started as its process and waited for
    // (up to `timeout` seconds) to answer healthy. False when it ended or
    // never answered; the caller tells the failure in its own words and marks
    // a server that serves it ready.
    bool launch_server(std::string_view secret_name, const std::function<core::AgentServerStart(int port)>& describe,
                       double timeout);
    // Ends the server's process tree, waiting for it, and forgets the server
    // (then server_stopped).
    void stop_server();
    // stop_server for an adapter that goes: whatever the server does, nothing
    // is shown.
    void stop_server_as_the_adapter_goes() noexcept;
    // With fields_ held: the server is gone, and with it its process, port,
    // secret, readiness and model (then server_forgotten_locked).
    void forget_server_locked();

    mutable std::recursive_mutex lock_;
    mutable std::mutex fields_;

    std::shared_ptr<core::OwnedProcess> process_;
    int port_ = 0;
    // The Authorization header's secret: it lives only in this object, the
    // server's environment and the header.
    std::string secret_;
    bool ready_ = false;
    std::string runtime_model_;
};

} // namespace pavo_runtime::local_server

/*
 * Runs one child server for an agent: a start stores a new port and secret, launches the process
 * and probes it until it answers, and a stop ends the process and forgets all of it. The server's
 * members are copied or changed under `fields_`, which is released before processes, requests or
 * hooks that may block. `fields_` is not re-entrant, so code holding it must not call the locking
 * getters.
 */
#include "pavo_runtime/local_server/local_server_agent.h"

#include <exception>

#include "pavo_base/errors.h"
#include "pavo_runtime/core/agent_values.h"
#include "pavo_runtime/installs/agents/install_layout.h"

namespace pavo_runtime::local_server {
using namespace pavo_runtime::core;

using pavo_base::Dict;
using pavo_runtime::installs::agents::read_installed_manifest;

bool LocalServerAgent::is_installed() {
    return read_installed_manifest(agent_id()).has_value();
}

Dict LocalServerAgent::manifest() const {
    auto m = read_installed_manifest(agent_id());
    if (!m) throw AgentRuntimeError(std::string(display_name()) + " 尚未安装，无法切换。");
    return *m;
}

// The manifest is read once and used for both the installed flag and the details, so the two
// cannot disagree.
AgentRuntimeInfo LocalServerAgent::get_runtime_info() {
    const std::optional<Dict> m = read_installed_manifest(agent_id());
    AgentRuntimeInfo info = agent_server_info(*this, m.has_value(), m, process(), port());
    info.paths = own_paths();
    return info;
}

bool LocalServerAgent::process_alive() const {
    return process_running(process());
}

bool LocalServerAgent::server_ready() const {
    {
        // The lock ends with this block because process_alive takes `fields_` again through
        // process().
        std::lock_guard lock(fields_);
        if (!ready_) return false;
    }
    if (!process_alive()) return false;
    std::lock_guard lock(fields_);
    return port_ != 0 && !secret_.empty();
}

std::string LocalServerAgent::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

bool LocalServerAgent::health_check(bool force) {
    if (!force && server_ready()) return true;
    std::shared_ptr<OwnedProcess> p;
    {
        // Holding a shared pointer of its own keeps the process object alive through the probe,
        // even when another thread forgets the server meanwhile.
        std::lock_guard lock(fields_);
        p = process_;
        if (!p || port_ == 0 || secret_.empty()) {
            ready_ = false;
            return false;
        }
    }
    if (!process_running(p)) {
        std::lock_guard lock(fields_);
        ready_ = false;
        return false;
    }
    bool healthy = false;
    try {
        healthy = answers_healthy();
    } catch (...) {
        // A server still starting answers nothing: its start wait probes every
        // 0.12 s, and a failed probe is only "not ready yet".
        pavo_base::drop_error(std::current_exception(), "a failed probe means not ready");
        healthy = false;
    }
    std::lock_guard lock(fields_);
    ready_ = healthy;
    return healthy;
}

bool LocalServerAgent::launch_server(std::string_view secret_name,
                                     const std::function<AgentServerStart(int port)>& describe, double timeout) {
    const int new_port = reserve_loopback_port();
    const std::string fresh_secret = agent_values::new_password(secret_name);
    {
        // Port and secret are stored before `describe` runs, so it can already read them from the
        // object. `ready_` is cleared so that the last server's readiness does not carry over.
        std::lock_guard lock(fields_);
        port_ = new_port;
        secret_ = fresh_secret;
        ready_ = false;
    }
    std::shared_ptr<OwnedProcess> child = start_agent_server(describe(new_port));
    {
        std::lock_guard lock(fields_);
        process_ = child;
    }
    // The probe is forced, and it reads `process_`, so the child has to be stored first. The local
    // `child` keeps the reference passed here valid throughout the wait.
    return wait_for_health([this] { return health_check(true); }, *child, timeout);
}

void LocalServerAgent::stop_server() {
    // The process is ended while it is still known; forgetting first would drop the pointer needed
    // to end it. This method takes no `lock_` itself: the callers here hold it.
    terminate_owned_process(process());
    {
        std::lock_guard lock(fields_);
        forget_server_locked();
    }
    server_stopped();
}

void LocalServerAgent::stop_server_as_the_adapter_goes() noexcept {
    try {
        std::lock_guard guard(lock_);
        stop_server();
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the adapter goes whatever its server does; nothing is shown");
    }
}

void LocalServerAgent::stop() {
    std::lock_guard guard(lock_);
    abort_each(*this, running_conversations());
    stop_server();
}

void LocalServerAgent::shutdown_fast() {
    std::lock_guard guard(lock_);
    std::shared_ptr<OwnedProcess> p;
    {
        std::lock_guard lock(fields_);
        raise_abort_flags_locked();
        // Copied before the forgetting resets it. Flags and server change under one hold of
        // `fields_`, so no other holder sees the server gone with the flags not yet raised.
        p = process_;
        forget_server_locked();
    }
    terminate_owned_process_nowait(p);
    server_stopped();
}

void LocalServerAgent::forget_server_locked() {
    process_.reset();
    port_ = 0;
    secret_.clear();
    ready_ = false;
    runtime_model_.clear();
    server_forgotten_locked();
}

int LocalServerAgent::port() const {
    std::lock_guard lock(fields_);
    return port_;
}

std::shared_ptr<OwnedProcess> LocalServerAgent::process() const {
    std::lock_guard lock(fields_);
    return process_;
}

std::string LocalServerAgent::runtime_model() const {
    std::lock_guard lock(fields_);
    return runtime_model_;
}

} // namespace pavo_runtime::local_server

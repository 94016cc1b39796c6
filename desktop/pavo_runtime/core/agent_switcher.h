// The part of AgentRuntimeManager that starts the active agent after sign-in,
// switches the active agent and changes the chat model.
//
// Threads. bootstrap, request_switch and change_model run on the UI thread and
// never wait for an adapter: starts, stops and model changes run on the
// manager's workers. At most one switch thread runs and it always takes the
// newest target; a model change superseded by a newer one does nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_runtime/core/agent_host.h"
#include "pavo_runtime/core/turn_context.h"

namespace pavo_runtime::core {

// The model menu's entry that selects music generation, and the music model
// it selects.
inline constexpr std::string_view MUSIC_MODE_LABEL = "音乐生成｜腾讯 GL 3.0 Clip";
inline constexpr std::string_view TENCENT_GL_MUSIC_CLIP = "tencent-gl-music-3.0-clip";

// The manager it is part of is its host (agent_host.h).
class AgentSwitcher {
public:
    explicit AgentSwitcher(SwitcherHost& host) : host_(host) {}
    AgentSwitcher(const AgentSwitcher&) = delete;
    AgentSwitcher& operator=(const AgentSwitcher&) = delete;

    // Starts the active agent once a user is signed in. Does nothing on a
    // manager that was shut down: each sign-in gets a fresh manager.
    void bootstrap();
    // Asks for a switch of the active agent; true when accepted.
    bool request_switch(std::string_view target);
    // Changes the chat model or selects music generation. The adapter's
    // set_model runs on a worker; a refusal restores the previous model with a
    // notice. True when a change was made.
    bool change_model(std::string_view value);

    // A switch thread runs.
    bool switching() const;
    // Forgets a switch not yet begun (the manager shuts down).
    void cancel_pending();

private:
    void switch_loop();
    bool perform_switch(const std::string& target_id, std::uint64_t generation);
    void open_download(const std::string& agent_id);
    // Writes the state's "active_agent" (and saves) on the window thread.
    void record_active_agent(const std::string& agent_id);

    SwitcherHost& host_;

    mutable std::mutex lock_; // the switch state
    std::optional<std::string> pending_target_;
    std::uint64_t switch_generation_ = 0;
    bool switch_thread_alive_ = false;

    std::mutex model_mutex_;
    std::uint64_t model_request_ = 0;
};

} // namespace pavo_runtime::core

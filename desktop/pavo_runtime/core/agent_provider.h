// The contract every local agent runtime (Codex, Hermes, OpenCode) implements.
//
// How the agent files of this module fit together:
//   agent_provider.h     AgentProvider, AgentResult, AgentRuntimeError, the event
//                        names, the two optional capabilities, session records
//   agent_process.h      owned child processes and their trees, loopback ports,
//                        health polling, log tails, atomic text writes
//   agent_http.h         JSON over HTTP and the direct model route
//   agnes_provider.h     the login-gated Agnes key
//   codex_event_stream.h thread items of a chat message and the optional-agent
//                        event adapter
//   native_approval.h    permission requests shown in the composer's banner
//   agent_window.h       what the window offers the agent layer (posting, notices,
//                        controls, the banner)
//   agent_runtime_manager.h  the owner of the active agent
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/errors.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_event.h"
#include "pavo_runtime/core/agent_runtime_error.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_runtime/core/turn_context.h"
#include "pavo_runtime/core/turn_request.h"

namespace pavo_process {
class OwnedProcess;
}

namespace pavo_runtime::core {

class ConversationApp;
using pavo_process::OwnedProcess;
struct EffectiveReasoningConfig;

// The result of one turn or one steering request. When ok is false, content is
// the message shown to the user.
struct AgentResult {
    bool ok = false;
    std::string content;
    std::string run_log;
    // The agent's own session the answer came in, when the agent named one
    // during the turn (empty: the session the turn resumed, if any).
    std::string session_id;
};

// The common event vocabulary of a turn.
namespace agent_events {
inline constexpr std::string_view STARTED = "agent.started";
inline constexpr std::string_view COMPLETED = "agent.completed";
inline constexpr std::string_view FAILED = "agent.failed";
inline constexpr std::string_view ABORTED = "agent.aborted";
inline constexpr std::string_view THINKING = "agent.thinking";
inline constexpr std::string_view MESSAGE_DELTA = "agent.message.delta";
inline constexpr std::string_view TOOL_STARTED = "tool.started";
inline constexpr std::string_view TOOL_FINISHED = "tool.finished";
inline constexpr std::string_view FILE_CHANGED = "file.changed";
inline constexpr std::string_view PERMISSION_REQUESTED = "permission.requested";
inline constexpr std::string_view PERMISSION_RESOLVED = "permission.resolved";
} // namespace agent_events

// What an agent reports about its runtime.
struct AgentRuntimeInfo {
    std::string agent_id;
    std::string display_name;
    bool installed = false;
    // The version and executable its install manifest names, when it names texts.
    std::optional<std::string> version;
    std::optional<std::string> executable;
    // The running child's pid and server port, when there is one.
    std::optional<std::int64_t> running_pid;
    std::optional<int> port;
    // The agent's own directories and files by name ("codex_home", "data_dir", ...).
    std::vector<std::pair<std::string, std::string>> paths;

    bool running() const { return running_pid.has_value(); }
};

// Called by a provider, on the threads that run the turn, with each event of
// the turn; it never waits for the window.
using AgentEventCallback = std::function<void(AgentEvent event)>;

// An agent's own server, started from the executable its install manifest names.
struct AgentServerStart {
    std::filesystem::path executable;
    std::string display_name; // "Hermes", "OpenCode": named in the error
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env; // the child's whole environment
    std::filesystem::path cwd, stdout_path, stderr_path;  // output appended to the two logs
};
// AgentRuntimeError "<name> 可执行文件不存在：<path>" when the executable is no
// file; else the started child (the spawn's own errors pass through).
std::shared_ptr<OwnedProcess> start_agent_server(const AgentServerStart& start);

class AgentProvider {
public:
    // Reads the host's chat model (empty when absent or empty); window thread.
    explicit AgentProvider(ConversationApp& app);
    virtual ~AgentProvider() = default;
    AgentProvider(const AgentProvider&) = delete;
    AgentProvider& operator=(const AgentProvider&) = delete;

    virtual std::string_view agent_id() const = 0;
    virtual std::string_view display_name() const = 0;

    ConversationApp& app() const { return app_; }

    // The chat model the provider runs with; written by the manager from worker
    // threads, so kept behind a small lock.
    std::string model() const;
    void assign_model(std::string model);

    // The reasoning policy of the current turn; null until first handed over.
    std::shared_ptr<const EffectiveReasoningConfig> reasoning_config() const;
    void assign_reasoning_config(std::shared_ptr<const EffectiveReasoningConfig> config);

    // What the provider's work reads of the window's state comes with each call
    // that needs it: the copy (TurnContext) that the turn, the start or the
    // switch took on the window thread. A provider holds none of its own.
    virtual bool is_installed() = 0;
    // Starts the agent's runtime for the model and workspace of `context`.
    virtual std::pair<bool, std::string> start(const TurnContext& context) = 0;
    virtual void stop() = 0;
    // The agent's session for the conversation, read from the session records
    // that `context` copied (its changes go to the window thread).
    virtual std::string create_or_restore_session(const std::string& conversation_id, const TurnContext& context) = 0;
    // `message` is the text the agent reads; `turn` the turn's other inputs
    // (its `message` member only the identity `emit`'s events are for; its
    // `context` is required: AgentRuntimeError without one). Runs on a worker;
    // every change of the running answer goes through `emit`.
    virtual AgentResult send_message(const std::string& conversation_id, const std::string& message,
                                     const TurnRequest& turn = {}, AgentEventCallback emit = {}) = 0;
    // Default: refuses with "<display name> 当前运行不支持补充消息。"; never turns
    // the guidance into a later turn.
    virtual AgentResult steer(const std::string& conversation_id, const std::string& message);
    virtual bool abort(const std::string& conversation_id) = 0;
    // The manager's guidance and stop of a conversation's turn, told the agent
    // session id the conversation's record holds (`stored_session_id`, read on
    // the window thread: these run on workers). Default: steer and abort, for
    // an agent that needs no record to reach its turn.
    virtual AgentResult steer_turn(const std::string& conversation_id, const std::string& stored_session,
                                   const std::string& message);
    virtual bool abort_turn(const std::string& conversation_id, const std::string& stored_session);
    virtual bool health_check() = 0;
    virtual AgentRuntimeInfo get_runtime_info() = 0;
    // Default: stores the model and returns (true, ""). A runtime that must
    // start again for it reads `context` (taken with the change) as a start does.
    virtual std::pair<bool, std::string> set_model(const std::string& model, const TurnContext& context);
    // Default: stores the config unchanged.
    virtual void apply_reasoning(std::shared_ptr<const EffectiveReasoningConfig> config);

private:
    ConversationApp& app_;
    mutable std::mutex mutex_;
    std::string model_;
    std::shared_ptr<const EffectiveReasoningConfig> reasoning_config_;
};

// The context a turn handed to a provider came with (never null);
// AgentRuntimeError when the request has none (a provider never takes a copy
// of the state itself).
const TurnContextPtr& context_in(const TurnRequest& turn);

// Optional capabilities, found with dynamic_cast on a provider.
// Stop at once, starting process-tree kills without waiting for them.
class FastShutdown {
public:
    virtual ~FastShutdown() = default;
    virtual void shutdown_fast() = 0;
};
// Stop a server of the agent's own that runs no turn (the window's manager
// started it for the start check of a switch; the turns run on the
// conversations' own managers). Never waits for a start that is under way.
class IdleServerRelease {
public:
    virtual ~IdleServerRelease() = default;
    virtual void release_idle_server() = 0;
};
// End the model route's takeover (the Codex adapter's local bridge).
class RouteTakeover {
public:
    virtual ~RouteTakeover() = default;
    virtual void stop_takeover() = 0;
    // True while the takeover's process runs.
    virtual bool takeover_running() = 0;
};

// Tears a provider down: shutdown_fast when it has one, else stop.
void shutdown_provider(AgentProvider& provider);
// What an agent with a server of its own reports first about its runtime: its
// id and name, whether it is installed, the version and executable its install
// manifest names, and the running child's pid and port (unset without a child).
AgentRuntimeInfo agent_server_info(const AgentProvider& provider, bool installed,
                                   const std::optional<pavo_base::Dict>& manifest,
                                   const std::shared_ptr<OwnedProcess>& process, int port);
// The language a turn answers in: `chosen` when the turn came with one, else
// what the state's settings (as the context copied them) and the message decide.
std::string turn_language(const TurnContext& context, std::string_view message, std::string chosen);
// Aborts each of `conversations` in turn; one that fails does not keep the
// others running.
void abort_each(AgentProvider& provider, const std::vector<std::string>& conversations);
// Sets every turn's abort flag of `flags` (pairs of conversation and flag); one
// that throws does not keep the others unset.
template <class Flags>
void set_each_flag(Flags& flags) noexcept {
    for (auto& entry : flags) {
        try {
            entry.second->set();
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "the other flags are set all the same");
        }
    }
}

// ---- session records and the application state ----

// Agent `agent_id`'s session record for the conversation (the state's
// "agent_sessions" records, by conversation id, then agent id; levels created
// on first use): the live record itself, a change through it the state's.
// Window thread only: a worker reads the record from its turn's context
// (TurnContext::session_record) and hands its changes to the window thread
// (tell_window, window_edit.h).
pavo_state::AgentSessionRef session_record(ConversationApp& app, std::string_view conversation_id,
                                           std::string_view agent_id);
// The agent's session id that the conversation's record holds, trimmed; empty
// without one. Nothing is created. Window thread only.
std::string stored_session_id(ConversationApp& app, std::string_view conversation_id, std::string_view agent_id);
// app.save_state(); any error is dropped.
void persist_app_state(ConversationApp& app) noexcept;

// The per-user local data folder of the whole program (pavo_data; nothing created).
std::filesystem::path local_appdata();
// <local data>/Pavo, its "agent-data" and "agent-sessions" folders; fixed at
// first use.
const std::filesystem::path& pavo_data_root();
const std::filesystem::path& agent_data_root();
const std::filesystem::path& agent_sessions_root();

} // namespace pavo_runtime::core

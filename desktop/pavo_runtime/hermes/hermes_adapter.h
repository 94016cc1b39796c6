// The Hermes agent: the installed Hermes gateway with its API server, started
// by the adapter as a child on a loopback port inside an isolated Hermes home,
// and driven over its Runs API (one run per turn, its event stream read by a
// reader thread into the turn's queue).
//
// How the files fit together:
//   hermes_adapter.cpp   state, readiness, gateway start, health, stop, model switch
//   hermes_config.cpp    config.yaml as lines (blocks, provider, MCP entries), .env, child environment
//   hermes_turn.cpp      sessions, history, the turn, run status, steering, abort, reasoning text
//   hermes_events.cpp    the event stream reader, event normalisation, dispatch, approvals, tool events
//   hermes_runtime_compat.*  the reasoning bridge of the installed API server source
//
// The gateway's process, port, key, readiness, health and stop are those of
// every agent served as a local server (local_server/local_server_agent.h).
//
// Threads and locks. `lock_` (re-entrant) is held for the whole of start, stop
// and shutdown_fast, and for every write of config.yaml and .env (set_model
// writes them too, and start and set_model may run at once on two threads).
// Single reads and writes of the members that several threads touch sit behind
// the small `fields_` mutex, never held across a request or a callback.
//
// The gateway key lives only in this object, the child's environment and the
// Authorization header; the model key lives in the child's environment and the
// owner-only `.env` of the Hermes home, whose key line goes when the gateway stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pavo_jobs/executor.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/core/event_stream_get.h"
#include "pavo_runtime/core/model_route.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/agent_tools/officecli_paths.h"
#include "pavo_runtime/local_server/local_server_agent.h"

namespace pavo_runtime::hermes {

using pavo_runtime::installs::agents::agents_root;
using pavo_runtime::installs::agents::read_installed_manifest;

inline constexpr double HERMES_STARTUP_TIMEOUT = 90.0;
inline constexpr double HERMES_CAPABILITIES_TIMEOUT = 15.0;
inline constexpr double HERMES_RUN_CREATE_TIMEOUT = 60.0;
inline constexpr double HERMES_RUN_STATUS_TIMEOUT = 30.0;
inline constexpr int HERMES_CONTEXT_LENGTH = 256000;
// The longest event-stream line or event the reader accepts; a longer one ends
// the stream as a stream error (the run's status polls then decide).
inline constexpr std::size_t HERMES_SSE_LIMIT = 16u << 20;
inline constexpr std::string_view HERMES_STREAM_ERROR = "__stream_error__";

// Interpreter variables never passed to the gateway child. The install's
// children leave out a longer list of their own (the uv settings too,
// installs/agents/hermes/hermes_environment.h).
inline constexpr std::string_view GATEWAY_INTERPRETER_VARIABLES[] = {
    "PYTHONHOME",   "PYTHONPATH",        "PYTHONUSERBASE", "VIRTUAL_ENV",
    "CONDA_PREFIX", "CONDA_DEFAULT_ENV", "UV_PYTHON",      "UV_PROJECT_ENVIRONMENT",
};

using ConfigLines = std::vector<std::string>;

// A value as a double-quoted JSON string literal, non-ASCII as itself.
std::string yaml_scalar(std::string_view text);

class HermesAgentAdapter : public local_server::LocalServerAgent {
public:
    // `media_program` is what the agent starts as its media server (empty:
    // the program's own, media_mcp_program()).
    explicit HermesAgentAdapter(core::ConversationApp& app, std::filesystem::path media_program = {});
    // Stops the gateway and waits (bounded) for the stream readers to end.
    ~HermesAgentAdapter() override;

    std::string_view agent_id() const override { return "hermes"; }
    std::string_view display_name() const override { return "Hermes"; }

    // ---- readiness ----
    // The gateway runs, answers and serves `desired` (the model a start asks for).
    bool runtime_ready(const std::string& desired) const;

    // ---- gateway ----
    core::HeaderPairs headers() const; // {"Authorization": "Bearer <key>"}
    std::pair<bool, std::string> start(const core::TurnContext& context) override;
    std::pair<bool, std::string> set_model(const std::string& model, const core::TurnContext& context) override;
    void apply_reasoning(std::shared_ptr<const core::EffectiveReasoningConfig> config) override;

    // ---- config.yaml as lines ----
    static std::size_t top_level_block_end(const ConfigLines& lines, std::size_t start);
    static ConfigLines replace_top_level_block(const ConfigLines& lines, std::string_view key,
                                               const ConfigLines& replacement);
    static ConfigLines remove_legacy_pavo_custom_provider(const ConfigLines& lines);
    ConfigLines merge_pavo_provider(const ConfigLines& lines, const core::ModelCredentials& credentials) const;
    static ConfigLines merge_pavo_office_mcp(const ConfigLines& lines);
    static ConfigLines merge_pavo_media_mcp(const ConfigLines& lines, const core::ConversationRuntimeState& runtime,
                                            const std::filesystem::path& media_program = {});
    ConfigLines provider_entry(const core::ModelCredentials& credentials) const;
    ConfigLines model_block() const;
    // The whole new text of config.yaml for the lines of the present file.
    std::string model_config_text(std::string_view present, const core::ModelCredentials& credentials) const;
    void write_model_config(const core::ModelCredentials& credentials);

    // ---- .env and the child environment ----
    std::filesystem::path secret_env_path() const { return hermes_home_ / ".env"; }
    void write_secret_env(const core::ModelCredentials& credentials);
    void remove_secret_env() noexcept;
    std::string git_bash_path() const;
    // The child's whole environment, in order.
    std::vector<std::pair<std::string, std::string>> child_env(const core::ModelCredentials& credentials) const;

    // ---- sessions and turns ----
    std::string create_or_restore_session(const std::string& conversation_id,
                                          const core::TurnContext& context) override;
    core::AgentResult send_message(const std::string& conversation_id, const std::string& message,
                                   const core::TurnRequest& turn = {}, core::AgentEventCallback emit = {}) override;
    core::AgentResult steer(const std::string& conversation_id, const std::string& message) override;
    bool abort(const std::string& conversation_id) override;
    std::pair<long, pavo_base::Dict> run_status(const std::string& run_id);
    // The session's history as the turn's `context` copied the session record.
    pavo_base::List conversation_history(const core::TurnContext& context, const std::string& session_id) const;
    void record_conversation_turn(const std::string& conversation_id, const std::string& session_id,
                                  const std::string& user_message, const std::string& assistant_message);

    // ---- reasoning text ----
    static std::string coerce_reasoning(const pavo_base::Value& value);
    std::string session_reasoning(const std::string& session_id);
    static bool reasoning_duplicates_answer(std::string_view reasoning, std::string_view answer);
    // Ratcliff/Obershelp similarity of two texts (code points), as difflib's ratio().
    static double similarity_ratio(std::u32string_view a, std::u32string_view b);

    // ---- the event stream and dispatch ----
    // The reader body of a run: items {"event", "data"} into `output`, ending
    // with at most one stream-error item. Closing `response` (made here when
    // none is given) ends the read, also before the stream has opened.
    void read_run_events(const std::string& conversation_id, const std::string& run_id, core::EventQueue& output,
                         const std::shared_ptr<core::OneShotFlag>& turn_ended,
                         std::shared_ptr<core::SseResponse> response = nullptr);
    // Runs `read` on a reader thread the adapter owns, with the response that
    // ends it; the destructor closes every reader's response and joins it.
    void start_reader(std::function<void(const std::shared_ptr<core::SseResponse>&)> read);
    static std::pair<std::string, pavo_base::Dict> normalize_stream_event(const pavo_base::Value& wrapper);
    static std::string event_text(const pavo_base::Dict& data);
    struct Dispatch {
        std::string delta;
        std::string error;
        bool terminal = false;
    };
    Dispatch dispatch_event(const pavo_base::Value& wrapper, const core::AgentEventCallback& emit,
                            const std::string& run_id = {}, std::string_view access_mode = {},
                            const core::OneShotFlag* abort_event = nullptr);
    static bool is_tool_start_event(std::string_view event_type);
    static bool is_tool_finish_event(std::string_view event_type);
    static pavo_base::Value tool_field(const std::vector<pavo_base::Value>& sources,
                                       std::initializer_list<std::string_view> names);
    static pavo_base::Value tool_scalar_field(const std::vector<pavo_base::Value>& sources,
                                              std::initializer_list<std::string_view> names);
    std::pair<std::string, pavo_base::Dict> normalized_tool_payload(const pavo_base::Dict& data,
                                                                    std::string_view event_type,
                                                                    const std::string& run_id, bool finishing);
    void emit_tool_transition(const pavo_base::Dict& data, std::string_view event_type, const std::string& run_id,
                              const core::AgentEventCallback& emit, bool finishing, bool ok = true);

    // ---- folders ----
    const std::filesystem::path& hermes_home() const { return hermes_home_; }
    const std::filesystem::path& home_root() const { return home_root_; }
    const std::filesystem::path& temp_root() const { return temp_root_; }
    std::filesystem::path stdout_path() const { return log_root_ / "gateway.stdout.log"; }
    std::filesystem::path stderr_path() const { return log_root_ / "gateway.stderr.log"; }

    // ---- observation (tests, diagnostics) ----
    bool restart_required() const;
    std::size_t open_streams() const;
    std::size_t registered_turns() const; // abort events + active runs
    // Points the adapter at a gateway somebody else serves (tests stand a
    // scripted server in for one stream): port and key only, no process.
    void adopt_gateway_for_tests(int port, std::string key);

private:
    // A turn's stages (session and run, the run followed, its end told),
    // defined beside send_message.
    struct TurnStages;

    std::filesystem::path media_program_;
    // GET /health answers {"status": "ok"}.
    bool answers_healthy() override;
    std::vector<std::pair<std::string, std::string>> own_paths() const override;
    // The key line leaves .env.
    void server_stopped() noexcept override { remove_secret_env(); }
    std::vector<std::string> running_conversations() const override;
    void raise_abort_flags_locked() noexcept override { core::set_each_flag(abort_events_); }
    // Starts the gateway for `desired` in the folder `workspace`.
    void launch(const std::string& desired, const std::filesystem::path& workspace);

    std::filesystem::path hermes_home_, home_root_, temp_root_, log_root_;
    std::map<std::string, std::string> active_runs_;
    std::map<std::string, std::shared_ptr<core::OneShotFlag>> abort_events_;
    // The open stream of each conversation's run, with the run id it reads, so
    // a reader removes only its own response.
    struct OpenStream {
        std::string run_id;
        std::shared_ptr<core::SseResponse> response;
    };
    std::map<std::string, OpenStream> sse_responses_;
    std::map<std::string, std::string> tool_states_;
    std::map<std::string, std::vector<std::string>> active_tool_ids_;
    bool restart_required_ = false;
    std::optional<std::string> reasoning_signature_;

    // The event-stream readers: joined once they have ended (at the next
    // start) or, by the destructor, after their responses were closed.
    struct Reader {
        pavo_jobs::Thread thread;
        std::shared_ptr<core::SseResponse> response;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex readers_mutex_;
    std::vector<Reader> readers_;
};

} // namespace pavo_runtime::hermes

// The OpenCode agent: a headless OpenCode server on a loopback port, started
// and owned by the adapter, spoken to over HTTP with Basic authorization and
// one global server-sent event stream.
//
// The server's process, port, password, readiness, health and stop are those
// of every agent served as a local server (local_server/local_server_agent.h).
//
// Threads and locks. `lock_` (re-entrant) is held for the whole of start,
// set_model, stop and shutdown_fast, so those never overlap; a turn takes it
// only to reset its decoding maps and to register and unregister itself. The
// fields that several threads read (the server process, port, password, the
// session knowledge, the per-turn maps and the turn registrations) sit behind
// the small `fields_` mutex, which is held for single reads and writes only,
// never across a request or a callback. Agent events of a turn are emitted on
// the turn's own thread; the listener thread only fills the turn's queue.
//
// The server password lives only in this object, in the server's environment
// and in the Authorization header; the model key lives only in the server's
// environment. Neither reaches a file, a log or the runtime information.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pavo_jobs/executor.h"
#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_http.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/event_stream_get.h"
#include "pavo_runtime/core/model_route.h"
#include "pavo_runtime/agent_tools/officecli_paths.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/local_server/local_server_agent.h"

namespace pavo_runtime::opencode {

inline constexpr std::int64_t OPENCODE_SESSION_ROLLOVER_TOKENS = 64000;
// The longest event-stream line or event the reader accepts; a longer one ends
// the stream as failed.
inline constexpr std::size_t OPENCODE_SSE_LINE_LIMIT = 16u << 20;
// The text a waiting turn gets when the event stream ends without an error.
inline constexpr const char* OPENCODE_STREAM_ENDED = "OpenCode SSE 已断开。";

// The queue item that tells a waiting turn its event stream failed.
pavo_base::Dict opencode_stream_error(std::string text);
// The reasoning variant for the prompt body, or empty for none.
std::string opencode_reasoning_variant(const std::shared_ptr<const core::EffectiveReasoningConfig>& config);

// <local data>/Pavo/agents and the active install manifest of an optional
// agent: the installer's (installs/agents/install_layout.h).
using pavo_runtime::installs::agents::agents_root;
using pavo_runtime::installs::agents::read_installed_manifest;

// Frames server-sent event lines into decoded JSON values. Feed it bytes as
// they come; it calls `on_event` for every complete event whose data decodes.
// A line or an event longer than `limit` bytes makes feed() answer false.
class SseFramer {
public:
    explicit SseFramer(std::size_t limit = OPENCODE_SSE_LINE_LIMIT) : limit_(limit) {}
    bool feed(std::string_view bytes, const std::function<void(pavo_base::Value)>& on_event);

private:
    bool line(std::string_view raw, const std::function<void(pavo_base::Value)>& on_event);
    std::size_t limit_;
    std::string partial_;
    std::vector<std::string> data_lines_;
    std::size_t data_size_ = 0;
};

class OpenCodeAgentAdapter : public local_server::LocalServerAgent, public core::IdleServerRelease {
public:
    // `media_program` is what the agent starts as its media server (empty:
    // the program's own, media_mcp_program()).
    explicit OpenCodeAgentAdapter(core::ConversationApp& app, std::filesystem::path media_program = {});
    // Stops the server and waits for the turns' stream readers to end.
    ~OpenCodeAgentAdapter() override;

    std::string_view agent_id() const override { return "opencode"; }
    std::string_view display_name() const override { return "OpenCode"; }

    // "<base url>|<sha-256 of the key in hex>": identifies an upstream without its key.
    static std::string route_signature(const core::ModelCredentials& credentials);

    // ---- server access ----
    // {"Authorization": "Basic base64(opencode:<password>)"}
    core::HeaderPairs headers() const;
    // base url + path, plus "directory=<workspace>" when asked.
    std::string url(std::string_view path, bool directory = false) const;
    // The folder the server's requests name as their directory: the
    // workspace of the latest start or turn (each sets it from its context).
    void work_in(const std::filesystem::path& folder);

    // ---- configuration ----
    // Writes config_root/opencode.json for the route (never the key).
    void write_official_config(const core::ModelCredentials& credentials);
    // The server's whole environment as NAME=value entries, in order.
    std::vector<std::pair<std::string, std::string>> child_env(const std::string& api_key) const;
    // The configuration document's text.
    std::string official_config_text(const core::ModelCredentials& credentials) const;

    // ---- life cycle ----
    std::pair<bool, std::string> start(const core::TurnContext& context) override;
    // The server's stop, then the running turn's decoding maps go.
    void stop() override;
    // The fast shutdown, then the decoding maps go (the tools' states stay).
    void shutdown_fast() override;
    // Stops the server when no turn runs on it and no start or stop is under way.
    void release_idle_server() override;
    std::pair<bool, std::string> set_model(const std::string& model, const core::TurnContext& context) override;

    // ---- sessions and turns ----
    std::string create_or_restore_session(const std::string& conversation_id,
                                          const core::TurnContext& context) override;
    core::AgentResult send_message(const std::string& conversation_id, const std::string& message,
                                   const core::TurnRequest& turn = {}, core::AgentEventCallback emit = {}) override;
    core::AgentResult steer(const std::string& conversation_id, const std::string& message) override;
    bool abort(const std::string& conversation_id) override;
    core::AgentResult steer_turn(const std::string& conversation_id, const std::string& stored_session,
                                 const std::string& message) override;
    bool abort_turn(const std::string& conversation_id, const std::string& stored_session) override;

    // ---- event decoding (no state) ----
    static std::string event_type(const pavo_base::Value& event);
    static pavo_base::Dict event_payload(const pavo_base::Value& event);
    static std::string event_session_id(const pavo_base::Value& event);
    static std::string message_id(const pavo_base::Dict& payload);
    static std::string part_id(const pavo_base::Dict& payload);
    static std::string delta_text(const pavo_base::Dict& payload);
    static std::string part_full_text(const pavo_base::Dict& part);
    static pavo_base::Value tool_field(const std::vector<pavo_base::Value>& sources,
                                       std::initializer_list<std::string_view> names);
    static pavo_base::Value tool_scalar_field(const std::vector<pavo_base::Value>& sources,
                                              std::initializer_list<std::string_view> names);
    static std::optional<std::int64_t> real_token_total(const pavo_base::Value& tokens);
    static std::optional<std::int64_t> latest_input_token_count(const pavo_base::Value& snapshot);

    // ---- event handling of a turn (the turn's thread) ----
    pavo_base::Dict normalized_tool_payload(const pavo_base::Dict& payload, std::string_view event_type,
                                            const std::string& fallback_id = {}) const;
    void emit_tool_transition(const pavo_base::Dict& payload, std::string_view event_type, std::string_view status,
                              const core::AgentEventCallback& emit, const std::string& fallback_id = {});
    std::string emit_part_delta(const std::string& part_id, const std::string& part_type, const std::string& text,
                                const core::AgentEventCallback& emit);
    struct Dispatch {
        std::string delta;
        std::string error;
        bool terminal = false;
    };
    Dispatch dispatch_event(const pavo_base::Value& event, const std::string& session_id,
                            const core::AgentEventCallback& emit, std::string_view access_mode = {},
                            const core::OneShotFlag* abort_event = nullptr);
    // The listener body of a turn: reads `event_url` (made by the turn's
    // thread, which holds the turn's context; the listener has none).
    void read_sse(const std::string& conversation_id, const std::string& event_url, core::EventQueue& output,
                  core::OneShotFlag& connected);

    // ---- snapshots ----
    pavo_base::List session_message_snapshot(const std::string& session_id);
    std::set<std::string> assistant_message_ids(const std::string& session_id);
    std::set<std::string> cache_assistant_message_ids(const std::string& session_id, const pavo_base::List& data);
    std::pair<std::string, std::optional<std::int64_t>>
    latest_assistant_snapshot(const std::string& session_id, const std::optional<pavo_base::List>& snapshot = {});
    void reconcile_snapshot_tools(const std::string& session_id, const core::AgentEventCallback& emit,
                                  const std::set<std::string>& exclude_message_ids = {},
                                  const std::optional<pavo_base::List>& snapshot = {});

    // ---- folders ----
    const std::filesystem::path& data_root() const { return data_root_; }
    const std::filesystem::path& config_root() const { return config_root_; }
    const std::filesystem::path& home_root() const { return home_root_; }
    const std::filesystem::path& cache_root() const { return cache_root_; }
    const std::filesystem::path& temp_root() const { return temp_root_; }
    std::filesystem::path stderr_path() const { return log_root_ / "server.stderr.log"; }
    std::filesystem::path stdout_path() const { return log_root_ / "server.stdout.log"; }

    // ---- observation (tests, diagnostics) ----
    std::map<std::string, std::string> tool_states() const;
    std::size_t decoding_map_sizes() const; // part types + roles + pending + lengths
    std::map<std::string, std::int64_t> part_emitted_lengths() const;
    bool session_active(const std::string& session_id) const;
    std::size_t open_streams() const;
    // Adopts a server that somebody else started (tests stand a scripted
    // server in for OpenCode): it counts as ready until a check finds otherwise.
    void adopt_server_for_tests(std::shared_ptr<core::OwnedProcess> process, int port, std::string password);

private:
    std::filesystem::path media_program_;
    // GET /global/health (authorized) answers {"healthy": true}.
    bool answers_healthy() override;
    std::vector<std::pair<std::string, std::string>> own_paths() const override;
    // The server's route and what it knew of its sessions go with it.
    void server_forgotten_locked() override;
    std::vector<std::string> running_conversations() const override;
    void raise_abort_flags_locked() noexcept override { core::set_each_flag(abort_events_); }
    // The steps of dispatch_event, one per family of events.
    Dispatch on_message_updated(const pavo_base::Dict& payload);
    bool from_user_message(const pavo_base::Dict& payload) const;
    Dispatch on_part_delta(const pavo_base::Dict& payload, const core::AgentEventCallback& emit);
    Dispatch on_part_updated(const pavo_base::Dict& payload, const std::string& type,
                             const core::AgentEventCallback& emit);
    Dispatch on_permission_asked(const pavo_base::Dict& payload, const core::AgentEventCallback& emit,
                                 std::string_view access_mode, const core::OneShotFlag* abort_event);

    // The steps of send_message.
    struct TurnWait {
        std::string chunks;
        std::string error;
        bool terminal = false;
        bool stopped = false;
    };
    std::shared_ptr<core::OneShotFlag> register_turn(const std::string& conversation_id, const std::string& session_id);
    void unregister_turn(const std::string& conversation_id, const std::string& session_id, bool registered);
    // For a caller that holds no copy of the session record (the adapter's
    // own stop): the session the conversation's record holds, read on the
    // thread that owns the state; "" when that thread will not answer (the
    // window is going: the turn's own flag stops it then).
    std::string recorded_session(const std::string& conversation_id) const;
    void start_listener(const std::string& conversation_id, const std::string& event_url,
                        std::shared_ptr<core::EventQueue> queue, std::shared_ptr<core::OneShotFlag> connected);
    void post_prompt(const std::string& session_id, const std::string& message, const core::TurnRequest& turn,
                     const core::TurnContext& context);
    TurnWait wait_for_turn(const std::string& session_id, core::EventQueue& queue, const core::OneShotFlag& abort_event,
                           const core::AgentEventCallback& emit, const core::TurnRequest& turn);
    core::AgentResult finish_turn(const core::TurnContext& context, const std::string& conversation_id,
                                  const std::string& session_id, TurnWait wait, const std::set<std::string>& baseline,
                                  const core::AgentEventCallback& emit);

    void clear_decoding_maps(bool tools);
    std::string workspace_text() const;

    // the route the server was started for
    std::string runtime_route_;

    // folders
    std::filesystem::path data_root_, session_root_, config_root_, home_root_, cache_root_, temp_root_, log_root_;

    // sessions and turns
    std::set<std::string> active_sessions_;
    std::filesystem::path workspace_;
    std::set<std::string> known_sessions_;
    std::map<std::string, std::set<std::string>> assistant_ids_by_session_;
    std::vector<std::pair<std::string, std::shared_ptr<core::OneShotFlag>>> abort_events_;
    std::map<std::string, std::shared_ptr<core::SseResponse>> sse_responses_;

    // decoding maps of the running turn
    std::map<std::string, std::string> tool_states_;
    std::map<std::string, std::string> part_types_;
    std::map<std::string, std::string> message_roles_;
    std::map<std::string, std::vector<std::string>> pending_part_deltas_;
    std::map<std::string, std::int64_t> part_emitted_lengths_;

    // listener threads still running (the destructor waits for them)
    std::mutex listeners_mutex_;
    std::condition_variable listeners_cv_;
    int listeners_ = 0;
    struct Listener {
        pavo_jobs::Thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Listener> listener_threads_;
};

} // namespace pavo_runtime::opencode

// One Codex turn from the adapter to the app-server and back.
//
//   run_turn            what CodexAgentAdapter::send_message calls, its stages
//                       in order: record_choice (Codex and the turn's model
//                       handed to the window), prepare_prompt (the skill context, the table
//                       rule and the end marker, the running message's
//                       analysis), route_not_ready (the prepared route waited
//                       for), run_codex (one CodexAppServerClient and child
//                       per turn, published on the host for steer and stop:
//                       client_options, drive_turn, codex_turn_result)
//   stop_current_task   the user's stop: stop asked, interrupt, else kill the tree
//
// Everything of a turn lives on its host (the window or a conversation host):
// its stop flag (`TurnMembers`), its current client and process. Nothing here keeps state.
// The turn's threads hold no handle on the running message, only its
// identity in the request: what they read is the turn's request (CodexTurn),
// what they change goes to the window as events (`CodexTurn::send`), and the
// answer is kept in the turn's own state.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/core/agent_provider.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/turn_request.h"
#include "pavo_runtime/codex/codex_live_log.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/codex/codex_skills.h"

namespace pavo_runtime::core {
class ConversationApp;
}

namespace pavo_runtime::codex {

// (ok, content, run log) of one turn.
using TurnResult = std::tuple<bool, std::string, std::string>;

// A turn whose model service the agent cannot reach ends after this long with
// nothing but reconnect attempts.
inline constexpr double UNREACHABLE_MODEL_SERVICE_SECONDS = 60.0;

// What the Codex adapter of a window or conversation host runs its turns
// with; every default is the program's own.
struct CodexOptions {
    // The Codex program the turns start; empty: the program's own copy.
    std::string codex_exe;
    // Seconds of nothing but reconnect attempts after which a turn ends.
    double unreachable_limit = UNREACHABLE_MODEL_SERVICE_SECONDS;
    // Prepares the route of a model; empty: the account's or the developer
    // key's route (prepare_route_for_model with `brindle_program`).
    // It prepares on the runtime state of the conversation it is handed.
    std::function<codex_route::PreparedRoute(core::ConversationRuntimeState& runtime, const std::string& model)>
        route_preparer;
    // The console program the bridge of a Chat Completions model runs; empty:
    // the program folder's (codex_route::brindle_exe()).
    std::filesystem::path brindle_program;
    // The program the agent starts as its media server; empty: the program's
    // own (media_mcp_program()).
    std::filesystem::path media_program;
    // Where the skill context of a prompt finds its catalog files and folders.
    SkillFolders skill_folders;
};

inline constexpr std::string_view ACCESS_ASK = "请求批准";
inline constexpr std::string_view ACCESS_FULL = "完全控制";
inline constexpr std::string_view FLAT_TOOLS_MODEL = "agnes-3.0-flash";
extern const char* const CODEX_MARKDOWN_TABLE_RULE;
// Models that run with the agent's own web search ("--search").
bool native_web_search_model(std::string_view model);

// One Codex turn as its threads see it: the request (fixed when the turn
// started), where its changes of the running answer go, and what the runner
// learns for the adapter.
struct CodexTurn {
    core::TurnRequest request;
    // The manager's delivery to the window; empty: nobody draws the turn.
    core::AgentEventCallback emit;
    // The agent's own session of the turn and its session file, once known.
    std::string session_id;
    std::string session_file;

    // Hands a change of the running answer to the window (nothing without one).
    void send(core::AgentEvent event) const {
        if (emit && request.message) emit(std::move(event));
    }
    // The session the turn resumes: the request's.
    const std::string& prior_session() const { return request.native_session_id; }
};

// Writes "[pavo-runtime] integrated Codex runtime installed" to standard
// output, once per process (the first Codex adapter made).
void announce_runtime();

// ---- the turn ----

// One Codex turn of `host`'s conversation, on the calling worker, with the
// turn's context in hand: the choice recorded in the host's state, the
// prompt prepared, the prepared route waited for (60 s), then the turn run
// on an app-server of its own. (ok, content, run log).
TurnResult run_turn(core::ConversationApp& host, const core::TurnContext& context, const std::string& prompt,
                    CodexTurn& turn, const CodexOptions& options);
// The user's stop, from any thread: the host's stop asked at once
// (`TurnMembers::request_stop`), the agent asked to interrupt its turn, else
// the process tree ended. False when nothing runs.
bool stop_current_task(core::ConversationApp& host);

// A turn ends at its deadline: $PAVO_AGENT_TIMEOUT seconds when set, else
// the client's 1800 s.
double codex_turn_timeout();

// The Codex program the turns start: the one `options` name, else the
// program's own copy; "" when Codex is not installed.
std::string codex_exe(const CodexOptions& options);

// ---- reasoning and failure texts ----

// The effort the turn's reasoning policy resolved (none when no policy was
// resolved or it forwards nothing to Codex).
std::optional<std::string> codex_reasoning_effort(const core::EffectiveReasoningConfig* reasoning);
// {} or {"-c", "model_reasoning_effort=\"<effort>\""}.
std::vector<std::string> codex_reasoning_args(const core::EffectiveReasoningConfig* reasoning);
// A fixed user-facing text for a raw failure of the agent or its model service.
std::string friendly_codex_failure(std::string_view raw, std::optional<int> returncode = std::nullopt);
// The user's text for a failure at one of the chat bridge's size limits (which
// limit, its size), nothing for any other failure.
std::optional<std::string> answer_limit_failure(std::string_view raw);
// The agent's own words of a failure, for the window's runtime log: without
// terminal codes and secrets, at most 400 characters.
std::string failure_cause(std::string_view raw);

// ---- the runtime log ----

// The window's runtime log ("runtime_logs", last 300 entries) and standard output.
void runtime_log(core::ConversationApp& host, const std::string& text);

} // namespace pavo_runtime::codex
#include "pavo_runtime/core/composer_turn.h"

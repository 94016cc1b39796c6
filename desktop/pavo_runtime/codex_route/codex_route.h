// The Codex agent's private place to run and its model route.
//
// Every conversation's Codex agent runs with the conversation's isolated Codex
// home (never the user's ~/.codex) and a scrubbed environment. Its config.toml,
// auth.json and model catalog are written here, byte for byte, and only when
// their text changes. Models that only speak Chat Completions reach Codex
// through the conversation's own `brindle` child, a local Responses bridge on
// a loopback port; all others go straight to the gateway's Responses route.
//
// Everything works on the runtime state of the conversation its caller hands
// it (conversation_state.h), so conversations never share a home, a bridge
// folder, a port, a key or a bridge child.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/core/conversation_state.h"

namespace pavo_runtime {

namespace codex_route {

// The conversation's running bridge child, recorded in its runtime state.
class BrindleProcess {
public:
    BrindleProcess(std::shared_ptr<core::OwnedProcess> process, std::string session_token, int port)
        : process_(std::move(process)), session_token_(std::move(session_token)), port_(port) {}
    const std::shared_ptr<core::OwnedProcess>& process() const { return process_; }
    // The random token the child reports in its /status: proof that a listener is ours.
    const std::string& session_token() const { return session_token_; }
    int port() const { return port_; }

private:
    std::shared_ptr<core::OwnedProcess> process_;
    std::string session_token_;
    int port_;
};

inline constexpr std::string_view DIRECT_PROVIDER_NAME = "pavo-direct-responses";
inline constexpr std::string_view BRIDGE_PROVIDER_NAME = "brindle-codex";
// The provider a configuration names when its writer is given none.
inline constexpr std::string_view ISOLATED_PROVIDER_NAME = "pavo-isolated-sub2api";
inline constexpr std::string_view AGNES_MODEL = "agnes-3.0-flash";
// The source of a route whose key the signed-in account was issued.
inline constexpr std::string_view ACCOUNT_KEY_SOURCE = "billing-user-binding";
inline constexpr std::string_view PROJECT_MARKER = "# ---- preserved project trust config below ----";

// Chat-only models that reach Codex through the bridge.
bool is_bridge_model(std::string_view model);

// The console program: <program folder>/brindle-cli/brindle for a packaged
// build, the `brindle` beside the running executable for a source run.
std::filesystem::path brindle_exe();

// True when a key may be sent to `url`: https, or http to this machine.
bool key_may_travel_to(const std::string& url);

// Asks the gateway (once, best effort, at the process's switch address,
// operator_gateway.h) to move the key to the Codex agent group.
// Only for a key the account service issued (a route whose source is
// ACCOUNT_KEY_SOURCE): a user's own key never goes to the operator's service.
// The outcome only goes to the log.
void switch_sub2api_group(std::string_view key);

// ---- isolation and child environments ---------------------------------------

// Throws unless the conversation's CODEX_HOME lies outside the user's ~/.codex.
void assert_codex_isolation(const core::ConversationRuntimeState& runtime);
// Environment of a Codex child ("NAME=value" entries): the program's own,
// scrubbed of CODEX_HOME, BRINDLE_CONFIG_DIR, ANTHROPIC_* and
// CLAUDE_CODE_EXPERIMENTAL_AGENT_TEAMS; with the conversation's CODEX_HOME,
// OPENAI_API_KEY only when `api_key` is given, NO_PROXY for loopback. Creates
// the Codex home.
std::vector<std::string> isolated_child_env(const core::ConversationRuntimeState& runtime,
                                            std::string_view api_key = {});
// The same plus BRINDLE_CONFIG_DIR of the conversation (created).
std::vector<std::string> brindle_env(const core::ConversationRuntimeState& runtime, std::string_view api_key = {});

// ---- configuration files -----------------------------------------------------

// Writes config.toml, auth.json (0600) and, for the Agnes model only, the model
// catalog into the conversation's Codex home, each atomically and only when
// its text differs; carries over the [projects.*] tables of the previous file.
// The media server entry runs `media_program` (empty: media_mcp_program()).
void write_codex_config(core::ConversationRuntimeState& runtime, std::string_view model, std::string_view key,
                        std::string_view base_url, std::string_view provider_name = ISOLATED_PROVIDER_NAME,
                        const std::filesystem::path& media_program = {});
// True when `text` was written (false: the file already held it).
bool write_text_if_changed(const std::filesystem::path& path, std::string_view text);
// The [projects.*] tables of the current config.toml ("" when none).
std::string preserved_project_config(const core::ConversationRuntimeState& runtime);
// Whether the current config.toml still fits model and base URL.
bool codex_config_matches(const core::ConversationRuntimeState& runtime, std::string_view model,
                          std::string_view base_url);
// Forgets the prepared route: the next preparation writes again.
void invalidate_codex_config(core::ConversationRuntimeState& runtime);

// ---- the bridge child ----------------------------------------------------------

// True when something accepts TCP connections on 127.0.0.1:port.
bool port_open(int port);
// True when the listener on `port` is our recorded child (its /status names our token).
bool bridge_is_ours(const core::ConversationRuntimeState& runtime);
// Creates the conversation's brindle.db by running the console program `exe`
// once; (ok, detail).
std::pair<bool, std::string> ensure_brindle_database(const core::ConversationRuntimeState& runtime,
                                                     const std::filesystem::path& exe);
// Makes `provider_id` brindle's current Codex provider; (ok, detail).
std::pair<bool, std::string> ensure_brindle_provider_current(const core::ConversationRuntimeState& runtime,
                                                             std::string_view provider_id);
// Starts the conversation's bridge (the console program `exe`) and waits
// until our child answers on its port. When a program we did not start holds the port, the bridge takes a
// free one and the state names it. False when the child ends or never answers.
bool start_codex_takeover(core::ConversationRuntimeState& runtime, const std::filesystem::path& exe);
// Stops the recorded child and its tree; never a listener we did not start.
void stop_codex_takeover(core::ConversationRuntimeState& runtime) noexcept;
// True while the recorded child runs.
bool bridge_running(const core::ConversationRuntimeState& runtime);

// ---- preparation ----------------------------------------------------------------

struct RouteRequest {
    std::string model;
    std::string key;
    // The gateway: its Responses base (direct) or its Chat Completions upstream (bridge).
    std::string base_url;
    // Where the key came from, for the log of a rebuilt route (never the key).
    std::string source = "development-environment";
    // The console program the bridge runs; empty: brindle_exe().
    std::filesystem::path brindle_program = {};
    // The program the agent starts as its media server; empty: media_mcp_program().
    std::filesystem::path media_program = {};
};
struct PreparedRoute {
    bool ok = false;
    std::string detail;   // the user-facing reason when not ok
    bool reused = false;  // nothing was written or started
    std::string base_url; // what config.toml names
};
// "<kind>|<key fingerprint>|<model>|<upstream>".
std::string route_signature(std::string_view kind, std::string_view key, std::string_view model,
                            std::string_view upstream);
// Prepares the conversation's route for `request`: reuses it when its
// signature, files and (bridge) our child still fit, else rebuilds it.
PreparedRoute prepare_codex_route(core::ConversationRuntimeState& runtime, const RouteRequest& request);

} // namespace codex_route
} // namespace pavo_runtime

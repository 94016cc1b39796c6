// One provider write carried across the database commit: prepared (back-fill of
// the outgoing provider, live snapshot, the write planned with every conflict
// settled) before anything is stored, then finished after the save by the
// post-commit step: the live files (or the proxy's stored backup when the
// proxy holds the tool), the Hermes model section, the MCP servers, the
// provider's stored copy refreshed from what the files now hold, and skills.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/multi_app_config.h"
#include "services/provider/live.h"
#include "services/provider/live_merge.h"
#include "app_state/app_state.h"

namespace brindle::services::provider {

struct ProviderWriteJob {
    core::Provider provider;
    std::optional<core::Provider> previous;
    std::optional<std::string> snippet;
    std::optional<std::string> previous_snippet;
    LiveSnapshot live_snapshot;
    bool sync_mcp = false;
    bool refresh_snapshot = false;
    bool proxy_takeover = false;
    bool hermes_model_section = false;
    core::AppType app = core::AppType::Claude;
    // A switch writes over the files of the provider they hold (`holder`, as
    // stored before the switch; none when they hold no known provider), and
    // must leave them holding the new provider's key and address.
    bool replaces_holder = false;
    std::optional<core::Provider> holder;
    // Filled by prepare_live_apply: the plan, or the proxy backup value.
    std::variant<std::monostate, LiveWritePlan, json::Value> outcome;
};

// Makes `id` current in the working copy (additive tools: marks it live-managed)
// and back-fills the outgoing provider from the live files, only when they
// still hold its key and address (never another provider's values into it).
error::Result<ProviderWriteJob> prepare_switch(core::MultiAppConfig& working, core::AppType app, const std::string& id,
                                               const std::optional<std::string>& outgoing_id,
                                               const std::optional<std::string>& caller_snippet);
// Nothing is written here.
error::Result<ProviderWriteJob> prepare_live_apply(app_state::AppState& state, ProviderWriteJob job,
                                                   const LiveConflictPolicy& policy);
error::Status run_post_commit(app_state::AppState& state, const ProviderWriteJob& job);

error::Result<json::Value> store_captured_settings(core::AppType app, const core::Provider& provider,
                                                   json::Value captured, const std::optional<std::string>& snippet);
error::Result<core::Provider> rederive_with_common_snippet(core::AppType app, const core::Provider& provider,
                                                           const std::optional<std::string>& snippet);

// What the proxy keeps as a taken-over tool's live backup, built from a
// provider and the snippet it is written with.
error::Result<json::Value> build_proxy_live_backup(core::AppType app, const core::Provider& provider,
                                                   const std::optional<std::string>& snippet);
error::Status store_proxy_live_backup(app_state::AppState& state, core::AppType app, const json::Value& backup);

// Every MCP server written into (or removed from) every tool per its switches.
error::Status sync_mcp_servers(app_state::AppState& state);
// The installed skills synced into the tools; failures are only logged.
void sync_skills_best_effort(const char* context);

} // namespace brindle::services::provider

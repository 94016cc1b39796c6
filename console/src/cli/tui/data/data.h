// The snapshot of one app that the screens show. It is loaded off the UI
// thread by the app-data worker and handed over whole; views only read it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <filesystem>

#include "core/app_settings.h"
#include "core/backup_records.h"
#include "core/daily_memory_records.h"
#include "core/enums.h"
#include "core/mcp.h"
#include "core/openclaw.h"
#include "core/prompt.h"
#include "core/provider.h"
#include "core/skill.h"
#include "cli/tui/data/usage_figures.h"
#include "hermes_config/hermes_config.h"
#include "openclaw_config/openclaw_config.h"
#include "services/subscription/records.h"
#include "error/errors.h"

namespace brindle::app_state {
class AppState;
}

namespace brindle::cli::tui::data {

struct ProviderRow {
    std::string id;
    std::string name;
    std::string base_url;                     // provider_base_url; empty when none
    std::optional<std::string> primary_model; // Hermes, OpenClaw
    std::optional<std::string> default_model; // OpenClaw: its model in agents.defaults.model
    bool is_current = false;
    bool in_config = true;   // the app's live configuration holds it
    bool is_saved = true;    // false for an OpenClaw provider only in openclaw.json
    bool is_default = false; // Hermes: in use; OpenClaw: agents.defaults' primary provider
    core::Provider provider; // the stored record (OpenClaw: settings as in the live file)
};

// The name shown for a row: its provider name, or for OpenClaw the id when blank.
std::string provider_display_name(core::AppType app, const ProviderRow& row);

// What a provider's settings name as its base URL and main model (only
// string values count; nothing is trimmed).
std::optional<std::string> provider_base_url(const json::Value& settings, core::AppType app);
std::optional<std::string> provider_primary_model(const json::Value& settings, core::AppType app,
                                                  const json::Value* live_entry = nullptr);
// The id of the first entry of "models" when it is an object with a string id.
std::optional<std::string> first_model_id(const json::Value& settings);
// Hermes providers kept in the providers dictionary of config.yaml.
bool is_hermes_dict_provider(core::AppType app, const ProviderRow& row);

struct ProvidersSnapshot {
    std::string current_id;
    std::vector<ProviderRow> rows;
    // The ids the app's live configuration holds: OpenCode's "provider" keys,
    // Hermes' custom providers, OpenClaw's models.providers (valid or not).
    std::set<std::string> live_ids;
    // Why the app's live file could not be read (its rows are then outside it).
    std::optional<std::string> live_error;
};

// The app's providers in display order, compared with its live configuration.
// Outside read-only mode the OpenClaw live providers are first mirrored into
// the store; in read-only mode nothing is written and OpenClaw providers only
// in openclaw.json become unsaved rows.
error::Result<ProvidersSnapshot> load_providers_snapshot(app_state::AppState& state, core::AppType app, bool read_only);

struct McpServerRow {
    std::string id;
    core::McpServer server;
};

struct PromptImportCandidate {
    std::string path, content;
};
struct PromptsSnapshot {
    std::vector<std::pair<std::string, core::Prompt>> rows; // by createdAt (absent: 0), then id
    // The live prompt file, offered for import while the app has no prompt at all.
    std::optional<PromptImportCandidate> import_candidate;
};
error::Result<PromptsSnapshot> load_prompts_snapshot(app_state::AppState& state, core::AppType app);

struct SkillsSnapshot {
    std::vector<core::InstalledSkill> installed; // by lower-cased name
    std::vector<core::SkillRepo> repos;
    core::SkillSyncMethod sync_method = core::SkillSyncMethod::Auto;
};
// Read-only: straight from the database; otherwise through the skill service
// (which may first finish a pending skill migration).
error::Result<SkillsSnapshot> load_skills_snapshot(app_state::AppState& state, bool read_only);
// Sorts installed skills by their names lower-cased (full Unicode).
void sort_skills_by_name(std::vector<core::InstalledSkill>& skills);

// The OpenClaw env, tools and agents.defaults sections with the health
// findings; a section that does not parse becomes a "config_parse_failed"
// finding (path "env", "tools" or "agents.defaults") instead of failing.
struct OpenClawSections {
    std::vector<std::pair<std::string, json::Value>> env; // by lower-cased name
    std::optional<core::OpenClawToolsConfig> tools;
    std::optional<core::OpenClawAgentsDefaults> agents_defaults;
    std::vector<openclaw_config::OpenClawWarning> warnings;
};
error::Result<OpenClawSections> load_openclaw_sections();

struct OpenClawWorkspace {
    std::filesystem::path dir;
    std::vector<std::pair<std::string, bool>> files; // name, exists (a link counts as absent)
    std::vector<core::DailyMemoryFileEntry> daily_memory_files;
};
error::Result<OpenClawWorkspace> load_openclaw_workspace();

struct HermesMemory {
    std::filesystem::path dir;
    std::string memory, user_profile;
    hermes_config::HermesMemorySettings settings;
};
error::Result<HermesMemory> load_hermes_memory();

struct ConfigSnapshot {
    std::optional<core::WebDavSyncSettings> webdav_sync;
    std::filesystem::path db_path, config_dir;
    std::vector<core::BackupEntry> backups;
    std::optional<std::string> common_config_snippet;                 // of the app
    std::array<std::optional<std::string>, 6> common_config_snippets; // claude .. openclaw
    OpenClawWorkspace openclaw_workspace;                             // OpenClaw only
    HermesMemory hermes;                                              // Hermes only
    std::optional<std::filesystem::path> openclaw_config_path, openclaw_dir;
    std::optional<OpenClawSections> openclaw; // OpenClaw only
};
error::Result<ConfigSnapshot> load_config_sections(app_state::AppState& state, core::AppType app);

enum class RouteState { NotRouted = 0, Routed = 1, NotSupported = 2 };

// The one rule for whether the proxy routes an app now, read by the header's
// badge, the Home footer, P, the Local Proxy panel and T: apps other than
// Claude, Codex and Gemini are not supported; otherwise routed only while a
// proxy runs and the app's takeover is on, and, when the running proxy is a
// managed session that names the apps it serves, only when it names this one.
RouteState route_state(core::AppType app, bool running, bool takeover, bool managed,
                       const std::set<std::string>& active_routes);

struct ProxySnapshot {
    bool enabled = false; // the global proxy switch
    bool running = false;
    bool routed = false; // the app is set to be taken over by the proxy
    std::string listen_address = "127.0.0.1";
    std::uint16_t listen_port = 0;
    std::string address; // the running proxy's address, else the listen address (no port)
    std::uint64_t total_requests = 0;
    std::uint64_t uptime_seconds = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    bool failover = false; // automatic failover of this app
    bool managed = false;
    std::array<bool, 3> takeover{}; // claude, codex, gemini
    std::set<std::string> active_routes;
    std::optional<std::string> current_provider;
    std::optional<std::string> last_error;
    // The app's proxy_config multiplier ("1" without a row; none when blank or unreadable).
    std::optional<std::string> default_cost_multiplier;
    // The provider the running proxy sends this app's requests to.
    std::optional<std::string> route_provider;
    std::optional<float> success_rate; // only once a request was counted
    std::uint16_t port = 0;            // the port shown: the app's worker's, the proxy's, else the listen port

    bool app_is_routed(core::AppType app) const;
    RouteState app_route_state(core::AppType app) const;
};

// Home's proxy traffic: `reset_traffic` forgets the
// history and takes the snapshot's counters as the base; `add_traffic_sample`
// adds the sample of a new snapshot (both series restart from a zero sample
// when a counter went down: the proxy was restarted).
void reset_traffic(HomeState& home, const ProxySnapshot& proxy);
void add_traffic_sample(HomeState& home, const ProxySnapshot& proxy);

// The proxy's switch, run and the app's route, read from the database.
error::Result<ProxySnapshot> load_proxy_snapshot(core::AppType app);

// The state of one provider's quota query.
struct QuotaEntry {
    std::string signature; // the query it was made for
    bool querying = false;
    std::optional<std::int64_t> updated_ms; // time of the last change (query sent, result in)
    std::optional<services::subscription::ProviderUsageQuota> result;
    std::optional<std::string> error;
};

struct ProviderQuotaCache {
    std::map<std::string, QuotaEntry> entries;
    // A new query: an entry for the same query stays as it is and only
    // refreshes its time while still querying; any other entry is replaced
    // by one that is querying since `now_ms`.
    void upsert_request(const std::string& provider_id, const std::string& signature, std::int64_t now_ms);
    const QuotaEntry* get(const std::string& provider_id) const;
};

struct UiData {
    core::AppType app = core::AppType::Claude;
    std::vector<ProviderRow> providers;
    std::optional<std::string> current_id;
    std::set<std::string> live_ids;        // see ProvidersSnapshot
    std::optional<std::string> live_error; // see ProvidersSnapshot
    std::vector<McpServerRow> mcp_servers; // every app's, by id
    PromptsSnapshot prompts;
    SkillsSnapshot skills;
    ConfigSnapshot config;
    ProxySnapshot proxy;
    // MCP servers and skills switched on for this app.
    std::size_t mcp_enabled = 0, skills_enabled = 0;
    // The usage and pricing pages' figures: empty until a usage load brought them.
    UsageSnapshot usage;
    PricingData pricing;
    ProviderQuotaCache quota_cache;
    // Made by each load and placeholder: two snapshots hold the same mark only
    // when one is a copy of the other (none before the first load).
    std::shared_ptr<const int> load_mark;

    // A usage load's answer: a custom range replaces the custom figures
    // only, a fixed load the three fixed ranges (the custom range stays) and
    // the prices.
    void apply_usage_result(UsagePart part);

    // Opens the application state and loads everything, the fixed usage
    // ranges and the prices too (the OpenClaw live providers are mirrored
    // into the store first); a usage failure fails the load.
    static error::Result<UiData> load(core::AppType app);
    // The same but usage and pricing, from an application state already
    // open; `read_only` writes nothing anywhere (the app-data worker's kept state).
    static error::Result<UiData> load_app_part(app_state::AppState& state, core::AppType app, bool read_only);
};

// What stands for `app` until its own data are loaded: no providers,
// prompts or usage of its own; the MCP servers, skills and proxy state
// (without the texts that belong to the app shown before) and the Config
// page's values that do not depend on the app are `current`'s.
UiData placeholder_for(const UiData& current, core::AppType app);

// Every row id and every id of the live configuration.
std::set<std::string> collect_taken_ids(const UiData& data);

// 1-based place of a provider in the failover queue (queued providers by sort
// index, unindexed after, ties by id); none when it is not queued.
std::optional<std::size_t> queue_position_of(const UiData& data, const std::string& id);

} // namespace brindle::cli::tui::data

#include "cli/base/i18n.h"
#include "cli/tui/data/data.h"
#include "cli/tui/data/usage_data.h"
#include "services/backup/config_backup.h"
#include "services/openclaw_workspace/workspace.h"

#include <chrono>

#include <algorithm>
#include <functional>
#include <cctype>

#include <spdlog/spdlog.h>
#include <unicode/unistr.h>

#include "claude_plugin/claude_plugin.h"
#include "codex_config/codex_config.h"
#include "database/dao/catalog.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "hermes_config/hermes_config.h"
#include "live_common/live_common.h"
#include "opencode_config/opencode_config.h"
#include "proxy_service/service.h"
#include "services/mcp_servers/mcp_service.h"
#include "services/prompt/prompt_service.h"
#include "services/provider/import.h"
#include "services/provider/live.h"
#include "services/provider/snippet_update.h"
#include "services/skill/skill_service.h"
#include "services/skill/skill_text.h"
#include "config_dir/config.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "text/text.h"
#include "text/trimmed_or_none.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::tui::data {

namespace {

using text::lower_trimmed;

// The app's default_cost_multiplier, trimmed: "1" when it has no row, none
// when blank or when it cannot be read.
std::optional<std::string> read_cost_multiplier(database::Database& db, core::AppType app) {
    auto g = db.lock();
    if (!g) return std::nullopt;
    auto st = g->conn().cached("SELECT default_cost_multiplier FROM proxy_config WHERE app_type = ?1");
    if (!st || !(*st)->bind_all(std::string(core::app_id(app)))) return std::nullopt;
    auto has = (*st)->step();
    if (!has) return std::nullopt;
    if (!*has) return std::string("1");
    auto t = (*st)->text(0);
    return t ? text::trimmed_or_none(std::string(*t)) : std::nullopt;
}

// Missing rows read as the defaults; a configuration that cannot be read
// fails the snapshot, so the screen never shows defaults in its place.
error::Result<ProxySnapshot> read_proxy(const database::DatabasePtr& db, core::AppType app) {
    ProxySnapshot snap;
    auto global = database::dao::proxy::get_global_proxy_config(*db);
    if (!global) return std::unexpected(global.error());
    snap.enabled = global->proxy_enabled;
    snap.listen_address = global->listen_address;
    snap.listen_port = global->listen_port;
    auto per_app = database::dao::proxy::peek_app_proxy_config(*db, core::app_id(app));
    if (!per_app) return std::unexpected(per_app.error());
    snap.routed = per_app->enabled;
    snap.failover = per_app->auto_failover_enabled;
    auto listen_port = database::dao::proxy::get_listen_port(*db, core::app_id(app));
    if (!listen_port) return std::unexpected(listen_port.error());
    snap.listen_port = *listen_port;
    const core::AppType takeover_apps[] = {core::AppType::Claude, core::AppType::Codex, core::AppType::Gemini};
    for (std::size_t i = 0; i < 3; ++i) {
        auto c = database::dao::proxy::peek_app_proxy_config(*db, core::app_id(takeover_apps[i]));
        if (!c) return std::unexpected(c.error());
        snap.takeover[i] = c->enabled;
    }
    const auto status = proxy_service::ProxyService(db).status(false);
    snap.running = status.running;
    std::string address = text::trimmed_or_none(status.address).value_or(snap.listen_address);
    std::uint16_t port = status.port != 0 ? status.port : snap.listen_port;
    for (const auto& w : status.active_workers) {
        if (auto id = lower_trimmed(w.app_type); !id.empty()) snap.active_routes.insert(id);
        if (lower_trimmed(w.app_type) == core::app_id(app) && w.port != 0) port = w.port;
    }
    snap.address = address;
    snap.port = port;
    for (const auto& t : status.active_targets)
        if (lower_trimmed(t.app_type) == core::app_id(app)) {
            snap.route_provider = t.provider_name;
            break;
        }
    if (status.total_requests > 0) snap.success_rate = status.success_rate;
    snap.default_cost_multiplier = read_cost_multiplier(*db, app);
    snap.managed = status.managed_session_token.has_value() || !status.active_workers.empty();
    snap.total_requests = status.total_requests;
    snap.uptime_seconds = status.uptime_seconds;
    snap.input_tokens = status.estimated_input_tokens_total;
    snap.output_tokens = status.estimated_output_tokens_total;
    snap.current_provider = text::trimmed_or_none(status.current_provider);
    snap.last_error = text::trimmed_or_none(status.last_error);
    return snap;
}

} // namespace

error::Result<ProxySnapshot> load_proxy_snapshot(core::AppType app) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    return read_proxy((*state)->db, app);
}

namespace {

const std::string* string_at(const json::Value& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    const json::Value* hit = v.find(key);
    return hit && hit->is_string() ? &hit->as_string() : nullptr;
}

std::optional<std::string> string_in(const json::Value& v, std::string_view object, std::string_view key) {
    if (!v.is_object()) return std::nullopt;
    const json::Value* o = v.find(object);
    if (!o) return std::nullopt;
    if (const std::string* s = string_at(*o, key)) return *s;
    return std::nullopt;
}

// "provider/model" split at the first "/".
std::optional<std::pair<std::string, std::string>> split_model_ref(const std::string& ref) {
    const auto slash = ref.find('/');
    if (slash == std::string::npos) return std::nullopt;
    return std::pair{ref.substr(0, slash), ref.substr(slash + 1)};
}

// The stored order of the provider pages: by sort index (unindexed last), the
// unindexed by createdAt (absent first); equal keys keep the stored order.
void sort_for_display(std::vector<std::pair<std::string, core::Provider>>& v) {
    std::stable_sort(v.begin(), v.end(), [](const auto& x, const auto& y) {
        const core::Provider &a = x.second, &b = y.second;
        if (a.sort_index.has_value() != b.sort_index.has_value()) return a.sort_index.has_value();
        if (a.sort_index) return *a.sort_index < *b.sort_index;
        if (a.created_at.has_value() != b.created_at.has_value()) return !a.created_at.has_value();
        return a.created_at && *a.created_at < *b.created_at;
    });
}

template <class Apps>
bool enabled_for(const Apps& apps, core::AppType app) {
    const bool on[] = {apps.claude, apps.codex, apps.gemini, apps.opencode, apps.hermes, false};
    return on[static_cast<int>(app)];
}

} // namespace

std::optional<std::string> provider_base_url(const json::Value& settings, core::AppType app) {
    switch (app) {
        case core::AppType::Claude: return string_in(settings, "env", "ANTHROPIC_BASE_URL");
        case core::AppType::Codex:
            if (const std::string* config = string_at(settings, "config"))
                return codex_config::effective_base_url(*config);
            return std::nullopt;
        case core::AppType::Gemini:
            for (auto key : {"GOOGLE_GEMINI_BASE_URL", "GEMINI_BASE_URL", "BASE_URL"})
                if (auto v = string_in(settings, "env", key)) return v;
            return std::nullopt;
        case core::AppType::OpenCode: return string_in(settings, "options", "baseURL");
        case core::AppType::Hermes:
            for (auto key : {"base_url", "baseUrl", "baseURL", "endpoint"})
                if (const std::string* v = string_at(settings, key)) return *v;
            return std::nullopt;
        case core::AppType::OpenClaw:
            if (const std::string* v = string_at(settings, "baseUrl")) return *v;
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> first_model_id(const json::Value& settings) {
    if (!settings.is_object()) return std::nullopt;
    const json::Value* models = settings.find("models");
    if (!models || !models->is_array() || models->as_array().empty()) return std::nullopt;
    if (const std::string* id = string_at(models->as_array().front(), "id")) return *id;
    return std::nullopt;
}

std::optional<std::string> provider_primary_model(const json::Value& settings, core::AppType app,
                                                  const json::Value* live_entry) {
    if (app == core::AppType::OpenClaw) return first_model_id(live_entry ? *live_entry : settings);
    if (app != core::AppType::Hermes || !settings.is_object()) return std::nullopt;
    if (const std::string* m = string_at(settings, "model"); m && !text::is_blank(*m)) return *m;
    const json::Value* models = settings.find("models");
    if (!models) return std::nullopt;
    if (models->is_object() && !models->as_object().empty()) return models->as_object().begin()->first;
    if (models->is_array() && !models->as_array().empty())
        if (const std::string* id = string_at(models->as_array().front(), "id"); id && !text::is_blank(*id)) return *id;
    return std::nullopt;
}

bool is_hermes_dict_provider(core::AppType app, const ProviderRow& row) {
    if (app != core::AppType::Hermes) return false;
    const std::string* source = string_at(row.provider.settings_config, "_br_source");
    return source && *source == "providers_dict";
}

namespace {

// What the app's live configuration says about its providers.
struct LiveProviders {
    json::Object openclaw_entries;  // OpenClaw: models.providers, valid or not
    std::set<std::string> valid;    // OpenClaw: the valid entries
    std::set<std::string> opencode; // OpenCode: the "provider" keys
    std::set<std::string> hermes;   // Hermes: the custom providers' names
    std::optional<std::string> hermes_current;
    std::optional<std::string> primary_provider;       // OpenClaw: of agents.defaults.model
    std::map<std::string, std::string> default_models; // OpenClaw: provider -> its model there

    const json::Value* entry(const std::string& id) const {
        return valid.contains(id) ? openclaw_entries.find(id) : nullptr;
    }
    bool holds(core::AppType app, const std::string& id) const {
        switch (app) {
            case core::AppType::OpenCode: return opencode.contains(id);
            case core::AppType::Hermes: return hermes.contains(id);
            case core::AppType::OpenClaw: return valid.contains(id);
            default: return true;
        }
    }
};

// A live file that cannot be read leaves the providers outside it: the
// error rides on the snapshot and is shown, and the rest stays usable (the
// tool's own pages exist to show and fix such a file).
using LiveFailed = std::function<void(const core::CoreError&)>;

// The one live file of the apps whose providers the page reads from it.
std::optional<std::filesystem::path> live_file_of(core::AppType app) {
    switch (app) {
        case core::AppType::Hermes: return hermes_config::get_hermes_config_path();
        case core::AppType::OpenCode: return opencode_config::get_config_path();
        case core::AppType::OpenClaw: return openclaw_config::get_config_path();
        case core::AppType::Claude:
        case core::AppType::Codex:
        case core::AppType::Gemini: break;
    }
    return std::nullopt;
}

LiveProviders read_live_providers(core::AppType app, const LiveFailed& failed) {
    LiveProviders live;
    if (app == core::AppType::Hermes) {
        if (auto current = hermes_config::read_live_settings()) live.hermes_current = *current;
        else failed(current.error());
        if (auto custom = hermes_config::read_custom_providers())
            for (const auto& [name, v] : *custom) live.hermes.insert(name);
        else failed(custom.error());
    }
    if (app == core::AppType::OpenCode) {
        if (auto providers = opencode_config::get_providers())
            for (const auto& [id, v] : *providers) live.opencode.insert(id);
        else failed(providers.error());
    }
    if (app != core::AppType::OpenClaw) return live;
    if (live_common::path_exists(openclaw_config::get_config_path())) {
        if (auto entries = openclaw_config::get_providers()) live.openclaw_entries = std::move(*entries);
        else failed(entries.error());
        if (auto valid = services::provider::live::read_valid_openclaw_live_providers())
            for (const auto& [id, config] : *valid) live.valid.insert(id);
        else failed(valid.error());
    }
    auto model = openclaw_config::get_default_model();
    if (!model) failed(model.error());
    else if (*model) {
        if (auto ref = split_model_ref((*model)->primary)) live.primary_provider = ref->first;
        std::vector<std::string> refs{(*model)->primary};
        refs.insert(refs.end(), (*model)->fallbacks.begin(), (*model)->fallbacks.end());
        for (const auto& r : refs)
            if (auto ref = split_model_ref(r)) live.default_models.emplace(ref->first, ref->second);
    }
    return live;
}

// The app's current provider. In read-only mode nothing is repaired: the
// device setting when it names a stored provider, else the database's mark.
error::Result<std::string> current_provider_id(app_state::AppState& state, core::AppType app, bool read_only,
                                               const std::vector<std::pair<std::string, core::Provider>>& stored,
                                               const LiveProviders& live) {
    if (app == core::AppType::Hermes) return live.hermes_current.value_or("");
    if (!read_only) {
        auto current = services::provider::local_current_provider_id(state, app);
        if (!current) return std::unexpected(current.error());
        return current->value_or("");
    }
    if (app != core::AppType::Claude && app != core::AppType::Codex && app != core::AppType::Gemini) return "";
    auto setting = device_settings::get_current_provider(app);
    if (setting && std::any_of(stored.begin(), stored.end(), [&](const auto& e) { return e.first == *setting; }))
        return *setting;
    auto db_current = database::dao::providers::get_current_provider(*state.db, core::app_id(app));
    if (!db_current) return std::unexpected(db_current.error());
    return db_current->value_or("");
}

// The figures a row shows from its settings (OpenClaw: the live entry's).
void fill_row(ProviderRow& row, core::AppType app, const json::Value* live_entry, const LiveProviders& live) {
    const json::Value& settings = row.provider.settings_config;
    row.base_url = provider_base_url(settings, app).value_or("");
    row.primary_model = provider_primary_model(settings, app, live_entry);
    row.default_model.reset();
    if (app == core::AppType::OpenClaw)
        if (auto it = live.default_models.find(row.id); it != live.default_models.end()) row.default_model = it->second;
}

ProviderRow stored_row(core::AppType app, std::string id, core::Provider provider, const std::string& current_id,
                       const LiveProviders& live) {
    ProviderRow row;
    row.id = std::move(id);
    row.provider = std::move(provider);
    const json::Value* entry = app == core::AppType::OpenClaw ? live.entry(row.id) : nullptr;
    if (entry) row.provider.settings_config = *entry;
    row.name = row.provider.name;
    fill_row(row, app, entry, live);
    row.is_current =
        app == core::AppType::Hermes ? live.hermes_current && *live.hermes_current == row.id : current_id == row.id;
    row.in_config = live.holds(app, row.id);
    row.is_default = app == core::AppType::Hermes     ? row.is_current
                     : app == core::AppType::OpenClaw ? live.primary_provider && *live.primary_provider == row.id
                                                      : false;
    return row;
}

// An OpenClaw provider only in openclaw.json (read-only mode mirrors nothing).
ProviderRow unsaved_openclaw_row(const std::string& id, const LiveProviders& live) {
    ProviderRow row;
    row.id = id;
    row.name = id;
    row.provider.id = id;
    row.provider.name = id;
    row.provider.settings_config = *live.openclaw_entries.find(id);
    fill_row(row, core::AppType::OpenClaw, &row.provider.settings_config, live);
    row.in_config = true;
    row.is_saved = false;
    row.is_default = live.primary_provider && *live.primary_provider == id;
    return row;
}

} // namespace

error::Result<ProvidersSnapshot> load_providers_snapshot(app_state::AppState& state, core::AppType app,
                                                         bool read_only) {
    ProvidersSnapshot snap;
    const LiveFailed live_failed = [&](const core::CoreError& e) {
        std::string text = cli::base::i18n::error_for_ui(e);
        // The user's file is named where the reader's text leaves it out.
        if (auto file = live_file_of(app); file && text.find(file->string()) == std::string::npos)
            text = file->string() + ": " + text;
        spdlog::warn("[brindle_lib::cli::tui] live configuration of {} not read: {}", core::app_id(app), text);
        if (!snap.live_error) snap.live_error = std::move(text);
    };
    if (app == core::AppType::OpenClaw && !read_only)
        if (auto mirrored = services::provider::live::mirror_openclaw_live_providers(state); !mirrored) {
            if (mirrored.error().kind() == core::CoreError::Kind::Database ||
                mirrored.error().kind() == core::CoreError::Kind::Lock)
                return std::unexpected(mirrored.error());
            live_failed(mirrored.error());
        }
    std::vector<std::pair<std::string, core::Provider>> stored;
    {
        const core::MultiAppConfig config = state.config();
        if (const core::ProviderManager* m = config.find_manager(app))
            for (const auto& [id, p] : m->providers) stored.emplace_back(id, p);
    }
    LiveProviders live = read_live_providers(app, live_failed);
    auto current = current_provider_id(state, app, read_only, stored, live);
    if (!current) return std::unexpected(current.error());
    snap.current_id = std::move(*current);
    sort_for_display(stored);
    for (auto& [id, p] : stored) {
        // An OpenClaw entry of the live file that is not valid is not listed,
        // unless all it lacks is the current spelling of a key: that provider
        // stays, with a warning that names the key.
        if (const json::Value* entry = app == core::AppType::OpenClaw ? live.openclaw_entries.find(id) : nullptr;
            entry && !live.valid.contains(id)) {
            auto legacy = services::provider::openclaw_legacy_keys_error(*entry);
            if (!legacy) continue;
            live_failed(core::CoreError::wrapping(
                "OpenClaw 供应商 '" + id + "': ", "OpenClaw provider '" + id + "': ", *legacy));
        }
        snap.rows.push_back(stored_row(app, id, std::move(p), snap.current_id, live));
    }
    if (app == core::AppType::OpenClaw && read_only)
        for (const auto& id : live.valid)
            if (std::none_of(snap.rows.begin(), snap.rows.end(), [&](const ProviderRow& r) { return r.id == id; }))
                snap.rows.push_back(unsaved_openclaw_row(id, live));
    if (app == core::AppType::OpenCode) snap.live_ids = std::move(live.opencode);
    else if (app == core::AppType::Hermes) snap.live_ids = std::move(live.hermes);
    else if (app == core::AppType::OpenClaw)
        for (const auto& [id, v] : live.openclaw_entries) snap.live_ids.insert(id);
    return snap;
}

error::Result<PromptsSnapshot> load_prompts_snapshot(app_state::AppState& state, core::AppType app) {
    auto prompts = services::prompt::get_prompts(state, app);
    if (!prompts) return std::unexpected(prompts.error());
    PromptsSnapshot snap;
    for (const auto& [id, p] : *prompts) snap.rows.emplace_back(id, p);
    std::stable_sort(snap.rows.begin(), snap.rows.end(), [](const auto& a, const auto& b) {
        const auto ca = a.second.created_at.value_or(0), cb = b.second.created_at.value_or(0);
        return ca != cb ? ca < cb : a.first < b.first;
    });
    if (!snap.rows.empty()) return snap;
    auto path = claude_plugin::app_prompt_file_path(app);
    if (!path) return snap;
    auto text = live_common::read_text_if_exists(*path);
    if (!text || !*text || text::is_blank(**text)) return snap;
    // A path that is not valid UTF-8 is shown with replacement characters.
    const std::string raw = path->string();
    std::string shown;
    icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size()))).toUTF8String(shown);
    snap.import_candidate = PromptImportCandidate{std::move(shown), std::move(**text)};
    return snap;
}

void sort_skills_by_name(std::vector<core::InstalledSkill>& skills) {
    services::skill::sort_by_lower_name(skills);
}

error::Result<SkillsSnapshot> load_skills_snapshot(app_state::AppState& state, bool read_only) {
    SkillsSnapshot snap;
    if (read_only) {
        auto installed = database::dao::skills::get_all_installed_skills(*state.db);
        if (!installed) return std::unexpected(installed.error());
        for (const auto& [id, s] : *installed) snap.installed.push_back(s);
        sort_skills_by_name(snap.installed);
        auto repos = database::dao::skills::get_skill_repos(*state.db);
        if (!repos) return std::unexpected(repos.error());
        snap.repos = std::move(*repos);
    } else {
        auto installed = services::skill::list_installed_sorted();
        if (!installed) return std::unexpected(installed.error());
        snap.installed = std::move(*installed);
        sort_skills_by_name(snap.installed);
        auto repos = services::skill::list_repos();
        if (!repos) return std::unexpected(repos.error());
        snap.repos = std::move(*repos);
    }
    snap.sync_method = device_settings::get_skill_sync_method();
    return snap;
}

error::Result<OpenClawSections> load_openclaw_sections() {
    namespace oc = openclaw_config;
    OpenClawSections out;
    auto found = oc::scan_health();
    if (!found) return std::unexpected(found.error());
    out.warnings = std::move(*found);
    // A section that cannot be read becomes a finding; the page then shows it
    // unparsed and refuses its saves (a file that is no JSON5 at all gives one
    // for each section besides the health scan's own).
    // Only a configuration error (the file or section does not read as
    // one) is a finding; any other failure, such as a file that cannot be
    // read, ends the load.
    // The finding says what the reader said, without the kind's prefix.
    auto failed = [&](const char* section, const core::CoreError& e) {
        if (e.kind() != core::CoreError::Kind::Config) return false;
        spdlog::warn("Failed to load OpenClaw config section '{}' for TUI snapshot: {}", section,
                     cli::base::i18n::error_for_ui(e));
        std::string message = cli::base::i18n::error_for_ui(e);
        for (std::string_view kind_prefix : {"配置错误: ", "Config error: "})
            if (message.starts_with(kind_prefix)) message.erase(0, kind_prefix.size());
        out.warnings.push_back(oc::health_warning("config_parse_failed", message, section));
        return true;
    };
    if (auto env = oc::get_env_config()) {
        for (const auto& [k, v] : env->extra) out.env.emplace_back(k, v);
        std::stable_sort(out.env.begin(), out.env.end(), [](const auto& x, const auto& y) {
            return services::skill::unicode_lower(x.first) < services::skill::unicode_lower(y.first);
        });
    } else if (!failed("env", env.error())) return std::unexpected(env.error());
    if (auto tools = oc::get_tools_config()) out.tools = std::move(*tools);
    else if (!failed("tools", tools.error())) return std::unexpected(tools.error());
    if (auto agents = oc::get_agents_defaults()) out.agents_defaults = std::move(*agents);
    else if (!failed("agents.defaults", agents.error())) return std::unexpected(agents.error());
    return out;
}

error::Result<OpenClawWorkspace> load_openclaw_workspace() {
    namespace ws = services::openclaw_workspace;
    OpenClawWorkspace out;
    out.dir = openclaw_config::get_openclaw_dir() / "workspace";
    for (auto name : ws::kWorkspaceFiles) {
        auto exists = ws::workspace_file_exists(std::string(name));
        if (!exists) return std::unexpected(error::message_error(exists.error()));
        out.files.emplace_back(std::string(name), *exists);
    }
    auto daily = ws::list_daily_memory_files();
    if (!daily) return std::unexpected(error::message_error(daily.error()));
    out.daily_memory_files = std::move(*daily);
    return out;
}

error::Result<HermesMemory> load_hermes_memory() {
    HermesMemory out;
    out.dir = hermes_config::get_memories_dir();
    auto memory = hermes_config::read_memory_file(hermes_config::HermesMemoryKind::Memory);
    if (!memory) return std::unexpected(memory.error());
    out.memory = std::move(*memory);
    auto user = hermes_config::read_memory_file(hermes_config::HermesMemoryKind::User);
    if (!user) return std::unexpected(user.error());
    out.user_profile = std::move(*user);
    auto settings = hermes_config::read_memory_settings();
    if (!settings) return std::unexpected(settings.error());
    out.settings = *settings;
    return out;
}

error::Result<ConfigSnapshot> load_config_sections(app_state::AppState& state, core::AppType app) {
    ConfigSnapshot snap;
    snap.config_dir = config_dir::get_app_config_dir();
    snap.db_path = snap.config_dir / "brindle.db";
    auto backups = services::backup::list_backups(snap.db_path);
    if (!backups) return std::unexpected(backups.error());
    snap.backups = std::move(*backups);
    {
        core::MultiAppConfig config = state.config();
        std::size_t i = 0;
        for (core::AppType a : core::kAllApps) snap.common_config_snippets[i++] = config.common_config_snippets.of(a);
        snap.common_config_snippet = snap.common_config_snippets[static_cast<std::size_t>(app)];
    }
    snap.webdav_sync = device_settings::get_webdav_sync_settings();
    if (app == core::AppType::OpenClaw) {
        auto sections = load_openclaw_sections();
        if (!sections) return std::unexpected(sections.error());
        snap.openclaw = std::move(*sections);
        snap.openclaw_config_path = openclaw_config::get_config_path();
        snap.openclaw_dir = openclaw_config::get_openclaw_dir();
        auto workspace = load_openclaw_workspace();
        if (!workspace) return std::unexpected(workspace.error());
        snap.openclaw_workspace = std::move(*workspace);
    }
    if (app == core::AppType::Hermes) {
        auto memory = load_hermes_memory();
        if (!memory) return std::unexpected(memory.error());
        snap.hermes = std::move(*memory);
    }
    return snap;
}

error::Result<UiData> UiData::load(core::AppType app) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    auto d = load_app_part(**state, app, false);
    if (!d) return d;
    // Any fixed range: one load reads all three and the prices.
    auto usage = load_usage_part(app, UsageRangeKind::Last7Days);
    if (!usage) return std::unexpected(usage.error());
    d->apply_usage_result(std::move(*usage));
    return d;
}

void UiData::apply_usage_result(UsagePart part) {
    if (part.custom) {
        usage.custom = std::move(part.custom_range);
        return;
    }
    usage.fixed = std::move(part.fixed);
    usage.loaded = true;
    if (part.pricing) pricing = std::move(*part.pricing);
}

error::Result<UiData> UiData::load_app_part(app_state::AppState& state, core::AppType app, bool read_only) {
    UiData d;
    d.app = app;
    auto providers = load_providers_snapshot(state, app, read_only);
    if (!providers) return std::unexpected(providers.error());
    d.providers = std::move(providers->rows);
    if (!providers->current_id.empty()) d.current_id = providers->current_id;
    d.live_ids = std::move(providers->live_ids);
    d.live_error = std::move(providers->live_error);
    auto servers = services::mcp_servers::get_all_servers(state);
    if (!servers) return std::unexpected(servers.error());
    for (const auto& [id, server] : *servers) d.mcp_servers.push_back({id, server});
    std::sort(d.mcp_servers.begin(), d.mcp_servers.end(),
              [](const McpServerRow& a, const McpServerRow& b) { return a.id < b.id; });
    for (const auto& row : d.mcp_servers) d.mcp_enabled += enabled_for(row.server.apps, app) ? 1 : 0;
    auto prompts = load_prompts_snapshot(state, app);
    if (!prompts) return std::unexpected(prompts.error());
    d.prompts = std::move(*prompts);
    auto config = load_config_sections(state, app);
    if (!config) return std::unexpected(config.error());
    d.config = std::move(*config);
    auto skills = load_skills_snapshot(state, read_only);
    if (!skills) return std::unexpected(skills.error());
    d.skills = std::move(*skills);
    for (const auto& s : d.skills.installed) d.skills_enabled += enabled_for(s.apps, app) ? 1 : 0;
    auto proxy = read_proxy(state.db, app);
    if (!proxy) return std::unexpected(proxy.error());
    d.proxy = std::move(*proxy);
    d.load_mark = std::make_shared<const int>(0);
    return d;
}

void reset_traffic(HomeState& home, const ProxySnapshot& proxy) {
    home.wave_up.clear();
    home.wave_down.clear();
    home.traffic_prev_up = proxy.output_tokens;
    home.traffic_prev_down = proxy.input_tokens;
}

void add_traffic_sample(HomeState& home, const ProxySnapshot& proxy) {
    constexpr std::size_t kMaxSamples = 48;
    const auto up = proxy.output_tokens, down = proxy.input_tokens;
    const bool known = home.traffic_prev_up && home.traffic_prev_down;
    const auto prev_up = home.traffic_prev_up.value_or(0), prev_down = home.traffic_prev_down.value_or(0);
    home.traffic_prev_up = up;
    home.traffic_prev_down = down;
    if (!known) return;
    if (up < prev_up || down < prev_down) {
        home.wave_up.assign(1, 0);
        home.wave_down.assign(1, 0);
        return;
    }
    home.wave_up.push_back(up - prev_up);
    home.wave_down.push_back(down - prev_down);
    if (home.wave_up.size() > kMaxSamples) home.wave_up.erase(home.wave_up.begin(), home.wave_up.end() - kMaxSamples);
    if (home.wave_down.size() > kMaxSamples)
        home.wave_down.erase(home.wave_down.begin(), home.wave_down.end() - kMaxSamples);
}

UiData placeholder_for(const UiData& current, core::AppType app) {
    UiData d;
    d.app = app;
    d.mcp_servers = current.mcp_servers;
    for (const auto& row : d.mcp_servers) d.mcp_enabled += enabled_for(row.server.apps, app) ? 1 : 0;
    d.skills = current.skills;
    for (const auto& skill : d.skills.installed) d.skills_enabled += enabled_for(skill.apps, app) ? 1 : 0;
    d.proxy = current.proxy;
    d.proxy.default_cost_multiplier.reset();
    d.proxy.route_provider.reset();
    const auto index = static_cast<std::size_t>(app);
    d.proxy.routed = index < d.proxy.takeover.size() && d.proxy.takeover[index];
    const ConfigSnapshot& was = current.config;
    d.config.webdav_sync = was.webdav_sync;
    d.config.db_path = was.db_path;
    d.config.config_dir = was.config_dir;
    d.config.backups = was.backups;
    d.config.common_config_snippets = was.common_config_snippets;
    d.config.common_config_snippet = was.common_config_snippets[index];
    d.load_mark = std::make_shared<const int>(0);
    return d;
}

std::set<std::string> collect_taken_ids(const UiData& data) {
    std::set<std::string> ids = data.live_ids;
    for (const auto& row : data.providers) ids.insert(row.id);
    return ids;
}

std::optional<std::size_t> queue_position_of(const UiData& data, const std::string& id) {
    std::vector<const ProviderRow*> queued;
    for (const auto& row : data.providers)
        if (row.provider.in_failover_queue) queued.push_back(&row);
    std::stable_sort(queued.begin(), queued.end(), [](const ProviderRow* a, const ProviderRow* b) {
        const auto &x = a->provider.sort_index, &y = b->provider.sort_index;
        if (x.has_value() != y.has_value()) return x.has_value();
        if (x && *x != *y) return *x < *y;
        return a->id < b->id;
    });
    for (std::size_t i = 0; i < queued.size(); ++i)
        if (queued[i]->id == id) return i + 1;
    return std::nullopt;
}

std::string provider_display_name(core::AppType app, const ProviderRow& row) {
    if (text::trimmed_or_none(row.name)) return row.name;
    return app == core::AppType::OpenClaw ? row.id : row.name;
}

bool ProxySnapshot::app_is_routed(core::AppType app) const {
    return active_routes.contains(std::string(core::app_id(app)));
}

RouteState route_state(core::AppType app, bool running, bool takeover, bool managed,
                       const std::set<std::string>& active_routes) {
    if (app != core::AppType::Claude && app != core::AppType::Codex && app != core::AppType::Gemini)
        return RouteState::NotSupported;
    if (!running || !takeover) return RouteState::NotRouted;
    if (managed && !active_routes.empty())
        return active_routes.contains(std::string(core::app_id(app))) ? RouteState::Routed : RouteState::NotRouted;
    return RouteState::Routed;
}

RouteState ProxySnapshot::app_route_state(core::AppType app) const {
    const auto i = static_cast<std::size_t>(app);
    return route_state(app, running, i < takeover.size() && takeover[i], managed, active_routes);
}

void ProviderQuotaCache::upsert_request(const std::string& provider_id, const std::string& signature,
                                        std::int64_t now_ms) {
    auto it = entries.find(provider_id);
    if (it != entries.end() && it->second.signature == signature) {
        // The same query again: an answer already in stays shown.
        if (it->second.querying) it->second.updated_ms = now_ms;
        return;
    }
    QuotaEntry e;
    e.signature = signature;
    e.querying = true;
    e.updated_ms = now_ms;
    entries[provider_id] = std::move(e);
}

const QuotaEntry* ProviderQuotaCache::get(const std::string& provider_id) const {
    auto it = entries.find(provider_id);
    return it == entries.end() ? nullptr : &it->second;
}

} // namespace brindle::cli::tui::data

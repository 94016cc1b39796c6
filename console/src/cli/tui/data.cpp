#include "cli/tui/data.h"

#include <atomic>
#include <chrono>

#include "database/dao/catalog.h"
#include <cctype>
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "proxy_service/service.h"
#include "services/mcp/mcp_service.h"
#include "services/provider/live_holder.h"
#include "settings/settings.h"
#include "store/app_state.h"

namespace brindle::cli::tui::data {

namespace {

// The first text value under one of `names`, at most two objects deep (the
// settings of the tools without a live identity keep it in "options" and the like).
std::string find_text(const json::Value& v, std::initializer_list<std::string_view> names, int depth = 0) {
    if (!v.is_object() || depth > 2) return {};
    for (auto name : names)
        if (const json::Value* hit = v.find(name); hit && hit->is_string()) return hit->as_string();
    for (const auto& [key, child] : v.as_object()) {
        (void)key;
        if (auto found = find_text(child, names, depth + 1); !found.empty()) return found;
    }
    return {};
}

} // namespace

namespace {

std::string lower_trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> trimmed_text(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    std::string_view v = *s;
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

ProxySnapshot read_proxy(const database::DatabasePtr& db, core::AppType app) {
    ProxySnapshot snap;
    if (auto global = database::dao::proxy::get_global_proxy_config(*db)) {
        snap.enabled = global->proxy_enabled;
        snap.listen_address = global->listen_address;
        snap.listen_port = global->listen_port;
    }
    if (auto per_app = database::dao::proxy::get_app_proxy_config(*db, core::app_id(app))) {
        snap.routed = per_app->enabled;
        snap.failover = per_app->auto_failover_enabled;
    }
    if (auto port = database::dao::proxy::get_listen_port(*db, core::app_id(app))) snap.listen_port = *port;
    const core::AppType takeover_apps[] = {core::AppType::Claude, core::AppType::Codex, core::AppType::Gemini};
    for (std::size_t i = 0; i < 3; ++i)
        if (auto c = database::dao::proxy::get_app_proxy_config(*db, core::app_id(takeover_apps[i])))
            snap.takeover[i] = c->enabled;
    const auto status = proxy_service::ProxyService(db).status(false);
    snap.running = status.running;
    std::string address = trimmed_text(status.address).value_or(snap.listen_address);
    std::uint16_t port = status.port != 0 ? status.port : snap.listen_port;
    for (const auto& w : status.active_workers) {
        if (auto id = lower_trimmed(w.app_type); !id.empty()) snap.active_routes.insert(id);
        if (lower_trimmed(w.app_type) == core::app_id(app) && w.port != 0) port = w.port;
    }
    if (status.running) snap.address = address + ":" + std::to_string(port);
    snap.managed = status.managed_session_token.has_value() || !status.active_workers.empty();
    snap.total_requests = status.total_requests;
    snap.uptime_seconds = status.uptime_seconds;
    snap.input_tokens = status.estimated_input_tokens_total;
    snap.output_tokens = status.estimated_output_tokens_total;
    snap.current_provider = trimmed_text(status.current_provider);
    snap.last_error = trimmed_text(status.last_error);
    return snap;
}

std::atomic<std::uint64_t> g_load_serial{1};

} // namespace

error::Result<ProxySnapshot> load_proxy_snapshot(core::AppType app) {
    auto state = store::AppState::create();
    if (!state) return std::unexpected(state.error());
    return read_proxy((*state)->db, app);
}

error::Result<UiData> UiData::load(core::AppType app) {
    auto state = store::AppState::create();
    if (!state) return std::unexpected(state.error());
    return load_from(**state, app);
}

error::Result<UiData> UiData::load_from(store::AppState& state, core::AppType app) {
    auto& db = *state.db;
    const std::string id(core::app_id(app));
    auto providers = database::dao::providers::get_all_providers(db, id);
    if (!providers) return std::unexpected(providers.error());
    auto current = database::dao::providers::get_current_provider(db, id);
    if (!current) return std::unexpected(current.error());
    UiData d;
    d.app = app;
    d.proxy = read_proxy(state.db, app);
    if (auto servers = services::mcp::get_all_servers(state)) {
        d.mcp_total = servers->size();
        for (const auto& [sid, server] : *servers) {
            (void)sid;
            const bool on[] = {server.apps.claude,   server.apps.codex,  server.apps.gemini,
                               server.apps.opencode, server.apps.hermes, false};
            if (on[static_cast<int>(app)]) ++d.mcp_enabled;
        }
    } else return std::unexpected(servers.error());
    if (auto skills = database::dao::skills::get_all_installed_skills(db)) {
        d.skills_total = skills->size();
        for (const auto& [sid, skill] : *skills) {
            (void)sid;
            const bool on[] = {skill.apps.claude,   skill.apps.codex,  skill.apps.gemini,
                               skill.apps.opencode, skill.apps.hermes, false};
            if (on[static_cast<int>(app)]) ++d.skills_enabled;
        }
    } else return std::unexpected(skills.error());
    d.webdav_sync = settings::get_webdav_sync_settings();
    d.load_serial = g_load_serial.fetch_add(1);
    d.current_id = *current;
    for (const auto& [pid, p] : *providers) {
        ProviderRow row;
        row.id = p.id;
        row.name = p.name;
        for (const auto& [name, value] : services::provider::identity_of(app, p.settings_config)) {
            if (row.api_key.empty() && (name == "key" || name.ends_with("_KEY") || name.ends_with("_TOKEN")))
                row.api_key = value;
            if (row.base_url.empty() && (name == "base_url" || name.ends_with("BASE_URL"))) row.base_url = value;
        }
        if (row.api_key.empty()) row.api_key = find_text(p.settings_config, {"apiKey", "api_key"});
        if (row.base_url.empty()) row.base_url = find_text(p.settings_config, {"baseURL", "baseUrl", "base_url"});
        row.website = p.website_url.value_or("");
        row.notes = p.notes.value_or("");
        row.category = p.category.value_or("");
        row.is_current = d.current_id && *d.current_id == p.id;
        row.provider = p;
        // The apps that add providers to their live file keep only some there.
        if (app != core::AppType::Claude && app != core::AppType::Codex && app != core::AppType::Gemini)
            row.in_config = p.meta && p.meta->live_config_managed.value_or(false);
        row.is_default = app == core::AppType::Hermes && row.is_current;
        d.providers.push_back(std::move(row));
    }
    return d;
}

std::string provider_display_name(core::AppType app, const ProviderRow& row) {
    if (trimmed_text(row.name)) return row.name;
    return app == core::AppType::OpenClaw ? row.id : row.name;
}

bool ProxySnapshot::app_is_routed(core::AppType app) const {
    return active_routes.contains(std::string(core::app_id(app)));
}

RouteState ProxySnapshot::app_route_state(core::AppType app) const {
    if (app != core::AppType::Claude && app != core::AppType::Codex && app != core::AppType::Gemini)
        return RouteState::NotSupported;
    if (!running || !takeover[static_cast<std::size_t>(app)]) return RouteState::NotRouted;
    if (managed && !active_routes.empty()) return app_is_routed(app) ? RouteState::Routed : RouteState::NotRouted;
    return RouteState::Routed;
}

void ProviderQuotaCache::upsert_request(const std::string& provider_id, const std::string& signature,
                                        std::int64_t now_ms) {
    auto it = entries.find(provider_id);
    if (it != entries.end() && it->second.signature == signature) {
        (void)now_ms; // the entry keeps the time of its last result
        it->second.querying = true;
        return;
    }
    QuotaEntry e;
    e.signature = signature;
    e.querying = true;
    (void)now_ms;
    entries[provider_id] = std::move(e);
}

const QuotaEntry* ProviderQuotaCache::get(const std::string& provider_id) const {
    auto it = entries.find(provider_id);
    return it == entries.end() ? nullptr : &it->second;
}

} // namespace brindle::cli::tui::data

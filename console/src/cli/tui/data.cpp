#include "cli/tui/data.h"

#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "proxy_service/service.h"
#include "services/provider/live_holder.h"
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

ProxySnapshot read_proxy(const database::DatabasePtr& db, AppType app) {
    ProxySnapshot snap;
    if (auto global = database::dao::proxy::get_global_proxy_config(*db)) snap.enabled = global->proxy_enabled;
    if (auto per_app = database::dao::proxy::get_app_proxy_config(*db, app_id(app))) snap.routed = per_app->enabled;
    const auto status = proxy_service::ProxyService(db).status(false);
    snap.running = status.running;
    if (status.running) snap.address = status.address + ":" + std::to_string(status.port);
    snap.total_requests = status.total_requests;
    snap.current_provider = status.current_provider;
    return snap;
}

} // namespace

error::Result<ProxySnapshot> load_proxy_snapshot(AppType app) {
    auto state = store::AppState::create();
    if (!state) return std::unexpected(state.error());
    return read_proxy((*state)->db, app);
}

error::Result<UiData> UiData::load(AppType app) {
    auto state = store::AppState::create();
    if (!state) return std::unexpected(state.error());
    auto& db = *(*state)->db;
    const std::string id(app_id(app));
    auto providers = database::dao::providers::get_all_providers(db, id);
    if (!providers) return std::unexpected(providers.error());
    auto current = database::dao::providers::get_current_provider(db, id);
    if (!current) return std::unexpected(current.error());
    UiData d;
    d.app = app;
    d.proxy = read_proxy((*state)->db, app);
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
        d.providers.push_back(std::move(row));
    }
    return d;
}

} // namespace brindle::cli::tui::data

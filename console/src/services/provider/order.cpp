#include "services/provider/order.h"

#include <algorithm>
#include <chrono>

#include "hermes_config/hermes_config.h"
#include "openclaw_config/openclaw_config.h"
#include "opencode_config/opencode_config.h"
#include "services/provider/commit.h"
#include "services/provider/common_config.h"
#include "services/provider/switch.h"
#include "services/provider/validate.h"
#include "text/text.h"

namespace brindle::services::provider {

namespace {

// Provider keys an additive-mode tool's live file already holds.
error::Result<std::vector<std::string>> live_keys(core::AppType app) {
    error::Result<json::Object> keys = json::Object{};
    if (app == core::AppType::OpenCode) keys = opencode_config::get_providers();
    else if (app == core::AppType::Hermes) keys = hermes_config::read_custom_providers();
    else if (app == core::AppType::OpenClaw) keys = openclaw_config::get_providers();
    if (!keys) return std::unexpected(keys.error());
    std::vector<std::string> out;
    for (const auto& m : keys->members()) out.push_back(m.first);
    return out;
}

} // namespace

namespace {

error::Result<core::Provider> duplicate_locked(app_state::AppState& state, core::AppType app, const std::string& id,
                                               std::optional<core::Provider> edited) {
    const bool additive =
        app == core::AppType::OpenCode || app == core::AppType::Hermes || app == core::AppType::OpenClaw;
    std::vector<std::string> taken;
    if (additive) {
        auto keys = live_keys(app);
        if (!keys) return std::unexpected(keys.error());
        taken = std::move(*keys);
    }

    const core::MultiAppConfig snapshot = state.config();
    core::MultiAppConfig working = snapshot;
    core::ProviderManager& manager = working.ensure_manager(app);
    const core::Provider* found = manager.providers.find(id);
    if (!found)
        return std::unexpected(
            error::core_error_localized("provider.not_found", "供应商不存在: " + id, "Provider not found: " + id));
    const core::Provider source = *found;
    for (const auto& [key, p] : manager.providers) taken.push_back(key);
    auto is_taken = [&](const std::string& candidate) {
        return std::find(taken.begin(), taken.end(), candidate) != taken.end();
    };

    const std::string fallback_name = text::trimmed(source.name, text::kLineSpace) + " copy";
    core::Provider copy = edited ? std::move(*edited) : core::Provider(source);
    if (!edited) copy.name = fallback_name;
    const std::string base = text::trimmed(source.id, text::kLineSpace) + "-copy";
    std::string new_id = base;
    for (int n = 2; is_taken(new_id); ++n) new_id = base + "-" + std::to_string(n);
    copy.id = new_id;
    copy.name =
        text::trimmed(copy.name, text::kLineSpace).empty() ? fallback_name : text::trimmed(copy.name, text::kLineSpace);
    // Whole seconds, as every provider the command line creates.
    copy.created_at =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    copy.in_failover_queue = false;
    copy.sort_index = source.sort_index ? std::optional<json::usize>(*source.sort_index + 1) : std::nullopt;
    if (app == core::AppType::Hermes)
        if (json::Object* s = copy.settings_config.if_object()) {
            s->erase("_br_source");
            s->erase("provider_key");
        }

    normalize_claude_provider_models(app, copy);
    attach_coding_plan_usage_script(app, copy);
    if (auto st = validate_settings(app, copy); !st) return std::unexpected(st.error());
    common_config::normalize_provider_before_save(app, copy, working.common_config_snippets.of(app));
    // A duplicate is never written into a live file.
    if (additive) mark_live_config_managed(copy, false);

    if (copy.sort_index)
        for (auto& [key, p] : manager.providers)
            if (key != source.id && p.sort_index && *p.sort_index >= *copy.sort_index) ++*p.sort_index;
    manager.providers.insert_or_assign(copy.id, copy);
    if (auto st = commit_working_copy(state, snapshot, working, nullptr, nullptr); !st)
        return std::unexpected(st.error());
    return copy;
}

} // namespace

error::Result<core::Provider> duplicate_provider(app_state::AppState& state, core::AppType app, const std::string& id,
                                                 std::optional<core::Provider> edited) {
    // The free id is picked from the providers stored now, under the database's
    // write lock held until the copy is saved: two copies made at once (two
    // processes) never take one id, and neither save drops the other's copy.
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    std::optional<core::Provider> made;
    const core::MultiAppConfig before = state.config();
    auto st = state.db->transaction([&]() -> error::Status {
        if (auto fresh = state.reload_from_db(); !fresh) return fresh;
        auto copy = duplicate_locked(state, app, id, std::move(edited));
        if (!copy) return std::unexpected(copy.error());
        made = std::move(*copy);
        return {};
    });
    if (!st) {
        // The rows were rolled back; the memory is put back as it was too.
        state.edit_config([&](core::MultiAppConfig& c) { c = before; });
        return std::unexpected(st.error());
    }
    return std::move(*made);
}

error::Result<bool> update_sort_order(app_state::AppState& state, core::AppType app,
                                      const std::vector<ProviderSortUpdate>& updates) {
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    bool known = true;
    state.edit_config([&](core::MultiAppConfig& c) {
        core::ProviderManager* m = c.find_manager(app);
        if (!m) {
            known = false;
            return;
        }
        for (const auto& u : updates)
            if (core::Provider* p = m->providers.find(u.id)) p->sort_index = u.sort_index;
    });
    if (!known) return std::unexpected(app_not_found_error(app));
    if (auto st = state.persist_config_to_db(); !st) return std::unexpected(st.error());
    return true;
}

error::Result<json::OrderedMap<core::Provider>> list_providers(const app_state::AppState& state, core::AppType app) {
    const core::MultiAppConfig config = state.config();
    const core::ProviderManager* m = config.find_manager(app);
    if (!m) return std::unexpected(app_not_found_error(app));
    return m->providers;
}

} // namespace brindle::services::provider

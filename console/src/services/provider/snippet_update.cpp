#include "services/provider/snippet_update.h"

#include <spdlog/spdlog.h>

#include "database/dao/providers.h"
#include "database/dao/provider_store.h"
#include "database/dao/settings.h"
#include "hermes_config/hermes_config.h"
#include "live_common/live_common.h"
#include "services/provider/codex.h"
#include "services/provider/codex_seed.h"
#include "services/provider/common_config.h"
#include "services/provider/switch.h"
#include "services/provider/write_job.h"
#include "device_settings/settings.h"
#include "text/text.h"

namespace brindle::services::provider {

namespace {

constexpr const char* kMigratedFlag = "common_config_upstream_semantics_migrated_v1";

bool is_switch_mode(core::AppType app) {
    return app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini;
}

std::optional<std::string> usable(const std::optional<std::string>& text) {
    if (!text || text::is_blank(*text)) return std::nullopt;
    return std::string(text::trim(*text));
}

// Runs `pass` on the current provider first (when the manager holds it), then
// on the others in stored order.
template <class F>
void current_first(core::ProviderManager& m, const std::optional<std::string>& current, F&& pass) {
    core::Provider* first = current ? m.providers.find(*current) : nullptr;
    if (first) pass(*first);
    for (auto& [id, p] : m.providers)
        if (&p != first) pass(p);
}

core::CoreError rollback_failed(const char* key, const char* zh_head, const char* en_head, const core::CoreError& step,
                                const core::CoreError& restore) {
    std::string a = step.to_string(), b = restore.to_string();
    return error::core_error_localized(key, zh_head + a + "；回滚失败: " + b, en_head + a + "; rollback failed: " + b);
}

} // namespace

error::Result<std::optional<std::string>> local_current_provider_id(app_state::AppState& state, core::AppType app) {
    if (is_switch_mode(app)) return app_state::get_effective_current_provider(*state.db, app);
    if (app == core::AppType::Hermes) return hermes_config::read_live_settings();
    return std::optional<std::string>();
}

error::Status restore_config_snapshot_keeping_current(app_state::AppState& state, core::MultiAppConfig snapshot,
                                                      core::AppType app) {
    state.edit_config([&](core::MultiAppConfig& c) { c = std::move(snapshot); });
    return state.persist_config_skipping_current({app});
}

error::Status set_common_config_snippet(app_state::AppState& state, core::AppType app,
                                        const std::optional<std::string>& text, const LiveConflictPolicy& policy) {
    const std::optional<std::string> snippet = usable(text);
    if (auto st = validate_common_config_snippet(app, snippet); !st) return st;
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());

    const bool switch_mode = is_switch_mode(app);
    std::optional<std::string> current_id, previous;
    std::optional<json::OrderedMap<core::Provider>> db_providers;
    bool uses_common = false, taken_over = false;
    if (switch_mode) {
        auto current = app_state::get_effective_current_provider(*state.db, app);
        if (!current) return std::unexpected(current.error());
        current_id = std::move(*current);
        auto all = database::dao::providers::get_all_providers(*state.db, core::app_id(app));
        if (!all) return std::unexpected(all.error());
        db_providers = std::move(*all);
        previous = usable(state.config().common_config_snippets.of(app));
        const core::Provider* cur = current_id ? db_providers->find(*current_id) : nullptr;
        if (cur && previous)
            uses_common = (cur->meta && cur->meta->common_config_enabled == true) ||
                          current_provider_uses_common_config(app, *cur, *previous);
        // Which files to rewrite depends on the proxy's answer: without one the
        // update stops, as a switch does.
        if (!state.proxy_service)
            return std::unexpected(
                error::message_error("无法判断本地代理是否在运行: 代理服务未安装")
                    .in_english("cannot tell whether the local proxy runs: the proxy service is not installed"));
        auto up = state.proxy_service->running();
        if (!up) return std::unexpected(up.error());
        if (*up) {
            auto held = proxy_takeover_active(state, app);
            if (!held) return std::unexpected(held.error());
            taken_over = *held;
        }
    }

    const core::MultiAppConfig backup = state.config();
    core::MultiAppConfig working = backup;
    core::ProviderManager& m = working.ensure_manager(app);
    if (db_providers)
        for (const auto& [id, p] : *db_providers) m.providers.insert_or_assign(id, p);

    // Take the previous snippet's content out of the providers that carry it.
    if (switch_mode)
        if (auto prev = usable(working.common_config_snippets.of(app))) {
            if (app == core::AppType::Codex) {
                codex::normalize_codex_providers(working, current_id, prev);
            } else if (app == core::AppType::Claude) {
                for (auto& [id, p] : m.providers) common_config::infer_and_normalize_provider(app, p, prev);
            } else {
                current_first(m, current_id,
                              [&](core::Provider& p) { common_config::infer_and_normalize_provider(app, p, prev); });
            }
        }
    core::Provider* current = current_id ? m.providers.find(*current_id) : nullptr;
    if (uses_common && current) {
        if (!current->meta) current->meta.emplace();
        if (!current->meta->common_config_enabled) current->meta->common_config_enabled = true;
    }
    working.common_config_snippets.of(app) = snippet;
    if (switch_mode)
        current_first(m, current_id,
                      [&](core::Provider& p) { common_config::normalize_provider_before_save(app, p, snippet); });

    std::optional<ProviderWriteJob> job;
    if (switch_mode && current) {
        auto copy = capture_live_snapshot(app);
        if (!copy) return std::unexpected(copy.error());
        ProviderWriteJob j;
        j.app = app;
        j.provider = *current;
        j.snippet = snippet;
        j.previous_snippet = previous;
        j.live_snapshot = std::move(*copy);
        j.sync_mcp = app == core::AppType::Codex && !taken_over;
        j.proxy_takeover = taken_over;
        auto ready = prepare_live_apply(state, std::move(j), policy);
        if (!ready) return std::unexpected(ready.error());
        job = std::move(*ready);
    }

    state.edit_config([&](core::MultiAppConfig& c) { c = working; });
    if (auto saved = state.persist_config_skipping_current({app}); !saved) {
        auto restored = restore_config_snapshot_keeping_current(state, backup, app);
        if (restored) return saved;
        return std::unexpected(rollback_failed("config.save.rollback_failed", "保存配置失败: ",
                                               "Failed to save config: ", saved.error(), restored.error()));
    }
    if (!job) return {};
    if (auto written = run_post_commit(state, *job); !written) {
        auto restored = restore_config_snapshot_keeping_current(state, backup, app);
        if (restored) restored = restore_live_snapshot(job->live_snapshot);
        if (restored) return written;
        return std::unexpected(rollback_failed("post_commit.rollback_failed", "后置操作失败: ",
                                               "Post-commit step failed: ", written.error(), restored.error()));
    }
    return {};
}

error::Result<std::string> extract_common_config_snippet_from_current(app_state::AppState& state, core::AppType app) {
    auto id = local_current_provider_id(state, app);
    if (!id) return std::unexpected(id.error());
    if (!*id || text::is_blank(**id))
        return std::unexpected(error::message_error("没有当前供应商").in_english("No current provider"));
    auto all = database::dao::providers::get_all_providers(*state.db, core::app_id(app));
    if (!all) return std::unexpected(all.error());
    const core::Provider* p = all->find(**id);
    if (!p)
        return std::unexpected(
            error::message_error("供应商 " + **id + " 不存在").in_english("Provider " + **id + " not found"));
    return extract_common_config_snippet(app, p->settings_config);
}

error::Status migrate_common_config_upstream_semantics(database::Database& db, core::MultiAppConfig& config) {
    auto flag = database::dao::settings::get_setting(db, kMigratedFlag);
    if (!flag) return std::unexpected(flag.error());
    if (*flag == "true") return {};
    for (core::AppType app : {core::AppType::Claude, core::AppType::Codex, core::AppType::Gemini}) {
        auto snippet = usable(config.common_config_snippets.of(app));
        core::ProviderManager* m = config.find_manager(app);
        if (!snippet || !m) continue;
        for (auto& [id, p] : m->providers) {
            common_config::infer_and_normalize_provider(app, p, snippet);
            if (auto st = database::dao::provider_store::put_provider(db, app, p); !st) return st;
        }
    }
    return database::dao::settings::set_setting(db, kMigratedFlag, "true");
}

} // namespace brindle::services::provider

#include "services/provider/delete.h"

#include "codex_config/codex_config.h"
#include "database/dao/failover.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "hermes_config/hermes_config.h"
#include "live_common/live_common.h"
#include "openclaw_config/openclaw_config.h"
#include "opencode_config/opencode_config.h"
#include "services/provider/live.h"
#include "services/provider/switch.h"
#include "device_settings/claude_paths.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "device_settings/settings.h"

namespace brindle::services::provider {

namespace {

bool is_switch_mode(core::AppType app) {
    return app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini;
}

core::CoreError delete_current_error() {
    return error::core_error_localized("provider.delete.current", "不能删除当前正在使用的供应商",
                                       "Cannot delete the provider currently in use");
}

// Removes the provider from an additive-mode tool's live file (when the tool is
// installed); legacy per-provider copies of switch-mode tools go too.
error::Status remove_from_live(core::AppType app, const core::Provider& provider) {
    switch (app) {
        case core::AppType::OpenCode:
            if (!live_common::path_exists(opencode_config::get_opencode_dir())) return {};
            return opencode_config::remove_provider(provider.id);
        case core::AppType::Hermes: {
            if (!live_common::path_exists(hermes_config::get_hermes_dir())) return {};
            auto r = hermes_config::remove_custom_provider(provider.id);
            if (!r) return std::unexpected(r.error());
            return {};
        }
        case core::AppType::OpenClaw: {
            if (!live_common::path_exists(openclaw_config::get_openclaw_dir())) return {};
            auto r = openclaw_config::remove_provider(provider.id);
            if (!r) return std::unexpected(r.error());
            return {};
        }
        case core::AppType::Claude:
            if (auto st = file_layer::delete_file_if_exists(
                    device_settings::get_provider_config_path(provider.id, provider.name));
                !st)
                return st;
            return file_layer::delete_file_if_exists(
                device_settings::get_provider_config_path(provider.id, std::nullopt));
        case core::AppType::Codex: codex_config::delete_provider_backup_files(provider.id, provider.name); return {};
        case core::AppType::Gemini: return {};
    }
    return {};
}

} // namespace

error::Status delete_provider(app_state::AppState& state, core::AppType app, const std::string& id) {
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    std::optional<std::string> device_current, db_current;
    if (is_switch_mode(app)) {
        device_current = device_settings::get_current_provider(app);
        auto c = database::dao::providers::get_current_provider(*state.db, core::app_id(app));
        if (!c) return std::unexpected(c.error());
        db_current = *c;
        auto [proxy_on, failover_on] = database::dao::proxy::get_proxy_flags(*state.db, core::app_id(app));
        if (proxy_on && failover_on) {
            auto queue = database::dao::failover::get_failover_queue(*state.db, core::app_id(app));
            if (!queue) return std::unexpected(queue.error());
            if (queue->size() == 1 && queue->front().provider_id == id)
                return std::unexpected(error::core_error_localized(
                    "provider.delete.last_failover_queue_entry",
                    "代理故障转移激活时，故障转移队列中必须至少保留一个供应商",
                    "At least one provider must remain in the failover queue while proxy failover is active"));
        }
    }
    const core::MultiAppConfig snapshot = state.config();
    const core::ProviderManager* manager = snapshot.find_manager(app);
    if (!manager) return std::unexpected(app_not_found_error(app));
    if (is_switch_mode(app) && (db_current == id || device_current == id))
        return std::unexpected(delete_current_error());
    const core::Provider* provider = manager->providers.find(id);
    if (!provider)
        return std::unexpected(
            error::core_error_localized("provider.not_found", "供应商不存在: " + id, "Provider not found: " + id));

    // The live file is copied first, so that a failed save can put it back.
    std::optional<LiveSnapshot> live_copy;
    if (!is_switch_mode(app)) {
        auto captured = capture_live_snapshot(app);
        if (!captured) return std::unexpected(captured.error());
        live_copy = std::move(*captured);
    }
    if (auto st = remove_from_live(app, *provider); !st) {
        if (live_copy) (void)restore_live_snapshot(*live_copy);
        return st;
    }

    bool current_again = false;
    state.edit_config([&](core::MultiAppConfig& c) {
        core::ProviderManager* m = c.find_manager(app);
        if (!m) return;
        if (is_switch_mode(app) && (db_current == id || device_current == id)) {
            current_again = true;
            return;
        }
        if (m->current == id) m->current = db_current.value_or("");
        m->providers.erase(id);
    });
    if (current_again) {
        if (live_copy) (void)restore_live_snapshot(*live_copy);
        return std::unexpected(delete_current_error());
    }
    auto saved = state.persist_config_to_db();
    if (saved) return {};
    // Put the configuration, its rows and the live file back as they were.
    auto restored = restore_config_snapshot(state, snapshot);
    if (restored && live_copy) restored = restore_live_snapshot(*live_copy);
    if (restored) return saved;
    std::string a = saved.error().to_string(), b = restored.error().to_string();
    return std::unexpected(error::core_error_localized("config.save.rollback_failed",
                                                       "保存配置失败: " + a + "；回滚失败: " + b,
                                                       "Failed to save config: " + a + "; rollback failed: " + b));
}

error::Status remove_from_live_config(app_state::AppState& state, core::AppType app, const std::string& id) {
    auto lock = state.begin_change();
    if (!lock) return std::unexpected(lock.error());
    if (is_switch_mode(app))
        return std::unexpected(error::core_error_localized(
            "provider.remove_from_live_config.unsupported", "只有累加模式应用支持从 live 配置中移除供应商",
            "Only additive-mode apps support removing a provider from live config"));
    if (app == core::AppType::OpenClaw) {
        auto def = openclaw_config::get_default_primary();
        if (!def) return std::unexpected(def.error());
        if (*def) {
            const std::string& primary = **def;
            std::size_t slash = primary.find('/');
            if (slash != std::string::npos && primary.substr(0, slash) == id)
                return std::unexpected(error::core_error_localized(
                    "provider.remove_from_config.openclaw_default",
                    "不能从配置中移除被当前默认模型引用的 OpenClaw 供应商",
                    "Cannot remove the OpenClaw provider referenced by the current default model from config"));
        }
    }
    if (app == core::AppType::Hermes) {
        auto current = hermes_config::read_live_settings();
        if (!current) return std::unexpected(current.error());
        if (*current == id)
            return std::unexpected(error::core_error_localized(
                "provider.remove_from_config.hermes_current", "不能从配置中移除 Hermes 当前默认供应商",
                "Cannot remove the current default Hermes provider from config"));
    }
    const core::MultiAppConfig snapshot = state.config();
    const core::ProviderManager* manager = snapshot.find_manager(app);
    if (!manager) return std::unexpected(app_not_found_error(app));
    const core::Provider* provider = manager->providers.find(id);
    if (!provider)
        return std::unexpected(
            error::core_error_localized("provider.not_found", "供应商不存在: " + id, "Provider not found: " + id));
    auto live_copy = capture_live_snapshot(app);
    if (!live_copy) return std::unexpected(live_copy.error());
    if (auto st = remove_from_live(app, *provider); !st) return st;
    bool gone = false;
    state.edit_config([&](core::MultiAppConfig& c) {
        core::ProviderManager* m = c.find_manager(app);
        core::Provider* p = m ? m->providers.find(id) : nullptr;
        if (!p) {
            gone = true;
            return;
        }
        if (!p->meta) p->meta.emplace();
        p->meta->live_config_managed = false;
    });
    if (gone) {
        (void)restore_live_snapshot(*live_copy);
        return std::unexpected(
            error::core_error_localized("provider.not_found", "供应商不存在: " + id, "Provider not found: " + id));
    }
    auto saved = state.persist_config_to_db();
    if (saved) return {};
    auto config_restored = restore_config_snapshot(state, snapshot);
    auto live_restored = restore_live_snapshot(*live_copy);
    std::string a = saved.error().to_string();
    if (!config_restored) {
        std::string b = config_restored.error().to_string();
        return std::unexpected(error::core_error_localized("config.save.rollback_failed",
                                                           "保存配置失败: " + a + "；回滚失败: " + b,
                                                           "Failed to save config: " + a + "; rollback failed: " + b));
    }
    if (!live_restored) {
        std::string b = live_restored.error().to_string();
        return std::unexpected(
            error::core_error_localized("post_commit.rollback_failed", "保存配置失败: " + a + "；live 回滚失败: " + b,
                                        "Failed to save config: " + a + "; live rollback failed: " + b));
    }
    return saved;
}

} // namespace brindle::services::provider

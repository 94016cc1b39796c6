#include "services/provider/sync.h"

#include <set>

#include <spdlog/spdlog.h>

#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "openclaw_config/openclaw_config.h"
#include "services/prompt/prompt_service.h"
#include "services/provider/import.h"
#include "services/provider/live.h"
#include "services/provider/snippet_update.h"
#include "services/provider/write_job.h"
#include "database/dao/proxy.h"

namespace brindle::services::provider {

namespace {

struct WriteEntry {
    core::Provider provider;
    core::AppType app;
    std::optional<std::string> snippet;
};

// OpenClaw providers that the file holds in a usable shape.
std::set<std::string> valid_openclaw_live_ids() {
    std::set<std::string> ids;
    auto providers = live::read_valid_openclaw_live_providers();
    if (!providers) {
        spdlog::warn("[brindle_lib::services::provider] sync_current_to_live: 读取 OpenClaw live providers 失败，跳过 "
                     "OpenClaw 同步: {}",
                     providers.error().to_string());
        return ids;
    }
    for (const auto& [id, rec] : *providers) ids.insert(id);
    return ids;
}

} // namespace

error::Status sync_current_to_live(app_state::AppState& state) {
    std::vector<WriteEntry> entries;
    core::MultiAppConfig config = state.config();
    for (core::AppType app : core::kAllApps) {
        if (app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini) {
            auto id = app_state::get_effective_current_provider(*state.db, app);
            if (!id) return std::unexpected(id.error());
            if (!*id) continue;
            auto providers = database::dao::providers::get_all_providers(*state.db, core::app_id(app));
            if (!providers) return std::unexpected(providers.error());
            const core::Provider* p = providers->find(**id);
            if (!p) {
                spdlog::warn(
                    "[brindle_lib::services::provider] sync_current_to_live: {} 当前供应商 {} 不存在于数据库，跳过",
                    core::app_id(app), **id);
                continue;
            }
            auto snippet = database::dao::settings::get_common_config_snippet(*state.db, core::app_id(app));
            if (!snippet) return std::unexpected(snippet.error());
            entries.push_back({*p, app, std::move(*snippet)});
        } else if (const core::ProviderManager* m = config.find_manager(app)) {
            for (const auto& [id, p] : m->providers)
                if (!p.meta || p.meta->live_config_managed != false)
                    entries.push_back({p, app, config.common_config_snippets.of(app)});
        }
    }
    std::set<std::string> openclaw_live = valid_openclaw_live_ids();

    // Copies of every tool's files first: a failure part-way puts them all back.
    std::vector<LiveSnapshot> copies;
    for (core::AppType app : core::kAllApps) {
        bool touched = false;
        for (const auto& e : entries) touched = touched || e.app == app;
        if (!touched) continue;
        auto copy = capture_live_snapshot(app);
        if (!copy) return std::unexpected(copy.error());
        copies.push_back(std::move(*copy));
    }
    for (const auto& e : entries) {
        if (e.app == core::AppType::OpenClaw && !openclaw_live.contains(e.provider.id)) continue;
        if (auto st = write_provider_to_live(e.app, e.provider, e.snippet, LiveConflictPolicy::fail()); !st) {
            for (const auto& copy : copies) {
                if (auto restored = restore_live_snapshot(copy); !restored)
                    spdlog::warn("[brindle_lib::services::provider] sync_current_to_live: restoring {} failed: {}",
                                 core::app_id(copy.app), restored.error().to_string());
            }
            return st;
        }
    }
    constexpr const char* kLog = "[brindle_lib::services::provider] ";
    if (auto st = services::prompt::sync_all_to_live(state); !st)
        spdlog::warn("{}sync_current_to_live: Prompt 同步失败: {}", kLog, st.error().to_string());
    if (auto st = sync_mcp_servers(state); !st)
        spdlog::warn("{}sync_current_to_live: MCP 同步失败: {}", kLog, st.error().to_string());
    sync_skills_best_effort("sync_current_to_live: Skills 同步失败: ");
    return {};
}

error::Status sync_openclaw_providers_to_live(app_state::AppState& state) {
    core::MultiAppConfig config = state.config();
    const core::ProviderManager* manager = config.find_manager(core::AppType::OpenClaw);
    if (!manager) return {};
    const auto snippet = config.common_config_snippets.of(core::AppType::OpenClaw);
    for (const auto& [id, p] : manager->providers) {
        if (p.meta && p.meta->live_config_managed == false) continue;
        if (auto st = write_provider_to_live(core::AppType::OpenClaw, p, snippet, LiveConflictPolicy::fail()); !st)
            return st;
    }
    return {};
}

error::Result<bool> reapply_official_codex_provider(app_state::AppState& state) {
    auto id = local_current_provider_id(state, core::AppType::Codex);
    if (!id) return std::unexpected(id.error());
    if (!*id || (*id)->empty()) return false;
    auto providers = database::dao::providers::get_all_providers(*state.db, "codex");
    if (!providers) return std::unexpected(providers.error());
    const core::Provider* p = providers->find(**id);
    if (!p || p->category != "official") return false;
    // While the proxy holds the Codex files, the provider goes into the backup
    // it gives back, not into the files.
    auto backup = database::dao::proxy::get_live_backup(*state.db, "codex");
    if ((backup && *backup) ||
        (state.proxy_service && state.proxy_service->live_config_taken_over(core::AppType::Codex))) {
        if (!state.proxy_service)
            return std::unexpected(error::message_error("没有可刷新 codex live 备份的代理服务")
                                       .in_english("no proxy service to refresh the codex live backup"));
        if (auto st = state.proxy_service->refresh_live_backup(core::AppType::Codex, *p); !st)
            return std::unexpected(st.error());
        return true;
    }
    auto snippet = database::dao::settings::get_common_config_snippet(*state.db, "codex");
    if (!snippet) return std::unexpected(snippet.error());
    if (auto st = write_provider_to_live(core::AppType::Codex, *p, *snippet, LiveConflictPolicy::fail()); !st)
        return std::unexpected(st.error());
    return true;
}

} // namespace brindle::services::provider

#include "database/legacy_import.h"

#include <cstdio>

#include <spdlog/spdlog.h>

#include "config_dir/config.h"
#include "json/writer.h"
#include "text/text.h"
#include "language/language.h"

namespace brindle::database {

namespace {

Status migrate_prompts_for_app(sqlite::Connection& conn, const core::PromptConfig& set, std::string_view app) {
    for (const auto& [id, p] : set.prompts) {
        auto r = conn.execute(
            "INSERT OR REPLACE INTO prompts (id, app_type, name, content, description, enabled, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            id, app, p.name, p.content, p.description, p.enabled, p.created_at, p.updated_at);
        if (!r) return std::unexpected(sql_error(r.error(), "迁移提示词失败: "));
    }
    return {};
}

Status copy_all(sqlite::Connection& conn, const core::MultiAppConfig& config, std::vector<LeftOut>& left_out) {
    for (const auto& [app, manager] : config.apps) {
        for (const auto& [id, p] : manager.providers) {
            // An empty id cannot be told apart from "no current provider": that
            // one entry is left out (and said), the others are the user's data.
            if (text::trim(id, text::kLineSpace).empty()) {
                left_out.push_back(LeftOut{std::string(app), p.name});
                continue;
            }
            core::ProviderMeta meta = p.meta.value_or(core::ProviderMeta{});
            auto endpoints = std::move(meta.custom_endpoints);
            meta.custom_endpoints = {};
            std::optional<std::int64_t> sort;
            if (p.sort_index) sort = static_cast<std::int64_t>(*p.sort_index);
            auto r = conn.execute(
                "INSERT OR REPLACE INTO providers (id, app_type, name, settings_config, website_url, category, "
                "created_at, sort_index, notes, icon, icon_color, meta, is_current) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                "?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                id, app, p.name, json::to_record_string(p.settings_config), p.website_url, p.category, p.created_at,
                sort, p.notes, p.icon, p.icon_color, core::meta_to_column(&meta), id == manager.current);
            if (!r) return std::unexpected(sql_error(r.error(), "迁移供应商失败: "));
            for (const auto& [url, ep] : endpoints) {
                auto e = conn.execute(
                    "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES (?1, ?2, ?3, ?4)", id,
                    app, url, static_cast<std::int64_t>(ep.added_at));
                if (!e) return std::unexpected(sql_error(e.error(), "迁移端点失败: "));
            }
        }
    }
    if (config.mcp.servers) {
        for (const auto& [id, m] : *config.mcp.servers) {
            auto r = conn.execute(
                "INSERT OR REPLACE INTO mcp_servers (id, name, server_config, description, homepage, docs, tags, "
                "enabled_claude, enabled_codex, enabled_gemini, enabled_opencode, enabled_hermes) VALUES (?1, ?2, ?3, "
                "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                id, m.name, json::to_string(m.server), m.description, m.homepage, m.docs, json::to_text(m.tags),
                m.apps.claude, m.apps.codex, m.apps.gemini, m.apps.opencode, m.apps.hermes);
            if (!r) return std::unexpected(sql_error(r.error(), "迁移 MCP 服务器失败: "));
        }
    }
    const std::pair<const core::PromptConfig*, const char*> prompt_sets[] = {{&config.prompts.claude, "claude"},
                                                                             {&config.prompts.codex, "codex"},
                                                                             {&config.prompts.gemini, "gemini"},
                                                                             {&config.prompts.opencode, "opencode"},
                                                                             {&config.prompts.openclaw, "openclaw"}};
    for (const auto& [set, app] : prompt_sets)
        if (auto st = migrate_prompts_for_app(conn, *set, app); !st) return st;
    for (const auto& repo : config.skills.repos) {
        auto r =
            conn.execute("INSERT OR REPLACE INTO skill_repos (owner, name, branch, enabled) VALUES (?1, ?2, ?3, ?4)",
                         repo.owner, repo.name, repo.branch, repo.enabled);
        if (!r) return std::unexpected(sql_error(r.error(), "迁移技能仓库失败: "));
    }
    const std::pair<const std::optional<std::string>*, const char*> snippets[] = {
        {&config.common_config_snippets.claude, "claude"},
        {&config.common_config_snippets.codex, "codex"},
        {&config.common_config_snippets.gemini, "gemini"}};
    for (const auto& [snippet, app] : snippets) {
        if (!*snippet) continue;
        auto r = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                              std::string("common_config_") + app, **snippet);
        if (!r) return std::unexpected(sql_error(r.error(), "迁移设置失败: "));
    }
    return {};
}

} // namespace

Status migrate_from_json(Database& db, const core::MultiAppConfig& config, std::vector<LeftOut>* left_out) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto& conn = g->conn();
    if (auto r = conn.exec("BEGIN DEFERRED"); !r) return std::unexpected(sql_error(r.error()));
    std::vector<LeftOut> skipped;
    Status st = copy_all(conn, config, skipped);
    if (left_out) *left_out = std::move(skipped);
    if (st) {
        if (auto r = conn.exec("COMMIT"); !r) st = std::unexpected(sql_error(r.error(), "提交迁移失败: "));
    }
    if (!st) (void)conn.exec("ROLLBACK");
    return st;
}

Status migrate_from_json_file(Database& db, const core::MultiAppConfig& config, const std::filesystem::path& file) {
    std::vector<LeftOut> left_out;
    if (auto st = migrate_from_json(db, config, &left_out); !st) return st;
    const bool english = language::english_messages();
    for (const auto& p : left_out) {
        const std::string line =
            english ? "The legacy config file " + file.string() + " holds a " + p.app + " provider with an empty ID" +
                          (p.name.empty() ? "" : " (name \"" + p.name + "\")") +
                          "; it was left out, and every other provider was imported."
                    : "旧版配置文件 " + file.string() + " 中有一个 ID 为空的 " + p.app + " 供应商" +
                          (p.name.empty() ? "" : "（名称 “" + p.name + "”）") + "，已跳过；其余供应商均已导入。";
        spdlog::warn("[brindle_lib::database] {}", line);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return {};
}

} // namespace brindle::database

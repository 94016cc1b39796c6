// The provider group: list, current, switch (and `use`), delete. The
// subcommands that need services not in this build say which one is missing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/commands/commands.h"
#include "cli/commands/prompt.h"
#include "cli/i18n.h"
#include "cli/ui/colors.h"
#include "cli/ui/table.h"
#include "codex_config/codex_config.h"
#include "database/dao/providers.h"
#include "services/provider/order.h"
#include "services/provider/live.h"
#include "services/provider/switch.h"
#include "settings/claude_paths.h"
#include "settings/json_files.h"
#include "store/app_state.h"

namespace brindle::cli::commands::provider {

namespace {

namespace colors = ui::colors;
using i18n::tr;

void out(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}

bool is_additive(AppType app) {
    return app == AppType::OpenCode || app == AppType::Hermes || app == AppType::OpenClaw;
}

// The id this device regards as current; additive apps have none here.
error::Result<std::string> local_current_provider_id(store::AppState& state, AppType app) {
    if (is_additive(app)) return std::string{};
    auto id = brindle::settings::get_effective_current_provider(*state.db, app);
    if (!id) return std::unexpected(id.error());
    return id->value_or("");
}

const json::Value* env_of(const Provider& p) {
    const json::Value* env = p.settings_config.is_object() ? p.settings_config.find("env") : nullptr;
    return env && env->is_object() ? env : nullptr;
}

std::optional<std::string> env_string(const Provider& p, std::string_view key) {
    const json::Value* env = env_of(p);
    const json::Value* v = env ? env->find(key) : nullptr;
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
}

// `base_url = "..."` of the provider's Codex config text.
std::optional<std::string> codex_base_url(const Provider& p) {
    const json::Value* config = p.settings_config.is_object() ? p.settings_config.find("config") : nullptr;
    if (!config || !config->is_string()) return std::nullopt;
    const std::string& text = config->as_string();
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
        auto first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line.substr(first).rfind("base_url", 0) == 0) {
            auto q1 = line.find('"');
            auto q2 = q1 == std::string_view::npos ? q1 : line.find('"', q1 + 1);
            if (q2 != std::string_view::npos) return std::string(line.substr(q1 + 1, q2 - q1 - 1));
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return std::nullopt;
}

std::optional<std::string> api_url_for_display(AppType app, const Provider& p) {
    std::optional<std::string> url;
    if (app == AppType::Claude) url = env_string(p, "ANTHROPIC_BASE_URL");
    else if (app == AppType::Gemini) url = env_string(p, "GOOGLE_GEMINI_BASE_URL");
    else if (app == AppType::Codex) url = codex_base_url(p);
    if (!url) return std::nullopt;
    auto b = url->find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    std::string t = url->substr(b, url->find_last_not_of(" \t\r\n") - b + 1);
    while (!t.empty() && t.back() == '/') t.pop_back();
    if (t.empty()) return std::nullopt;
    return t;
}

std::vector<const Provider*> sorted(const json::OrderedMap<Provider>& providers) {
    std::vector<const Provider*> rows;
    for (const auto& [id, p] : providers) rows.push_back(&p);
    std::stable_sort(rows.begin(), rows.end(), [](const Provider* a, const Provider* b) {
        if (a->sort_index.has_value() != b->sort_index.has_value()) return a->sort_index.has_value();
        if (a->sort_index) return *a->sort_index < *b->sort_index;
        if (a->created_at.has_value() != b->created_at.has_value()) return !a->created_at.has_value();
        if (a->created_at) return *a->created_at < *b->created_at;
        return false;
    });
    return rows;
}

error::Result<store::AppStatePtr> open_state() { return store::AppState::create(); }

error::Result<json::OrderedMap<Provider>> providers_of(store::AppState& state, AppType app) {
    return database::dao::providers::get_all_providers(*state.db, app_id(app));
}

error::Status list(AppType app) {
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    auto providers = providers_of(**state, app);
    if (!providers) return std::unexpected(providers.error());
    auto current = local_current_provider_id(**state, app);
    if (!current) return std::unexpected(current.error());
    if (providers->empty()) {
        out(colors::info("No providers found."));
        out("Use 'brindle provider add' to create a new provider.");
        return {};
    }
    auto table = ui::create_table();
    table.set_header({"", "ID", "Name", "API URL"});
    for (const Provider* p : sorted(*providers))
        table.add_row({p->id == *current ? "✓" : " ", p->id, p->name, api_url_for_display(app, *p).value_or("N/A")});
    std::fputs(table.render().c_str(), stdout);
    out("");
    out(colors::info("ℹ") + " Application: " + std::string(app_id(app)));
    out(colors::info("→") + " Current: " + colors::highlight(*current));
    return {};
}

std::string strip_model_date_suffix(const std::string& name) {
    auto dash = name.rfind('-');
    if (dash == std::string::npos || name.size() - dash - 1 != 8) return name;
    for (std::size_t i = dash + 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return name;
    return name.substr(0, dash);
}

std::string repeat(std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

error::Status current(AppType app) {
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    auto id = local_current_provider_id(**state, app);
    if (!id) return std::unexpected(id.error());
    auto providers = providers_of(**state, app);
    if (!providers) return std::unexpected(providers.error());
    const Provider* p = providers->find(*id);
    if (!p) return std::unexpected(CoreError::message("Current provider '" + *id + "' not found"));
    out(colors::highlight("Current Provider"));
    out(repeat("═", 60));
    out("");
    out(colors::highlight(tr("Basic Info", "基本信息 / Basic Info")));
    out("");
    out("  ID:       " + p->id);
    out(tr("  Name:     ", "  名称:     ") + p->name);
    out(tr("  App:     ", "  应用:     ") + std::string(app_id(app)));
    if (app != AppType::Claude) {
        out("");
        out(colors::highlight("API 配置 / API Configuration"));
        out("");
        out("  API URL:  " + api_url_for_display(app, *p).value_or("N/A"));
    } else {
        const json::Value* env = env_of(*p);
        const json::Value* token = env ? env->find("ANTHROPIC_AUTH_TOKEN") : nullptr;
        std::optional<std::string> key;
        if (token) key = token->is_string() ? std::optional(token->as_string()) : std::nullopt;
        else key = env_string(*p, "ANTHROPIC_API_KEY");
        auto model = [&](const char* k) {
            auto v = env_string(*p, k);
            return v ? strip_model_date_suffix(*v) : std::string("default");
        };
        out("");
        out(colors::highlight(tr("API Configuration", "API 配置 / API Configuration")));
        out("");
        out("  Base URL: " + env_string(*p, "ANTHROPIC_BASE_URL").value_or("N/A"));
        out("  API Key:  " + (key ? mask_secret(*key) : std::string("N/A")));
        out("");
        out(colors::highlight(tr("Model Configuration", "模型配置 / Model Configuration")));
        out("");
        out("  " + tr("Main Model", "主模型") + ":   " + model("ANTHROPIC_MODEL"));
        out("  Haiku:    " + model("ANTHROPIC_DEFAULT_HAIKU_MODEL"));
        out("  Sonnet:   " + model("ANTHROPIC_DEFAULT_SONNET_MODEL"));
        out("  Opus:     " + model("ANTHROPIC_DEFAULT_OPUS_MODEL"));
    }
    out("");
    out(repeat("─", 60));
    out("");
    return {};
}

// Asks on a terminal; without one the stored provider's value is written,
// which is what the command asked for.
services::provider::LiveConflictPolicy conflict_policy() {
    if (!isatty(STDIN_FILENO)) return services::provider::LiveConflictPolicy::use_incoming();
    return services::provider::LiveConflictPolicy::ask_with(
        [](const services::provider::LiveConflict& c) -> error::Result<bool> {
            out(fmt::format("Live configuration conflict\nApplication: {}\nTarget: {}\nField: {}\nLocal value: {}\n"
                            "brindle value: {}\nChoose value:",
                            app_id(c.app), c.target, c.field, c.local_value, c.incoming_value));
            out("  1) Keep local value\n  2) Use brindle value");
            std::fputs("> ", stdout);
            std::fflush(stdout);
            std::string line;
            int ch;
            while ((ch = std::getchar()) != EOF && ch != '\n') line += static_cast<char>(ch);
            if (ch == EOF && line.empty()) return std::unexpected(CoreError::message(tr("Selection cancelled", "已取消选择")));
            return line == "2" || line == "Use brindle value";
        });
}

error::Status switch_to(AppType app, const std::string& id) {
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    bool present = brindle::app_config_dir_exists(app);
    auto providers = providers_of(**state, app);
    if (!providers) return std::unexpected(providers.error());
    if (!providers->contains(id)) return std::unexpected(CoreError::message("Provider '" + id + "' not found"));
    if (auto ok = services::provider::switch_provider(**state, app, id, conflict_policy()); !ok) return ok;
    const std::string name(app_id(app));
    if (is_additive(app))
        out(colors::success(tr("✓ Added provider '" + id + "' to " + name + " config",
                               "✓ 已将供应商 '" + id + "' 添加到 " + name + " 配置")));
    else
        out(colors::success(tr("✓ Switched to provider '" + id + "'", "✓ 已切换到供应商 '" + id + "'")));
    out(colors::info("  Application: " + name));
    if (!present)
        out(colors::warning(tr("⚠ Live sync skipped: " + name + " client not initialized; run it once to initialize, then retry.",
                               "⚠ 未检测到 " + name + " 客户端本地配置，已跳过写入 live 文件；先运行一次 " + name + " 初始化后再试。")));
    out("");
    out(colors::info(tr("Note: Restart your CLI client to apply the changes.", "注意：请重启 CLI 客户端以应用更改。")));
    out("");
    return {};
}

error::Status remove(AppType app, const std::string& id) {
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    auto current = local_current_provider_id(**state, app);
    if (!current) return std::unexpected(current.error());
    if (!current->empty() && *current == id)
        return std::unexpected(
            CoreError::message("Cannot delete the current active provider. Please switch to another provider first."));
    auto yes = confirm("Are you sure you want to delete provider '" + id + "'?", false);
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) {
        out(colors::info("Cancelled."));
        return {};
    }
    auto existing = database::dao::providers::get_provider_by_id(*(*state)->db, id, app_id(app));
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) return std::unexpected(database::dao::providers::provider_not_found(id, app_id(app)));
    if (auto ok = database::dao::providers::delete_provider(*(*state)->db, app_id(app), id); !ok) return ok;
    out(colors::success("✓ Deleted provider '" + id + "'"));
    return {};
}

error::Status duplicate(AppType app, const std::string& id) {
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    auto copy = services::provider::duplicate_provider(**state, app, id, std::nullopt);
    if (!copy) return std::unexpected(copy.error());
    out(colors::success(tr("✓ Duplicated provider '" + id + "' as '" + copy->id + "'",
                           "✓ 已复制供应商 '" + id + "' 为 '" + copy->id + "'")));
    return {};
}

// The provider's Claude settings, as written to the live file, into a file the
// Claude client can load.
error::Status export_claude(AppType app, const std::string& id, const std::optional<std::string>& output) {
    if (app != AppType::Claude)
        return std::unexpected(CoreError::message(
            "Provider export currently supports only Claude standalone settings files. Use --app claude (current app: " +
            std::string(app_id(app)) + ")."));
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    const MultiAppConfig config = (*state)->config();
    const ProviderManager* manager = config.find_manager(AppType::Claude);
    if (!manager)
        return std::unexpected(CoreError::message(tr("Application claude configuration not found", "应用 claude 配置不存在")));
    const Provider* found = manager->providers.find(id);
    if (!found)
        return std::unexpected(CoreError::localized("provider.not_found", "供应商不存在: " + id, "Provider not found: " + id));
    const Provider provider = *found;
    const std::optional<std::string> snippet = config.common_config_snippets.claude;
    bool attach = false;
    if (snippet && provider.meta && provider.meta->common_config_enabled.value_or(false))
        attach = snippet->find_first_not_of(" \t\r\n") != std::string::npos;

    namespace fs = std::filesystem;
    fs::path target;
    if (!output) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        if (ec) return std::unexpected(CoreError::io(".", ec));
        target = cwd / ".claude" / "settings.local.json";
    } else {
        const std::string& o = *output;
        bool file = !o.empty() && o.back() != '/' && o.back() != '\\' && o.size() >= 5 && o.ends_with(".json");
        target = file ? fs::path(o) : fs::path(o) / ("settings-" + config::sanitize_provider_name(provider.name) + ".json");
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) {
        auto yes = confirm("File '" + target.string() + "' already exists. Overwrite?", false);
        if (!yes) return std::unexpected(CoreError::message(tr("Input failed: ", "输入失败: ") + yes.error().to_string()));
        if (!*yes) {
            out(colors::info(tr("Cancelled.", "已取消。")));
            return {};
        }
    }
    auto settings = services::provider::build_live_snapshot(AppType::Claude, provider, snippet, attach);
    if (!settings) return std::unexpected(settings.error());
    if (auto ok = config::write_json_file(target, *settings); !ok) return ok;
    out(colors::success("✓ Exported provider '" + id + "' to " + target.string()));
    if (target.filename() == "settings.local.json")
        out(colors::info("Claude CLI will auto-load this config. Just run: claude"));
    else
        out(colors::info("Use it with: claude --settings " + target.string()));
    return {};
}

}  // namespace

error::Status execute(const Matches& m, OptionalApp app_option) {
    const AppType app = app_option.value_or(AppType::Claude);
    const std::string word = m.word(0) == "use" ? "switch" : m.word(1);
    const std::string id = m.get_or("id", "");
    if (word == "list") return list(app);
    if (word == "current") return current(app);
    if (word == "switch") return switch_to(app, id);
    if (word == "delete") return remove(app, id);
    if (word == "export") return export_claude(app, id, m.get("output"));
    if (word == "fetch-models" || word == "usage-query") {
        // Secrets typed as "-" (or left out on a terminal) come from standard input.
        if (auto key = m.get("api_key")) {
            auto secret = read_secret(key, "API key");
            if (!secret) return std::unexpected(secret.error());
        }
    }
    if (word == "duplicate" && !m.flag("edit")) return duplicate(app, id);
    if (word == "add" || word == "edit" || word == "duplicate")
        return not_built(m, "the interactive provider forms");
    if (word == "speedtest" || word == "stream-check" || word == "fetch-models" || word == "quota" ||
        word == "usage-query")
        return provider_inspect::execute(m, app_option);
    return not_built(m, "the provider service operation `" + word + "`");
}

}  // namespace brindle::cli::commands::provider

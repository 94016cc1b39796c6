// The provider group: list, current, switch (and `use`), delete, duplicate,
// export, import-live, and the interactive add, edit and duplicate --edit.
// The interactive commands read the configuration once, ask everything, show
// a summary and change nothing until the final yes; the one service call after
// it is the only write.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/commands/commands.h"
#include "cli/ui/text.h"
#include "text/text.h"
#include "cli/commands/provider_inspect.h"
#include "cli/commands/live_conflict.h"
#include "cli/commands/prompt.h"
#include "cli/commands/provider_forms.h"
#include "cli/commands/provider_input_steps.h"
#include "cli/commands/provider_templates.h"
#include "cli/base/i18n.h"
#include "cli/base/console_setup.h"
#include "cli/ui/colors.h"
#include "cli/ui/table.h"
#include "claude_plugin/claude_plugin.h"
#include "codex_config/codex_config.h"
#include "database/dao/providers.h"
#include "gemini_config/gemini_config.h"
#include "hermes_config/hermes_config.h"
#include "openclaw_config/openclaw_config.h"
#include "opencode_config/opencode_config.h"
#include "services/provider/default_model.h"
#include "services/provider/delete.h"
#include "services/provider/import.h"
#include "services/provider/order.h"
#include "services/provider/live.h"
#include "services/provider/live_lookup.h"
#include "services/provider/validate.h"
#include "services/provider/snippet_update.h"
#include "services/provider/switch.h"
#include "device_settings/claude_paths.h"
#include "file_layer/json_files.h"
#include "live_common/live_common.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::commands::provider {

namespace {

namespace colors = ui::colors;
using base::i18n::tr;

void out(const std::string& line) {
    std::fputs(ui::clean_line(line).c_str(), stdout);
    std::fputc('\n', stdout);
}

bool is_additive(core::AppType app) {
    return app == core::AppType::OpenCode || app == core::AppType::Hermes || app == core::AppType::OpenClaw;
}

// The id this device regards as current: the device's choice for the
// switching tools, the provider Hermes' model section names (what Hermes
// itself uses after a switch), none for OpenCode and OpenClaw.
error::Result<std::string> local_current_provider_id(app_state::AppState& state, core::AppType app) {
    auto id = services::provider::local_current_provider_id(state, app);
    if (!id) return std::unexpected(id.error());
    return id->value_or("");
}

const json::Value* env_of(const core::Provider& p) {
    const json::Value* env = p.settings_config.is_object() ? p.settings_config.find("env") : nullptr;
    return env && env->is_object() ? env : nullptr;
}

std::optional<std::string> env_string(const core::Provider& p, std::string_view key) {
    const json::Value* env = env_of(p);
    const json::Value* v = env ? env->find(key) : nullptr;
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
}

std::vector<const core::Provider*> sorted(const json::OrderedMap<core::Provider>& providers) {
    std::vector<const core::Provider*> rows;
    for (const auto& [id, p] : providers) rows.push_back(&p);
    std::stable_sort(rows.begin(), rows.end(), [](const core::Provider* a, const core::Provider* b) {
        if (a->sort_index.has_value() != b->sort_index.has_value()) return a->sort_index.has_value();
        if (a->sort_index) return *a->sort_index < *b->sort_index;
        if (a->created_at.has_value() != b->created_at.has_value()) return !a->created_at.has_value();
        if (a->created_at) return *a->created_at < *b->created_at;
        return false;
    });
    return rows;
}

error::Result<app_state::AppStatePtr> open_state() {
    return ::brindle::cli::startup::open_state();
}

error::Result<json::OrderedMap<core::Provider>> providers_of(app_state::AppState& state, core::AppType app) {
    return database::dao::providers::get_all_providers(*state.db, core::app_id(app));
}

error::Status list(core::AppType app) {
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
    for (const core::Provider* p : sorted(*providers))
        table.add_row({p->id == *current ? "✓" : " ", p->id, p->name,
                       provider_inspect::api_url_for_display(*p, app).value_or("N/A")});
    std::fputs(table.render().c_str(), stdout);
    out("");
    out(colors::info("ℹ") + " Application: " + std::string(core::app_id(app)));
    // opencode and openclaw keep no current provider: the line then ends after the label.
    out(colors::info("→") + " Current: " + (current->empty() ? std::string() : colors::highlight(*current)));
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

error::Status current(core::AppType app) {
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    auto id = local_current_provider_id(**state, app);
    if (!id) return std::unexpected(id.error());
    const std::string name(core::app_display_name(app));
    if (text::is_blank(*id))
        return std::unexpected(
            core::CoreError::message(tr("No current provider is chosen for " + name + "; choose one with `brindle -a " +
                                            std::string(core::app_id(app)) + " use <id>`",
                                        "尚未为 " + name + " 选择当前供应商；请用 `brindle -a " +
                                            std::string(core::app_id(app)) + " use <id>` 选择")));
    auto providers = providers_of(**state, app);
    if (!providers) return std::unexpected(providers.error());
    const core::Provider* p = providers->find(*id);
    if (!p)
        return std::unexpected(core::CoreError::message("未找到当前供应商 '" + *id + "'")
                                   .in_english("Current provider '" + *id + "' not found"));
    out(colors::highlight("Current Provider"));
    out(repeat("═", 60));
    out("");
    out(colors::highlight(tr("Basic Info", "基本信息 / Basic Info")));
    out("");
    out("  ID:       " + p->id);
    out(tr("  Name:     ", "  名称:     ") + p->name);
    out(tr("  App:     ", "  应用:     ") + std::string(core::app_id(app)));
    if (app != core::AppType::Claude) {
        out("");
        out(colors::highlight("API 配置 / API Configuration"));
        out("");
        out("  API URL:  " + provider_inspect::api_url_for_display(*p, app).value_or("N/A"));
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

// A yes/no question defaulting to no: the terminal prompt (Escape and Ctrl-C
// fail through `failed`), or one answer line when standard input is piped.
error::Result<bool> yes_no(const std::string& question, core::CoreError (*failed)(const ui::PromptError&)) {
    if (isatty(STDIN_FILENO) == 1) {
        auto r = ui::confirm({.message = question, .default_yes = false});
        if (!r) return std::unexpected(failed(r.error()));
        return *r;
    }
    auto r = confirm_line(question, false);
    if (!r) return std::unexpected(failed(r.error()));
    return *r;
}

// Whether an additive tool's live file holds the provider after its switch:
// settings the file cannot carry write nothing. A file that cannot be read
// says nothing either way.
bool additive_file_holds(core::AppType app, const std::string& id) {
    if (app == core::AppType::OpenClaw) {
        auto providers = openclaw_config::get_providers();
        return !providers || providers->contains(id);
    }
    if (app == core::AppType::OpenCode) {
        auto providers = opencode_config::get_providers();
        return !providers || providers->contains(id);
    }
    return true;
}

std::string not_added_reason(core::AppType app, const std::string& id) {
    const std::string name(core::app_id(app));
    if (app == core::AppType::OpenClaw)
        return tr("⚠ Provider '" + id + "' was not added to " + name +
                      " config: its settings have no baseUrl, api or models",
                  "⚠ 供应商 '" + id + "' 未添加到 " + name + " 配置：其设置中没有 baseUrl、api 或 models");
    return tr("⚠ Provider '" + id + "' was not added to " + name +
                  " config: the file's \"provider\" member is no object",
              "⚠ 供应商 '" + id + "' 未添加到 " + name + " 配置：该文件的 \"provider\" 成员不是对象");
}

// The switch of a provider that writes nothing, when the file already holds
// an entry under its id.
std::string left_as_it_was(core::AppType app, const std::string& id) {
    const std::string name(core::app_id(app));
    return tr("⚠ Provider '" + id + "' was left as it was in " + name +
                  " config: its settings have no baseUrl, api or models",
              "⚠ 供应商 '" + id + "' 在 " + name + " 配置中保持原样：其设置中没有 baseUrl、api 或 models");
}

// A sign-in provider leaves no API key in Gemini's .env, so the note about
// where Gemini CLI reads one is only for a key that is there.
bool env_holds_api_key() {
    auto env = gemini_config::read_gemini_env();
    if (!env) return false;
    auto key = env->find("GEMINI_API_KEY");
    return key != env->end() && !::brindle::text::is_blank(key->second);
}

error::Status switch_to(core::AppType app, const std::string& id) {
    if (auto st = services::provider::require_provider_id(id); !st) return st;
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    bool present = brindle::live_common::app_config_dir_exists(app);
    auto providers = providers_of(**state, app);
    if (!providers) return std::unexpected(providers.error());
    if (!providers->contains(id))
        return std::unexpected(
            core::CoreError::message("未找到供应商 '" + id + "'").in_english("Provider '" + id + "' not found"));
    const live_conflict::CommandConflicts conflicts;
    if (auto ok = services::provider::switch_provider(**state, app, id, conflicts.policy()); !ok) return ok;
    conflicts.report_settled();
    // The switch stands even when the editor plugin cannot follow it.
    if (auto ok = claude_plugin::sync_for_provider(app, *providers->find(id)); !ok)
        out(colors::warning(
            tr("⚠ Claude Code for VSCode integration failed: " + cli::base::i18n::error_for_ui(ok.error()),
               "⚠ Claude Code for VSCode 插件联动失败: " + cli::base::i18n::error_for_ui(ok.error()))));
    const std::string name(core::app_id(app));
    if (!is_additive(app))
        out(colors::success(tr("✓ Switched to provider '" + id + "'", "✓ 已切换到供应商 '" + id + "'")));
    else if (app == core::AppType::OpenClaw &&
             services::provider::openclaw_settings_write_nothing(providers->find(id)->settings_config)) {
        // Nothing was written: an entry the file already holds under this id
        // is the user's own, left as it was.
        if (present)
            out(colors::warning(additive_file_holds(app, id) ? left_as_it_was(app, id) : not_added_reason(app, id)));
    } else if (additive_file_holds(app, id))
        out(colors::success(tr("✓ Added provider '" + id + "' to " + name + " config",
                               "✓ 已将供应商 '" + id + "' 添加到 " + name + " 配置")));
    else if (present) out(colors::warning(not_added_reason(app, id)));
    out(colors::info(tr("  Application: ", "  应用: ") + name));
    if (app == core::AppType::Gemini && present && env_holds_api_key()) {
        const std::string env = gemini_config::get_gemini_env_path().string();
        out(colors::info(tr("  Gemini CLI reads " + env +
                                " only in a trusted folder: trust the folder you run gemini in, or it asks for "
                                "GEMINI_API_KEY.",
                            "  Gemini CLI 仅在受信任的文件夹中读取 " + env +
                                "：请信任运行 gemini 的文件夹，否则它会要求提供 GEMINI_API_KEY。")));
    }
    if (!present) out(colors::warning(base::i18n::texts::live_sync_skipped_warning(name)));
    out("");
    out(colors::info(tr("Note: Restart your CLI client to apply the changes.", "注意：请重启 CLI 客户端以应用更改。")));
    out("");
    return {};
}

error::Status remove(core::AppType app, const std::string& id) {
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    auto current = local_current_provider_id(**state, app);
    if (!current) return std::unexpected(current.error());
    if (!current->empty() && *current == id)
        return std::unexpected(
            core::CoreError::message("无法删除当前启用的供应商，请先切换到其他供应商。")
                .in_english("Cannot delete the current active provider. Please switch to another provider first."));
    auto yes = yes_no("Are you sure you want to delete provider '" + id + "'?", ui::prompt_failed);
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) {
        out(colors::info("Cancelled."));
        return {};
    }
    if (auto ok = services::provider::delete_provider(**state, app, id); !ok) return ok;
    out(colors::success("✓ Deleted provider '" + id + "'"));
    return {};
}

error::Status duplicate(core::AppType app, const std::string& id) {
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
error::Status export_claude(core::AppType app, const std::string& id, const std::optional<std::string>& output) {
    const std::string app_id(core::app_id(app));
    if (app != core::AppType::Claude)
        return std::unexpected(
            core::CoreError::message(
                "供应商导出目前仅支持 Claude 独立设置文件。请使用 --app claude（当前应用: " + app_id + "）。")
                .in_english("Provider export currently supports only Claude standalone settings files. Use --app "
                            "claude (current app: " +
                            app_id + ")."));
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    const core::MultiAppConfig config = (*state)->config();
    const core::ProviderManager* manager = config.find_manager(core::AppType::Claude);
    if (!manager)
        return std::unexpected(
            core::CoreError::message(tr("Application claude configuration not found", "应用 claude 配置不存在")));
    const core::Provider* found = manager->providers.find(id);
    if (!found)
        return std::unexpected(
            core::CoreError::localized("provider.not_found", "供应商不存在: " + id, "Provider not found: " + id));
    const core::Provider provider = *found;
    const std::optional<std::string> snippet = config.common_config_snippets.claude;
    bool attach = false;
    if (snippet && provider.meta && provider.meta->common_config_enabled.value_or(false))
        attach = !::brindle::text::is_blank(*snippet);

    namespace fs = std::filesystem;
    fs::path target;
    if (!output) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        if (ec) return std::unexpected(core::CoreError::io(".", ec));
        target = cwd / ".claude" / "settings.local.json";
    } else {
        const std::string& o = *output;
        bool file = !o.empty() && o.back() != '/' && o.back() != '\\' && o.size() >= 5 && o.ends_with(".json");
        target = file ? fs::path(o)
                      : fs::path(o) /
                            ("settings-" + brindle::device_settings::sanitize_provider_name(provider.name) + ".json");
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) {
        auto yes = yes_no("File '" + target.string() + "' already exists. Overwrite?", ui::input_failed);
        if (!yes) return std::unexpected(yes.error());
        if (!*yes) {
            out(colors::info(tr("Cancelled.", "已取消。")));
            return {};
        }
    }
    auto settings = services::provider::build_live_snapshot(core::AppType::Claude, provider, snippet, attach);
    if (!settings) return std::unexpected(settings.error());
    if (auto ok = file_layer::write_json_file(target, *settings); !ok) return ok;
    out(colors::success("✓ Exported provider '" + id + "' to " + target.string()));
    if (target.filename() == "settings.local.json")
        out(colors::info("Claude CLI will auto-load this config. Just run: claude"));
    else out(colors::info("Use it with: claude --settings " + target.string()));
    return {};
}

// ---- interactive add, edit and duplicate --edit ----------------------------------------

namespace input = provider_input;

void heading(const std::string& title) {
    base::console_setup::disable_bracketed_paste_once();
    out(colors::highlight(title));
    out(std::string(50, '='));
}

void cancelled() {
    out(colors::info(tr("Cancelled.", "已取消。")));
}

core::CoreError app_config_missing(core::AppType app) {
    const std::string name(core::app_id(app));
    return core::CoreError::message(
        tr("Application " + name + " configuration not found", "应用 " + name + " 配置不存在"));
}

core::CoreError provider_missing(const std::string& id) {
    return core::CoreError::localized("provider.not_found", "供应商不存在: " + id, "provider not found: " + id);
}

// What the interactive commands read from the configuration, copied so no
// lock is held while the user answers.
struct Snapshot {
    json::OrderedMap<core::Provider> providers;
    std::string current;
    std::optional<std::string> snippet;
    std::vector<std::string> ids() const {
        std::vector<std::string> v;
        for (const auto& [id, p] : providers) v.push_back(id);
        return v;
    }
};

error::Result<Snapshot> read_snapshot(app_state::AppState& state, core::AppType app) {
    core::MultiAppConfig config = state.config();
    const core::ProviderManager* manager = config.find_manager(app);
    if (!manager) return std::unexpected(app_config_missing(app));
    return Snapshot{manager->providers, manager->current, config.common_config_snippets.of(app)};
}

// The steps every interactive path shares after the form, in their order.
error::Status finish_provider(core::AppType app, core::Provider& p,
                              const std::optional<input::ProviderSettingsInput>& answer,
                              const std::optional<std::string>& snippet, const core::Provider* stored) {
    apply_claude_api_key_field(app, p, answer);
    if (auto ok = prompt_api_format(app, p); !ok) return ok;
    if (auto ok = prompt_codex_oauth_binding(app, p); !ok) return ok;
    auto attach = prompt_attach_common_config(app, snippet, stored);
    if (!attach) return std::unexpected(attach.error());
    if (*attach) {
        if (!p.meta) p.meta = core::ProviderMeta{};
        p.meta->common_config_enabled = **attach;
    }
    return {};
}

void apply_optional(core::Provider& p, const input::OptionalFields& o) {
    p.sort_index = o.sort_index;
    p.notes = o.notes;
    // The questions do not cover the icon: a provider keeps the one it has.
    if (o.icon) p.icon = o.icon;
    if (o.icon_color) p.icon_color = o.icon_color;
}

// The state, the configuration read once and the stored provider `id`.
struct Opened {
    app_state::AppStatePtr state;
    Snapshot snap;
    core::Provider stored;
};

error::Result<Opened> open_with_provider(core::AppType app, const std::string& id) {
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    auto snap = read_snapshot(**state, app);
    if (!snap) return std::unexpected(snap.error());
    const core::Provider* found = snap->providers.find(id);
    if (!found) return std::unexpected(provider_missing(id));
    core::Provider stored = *found;
    return Opened{std::move(*state), std::move(*snap), std::move(stored)};
}

// The last question before the one write; "Cancelled." on no.
error::Result<bool> final_yes(const std::string& question) {
    auto yes = input::ask_confirm(question, false);
    if (!yes) return std::unexpected(yes.error());
    if (!*yes) cancelled();
    return *yes;
}

// The template of a new provider: the one named by the flag, or the one
// picked from the menu; none when the user left the menu.
error::Result<std::optional<input::ProviderTemplate>> pick_template(core::AppType app,
                                                                    const std::optional<std::string>& template_text) {
    if (template_text) {
        auto t = input::template_from_key(*template_text);
        if (!t) return std::unexpected(input::unsupported_template_error(app, *template_text));
        if (auto ok = input::ensure_template_supported(app, *t); !ok) return std::unexpected(ok.error());
        return *t;
    }
    auto offers = input::template_offers(app);
    std::vector<std::string> labels;
    for (auto& o : offers) labels.push_back(o.label);
    auto picked = ui::select({.message = tr("Select provider type:", "请选择供应商类型："), .options = labels});
    if (!picked) {
        if (picked.error().user_aborted()) return std::nullopt;
        return std::unexpected(ui::input_failed(picked.error()));
    }
    return offers[*picked].template_id;
}

// A new provider and the settings form's answers, if a form was asked.
struct NewProvider {
    core::Provider provider;
    std::optional<input::ProviderSettingsInput> answer;
};

// The provider a template makes (a partner's template asks its form), or the
// one the custom form asks for; its new id is said.
error::Result<NewProvider> build_new_provider(core::AppType app, input::ProviderTemplate chosen,
                                              const std::vector<std::string>& ids) {
    NewProvider made;
    core::Provider& p = made.provider;
    if (chosen != input::ProviderTemplate::Custom) {
        auto built = input::build_provider_with_creation_time(app, chosen, ids);
        if (!built) return std::unexpected(built.error());
        p = std::move(*built);
        if (app == core::AppType::Hermes || app == core::AppType::OpenClaw) {
            auto id = input::resolve_new_provider_id(app, p.name, ids);
            if (!id) return std::unexpected(id.error());
            p.id = *id;
        }
        if (input::is_partner_template(chosen)) {
            auto form = input::prompt_settings_for_app(app, &p.settings_config, p.meta ? &*p.meta : nullptr,
                                                       app == core::AppType::Codex && input::provider_is_official(p));
            if (!form) return std::unexpected(form.error());
            p.settings_config = form->settings;
            made.answer = std::move(*form);
        }
        out(colors::info(tr("Generated ID: " + p.id, "生成的 ID: " + p.id)));
        return made;
    }
    auto basic = input::prompt_basic_fields(
        nullptr, [&](const std::string& name) { return input::check_name_gives_id(app, name, ids); });
    if (!basic) return std::unexpected(basic.error());
    auto id = input::resolve_new_provider_id(app, basic->name, ids);
    if (!id) return std::unexpected(id.error());
    out(colors::info(tr("Generated ID: " + *id, "生成的 ID: " + *id)));
    auto form = input::prompt_new_provider_settings(app);
    if (!form) return std::unexpected(form.error());
    p.id = *id;
    p.name = basic->name;
    p.settings_config = form->settings;
    p.website_url = basic->website_url;
    p.created_at = input::unix_timestamp_now();
    made.answer = std::move(*form);
    return made;
}

// The notes and sort index, when the user asks to set them.
error::Status ask_optional_fields(core::Provider& p) {
    auto optional = input::ask_confirm(
        tr("Configure optional fields (notes, sort index)?", "配置可选字段（备注、排序索引）？"), false);
    if (!optional) return std::unexpected(optional.error());
    if (!*optional) return {};
    auto fields = input::prompt_optional_fields(nullptr);
    if (!fields) return std::unexpected(fields.error());
    apply_optional(p, *fields);
    return {};
}

// Shows the provider, asks the last question, saves it and says so, and
// when it became current, whether its live file could not be written.
error::Status confirm_and_save_new(core::AppType app, const core::Provider& p, app_state::AppState& state) {
    input::print_provider_summary(p, app);
    auto yes = final_yes(base::i18n::texts::confirm_create(tr("provider", "供应商")));
    if (!yes || !*yes) return yes ? error::Status{} : std::unexpected(yes.error());
    if (auto ok = save_new_provider(p, state, app); !ok) return ok;
    out("");
    out(colors::success(tr("✓ Successfully added provider '" + p.id + "'", "✓ 成功添加供应商 '" + p.id + "'")));
    if (auto current = brindle::app_state::get_effective_current_provider(*state.db, app); current && *current == p.id)
        if (auto skipped = provider_input::live_write_skipped(app)) out(colors::warning("⚠ " + *skipped));
    out("");
    return {};
}

error::Status add(core::AppType app, const std::optional<std::string>& template_text) {
    heading("Add New Provider");
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    auto snap = read_snapshot(**state, app);
    if (!snap) return std::unexpected(snap.error());
    auto chosen = pick_template(app, template_text);
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) {
        cancelled();
        return {};
    }
    auto made = build_new_provider(app, **chosen, snap->ids());
    if (!made) return std::unexpected(made.error());
    if (auto ok = ask_optional_fields(made->provider); !ok) return ok;
    if (auto ok = finish_provider(app, made->provider, made->answer, snap->snippet, nullptr); !ok) return ok;
    return confirm_and_save_new(app, made->provider, **state);
}

// Steps shared by edit and duplicate --edit: show, ask, finish, show again.
error::Result<core::Provider> edit_fields(core::AppType app, const core::Provider& stored,
                                          const std::optional<std::string>& snippet) {
    out("");
    out(colors::highlight(tr("Current Configuration:", "当前配置：")));
    out("");
    input::print_provider_summary(stored, app);
    out("");
    out(colors::info(
        tr("Edit fields one by one (press Enter to keep current value):", "逐个编辑字段（直接回车保留当前值）：")));
    out("");
    auto basic = input::prompt_basic_fields(&stored);
    if (!basic) return std::unexpected(basic.error());

    core::Provider edited = stored;
    edited.name = input::trimmed(basic->name);
    edited.website_url = basic->website_url;
    std::optional<input::ProviderSettingsInput> answer;
    auto modify = input::ask_confirm(
        tr("Modify provider configuration (API Key, Base URL, etc.)?", "修改供应商配置（API Key, Base URL 等）？"),
        false);
    if (!modify) return std::unexpected(modify.error());
    if (*modify) {
        auto form = input::prompt_settings_for_app(app, &stored.settings_config, stored.meta ? &*stored.meta : nullptr,
                                                   app == core::AppType::Codex && input::provider_is_official(stored));
        if (!form) return std::unexpected(form.error());
        edited.settings_config = form->settings;
        answer = std::move(*form);
    }
    auto optional = input::ask_confirm(
        tr("Modify optional fields (notes, sort index)?", "修改可选字段（备注、排序索引）？"), false);
    if (!optional) return std::unexpected(optional.error());
    // Declined: the stored values go through unchanged.
    input::OptionalFields fields = input::OptionalFields::from_provider(stored);
    if (*optional) {
        auto asked = input::prompt_optional_fields(&stored);
        if (!asked) return std::unexpected(asked.error());
        fields = std::move(*asked);
    }
    apply_optional(edited, fields);
    if (auto ok = finish_provider(app, edited, answer, snippet, &edited); !ok) return std::unexpected(ok.error());
    out("");
    out(colors::highlight(tr("Updated Configuration:", "修改后配置：")));
    out("");
    input::print_provider_summary(edited, app);
    return edited;
}

error::Status edit(core::AppType app, const std::string& id) {
    heading("Edit Provider: " + id);
    auto opened = open_with_provider(app, id);
    if (!opened) return std::unexpected(opened.error());
    const bool is_current = opened->snap.current == id;

    auto edited = edit_fields(app, opened->stored, opened->snap.snippet);
    if (!edited) return std::unexpected(edited.error());
    auto yes = final_yes(base::i18n::texts::confirm_update(tr("provider", "供应商")));
    if (!yes || !*yes) return yes ? error::Status{} : std::unexpected(yes.error());
    if (auto ok = save_edited_provider(*edited, *opened->state, app); !ok) return ok;
    out("");
    out(colors::success(tr("✓ Successfully updated provider '" + id + "'", "✓ 成功更新供应商 '" + id + "'")));
    out("");
    if (is_current)
        out(colors::warning(tr("⚠ This provider is currently active, changes synced to live config",
                               "⚠ 此供应商当前已激活，修改已同步到 live 配置")));
    return {};
}

// Stored ids plus, for the tools that keep several providers in their own
// file, the keys present there: a copy must not take a key the file uses.
error::Result<std::vector<std::string>> taken_ids(core::AppType app, const Snapshot& snap) {
    std::vector<std::string> ids = snap.ids();
    error::Result<json::Object> live = json::Object{};
    if (app == core::AppType::OpenCode) live = opencode_config::get_providers();
    else if (app == core::AppType::Hermes) live = hermes_config::read_custom_providers();
    else if (app == core::AppType::OpenClaw) live = openclaw_config::get_providers();
    if (!live) return std::unexpected(live.error());
    for (const auto& [key, value] : *live) ids.push_back(key);
    return ids;
}

error::Status duplicate_with_edit(core::AppType app, const std::string& id) {
    heading("Duplicate Provider: " + id);
    auto opened = open_with_provider(app, id);
    if (!opened) return std::unexpected(opened.error());
    auto taken = taken_ids(app, opened->snap);
    if (!taken) return std::unexpected(taken.error());

    const core::Provider* found = &opened->stored;
    core::Provider copy = *found;
    const std::string base = input::trimmed(id) + "-copy";
    copy.id = base;
    auto is_taken = [&](const std::string& c) { return std::find(taken->begin(), taken->end(), c) != taken->end(); };
    for (int n = 2; is_taken(copy.id); ++n) copy.id = base + "-" + std::to_string(n);
    copy.name = input::trimmed(found->name) + " copy";
    copy.created_at.reset();
    copy.in_failover_queue = false;

    auto edited = edit_fields(app, copy, opened->snap.snippet);
    if (!edited) return std::unexpected(edited.error());
    auto yes = final_yes(base::i18n::texts::confirm_create(tr("provider", "供应商")));
    if (!yes || !*yes) return yes ? error::Status{} : std::unexpected(yes.error());
    auto stored = services::provider::duplicate_provider(*opened->state, app, id, *edited);
    if (!stored) return std::unexpected(stored.error());
    out(colors::success(tr("✓ Duplicated provider '" + id + "' as '" + stored->id + "'",
                           "✓ 已复制供应商 '" + id + "' 为 '" + stored->id + "'")));
    return {};
}

error::Status import_live(core::AppType app) {
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    // Additive tools give one provider per new entry of their file, the
    // others their live settings as a "default" provider.
    auto count = services::provider::import_live_config(**state, app);
    if (!count) return std::unexpected(count.error());
    const std::string name(core::app_id(app));
    if (*count > 0)
        out(colors::success("✓ Imported " + std::to_string(*count) + " provider(s) from " + name + " live config"));
    else out(colors::info("No providers imported from " + name + " live config."));
    return {};
}

error::Status remove_from_config(core::AppType app, const std::string& id) {
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    // The provider stays stored; only the tool's own file loses it.
    if (auto st = services::provider::remove_from_live_config(**state, app, id); !st) return st;
    out(colors::success("✓ Removed provider '" + id + "' from " + std::string(core::app_id(app)) + " live config"));
    return {};
}

error::Status set_default(core::AppType app, const std::string& id, const std::optional<std::string>& model) {
    auto state = open_state();
    if (!state) return std::unexpected(state.error());
    auto chosen = services::provider::set_default_model(**state, app, id, model);
    if (!chosen) return std::unexpected(chosen.error());
    out(colors::success("✓ Set '" + *chosen + "' as default for " + std::string(core::app_id(app))));
    return {};
}

} // namespace

// What of the tool's live files brindle cannot read is said before anything
// else runs; a command that asks questions and writes the file stops there,
// before its first question, rather than at its last step.
error::Status say_unreadable_live_files(core::AppType app, std::string_view word) {
    static constexpr std::string_view kAsking[] = {"add", "edit", "duplicate"};
    static constexpr std::string_view kReading[] = {"list", "current", "switch",   "import-live",
                                                    "add",  "edit",    "duplicate"};
    if (std::find(std::begin(kReading), std::end(kReading), word) == std::end(kReading)) return {};
    auto problems = services::provider::live_file_problems(app);
    const bool asking = std::find(std::begin(kAsking), std::end(kAsking), word) != std::end(kAsking);
    if (problems.file && asking)
        return std::unexpected(core::CoreError::message(
            tr(*problems.file + " (nothing was asked or changed)", *problems.file + "（未询问也未做任何更改）")));
    // The reader's own words name the file and what is wrong with it.
    if (problems.file) std::fputs((colors::warning("⚠ " + *problems.file) + "\n").c_str(), stderr);
    for (const auto& entry : problems.entries)
        std::fputs(
            (colors::warning(tr("⚠ Left out, brindle cannot read it: ", "⚠ 已略过（brindle 无法读取）: ") + entry) +
             "\n")
                .c_str(),
            stderr);
    return {};
}

error::Status execute(const Matches& m, OptionalApp app_option) {
    const core::AppType app = app_option.value_or(core::AppType::Claude);
    const std::string word = m.word(0) == "use" ? "switch" : m.word(1);
    const std::string id = m.get_or("id", "");
    if (auto st = say_unreadable_live_files(app, word); !st) return st;
    if (word == "list") return list(app);
    if (word == "current") return current(app);
    if (word == "switch") return switch_to(app, id);
    if (word == "delete") return remove(app, id);
    if (word == "export") return export_claude(app, id, m.get("output"));
    if (word == "duplicate") return m.flag("edit") ? duplicate_with_edit(app, id) : duplicate(app, id);
    if (word == "add") return add(app, m.get("template"));
    if (word == "edit") return edit(app, id);
    if (word == "import-live") return import_live(app);
    if (word == "remove-from-config") return remove_from_config(app, id);
    if (word == "set-default") return set_default(app, id, m.get("model"));
    if (word == "speedtest" || word == "stream-check" || word == "fetch-models" || word == "quota" ||
        word == "usage-query")
        return provider_inspect::execute(m, app_option);
    return not_built(m, "the provider service operation `" + word + "`");
}

} // namespace brindle::cli::commands::provider

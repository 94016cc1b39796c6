// `brindle settings`: the persisted device settings shared by the command line
// and the terminal UI (language, visible apps, Claude onboarding and plugin,
// unified Codex session history).
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/commands/console_io.h"
#include "cli/base/i18n.h"
#include "cli/ui/colors.h"
#include "codex_history_migration/codex_history_migration.h"
#include "json/record.h"
#include "json/writer.h"
#include "services/visible_apps/visible_apps.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "cli/commands/settings_actions.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::commands::settings {

namespace {

namespace colors = ui::colors;
namespace st = brindle::device_settings;
namespace va = services::visible_apps;
using console_io::line;

const char* yes_no(bool b) {
    return b ? "yes" : "no";
}

std::string language_code() {
    return base::i18n::current_language() == base::i18n::Language::Chinese ? "zh" : "en";
}

void print_json(const json::Value& v) {
    line(json::to_pretty_string(v));
}

json::Value visible_apps_object(const core::AppSettings& s) {
    json::Object o;
    for (core::AppType app : core::kAllApps) o.insert_or_assign(std::string(core::app_id(app)), s.is_visible(app));
    return o;
}

std::string visible_list(const core::AppSettings& s) {
    std::string out;
    for (core::AppType app : core::kAllApps)
        if (s.is_visible(app)) out += (out.empty() ? "" : ", ") + std::string(core::app_id(app));
    return out;
}

const char* mode_text(core::VisibleAppsMode mode) {
    return mode == core::VisibleAppsMode::Auto ? "auto" : "manual";
}

void visible_app_lines(const core::AppSettings& s) {
    line(std::string("Visible apps mode: ") + mode_text(s.visible_apps_settings.mode));
    line("Visible apps: " + visible_list(s));
}

bool has_matching_unify_backup() {
    return codex_history_migration::has_matching_unify_backup();
}

// Stores the visible set and switches visibility to manual; an empty set is refused.
error::Status set_visible_apps(const core::VisibleApps& apps) {
    if (auto ok = st::validate_visible_apps(apps); !ok) return ok;
    return st::locked_update([&](core::AppSettings& s) {
        s.visible_apps = apps;
        s.visible_apps_settings.mode = core::VisibleAppsMode::Manual;
        s.visible_apps_settings.auto_prompt_decided = true;
    });
}

std::optional<core::AppType> app_named(const std::string& typed) {
    return app_from_cli(typed);
}

error::Status show(bool as_json) {
    const core::AppSettings s = st::get_settings();
    if (as_json) {
        json::Object o;
        o.insert_or_assign("language", s.language.value_or("en"));
        o.insert_or_assign("visibleApps", visible_apps_object(s));
        o.insert_or_assign("visibleAppsMode", mode_text(s.visible_apps_settings.mode));
        o.insert_or_assign("skipClaudeOnboarding", s.skip_claude_onboarding);
        o.insert_or_assign("enableClaudePluginIntegration", s.enable_claude_plugin_integration);
        o.insert_or_assign("unifyCodexSessionHistory", s.unify_codex_session_history);
        o.insert_or_assign("unifyCodexMigrateExisting", s.unify_codex_migrate_existing.value_or(false));
        o.insert_or_assign("hasCodexHistoryUnifyBackup", has_matching_unify_backup());
        o.insert_or_assign("openclawConfigDir",
                           s.openclaw_config_dir ? json::Value(*s.openclaw_config_dir) : json::Value());
        print_json(std::move(o));
        return {};
    }
    line(colors::highlight("Settings"));
    line("Language: " + language_code());
    visible_app_lines(s);
    line(std::string("Skip Claude onboarding: ") + yes_no(s.skip_claude_onboarding));
    line(std::string("Claude plugin integration: ") + yes_no(s.enable_claude_plugin_integration));
    line(std::string("Unified Codex session history: ") + yes_no(s.unify_codex_session_history));
    line("OpenClaw config dir: " + s.openclaw_config_dir.value_or("(default)"));
    return {};
}

error::Status language(const Matches& m) {
    auto value = m.get("language");
    if (!value) {
        line("Language: " + language_code());
        return {};
    }
    const bool chinese = *value == "zh";
    if (auto ok = base::i18n::set_language(chinese ? base::i18n::Language::Chinese : base::i18n::Language::English);
        !ok)
        return ok;
    line(colors::success(chinese ? "Language set to 中文" : "Language set to English"));
    return {};
}

error::Status visible_apps(const Matches& m) {
    const std::string action = m.word(2);
    if (action == "show") {
        const core::AppSettings s = st::get_settings();
        if (m.flag("json")) {
            json::Array enabled;
            for (core::AppType app : core::kAllApps)
                if (s.is_visible(app)) enabled.push_back(json::Value(core::app_id(app)));
            json::Object o;
            o.insert_or_assign("mode", mode_text(s.visible_apps_settings.mode));
            o.insert_or_assign("apps", visible_apps_object(s));
            o.insert_or_assign("enabled", std::move(enabled));
            print_json(std::move(o));
            return {};
        }
        visible_app_lines(s);
        return {};
    }
    if (action == "mode") {
        const bool automatic = m.get_or("mode", "") == "auto";
        if (auto ok = st::locked_update([&](core::AppSettings& s) {
                s.visible_apps_settings.mode = automatic ? core::VisibleAppsMode::Auto : core::VisibleAppsMode::Manual;
                s.visible_apps_settings.auto_prompt_decided = true;
            });
            !ok)
            return ok;
        if (!automatic) {
            line(colors::success("Visible apps mode set to manual"));
            return {};
        }
        auto applied = va::apply_visible_apps(va::detect_installed_apps());
        if (!applied) return std::unexpected(applied.error());
        for (const auto& change : applied->changes) line(colors::info(va::visible_apps_message(change)));
        line(colors::success("Visible apps mode set to auto"));
        return {};
    }
    if (action == "enable" || action == "disable") {
        const std::string typed = m.get_or("app", "");
        auto app = app_named(typed);
        if (!app)
            return std::unexpected(
                core::CoreError::invalid_input("未知的应用: " + typed).in_english("unknown app: " + typed));
        // The one app changes on the newest stored list, under the settings
        // lock: another writer's change to the other apps stays.
        const bool on = action == "enable";
        if (auto ok = st::locked_update([&](core::AppSettings& s) {
                s.set_visible(*app, on);
                s.visible_apps_settings.mode = core::VisibleAppsMode::Manual;
                s.visible_apps_settings.auto_prompt_decided = true;
            });
            !ok)
            return ok;
        line(colors::success((action == "enable" ? "Enabled " : "Disabled ") + std::string(core::app_id(*app))));
        return {};
    }
    if (action == "set") {
        core::AppSettings probe;
        probe.visible_apps = core::VisibleApps{false, false, false, false, false, false};
        for (const auto& typed : m.all("apps")) {
            auto app = app_named(typed);
            if (!app)
                return std::unexpected(
                    core::CoreError::invalid_input("未知的应用: " + typed).in_english("unknown app: " + typed));
            probe.set_visible(*app, true);
        }
        if (auto ok = set_visible_apps(probe.visible_apps); !ok) return ok;
        line(colors::success("Visible apps updated"));
        return {};
    }
    return not_built(m, "the settings command handler");
}

error::Status claude_onboarding(const std::string& action) {
    if (action == "show") {
        line(std::string("Skip Claude onboarding: ") + yes_no(st::get_skip_claude_onboarding()));
        return {};
    }
    return set_claude_onboarding_skip(action == "skip");
}

error::Status claude_plugin_setting(const std::string& action) {
    if (action == "show") {
        line(std::string("Claude plugin integration: ") + yes_no(st::get_enable_claude_plugin_integration()));
        return {};
    }
    return set_claude_plugin_integration(action == "enable");
}

void print_unify_outcome(const UnifyOutcome& outcome) {
    if (outcome.skipped) line(colors::info("Codex official history migration skipped: " + outcome.skip_reason));
    else
        line(colors::success("Codex official history migrated: jsonl_files=" + std::to_string(outcome.jsonl_files) +
                             ", state_rows=" + std::to_string(outcome.state_rows)));
}

error::Status codex_history(const Matches& m) {
    const std::string action = m.word(2);
    if (action == "show") {
        const core::AppSettings s = st::get_settings();
        const core::CodexOfficialHistoryUnifyMigration* record =
            s.local_migrations && s.local_migrations->codex_official_history_unify_v1
                ? &*s.local_migrations->codex_official_history_unify_v1
                : nullptr;
        const bool requested = s.unify_codex_migrate_existing.value_or(false);
        if (m.flag("json")) {
            json::Object o;
            o.insert_or_assign("enabled", s.unify_codex_session_history);
            o.insert_or_assign("migrateExistingRequested", requested);
            o.insert_or_assign("hasBackup", has_matching_unify_backup());
            o.insert_or_assign("migration", record ? json::to_value(*record) : json::Value());
            print_json(std::move(o));
            return {};
        }
        line(colors::highlight("Codex History"));
        line(std::string("Unified session history: ") + yes_no(s.unify_codex_session_history));
        line(std::string("Migrate existing requested: ") + yes_no(requested));
        line(std::string("Restore backup available: ") + yes_no(has_matching_unify_backup()));
        if (record)
            line("Last migration: jsonl_files=" + std::to_string(record->migrated_jsonl_files) +
                 ", state_rows=" + std::to_string(record->migrated_state_rows));
        return {};
    }
    if (action == "enable")
        return set_unified_codex_history(m.flag("migrate_existing") ? HistorySwitch::enable_and_migrate
                                                                    : HistorySwitch::enable);
    if (action == "disable")
        return set_unified_codex_history(m.flag("restore") ? HistorySwitch::disable_and_restore
                                                           : HistorySwitch::disable);
    if (action == "migrate-existing") {
        if (!st::get_unify_codex_session_history())
            return std::unexpected(
                core::CoreError::invalid_input("请先启用统一的 Codex 会话历史，再迁移已有会话")
                    .in_english("Enable unified Codex session history before migrating existing sessions"));
        if (auto ok = st::locked_update([](core::AppSettings& s) { s.unify_codex_migrate_existing = true; }); !ok)
            return ok;
        auto state = ::brindle::cli::startup::open_state();
        if (!state) return std::unexpected(state.error());
        if (auto ok = reapply_official_codex_provider(**state); !ok) return ok;
        auto outcome = unify_official_history();
        if (!outcome) return std::unexpected(outcome.error());
        print_unify_outcome(*outcome);
        return {};
    }
    if (action == "restore") {
        auto out = codex_history_migration::restore_official_history();
        if (!out) return std::unexpected(out.error());
        print_restore_outcome(*out);
        return {};
    }
    return not_built(m, "the settings command handler");
}

} // namespace

error::Status execute(const Matches& m) {
    const std::string group = m.word(1), action = m.word(2);
    if (group == "show") return show(m.flag("json"));
    if (group == "language") return language(m);
    if (group == "visible-apps") return visible_apps(m);
    if (group == "claude-onboarding") return claude_onboarding(action);
    if (group == "claude-plugin") return claude_plugin_setting(action);
    if (group == "codex-history") return codex_history(m);
    return not_built(m, "the settings command handler");
}

} // namespace brindle::cli::commands::settings

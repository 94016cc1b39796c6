#include "cli/base/i18n.h"
#include "cli/commands/settings_actions.h"

#include <spdlog/spdlog.h>

#include <iostream>

#include "claude_plugin/claude_plugin.h"
#include "codex_history_migration/codex_history_migration.h"
#include "services/provider/sync.h"
#include "device_settings/claude_paths.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"
#include "cli/ui/colors.h"
#include "cli/ui/text.h"

namespace brindle::cli::commands::settings {

namespace st = brindle::device_settings;

namespace {

// A result line in its colour role (which follows NO_COLOR, CLICOLOR and
// CLICOLOR_FORCE as every line of the command line does).
using Role = std::string (*)(std::string_view);
void print(std::ostream& out, Role role, const std::string& text) {
    out << ui::clean_line(&out == &std::cout ? role(text) : text) << "\n";
}

constexpr Role kInfo = ui::colors::info;
constexpr Role kSuccess = ui::colors::success;
constexpr Role kWarning = ui::colors::warning;

const char* word(bool on) {
    return on ? "enabled" : "disabled";
}

void rollback(const core::AppSettings& previous) {
    if (auto s = st::update_settings(previous); !s)
        spdlog::error("[brindle_lib::cli::commands::settings] Failed to roll back unified Codex session history "
                      "setting: {}",
                      cli::base::i18n::error_for_ui(s.error()));
}

} // namespace

error::Result<UnifyOutcome> unify_official_history() {
    auto done = codex_history_migration::unify_official_history();
    if (!done) return std::unexpected(done.error());
    UnifyOutcome r;
    r.skipped = done->status && *done->status != "toggle_disabled_during_migration";
    r.skip_reason = done->status.value_or("");
    r.jsonl_files = done->jsonl_files;
    r.state_rows = done->state_rows;
    return r;
}

error::Status reapply_official_codex_provider(app_state::AppState& state) {
    auto done = services::provider::reapply_official_codex_provider(state);
    if (!done) return std::unexpected(done.error());
    return {};
}

error::Status set_unified_codex_history(HistorySwitch change, std::ostream& out) {
    const bool enabled = change == HistorySwitch::enable || change == HistorySwitch::enable_and_migrate;
    const bool migrate = change == HistorySwitch::enable_and_migrate;
    const bool restore = change == HistorySwitch::disable_and_restore;
    core::AppSettings previous = st::get_settings();
    if (previous.unify_codex_session_history == enabled) {
        print(out, kInfo, std::string("Unified Codex session history already ") + word(enabled));
        return {};
    }
    core::AppSettings next = previous;
    next.unify_codex_session_history = enabled;
    if (migrate) next.unify_codex_migrate_existing = true;
    else next.unify_codex_migrate_existing.reset();
    if (auto s = st::update_settings(next); !s) return s;
    auto state = ::brindle::cli::startup::open_state();
    if (!state) {
        rollback(previous);
        return std::unexpected(core::CoreError::wrapping(
            "统一 Codex 会话历史的设置已回滚，因为应用状态初始化失败: ",
            "Unified Codex session history setting was rolled back because app state initialization failed: ",
            state.error()));
    }
    if (auto s = reapply_official_codex_provider(**state); !s) {
        rollback(previous);
        return std::unexpected(core::CoreError::wrapping(
            "统一 Codex 会话历史的设置已回滚，因为重写 live 配置失败: ",
            "Unified Codex session history setting was rolled back because live config rewrite failed: ", s.error()));
    }
    if (enabled) {
        if (migrate) {
            auto outcome = unify_official_history();
            if (!outcome) return std::unexpected(outcome.error());
            if (outcome->skipped)
                print(out, kInfo, "Codex official history migration skipped: " + outcome->skip_reason);
            else
                print(out, kSuccess,
                      "Codex official history migrated: jsonl_files=" + std::to_string(outcome->jsonl_files) +
                          ", state_rows=" + std::to_string(outcome->state_rows));
        }
        print(out, kSuccess, "Unified Codex session history enabled");
        return {};
    }
    if (auto s = st::clear_codex_official_history_unify_migration(); !s) return s;
    if (auto s = st::clear_unify_codex_migrate_existing(); !s) return s;
    if (restore) {
        auto restored = codex_history_migration::restore_official_history();
        if (!restored) return std::unexpected(restored.error());
        print_restore_outcome(*restored, out);
    }
    print(out, kSuccess, "Unified Codex session history disabled");
    return {};
}

void print_restore_outcome(const codex_history_migration::RestoreOutcome& outcome, std::ostream& out) {
    if (outcome.status) print(out, kInfo, "Codex official history restore skipped: " + *outcome.status);
    else
        print(out, kSuccess,
              "Codex official history restored: jsonl_files=" + std::to_string(outcome.jsonl_files) +
                  ", state_rows=" + std::to_string(outcome.state_rows));
}

error::Status set_claude_onboarding_skip(bool skip, std::ostream& out) {
    if (auto s = st::set_skip_claude_onboarding(skip); !s) return s;
    print(out, kSuccess, std::string("Skip Claude onboarding ") + word(skip));
    return {};
}

error::Status set_claude_plugin_integration(bool enabled, std::ostream& out) {
    if (auto s = st::set_enable_claude_plugin_integration(enabled); !s) return s;
    // The setting is the user's choice and stays stored; a Claude file that
    // cannot take the switch now is reported, not fatal.
    if (auto s = claude_plugin::set_integration_enabled(enabled); !s)
        print(out, kWarning,
              "Claude plugin integration setting saved, but plugin sync failed: " +
                  cli::base::i18n::error_for_ui(s.error()));
    print(out, kSuccess, std::string("Claude plugin integration ") + word(enabled));
    return {};
}

void show_visible_apps(std::ostream& out) {
    auto mode = st::get_visible_apps_settings().mode;
    out << "Visible apps mode: " << (mode == core::VisibleAppsMode::Auto ? "auto" : "manual") << "\n";
    core::AppSettings probe;
    probe.visible_apps = st::get_visible_apps();
    std::string list;
    for (core::AppType app : core::kAllApps)
        if (probe.is_visible(app)) list += (list.empty() ? "" : ", ") + std::string(core::app_id(app));
    out << "Visible apps: " << list << "\n";
}

} // namespace brindle::cli::commands::settings

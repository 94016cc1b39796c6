#include "cli/i18n.h"
#include "cli/commands/settings_actions.h"

#include <unistd.h>

#include <spdlog/spdlog.h>

#include <iostream>

#include "codex_history_migration/codex_history_migration.h"
#include "services/provider/sync.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "cli/startup_services.h"

namespace brindle::cli::commands::settings {

namespace st = brindle::device_settings;

namespace {

void print(std::ostream& out, const char* color, const std::string& text) {
    const bool tty = &out == &std::cout && ::isatty(STDOUT_FILENO);
    if (tty && color) out << color << text << "\x1b[0m\n";
    else out << text << "\n";
}

constexpr const char* kInfo = "\x1b[36m";
constexpr const char* kSuccess = "\x1b[32m";

const char* word(bool on) {
    return on ? "enabled" : "disabled";
}

void rollback(const core::AppSettings& previous) {
    if (auto s = st::update_settings(previous); !s)
        spdlog::error("Failed to roll back unified Codex session history setting: {}",
                      cli::i18n::error_shown(s.error()));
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

error::Status set_unified_codex_history(bool enabled, bool migrate, bool restore, std::ostream& out) {
    core::AppSettings previous = st::get_settings();
    if (previous.unify_codex_session_history == enabled) {
        print(out, kInfo, std::string("Unified Codex session history already ") + word(enabled));
        return {};
    }
    core::AppSettings next = previous;
    next.unify_codex_session_history = enabled;
    if (enabled && migrate) next.unify_codex_migrate_existing = true;
    else next.unify_codex_migrate_existing.reset();
    if (auto s = st::update_settings(next); !s) return s;
    auto state = ::brindle::cli::open_state();
    if (!state) {
        rollback(previous);
        return std::unexpected(error::message_error(
            "Unified Codex session history setting was rolled back because app state initialization failed: " +
            cli::i18n::error_shown(state.error())));
    }
    if (auto s = reapply_official_codex_provider(**state); !s) {
        rollback(previous);
        return std::unexpected(error::message_error(
            "Unified Codex session history setting was rolled back because live config rewrite failed: " +
            cli::i18n::error_shown(s.error())));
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
    if (restore)
        if (auto s = codex_history_migration::restore_official_history(); !s) return std::unexpected(s.error());
    print(out, kSuccess, "Unified Codex session history disabled");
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

#include "services/visible_apps/visible_apps.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "codex_config/codex_config.h"
#include "live_common/live_common.h"
#include "device_settings/settings.h"

namespace brindle::services::visible_apps {

namespace {

namespace fs = std::filesystem;

const char* command_of(core::AppType app) {
    switch (app) {
        case core::AppType::Gemini: return "gemini";
        case core::AppType::OpenCode: return "opencode";
        case core::AppType::Hermes: return "hermes";
        case core::AppType::OpenClaw: return "openclaw";
        default: return nullptr;
    }
}

bool on_path(const char* command) {
    const char* path = std::getenv("PATH");
    if (!path || !command) return false;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            fs::path candidate = fs::path(std::string(dir)) / command;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
        }
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

bool installed_in(const InstallReport& report, core::AppType app) {
    auto it = report.find(app);
    return it != report.end() && it->second;
}

// Visibility of a fresh device: Gemini hidden, the other three shown.
bool default_visible(core::AppType app) {
    return app != core::AppType::Gemini;
}

bool any_visible(const core::AppSettings& s) {
    for (core::AppType app : core::kAllApps)
        if (s.is_visible(app)) return true;
    return false;
}

// The interface language of the device settings: Chinese only when asked for.
bool chinese_interface() {
    auto code = device_settings::get_settings().language;
    return code && device_settings::is_chinese_language_code(*code);
}

} // namespace

InstallReport detect_installed_apps() {
    InstallReport report;
    for (core::AppType app : kDetectedApps)
        report[app] = brindle::live_common::app_config_dir_exists(app) || on_path(command_of(app));
    return report;
}

namespace {

// The visibility the detected apps call for, applied to `s`.
VisibleAppsApplyResult apply_to(const InstallReport& report, core::AppSettings& s) {
    core::VisibleAppsSettings& block = s.visible_apps_settings;
    auto record_report = [&] {
        block.last_detected_installed = {};
        for (core::AppType app : kDetectedApps)
            block.last_detected_installed.insert_or_assign(std::string(core::app_id(app)), installed_in(report, app));
    };
    VisibleAppsApplyResult result;
    const bool first_run = block.mode == core::VisibleAppsMode::Auto && !block.auto_prompt_decided;
    if (first_run) {
        bool differs = false;
        for (core::AppType app : kDetectedApps)
            if (installed_in(report, app) != default_visible(app)) {
                differs = true;
                break;
            }
        if (differs) {
            record_report();
            result.visible_apps = s.visible_apps;
            result.needs_prompt = true;
            return result;
        }
        block.auto_prompt_decided = true;
    }
    VisibleAppsChange change;
    if (block.mode == core::VisibleAppsMode::Auto) {
        change.kind = VisibleAppsChange::Kind::Updated;
        for (core::AppType app : kDetectedApps) {
            const bool installed = installed_in(report, app);
            if (installed != s.is_visible(app)) {
                s.set_visible(app, installed);
                change.apps.push_back(app);
            }
        }
        if (!any_visible(s)) s.set_visible(core::AppType::Claude, true);
    } else {
        change.kind = VisibleAppsChange::Kind::InstalledButHidden;
        for (core::AppType app : kDetectedApps) {
            const std::string id(core::app_id(app));
            const bool installed = installed_in(report, app);
            const bool* was = block.last_detected_installed.find(id);
            const bool* noticed = block.manual_hidden_installed_notices.find(id);
            if (was && *was && !installed) {
                block.manual_hidden_installed_notices.insert_or_assign(id, false);
            } else if (installed && !s.is_visible(app) && !(noticed && *noticed)) {
                change.apps.push_back(app);
                block.manual_hidden_installed_notices.insert_or_assign(id, true);
            }
        }
    }
    if (!any_visible(s)) device_settings::ensure_any_visible(s.visible_apps);
    record_report();
    if (!change.apps.empty()) result.changes.push_back(std::move(change));
    result.visible_apps = s.visible_apps;
    return result;
}

} // namespace

error::Result<VisibleAppsApplyResult> apply_visible_apps(const InstallReport& report) {
    // Decided on the newest stored settings under the settings lock, so a
    // change another process stored meanwhile (the language, say) stays.
    VisibleAppsApplyResult result;
    auto st = device_settings::locked_update([&](core::AppSettings& s) { result = apply_to(report, s); });
    if (!st) return std::unexpected(st.error());
    return result;
}

std::string visible_apps_message(const VisibleAppsChange& change) {
    const bool english = !chinese_interface();
    std::string apps;
    for (core::AppType app : change.apps) {
        if (!apps.empty()) apps += english ? ", " : "、";
        apps += core::app_display_name(app);
    }
    if (change.kind == VisibleAppsChange::Kind::Updated)
        return english ? "Visible apps updated: " + apps : "已更新可见应用：" + apps;
    return english ? "Installed but hidden: " + apps + ". Enable them in Settings > Visible Apps."
                   : apps + " 已安装但被隐藏。可在设置 > 可见应用中启用。";
}

} // namespace brindle::services::visible_apps

// Which managed apps the terminal UI shows. Claude and Codex are the user's
// choice; Gemini, OpenCode, Hermes and OpenClaw can follow what is installed on
// this machine (automatic mode), or stay as the user set them while newly
// installed but hidden apps are announced once (manual mode).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/app_settings.h"
#include "error/errors.h"

namespace brindle::services::visible_apps {

// App -> installed. An app missing from the report counts as not installed.
using InstallReport = std::map<core::AppType, bool>;

struct VisibleAppsChange {
    enum class Kind { Updated, InstalledButHidden };
    Kind kind = Kind::Updated;
    std::vector<core::AppType> apps; // in detection order
};

struct VisibleAppsApplyResult {
    std::vector<VisibleAppsChange> changes; // at most one
    core::VisibleApps visible_apps;
    bool needs_prompt = false; // the caller must ask the user which mode to use
};

// The apps whose installation is detected, in this order.
inline constexpr core::AppType kDetectedApps[] = {core::AppType::Gemini, core::AppType::OpenCode, core::AppType::Hermes,
                                                  core::AppType::OpenClaw};

// Installed: the app's configuration folder exists or its command is on PATH.
InstallReport detect_installed_apps();
// Reconciles the stored visibility with `report` and saves the settings.
error::Result<VisibleAppsApplyResult> apply_visible_apps(const InstallReport& report);
// In the language of the device settings.
std::string visible_apps_message(const VisibleAppsChange& change);

} // namespace brindle::services::visible_apps

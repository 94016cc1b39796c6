// The data behind the configuration, settings, sessions, OpenClaw and Hermes
// pages, read when a page opens and again after an action changed it (the
// usage and pricing pages read the snapshot's usage part, usage_data.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/tui/data/pages_state.h"
#include "cli/tui/data/usage_data.h"
#include "core/enums.h"
#include "database/readers.h"
#include "hermes_config/hermes_config.h"
#include "openclaw_config/openclaw_config.h"
#include "services/backup/config_backup.h"
#include "services/openclaw_workspace/workspace.h"
#include "services/session_manager/session_manager.h"
#include "error/errors.h"

namespace brindle::cli::tui::pages {

struct ProxySettingsData {
    std::string listen_address = "127.0.0.1";
    std::uint16_t listen_port = 15721; // the current app's port (its managed route)
    // The shared port: where `brindle proxy serve` listens unless told otherwise.
    std::uint16_t serve_port = 15721;
    bool enabled = false;            // the global proxy switch
    bool running = false;            // a proxy is serving
    bool app_routed = false;         // the current app's traffic goes through it
    bool failover = false;           // the current app's automatic failover
    bool failover_startable = false; // it can be turned on now (provider_actions::auto_failover_can_start)
};

struct PageData {
    ProxySettingsData proxy;
    std::filesystem::path config_file, config_dir;
    std::vector<services::backup::BackupEntry> backups;
    // OpenClaw workspace and daily memory.
    std::filesystem::path workspace_dir;
    std::vector<std::pair<std::string, bool>> workspace_files; // name, exists
    std::vector<::brindle::services::openclaw_workspace::DailyMemoryFileEntry> daily_files;

    // OpenClaw env section (key, value as JSON).
    std::vector<std::pair<std::string, json::Value>> openclaw_env;
    // The other OpenClaw sections; none when missing or when they did not parse.
    std::optional<std::string> openclaw_config_path;
    std::vector<openclaw_config::OpenClawWarning> openclaw_warnings;
    std::optional<core::OpenClawToolsConfig> openclaw_tools;
    std::optional<core::OpenClawAgentsDefaults> openclaw_agents;
    // The models the OpenClaw providers offer to agents.defaults.
    std::vector<data::openclaw::ModelChoice> model_choices;

    // Hermes memory.
    std::filesystem::path memory_dir;
    std::string memory_text, user_text;
    hermes_config::HermesMemorySettings memory_settings;
    std::string error; // why the page's data could not be read
};

error::Result<ProxySettingsData> load_proxy_settings(core::AppType app);

} // namespace brindle::cli::tui::pages

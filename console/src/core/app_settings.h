// The device settings file settings.json (AppSettings) and the records nested only in
// it: app visibility, security, the one-time migration markers and WebDAV sync.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "core/provider.h"
#include "json/record.h"

namespace brindle::core {

struct VisibleApps {
    bool claude = true;
    bool codex = true;
    bool gemini = false;
    bool opencode = true;
    bool hermes = true;
    bool openclaw = true;
    static constexpr std::string_view kRecordName = "VisibleApps";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        using S = VisibleApps;
        return std::tuple{defaulted("claude", &S::claude), defaulted("codex", &S::codex),
                          defaulted("gemini", &S::gemini), defaulted("opencode", &S::opencode),
                          defaulted("hermes", &S::hermes), defaulted("openclaw", &S::openclaw)};
    }
    friend bool operator==(const VisibleApps&, const VisibleApps&) = default;
};

// Field defaults: automatic mode, prompt not decided. (A settings file that lacks
// the whole member gets manual mode with the prompt decided; see AppSettings.)
struct VisibleAppsSettings {
    VisibleAppsMode mode = VisibleAppsMode::Auto;
    bool auto_prompt_decided = false;
    json::OrderedMap<bool> manual_hidden_installed_notices;
    json::OrderedMap<bool> last_detected_installed;
    static constexpr std::string_view kRecordName = "VisibleAppsSettings";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        using S = VisibleAppsSettings;
        return std::tuple{defaulted("mode", &S::mode), defaulted("autoPromptDecided", &S::auto_prompt_decided),
                          defaulted("manualHiddenInstalledNotices", &S::manual_hidden_installed_notices),
                          defaulted("lastDetectedInstalled", &S::last_detected_installed)};
    }
    friend bool operator==(const VisibleAppsSettings&, const VisibleAppsSettings&) = default;
};

struct SecurityAuthSettings {
    std::optional<std::string> selected_type;
    static constexpr std::string_view kRecordName = "SecurityAuthSettings";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::optional;
        return std::tuple{optional("selectedType", &SecurityAuthSettings::selected_type)};
    }
    friend bool operator==(const SecurityAuthSettings&, const SecurityAuthSettings&) = default;
};

struct SecuritySettings {
    std::optional<SecurityAuthSettings> auth;
    static constexpr std::string_view kRecordName = "SecuritySettings";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::optional;
        return std::tuple{optional("auth", &SecuritySettings::auth)};
    }
    friend bool operator==(const SecuritySettings&, const SecuritySettings&) = default;
};

struct CodexThirdPartyHistoryProviderBucketMigration {
    std::string completed_at;
    std::string target_provider_id;
    std::vector<std::string> source_provider_ids;
    json::usize migrated_jsonl_files = 0;
    json::usize migrated_state_rows = 0;
    bool scanned_history_files = false;
    static constexpr std::string_view kRecordName = "CodexThirdPartyHistoryProviderBucketMigration";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        using S = CodexThirdPartyHistoryProviderBucketMigration;
        return std::tuple{required("completedAt", &S::completed_at),
                          required("targetProviderId", &S::target_provider_id),
                          defaulted("sourceProviderIds", &S::source_provider_ids, Omit::WhenEmpty),
                          defaulted("migratedJsonlFiles", &S::migrated_jsonl_files),
                          defaulted("migratedStateRows", &S::migrated_state_rows),
                          defaulted("scannedHistoryFiles", &S::scanned_history_files)};
    }
    friend bool operator==(const CodexThirdPartyHistoryProviderBucketMigration&,
                           const CodexThirdPartyHistoryProviderBucketMigration&) = default;
};

struct CodexProviderTemplateMigration {
    std::string completed_at;
    std::vector<std::string> migrated_provider_ids;
    static constexpr std::string_view kRecordName = "CodexProviderTemplateMigration";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        using S = CodexProviderTemplateMigration;
        return std::tuple{required("completedAt", &S::completed_at),
                          defaulted("migratedProviderIds", &S::migrated_provider_ids, Omit::WhenEmpty)};
    }
    friend bool operator==(const CodexProviderTemplateMigration&, const CodexProviderTemplateMigration&) = default;
};

struct CodexOfficialHistoryUnifyMigration {
    std::string completed_at;
    std::string target_provider_id;
    json::usize migrated_jsonl_files = 0;
    json::usize migrated_state_rows = 0;
    std::optional<std::string> codex_config_dir;
    static constexpr std::string_view kRecordName = "CodexOfficialHistoryUnifyMigration";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        using S = CodexOfficialHistoryUnifyMigration;
        return std::tuple{required("completedAt", &S::completed_at),
                          required("targetProviderId", &S::target_provider_id),
                          defaulted("migratedJsonlFiles", &S::migrated_jsonl_files),
                          defaulted("migratedStateRows", &S::migrated_state_rows),
                          defaulted("codexConfigDir", &S::codex_config_dir, Omit::WhenNone)};
    }
    friend bool operator==(const CodexOfficialHistoryUnifyMigration&,
                           const CodexOfficialHistoryUnifyMigration&) = default;
};

struct LocalMigrations {
    std::optional<CodexThirdPartyHistoryProviderBucketMigration> codex_third_party_history_provider_bucket_v1;
    std::optional<CodexProviderTemplateMigration> codex_provider_template_v1;
    std::optional<CodexOfficialHistoryUnifyMigration> codex_official_history_unify_v1;
    static constexpr std::string_view kRecordName = "LocalMigrations";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::optional;
        using S = LocalMigrations;
        return std::tuple{
            optional("codexThirdPartyHistoryProviderBucketV1", &S::codex_third_party_history_provider_bucket_v1),
            optional("codexProviderTemplateV1", &S::codex_provider_template_v1),
            optional("codexOfficialHistoryUnifyV1", &S::codex_official_history_unify_v1)};
    }
    friend bool operator==(const LocalMigrations&, const LocalMigrations&) = default;
};

struct WebDavSyncStatus {
    std::optional<json::i64> last_sync_at;
    std::optional<std::string> last_error;
    std::optional<std::string> last_error_source;
    std::optional<std::string> last_remote_etag;
    std::optional<std::string> last_local_manifest_hash;
    std::optional<std::string> last_remote_manifest_hash;
    static constexpr std::string_view kRecordName = "WebDavSyncStatus";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::optional;
        using S = WebDavSyncStatus;
        return std::tuple{optional("lastSyncAt", &S::last_sync_at),
                          optional("lastError", &S::last_error),
                          optional("lastErrorSource", &S::last_error_source),
                          optional("lastRemoteEtag", &S::last_remote_etag),
                          optional("lastLocalManifestHash", &S::last_local_manifest_hash),
                          optional("lastRemoteManifestHash", &S::last_remote_manifest_hash)};
    }
    friend bool operator==(const WebDavSyncStatus&, const WebDavSyncStatus&) = default;
};

struct WebDavSyncSettings {
    bool enabled = false;
    std::string base_url;
    std::string remote_root = "brindle-sync";
    std::string profile = "default";
    std::string username;
    std::string password;
    bool auto_sync = false;
    WebDavSyncStatus status;
    static constexpr std::string_view kRecordName = "WebDavSyncSettings";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted;
        using S = WebDavSyncSettings;
        return std::tuple{defaulted("enabled", &S::enabled),        defaulted("baseUrl", &S::base_url),
                          defaulted("remoteRoot", &S::remote_root), defaulted("profile", &S::profile),
                          defaulted("username", &S::username),      defaulted("password", &S::password),
                          defaulted("autoSync", &S::auto_sync),     defaulted("status", &S::status)};
    }
    friend bool operator==(const WebDavSyncSettings&, const WebDavSyncSettings&) = default;
};

// settings.json. `AppSettings{}` is what an empty settings object reads as; the
// device default used when the file is missing or unreadable is `defaults()`.
struct AppSettings {
    bool show_in_tray = true;
    bool minimize_to_tray_on_close = true;
    bool enable_claude_plugin_integration = false;
    bool skip_claude_onboarding = false;
    std::optional<bool> common_config_confirmed;
    std::optional<bool> usage_confirmed;
    std::optional<std::string> claude_config_dir;
    std::optional<std::string> codex_config_dir;
    std::optional<std::string> gemini_config_dir;
    std::optional<std::string> opencode_config_dir;
    std::optional<std::string> hermes_config_dir;
    std::optional<std::string> openclaw_config_dir;
    std::optional<std::string> current_provider_claude;
    std::optional<std::string> current_provider_codex;
    std::optional<std::string> current_provider_gemini;
    std::optional<std::string> current_provider_opencode;
    std::optional<std::string> current_provider_hermes;
    std::optional<std::string> current_provider_openclaw;
    VisibleApps visible_apps;
    // A file without this member reads as manual visibility with the prompt decided.
    VisibleAppsSettings visible_apps_settings{VisibleAppsMode::Manual, true, {}, {}};
    std::optional<std::string> language;
    bool launch_on_startup = false;
    bool preserve_codex_official_auth_on_switch = false;
    bool unify_codex_session_history = false;
    std::optional<bool> unify_codex_migrate_existing;
    SkillSyncMethod skill_sync_method = SkillSyncMethod::Auto;
    std::optional<SecuritySettings> security;
    std::optional<WebDavSyncSettings> webdav_sync;
    std::optional<json::u32> backup_retain_count;
    std::optional<std::string> preferred_terminal;
    std::optional<LocalMigrations> local_migrations;
    json::OrderedMap<CustomEndpoint> custom_endpoints_claude;
    json::OrderedMap<CustomEndpoint> custom_endpoints_codex;
    // Self-update: the release host and the updater's public key (defaults in the update service).
    std::optional<std::string> update_repository_url;
    std::optional<std::string> update_public_key;

    static constexpr std::string_view kRecordName = "AppSettings";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::optional, json::defaulted, json::Omit;
        using S = AppSettings;
        return std::tuple{defaulted("showInTray", &S::show_in_tray),
                          defaulted("minimizeToTrayOnClose", &S::minimize_to_tray_on_close),
                          defaulted("enableClaudePluginIntegration", &S::enable_claude_plugin_integration),
                          defaulted("skipClaudeOnboarding", &S::skip_claude_onboarding),
                          optional("commonConfigConfirmed", &S::common_config_confirmed),
                          optional("usageConfirmed", &S::usage_confirmed),
                          optional("claudeConfigDir", &S::claude_config_dir),
                          optional("codexConfigDir", &S::codex_config_dir),
                          optional("geminiConfigDir", &S::gemini_config_dir),
                          optional("opencodeConfigDir", &S::opencode_config_dir),
                          optional("hermesConfigDir", &S::hermes_config_dir),
                          optional("openclawConfigDir", &S::openclaw_config_dir),
                          optional("currentProviderClaude", &S::current_provider_claude),
                          optional("currentProviderCodex", &S::current_provider_codex),
                          optional("currentProviderGemini", &S::current_provider_gemini),
                          optional("currentProviderOpencode", &S::current_provider_opencode),
                          optional("currentProviderHermes", &S::current_provider_hermes),
                          optional("currentProviderOpenclaw", &S::current_provider_openclaw),
                          defaulted("visibleApps", &S::visible_apps),
                          defaulted("visibleAppsSettings", &S::visible_apps_settings),
                          optional("language", &S::language),
                          defaulted("launchOnStartup", &S::launch_on_startup),
                          defaulted("preserveCodexOfficialAuthOnSwitch", &S::preserve_codex_official_auth_on_switch),
                          defaulted("unifyCodexSessionHistory", &S::unify_codex_session_history),
                          optional("unifyCodexMigrateExisting", &S::unify_codex_migrate_existing),
                          defaulted("skillSyncMethod", &S::skill_sync_method),
                          optional("security", &S::security),
                          optional("webdavSync", &S::webdav_sync),
                          optional("backupRetainCount", &S::backup_retain_count),
                          optional("preferredTerminal", &S::preferred_terminal),
                          optional("localMigrations", &S::local_migrations),
                          defaulted("customEndpointsClaude", &S::custom_endpoints_claude, Omit::WhenEmpty),
                          defaulted("customEndpointsCodex", &S::custom_endpoints_codex, Omit::WhenEmpty),
                          optional("updateRepositoryUrl", &S::update_repository_url),
                          optional("updatePublicKey", &S::update_public_key)};
    }
    friend bool operator==(const AppSettings&, const AppSettings&) = default;

    // The device default: automatic visibility, prompt not yet decided.
    static AppSettings defaults() {
        AppSettings s;
        s.visible_apps_settings = VisibleAppsSettings{};
        return s;
    }
    std::optional<std::string>& current_provider(AppType app);
    std::optional<std::string>& config_dir(AppType app);
    bool is_visible(AppType app) const;
    void set_visible(AppType app, bool on);
};

} // namespace brindle::core

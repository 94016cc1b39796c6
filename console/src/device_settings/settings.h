// The device settings file settings.json behind one process-wide reader/writer
// lock: loaded once, handed out as copies, every change validated, written
// atomically and then swapped in. Single-field accessors and the derived rules
// (effective current provider lives in `app_state/`) are here too.
//
// Changes are read-modify-write under the write lock and, across processes, under
// an advisory lock on "settings.json.lock", re-reading the file first: two
// setters (threads or processes) never undo each other's field.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_settings.h"
#include "error/errors.h"

namespace brindle::device_settings {

namespace fs = std::filesystem;
using error::Result;
using error::Status;

fs::path settings_path();

// Reading and writing the file itself (no lock, no memory).
core::AppSettings load();
// The line the user was told on stderr when the file could not be read and
// the defaults took its place (where the file was kept), for a screen that
// covers stderr; none when that did not happen in this process.
std::optional<std::string> settings_reset_notice();
Status save(const core::AppSettings& settings);
void normalize(core::AppSettings& settings);
// Whether a stored interface language names Chinese: "zh", "zh-CN", "zh-tw",
// "chinese" in any letter case; codes are compared untrimmed.
bool is_chinese_language_code(std::string_view code);
std::string normalize_remote_path(std::string_view text);
Status validate_visible_apps(const core::VisibleApps& apps);
void ensure_any_visible(core::VisibleApps& apps);
void normalize_webdav(core::WebDavSyncSettings& webdav);
Status validate_webdav(const core::WebDavSyncSettings& webdav);
// Refuses a password still sealed because its key could not open it.
Status webdav_password_usable(const core::WebDavSyncSettings& webdav);

// The in-memory copy.
core::AppSettings get_settings();
void set_settings_in_memory();
// Replaces the whole record (entries of localMigrations the new record lacks are
// kept from memory).
Status update_settings(core::AppSettings next);
// Applies a change to the newest settings under the locks and stores the result.
// Whether a settings write can go through now: its lock taken, the file
// readable (or absent) and a regular file. Nothing is written.
Status check_writable();
Status locked_update(const std::function<void(core::AppSettings&)>& change);
// Forgets the in-memory copy (the next access reads the file again).
void reset_for_tests();

// Single fields.
core::VisibleApps get_visible_apps();
core::VisibleAppsSettings get_visible_apps_settings();
std::optional<std::string> get_current_provider(core::AppType app);
core::SkillSyncMethod get_skill_sync_method();
std::optional<fs::path> get_override_dir(core::AppType app);
std::optional<fs::path> get_claude_override_dir();
std::optional<core::WebDavSyncSettings> get_webdav_sync_settings();
bool get_skip_claude_onboarding();
bool get_enable_claude_plugin_integration();
bool get_unify_codex_session_history();
bool get_preserve_codex_official_auth_on_switch();
std::uint32_t get_backup_retain_count();

Status set_current_provider(core::AppType app, const std::optional<std::string>& id);
Status replace_visible_apps(const core::VisibleApps& apps);
Status set_webdav_sync_settings(std::optional<core::WebDavSyncSettings> webdav);
Status set_webdav_sync_status(const core::WebDavSyncStatus& status);
Status set_enable_claude_plugin_integration(bool enable);
Status mark_common_config_confirmed();
Status mark_usage_confirmed();

Status record_codex_third_party_history_bucket_migration(const core::CodexThirdPartyHistoryProviderBucketMigration& m);
Status record_codex_provider_template_migration(const core::CodexProviderTemplateMigration& m);
Result<bool> record_codex_official_history_unify_migration(const core::CodexOfficialHistoryUnifyMigration& m);
Status clear_codex_official_history_unify_migration();
Status clear_unify_codex_migrate_existing();

// Derived rules.
fs::path resolve_override_dir(std::string_view text);
enum class Direction { Forward, Backward };
std::optional<core::AppType> next_visible_app(const core::VisibleApps& apps, core::AppType current,
                                              Direction direction);
core::WebDavSyncSettings webdav_preset_settings(std::string_view username, std::string_view password);
inline constexpr const char* kDefaultWebdavRemoteRoot = "brindle-sync";
inline constexpr const char* kDefaultWebdavProfile = "default";

} // namespace brindle::device_settings

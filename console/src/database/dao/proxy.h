// The proxy tables: per-app proxy settings (proxy_config), live-configuration
// backups taken before a takeover, failover snapshots, provider health, and the
// per-app preferred listen port kept in the settings table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "database/database.h"

namespace brindle::database::dao::proxy {

// The shared server settings, read from the claude row.
struct ProxyConfig {
    std::string listen_address = "127.0.0.1";
    std::uint16_t listen_port = 15721;
    // Eight bits hold 0 to 255, while AppProxyConfig::max_retries is a signed 32-bit number. A
    // value copied from there needs a range check before it is narrowed: 300 would silently become
    // 44.
    std::uint8_t max_retries = 3;
    std::uint64_t request_timeout = 600;
    bool enable_logging = true;
    bool live_takeover_active = false;
    // This timeout and the two below are unsigned, but the fields of the same name in
    // AppProxyConfig are signed. A negative value converted into them becomes enormous: -1 turns
    // into 2^64 - 1.
    std::uint64_t streaming_first_byte_timeout = 60;
    std::uint64_t streaming_idle_timeout = 120;
    std::uint64_t non_streaming_timeout = 600;
};

// update_app_proxy_config takes no separate app argument, so app_type is what ties the record to
// an app. It starts out empty and must be filled in before a record built by hand is saved.
struct AppProxyConfig {
    std::string app_type;
    bool enabled = false;
    bool auto_failover_enabled = false;
    std::int32_t max_retries = 3;
    std::int32_t streaming_first_byte_timeout = 60;
    std::int32_t streaming_idle_timeout = 120;
    std::int32_t non_streaming_timeout = 600;
    std::int32_t circuit_failure_threshold = 4;
    std::int32_t circuit_success_threshold = 2;
    std::int32_t circuit_timeout_seconds = 60;
    double circuit_error_rate_threshold = 0.6;
    std::int32_t circuit_min_requests = 10;
};

struct GlobalProxyConfig {
    bool proxy_enabled = false;
    // The address, port and logging defaults repeat those of ProxyConfig; change them in both
    // places or the two views disagree on a default-constructed value.
    std::string listen_address = "127.0.0.1";
    std::uint16_t listen_port = 15721;
    bool enable_logging = true;
};

struct LiveBackup {
    std::string app_type;
    std::string original_config;
    std::string backed_up_at;
};

struct FailoverLiveSnapshot {
    std::string app_type;
    std::string provider_id;
    std::string config_json;
    std::string generated_at;
};

// app id -> preferred port (nothing when the entry has no port); ordered by app id.
using ProxyPreferences = std::map<std::string, std::optional<std::uint16_t>>;

Result<ProxyConfig> get_proxy_config(Database& db);
Status init_proxy_config_rows(Database& db);
Result<AppProxyConfig> get_app_proxy_config(Database& db, std::string_view app);
Result<AppProxyConfig> peek_app_proxy_config(Database& db, std::string_view app);
Status update_app_proxy_config(Database& db, const AppProxyConfig& config);
// Takes a bare connection, not the Database, so the caller supplies one it already holds, for
// example from inside its own lock.
Result<bool> resolve_auto_failover(sqlite::Connection& conn, std::string_view app, bool enabled, bool wanted);
// The pair carries no error, so a caller cannot tell a failed read from ordinary flag values.
std::pair<bool, bool> get_proxy_flags(Database& db, std::string_view app);
// The answer is a yes or no, not a number of apps.
Result<bool> count_enabled_apps(Database& db);
Result<std::int64_t> clear_all_auto_failover(Database& db);
Result<GlobalProxyConfig> get_global_proxy_config(Database& db);
Status update_global_proxy_config(Database& db, const GlobalProxyConfig& config);

Result<std::uint16_t> get_listen_port(Database& db, std::string_view app);
Result<ProxyPreferences> get_proxy_preferences(Database& db);
Status save_proxy_preferences(Database& db, const ProxyPreferences& prefs);
// The port is a plain number here; an entry without a port can only be expressed through the map
// given to save_proxy_preferences.
Status set_preferred_port(Database& db, std::string_view app, std::uint16_t port);

Result<std::optional<LiveBackup>> get_live_backup(Database& db, std::string_view app);
Status save_live_backup(Database& db, std::string_view app, std::string_view original_config);
Status delete_live_backup(Database& db, std::string_view app);
Status save_failover_live_snapshot(Database& db, std::string_view app, std::string_view provider_id,
                                   std::string_view config_json, std::string_view generated_at);
// Two layers have to be checked before use: the Result for an error, then the optional for a
// snapshot.
Result<std::optional<FailoverLiveSnapshot>> get_failover_live_snapshot(Database& db, std::string_view app,
                                                                       std::string_view provider_id);
// Takes the app alone, so a caller cannot single out one provider, although the lookup above is by
// app and provider.
Status delete_failover_live_snapshot(Database& db, std::string_view app);
Status clear_provider_health(Database& db, std::string_view app);

// UTC RFC 3339 with "+00:00" and fractional seconds only when not zero.
std::string rfc3339_utc_now();

} // namespace brindle::database::dao::proxy

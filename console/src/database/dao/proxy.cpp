#include "database/dao/proxy.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>

#include "database/dao/settings.h"
#include "core/proxy_records.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "text/clock.h"

namespace brindle::database::dao::proxy {

namespace {

constexpr const char* kPreferencesKey = "proxy_preferences_cli_only";

const char* const kDefaultRows[] = {
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
    "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
    "circuit_error_rate_threshold, circuit_min_requests) VALUES ('claude', 6, 90, 180, 600, 8, 3, 90, 0.7, 15)",
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
    "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
    "circuit_error_rate_threshold, circuit_min_requests) VALUES ('codex', 3, 60, 120, 600, 4, 2, 60, 0.6, 10)",
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
    "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
    "circuit_error_rate_threshold, circuit_min_requests) VALUES ('gemini', 5, 60, 120, 600, 4, 2, 60, 0.6, 10)",
};

Result<AppProxyConfig> read_app_row(sqlite::Connection& conn, std::string_view app, bool& found) {
    auto st = conn.cached(
        "SELECT app_type, enabled, auto_failover_enabled, max_retries, streaming_first_byte_timeout, "
        "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
        "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests FROM proxy_config WHERE "
        "app_type = ?1");
    if (!st) return std::unexpected(sql_error(st.error()));
    auto& s = **st;
    (void)s.bind(1, app);
    auto r = s.step();
    if (!r) return std::unexpected(sql_error(r.error()));
    found = *r;
    AppProxyConfig c;
    c.app_type = std::string(app);
    if (!found) return c;
    auto fail = [](const sqlite::SqlError& e) { return std::unexpected(sql_error(e)); };
    auto t = s.text(0);
    if (!t) return fail(t.error());
    c.app_type = *t;
    std::int32_t* ints[] = {&c.max_retries,
                            &c.streaming_first_byte_timeout,
                            &c.streaming_idle_timeout,
                            &c.non_streaming_timeout,
                            &c.circuit_failure_threshold,
                            &c.circuit_success_threshold,
                            &c.circuit_timeout_seconds};
    auto e = s.flag(1);
    if (!e) return fail(e.error());
    c.enabled = *e;
    auto a = s.flag(2);
    if (!a) return fail(a.error());
    c.auto_failover_enabled = *a;
    for (int i = 0; i < 7; ++i) {
        auto v = s.small_integer(3 + i);
        if (!v) return fail(v.error());
        *ints[i] = *v;
    }
    auto rate = s.real(10);
    if (!rate) return fail(rate.error());
    c.circuit_error_rate_threshold = *rate;
    auto m = s.small_integer(11);
    if (!m) return fail(m.error());
    c.circuit_min_requests = *m;
    return c;
}

} // namespace

std::string rfc3339_utc_now() {
    auto now = std::chrono::system_clock::now();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    long long frac = ns % 1000000000;
    std::string s = text::format_time(ns / 1000000000, "%Y-%m-%dT%H:%M:%S", text::Zone::Utc).value_or(std::string());
    if (frac != 0) {
        char f[16];
        std::snprintf(f, sizeof f, ".%09lld", frac);
        std::string fs = f;
        while (fs.back() == '0') fs.pop_back();
        s += fs;
    }
    return s + "+00:00";
}

Status init_proxy_config_rows(Database& db) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    for (const char* s : kDefaultRows)
        if (auto r = g->conn().exec(s); !r) return std::unexpected(sql_error(r.error()));
    return {};
}

namespace {

// Reads the row that holds the proxy's shared settings (the 'claude' row) through `read`;
// where that row is missing, the default rows are seeded and the defaults returned.
template <class Config, class Read>
Result<Config> read_shared_row(Database& db, const std::string& sql, Read&& read) {
    {
        auto g = db.lock();
        if (!g) return std::unexpected(g.error());
        auto st = g->conn().cached(sql);
        if (!st) return std::unexpected(sql_error(st.error()));
        auto& s = **st;
        auto r = s.step();
        if (!r) return std::unexpected(sql_error(r.error()));
        if (*r) return read(s);
    }
    if (auto st = init_proxy_config_rows(db); !st) return std::unexpected(st.error());
    return Config{};
}

} // namespace

Result<ProxyConfig> get_proxy_config(Database& db) {
    return read_shared_row<ProxyConfig>(
        db,
        "SELECT listen_address, listen_port, max_retries, enable_logging, streaming_first_byte_timeout, "
        "streaming_idle_timeout, non_streaming_timeout FROM proxy_config WHERE app_type = 'claude'",
        [](sqlite::Statement& s) -> Result<ProxyConfig> {
            ProxyConfig c;
            auto addr = s.text(0);
            if (!addr) return std::unexpected(sql_error(addr.error()));
            auto port = s.small_integer(1);
            if (!port) return std::unexpected(sql_error(port.error()));
            auto retries = s.small_integer(2);
            if (!retries) return std::unexpected(sql_error(retries.error()));
            auto logging = s.flag(3);
            if (!logging) return std::unexpected(sql_error(logging.error()));
            c.listen_address = *addr;
            // The stored port is read as a 32-bit integer and its low 16 bits count.
            c.listen_port = static_cast<std::uint16_t>(*port);
            c.max_retries = static_cast<std::uint8_t>(*retries);
            c.enable_logging = *logging;
            c.streaming_first_byte_timeout = static_cast<std::uint64_t>(s.small_integer(4).value_or(60));
            c.streaming_idle_timeout = static_cast<std::uint64_t>(s.small_integer(5).value_or(120));
            c.non_streaming_timeout = static_cast<std::uint64_t>(s.small_integer(6).value_or(600));
            return c;
        });
}

Result<AppProxyConfig> get_app_proxy_config(Database& db, std::string_view app) {
    bool found = false;
    {
        auto g = db.lock();
        if (!g) return std::unexpected(g.error());
        auto c = read_app_row(g->conn(), app, found);
        if (!c || found) return c;
    }
    if (auto st = init_proxy_config_rows(db); !st) return std::unexpected(st.error());
    AppProxyConfig c;
    c.app_type = std::string(app);
    return c;
}

Result<AppProxyConfig> peek_app_proxy_config(Database& db, std::string_view app) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    bool found = false;
    return read_app_row(g->conn(), app, found);
}

Result<bool> resolve_auto_failover(sqlite::Connection& conn, std::string_view app, bool enabled, bool wanted) {
    if (!enabled || !wanted) return false;
    auto st = conn.prepare("SELECT COUNT(*) FROM providers WHERE app_type = ?1 AND in_failover_queue = 1");
    if (!st) return std::unexpected(sql_error(st.error()));
    (void)st->bind(1, app);
    auto r = st->step();
    if (!r) return std::unexpected(sql_error(r.error()));
    auto n = st->integer(0);
    if (!n) return std::unexpected(sql_error(n.error()));
    return *n > 0;
}

Status update_app_proxy_config(Database& db, const AppProxyConfig& c) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto af = resolve_auto_failover(g->conn(), c.app_type, c.enabled, c.auto_failover_enabled);
    if (!af) return std::unexpected(af.error());
    auto r = g->conn().execute(
        "UPDATE proxy_config SET enabled = ?2, auto_failover_enabled = ?3, max_retries = ?4, "
        "streaming_first_byte_timeout = ?5, streaming_idle_timeout = ?6, non_streaming_timeout = ?7, "
        "circuit_failure_threshold = ?8, circuit_success_threshold = ?9, circuit_timeout_seconds = ?10, "
        "circuit_error_rate_threshold = ?11, circuit_min_requests = ?12, updated_at = datetime('now') WHERE "
        "app_type = ?1",
        c.app_type, c.enabled, *af, c.max_retries, c.streaming_first_byte_timeout, c.streaming_idle_timeout,
        c.non_streaming_timeout, c.circuit_failure_threshold, c.circuit_success_threshold, c.circuit_timeout_seconds,
        c.circuit_error_rate_threshold, c.circuit_min_requests);
    if (!r) return std::unexpected(sql_error(r.error()));
    return {};
}

std::pair<bool, bool> get_proxy_flags(Database& db, std::string_view app) {
    auto g = db.lock();
    if (!g) return {false, false};
    auto st = g->conn().cached("SELECT enabled, auto_failover_enabled FROM proxy_config WHERE app_type = ?1");
    if (!st) return {false, false};
    (void)(*st)->bind(1, app);
    auto r = (*st)->step();
    if (!r || !*r) return {false, false};
    auto e = (*st)->flag(0);
    auto a = (*st)->flag(1);
    if (!e || !a) return {false, false};
    return {*e, *a};
}

Result<bool> count_enabled_apps(Database& db) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto n = g->conn().query_int("SELECT COUNT(*) FROM proxy_config WHERE enabled = 1");
    if (!n) return std::unexpected(sql_error(n.error()));
    return *n > 0;
}

Result<std::int64_t> clear_all_auto_failover(Database& db) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    std::int64_t total = 0;
    for (const char* app : {"claude", "codex", "gemini"}) {
        auto r = g->conn().execute(
            "UPDATE proxy_config SET auto_failover_enabled = 0, updated_at = datetime('now') WHERE app_type = ?1 AND "
            "auto_failover_enabled != 0",
            app);
        if (!r) return std::unexpected(sql_error(r.error()));
        total += *r;
    }
    return total;
}

Result<GlobalProxyConfig> get_global_proxy_config(Database& db) {
    return read_shared_row<GlobalProxyConfig>(
        db,
        "SELECT proxy_enabled, listen_address, listen_port, enable_logging FROM proxy_config WHERE app_type = "
        "'claude'",
        [](sqlite::Statement& s) -> Result<GlobalProxyConfig> {
            GlobalProxyConfig c;
            auto e = s.flag(0);
            if (!e) return std::unexpected(sql_error(e.error()));
            auto a = s.text(1);
            if (!a) return std::unexpected(sql_error(a.error()));
            auto p = s.small_integer(2);
            if (!p) return std::unexpected(sql_error(p.error()));
            auto l = s.flag(3);
            if (!l) return std::unexpected(sql_error(l.error()));
            c.proxy_enabled = *e;
            c.listen_address = *a;
            // The stored port is read as a 32-bit integer and its low 16 bits count.
            c.listen_port = static_cast<std::uint16_t>(*p);
            c.enable_logging = *l;
            return c;
        });
}

Status update_global_proxy_config(Database& db, const GlobalProxyConfig& c) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto r = g->conn().execute(
        "UPDATE proxy_config SET proxy_enabled = ?1, listen_address = ?2, listen_port = ?3, enable_logging = ?4, "
        "updated_at = datetime('now')",
        c.proxy_enabled, c.listen_address, static_cast<std::int64_t>(c.listen_port), c.enable_logging);
    if (!r) return std::unexpected(sql_error(r.error()));
    if (!c.proxy_enabled) {
        for (const char* app : {"claude", "codex", "gemini"}) {
            auto x = g->conn().execute(
                "UPDATE proxy_config SET auto_failover_enabled = 0, updated_at = datetime('now') WHERE app_type = ?1 "
                "AND auto_failover_enabled != 0",
                app);
            if (!x) return std::unexpected(sql_error(x.error()));
        }
    }
    return {};
}

Result<ProxyPreferences> get_proxy_preferences(Database& db) {
    auto v = settings::get_setting(db, kPreferencesKey);
    if (!v) return std::unexpected(v.error());
    ProxyPreferences prefs;
    if (!*v) return prefs;
    auto stored = json::from_text<core::ProxyPreferences>(**v);
    if (!stored) return std::unexpected(core::CoreError::json(kPreferencesKey, stored.error()));
    for (auto& [app, pref] : stored->apps)
        prefs[app] = pref.preferred_port ? std::optional<std::uint16_t>(*pref.preferred_port) : std::nullopt;
    return prefs;
}

Status save_proxy_preferences(Database& db, const ProxyPreferences& prefs) {
    if (prefs.empty()) return settings::delete_setting(db, kPreferencesKey);
    core::ProxyPreferences stored;
    for (const auto& [app, port] : prefs) {
        core::AppProxyPreference& pref = stored.apps[app];
        if (port) pref.preferred_port = *port;
    }
    return settings::set_setting(db, kPreferencesKey, json::to_text(stored));
}

Status set_preferred_port(Database& db, std::string_view app, std::uint16_t port) {
    auto prefs = get_proxy_preferences(db);
    if (!prefs) return std::unexpected(prefs.error());
    (*prefs)[std::string(app)] = port;
    return save_proxy_preferences(db, *prefs);
}

Result<std::uint16_t> get_listen_port(Database& db, std::string_view app) {
    auto prefs = get_proxy_preferences(db);
    if (!prefs) return std::unexpected(prefs.error());
    if (auto it = prefs->find(std::string(app)); it != prefs->end() && it->second) return *it->second;
    std::uint16_t fallback = app == "codex" ? 15722 : app == "gemini" ? 15723 : 15721;
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto st = g->conn().prepare("SELECT listen_port FROM proxy_config WHERE app_type = ?1");
    if (!st) return std::unexpected(sql_error(st.error()));
    (void)st->bind(1, app);
    auto r = st->step();
    if (!r) return std::unexpected(sql_error(r.error()));
    if (!*r) return fallback;
    auto v = st->integer(0);
    if (!v) return std::unexpected(sql_error(v.error()));
    if (*v >= 1 && *v <= 65535) return static_cast<std::uint16_t>(*v);
    return fallback;
}

Result<std::optional<LiveBackup>> get_live_backup(Database& db, std::string_view app) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto st =
        g->conn().cached("SELECT app_type, original_config, backed_up_at FROM proxy_live_backup WHERE app_type = ?1");
    if (!st) return std::unexpected(sql_error(st.error()));
    (void)(*st)->bind(1, app);
    auto r = (*st)->step();
    if (!r) return std::unexpected(sql_error(r.error()));
    if (!*r) return std::optional<LiveBackup>{};
    LiveBackup b;
    for (auto [i, field] :
         {std::pair{0, &b.app_type}, std::pair{1, &b.original_config}, std::pair{2, &b.backed_up_at}}) {
        auto t = (*st)->text(i);
        if (!t) return std::unexpected(sql_error(t.error()));
        *field = *t;
    }
    return std::optional<LiveBackup>(std::move(b));
}

Status save_live_backup(Database& db, std::string_view app, std::string_view original_config) {
    {
        auto g = db.lock();
        if (!g) return std::unexpected(g.error());
        auto r = g->conn().execute(
            "INSERT OR REPLACE INTO proxy_live_backup (app_type, original_config, backed_up_at) VALUES (?1, ?2, ?3)",
            app, original_config, rfc3339_utc_now());
        if (!r) return std::unexpected(sql_error(r.error()));
    }
    spdlog::info("已备份 {} Live 配置", app);
    return {};
}

Status delete_live_backup(Database& db, std::string_view app) {
    {
        auto g = db.lock();
        if (!g) return std::unexpected(g.error());
        if (auto r = g->conn().execute("DELETE FROM proxy_live_backup WHERE app_type = ?1", app); !r)
            return std::unexpected(sql_error(r.error()));
    }
    spdlog::info("已删除 {} Live 配置备份", app);
    return {};
}

Status save_failover_live_snapshot(Database& db, std::string_view app, std::string_view provider_id,
                                   std::string_view config_json, std::string_view generated_at) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto r = g->conn().execute(
        "INSERT OR REPLACE INTO proxy_failover_live_snapshots (app_type, provider_id, config_json, generated_at) "
        "VALUES (?1, ?2, ?3, ?4)",
        app, provider_id, config_json, generated_at);
    if (!r) return std::unexpected(sql_error(r.error()));
    return {};
}

Result<std::optional<FailoverLiveSnapshot>> get_failover_live_snapshot(Database& db, std::string_view app,
                                                                       std::string_view provider_id) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto st = g->conn().cached(
        "SELECT app_type, provider_id, config_json, generated_at FROM proxy_failover_live_snapshots WHERE app_type = "
        "?1 AND provider_id = ?2");
    if (!st) return std::unexpected(sql_error(st.error()));
    (void)(*st)->bind_all(app, provider_id);
    auto r = (*st)->step();
    if (!r) return std::unexpected(sql_error(r.error()));
    if (!*r) return std::optional<FailoverLiveSnapshot>{};
    FailoverLiveSnapshot s;
    std::string* fields[] = {&s.app_type, &s.provider_id, &s.config_json, &s.generated_at};
    for (int i = 0; i < 4; ++i) {
        auto t = (*st)->text(i);
        if (!t) return std::unexpected(sql_error(t.error()));
        *fields[i] = *t;
    }
    return std::optional<FailoverLiveSnapshot>(std::move(s));
}

Status delete_failover_live_snapshot(Database& db, std::string_view app) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    if (auto r = g->conn().execute("DELETE FROM proxy_failover_live_snapshots WHERE app_type = ?1", app); !r)
        return std::unexpected(sql_error(r.error()));
    return {};
}

Status clear_provider_health(Database& db, std::string_view app) {
    {
        auto g = db.lock();
        if (!g) return std::unexpected(g.error());
        if (auto r = g->conn().execute("DELETE FROM provider_health WHERE app_type = ?1", app); !r)
            return std::unexpected(sql_error(r.error()));
    }
    spdlog::debug("Cleared provider health records for app {}", app);
    return {};
}

} // namespace brindle::database::dao::proxy

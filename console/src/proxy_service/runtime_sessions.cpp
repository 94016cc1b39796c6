#include "proxy_service/runtime_sessions.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "text/text.h"
#include "database/dao/settings.h"
#include "http_client/http_client.h"
#include "json/record.h"
#include "proxy/routing/status_board.h"
#include "proxy_service/state_lock.h"
#include "text/text.h"
#include "threads/threads.h"
#include "text/trimmed_or_none.h"
#include "language/language.h"

namespace brindle::proxy_service {

namespace dao = database::dao;

core::ProxyRuntimeKind runtime_kind_from_env() {
    const char* v = std::getenv("BRINDLE_PROXY_RUNTIME_KIND");
    return v && std::string_view(v) == "managed_external" ? core::ProxyRuntimeKind::ManagedExternal
                                                          : core::ProxyRuntimeKind::Foreground;
}

std::optional<std::string> session_token_from_env() {
    return brindle::proxy::routing::managed_session_token_from_env();
}

std::expected<void, std::string> record_runtime_session(database::Database& db, const ServerStartRecord& start) {
    core::PersistedProxyRuntimeSession s;
    s.pid = static_cast<json::u32>(::getpid());
    s.address = start.address;
    s.port = start.port;
    s.started_at = start.started_at;
    s.kind = runtime_kind_from_env();
    s.session_token = session_token_from_env();
    if (auto st = dao::settings::set_setting(db, kRuntimeSessionKey, json::to_text(s)); !st)
        return std::unexpected(language::step_failed("persist proxy runtime session", "保存代理运行会话", st.error()));
    return {};
}

std::optional<std::string> read_runtime_session_setting(database::Database& db) {
    auto v = dao::settings::get_setting(db, kRuntimeSessionKey);
    if (!v) return std::nullopt;
    return text::unicode_trimmed_or_none(*v);
}

std::vector<core::PersistedProxyRuntimeSession> load_runtime_sessions(database::Database& db, bool clean_invalid) {
    auto text = read_runtime_session_setting(db);
    if (!text) return {};
    if (auto map = json::from_text<core::PersistedProxyRuntimeSessions>(*text)) {
        std::vector<core::PersistedProxyRuntimeSession> out;
        for (const auto& [app, s] : map->workers) out.push_back(s);
        return out;
    }
    if (auto one = json::from_text<core::PersistedProxyRuntimeSession>(*text)) return {*one};
    if (clean_invalid) (void)clear_runtime_session(db);
    return {};
}

std::optional<core::PersistedProxyRuntimeSessions> load_runtime_session_map(database::Database& db) {
    auto text = read_runtime_session_setting(db);
    if (!text) return std::nullopt;
    auto map = json::from_text<core::PersistedProxyRuntimeSessions>(*text);
    if (!map) return std::nullopt;
    return std::move(*map);
}

std::optional<core::PersistedProxyRuntimeSession> load_single_runtime_session(database::Database& db) {
    auto text = read_runtime_session_setting(db);
    if (!text || json::from_text<core::PersistedProxyRuntimeSessions>(*text)) return std::nullopt;
    auto one = json::from_text<core::PersistedProxyRuntimeSession>(*text);
    if (!one) return std::nullopt;
    return std::move(*one);
}

std::expected<void, std::string>
save_runtime_session_map(database::Database& db, const json::OrderedMap<core::PersistedProxyRuntimeSession>& workers) {
    if (workers.empty()) return clear_runtime_session(db);
    core::PersistedProxyRuntimeSessions all{workers};
    if (auto st = dao::settings::set_setting(db, kRuntimeSessionKey, json::to_text(all)); !st)
        return std::unexpected(language::step_failed("persist proxy runtime sessions", "保存代理运行会话", st.error()));
    return {};
}

std::expected<void, std::string> remove_runtime_session_for_app(database::Database& db, core::AppType app) {
    auto map = load_runtime_session_map(db);
    if (!map) return clear_runtime_session(db);
    map->workers.erase(core::app_id(app));
    return save_runtime_session_map(db, map->workers);
}

std::expected<void, std::string> remove_stale_runtime_sessions(database::Database& db,
                                                               const std::vector<std::optional<std::string>>& keys) {
    if (std::ranges::any_of(keys, [](const auto& key) { return !key; })) return clear_runtime_session(db);
    auto map = load_runtime_session_map(db);
    if (!map) return clear_runtime_session(db);
    for (const auto& key : keys) map->workers.erase(*key);
    return save_runtime_session_map(db, map->workers);
}

std::optional<core::PersistedProxyRuntimeSession> first_runtime_session(database::Database& db) {
    auto all = load_runtime_sessions(db, true);
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::expected<void, std::string> clear_runtime_session(database::Database& db) {
    if (auto st = dao::settings::delete_setting(db, kRuntimeSessionKey); !st)
        return std::unexpected(language::step_failed("clear proxy runtime session", "清除代理运行会话", st.error()));
    return {};
}

std::optional<core::PersistedProxyRuntimeSession> runtime_session_for_app(database::Database& db, core::AppType app) {
    if (auto text = read_runtime_session_setting(db))
        if (auto map = json::from_text<core::PersistedProxyRuntimeSessions>(*text)) {
            const std::string id(core::app_id(app));
            for (const auto& [key, s] : map->workers)
                if (key == id) {
                    auto out = s;
                    if (!out.app_type) out.app_type = id;
                    return out;
                }
            return std::nullopt;
        }
    return first_runtime_session(db);
}

std::string connect_host(const std::string& address) {
    std::string host = address;
    if (host == "0.0.0.0") host = "127.0.0.1";
    else if (host == "::") host = "::1";
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return host;
}

namespace {

// The /status answer of the recorded address, whatever it says.
std::optional<core::ProxyStatus> fetch_status(const core::PersistedProxyRuntimeSession& session) {
    // Our own proxy on this machine: straight there, whatever proxy the environment names.
    http_client::Request request;
    request.url = "http://" + connect_host(session.address) + ":" + std::to_string(session.port) + "/status";
    request.total_timeout = std::chrono::milliseconds(500);
    request.direct = true;
    request.max_body = 1u << 20;
    auto answer = http_client::perform(request);
    if (!answer.ok() || answer.status < 200 || answer.status > 299) return std::nullopt;
    auto status = json::from_text<core::ProxyStatus>(answer.body);
    if (!status) return std::nullopt;
    return std::move(*status);
}

// The recorded process still exists (a pid we may not signal exists too).
bool pid_exists(const core::PersistedProxyRuntimeSession& session) {
    if (session.pid == 0) return false;
    return ::kill(static_cast<pid_t>(session.pid), 0) == 0 || errno == EPERM;
}

} // namespace

ProbeResult probe_runtime_session(const core::PersistedProxyRuntimeSession& session) {
    if (!session.session_token) return {};
    auto status = fetch_status(session);
    if (!status) return {};
    ProbeResult r;
    r.status = std::move(status);
    if (r.status->managed_session_token != session.session_token) {
        r.outcome = ProbeOutcome::Foreign;
        return r;
    }
    r.outcome = ProbeOutcome::Verified;
    r.status->running = true;
    if (::brindle::text::is_blank(r.status->address)) r.status->address = session.address;
    if (r.status->port == 0) r.status->port = session.port;
    return r;
}

bool runtime_session_alive(const core::PersistedProxyRuntimeSession& session) {
    if (!pid_exists(session)) return false;
    if (session.session_token) return probe_runtime_session(session).outcome == ProbeOutcome::Verified;
    // Without a token the recorded process is recognised by a running proxy on its port.
    auto status = fetch_status(session);
    return status && status->running && status->port == session.port;
}

namespace {

json::u64 uptime_of(const std::optional<std::string>& started_at) {
    if (!started_at) return 0;
    auto started = json::parse_rfc3339(*started_at);
    if (!started) return 0;
    auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - started->time).count();
    return secs > 0 ? static_cast<json::u64>(secs) : 0;
}

// The status of the records of managed processes: each one that answers as
// itself is a worker; the app's worker (else the first) gives the status.
core::ProxyStatus managed_status(database::Database& db, const std::vector<core::PersistedProxyRuntimeSession>& all,
                                 bool clean_stale, std::optional<core::AppType> app) {
    std::vector<core::ActiveWorker> workers;
    std::vector<std::optional<std::string>> stale;
    std::vector<std::pair<std::optional<std::string>, core::ProxyStatus>> entries;
    for (const auto& s : all) {
        ProbeResult probe = pid_exists(s) ? probe_runtime_session(s) : ProbeResult{};
        if (probe.outcome != ProbeOutcome::Verified) {
            stale.push_back(s.app_type);
            continue;
        }
        workers.push_back(core::ActiveWorker{s.app_type.value_or("proxy"), probe.status->address, probe.status->port,
                                             s.pid, s.started_at});
        entries.emplace_back(s.app_type, std::move(*probe.status));
    }
    if (clean_stale && !stale.empty()) (void)remove_stale_runtime_sessions(db, stale);

    const std::string app_id = app ? std::string(core::app_id(*app)) : std::string();
    std::vector<const core::ActiveWorker*> of_app;
    for (const auto& w : workers)
        if (!app || text::iequals_ascii(w.app_type, app_id)) of_app.push_back(&w);
    json::u64 largest_uptime = 0;
    for (const auto* w : of_app) largest_uptime = std::max(largest_uptime, uptime_of(w->started_at));

    auto chosen = std::ranges::find_if(
        entries, [&](const auto& e) { return !app || !e.first || text::iequals_ascii(*e.first, app_id); });
    core::ProxyStatus out;
    if (chosen != entries.end()) {
        out = chosen->second;
        if (out.uptime_seconds == 0) out.uptime_seconds = largest_uptime;
    } else {
        if (!of_app.empty()) {
            out.address = of_app.front()->address;
            out.port = of_app.front()->port;
        }
        out.uptime_seconds = largest_uptime;
    }
    out.running = !workers.empty();
    out.active_workers = std::move(workers);
    return out;
}

} // namespace

std::optional<core::ProxyStatus> recorded_proxy_status(database::Database& db, bool clean_stale,
                                                       std::optional<core::AppType> app) {
    auto all = load_runtime_sessions(db, clean_stale);
    if (all.empty()) return std::nullopt;
    const bool managed_only =
        std::ranges::none_of(all, [](const auto& s) { return s.kind == core::ProxyRuntimeKind::Foreground; });
    if (managed_only) {
        auto status = managed_status(db, all, clean_stale, app);
        if (!status.running) return std::nullopt;
        return status;
    }
    // A `proxy serve` record: the first record decides, and answers with its run's own status.
    const auto& first = all.front();
    if (runtime_session_alive(first))
        if (auto status = fetch_status(first)) {
            status->running = true;
            if (::brindle::text::is_blank(status->address)) status->address = first.address;
            if (status->port == 0) status->port = first.port;
            if (status->uptime_seconds == 0) status->uptime_seconds = uptime_of(first.started_at);
            return status;
        }
    if (clean_stale) (void)clear_runtime_session(db);
    return std::nullopt;
}

std::expected<void, std::string> run_blocking(const std::function<std::expected<void, std::string>()>& operation) {
    std::expected<void, std::string> result;
    // What the operation threw, kept to be answered as the helper's failure.
    std::exception_ptr thrown;
    const bool caller_holds_lock = state_coordination::held_by_this_thread();
    try {
        threads::Thread helper = threads::start("brindle-proxy-blocking", [&] {
            state_coordination::BorrowedStateLock borrowed(caller_holds_lock);
            try {
                result = operation();
            } catch (...) {
                thrown = std::current_exception();
            }
        });
        helper.join();
    } catch (const std::system_error& e) {
        return std::unexpected(language::step_failed("spawn proxy runtime helper", "启动代理运行助手", e.what()));
    }
    // What went wrong, as the failing step said it (a file it could not read
    // names that file); anything that is no std::exception goes on up.
    if (thrown) try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    return result;
}

std::expected<void, std::string> cleanup_runtime_sessions_blocking(database::Database& db) {
    return run_blocking([&]() -> std::expected<void, std::string> {
        (void)load_runtime_sessions(db, true);
        return {};
    });
}

} // namespace brindle::proxy_service

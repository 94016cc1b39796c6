#include "proxy_service/runtime_sessions.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "database/dao/settings.h"
#include "http_client/http_client.h"
#include "json/record.h"
#include "proxy/status_board.h"

namespace brindle::proxy_service {

namespace dao = database::dao;

core::ProxyRuntimeKind runtime_kind_from_env() {
    const char* v = std::getenv("BRINDLE_PROXY_RUNTIME_KIND");
    return v && std::string_view(v) == "managed_external" ? core::ProxyRuntimeKind::ManagedExternal
                                                          : core::ProxyRuntimeKind::Foreground;
}

std::optional<std::string> session_token_from_env() {
    return brindle::proxy::managed_session_token_from_env();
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
        return std::unexpected("persist proxy runtime session failed: " + error::error_text(st.error()));
    return {};
}

std::optional<std::string> read_runtime_session_setting(database::Database& db) {
    auto v = dao::settings::get_setting(db, kRuntimeSessionKey);
    if (!v || !*v) return std::nullopt;
    const std::string& t = **v;
    auto b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    auto e = t.find_last_not_of(" \t\r\n");
    return t.substr(b, e - b + 1);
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

std::optional<core::PersistedProxyRuntimeSession> first_runtime_session(database::Database& db) {
    auto all = load_runtime_sessions(db, true);
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::expected<void, std::string> clear_runtime_session(database::Database& db) {
    if (auto st = dao::settings::delete_setting(db, kRuntimeSessionKey); !st)
        return std::unexpected("clear proxy runtime session failed: " + error::error_text(st.error()));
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

ProbeResult probe_runtime_session(const core::PersistedProxyRuntimeSession& session) {
    std::string url = "http://" + connect_host(session.address) + ":" + std::to_string(session.port) + "/status";
    // Our own proxy on this machine: straight there, whatever proxy the environment names.
    http_client::Request request;
    request.url = url;
    request.total_timeout = std::chrono::milliseconds(500);
    request.direct = true;
    request.max_body = 1u << 20;
    auto answer = http_client::perform(request);
    if (!answer.ok() || answer.status < 200 || answer.status > 299) return {};
    const std::string& body = answer.body;
    auto status = json::from_text<core::ProxyStatus>(body);
    if (!status) return {};
    ProbeResult r;
    r.status = *status;
    bool verified = session.session_token && status->managed_session_token == session.session_token;
    r.outcome = verified ? ProbeOutcome::Verified : ProbeOutcome::Foreign;
    return r;
}

bool runtime_session_alive(const core::PersistedProxyRuntimeSession& session) {
    if (session.pid == 0) return false;
    if (::kill(static_cast<pid_t>(session.pid), 0) != 0 && errno != EPERM) return false; // no such process
    ProbeResult probe = probe_runtime_session(session);
    if (probe.outcome == ProbeOutcome::Verified) return true;
    // Without a token the recorded process is recognised by a running proxy on its port.
    return !session.session_token && probe.outcome == ProbeOutcome::Foreign && probe.status->running &&
           probe.status->port == session.port;
}

std::optional<core::ProxyStatus> recorded_proxy_status(database::Database& db, bool clean_stale) {
    bool any_stale = false;
    for (const auto& s : load_runtime_sessions(db, clean_stale)) {
        if (runtime_session_alive(s)) {
            auto probe = probe_runtime_session(s);
            if (probe.status) return probe.status;
        } else {
            any_stale = true;
        }
    }
    if (clean_stale && any_stale) (void)clear_runtime_session(db);
    return std::nullopt;
}

} // namespace brindle::proxy_service

#include "proxy_service/proxy_settings.h"

#include <fmt/format.h>

#include <string>

#include "database/dao/proxy.h"
#include "proxy_service/runtime_sessions.h"
#include "text/text.h"
#include "language/language.h"

namespace brindle::proxy_service {

namespace dao = database::dao;

Expected<> set_global_proxy_switch(database::Database& db, bool enabled) {
    auto cfg = dao::proxy::get_global_proxy_config(db);
    if (!cfg)
        return std::unexpected(language::step_failed("load global proxy config", "读取全局代理配置", cfg.error()));
    if (!enabled) {
        if (auto n = dao::proxy::clear_all_auto_failover(db); !n)
            return std::unexpected(
                language::step_failed("clear auto failover after proxy stop", "代理停止后清除自动故障转移", n.error()));
    }
    if (cfg->proxy_enabled == enabled) return {};
    cfg->proxy_enabled = enabled;
    if (auto st = dao::proxy::update_global_proxy_config(db, *cfg); !st)
        return std::unexpected(language::step_failed("update global proxy switch", "更新全局代理开关", st.error()));
    return {};
}

bool AppRouteFlags::of(core::AppType app) const {
    switch (app) {
        case core::AppType::Claude: return claude;
        case core::AppType::Codex: return codex;
        case core::AppType::Gemini: return gemini;
        default: return false;
    }
}

Expected<AppRouteFlags> load_app_route_flags(database::Database& db) {
    AppRouteFlags flags;
    for (auto [app, flag] :
         {std::pair{"claude", &flags.claude}, std::pair{"codex", &flags.codex}, std::pair{"gemini", &flags.gemini}}) {
        auto row = database::dao::proxy::get_app_proxy_config(db, app);
        if (!row)
            return std::unexpected(language::step_failed("load " + std::string(app) + " proxy config",
                                                         "读取 " + std::string(app) + " 的代理配置", row.error()));

        *flag = row->enabled;
    }
    return flags;
}

Expected<ProxyEndpoint> proxy_endpoint_for_app(database::Database& db, core::AppType app) {
    auto cfg = dao::proxy::get_proxy_config(db);
    if (!cfg) return std::unexpected(language::shown_text(cfg.error()));
    auto port = dao::proxy::get_listen_port(db, core::app_id(app));
    if (!port)
        return std::unexpected(language::step_failed(fmt::format("load proxy preference for {}", core::app_id(app)),
                                                     fmt::format("读取 {} 的代理偏好", core::app_id(app)),
                                                     port.error()));
    std::string address = cfg->listen_address;
    std::uint16_t p = *port;
    if (auto session = runtime_session_for_app(db, app)) {
        if (!text::trim(session->address).empty()) address = session->address;
        if (session->port != 0) p = session->port;
    }
    return proxy_endpoint(address, p);
}

OwnAddresses own_addresses(database::Database& db, const std::optional<ProxyEndpoint>& extra) {
    OwnAddresses out;
    auto add = [&](const std::string& address, std::uint16_t port) {
        out.origins.push_back(proxy_endpoint(address, port).origin);
        out.origins.push_back(proxy_endpoint("localhost", port).origin);
        out.origins.push_back(proxy_endpoint("127.0.0.1", port).origin);
    };
    std::string address = "127.0.0.1";
    if (auto cfg = dao::proxy::get_proxy_config(db)) {
        address = cfg->listen_address;
        add(address, cfg->listen_port);
    }
    for (core::AppType app : kTakeoverApps)
        if (auto port = dao::proxy::get_listen_port(db, core::app_id(app))) add(address, *port);
    for (const auto& s : load_runtime_sessions(db, false)) add(s.address, s.port);
    if (extra) out.origins.push_back(extra->origin);
    return out;
}

} // namespace brindle::proxy_service

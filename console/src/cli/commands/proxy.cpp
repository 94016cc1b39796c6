// The proxy group. `serve` runs the local proxy in the foreground, the way the
// desktop program starts it.
#include <cstdio>

#include "proxy_service/takeover_guard.h"
#include "cli/commands/commands.h"
#include <fmt/format.h>

#include "cli/base/i18n.h"
#include "cli/ui/colors.h"
#include "cli/ui/text.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "proxy_service/runtime_sessions.h"
#include "proxy_service/serve.h"
#include "failover/failover_policy.h"
#include "failover/proxy_settings.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"
#include "text/text.h"

namespace brindle::cli::commands::proxy {

namespace {

// The listener's failures (a port in use, an address that is none) in both
// languages, whichever the server said them in; every other failure as the
// service said it.
core::CoreError serve_failed(const std::string& error) {
    constexpr std::pair<std::string_view, std::string_view> kListenerTexts[] = {
        {"bind proxy listener failed: ", "代理监听失败: "},
        {"read proxy listener address failed: ", "读取代理监听地址失败: "},
        {"invalid bind address: ", "监听地址无效: "},
    };
    for (const auto& [english, chinese] : kListenerTexts) {
        if (error.starts_with(english))
            return core::CoreError::localized("proxy.listen.failed",
                                              std::string(chinese) + error.substr(english.size()), error);
        if (error.starts_with(chinese))
            return core::CoreError::localized("proxy.listen.failed", error,
                                              std::string(english) + error.substr(chinese.size()));
    }

    return core::CoreError::message(error);
}

error::Status serve(const Matches& m) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    proxy_service::ServeOptions options;
    for (const auto& typed : m.all("takeovers")) {
        auto app = app_from_cli(typed);
        options.takeover.emplace_back(app ? std::string(core::app_id(*app)) : typed);
    }
    options.listen_address = m.get("listen_address");
    if (auto port = m.get("listen_port")) options.listen_port = static_cast<std::uint16_t>(std::stoul(*port));
    auto result = proxy_service::serve_foreground((*state)->db, options, [](const proxy_service::ConsoleLine& line) {
        using Role = proxy_service::ConsoleLine::Role;
        // The language is read anew for every line.
        const std::string text = base::i18n::tr(line.english, line.chinese);
        std::string shown = line.role == Role::Highlight ? ui::colors::highlight(text)
                            : line.role == Role::Success ? ui::colors::success(text)
                            : line.role == Role::Warning ? ui::colors::warning(text)
                                                         : ui::colors::info(text);
        std::fputs((ui::clean_line(shown) + "\n").c_str(), stdout);
        std::fflush(stdout);
    });
    if (!result) return std::unexpected(serve_failed(result.error()));
    return {};
}

using base::i18n::tr;
namespace dao = database::dao::proxy;

struct ProxyApp {
    const char* label;
    const char* id;
};
constexpr ProxyApp kProxyApps[] = {{"Claude", "claude"}, {"Codex", "codex"}, {"Gemini", "gemini"}};

std::string on_off(bool on) {
    return on ? tr("on", "开启") : tr("off", "关闭");
}

bool proxy_capable(core::AppType app) {
    return app == core::AppType::Claude || app == core::AppType::Codex || app == core::AppType::Gemini;
}

core::CoreError not_supported(core::AppType app) {
    return core::CoreError::invalid_input("不支持代理接管的应用: " + std::string(core::app_id(app)))
        .in_english("proxy takeover is not supported for " + std::string(core::app_id(app)));
}

// "localhost", "0.0.0.0" or four dotted decimal parts of 0..255, each only
// digits after an optional "+" (leading zeros allowed), taken as typed.
bool valid_listen_address(const std::string& address) {
    if (address == "localhost" || address == "0.0.0.0") return true;
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        auto dot = address.find('.', pos);
        std::string_view part =
            std::string_view(address).substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (part.starts_with('+')) part.remove_prefix(1);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
        part.remove_prefix(std::min(part.find_first_not_of('0'), part.size()));
        if (part.size() > 3 || (!part.empty() && std::stoi(std::string(part)) > 255)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return parts == 4;
}

error::Status set_route(core::AppType app, bool enabled) {
    if (!proxy_capable(app)) return std::unexpected(not_supported(app));
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    if (auto routed = brindle::failover::set_managed_route((*state)->db, app, enabled); !routed)
        return std::unexpected(core::CoreError::message(routed.error()));
    std::puts(ui::clean_line(ui::colors::success(tr("Proxy route", "代理路由") + " " + std::string(core::app_id(app)) +
                                                 ": " + (enabled ? tr("enabled", "开启") : tr("disabled", "关闭"))))
                  .c_str());
    return {};
}

error::Status configure(const Matches& m, core::AppType app) {
    std::optional<std::string> address = m.get("listen_address");
    if (address) {
        *address = text::trimmed(*address, text::kLineSpace);
        if (!valid_listen_address(*address))
            return std::unexpected(
                core::CoreError::invalid_input("代理监听地址必须是 localhost、0.0.0.0 或 IPv4 地址")
                    .in_english("proxy listen address must be localhost, 0.0.0.0, or an IPv4 address"));
    }
    std::optional<std::uint16_t> port;
    if (auto typed = m.get("listen_port")) {
        auto value = std::stoul(*typed);
        if (value < 1024 || value > 65535)
            return std::unexpected(core::CoreError::invalid_input("代理监听端口必须在 1024 到 65535 之间")
                                       .in_english("proxy listen port must be between 1024 and 65535"));
        if (!proxy_capable(app)) return std::unexpected(not_supported(app));
        port = static_cast<std::uint16_t>(value);
    }
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    const std::string id(core::app_id(app));
    auto refused = brindle::failover::apply_listen_change(*(*state)->db, app, {.address = address, .port = port});
    if (!refused) return std::unexpected(refused.error());
    if (*refused == brindle::failover::ListenRefusal::ProxyRunning)
        return std::unexpected(core::CoreError::message("修改监听地址前请先停止代理")
                                   .in_english("stop the proxy before changing its listen address"));
    if (*refused == brindle::failover::ListenRefusal::RouteActive)
        return std::unexpected(core::CoreError::message("修改监听端口前请先停止 " + id + " 的代理路由")
                                   .in_english("stop the " + id + " proxy route before changing its listen port"));
    if (address)
        std::puts(
            ui::clean_line(ui::colors::success(tr("Proxy listen address", "代理监听地址") + ": " + *address)).c_str());
    if (port)
        std::puts(ui::clean_line(ui::colors::success(tr("Proxy listen port", "代理监听端口") + " " + id + ": " +
                                                     std::to_string(*port)))
                      .c_str());
    return {};
}

} // namespace

namespace {

// What `proxy show` tells, gathered from the database and the recorded status.
struct ShowFacts {
    dao::ProxyConfig config;
    core::ProxyStatus status;
    std::vector<std::pair<std::string, std::uint16_t>> ports;
    bool switches[3] = {};
    std::string address;
    // Where `proxy serve` listens (or will): the running proxy's port, else the
    // shared one. The manual Claude set-up names it rather than Claude's own port
    // preference, which `proxy serve` never listens on.
    std::uint16_t serve_port = 0;

    std::uint16_t port_of(const std::string& id) const {
        for (const auto& [app, port] : ports)
            if (app == id) return port;
        return config.listen_port;
    }
};

error::Result<ShowFacts> show_facts(database::Database& db) {
    ShowFacts f;
    auto config = dao::get_proxy_config(db);
    if (!config) return std::unexpected(config.error());
    f.config = std::move(*config);
    f.status = proxy_service::recorded_proxy_status(db, false).value_or(core::ProxyStatus{});
    for (const auto& app : kProxyApps) {
        auto port = dao::get_listen_port(db, app.id);
        if (!port) return std::unexpected(port.error());
        f.ports.emplace_back(app.id, *port);
    }
    for (int i = 0; i < 3; ++i) {
        auto row = dao::get_app_proxy_config(db, kProxyApps[i].id);
        if (!row)
            return std::unexpected(
                core::CoreError::wrapping(fmt::format("读取 {} 的代理配置失败: ", kProxyApps[i].id),
                                          fmt::format("load {} proxy config failed: ", kProxyApps[i].id), row.error()));
        f.switches[i] = row->enabled;
    }
    f.address = f.status.running && !f.status.address.empty() ? f.status.address : f.config.listen_address;
    f.serve_port = f.status.running && f.status.port ? f.status.port : f.config.listen_port;
    return f;
}

std::string label(const std::string& en, const std::string& zh, const std::string& value) {
    return tr(en, zh) + ": " + value;
}

// Whether it runs, where, and its shared settings.
void add_summary(std::vector<std::string>& lines, const ShowFacts& f) {
    lines.push_back(ui::colors::highlight(tr("Local Proxy", "本地代理")));
    lines.push_back(label("Running", "运行中", f.status.running ? tr("yes", "是") : tr("no", "否")));
    lines.push_back(tr("Active routes", "活动路由") + ": Claude=" + on_off(f.switches[0]) +
                    ", Codex=" + on_off(f.switches[1]) + ", Gemini=" + on_off(f.switches[2]));
    lines.push_back(label("Listen address", "监听地址", f.address));
    for (const auto& t : proxy_service::running_takeovers()) {
        const std::string name(core::app_display_name(t.app));
        const std::string port = t.port ? std::to_string(*t.port) : tr("unknown port", "未知端口");
        lines.push_back(tr(name + " taken over by the proxy running on port " + port,
                           name + " 已由运行在端口 " + port + " 的代理接管"));
    }
    lines.push_back(tr("Mode: local proxy (manual takeover and automatic failover follow app settings)",
                       "模式：本地代理（手动接管和自动故障转移遵循各应用配置）"));
    lines.push_back(label("Retries", "重试次数", std::to_string(f.config.max_retries)));
    lines.push_back(label("Logging", "日志", f.config.enable_logging ? tr("enabled", "开启") : tr("disabled", "关闭")));
    lines.push_back(label("Timeouts (first-byte / idle / non-stream)", "超时（首字 / 空闲 / 非流式）",
                          fmt::format("{}s / {}s / {}s", f.config.streaming_first_byte_timeout,
                                      f.config.streaming_idle_timeout, f.config.non_streaming_timeout)));
}

// Each app's route: its switch, its port, and the worker serving it.
void add_app_routes(std::vector<std::string>& lines, const ShowFacts& f) {
    lines.push_back(tr("Proxy app routes:", "代理应用路由："));
    for (int i = 0; i < 3; ++i) {
        const auto& app = kProxyApps[i];
        std::string line = std::string("- ") + app.label + ": " +
                           (f.switches[i] ? tr("enabled", "开启") : tr("disabled", "关闭")) + ", " +
                           tr("configured", "配置") + " " + std::to_string(f.port_of(app.id));
        for (const auto& w : f.status.active_workers) {
            if (w.app_type != app.id) continue;
            line += ", " + tr("running", "运行") + " " + w.address + ":" + std::to_string(w.port);
            if (w.pid) line += " pid=" + std::to_string(*w.pid);
            break;
        }
        lines.push_back(line);
    }
}

// Each app's failover switch and current provider.
void add_failover_and_providers(std::vector<std::string>& lines, database::Database& db) {
    lines.push_back(tr("Auto failover:", "自动故障转移："));
    for (const auto& app : kProxyApps) {
        bool on = dao::get_proxy_flags(db, app.id).second;
        lines.push_back(
            std::string("- ") + app.label + ": " +
            (on ? tr("auto failover on", "自动故障转移开启") : tr("auto failover off", "自动故障转移关闭")));
    }
    lines.push_back("");
    lines.push_back(tr("Current providers:", "当前供应商："));
    for (core::AppType app : core::kAllApps) {
        std::string value = tr("(not set)", "（未设置）");
        auto current = database::dao::providers::get_current_provider(db, core::app_id(app));
        if (current && *current) {
            const std::string& id = **current;
            if (const std::string_view t = text::trim(id, text::kLineSpace); !t.empty()) value = t;
        }
        lines.push_back("- " + std::string(core::app_id(app)) + ": " + value);
    }
}

// The routes served, and how to set Claude up by hand or take an app over.
void add_setup(std::vector<std::string>& lines, const ShowFacts& f) {
    lines.push_back(tr("Routes:", "路由："));
    lines.push_back("- Claude: /v1/messages, /claude/v1/messages");
    lines.push_back("- Codex: /chat/completions, /v1/chat/completions, /responses, /v1/responses");
    lines.push_back("- Gemini: /v1beta/*, /gemini/v1beta/*");
    lines.push_back("");
    lines.push_back(tr("Manual Claude setup:", "Claude 手动接线："));
    lines.push_back("- ANTHROPIC_BASE_URL=http://" + f.address + ":" + std::to_string(f.serve_port));
    lines.push_back("- ANTHROPIC_AUTH_TOKEN=proxy-placeholder");
    lines.push_back(tr("- Keep the real upstream base URL and API key in the selected Claude provider inside brindle.",
                       "- 真实上游 base URL 和 API key 仍保存在 brindle 里选中的 Claude provider 中。"));
    lines.push_back("");
    lines.push_back(
        tr("Manual takeover is controlled with --takeover; automatic failover uses each app's proxy settings "
           "and failover queue.",
           "手动接管通过 --takeover 控制；自动故障转移使用各应用的代理配置和故障转移队列。"));
    lines.push_back("");
    lines.push_back(tr("Debug command", "调试命令") + ": brindle proxy serve --listen-address " +
                    f.config.listen_address + " --listen-port " + std::to_string(f.config.listen_port));
    lines.push_back(tr("Takeover command", "接管命令") + ": brindle proxy serve --takeover claude");
}

} // namespace

error::Status show() {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    database::Database& db = *(*state)->db;
    auto facts = show_facts(db);
    if (!facts) return std::unexpected(facts.error());
    std::vector<std::string> lines;
    add_summary(lines, *facts);
    lines.push_back("");
    add_app_routes(lines, *facts);
    lines.push_back("");
    add_failover_and_providers(lines, db);
    lines.push_back("");
    add_setup(lines, *facts);
    for (const auto& l : lines) std::fputs((ui::clean_line(l) + "\n").c_str(), stdout);
    return {};
}

error::Status execute(const Matches& m, OptionalApp app_option) {
    const core::AppType app = app_option.value_or(core::AppType::Claude);
    if (m.word(1) == "serve") return serve(m);
    if (m.word(1) == "show" || (m.word(1) == "config" && !m.has("listen_address") && !m.has("listen_port")))
        return show();
    if (m.word(1) == "enable" || m.word(1) == "disable") return set_route(app, m.word(1) == "enable");
    if (m.word(1) == "config") return configure(m, app);
    return not_built(m, "the proxy settings and status view");
}

} // namespace brindle::cli::commands::proxy

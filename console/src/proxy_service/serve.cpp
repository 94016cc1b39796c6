#include "proxy_service/serve.h"

#include <signal.h>

#include <fmt/format.h>

#include "database/dao/proxy.h"
#include "proxy/server.h"
#include "proxy_service/codex_takeover.h"
#include "proxy_service/runtime_sessions.h"

namespace brindle::services::proxy {

namespace dao = database::dao;

namespace {

// Base URLs this proxy may have written into live files: the configured and
// preferred ports, and the recorded session's.
std::vector<std::string> own_bases(database::Database& db) {
  std::vector<std::string> out;
  auto add = [&](const std::string& address, std::uint16_t port) {
    out.push_back(proxy_endpoint(address, port).api_base);
    out.push_back(proxy_endpoint("localhost", port).api_base);
  };
  if (auto cfg = dao::proxy::get_proxy_config(db)) add(cfg->listen_address, cfg->listen_port);
  if (auto port = dao::proxy::get_listen_port(db, "codex")) add("127.0.0.1", *port);
  for (const auto& s : load_runtime_sessions(db, false)) add(s.address, s.port);
  return out;
}

std::expected<void, std::string> set_global_switch(database::Database& db, bool on) {
  auto cfg = dao::proxy::get_global_proxy_config(db);
  if (!cfg) return std::unexpected("load global proxy config failed: " + error::error_text(cfg.error()));
  cfg->proxy_enabled = on;
  if (auto st = dao::proxy::update_global_proxy_config(db, *cfg); !st)
    return std::unexpected("update global proxy switch failed: " + error::error_text(st.error()));
  if (!on) (void)dao::proxy::clear_all_auto_failover(db);
  return {};
}

}  // namespace

std::expected<void, std::string> serve_foreground(const database::DatabasePtr& db, const ServeOptions& options,
                                                  const std::function<void(const std::string&)>& print) {
  for (const auto& app : options.takeover)
    if (app != "codex") return std::unexpected(fmt::format("proxy takeover is not supported for {}", app));

  auto cfg = dao::proxy::get_proxy_config(*db);
  if (!cfg) return std::unexpected(error::error_text(cfg.error()));
  if (options.listen_address) cfg->listen_address = *options.listen_address;
  if (options.listen_port) cfg->listen_port = *options.listen_port;

  // Signals are taken with sigwait; the server's threads inherit the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  brindle::proxy::ProxyServer server(*cfg, db);
  auto info = server.start();
  if (!info) return std::unexpected(info.error());
  (void)set_global_switch(*db, true);
  ServerStartRecord start{info->address, info->port, info->started_at};
  if (auto r = record_runtime_session(*db, start); !r) {
    (void)server.stop();
    return r;
  }

  auto stop_and_restore = [&]() -> std::expected<void, std::string> {
    auto bases = own_bases(*db);
    (void)server.stop();
    auto cleared = clear_runtime_session(*db);
    auto released = release_codex(*db, bases);
    (void)set_global_switch(*db, false);
    if (!cleared) return cleared;
    return released;
  };

  ProxyEndpoint endpoint = proxy_endpoint(info->address, info->port);
  for (const auto& app : options.takeover) {
    (void)app;  // only codex passes the check above
    if (auto r = takeover_codex(*db, endpoint); !r) {
      (void)stop_and_restore();
      return r;
    }
  }

  print("Local Proxy Running");
  print(fmt::format("Listening on http://{}:{}", info->address, info->port));
  print("Claude: /v1/messages · Codex: /v1/chat/completions + /v1/responses · Gemini: /v1beta/*");
  if (!options.takeover.empty())
    print(fmt::format("Manual takeover enabled for: {}", fmt::join(options.takeover, ", ")));
  print("Press Ctrl-C to stop the proxy.");

  int sig = 0;
  sigwait(&stop_signals, &sig);

  auto result = stop_and_restore();
  if (!result) return result;
  print("✓ Proxy stopped.");
  return {};
}

std::expected<void, std::string> reconcile_takeovers(database::Database& db) {
  std::optional<ProxyEndpoint> current;
  for (const auto& s : load_runtime_sessions(db, true)) {
    if (runtime_session_alive(s)) {
      current = proxy_endpoint(s.address, s.port);
      break;
    }
  }
  auto bases = own_bases(db);
  if (!current) (void)clear_runtime_session(db);
  return reconcile_codex(db, current, bases);
}

}  // namespace brindle::services::proxy

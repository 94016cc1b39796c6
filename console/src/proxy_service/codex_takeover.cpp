#include "proxy_service/codex_takeover.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "codex_config/codex_config.h"
#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "json/reader.h"
#include "json/writer.h"
#include "toml_edit/document.h"

namespace brindle::services::proxy {

namespace dao = database::dao;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_raw(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::expected<void, std::string> write_raw(const fs::path& p, const std::optional<std::string>& text) {
  std::error_code ec;
  if (!text) {
    fs::remove(p, ec);
    if (ec) return std::unexpected("remove " + p.filename().string() + " failed: " + ec.message());
    return {};
  }
  fs::create_directories(p.parent_path(), ec);
  fs::path tmp = p;
  tmp += ".brindle-tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *text;
    if (!out) return std::unexpected("write " + p.filename().string() + " failed");
  }
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);  // auth.json holds keys
  fs::rename(tmp, p, ec);
  if (ec) return std::unexpected("write " + p.filename().string() + " failed: " + ec.message());
  return {};
}

json::Value raw_or_null(const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); }

std::optional<std::string> string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m && m->is_string()) return m->as_string();
  return std::nullopt;
}

std::expected<void, std::string> set_enabled(database::Database& db, bool enabled) {
  auto cfg = dao::proxy::get_app_proxy_config(db, "codex");
  if (!cfg) return std::unexpected("load proxy config for codex failed: " + error::error_text(cfg.error()));
  if (cfg->enabled == enabled) return {};
  cfg->enabled = enabled;
  if (auto st = dao::proxy::update_app_proxy_config(db, *cfg); !st)
    return std::unexpected("set takeover flag for codex failed: " + error::error_text(st.error()));
  return {};
}

// The key Codex used before the takeover goes into the current provider, so the
// proxy can authenticate upstream with it.
void sync_live_token_to_provider(database::Database& db, const json::Value& live) {
  const json::Value* auth = live.find("auth");
  if (!auth) return;
  auto key = string_member(*auth, "OPENAI_API_KEY");
  if (!key) return;
  std::string trimmed = *key;
  trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
  trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
  if (trimmed.empty() || trimmed == kProxyPlaceholder) return;
  auto current = dao::providers::get_current_provider(db, "codex");
  if (!current || !*current) return;
  auto provider = dao::providers::get_provider_by_id(db, **current, "codex");
  if (!provider || !*provider) return;
  json::Value settings = (*provider)->settings_config;
  if (!settings.is_object()) settings = json::Value(json::Object{});
  json::Value& a = settings["auth"];
  if (!a.is_object()) a = json::Value(json::Object{});
  a["OPENAI_API_KEY"] = json::Value(trimmed);
  if (auto st = dao::providers::update_settings_config(db, "codex", **current, settings); !st)
    spdlog::warn("sync Codex live token to provider failed: {}", error::error_text(st.error()));
}

bool is_own_base(const std::string& url, const std::vector<std::string>& own) {
  for (const auto& b : own) {
    std::string_view u(url);
    while (!u.empty() && u.back() == '/') u.remove_suffix(1);
    if (u == b) return true;
  }
  return false;
}

// Removes the placeholder and base URLs that point at this proxy.
std::string clear_takeover_text(std::string_view config_text, const std::vector<std::string>& own) {
  auto doc = toml_edit::Document::parse(config_text);
  if (!doc) return std::string(config_text);
  auto& root = doc->root();
  auto clear_in = [&](toml_edit::Item& table) {
    if (const auto* b = table.get("base_url"); b && b->as_string() && is_own_base(*b->as_string(), own))
      table.remove("base_url");
    if (const auto* t = table.get("experimental_bearer_token"); t && t->as_string() && *t->as_string() == kProxyPlaceholder)
      table.remove("experimental_bearer_token");
  };
  if (const auto* mp = root.get("model_provider"); mp && mp->as_string()) {
    if (auto* providers = root.get("model_providers"); providers && providers->is_table_like())
      if (auto* table = providers->get(*mp->as_string()); table && table->is_table_like()) clear_in(*table);
  }
  clear_in(root);
  return doc->to_string();
}

}  // namespace

ProxyEndpoint proxy_endpoint(const std::string& address, std::uint16_t port) {
  std::string host = address;
  if (host == "0.0.0.0") host = "127.0.0.1";
  else if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  ProxyEndpoint e;
  e.origin = "http://" + host + ":" + std::to_string(port);
  e.api_base = e.origin + "/v1";
  return e;
}

std::string set_proxy_base_url(std::string_view config_text, std::string_view base_url) {
  auto doc = toml_edit::Document::parse(config_text);
  if (!doc) return std::string(config_text);
  auto& root = doc->root();
  bool done = false;
  if (const auto* mp = root.get("model_provider"); mp && mp->as_string()) {
    std::string id = *mp->as_string();
    if (!root.get("model_providers")) root.set("model_providers", toml_edit::Item::table());
    auto* providers = root.get("model_providers");
    if (providers->is_table()) {
      if (!providers->get(id)) providers->set(id, toml_edit::Item::table());
      auto* table = providers->get(id);
      if (table->is_table()) {
        table->set("base_url", toml_edit::Item::string(std::string(base_url)));
        done = true;
      }
    }
  }
  if (!done) root.set("base_url", toml_edit::Item::string(std::string(base_url)));
  return doc->to_string();
}

bool codex_taken_over() {
  auto live = codex_config::read_codex_live_settings();
  if (!live) return false;
  if (const json::Value* auth = live->find("auth"))
    if (string_member(*auth, "OPENAI_API_KEY") == std::string(kProxyPlaceholder)) return true;
  auto config = string_member(*live, "config");
  auto bearer = codex_config::extract_bearer_token(config.value_or(""));
  return bearer && *bearer == kProxyPlaceholder;
}

std::expected<void, std::string> takeover_codex(database::Database& db, const ProxyEndpoint& endpoint) {
  auto backup = dao::proxy::get_live_backup(db, "codex");
  if (!backup) return std::unexpected("load live backup for codex failed: " + error::error_text(backup.error()));
  auto live = codex_config::read_codex_live_settings();
  if (!live) return std::unexpected("read Codex live config failed: " + error::error_text(live.error()));
  if (!*backup) {
    // The files exactly as they are, so that the release gives them back byte for byte.
    json::Value saved = *live;
    if (!saved.is_object()) saved = json::Value(json::Object{});
    saved["files"] = json::Value::object({{"auth.json", raw_or_null(read_raw(codex_config::get_codex_auth_path()))},
                                          {"config.toml", raw_or_null(read_raw(codex_config::get_codex_config_path()))}});
    if (auto st = dao::proxy::save_live_backup(db, "codex", json::to_string(saved)); !st)
      return std::unexpected("save codex live backup failed: " + error::error_text(st.error()));
  }
  sync_live_token_to_provider(db, *live);
  json::Value value = live->is_object() ? *live : json::Value(json::Object{});
  json::Value& auth = value["auth"];
  if (!auth.is_object()) auth = json::Value(json::Object{});
  auth["OPENAI_API_KEY"] = json::Value(kProxyPlaceholder);
  std::string config = string_member(value, "config").value_or("");
  value["config"] = json::Value(set_proxy_base_url(config, endpoint.api_base));
  if (auto st = codex_config::write_codex_live_atomic(value["auth"], value["config"].as_string()); !st)
    return std::unexpected("write Codex live config failed: " + error::error_text(st.error()));
  return set_enabled(db, true);
}

std::expected<void, std::string> release_codex(database::Database& db, const std::vector<std::string>& own_bases) {
  auto backup = dao::proxy::get_live_backup(db, "codex");
  if (!backup) return std::unexpected("load live backup for codex failed: " + error::error_text(backup.error()));
  if (*backup) {
    auto saved = json::parse((*backup)->original_config);
    if (!saved) return std::unexpected("parse codex live backup failed: " + saved.error().to_string());
    if (const json::Value* files = saved->find("files"); files && files->is_object()) {
      auto text_of = [&](std::string_view name) -> std::optional<std::string> {
        return string_member(*files, name);
      };
      if (auto r = write_raw(codex_config::get_codex_auth_path(), text_of("auth.json")); !r) return r;
      if (auto r = write_raw(codex_config::get_codex_config_path(), text_of("config.toml")); !r) return r;
    } else {
      auto config = string_member(*saved, "config");
      const json::Value* auth = saved->find("auth");
      if (auto st = codex_config::write_codex_live_atomic(auth ? std::optional<json::Value>(*auth) : std::nullopt, config);
          !st)
        return std::unexpected("write Codex live config failed: " + error::error_text(st.error()));
    }
    if (auto st = dao::proxy::delete_live_backup(db, "codex"); !st)
      return std::unexpected("delete codex live backup failed: " + error::error_text(st.error()));
  } else if (codex_taken_over()) {
    auto live = codex_config::read_codex_live_settings();
    if (!live) return std::unexpected("read Codex live config failed: " + error::error_text(live.error()));
    json::Value value = *live;
    if (json::Value* auth = value.find("auth"); auth && auth->is_object() &&
                                                string_member(*auth, "OPENAI_API_KEY") == std::string(kProxyPlaceholder))
      auth->as_object().erase("OPENAI_API_KEY");
    std::optional<std::string> config;
    if (auto c = string_member(value, "config")) config = clear_takeover_text(*c, own_bases);
    if (auto st = codex_config::write_codex_live_atomic(value.find("auth") ? std::optional<json::Value>(*value.find("auth"))
                                                                              : std::nullopt,
                                                        config);
        !st)
      return std::unexpected("write Codex live config failed: " + error::error_text(st.error()));
  }
  return set_enabled(db, false);
}

std::expected<void, std::string> reconcile_codex(database::Database& db, const std::optional<ProxyEndpoint>& current,
                                                 const std::vector<std::string>& own_bases) {
  auto backup = dao::proxy::get_live_backup(db, "codex");
  bool has_backup = backup && *backup;
  if (!has_backup && !codex_taken_over()) return {};
  if (!current) return release_codex(db, own_bases);
  // A proxy serves: keep the takeover, pointed at where it listens now.
  auto live = codex_config::read_codex_live_settings();
  if (!live) return std::unexpected("read Codex live config failed: " + error::error_text(live.error()));
  auto config = string_member(*live, "config").value_or("");
  std::string fixed = set_proxy_base_url(config, current->api_base);
  if (fixed == config) return {};
  if (auto st = codex_config::write_codex_config_text(fixed); !st)
    return std::unexpected("write Codex config.toml failed: " + error::error_text(st.error()));
  return {};
}

}  // namespace brindle::services::proxy

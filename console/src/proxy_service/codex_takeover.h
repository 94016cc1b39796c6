// Codex's live files while the proxy serves Codex: auth.json carries the
// placeholder credential and config.toml points the active provider table at the
// proxy; the files as they were are kept in proxy_live_backup and written back
// byte for byte on release.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"

namespace brindle::services::proxy {

inline constexpr std::string_view kProxyPlaceholder = "PROXY_MANAGED";

struct ProxyEndpoint {
  std::string origin;    // "http://127.0.0.1:15721"
  std::string api_base;  // origin + "/v1"
};
ProxyEndpoint proxy_endpoint(const std::string& address, std::uint16_t port);

// The active provider table's base_url (or the top-level one) set to `base_url`;
// text that is not TOML comes back unchanged.
std::string set_proxy_base_url(std::string_view config_text, std::string_view base_url);

// Codex's live files carry the placeholder credential.
bool codex_taken_over();

std::expected<void, std::string> takeover_codex(database::Database& db, const ProxyEndpoint& endpoint);
// Gives Codex its own files back: the backup when there is one, else the
// placeholder and the base URLs of this proxy (`own_bases`) are removed; any
// other address, a local model server included, stays.
std::expected<void, std::string> release_codex(database::Database& db, const std::vector<std::string>& own_bases);
// Start-up repair: with a proxy serving (`current`), a takeover pointing at an
// earlier port is rewritten to it; without one, the takeover is released.
std::expected<void, std::string> reconcile_codex(database::Database& db, const std::optional<ProxyEndpoint>& current,
                                                 const std::vector<std::string>& own_bases);

}  // namespace brindle::services::proxy

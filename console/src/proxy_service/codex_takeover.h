// Codex's side of the takeover: auth.json carries the placeholder credential and
// the active provider table of config.toml points at the proxy ("/v1" under its
// origin); the writers that put a value back for a provider; the clearing of a
// takeover and the Codex rules of detection and credential copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/provider.h"
#include "json/value.h"
#include "proxy_service/live_terms.h"

namespace brindle::proxy_service {

// The active provider table's base_url (or the top-level one) set to `base_url`;
// text that is not TOML comes back unchanged.
std::string set_proxy_base_url(std::string_view config_text, std::string_view base_url);

Expected<json::Value> read_codex_live();
void apply_codex_takeover(json::Value& value, std::string_view api_base);

Expected<> write_codex_live(const json::Value& value);
// With a provider record: its model catalog completes the value, and an official
// sign-in (or the keep-official-login setting) keeps auth.json and moves the
// credential into config.toml instead.
Expected<> write_codex_live_for_provider(const json::Value& value, const std::optional<core::Provider>& provider);
// config.toml alone, with the credential of `auth` as the provider's bearer token.
Expected<> write_codex_config_with_bearer(const json::Value& value);

Expected<> clear_codex_takeover(json::Value& value, const OwnAddresses& own);
bool codex_value_taken_over(const json::Value& value);
// auth.OPENAI_API_KEY trimmed, when it is a real key.
std::optional<std::string> codex_live_credential(const json::Value& value);

} // namespace brindle::proxy_service

// The live configuration of the three tools the proxy can take over (Claude
// Code's settings.json, Codex's auth.json + config.toml, Gemini CLI's .env) as
// one JSON value per tool, and the per-tool rules on it: the takeover rewrite,
// the clearing of a takeover, the detection of the placeholder and the copy of
// a real credential into the current provider.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/enums.h"
#include "core/provider.h"
#include "database/database.h"
#include "json/value.h"
#include "proxy_service/live_terms.h"

namespace brindle::proxy_service {

inline constexpr std::array<core::AppType, 3> kTakeoverApps = {core::AppType::Claude, core::AppType::Codex,
                                                               core::AppType::Gemini};

bool is_takeover_app(core::AppType app);
// "claude", "codex" or "gemini" (exact); else "proxy takeover not supported for app: {app}".
Expected<core::AppType> takeover_app_from_str(std::string_view app);
// "proxy takeover is not supported for <app>", in the language of the interface.
std::string takeover_unsupported(core::AppType app);

// Where the proxy listens, as written into the tools' files.
struct ProxyEndpoint {
    std::string origin;   // "http://127.0.0.1:15721"
    std::string api_base; // origin + "/v1"
};
ProxyEndpoint proxy_endpoint(const std::string& address, std::uint16_t port);

Expected<json::Value> read_live_config(core::AppType app);
Expected<> write_live_config(core::AppType app, const json::Value& value);

// Claude's model slots and the takeover rewrite of settings.json.
using ModelEntries = std::vector<std::pair<std::string, std::string>>;
ModelEntries claude_model_entries(const json::Value& value);
void apply_claude_takeover(json::Value& value, std::string_view origin, bool managed, const ModelEntries& entries);
// GitHub Copilot and ChatGPT-account providers: the proxy signs in for them.
bool targets_managed_account(const core::Provider& provider);

void apply_gemini_takeover(json::Value& value, std::string_view origin);

// The tool's rewrite for the takeover. Claude with a provider record takes its
// model slots from the provider's live settings when it is a managed-account one.
Expected<> apply_takeover_to_live(database::Database& db, core::AppType app, json::Value& value,
                                  const ProxyEndpoint& endpoint, const std::optional<core::Provider>& provider);

// Removes the placeholder credential and this proxy's address from a value.
Expected<> clear_takeover_in_value(core::AppType app, json::Value& value, const OwnAddresses& own);
// The same on the live files; unreadable files are left alone.
Expected<> clear_takeover_from_live(core::AppType app, const OwnAddresses& own);

// Whether the tool's live files (or a value of them) carry the placeholder credential.
bool live_config_taken_over(core::AppType app);
bool live_value_taken_over(core::AppType app, const json::Value& value);

// Copies a real credential found in the live value into the current provider,
// so that the provider keeps working once the files carry the placeholder.
Expected<> sync_live_token_to_provider(database::Database& db, core::AppType app, const json::Value& value);

// The current provider of the app (device choice checked against the database).
Expected<std::optional<core::Provider>> load_effective_current_provider(database::Database& db, core::AppType app);
// The live value a provider gives the app, with the app's common snippet when
// it applies; `for_restore` names it, when it fails, as what a restore writes back.
Expected<json::Value> build_live_snapshot_from_provider(database::Database& db, core::AppType app,
                                                        const core::Provider& provider, bool for_restore = false);
// Official Codex providers share the "custom" session bucket when unified history is on.
Expected<> apply_codex_unified_session_bucket(core::AppType app, const core::Provider& provider, json::Value& settings);

} // namespace brindle::proxy_service

// What a provider's settings give for its tool's live files, the copy of the
// live files taken before a write (restored on rollback), and the write plan:
// prepared (read, merge, check: nothing written) and then applied.
#pragma once

#include <filesystem>
#include <map>
#include <vector>
#include <optional>
#include <string>
#include <variant>

#include "core/openclaw.h"
#include "core/provider.h"
#include "gemini_config/gemini_config.h"
#include "json/value.h"
#include "services/provider/live_merge.h"
#include "services/provider/provider_settings.h"
#include "yaml_section/yaml_section.h"
#include "error/errors.h"

namespace brindle::services::provider {

// A JSON file's value, none when it does not exist.
error::Result<std::optional<json::Value>> read_json_if_exists(const std::filesystem::path& path);

// ---- Live snapshot (rollback copy) --------------------------------------------
// Each file of the tool as it was: its exact bytes, or none when it did not
// exist. Restoring writes those bytes back (or deletes the file), so a rollback
// leaves every file byte for byte as it was.
struct LiveSnapshot {
    core::AppType app = core::AppType::Claude;
    std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> files;
};

error::Result<LiveSnapshot> capture_live_snapshot(core::AppType app);
error::Status restore_live_snapshot(const LiveSnapshot& snapshot);

// ---- Live value of a provider ---------------------------------------------------
// The snippet applies when the caller asks for it, it is not blank and the
// provider's `commonConfigEnabled` is true; the settings are used as stored otherwise.
bool common_config_applies(const core::Provider& provider, const std::optional<std::string>& snippet,
                           bool apply_common);
error::Result<json::Value> build_live_snapshot(core::AppType app, const core::Provider& provider,
                                               const std::optional<std::string>& snippet, bool apply_common);

// Whether a Gemini provider signs in with Google rather than a key.
bool gemini_uses_sign_in(const core::Provider& provider);

// ---- Write plans -------------------------------------------------------------------
enum class CodexAuthAction { Keep, Write, Delete };

struct LiveWritePlan {
    enum class Kind { Skip, Claude, Codex, Gemini, GeminiAuthOnly, OpenCode, OpenClaw, Hermes };
    Kind kind = Kind::Skip;
    json::Value document;               // Claude / Gemini settings, opencode.json, OpenClaw `models`,
                                        // Hermes `custom_providers`
    std::string config_text;            // Codex config.toml
    std::optional<json::Value> catalog; // Codex model catalog
    CodexAuthAction auth_action = CodexAuthAction::Keep;
    json::Value auth;          // Codex auth.json for Write
    gemini_config::EnvMap env; // Gemini .env
    bool gemini_api_key_mode = true;
    std::vector<yaml_section::ItemForm> hermes_added; // forms of the entries `custom_providers` gains
};

// A switch writes over the files of the provider it replaces: `holder` is that
// provider as stored before the switch (none when the files hold no known
// provider). Values still as the holder left them take the new provider's
// without a question, and provider keys the new provider lacks leave the files.
struct ReplacedProvider {
    const core::Provider* holder = nullptr;
};

namespace live_merge {
error::Result<LiveWritePlan>
prepare_live_write(core::AppType app, const core::Provider& provider, const core::Provider* previous,
                   const std::optional<std::string>& snippet, const std::optional<std::string>& previous_snippet,
                   bool apply_common, const LiveConflictPolicy& policy, const ReplacedProvider* replaced = nullptr);
} // namespace live_merge

// Writes a plan: Codex catalog, auth.json, config.toml (config.toml failing puts
// auth.json back); Gemini .env, settings.json, device auth type.
error::Status apply_live_write_plan(const LiveWritePlan& plan);
error::Status set_gemini_auth_type(bool api_key_mode);
// Prepares and applies at once (sync flows).
error::Status write_provider_to_live(core::AppType app, const core::Provider& provider,
                                     const LiveConflictPolicy& policy);
error::Status write_provider_to_live(core::AppType app, const core::Provider& provider,
                                     const std::optional<std::string>& snippet, const LiveConflictPolicy& policy);

} // namespace brindle::services::provider

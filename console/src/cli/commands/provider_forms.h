// The per-tool settings forms of the interactive provider commands, the
// builders that turn Hermes, OpenCode and OpenClaw answers into the tool's
// provider object, and the summary block shown before a save.
//
// A form starts from the provider's current settingsConfig (absent for a new
// provider), keeps every key it does not own, and returns the new object; it
// never writes anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/provider_input.h"

namespace brindle::cli::commands::provider_input {

// The tool's settings form on `settings` (absent or a non-object: a new one).
error::Result<ProviderSettingsInput> prompt_settings_for_app(core::AppType app, const json::Value* settings,
                                                             const core::ProviderMeta* meta, bool codex_official);
error::Result<ProviderSettingsInput> prompt_new_provider_settings(core::AppType app);

// ---- forms ------------------------------------------------------------------------
error::Result<ProviderSettingsInput> prompt_claude_settings(const json::Value* settings,
                                                            const core::ProviderMeta* meta);
error::Result<ProviderSettingsInput> prompt_codex_settings(const json::Value* settings);
// Asks nothing: keeps the stored sign-in, drops the provider keys of the config.
error::Result<json::Value> prompt_codex_official_settings(const json::Value* settings);
error::Result<ProviderSettingsInput> prompt_gemini_settings(const json::Value* settings);
error::Result<ProviderSettingsInput> prompt_hermes_settings(const json::Value* settings);
error::Result<ProviderSettingsInput> prompt_openclaw_settings(const json::Value* settings);
error::Result<ProviderSettingsInput> prompt_opencode_settings(const json::Value* settings);

// ---- builders ------------------------------------------------------------------------
// The stored settings object to start a form's result from, or an empty object.
json::Value copy_or_empty(const json::Value* settings);
// The four Hermes API modes exactly, else "chat_completions".
std::string normalize_hermes_api_mode(std::string_view text);
error::Result<json::Value> validate_hermes_models(const json::Value& models);
// A finite, non-negative decimal is stored as a float; anything else removes the key.
void set_rate_limit_delay(json::Value& object, std::string_view text);
error::Result<json::Value> build_hermes_settings(const json::Value* current, std::string_view api_mode,
                                                 std::string_view base_url, std::string_view api_key,
                                                 const json::Value& models, std::string_view rate_limit_delay);

struct OpenCodeAnswers {
    std::string package;
    std::string api_key;
    std::string base_url;
    std::string model_id;
    std::string model_name;
    std::string context_limit;
    std::string output_limit;
    std::optional<std::string> previous_model_id;
};
json::Value build_opencode_settings(const json::Value* current, const OpenCodeAnswers& answers);
// Digits with an optional "+" become a number; anything else removes the key.
void set_json_u64_from_text(json::Value& object, std::string_view key, std::string_view text);
// A size as a form shows it and a user types it ("128000", "128k", "1.5m",
// "200_000"): the count, or none when the text is no size above zero or is
// not wholly a size ("12x", "1e5", "200 tokens").
std::optional<std::uint64_t> read_token_count(std::string_view text);
// A whole number (0 included) or such a size.
std::optional<std::uint64_t> read_size(std::string_view text);
// The model id with the most non-empty `limit`/`options` objects; ties: smallest id.
std::optional<std::string> pick_default_model(const json::Value& models);

error::Result<json::Value> validate_openclaw_models(const json::Value& models);
error::Result<json::Value> build_openclaw_settings(const json::Value* current, std::string_view api,
                                                   std::string_view api_key, std::string_view base_url,
                                                   bool send_user_agent, const json::Value* models);

// ---- summary -------------------------------------------------------------------------
// The block printed before a save; keys appear only masked.
std::string provider_summary(const core::Provider& provider, core::AppType app);
void print_provider_summary(const core::Provider& provider, core::AppType app);

// Labels of the API format ids in the selection lists and the summary.
std::string claude_api_format_label(std::string_view id);
std::string codex_api_format_label(std::string_view id);

} // namespace brindle::cli::commands::provider_input

// Common config snippets: a piece of a tool's configuration kept in its live files
// whatever provider is current. The snippet is merged over a provider's settings
// when they are written live and taken out again before settings are stored.
// Claude snippets match the whole settings object, Gemini snippets the `env`
// variables, Codex snippets (TOML) the document in the settings' `config` text,
// edited with its layout kept; the other additive tools only store and extract
// theirs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/provider.h"
#include "json/value.h"
#include "error/errors.h"
#include "toml_edit/document.h"

namespace brindle::services::provider {

error::Status validate_common_config_snippet(core::AppType app, const std::optional<std::string>& text);
error::Result<std::string> extract_common_config_snippet(core::AppType app, const json::Value& settings);
// Whether the tool's live settings carry the snippet; with a broken stored
// snippet, whether the live settings differ from the provider's own.
bool current_provider_uses_common_config(core::AppType app, const core::Provider& provider,
                                         std::string_view previous_snippet);

namespace common_config {

error::Result<json::Value> parse_json_snippet(core::AppType app, std::string_view trimmed_text, bool normalize_models);

// Structural rules on JSON values: arrays match ignoring order (each expected
// element takes its own actual element), objects by their expected keys, numbers
// only of the same kind.
bool json_contains(const json::Value& actual, const json::Value& expected);
void merge_json(json::Value& target, const json::Value& incoming);
void strip_json(json::Value& target, const json::Value& snippet);

// TOML counterparts: table-likes (tables and inline tables) compare key by key,
// arrays ignore order, strings compare their content whatever the quoting.
error::Result<toml_edit::Document> parse_toml_snippet(std::string_view trimmed_text);
bool toml_item_contains(const toml_edit::Item& actual, const toml_edit::Item& expected);
bool toml_value_matches(const toml_edit::Item& actual, const toml_edit::Item& expected);
void merge_toml_table(toml_edit::Item& target, const toml_edit::Item& incoming);
void strip_toml_table(toml_edit::Item& target, const toml_edit::Item& snippet);

bool snippet_is_applied(core::AppType app, const json::Value& settings, std::string_view snippet);
json::Value apply_common_config(core::AppType app, const core::Provider& provider,
                                const std::optional<std::string>& snippet, bool enabled);
error::Result<json::Value> remove_common_config(core::AppType app, const json::Value& settings,
                                                std::string_view snippet);
json::Value strip_common_config_or_fallback(core::AppType app, const core::Provider& provider,
                                            const json::Value& settings, const std::optional<std::string>& snippet,
                                            const std::optional<json::Value>& fallback);
json::Value strip_live_settings_for_provider(core::AppType app, const core::Provider& provider,
                                             const json::Value& settings, const std::optional<std::string>& snippet);
void normalize_provider_before_save(core::AppType app, core::Provider& provider,
                                    const std::optional<std::string>& snippet);
void infer_and_normalize_provider(core::AppType app, core::Provider& provider,
                                  const std::optional<std::string>& snippet);

} // namespace common_config
} // namespace brindle::services::provider

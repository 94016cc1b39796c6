// OpenClaw's agents.defaults as an editable text form and back, shared by the
// command line and the terminal UI so both store the same JSON for the same
// input: number texts become JSON numbers, other text becomes a string, a
// blank field removes its key unless the key held a value the text could not
// show, and the deprecated `timeout` key becomes `timeoutSeconds` on save.
// The three number fields refuse other text before anything is saved
// (`first_non_number_field`): OpenClaw reads them as numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/openclaw.h"
#include "json/value.h"
// The forms' fields are trimmed with text::unicode_trim by those who read them.
#include "text/text.h"

namespace brindle::cli::commands::openclaw_form_normalization {

struct AgentsRuntimeForm {
    std::string primary_model;
    std::vector<std::string> fallbacks;
    std::string workspace;
    std::string timeout;
    std::string context_tokens;
    std::string max_concurrent;
    std::optional<json::Value> timeout_seconds_seed;
    std::optional<json::Value> context_tokens_seed;
    std::optional<json::Value> max_concurrent_seed;
    json::OrderedMap<json::Value> other_keys;
    json::OrderedMap<json::Value> model_other_keys;
    std::optional<json::OrderedMap<core::OpenClawModelCatalogEntry>> models;
    bool legacy_timeout = false;
};

// A JSON number for the whole text (not trimmed here), or none.
std::optional<json::Value> parse_json_number(std::string_view text);
std::string value_to_form_text(const std::optional<json::Value>& value);
std::string scalar_to_form_text(const std::optional<json::Value>& value);
void apply_number_field(json::OrderedMap<json::Value>& map, std::string_view key, std::string_view text,
                        const std::optional<json::Value>& seed);

// The number fields of the form, in form order.
enum class NumberField { Timeout, ContextTokens, MaxConcurrent };
// True for a text that is blank or a number once trimmed: what a number field
// may hold.
bool is_blank_or_number(std::string_view text);
// The first number field whose text is neither blank nor a number. Saved as it
// is, such a text would reach openclaw.json as a string where OpenClaw reads a
// number, so the front ends refuse it with the field's error.
std::optional<NumberField> first_non_number_field(const AgentsRuntimeForm& form);
// The first number field of a whole agents.defaults value given to be saved that
// holds anything but a number (or a text of one): a list, an object, true, null.
std::optional<NumberField> first_non_number_value(const core::OpenClawAgentsDefaults& defaults);

AgentsRuntimeForm agents_runtime_form_from_defaults(const std::optional<core::OpenClawAgentsDefaults>& defaults);
bool has_invalid_legacy_timeout(const AgentsRuntimeForm& form);
core::OpenClawAgentsDefaults apply_agents_runtime_form(const AgentsRuntimeForm& form);

// Entries trimmed of Unicode white space; blank ones dropped; order and
// duplicates kept.
std::vector<std::string> normalize_text_list(const std::vector<std::string>& items);

} // namespace brindle::cli::commands::openclaw_form_normalization

// The command handlers and the terminal UI name it beside the commands.
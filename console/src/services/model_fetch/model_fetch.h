// Asking an upstream API which models it serves: the candidate list URLs of
// the OpenAI, Anthropic-compatible and Gemini conventions, the headers of each,
// and the ids read from the answer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace brindle::services::model_fetch {

enum class ModelHeaderStyle { Bearer, Anthropic, Google };

std::vector<std::string> model_list_urls(const std::string& base_url, bool anthropic_style);
std::vector<std::string> extract_model_ids(const json::Value& answer);
// The ids, or the error text of the last candidate tried.
std::expected<std::vector<std::string>, std::string>
fetch_provider_models(const std::string& base_url, const std::optional<std::string>& api_key, ModelHeaderStyle style);

// The ChatGPT Codex backend's model list, read whatever its shape.
struct CodexModelEntry {
    std::string id;
    std::string owner;
};
std::optional<std::string> first_text_field(const json::Object& object, std::initializer_list<std::string_view> keys);
void push_model_entry(std::vector<CodexModelEntry>& entries, const json::Value& value, const std::string* key);
std::vector<CodexModelEntry> parse_model_entries(const json::Value& answer);

} // namespace brindle::services::model_fetch

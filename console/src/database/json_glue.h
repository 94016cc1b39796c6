// The few places where the database reads or rewrites JSON text itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brindle::database::json_glue {

// For provider metadata whose "usage_script" object has "template_type" "copilot":
// the compact text with "github_copilot" instead. Nothing for any other text.
std::optional<std::string> rename_copilot_usage_template(std::string_view meta);

} // namespace brindle::database::json_glue

#include <set>

namespace brindle::database::json_glue {
// A JSON array of texts; nothing when the text is not one.
std::optional<std::set<std::string>> parse_string_set(std::string_view text);
// Compact JSON array of the texts in ascending order.
std::string string_set_to_json(const std::set<std::string>& ids);
} // namespace brindle::database::json_glue

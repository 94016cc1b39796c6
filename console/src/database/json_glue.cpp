#include "database/json_glue.h"

namespace brindle::database::json_glue {

std::optional<std::string> rename_copilot_usage_template(std::string_view) { return std::nullopt; }

}  // namespace brindle::database::json_glue

namespace brindle::database::json_glue {
std::optional<std::set<std::string>> parse_string_set(std::string_view) { return std::nullopt; }
std::string string_set_to_json(const std::set<std::string>&) { return "[]"; }
}  // namespace brindle::database::json_glue

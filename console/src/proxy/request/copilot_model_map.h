// Claude model names in the form GitHub Copilot lists them: "claude-sonnet-4-5-
// 20250929" -> "claude-sonnet-4.5", "[1m]" -> "-1m"; and, given the account's
// model list, the best listed model of the same family for a name Copilot
// does not know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace brindle::proxy::request::copilot_model_map {

struct CopilotModel {
    std::string id;
    std::string name;
    std::string vendor;
    bool model_picker_enabled = false;
};

std::optional<std::string> normalize_claude_model_name(std::string_view model);
json::Value normalize_request_model(json::Value body);
std::optional<std::string> resolve_available_model(std::string_view requested, const std::vector<CopilotModel>& models);
// (major, minor) of the family version in a model id.
std::optional<std::pair<std::uint32_t, std::uint32_t>> model_family_version(std::string_view id);

} // namespace brindle::proxy::request::copilot_model_map

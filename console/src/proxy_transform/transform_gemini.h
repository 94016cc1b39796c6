#pragma once
// Anthropic Messages <-> Gemini generateContent. Requests replay recorded model
// turns (with their thought signatures) from the shadow store, which they only
// read (the caller marks the session used); answers get synthetic ids for id-less
// function calls, repaired arguments and are recorded.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "json/value.h"
#include "proxy_transform/errors.h"
#include "proxy_transform/gemini_shadow.h"

namespace brindle::proxy_transform::transform_gemini {

using gemini_shadow::GeminiShadow;
using gemini_shadow::GeminiShadowToolCall;
using gemini_shadow::GeminiShadowTurn;

// Tool name -> (property names in declaration order, required names).
struct DeclaredParams {
    std::vector<std::string> properties;
    std::vector<std::string> required;
};
using DeclaredToolParams = std::unordered_map<std::string, DeclaredParams>;
DeclaredToolParams declared_tool_params(const json::Value& body);

constexpr std::string_view kSyntheticPrefix = "gemini_synth_";
std::string synthesize_call_id();
inline std::string new_synthetic_call_id() {
    return synthesize_call_id();
}
// A non-empty string id that is not synthetic.
bool is_real_call_id(const json::Value* id);

JsonResult anthropic_to_gemini(json::Value body, const GeminiShadow* store,
                               const std::optional<std::string>& provider_id,
                               const std::optional<std::string>& session_id);
JsonResult gemini_to_anthropic(json::Value body, GeminiShadow* store, const std::optional<std::string>& provider_id,
                               const std::optional<std::string>& session_id, const DeclaredToolParams* declared);

void rectify_function_call_args(json::Array& parts, const DeclaredToolParams* declared);
json::Value gemini_usage_to_anthropic(const json::Value* usage_metadata);

std::optional<GeminiShadowToolCall> tool_call_from_part(const json::Value& part);
std::optional<std::pair<std::string, json::Value>>
nested_parameter_value(std::string_view name, const json::Value& args, const json::Value& parameters);
std::optional<json::Array> strip_synthetic_call_ids(const json::Value& content);

} // namespace brindle::proxy_transform::transform_gemini

namespace brindle::proxy_transform::streaming_gemini {
// The text after the last ':' (the whole text without one).
std::string_view last_colon_segment(std::string_view name);
} // namespace brindle::proxy_transform::streaming_gemini

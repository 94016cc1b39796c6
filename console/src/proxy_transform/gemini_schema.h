#pragma once
// Anthropic tool schemas -> Gemini function declarations. Gemini accepts a
// restricted schema dialect in "parameters" or a full JSON Schema in
// "parametersJsonSchema"; a schema goes to the first only when it fits whole.
#include "json/value.h"

namespace brindle::proxy::providers::gemini_schema {

bool is_declarable_tool(const json::Value& tool);
json::Value build_function_declarations(const json::Array& tools);  // array
json::Value clean_json_schema(json::Value schema);
bool needs_json_schema(const json::Value& schema);
json::Value sanitize_schema(json::Value schema);

}  // namespace brindle::proxy::providers::gemini_schema

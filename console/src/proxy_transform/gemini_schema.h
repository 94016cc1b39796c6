#pragma once
// Anthropic tool schemas -> Gemini function declarations. Gemini accepts a
// restricted schema dialect in "parameters" or a full JSON Schema in
// "parametersJsonSchema"; a schema goes to the first only when it fits whole.
#include "json/value.h"

namespace brindle::proxy_transform::gemini_schema {

bool is_declarable_tool(const json::Value& tool);
json::Value build_function_declarations(const json::Array& tools); // array
json::Value clean_json_schema(json::Value schema);
bool needs_json_schema(const json::Value& schema);
json::Value sanitize_schema(json::Value schema);

// "$schema" and "$id" removed at every schema position.
inline json::Value strip_schema_identifiers(json::Value schema) {
    return clean_json_schema(std::move(schema));
}
// True when the schema uses anything outside Gemini's dialect.
inline bool has_unsupported_keywords(const json::Value& schema) {
    return needs_json_schema(schema);
}

} // namespace brindle::proxy_transform::gemini_schema

/*
 * Converts between JSON text and C++ values without keeping state; both parsing functions answer
 * nullopt when the text does not have the shape they need.
 */
#include "database/json_glue.h"

#include "json/reader.h"
#include "json/writer.h"

namespace brindle::database::json_glue {

std::optional<std::string> rename_copilot_usage_template(std::string_view meta) {
    auto v = json::parse(meta);
    if (!v || !v->is_object()) return std::nullopt;
    json::Value* script = v->find("usage_script");
    if (!script || !script->is_object()) return std::nullopt;
    json::Value* type = script->find("template_type");
    // A template already renamed ends here too, so nullopt also means there is nothing to change.
    if (!type || !type->is_string() || type->as_string() != "copilot") return std::nullopt;
    *type = json::Value("github_copilot");
    // `type` points into `v`, so the whole document is written out with only that value changed.
    return json::to_string(*v);
}

std::optional<std::set<std::string>> parse_string_set(std::string_view text) {
    auto v = json::parse(text);
    if (!v || !v->is_array()) return std::nullopt;
    std::set<std::string> out;
    for (const auto& item : v->as_array()) {
        // One item that is not a string rejects the whole array; repeated strings collapse into
        // one.
        if (!item.is_string()) return std::nullopt;
        out.insert(item.as_string());
    }
    return out;
}

std::string string_set_to_json(const std::set<std::string>& ids) {
    json::Array arr;
    // The set is sorted, so equal sets give equal text.
    for (const auto& id : ids) arr.emplace_back(id);
    return json::to_string(json::Value(std::move(arr)));
}

} // namespace brindle::database::json_glue

#include "proxy_transform/gemini_schema.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "proxy_transform/jx.h"
#include "proxy_transform/selectors.h"

namespace brindle::proxy_transform::gemini_schema {

using json::Array;
using json::Object;
using json::Value;

namespace {

constexpr std::array<std::string_view, 22> kDialect = {
    "type",        "enum",          "title",         "items",           "anyOf",     "format",
    "pattern",     "example",       "default",       "minimum",         "maximum",   "nullable",
    "maxItems",    "minItems",      "required",      "minLength",       "maxLength", "properties",
    "description", "minProperties", "maxProperties", "propertyOrdering"};

bool in_dialect(std::string_view key) {
    return std::find(kDialect.begin(), kDialect.end(), key) != kDialect.end();
}

} // namespace

bool is_declarable_tool(const Value& tool) {
    return is_not_batch_tool(tool);
}

Value clean_json_schema(Value schema) {
    if (Array* a = schema.if_array()) {
        for (auto& e : *a) e = clean_json_schema(std::move(e));
        return schema;
    }
    Object* o = schema.if_object();
    if (!o) return schema;
    o->erase("$schema");
    o->erase("$id");
    if (Value* props = o->find("properties"); props && props->is_object())
        for (auto& [k, v] : props->as_object()) v = clean_json_schema(std::move(v));
    if (Value* items = o->find("items")) *items = clean_json_schema(std::move(*items));
    for (std::string_view key : {"anyOf", "oneOf", "allOf", "prefixItems"})
        if (Value* list = o->find(key); list && list->is_array())
            for (auto& e : list->as_array()) e = clean_json_schema(std::move(e));
    for (std::string_view key : {"not", "if", "then", "else", "additionalProperties"})
        if (Value* v = o->find(key)) *v = clean_json_schema(std::move(*v));
    return schema;
}

bool needs_json_schema(const Value& schema) {
    if (const Array* a = schema.if_array())
        return std::any_of(a->begin(), a->end(), [](const Value& e) { return needs_json_schema(e); });
    const Object* o = schema.if_object();
    if (!o) return false;
    for (const auto& [k, v] : *o)
        if (!in_dialect(k)) return true;
    if (const Value* t = o->find("type"); t && t->is_array()) return true;
    if (const Value* items = o->find("items"); items && (!items->is_object() || needs_json_schema(*items))) return true;
    if (const Value* any = o->find("anyOf"); any && (!any->is_array() || needs_json_schema(*any))) return true;
    if (const Value* props = o->find("properties")) {
        if (!props->is_object()) return true;
        for (const auto& [k, v] : props->as_object())
            if (needs_json_schema(v)) return true;
    }
    return false;
}

Value sanitize_schema(Value schema) {
    Object* o = schema.if_object();
    if (!o) return schema;
    Object out;
    for (auto& [k, v] : *o) {
        if (!in_dialect(k)) continue;
        if (k == "items") {
            if (v.is_object()) out.push_back_unique(k, sanitize_schema(std::move(v)));
        } else if (k == "anyOf") {
            if (v.is_array()) {
                for (auto& e : v.as_array())
                    if (e.is_object()) e = sanitize_schema(std::move(e));
                out.push_back_unique(k, std::move(v));
            }
        } else if (k == "properties") {
            if (v.is_object()) {
                for (auto& [pk, pv] : v.as_object()) pv = sanitize_schema(std::move(pv));
                out.push_back_unique(k, std::move(v));
            }
        } else {
            out.push_back_unique(k, std::move(v));
        }
    }
    return Value(std::move(out));
}

Value build_function_declarations(const Array& tools) {
    Array out;
    for (const auto& tool : tools) {
        if (!is_declarable_tool(tool)) continue;
        Value schema =
            clean_json_schema(jx::copy_or_empty_object(tool.is_object() ? tool.find("input_schema") : nullptr));
        if (Object* o = schema.if_object()) {
            if (!o->contains("type")) o->push_back_unique("type", "object");
            if (const auto* t = jx::str(schema, "type"); t && *t == "object" && !o->contains("properties"))
                o->push_back_unique("properties", jx::make_object());
        }
        Object decl;
        decl.push_back_unique("name", jx::str_or(tool, "name"));
        decl.push_back_unique("description", jx::str_or(tool, "description"));
        if (needs_json_schema(schema)) decl.push_back_unique("parametersJsonSchema", std::move(schema));
        else decl.push_back_unique("parameters", sanitize_schema(std::move(schema)));
        out.emplace_back(std::move(decl));
    }
    return Value(std::move(out));
}

} // namespace brindle::proxy_transform::gemini_schema

// Small value rules the media tools share: the JSON text forms they write and
// what counts as an empty value.
#pragma once

#include <string>
#include <string_view>

#include "pavo_base/json.h"
#include "pavo_base/value.h"

namespace pavo_runtime::media::mcp {

// No white space at all, members in their order, non-ASCII as itself.
inline constexpr pavo_base::JsonFormat kJsonTight{.item_separator = ",", .key_separator = ":"};
// The same with every object's members sorted: the canonical text of a request.
inline constexpr pavo_base::JsonFormat kJsonCanonical{.item_separator = ",", .key_separator = ":", .sort_keys = true};
// Indent 2, members sorted: the text block of a tool result.
inline constexpr pavo_base::JsonFormat kJsonPrettySorted{.indent = 2, .sort_keys = true};

inline std::string tight_json(const pavo_base::Value& v) {
    return pavo_base::to_json(v, kJsonTight);
}
inline std::string canonical_json(const pavo_base::Value& v) {
    return pavo_base::to_json(v, kJsonCanonical);
}

// Absent, null, false, 0, "" and empty containers.
inline bool is_empty(const pavo_base::Value& v) {
    return !pavo_base::truthy(v);
}
// The first non-empty of a and b, else b unchanged.
inline pavo_base::Value first_set(const pavo_base::Value& a, const pavo_base::Value& b) {
    return is_empty(a) ? b : a;
}
// The dict a value holds, else a new empty one.
inline pavo_base::Dict dict_or_empty(const pavo_base::Value& v) {
    const pavo_base::Dict* d = v.if_dict();
    return d ? *d : pavo_base::Dict();
}

// The last component of a path where "/" and "\" both separate.
inline std::string last_component(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

} // namespace pavo_runtime::media::mcp

#pragma once
// Read helpers over brindle's JSON value with the rules the converters share:
// "a string" means a JSON string, "a non-negative integer" means an unsigned
// integer value, and a member of another kind counts as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace brindle::proxy_transform::jx {

using json::Array;
using json::Object;
using json::Value;

inline const Value* get(const Value& v, std::string_view key) {
    return v.find(key);
}
inline const Value* get(const Value* v, std::string_view key) {
    return v ? v->find(key) : nullptr;
}
inline bool has(const Value& v, std::string_view key) {
    return v.find(key) != nullptr;
}

inline const std::string* str(const Value* v) {
    return v ? v->if_string() : nullptr;
}
inline const std::string* str(const Value& v, std::string_view key) {
    return str(v.find(key));
}
inline const std::string* str(const Value* v, std::string_view key) {
    return v ? str(v->find(key)) : nullptr;
}

// Non-empty string member.
inline const std::string* nonempty_str(const Value& v, std::string_view key) {
    const std::string* s = str(v, key);
    return s && !s->empty() ? s : nullptr;
}

inline const Array* arr(const Value* v) {
    return v ? v->if_array() : nullptr;
}
inline const Array* arr(const Value& v, std::string_view key) {
    return arr(v.find(key));
}
inline const Array* arr(const Value* v, std::string_view key) {
    return v ? arr(v->find(key)) : nullptr;
}
inline const Object* obj(const Value* v) {
    return v ? v->if_object() : nullptr;
}
inline const Object* obj(const Value* v, std::string_view key) {
    return v ? obj(v->find(key)) : nullptr;
}
inline const Object* obj(const Value& v, std::string_view key) {
    return obj(v.find(key));
}

inline std::optional<std::uint64_t> u64(const Value* v) {
    if (v && v->is_u64()) return v->as_u64();
    return std::nullopt;
}
inline std::optional<std::uint64_t> u64(const Value& v, std::string_view key) {
    return u64(v.find(key));
}
inline std::optional<std::uint64_t> u64(const Value* v, std::string_view key) {
    return v ? u64(v->find(key)) : std::nullopt;
}

inline std::string str_or(const Value& v, std::string_view key, std::string_view fallback = {}) {
    const std::string* s = str(v, key);
    return s ? *s : std::string(fallback);
}

// "type" member equals `type`.
inline bool type_is(const Value& v, std::string_view type) {
    const std::string* t = str(v, "type");
    return t && *t == type;
}

// Guards against a pointer silently becoming Value(bool) through the
// (const Value&) overloads above.
const std::string* nonempty_str(const Value* v, std::string_view key) = delete;
bool type_is(const Value* v, std::string_view type) = delete;
std::string str_or(const Value* v, std::string_view key, std::string_view fallback = {}) = delete;
bool has(const Value* v, std::string_view key) = delete;

// RFC 6901 pointer ("/a/b/0"); nullptr when it leads nowhere.
const Value* pointer(const Value& root, std::string_view ptr);

// Copy of the value, or of an empty object when absent.
inline Value copy_or_empty_object(const Value* v) {
    return v ? *v : Value(Object{});
}

// Compact JSON text (no white space, members in insertion order).
std::string compact(const Value& v);
// Strict parse of exactly one JSON value (surrounding white space allowed).
std::optional<Value> parse(std::string_view text);

inline Value make_object() {
    return Value(Object{});
}
inline Value make_array() {
    return Value(Array{});
}

} // namespace brindle::proxy_transform::jx

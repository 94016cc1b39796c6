// YAML text to JSON values, typing plain scalars by the YAML 1.2 core schema.
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "yaml_section/yaml_section.h"

namespace brindle::yaml_section {

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_octal(char c) {
    return c >= '0' && c <= '7';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_core_float(std::string_view s) {
    // [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    bool dot = false;
    if (i < s.size() && s[i] == '.') {
        dot = true;
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits == 0 && (!dot || frac_digits == 0)) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exp = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == s.size();
}

} // namespace

// The value a plain scalar stands for under the core schema.
json::Value resolve_plain(const std::string& s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return json::Value();
    if (s == "true" || s == "True" || s == "TRUE") return json::Value(true);
    if (s == "false" || s == "False" || s == "FALSE") return json::Value(false);
    std::string_view v = s;
    if (v.size() > 2 && v[0] == '0' && v[1] == 'o' && all_of(v.substr(2), is_octal)) {
        unsigned long long n = 0;
        if (std::from_chars(v.data() + 2, v.data() + v.size(), n, 8).ec == std::errc()) return json::Value(n);
    }
    if (v.size() > 2 && v[0] == '0' && v[1] == 'x' && all_of(v.substr(2), is_hex)) {
        unsigned long long n = 0;
        if (std::from_chars(v.data() + 2, v.data() + v.size(), n, 16).ec == std::errc()) return json::Value(n);
    }
    std::string_view digits = v;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (all_of(digits, is_digit)) {
        unsigned long long n = 0;
        if (std::from_chars(digits.data(), digits.data() + digits.size(), n).ec == std::errc()) {
            if (!negative) return json::Value(n);
            if (n <= 9223372036854775808ull) return json::Value(static_cast<long long>(0 - n));
        }
        return json::Value(std::strtod(s.c_str(), nullptr));
    }
    if (digits == ".inf" || digits == ".Inf" || digits == ".INF") return json::Value(negative ? -INFINITY : INFINITY);
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return json::Value(NAN);
    if (is_core_float(v)) {
        std::string t(v[0] == '+' ? v.substr(1) : v);
        return json::Value(std::strtod(t.c_str(), nullptr));
    }
    return json::Value(s);
}

namespace {

// Aliases let a small text stand for a huge document (each level of a chain
// of aliases can multiply the values); the expanded document is bounded.
constexpr std::size_t kMaxValues = 1'000'000;
constexpr std::size_t kMaxTextBytes = 32u << 20;

struct Budget {
    std::size_t values = 0;
    std::size_t bytes = 0;
};

// Counts what converting would build, without building it; false as soon as
// the document is over the bounds.
bool within_bounds(const YAML::Node& node, Budget& b, int depth) {
    if (depth > 256) return true; // convert() reports the depth itself
    if (++b.values > kMaxValues) return false;
    switch (node.Type()) {
        case YAML::NodeType::Scalar: b.bytes += node.Scalar().size(); break;
        case YAML::NodeType::Sequence:
            for (const auto& e : node)
                if (!within_bounds(e, b, depth + 1)) return false;
            break;
        case YAML::NodeType::Map:
            for (const auto& kv : node) {
                if (kv.first.IsScalar()) b.bytes += kv.first.Scalar().size();
                if (!within_bounds(kv.second, b, depth + 1)) return false;
            }
            break;
        default: break;
    }
    return b.bytes <= kMaxTextBytes;
}

Result<json::Value> convert(const YAML::Node& node, int depth) {
    if (depth > 256) return std::unexpected(std::string("nesting too deep"));
    switch (node.Type()) {
        case YAML::NodeType::Undefined:
        case YAML::NodeType::Null: return json::Value();
        case YAML::NodeType::Scalar: {
            const std::string& tag = node.Tag();
            // "!" marks a quoted scalar; an explicit string tag keeps text too.
            if (tag == "!" || tag == "tag:yaml.org,2002:str" || tag == "!!str") return json::Value(node.Scalar());
            return resolve_plain(node.Scalar());
        }
        case YAML::NodeType::Sequence: {
            json::Array a;
            for (const auto& e : node) {
                auto v = convert(e, depth + 1);
                if (!v) return v;
                a.push_back(std::move(*v));
            }
            return json::Value(std::move(a));
        }
        case YAML::NodeType::Map: {
            json::Object o;
            for (const auto& kv : node) {
                if (!kv.first.IsScalar() && !kv.first.IsNull())
                    return std::unexpected(std::string("mapping keys must be scalars"));
                std::string key = kv.first.IsNull() ? std::string() : kv.first.Scalar();
                if (o.contains(key)) {
                    auto mark = kv.first.Mark();
                    return std::unexpected(
                        fmt::format("duplicate key `{}` at line {} column {}", key, mark.line + 1, mark.column + 1));
                }
                auto v = convert(kv.second, depth + 1);
                if (!v) return v;
                o.push_back_unique(std::move(key), std::move(*v));
            }
            return json::Value(std::move(o));
        }
    }
    return json::Value();
}

} // namespace

Result<json::Value> parse(std::string_view text) {
    try {
        YAML::Node node = YAML::Load(std::string(text));
        Budget budget;
        if (!within_bounds(node, budget, 0))
            return std::unexpected(fmt::format("the document expands to more than {} values or {} MiB of text "
                                               "(through aliases); refusing to read it",
                                               kMaxValues, kMaxTextBytes >> 20));
        return convert(node, 0);
    } catch (const YAML::Exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

} // namespace brindle::yaml_section

#include "pavo_runtime/codex/app_server/codex_token_usage.h"

#include <cmath>
#include <initializer_list>
#include <string_view>

#include "pavo_base/text.h"

namespace pavo_runtime::codex::app_server {

using pavo_base::Dict;
using pavo_base::truthy;
using pavo_base::Value;

namespace {

// The value of the first key that is set (truthy), else the value of the last
// key (null when absent).
Value first_truthy(const Dict& d, std::initializer_list<std::string_view> keys) {
    Value last;
    for (std::string_view k : keys) {
        last = d.get(k);
        if (truthy(last)) return last;
    }
    return last;
}

bool is_number(const Value& v) {
    return v.is_int() || v.is_double();
}

// A count past what 64 bits hold (a huge or non-finite number from the
// agent) is no count at all rather than a wrapped one.
std::optional<std::int64_t> truncated(const Value& v) {
    if (v.is_int()) return v.as_int();
    const double d = std::trunc(v.as_double());
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (!(d > -kLimit && d < kLimit)) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// A falsy value counts 0, a number is truncated, a text is a decimal integer.
std::optional<std::int64_t> integer_of(const Value& v) {
    if (!truthy(v)) return 0;
    if (is_number(v)) return truncated(v);
    if (v.is_bool()) return 1;
    if (const std::string* s = v.if_string()) {
        std::string_view t = pavo_base::strip(*s);
        bool negative = false;
        if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
            negative = t[0] == '-';
            t.remove_prefix(1);
        }
        if (t.empty()) return std::nullopt;
        std::int64_t n = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return std::nullopt;
            if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, c - '0', &n)) return std::nullopt;
        }
        return negative ? -n : n;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> app_server_token_total(const Value& value) {
    if (is_number(value)) return truncated(value);
    const Dict* d = value.if_dict();
    if (!d) return std::nullopt;
    const Value explicit_total =
        first_truthy(*d, {"totalTokens", "total_tokens", "totalTokenCount", "total_token_count"});
    if (is_number(explicit_total)) return truncated(explicit_total);
    const Value nested = first_truthy(*d, {"total", "totalTokenUsage", "total_token_usage"});
    if (auto parsed = app_server_token_total(nested)) return parsed;
    const Value incoming = first_truthy(*d, {"inputTokens", "input_tokens", "prompt_tokens"});
    const Value outgoing = first_truthy(*d, {"outputTokens", "output_tokens", "completion_tokens"});
    if (incoming.is_null() && outgoing.is_null()) return std::nullopt;
    const auto a = integer_of(incoming);
    const auto b = integer_of(outgoing);
    std::int64_t sum = 0;
    if (!a || !b || __builtin_add_overflow(*a, *b, &sum)) return std::nullopt;
    return sum;
}

std::optional<std::int64_t> app_server_usage_total(const Dict& usage) {
    const Value last = first_truthy(usage, {"last", "lastTokenUsage", "last_token_usage"});
    if (std::optional<std::int64_t> total = app_server_token_total(last)) return total;
    // A usage with none of its structured members is itself the count.
    for (std::string_view k :
         {"total", "totalTokenUsage", "total_token_usage", "last", "lastTokenUsage", "last_token_usage"})
        if (usage.contains(k)) return std::nullopt;
    return app_server_token_total(Value(usage));
}

} // namespace pavo_runtime::codex::app_server

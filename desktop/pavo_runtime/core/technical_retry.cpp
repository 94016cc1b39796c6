/*
 * Computes how long to wait before each technical retry and converts the policy to and from a
 * generic map. from_dict starts from the defaults, reads the map's entries through the number
 * helpers and validates the result before returning it. delay_for and as_dict validate again,
 * because a policy can also be built directly without passing through from_dict.
 */
#include "pavo_runtime/core/technical_retry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"

namespace pavo_runtime::core {

namespace {

// Booleans read as 1 and 0, and text is trimmed before it is parsed. Empty text and every other
// kind of value reach the throw at the end.
double number_of(const pavo_base::Value& v, std::string_view field) {
    if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
    if (v.is_number()) return v.as_double();
    if (const auto* s = v.if_string()) {
        const std::string text(pavo_base::strip(*s));
        char* end = nullptr;
        const double d = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
        // The parse must use up the whole text: "2.5" is taken, while "3s" stops at the "s" and is
        // refused.
        if (!text.empty() && end == text.c_str() + text.size()) return d;
    }
    throw pavo_base::ArgumentError("technical retry " + std::string(field) +
                                   " is not a number: " + pavo_base::to_repr(v));
}

// A count read as a number and truncated; a value no 64-bit count can hold
// (infinite, not a number, or beyond its range) is refused rather than cast.
std::int64_t count_of(const pavo_base::Value& v, std::string_view field) {
    // Truncation goes toward zero, so 2.9 becomes 2 and -0.5 becomes 0, which validate then
    // accepts as a count.
    const double d = std::trunc(number_of(v, field));
    if (!std::isfinite(d))
        throw pavo_base::ArgumentError("technical retry " + std::string(field) +
                                       " is not a number: " + pavo_base::to_repr(v));
    // 2^63 is the first double beyond the range; -2^63 itself is inside.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(d < kLimit && d >= -kLimit))
        throw pavo_base::ArgumentError("technical retry " + std::string(field) +
                                       " is out of range: " + pavo_base::to_repr(v));
    // The checks above must come first, as casting a double outside the integer's range is
    // undefined behaviour.
    return static_cast<std::int64_t>(d);
}

} // namespace

void TechnicalRetryPolicy::validate() const {
    if (maximum_retries < 0) throw pavo_base::ArgumentError("technical retry count cannot be negative");
    if (initial_backoff_seconds < 0) throw pavo_base::ArgumentError("technical retry backoff cannot be negative");
    // A multiplier below one would make later waits shorter than earlier ones.
    if (backoff_multiplier < 1) throw pavo_base::ArgumentError("technical retry multiplier must be at least one");
    if (maximum_backoff_seconds < 0)
        throw pavo_base::ArgumentError("technical retry maximum backoff cannot be negative");
}

double TechnicalRetryPolicy::delay_for(double retry_number) const {
    validate();
    // Retry numbers below 1 count as the first retry, so the exponent is never negative.
    const double n = std::max(1.0, std::trunc(retry_number));
    // With the defaults, retries 1 to 4 wait 1, 2, 4 and 8 seconds; retry 5 would come to 16 and
    // is capped at 8.
    const double delay = initial_backoff_seconds * std::pow(backoff_multiplier, n - 1);
    return std::min(delay, maximum_backoff_seconds);
}

pavo_base::Dict TechnicalRetryPolicy::as_dict() const {
    validate();
    return pavo_base::Dict{{"maximum_retries", maximum_retries},
                           {"initial_backoff_seconds", initial_backoff_seconds},
                           {"backoff_multiplier", backoff_multiplier},
                           {"maximum_backoff_seconds", maximum_backoff_seconds}};
}

TechnicalRetryPolicy TechnicalRetryPolicy::from_dict(const pavo_base::Value& raw) {
    const TechnicalRetryPolicy defaults;
    std::int64_t retries = defaults.maximum_retries;
    double initial = defaults.initial_backoff_seconds;
    double multiplier = defaults.backoff_multiplier;
    double maximum = defaults.maximum_backoff_seconds;
    if (pavo_base::truthy(raw)) {
        const pavo_base::Dict* map = raw.if_dict();
        if (!map) throw pavo_base::TypeError("technical retry policy must be a map");
        for (const auto& [key, value] : *map) {
            if (key == "maximum_retries") retries = count_of(value, key);
            else if (key == "initial_backoff_seconds") initial = number_of(value, key);
            else if (key == "backoff_multiplier") multiplier = number_of(value, key);
            else if (key == "maximum_backoff_seconds") maximum = number_of(value, key);
            else throw pavo_base::TypeError("TechnicalRetryPolicy got an unexpected keyword argument '" + key + "'");
        }
    }
    // The policy's fields are const, so the values are collected in locals and set once here. The
    // order must match the declaration: swapping two of the doubles would still compile.
    TechnicalRetryPolicy policy{retries, initial, multiplier, maximum};
    policy.validate();
    return policy;
}

} // namespace pavo_runtime::core

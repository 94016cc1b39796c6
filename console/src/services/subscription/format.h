// Small shared pieces of the quota code: the clock in Unix milliseconds,
// RFC 3339 texts read, names of rate-limit windows and the display of quota figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace brindle::services::subscription {

// No decimals for whole numbers, otherwise two (half to even).
std::string format_quota_number(double value);
// "five_hour", "seven_day", "<n>_hour", "<n>_day".
std::string window_label(std::int64_t seconds);
// An RFC 3339 date-time (with "Z" or an offset) as Unix seconds.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);
// "%Y-%m-%dT%H:%M:%S" with an optional fraction, taken as UTC.
std::optional<std::int64_t> parse_naive_utc_seconds(std::string_view text);

} // namespace brindle::services::subscription

namespace brindle::services::subscription::coding_plan {

std::int64_t now_millis();
std::optional<std::string> millis_to_rfc3339(std::int64_t millis);
// A Unix time (seconds below 10^12, else milliseconds) or a text as given.
std::optional<std::string> reset_time_text(const json::Value& value);
bool value_is_numeric(const json::Value& value);
// A JSON number, or a text that reads as one.
std::optional<double> json_number(const json::Value& value);

} // namespace brindle::services::subscription::coding_plan

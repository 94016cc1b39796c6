// The wall clock in the units stored records and outside services use, and
// its moments written as text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace brindle::text {

// Milliseconds since the Unix epoch.
inline std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whole seconds since the Unix epoch.
inline std::int64_t now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The clock face a moment is written in: the machine's own or UTC.
enum class Zone { Local, Utc };

// `seconds` since the Unix epoch written by strftime's `format` in `zone`;
// nothing when the calendar cannot hold that moment or the text would pass
// 63 bytes.
std::optional<std::string> format_time(std::int64_t seconds, const char* format, Zone zone);

// RFC 3339 in UTC, "+00:00" last, the second's fraction (`nanos`, 0 to
// 999999999) in three, six or nine digits and left out when zero; nothing
// before -262143-01-01 or after 262142-12-31.
std::optional<std::string> rfc3339_utc(std::int64_t seconds, std::int64_t nanos);
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// This second written so; empty only where `format` gives no text.
std::string format_now(const char* format, Zone zone);

} // namespace brindle::text

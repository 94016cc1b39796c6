// The wall clock in the units stored records and outside services use.
#pragma once

#include <chrono>
#include <cstdint>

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

} // namespace brindle::text

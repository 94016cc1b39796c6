// What one stream check of a provider found. A plain record; the check
// fills it and the request log keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brindle::core {

enum class StreamCheckStatus { Operational, Degraded, Failed };

struct StreamCheckResult {
    StreamCheckStatus status = StreamCheckStatus::Operational;
    bool success = false;
    std::string message;
    std::optional<std::uint64_t> response_time_ms;
    std::optional<std::uint16_t> http_status;
    std::string model_used;
    std::uint32_t retry_count = 0;
    std::int64_t tested_at = 0;
};

} // namespace brindle::core

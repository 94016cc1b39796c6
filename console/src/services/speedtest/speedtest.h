// Endpoint latency: a warm-up GET and a timed GET per URL, all URLs measured at
// the same time, results in the order given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/errors.h"

namespace brindle::services::speedtest {

struct EndpointLatency {
    std::string url;
    std::optional<std::uint64_t> latency; // milliseconds until the timed answer's head
    std::optional<std::uint16_t> status;
    std::optional<std::string> error;
};

// Timeout per request in seconds: absent 8, otherwise clamped to 2..30.
std::uint64_t effective_timeout(std::optional<std::uint64_t> timeout_secs);

error::Result<std::vector<EndpointLatency>> test_endpoints(const std::vector<std::string>& urls,
                                                           std::optional<std::uint64_t> timeout_secs);
EndpointLatency measure_endpoint(const std::string& url, std::uint64_t timeout_secs);

} // namespace brindle::services::speedtest

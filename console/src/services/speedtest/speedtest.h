// Endpoint latency: a warm-up GET and a timed GET per URL, all URLs measured at
// the same time, results in the order given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/errors.h"

namespace brindle::services::speedtest {

// Why a URL could not be measured; callers that word the failure themselves
// decide by it.
enum class Failure {
    None,
    EmptyUrl,   // the URL is blank
    InvalidUrl, // `detail` says what the URL's parser refused
    Timeout,
    Connect,
    Other, // `detail` is the HTTP client's own text
};

struct EndpointLatency {
    std::string url;
    std::optional<std::uint64_t> latency; // milliseconds until the timed answer's head
    std::optional<std::uint16_t> status;
    std::optional<std::string> error; // the failure in the service's own words
    Failure failure = Failure::None;
    std::string detail;
};

// Timeout per request in seconds: absent 8, otherwise clamped to 2..30.
std::uint64_t effective_timeout(std::optional<std::uint64_t> timeout_secs);

error::Result<std::vector<EndpointLatency>> test_endpoints(const std::vector<std::string>& urls,
                                                           std::optional<std::uint64_t> timeout_secs);
EndpointLatency measure_endpoint(const std::string& url, std::uint64_t timeout_secs);

} // namespace brindle::services::speedtest

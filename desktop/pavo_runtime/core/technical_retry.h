// Non-billable retry policy for transport and task-status operations.
//
// Users (the video flow: submit, poll, download) make at most
// maximum_retries + 1 attempts, wait delay_for(k) seconds before retry k and
// report each retry as a TECHNICAL_RETRY_EVENT.
#pragma once

#include <cstdint>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_runtime::core {

inline constexpr std::string_view TECHNICAL_RETRY_EVENT = "task.technical_retry";

struct TechnicalRetryPolicy {
    const std::int64_t maximum_retries = 3;
    const double initial_backoff_seconds = 1.0;
    const double backoff_multiplier = 2.0;
    const double maximum_backoff_seconds = 8.0;

    // Throws pavo_base::ArgumentError with the first violated rule.
    void validate() const;
    // initial * multiplier^(n-1), capped by the maximum; n = trunc(retry_number),
    // raised to 1. Validates first.
    double delay_for(double retry_number) const;
    // The four fields in declaration order. Validates first.
    pavo_base::Dict as_dict() const;
    // Defaults overridden by the map's entries; absent/null/empty gives the
    // defaults. A key naming no field throws pavo_base::TypeError; a value that
    // is not a number (or numeric text) throws pavo_base::ArgumentError.
    static TechnicalRetryPolicy from_dict(const pavo_base::Value& raw);

    friend bool operator==(const TechnicalRetryPolicy&, const TechnicalRetryPolicy&) = default;
};

} // namespace pavo_runtime::core

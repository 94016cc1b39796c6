// The request log's rows as the usage pages show them: a model's or a
// provider's figures, one logged request, one price of the price list.
// Plain records; the database's readers fill them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brindle::core {

struct PriceListRow {
    std::string model_id, display_name, input, output, cache_read, cache_creation;
};

struct ModelUsageRow {
    std::string response_model;
    std::optional<std::string> request_model;
    std::string cost_multiplier;
    std::uint64_t requests = 0, total_tokens = 0, input_tokens = 0, output_tokens = 0, cache_read_tokens = 0,
                  cache_creation_tokens = 0;
    double cost_usd = 0;
    std::optional<std::int64_t> last_used_at;
};

// One provider's or model's figures on the Usage page.
struct GroupUsage {
    std::string key;                 // provider id or model name
    std::optional<std::string> name; // provider name (provider groups only)
    std::uint64_t requests = 0, successes = 0, tokens = 0;
    double cost_usd = 0;
    std::optional<std::uint64_t> avg_latency_ms;
};

struct RequestLogRow {
    std::string request_id;
    std::int64_t created_at = 0;
    std::string app_type, provider_id;
    std::optional<std::string> provider_name;
    std::string model;
    std::optional<std::string> request_model;
    std::uint16_t status_code = 0;
    std::uint64_t input_tokens = 0, output_tokens = 0, cache_read_tokens = 0, cache_creation_tokens = 0;
    double cost_usd = 0;
    std::uint64_t latency_ms = 0;
    std::optional<std::uint64_t> first_token_ms, duration_ms;
    std::optional<std::string> session_id, provider_type;
    bool is_streaming = false;
    std::optional<std::string> error_message, data_source;
};

} // namespace brindle::core

// One proxy_request_logs row per forwarded request: tokens, exact costs,
// latency, status and error. Logging never fails a request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/provider.h"
#include "database/batch_writer.h"
#include "database/database.h"
#include "json/value.h"
#include "core/usage_cost.h"
#include "proxy/usage/parser.h"

namespace brindle::proxy::usage {

using ::brindle::core::Decimal;

struct UsageLogContext {
    const core::Provider* provider = nullptr; // the answering provider (never null when logging)
    std::string request_model;                // the request body's "model", or "unknown"
    std::string session_id;
    std::chrono::steady_clock::time_point start;
    std::string app_type; // "claude", "codex", "gemini"
    bool streamed = false;
};

using ::brindle::core::compute_cost_breakdown;
using ::brindle::core::CostBreakdown;
using ::brindle::core::ModelPricing;
std::optional<std::string> normalize_pricing_source(std::string_view text);
std::string pricing_model_name(const std::string& request_model, const std::string& response_model,
                               std::string_view source);
// The price of a model: its row in model_pricing, also after dropping a
// "vendor/" prefix and compared without regard to case.
std::optional<ModelPricing> find_model_pricing(database::sqlite::Connection& conn, const std::string& model);

// The row is handed to `writer`, which prices and stores it with its next batch.
// The context is taken over (pass it by move where it is not needed after).
void log_failed_request(database::BatchWriter& writer, bool enabled, UsageLogContext ctx, std::uint16_t status,
                        const std::string& error_display);
// A whole answer's text goes to the writer, which reads its row from it there.
void log_buffered_response(database::BatchWriter& writer, bool enabled, UsageLogContext ctx, std::string body,
                           std::uint16_t status);
// The same for a text the client's answer goes out from too.
void log_buffered_response(database::BatchWriter& writer, bool enabled, UsageLogContext ctx,
                           std::shared_ptr<const std::string> body, std::uint16_t status);
// The same for an answer the proxy already holds parsed (`body` is its text).
void log_buffered_response(database::BatchWriter& writer, bool enabled, UsageLogContext ctx, const json::Value& parsed,
                           const std::string& body, std::uint16_t status);
void log_stream_response(database::BatchWriter& writer, bool enabled, UsageLogContext ctx,
                         const std::vector<json::Value>& events, std::optional<std::uint64_t> first_token_ms,
                         std::uint16_t status);

} // namespace brindle::proxy::usage

// The stream check: one minimal streamed request in the provider's own wire
// format, judged by whether (and how fast) the first piece of the answer
// arrives. Time-outs are tried again up to the configured number of times.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/enums.h"
#include "core/provider.h"
#include "core/proxy_records.h"
#include "database/dao/usage.h"
#include "services/stream_check/provider_extract.h"
#include "http_client/http_client.h"
#include "error/errors.h"

namespace brindle::services::stream_check {

using StreamCheckResult = database::dao::usage::StreamCheckResult;
using HealthStatus = database::dao::usage::StreamCheckStatus;

namespace request_builders {
std::string build_claude_url(const std::string& base_url, const std::string& api_format, bool full_url,
                             const std::string& model);
std::pair<std::string, std::optional<std::string>> split_model_effort(const std::string& model);
std::string map_request_error(const http_client::Response& failed);

// The model sent and, once the upstream answered, its HTTP status; a failure
// also carries its text.
struct Outcome {
    bool success = false;
    std::uint16_t http_status = 0;
    std::string model;
    std::string failure;
};
} // namespace request_builders

namespace service {
core::StreamCheckConfig merge_provider_config(const core::Provider& provider, const core::StreamCheckConfig& global);
bool is_retryable_error(const std::string& message);
error::Result<StreamCheckResult> check_once(core::AppType app, const core::Provider& provider,
                                            const core::StreamCheckConfig& config);
error::Result<StreamCheckResult> check_with_retry(core::AppType app, const core::Provider& provider,
                                                  const core::StreamCheckConfig& config);
// The outbound proxy of the provider's own settings, when one is switched on.
error::Result<std::optional<http_client::Proxy>> build_check_client(const core::Provider& provider);
} // namespace service

} // namespace brindle::services::stream_check

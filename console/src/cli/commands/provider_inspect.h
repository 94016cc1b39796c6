// Helpers of the provider inspection commands (speedtest, stream-check,
// fetch-models, quota) that other commands and the terminal UI share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "core/provider.h"
#include "core/stream_check_records.h"

namespace brindle::cli::commands::provider_inspect {

// The provider's upstream base URL as the stream check finds it, trimmed and
// without trailing "/"; none when it cannot be found or is empty.
std::optional<std::string> api_url_for_display(const core::Provider& provider, core::AppType app);

// Seven lines: Provider, Status, Time, HTTP, Model, Retries, Message.
std::vector<std::string> stream_check_result_lines(const std::string& provider_name,
                                                   const core::StreamCheckResult& result);

} // namespace brindle::cli::commands::provider_inspect

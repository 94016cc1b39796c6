// The checks around a usage script: placeholders filled into its text, the
// base URL and the request URL it asks for (HTTPS unless loopback, and the
// same host and port as the provider's base URL), and the figures its
// extractor returns.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/error.h"
#include "json/value.h"

namespace brindle::services::usage_script {

// A localised failure: a stable key and the Chinese and English texts.
struct Localized {
    const char* key;
    std::string zh, en;
    std::string shown() const { return zh + " (" + en + ")"; }
};
using Check = std::expected<void, Localized>;

std::string substitute_template_variables(std::string script, const std::string& api_key, const std::string& base_url,
                                          const std::optional<std::string>& access_token,
                                          const std::optional<std::string>& user_id);
Check validate_base_url(const std::string& base_url);
Check validate_request_url(const std::string& request_url, const std::string& base_url);
Check validate_usage_object(const json::Value& value);
Check validate_script_result(const json::Value& value);

} // namespace brindle::services::usage_script

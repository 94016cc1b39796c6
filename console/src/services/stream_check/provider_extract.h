// Where a provider's upstream base URL, credential and test model sit in its
// stored settings, per tool. Read only; the tool's files are never touched.
#pragma once

#include <optional>
#include <string>

#include "core/enums.h"
#include "core/provider.h"
#include "core/proxy_records.h"
#include "error/errors.h"

namespace brindle::services::stream_check::provider_extract {

// The prefix Google OAuth access tokens carry.
inline constexpr std::string_view kGoogleAccessTokenPrefix = "ya29.";
// The public Generative Language API, the Gemini default.
inline constexpr std::string_view kDefaultGeminiBaseUrl = "https://generativelanguage.googleapis.com";

enum class AuthStrategy { Anthropic, BearerOnly, Bearer, GoogleApiKey, GoogleOAuth };

struct ProviderCredential {
    std::string api_key;
    std::optional<std::string> access_token;
    AuthStrategy strategy = AuthStrategy::Bearer;
};

error::Result<std::string> extract_base_url(const core::Provider& provider, core::AppType app);
error::Result<ProviderCredential> extract_credential(const core::Provider& provider, core::AppType app,
                                                     const std::string& base_url);
std::string extract_test_model(core::AppType app, const core::Provider& provider,
                               const core::StreamCheckConfig& config);
std::optional<std::string> extract_claude_api_key(const core::Provider& provider);
std::optional<std::string> extract_codex_api_key(const core::Provider& provider);
// settingsConfig.env[name], trimmed, when it is a non-blank string.
std::optional<std::string> env_string(const core::Provider& provider, std::string_view name);

} // namespace brindle::services::stream_check::provider_extract

#pragma once
// What the proxy asks of a stored provider before talking to it: which wire
// format a Claude-app provider speaks, where its base URL and credential sit in
// its settings, how the upstream URL is joined, which authentication headers
// go out, and (for Codex) whether Responses traffic must become Chat
// Completions and how that provider expresses reasoning.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/enums.h"
#include "core/provider.h"
#include "json/value.h"
#include "proxy_transform/errors.h"
#include "proxy_transform/gemini_shadow.h"

namespace brindle::proxy_transform {

// Endpoints and hosts the rules below compare against.
inline constexpr std::string_view kChatGptCodexBaseUrl = "https://chatgpt.com/backend-api/codex";
inline constexpr std::string_view kCopilotApiDomain = "githubcopilot.com";
// kChatGptCodexBaseUrl, or the path on the host that BRINDLE_CHATGPT_URL names.
std::string chatgpt_codex_base_url();
inline constexpr std::string_view kOpenRouterHost = "openrouter.ai";
inline constexpr std::string_view kZhipuInternationalDomain = "z.ai";
inline constexpr std::string_view kGoogleAccessTokenPrefix = "ya29.";

enum class AuthStrategy { Anthropic, BearerOnly, Bearer, Google, GoogleOAuth, GitHubCopilot, CodexOAuth };

struct AuthInfo {
    std::string api_key;
    std::optional<std::string> access_token; // GoogleOAuth only
    AuthStrategy strategy = AuthStrategy::Bearer;
};

// A provider whose settings lack what the proxy needs (its base URL).
struct ConfigError {
    std::string message;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class ProviderAdapter {
public:
    virtual ~ProviderAdapter() = default;
    virtual std::string_view name() const = 0;
    virtual std::expected<std::string, ConfigError> extract_base_url(const core::Provider& p) const = 0;
    virtual std::optional<AuthInfo> extract_auth(const core::Provider& p) const = 0;
    virtual std::string build_url(std::string_view base, std::string_view endpoint) const = 0;
    virtual void add_auth_headers(HeaderList& headers, const AuthInfo& auth) const = 0;
    virtual bool needs_transform(const core::Provider&) const { return false; }
    virtual JsonResult transform_request(json::Value body, const core::Provider&) const { return body; }
    virtual JsonResult transform_response(json::Value body) const { return body; }
};

class ClaudeAdapter final : public ProviderAdapter {
public:
    std::string_view name() const override { return "Claude"; }
    std::expected<std::string, ConfigError> extract_base_url(const core::Provider& p) const override;
    std::optional<AuthInfo> extract_auth(const core::Provider& p) const override;
    std::string build_url(std::string_view base, std::string_view endpoint) const override;
    void add_auth_headers(HeaderList& headers, const AuthInfo& auth) const override;
    bool needs_transform(const core::Provider& p) const override;
    JsonResult transform_request(json::Value body, const core::Provider& p) const override;
    JsonResult transform_response(json::Value body) const override;
};

class CodexAdapter final : public ProviderAdapter {
public:
    std::string_view name() const override { return "Codex"; }
    std::expected<std::string, ConfigError> extract_base_url(const core::Provider& p) const override;
    std::optional<AuthInfo> extract_auth(const core::Provider& p) const override;
    std::string build_url(std::string_view base, std::string_view endpoint) const override;
    void add_auth_headers(HeaderList& headers, const AuthInfo& auth) const override;
};

class GeminiAdapter final : public ProviderAdapter {
public:
    std::string_view name() const override { return "Gemini"; }
    std::expected<std::string, ConfigError> extract_base_url(const core::Provider& p) const override;
    std::optional<AuthInfo> extract_auth(const core::Provider& p) const override;
    std::string build_url(std::string_view base, std::string_view endpoint) const override;
    void add_auth_headers(HeaderList& headers, const AuthInfo& auth) const override;
};

// The header set GitHub Copilot expects from its editor clients; the request
// id goes into both x-request-id and x-agent-task-id.
struct CopilotHeaderValues {
    std::string initiator = "user";
    std::string interaction_type = "conversation-agent";
    std::string request_id;
    std::optional<std::string> interaction_id;
};
void append_copilot_headers(HeaderList& headers, std::string_view token, const CopilotHeaderValues& values);

// claude for the Claude app; codex, opencode, hermes and openclaw share Codex's;
// gemini has its own.
const ProviderAdapter& adapter_for(core::AppType app);

struct GeminiOAuthCredentials {
    std::string access_token;
    std::optional<std::string> refresh_token, client_id, client_secret;
};
std::optional<GeminiOAuthCredentials> parse_gemini_oauth_credentials(std::string_view text);
std::optional<std::string> extract_gemini_api_key(const core::Provider& p);

namespace claude {
std::string claude_api_format(const core::Provider& p);
bool api_format_needs_transform(std::string_view format);
bool needs_conversion(const core::Provider& p);
bool is_copilot_provider(const core::Provider& p);
std::optional<std::string> extract_api_key(const core::Provider& p);
bool mentions_reasoning_echo_vendor(std::string_view text);
// The provider's base address (env or settings) names a vendor that echoes reasoning back.
bool base_settings_mention_echo_vendor(const core::Provider& p);
JsonResult transform_claude_request(json::Value body, const core::Provider& p, std::string_view format,
                                    const std::optional<std::string>& session_id,
                                    const gemini_shadow::GeminiShadow* shadow);
bool ensure_tool_use_thinking(json::Value& body, const core::Provider& p, std::string_view format);
// The same, told whether the provider's base settings name such a vendor
// (base_settings_mention_echo_vendor) instead of reading them.
bool ensure_tool_use_thinking(json::Value& body, bool settings_echo, std::string_view format);
} // namespace claude

namespace codex {
bool is_chat_api_format(std::string_view text);
bool is_chat_completions_url(std::string_view text);
bool provider_uses_chat_completions(const core::Provider& p);
bool needs_responses_to_chat(const core::Provider& p, std::string_view endpoint);
std::optional<std::string> configured_model(const core::Provider& p);
std::optional<std::string> resolve_chat_model(const core::Provider& p, json::Value& body);
std::optional<core::CodexChatReasoningConfig> resolve_chat_reasoning(const core::Provider& p, const json::Value& body);
} // namespace codex

} // namespace brindle::proxy_transform

// Official subscription quotas: the sign-ins the Claude, Codex and Gemini
// command-line tools keep in their own folders (read fresh on every call,
// never written), and the usage each official service reports for them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/value.h"
#include "services/subscription/records.h"

namespace brindle::services::subscription {

struct CodexCredentials {
    std::optional<std::string> access_token, account_id;
    CredentialStatus status = CredentialStatus::NotFound;
    std::optional<std::string> message;
};
struct ClaudeCredentials {
    std::optional<std::string> access_token;
    CredentialStatus status = CredentialStatus::NotFound;
    std::optional<std::string> message;
};
struct GeminiCredentials {
    std::optional<std::string> access_token, refresh_token;
    std::optional<std::pair<std::string, std::string>> client; // id, secret
    CredentialStatus status = CredentialStatus::NotFound;
    std::optional<std::string> message;
};

CodexCredentials read_codex_credentials();
ClaudeCredentials read_claude_credentials();
GeminiCredentials read_gemini_credentials();
bool is_codex_token_stale(const std::string& last_refresh);
bool is_claude_token_expired(const json::Value& expires_at);
std::optional<std::pair<std::string, std::string>> gemini_client_credentials(const std::optional<std::string>& id,
                                                                             const std::optional<std::string>& secret);

SubscriptionQuota query_chatgpt_usage(const std::string& token, const std::optional<std::string>& account_id,
                                      const std::string& tool, const std::string& auth_failure_message);
SubscriptionQuota query_claude_usage(const std::string& token);
SubscriptionQuota query_gemini_quota(const std::string& token);
// The readers of what the services answer (status and body), apart from the
// exchange: ChatGPT's usage, Anthropic's usage, Gemini's loadCodeAssist (the
// project it names, or the failed quota) and its retrieveUserQuota.
SubscriptionQuota read_chatgpt_usage_reply(std::uint16_t status, const std::string& body, const std::string& tool,
                                           const std::string& auth_failure_message);
SubscriptionQuota read_claude_usage_reply(std::uint16_t status, const std::string& body);
std::expected<std::optional<std::string>, SubscriptionQuota> read_gemini_load_reply(std::uint16_t status,
                                                                                    const std::string& body);
SubscriptionQuota read_gemini_quota_reply(std::uint16_t status, const std::string& body);
std::optional<std::string> gemini_project_id(const json::Value& value);
std::string gemini_tier_name(const std::string& model_id);

SubscriptionQuota get_subscription_quota(const std::string& tool);

} // namespace brindle::services::subscription

// Sign-in account stores (copilot_auth.json, codex_oauth_auth.json) and the replies
// of the ChatGPT OAuth and GitHub Copilot services that the sign-in flows parse.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace brindle::core {

// The host of public GitHub: the default account domain.
inline constexpr std::string_view kPublicGitHubDomain = "github.com";
// The ID token's namespaced claim that carries the ChatGPT account.
inline constexpr std::string_view kOpenAiAuthClaimKey = "https://api.openai.com/auth";

struct GitHubUser {
    std::string login;
    json::u64 id = 0;
    std::optional<std::string> avatar_url;
    static constexpr std::string_view kRecordName = "GitHubUser";
    static constexpr auto fields() {
        using json::required, json::optional, json::Omit;
        using S = GitHubUser;
        return std::tuple{required("login", &S::login), required("id", &S::id),
                          optional("avatar_url", &S::avatar_url, Omit::Never)};
    }
    friend bool operator==(const GitHubUser&, const GitHubUser&) = default;
};

struct GitHubAccountData {
    std::string github_token;
    GitHubUser user;
    json::i64 authenticated_at = 0;
    std::string github_domain = std::string(kPublicGitHubDomain);
    static constexpr std::string_view kRecordName = "GitHubAccountData";
    static constexpr auto fields() {
        using json::required, json::defaulted;
        using S = GitHubAccountData;
        return std::tuple{required("github_token", &S::github_token), required("user", &S::user),
                          required("authenticated_at", &S::authenticated_at),
                          defaulted("github_domain", &S::github_domain)};
    }
    friend bool operator==(const GitHubAccountData&, const GitHubAccountData&) = default;
};

struct CopilotAuthStore {
    json::u32 version = 0;
    json::OrderedMap<GitHubAccountData> accounts;
    std::optional<std::string> default_account_id;
    std::optional<std::string> github_token;   // older single-account form
    std::optional<json::i64> authenticated_at; // older single-account form
    static constexpr std::string_view kRecordName = "CopilotAuthStore";
    static constexpr auto fields() {
        using json::optional, json::defaulted;
        using S = CopilotAuthStore;
        return std::tuple{defaulted("version", &S::version), defaulted("accounts", &S::accounts),
                          optional("default_account_id", &S::default_account_id),
                          optional("github_token", &S::github_token),
                          optional("authenticated_at", &S::authenticated_at)};
    }
    friend bool operator==(const CopilotAuthStore&, const CopilotAuthStore&) = default;
};

struct CodexAccountData {
    std::string account_id;
    std::optional<std::string> email;
    std::string refresh_token;
    json::i64 authenticated_at = 0;
    static constexpr std::string_view kRecordName = "CodexAccountData";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        using S = CodexAccountData;
        return std::tuple{required("account_id", &S::account_id), defaulted("email", &S::email, Omit::WhenNone),
                          required("refresh_token", &S::refresh_token),
                          required("authenticated_at", &S::authenticated_at)};
    }
    friend bool operator==(const CodexAccountData&, const CodexAccountData&) = default;
};

struct CodexOAuthStore {
    json::u32 version = 0;
    json::OrderedMap<CodexAccountData> accounts;
    std::optional<std::string> default_account_id;
    static constexpr std::string_view kRecordName = "CodexOAuthStore";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted, json::Omit;
        using S = CodexOAuthStore;
        return std::tuple{defaulted("version", &S::version), defaulted("accounts", &S::accounts),
                          defaulted("default_account_id", &S::default_account_id, Omit::WhenNone)};
    }
    friend bool operator==(const CodexOAuthStore&, const CodexOAuthStore&) = default;
};

struct OAuthTokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::optional<json::i64> expires_in;
    static constexpr std::string_view kRecordName = "OAuthTokenResponse";
    static constexpr auto fields() {
        using json::required, json::optional, json::defaulted, json::Omit;
        using S = OAuthTokenResponse;
        return std::tuple{required("access_token", &S::access_token), optional("refresh_token", &S::refresh_token),
                          defaulted("id_token", &S::id_token, Omit::WhenNone),
                          defaulted("expires_in", &S::expires_in, Omit::WhenNone)};
    }
    friend bool operator==(const OAuthTokenResponse&, const OAuthTokenResponse&) = default;
};

struct DeviceCodeResponse {
    std::string device_auth_id;
    std::string user_code;
    std::optional<json::Value> interval;
    std::optional<json::u64> expires_in;
    static constexpr std::string_view kRecordName = "DeviceCodeResponse";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        using S = DeviceCodeResponse;
        return std::tuple{required("device_auth_id", &S::device_auth_id), required("user_code", &S::user_code),
                          defaulted("interval", &S::interval, Omit::WhenNone),
                          defaulted("expires_in", &S::expires_in, Omit::WhenNone)};
    }
    friend bool operator==(const DeviceCodeResponse&, const DeviceCodeResponse&) = default;
};

struct DevicePollSuccess {
    std::string authorization_code;
    std::string code_verifier;
    static constexpr std::string_view kRecordName = "DevicePollSuccess";
    static constexpr auto fields() {
        using json::required;
        return std::tuple{required("authorization_code", &DevicePollSuccess::authorization_code),
                          required("code_verifier", &DevicePollSuccess::code_verifier)};
    }
    friend bool operator==(const DevicePollSuccess&, const DevicePollSuccess&) = default;
};

struct OpenAiAuthClaim {
    std::optional<std::string> chatgpt_account_id;
    static constexpr std::string_view kRecordName = "OpenAiAuthClaim";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted, json::Omit;
        return std::tuple{defaulted("chatgpt_account_id", &OpenAiAuthClaim::chatgpt_account_id, Omit::WhenNone)};
    }
    friend bool operator==(const OpenAiAuthClaim&, const OpenAiAuthClaim&) = default;
};

struct OrgClaim {
    std::optional<std::string> id;
    static constexpr std::string_view kRecordName = "OrgClaim";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted, json::Omit;
        return std::tuple{defaulted("id", &OrgClaim::id, Omit::WhenNone)};
    }
    friend bool operator==(const OrgClaim&, const OrgClaim&) = default;
};

struct IdTokenClaims {
    std::optional<std::string> chatgpt_account_id;
    std::optional<std::string> email;
    std::vector<OrgClaim> organizations;
    std::optional<OpenAiAuthClaim> openai_auth;
    static constexpr std::string_view kRecordName = "IdTokenClaims";
    static constexpr bool kAllDefault = true;
    static constexpr auto fields() {
        using json::defaulted, json::Omit;
        using S = IdTokenClaims;
        return std::tuple{defaulted("chatgpt_account_id", &S::chatgpt_account_id, Omit::WhenNone),
                          defaulted("email", &S::email, Omit::WhenNone), defaulted("organizations", &S::organizations),
                          defaulted(kOpenAiAuthClaimKey, &S::openai_auth, Omit::WhenNone)};
    }
    friend bool operator==(const IdTokenClaims&, const IdTokenClaims&) = default;
};

struct CopilotTokenResponse {
    std::string token;
    json::i64 expires_at = 0;
    std::optional<json::i64> refresh_in;
    static constexpr std::string_view kRecordName = "CopilotTokenResponse";
    static constexpr auto fields() {
        using json::required, json::optional;
        using S = CopilotTokenResponse;
        return std::tuple{required("token", &S::token), required("expires_at", &S::expires_at),
                          optional("refresh_in", &S::refresh_in)};
    }
    friend bool operator==(const CopilotTokenResponse&, const CopilotTokenResponse&) = default;
};

struct CopilotModelsResponseItem {
    std::string id;
    std::string name;
    std::string vendor;
    bool model_picker_enabled = false;
    static constexpr std::string_view kRecordName = "CopilotModelsResponseItem";
    static constexpr auto fields() {
        using json::required;
        using S = CopilotModelsResponseItem;
        return std::tuple{required("id", &S::id), required("name", &S::name), required("vendor", &S::vendor),
                          required("model_picker_enabled", &S::model_picker_enabled)};
    }
    friend bool operator==(const CopilotModelsResponseItem&, const CopilotModelsResponseItem&) = default;
};

struct CopilotModelsResponse {
    std::vector<CopilotModelsResponseItem> data;
    static constexpr std::string_view kRecordName = "CopilotModelsResponse";
    static constexpr auto fields() {
        using json::required;
        return std::tuple{required("data", &CopilotModelsResponse::data)};
    }
    friend bool operator==(const CopilotModelsResponse&, const CopilotModelsResponse&) = default;
};

struct CopilotEndpoints {
    std::string api;
    std::optional<std::string> telemetry;
    static constexpr std::string_view kRecordName = "CopilotEndpoints";
    static constexpr auto fields() {
        using json::required, json::defaulted, json::Omit;
        return std::tuple{required("api", &CopilotEndpoints::api),
                          defaulted("telemetry", &CopilotEndpoints::telemetry, Omit::WhenNone)};
    }
    friend bool operator==(const CopilotEndpoints&, const CopilotEndpoints&) = default;
};

} // namespace brindle::core

#pragma once
// Pure helpers of the sign-ins: the device-code poll interval, the claims of a
// JSON Web Token's payload (ChatGPT's namespaced account claim among them), and
// the access-token expiry test.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace brindle::services::sign_in {

// The issuer's namespaced claim that carries the ChatGPT account.
inline constexpr std::string_view kOpenAiAuthClaim = "https://api.openai.com/auth";

struct OrgClaim {
    std::optional<std::string> id;
};
struct OpenAiAuthClaim {
    std::optional<std::string> chatgpt_account_id;
};
struct IdTokenClaims {
    std::optional<std::string> chatgpt_account_id;
    std::optional<std::string> email;
    std::vector<OrgClaim> organizations;
    std::optional<OpenAiAuthClaim> openai_auth;
};

// Seconds between polls: the reply's interval (a non-negative integer or its
// decimal text, else 5), 0 counted as 1, plus 3. Saturates instead of wrapping.
std::uint64_t poll_interval_secs(const json::Value* interval);

// Claims of the payload of a three-part compact token (payload in unpadded
// base64url); none when the token or its payload is malformed. `auth_claim` is
// the key of the issuer's namespaced claim.
std::optional<IdTokenClaims> decode_jwt_claims(std::string_view token, std::string_view auth_claim = kOpenAiAuthClaim);

// True when fewer than 60 seconds remain before `expires_at_ms` (or it passed).
bool access_token_expires_soon(std::int64_t expires_at_ms, std::int64_t now_ms);

} // namespace brindle::services::sign_in

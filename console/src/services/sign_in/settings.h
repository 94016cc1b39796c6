// The outside services the sign-in managers talk to: each service's own value.
// A development build lets the test switch named beside each replace it (a full
// "scheme://host[:port]" for addresses, https or loopback http only); the
// packaged program has no such switch.
#pragma once

#include <string>

namespace brindle::services::sign_in {

// The public GitHub host name (accounts' default domain), the host part of
// BRINDLE_GITHUB_URL ("https://github.com").
std::string github_host();
std::string github_api_url();        // BRINDLE_GITHUB_API_URL ("https://api.github.com")
std::string copilot_api_url();       // BRINDLE_COPILOT_API_URL ("https://api.githubcopilot.com")
std::string openai_auth_url();       // BRINDLE_OPENAI_AUTH_URL ("https://auth.openai.com")
std::string chatgpt_backend_url();   // BRINDLE_CHATGPT_URL ("https://chatgpt.com")
std::string codex_oauth_client_id(); // BRINDLE_CODEX_OAUTH_CLIENT_ID
std::string openai_auth_claim_key(); // BRINDLE_OPENAI_AUTH_CLAIM ("https://api.openai.com/auth")

} // namespace brindle::services::sign_in

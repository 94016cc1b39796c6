#include "services/sign_in/settings.h"

#include "core/test_switch.h"

namespace brindle::services::sign_in {

namespace {

// The service's own value; a development build's test switch may replace it.
std::string setting(const char* variable, const char* builtin) {
    const char* set = core::test_switch(variable);
    std::string value = set && *set ? set : builtin;
    return value;
}

std::string address(const char* variable, const char* builtin) {
    return core::test_service_address(variable).value_or(builtin);
}

} // namespace

std::string github_host() {
    std::string host = address("BRINDLE_GITHUB_URL", "https://github.com");
    if (auto scheme = host.find("://"); scheme != std::string::npos) host = host.substr(scheme + 3);
    if (auto slash = host.find('/'); slash != std::string::npos) host = host.substr(0, slash);
    return host;
}
std::string github_api_url() {
    return address("BRINDLE_GITHUB_API_URL", "https://api.github.com");
}
std::string copilot_api_url() {
    return address("BRINDLE_COPILOT_API_URL", "https://api.githubcopilot.com");
}
std::string openai_auth_url() {
    return address("BRINDLE_OPENAI_AUTH_URL", "https://auth.openai.com");
}
std::string chatgpt_backend_url() {
    return address("BRINDLE_CHATGPT_URL", "https://chatgpt.com");
}
std::string codex_oauth_client_id() {
    return setting("BRINDLE_CODEX_OAUTH_CLIENT_ID", "Hq7TzW2mLx9PbV4nRc6KsY1dJe8u");
}
std::string openai_auth_claim_key() {
    return setting("BRINDLE_OPENAI_AUTH_CLAIM", "https://api.openai.com/auth");
}

} // namespace brindle::services::sign_in

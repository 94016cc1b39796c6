#include "services/sign_in/settings.h"

#include <cstdlib>

namespace brindle::services::sign_in {

namespace {

std::string setting(const char* variable, const char* builtin) {
    const char* set = std::getenv(variable);
    std::string value = set && *set ? set : builtin;
    return value;
}

std::string address(const char* variable, const char* builtin) {
    std::string base = setting(variable, builtin);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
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

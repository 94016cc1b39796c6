#include "services/subscription/hosts.h"

#include "core/test_switch.h"

namespace brindle::services::subscription::hosts {

namespace {

Endpoint endpoint(const char* variable, const char* builtin) {
    std::string base = core::test_service_address(variable).value_or(builtin);
    std::string match = base;
    if (auto scheme = match.find("://"); scheme != std::string::npos) match = match.substr(scheme + 3);
    if (auto slash = match.find('/'); slash != std::string::npos) match = match.substr(0, slash);
    return {base, match};
}

} // namespace

Endpoint chatgpt_backend() {
    return endpoint("BRINDLE_CHATGPT_URL", "https://chatgpt.com");
}
Endpoint anthropic_api() {
    return endpoint("BRINDLE_ANTHROPIC_API_URL", "https://api.anthropic.com");
}
Endpoint gemini_code_assist() {
    return endpoint("BRINDLE_GEMINI_CODE_ASSIST_URL", "https://cloudcode-pa.googleapis.com");
}
Endpoint google_oauth() {
    return endpoint("BRINDLE_GOOGLE_OAUTH_URL", "https://oauth2.googleapis.com");
}

Endpoint kimi() {
    return endpoint("BRINDLE_KIMI_API_URL", "https://api.kimi.com");
}
Endpoint zhipu_open() {
    return endpoint("BRINDLE_ZHIPU_API_URL", "https://open.bigmodel.cn");
}
std::string zhipu_domain() {
    return "bigmodel.cn";
}
Endpoint zai() {
    return endpoint("BRINDLE_ZAI_API_URL", "https://api.z.ai");
}
Endpoint minimax_china() {
    return endpoint("BRINDLE_MINIMAX_CN_API_URL", "https://api.minimaxi.com");
}
Endpoint minimax_global() {
    return endpoint("BRINDLE_MINIMAX_API_URL", "https://api.minimax.io");
}

Endpoint deepseek() {
    return endpoint("BRINDLE_DEEPSEEK_API_URL", "https://api.deepseek.com");
}
Endpoint stepfun_ai() {
    return endpoint("BRINDLE_STEPFUN_AI_API_URL", "https://api.stepfun.ai");
}
Endpoint stepfun_com() {
    return endpoint("BRINDLE_STEPFUN_API_URL", "https://api.stepfun.com");
}
Endpoint siliconflow_cn() {
    return endpoint("BRINDLE_SILICONFLOW_CN_API_URL", "https://api.siliconflow.cn");
}
Endpoint siliconflow_global() {
    return endpoint("BRINDLE_SILICONFLOW_API_URL", "https://api.siliconflow.com");
}
Endpoint openrouter() {
    return endpoint("BRINDLE_OPENROUTER_API_URL", "https://openrouter.ai");
}
Endpoint novita() {
    return endpoint("BRINDLE_NOVITA_API_URL", "https://api.novita.ai");
}

} // namespace brindle::services::subscription::hosts

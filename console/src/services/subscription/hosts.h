// Where the quota queries go: each service's own host. A development build lets
// the test switch named beside each point it at a test server (a full
// "scheme://host[:port]", https or loopback http only); the packaged program
// has no such switch. Vendor hosts are recognised in a provider's base URL by
// the "host[:port]" text of that address.
#pragma once

#include <string>

namespace brindle::services::subscription::hosts {

struct Endpoint {
    std::string base;  // "https://api.example.com"
    std::string match; // "api.example.com" (host and port as written in base)
};

// Official services (sign-ins of the command-line tools).
Endpoint chatgpt_backend();    // BRINDLE_CHATGPT_URL
Endpoint anthropic_api();      // BRINDLE_ANTHROPIC_API_URL
Endpoint gemini_code_assist(); // BRINDLE_GEMINI_CODE_ASSIST_URL
Endpoint google_oauth();       // BRINDLE_GOOGLE_OAUTH_URL

// Coding-plan vendors.
Endpoint kimi();            // BRINDLE_KIMI_API_URL
Endpoint zhipu_open();      // BRINDLE_ZHIPU_API_URL
std::string zhipu_domain(); // the bare mainland domain, also recognised
Endpoint zai();             // BRINDLE_ZAI_API_URL
Endpoint minimax_china();   // BRINDLE_MINIMAX_CN_API_URL
Endpoint minimax_global();  // BRINDLE_MINIMAX_API_URL

// Balance vendors.
Endpoint deepseek();           // BRINDLE_DEEPSEEK_API_URL
Endpoint stepfun_ai();         // BRINDLE_STEPFUN_AI_API_URL
Endpoint stepfun_com();        // BRINDLE_STEPFUN_API_URL
Endpoint siliconflow_cn();     // BRINDLE_SILICONFLOW_CN_API_URL
Endpoint siliconflow_global(); // BRINDLE_SILICONFLOW_API_URL
Endpoint openrouter();         // BRINDLE_OPENROUTER_API_URL
Endpoint novita();             // BRINDLE_NOVITA_API_URL

} // namespace brindle::services::subscription::hosts

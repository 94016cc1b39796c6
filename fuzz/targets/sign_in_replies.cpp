// What the sign-in services answer (the ChatGPT device code, its poll and
// token replies, GitHub Copilot's token and model list) as the managers read
// them: any body reads or is refused; a token reply gives an account and an
// expiry computed without overflow, whatever its numbers; the claims of any
// token text read or are none; an error body is quoted as valid UTF-8.
#include <cstdint>
#include <limits>

#include "core/auth_records.h"
#include "fuzz.h"
#include "json/record.h"
#include "services/codex_oauth/manager.h"
#include "services/copilot_auth/manager.h"
#include "services/sign_in/http.h"
#include "services/sign_in/token_claims.h"
#include "text/utf8.h"

namespace core = brindle::core;
namespace json = brindle::json;
namespace sign_in = brindle::services::sign_in;

FUZZ_TARGET(sign_in_replies) {
    FUZZ_CHECK(brindle::text::is_valid_utf8(sign_in::lossy_utf8(data)), "an error body quoted as invalid UTF-8");
    (void)sign_in::decode_jwt_claims(data);
    (void)json::from_bytes<core::DevicePollSuccess>(data);
    if (auto code = json::from_bytes<core::DeviceCodeResponse>(data)) {
        const std::uint64_t every = sign_in::poll_interval_secs(code->interval ? &*code->interval : nullptr);
        FUZZ_CHECK(every >= 4, std::to_string(every));
    }
    if (auto tokens = json::from_bytes<core::OAuthTokenResponse>(data)) {
        (void)brindle::services::codex_oauth::extract_account_info(*tokens);
        for (std::int64_t now : {std::int64_t{0}, std::int64_t{1'767'139'200'000}}) {
            const std::int64_t at = brindle::services::codex_oauth::access_token_expiry(*tokens, now);
            if (!tokens->expires_in || *tokens->expires_in >= 0) FUZZ_CHECK(at >= now, std::to_string(at));
            (void)sign_in::access_token_expires_soon(at, now);
        }
    }
    if (auto copilot = json::from_bytes<core::CopilotTokenResponse>(data)) {
        // The clock is the program's own; the expiry is the server's number.
        for (std::int64_t now : {std::int64_t{0}, std::int64_t{1'767'139'200}})
            (void)brindle::services::copilot_auth::needs_refresh({copilot->token, copilot->expires_at}, now);
    }
    (void)json::from_bytes<core::CopilotModelsResponse>(data);
}

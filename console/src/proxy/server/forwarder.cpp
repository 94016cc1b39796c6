// The small facts of providers and texts the exchange and its callers share.
#include "proxy/wire/char_count.h"
#include "proxy/server/forward_exchange.h"

namespace brindle::proxy::server {

using wire::utf8_char_count;

bool is_chatgpt_account(const core::Provider& p) {
    return p.meta && p.meta->provider_type && *p.meta->provider_type == "codex_oauth";
}

std::uint64_t char_count(std::string_view text) {
    return utf8_char_count(text);
}

std::uint64_t token_estimate(std::uint64_t chars) {
    return (chars + 3) / 4;
}

} // namespace brindle::proxy::server

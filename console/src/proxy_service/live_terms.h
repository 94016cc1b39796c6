// The terms every tool's takeover shares: the result type, the placeholder
// credential, and which addresses are this machine's and this proxy's own.
// The live value's per-tool rules (live_config.h) and each tool's own
// takeover (codex_takeover.h) read them.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::proxy_service {

template <class T = void>
using Expected = std::expected<T, std::string>;

inline constexpr std::string_view kProxyPlaceholder = "PROXY_MANAGED";

// Whether a URL text names this machine ("127.0.0.1", "localhost" or "[::1]" as
// plain, case-sensitive substrings).
bool mentions_loopback_host(std::string_view text);

// The addresses this proxy may have written into live files. Clearing a takeover
// without its backup removes only these, never another local server the user
// configured (a model server on localhost, for example).
struct OwnAddresses {
    std::vector<std::string> origins;
    bool matches(std::string_view url) const;
};

} // namespace brindle::proxy_service

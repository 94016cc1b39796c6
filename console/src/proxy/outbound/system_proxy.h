// The system proxy variables as the process environment holds them, read again
// only when the environment changed: a request looks at them twice (which client
// carries it, and whether they point back at this proxy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace brindle::proxy::outbound {

// The system proxy variables curl follows (HTTP_PROXY, http_proxy, HTTPS_PROXY,
// https_proxy, ALL_PROXY, all_proxy) as the process environment holds them now.
// They are read again only when the environment changed since this thread last
// looked (setenv and unsetenv give it entries of their own), not on every request.
struct SystemProxyVariables {
    static constexpr std::size_t kCount = 6;
    static constexpr const char* kNames[kCount] = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                                   "https_proxy", "ALL_PROXY",  "all_proxy"};
    std::optional<std::string> values[kCount]; // in the order of kNames
    std::uint64_t generation = 0;              // moves whenever a value may have changed

    enum : std::size_t { kHttpUpper, kHttp, kHttpsUpper, kHttps, kAllUpper, kAll };

    // Set and not empty.
    bool set(std::size_t i) const { return values[i] && !values[i]->empty(); }
    // A variable curl follows for a URL of this scheme is set: ALL_PROXY or all_proxy,
    // then HTTPS_PROXY or https_proxy for https and http_proxy alone for http (curl
    // leaves HTTP_PROXY alone, against CGI's variable of that name).
    bool followed(bool tls) const {
        return set(kAllUpper) || set(kAll) || (tls ? set(kHttpsUpper) || set(kHttps) : set(kHttp));
    }
};
const SystemProxyVariables& system_proxy_variables();

} // namespace brindle::proxy::outbound

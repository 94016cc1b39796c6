#include "proxy/outbound/system_proxy.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace brindle::proxy {

const SystemProxyVariables& system_proxy_variables() {
    // The environment's entries as last seen: while the same entries stand in the
    // same places, every value is the one read then.
    thread_local std::vector<const char*> seen;
    thread_local SystemProxyVariables vars;
    thread_local bool known = false;
    std::size_t n = 0;
    bool same = known;
    for (char** e = environ; e && *e; ++e, ++n) same = same && n < seen.size() && seen[n] == *e;
    if (same && n == seen.size()) return vars;
    seen.assign(environ, environ + n);
    for (std::size_t i = 0; i < SystemProxyVariables::kCount; ++i) {
        const char* v = std::getenv(SystemProxyVariables::kNames[i]);
        vars.values[i] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ++vars.generation;
    known = true;
    return vars;
}

} // namespace brindle::proxy

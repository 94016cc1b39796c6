#include "proxy/outbound/system_proxy.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace brindle::proxy::outbound {

const SystemProxyVariables& system_proxy_variables() {
    // The environment's entries as last seen, its closing null included: while the
    // same entries stand in the same places, every value is the one read then. The
    // walk stops at the first entry that differs, so it never reads past the end of
    // a shorter environment.
    thread_local std::vector<const char*> seen;
    thread_local SystemProxyVariables vars;
    static char* const kNone[] = {nullptr};
    char* const* env = environ ? environ : kNone;
    if (!seen.empty()) {
        const std::size_t last = seen.size() - 1;
        std::size_t i = 0;
        while (i < last && env[i] == seen[i]) ++i;
        if (i == last && env[last] == nullptr) return vars;
    }
    std::size_t n = 0;
    while (env[n]) ++n;
    seen.assign(env, env + n);
    seen.push_back(nullptr);
    for (std::size_t i = 0; i < SystemProxyVariables::kCount; ++i) {
        const char* v = std::getenv(SystemProxyVariables::kNames[i]);
        vars.values[i] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ++vars.generation;
    return vars;
}

} // namespace brindle::proxy::outbound

#include "proxy/outbound/system_proxy.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace brindle::proxy::outbound {

namespace {

// Stands where the environment's closing null stood when it was last seen: no
// entry of an environment has its address, so the walk below stops there at the
// latest without a bound of its own to test.
const char kEndMark = 0;
const char* const kEnd = &kEndMark;

// Whether `env` holds the entries of `seen` (kEnd last) in their places, its
// closing null where kEnd stands. An entry of `env` is read only after the one
// before it matched an entry of `seen` that is not the end, so never past the
// end of a shorter environment, nor is `seen` read past its end. Four at a time:
// a request asks twice, and an environment holds some fifty entries.
bool same_entries(char* const* env, const char* const* seen) {
    std::size_t i = 0;
    for (;; i += 4) {
        if (env[i] != seen[i]) break;
        if (env[i + 1] != seen[i + 1]) {
            i += 1;
            break;
        }
        if (env[i + 2] != seen[i + 2]) {
            i += 2;
            break;
        }
        if (env[i + 3] != seen[i + 3]) {
            i += 3;
            break;
        }
    }
    return seen[i] == kEnd && env[i] == nullptr;
}

} // namespace

const SystemProxyVariables& system_proxy_variables() {
    // The environment's entries as last seen, kEnd in place of its closing null:
    // while the same entries stand in the same places, every value is the one read then.
    thread_local std::vector<const char*> seen;
    thread_local SystemProxyVariables vars;
    static char* const kNone[] = {nullptr};
    char* const* env = environ ? environ : kNone;
    if (!seen.empty() && same_entries(env, seen.data())) return vars;
    std::size_t n = 0;
    while (env[n]) ++n;
    seen.assign(env, env + n);
    seen.push_back(kEnd);
    for (std::size_t i = 0; i < SystemProxyVariables::kCount; ++i) {
        const char* v = std::getenv(SystemProxyVariables::kNames[i]);
        vars.values[i] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ++vars.generation;
    return vars;
}

} // namespace brindle::proxy::outbound

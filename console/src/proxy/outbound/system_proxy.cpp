/*
 * Each thread keeps its own copy of the variables, so no lock is needed; the returned reference is
 * to the calling thread's copy, which a later call on that thread may overwrite.
 */
#include "proxy/outbound/system_proxy.h"

#include <cstddef>

#include "proxy/outbound/environment_texts.h"

namespace brindle::proxy::outbound {

const SystemProxyVariables& system_proxy_variables() {
    using V = SystemProxyVariables;
    thread_local EnvironmentTexts watch{V::kNames[V::kHttpUpper], V::kNames[V::kHttp],     V::kNames[V::kHttpsUpper],
                                        V::kNames[V::kHttps],     V::kNames[V::kAllUpper], V::kNames[V::kAll]};
    thread_local SystemProxyVariables vars;
    thread_local bool read = false;
    bool looked_up = false;
    const auto texts = watch.texts(&looked_up);
    // Without a new lookup the stored values still hold; the first call on a thread goes on
    // regardless.
    if (read && !looked_up) return vars;
    // The environment may have changed: the values are taken again where one differs.
    bool differs = !read;
    for (std::size_t i = 0; i < V::kCount && !differs; ++i)
        differs = texts[i] ? !vars.values[i] || *vars.values[i] != texts[i] : vars.values[i].has_value();
    read = true;
    if (!differs) return vars;
    for (std::size_t i = 0; i < V::kCount; ++i)
        vars.values[i] = texts[i] ? std::optional<std::string>(texts[i]) : std::nullopt;
    // Moves once per changed set, however many values differ: the first read takes it from 0 to 1.
    ++vars.generation;
    return vars;
}

} // namespace brindle::proxy::outbound

#include "core/proxy_records.h"

namespace brindle::core {

PersistedProxyRuntimeSessions PersistedProxyRuntimeSessions::from_stored(std::string_view text) {
    if (auto set = json::from_text<PersistedProxyRuntimeSessions>(text)) return std::move(*set);
    PersistedProxyRuntimeSessions out;
    if (auto one = json::from_text<PersistedProxyRuntimeSession>(text)) {
        std::string key = one->app_type.value_or("");
        out.workers.insert_or_assign(std::move(key), std::move(*one));
    }
    return out;
}

} // namespace brindle::core

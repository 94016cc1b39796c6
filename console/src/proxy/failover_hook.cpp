#include "proxy/failover_hook.h"

#include <mutex>

namespace brindle::proxy {

namespace {
std::mutex& listener_mutex() {
    static std::mutex m;
    return m;
}
FailoverSwitchListener& listener() {
    static FailoverSwitchListener l;
    return l;
}
} // namespace

void set_failover_switch_listener(FailoverSwitchListener l) {
    std::lock_guard lock(listener_mutex());
    listener() = std::move(l);
}

void notify_failover_switch(const database::DatabasePtr& db, core::AppType app, const std::string& provider_id) {
    FailoverSwitchListener l;
    {
        std::lock_guard lock(listener_mutex());
        l = listener();
    }
    if (l) l(db, app, provider_id);
}

} // namespace brindle::proxy

#include "cli/startup_services.h"

#include "proxy_service/hooks.h"
#include "services/provider/store_hooks.h"
#include "services/provider/switch.h"
#include "services/session_usage/session_usage.h"
#include "services/skill/skill_service.h"
#include "services/usage_stats/usage_stats.h"
#include "store/services.h"

namespace brindle::cli {

void install_startup_services() {
    store::Services s;
    services::provider::fill_store_services(s);
    proxy_service::fill_store_services(s);
    services::skill::fill_store_services(s);
    services::session_usage::fill_store_services(s);
    services::usage_stats::install_backfill_hook();
    store::install_services(std::move(s));
}

} // namespace brindle::cli

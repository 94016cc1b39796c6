// The proxy service as the rest of the program reaches it: the start-up steps of
// the application state (recorded runs, running query, takeover repair,
// takeover test) and the provider service's takeover query and hot switch. The
// program's entry installs both at start-up.
#pragma once

#include "services/provider/switch.h"
#include "store/services.h"

namespace brindle::services::proxy {

void fill_store_services(store::Services& services);
services::provider::ProxyHooks provider_proxy_hooks();

} // namespace brindle::services::proxy

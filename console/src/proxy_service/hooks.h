// The proxy service as the rest of the program reaches it: the start-up steps of
// the application state (recorded runs, running query, takeover repair,
// takeover test) and the provider service's takeover query and hot switch, as
// slots of the services the program's entry installs at start-up.
#pragma once

#include "store/services.h"

namespace brindle::proxy_service {

void fill_store_services(store::Services& services);

} // namespace brindle::proxy_service

// The proxy service as the rest of the program reaches it: the handle each
// application state is built with (recorded runs, running query, takeover
// repair and test for the start-up tasks; takeover query and hot switch for the
// provider service), made by the services the program's entry installs.
#pragma once

#include "app_state/services.h"

namespace brindle::proxy_service {

void fill_store_services(app_state::Services& services);

} // namespace brindle::proxy_service

// The store's start-up and reload steps that this service and the Codex
// history migrations provide, set into a store::Services value that the
// program's entry installs (other subsystems fill in their own members).
#pragma once

#include "store/services.h"

namespace brindle::services::provider {

void fill_store_services(store::Services& services);

} // namespace brindle::services::provider

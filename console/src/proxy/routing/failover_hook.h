// What happens outside the proxy when a failover makes another provider the
// app's current one: the proxy service, when it holds the app's live files,
// rewrites them for the new provider. The forwarder reports each such switch to
// the listener its server was built with; the listener must return quickly (it
// runs on the event loop).
#pragma once

#include <functional>
#include <string>

#include "core/enums.h"
#include "database/database.h"

namespace brindle::proxy::routing {

using FailoverSwitchListener =
    std::function<void(const database::DatabasePtr& db, core::AppType app, const std::string& provider_id)>;

} // namespace brindle::proxy::routing

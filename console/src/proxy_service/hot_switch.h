// A provider made current while the proxy holds the app's files: the database,
// the device setting, the files from the provider's failover snapshot and the
// running proxy's target, under the state-mutation lock. It reads the running
// service and the failover snapshots, which read neither it nor each other.
#pragma once

#include <string>

#include "core/enums.h"
#include "proxy_service/live_terms.h"
#include "proxy_service/service.h"

namespace brindle::proxy_service {

// Makes the provider current for an app whose files the proxy holds (database,
// device setting, files from its snapshot, the running proxy's target). True
// when the current provider changed. Switches of one app are serialised.
Expected<bool> hot_switch_provider(ProxyService& service, core::AppType app, const std::string& provider_id);

// The failover switches' form of the hot switch, with its log line.
Expected<bool> switch_running_proxy_target(ProxyService& service, core::AppType app, const std::string& provider_id);

} // namespace brindle::proxy_service

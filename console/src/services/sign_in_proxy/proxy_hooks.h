// The GitHub Copilot and ChatGPT sign-in managers as a proxy server takes them:
// cached tokens at once, exchanges off the event loop, one per account.
#pragma once

#include "proxy/server.h"

namespace brindle::services::sign_in_proxy {

// Sets both managers into the options a proxy server is built with.
void add_sign_in_managers(proxy::ProxyServerOptions& options);

} // namespace brindle::services::sign_in_proxy

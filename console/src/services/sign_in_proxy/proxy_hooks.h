// The GitHub Copilot and ChatGPT sign-in managers as a proxy server takes them:
// cached tokens at once, exchanges off the event loop, one per account.
#pragma once

#include <memory>

#include "proxy/server/server.h"

namespace brindle::services::sign_in_proxy {

// The exchanges and refreshes running for the proxy's requests. Whoever runs
// the server holds it, and lets it go once the server has stopped: it then
// waits for every one still running (a token an account's server has just
// rotated is stored, not dropped at exit), and a request that asks after that
// is told that sign-in has stopped.
class SignInFlights;

// Sets both managers into the options a proxy server is built with; their
// work belongs to the owner returned.
[[nodiscard]] std::shared_ptr<SignInFlights> add_sign_in_managers(proxy::server::ProxyServerOptions& options);

} // namespace brindle::services::sign_in_proxy

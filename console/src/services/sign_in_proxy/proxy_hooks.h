// Connects the proxy to the sign-in managers of the current configuration
// folder. A request whose account has a usable token in memory is answered
// on the spot; otherwise one worker per account (however many requests wait)
// does the exchanges and hands the result to every waiting request.
#pragma once

namespace brindle::services::sign_in_proxy {

// Idempotent; called before the proxy starts serving.
void install_proxy_hooks();

} // namespace brindle::services::sign_in_proxy

// The request stages behind the model routes: request context (counters,
// provider order), forwarding with retries and failover, relaying the answer.
#pragma once

#include <memory>
#include <string>

#include "proxy/wire/http_types.h"
#include "proxy/wire/routes.h"

namespace brindle::proxy::server {

struct ProxyServerState;

// Answers one model request through `sink`; never fails (errors become answers).
// The request is taken over (moved from).
void handle_model_request(const std::shared_ptr<ProxyServerState>& state, wire::Route route,
                          std::string&& captured_path, wire::HttpRequest&& request,
                          std::shared_ptr<wire::ResponseSink>&& sink);

} // namespace brindle::proxy::server

// The error body a Codex client gets when the proxy cannot forward its request:
// an OpenAI-style error object naming the endpoint, provider, model and cause.
#pragma once

#include <optional>
#include <string>

#include "proxy/wire/error.h"
#include "proxy/wire/http_types.h"

namespace brindle::proxy::wire {

// The error body Codex understands: the upstream's error object (or ours) with a
// message naming the endpoint, provider, model and cause.
HttpResponse codex_error_response(const ProxyError& e, const std::optional<std::string>& provider,
                                  const std::string& model, const std::string& endpoint);

} // namespace brindle::proxy::wire

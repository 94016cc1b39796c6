#include "proxy/handlers.h"

#include "proxy/server.h"

namespace brindle::proxy {

void handle_model_request(const std::shared_ptr<ProxyServerState>& state, Route route, std::string captured_path,
                          HttpRequest request, std::shared_ptr<ResponseSink> sink) {
  (void)captured_path;
  (void)request;
  state->status.begin_request();
  std::string app(route_app(route));
  auto providers = state->router.ordered_providers(app);
  if (!providers) {
    state->status.record_proxy_error(providers.error());
    return sink->send(HttpResponse::json(providers.error().status_code(), providers.error().response_body()));
  }
  ProxyError e = ProxyError::of(ProxyError::Kind::NoAvailableProvider);
  state->status.record_proxy_error(e);
  sink->send(HttpResponse::json(e.status_code(), e.response_body()));
}

}  // namespace brindle::proxy

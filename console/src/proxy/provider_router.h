// Which providers may serve an app's request, in which order, and whether one may
// be tried now. Owns the breaker registry (one breaker per "app:provider" key,
// created on first use with the app's thresholds, never removed).
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider.h"
#include "database/database.h"
#include "proxy/circuit_breaker.h"
#include "proxy/error.h"

namespace brindle::proxy {

class ProviderRouter {
 public:
  explicit ProviderRouter(database::DatabasePtr db, CircuitBreaker::Clock clock = {});

  std::expected<std::vector<Provider>, ProxyError> ordered_providers(std::string_view app);
  std::expected<std::optional<Provider>, ProxyError> current_provider(std::string_view app);

  std::shared_ptr<CircuitBreaker> breaker_for(const std::string& key);
  Admission admit(std::string_view provider_id, std::string_view app);
  std::expected<void, ProxyError> record_outcome(std::string_view provider_id, std::string_view app,
                                                 bool half_open_permit, bool success,
                                                 const std::optional<std::string>& error_message);
  void release_half_open_permit(std::string_view provider_id, std::string_view app, bool half_open_permit);

  static std::string breaker_key(std::string_view app, std::string_view provider_id);

 private:
  database::DatabasePtr db_;
  CircuitBreaker::Clock clock_;
  std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<CircuitBreaker>, std::less<>> breakers_;
};

// Writes the provider_health row of one reported outcome.
database::Status update_provider_health(database::Database& db, std::string_view provider_id, std::string_view app,
                                        bool success, const std::optional<std::string>& error_message,
                                        std::uint32_t failure_threshold);

// Claude requests to "/v1/messages" go to the path of the provider's wire format.
std::string resolve_upstream_endpoint(AppType app, const Provider& provider, std::string_view endpoint);

}  // namespace brindle::proxy

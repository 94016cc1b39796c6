// Does a chat model really answer on the gateway's Responses route? One tiny,
// bounded request tells, and the answer is remembered in memory: 300 s when it
// answered, 90 s when it did not.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace pavo_runtime::codex_route {

struct ModelProbe {
    std::string model;
    bool available = false;
    std::string detail;
    double elapsed_seconds = 0.0;
    bool operator==(const ModelProbe&) const = default;
};

// Probes `model` on the signed-in user's route (gateway address and key from
// the account; $PAVO_CODEX_RESPONSES_PROBE_URL overrides the probed address).
// Errors of the account lookup reach the caller; an address that is neither
// https nor loopback is refused before the key is sent.
ModelProbe probe_responses_model(std::string_view model, double timeout = 12.0, bool force = false);
// Records a failed request for `model` on the user's current route.
void mark_responses_model_unavailable(std::string_view model, std::string_view detail);
// Records a failure for a route text and model.
void mark_model_unavailable(std::string_view route, std::string_view model, std::string_view detail);

// (probed base address, route key "<probe>|<upstream>|<key fingerprint>").
std::pair<std::string, std::string> responses_route_key(std::string_view upstream_base_url, std::string_view api_key);

} // namespace pavo_runtime::codex_route

// What a model request's stages read of a provider's record (its base URL, its
// credential, whether it is a Copilot provider, a Claude provider's wire format),
// worked out once per record instead of on every attempt. The routing snapshot's
// records never change: a settings change brings a new snapshot with new records,
// so facts kept with a record are the record's for as long as it lives. Each lane
// keeps the facts of the few records it met last (holding the record, so no other
// can take its address).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/provider.h"
#include "proxy/request/model_mapper.h"
#include "proxy_transform/provider_adapters.h"

namespace brindle::proxy::request {

struct ProviderFacts {
    std::expected<std::string, proxy_transform::ConfigError> base_url;
    std::optional<proxy_transform::AuthInfo> auth; // the adapter's extract_auth
    bool copilot = false;                          // a Claude provider reached through GitHub Copilot
    std::string claude_format;                     // a Claude provider's wire format
    bool settings_echo = false;         // a Claude provider's base settings name a vendor that echoes reasoning
    model_mapper::ModelSettings models; // its per-family model settings
    // The adapter's upstream URL on the record's base for the endpoint asked last: a lane's
    // requests ask their provider for the same endpoint again and again. Facts are their
    // lane's alone (each thread keeps its own), so the kept URL is never shared.
    const std::string& adapter_url(const proxy_transform::ProviderAdapter& adapter, std::string_view endpoint) const;
    mutable std::string kept_endpoint;
    mutable std::optional<std::string> kept_url;
};

// The facts of `p`, one of `records` (the request's providers from the routing
// snapshot). None when `p` is not one of them, or when its facts depend on more
// than its record: a ChatGPT-account provider (its base URL may come from the
// environment) and a Claude provider speaking Gemini's format (reading its OAuth
// credential warns about a missing token each time), whose stages work them out
// as they go.
std::shared_ptr<const ProviderFacts> provider_facts(core::AppType app,
                                                    const std::vector<std::shared_ptr<const core::Provider>>& records,
                                                    const core::Provider& p);

} // namespace brindle::proxy::request

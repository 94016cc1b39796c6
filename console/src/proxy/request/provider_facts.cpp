#include "proxy/request/provider_facts.h"

#include <algorithm>
#include <array>

#include "proxy_transform/claude.h"

namespace brindle::proxy::request {

namespace {

std::optional<ProviderFacts> work_out(core::AppType app, const core::Provider& p) {
    const auto& adapter = proxy_transform::adapter_for(app);
    ProviderFacts f{.base_url = std::unexpected(proxy_transform::ConfigError{})};
    if (app == core::AppType::Claude) {
        if (p.meta && p.meta->provider_type && *p.meta->provider_type == "codex_oauth") return std::nullopt;
        f.claude_format = proxy_transform::claude::claude_api_format(p);
        if (f.claude_format == "gemini_native") return std::nullopt;
        f.copilot = proxy_transform::claude::is_copilot_provider(p);
        f.settings_echo = proxy_transform::claude::base_settings_mention_echo_vendor(p);
    }
    f.models = model_mapper::model_settings(p);
    f.base_url = adapter.extract_base_url(p);
    f.auth = adapter.extract_auth(p);
    return f;
}

} // namespace

const std::string& ProviderFacts::adapter_url(const proxy_transform::ProviderAdapter& adapter,
                                              std::string_view endpoint) const {
    if (!kept_url || kept_endpoint != endpoint) {
        kept_url = adapter.build_url(*base_url, endpoint);
        kept_endpoint.assign(endpoint);
    }
    return *kept_url;
}

std::shared_ptr<const ProviderFacts> provider_facts(core::AppType app,
                                                    const std::vector<std::shared_ptr<const core::Provider>>& records,
                                                    const core::Provider& p) {
    struct Kept {
        std::shared_ptr<const core::Provider> record; // held: no other record can take its address while kept
        core::AppType app = core::AppType::Claude;
        std::shared_ptr<const ProviderFacts> facts; // none: worked out as the stages go
    };
    // A lane meets the records of a few providers (an app's current one, its
    // failover queue); the oldest kept gives way.
    thread_local std::array<Kept, 8> kept;
    thread_local std::size_t next = 0;
    for (const auto& k : kept)
        if (k.record.get() == &p && k.app == app) return k.facts;
    auto it =
        std::ranges::find_if(records, [&](const std::shared_ptr<const core::Provider>& r) { return r.get() == &p; });
    if (it == records.end()) return nullptr;
    Kept& slot = kept[next++ % kept.size()];
    slot.record = *it;
    slot.app = app;
    auto facts = work_out(app, p);
    slot.facts = facts ? std::make_shared<const ProviderFacts>(std::move(*facts)) : nullptr;
    return slot.facts;
}

} // namespace brindle::proxy::request

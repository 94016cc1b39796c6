#include "core/provider.h"

#include "json/reader.h"

namespace brindle::core {

std::optional<std::string> ProviderMeta::bound_account_id(std::string_view auth_provider) const {
    if (auth_binding && auth_binding->source == AuthBindingSource::ManagedAccount && auth_binding->auth_provider &&
        *auth_binding->auth_provider == auth_provider)
        return auth_binding->account_id;
    if (auth_provider == "github_copilot") return github_account_id;
    return std::nullopt;
}

ProviderMeta meta_from_column(std::string_view text) {
    auto meta = json::from_text<ProviderMeta>(text);
    return meta ? std::move(*meta) : ProviderMeta{};
}

json::Value settings_from_column(std::string_view text) {
    auto value = json::parse_record(text);
    return value ? std::move(*value) : json::Value();
}

std::string meta_to_column(const ProviderMeta* meta) {
    if (!meta) return "{}";
    ProviderMeta copy = *meta;
    copy.custom_endpoints.clear();
    return json::to_text(copy);
}

} // namespace brindle::core

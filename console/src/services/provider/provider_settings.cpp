#include "services/provider/provider_settings.h"

#include <cctype>
#include <vector>

#include "json/record.h"
#include "live_common/live_common.h"

namespace brindle::services::provider {

bool is_official_provider(const core::Provider& provider) {
    if (provider.meta && provider.meta->codex_official == true) return true;
    if (!provider.category) return false;
    std::string c = *provider.category;
    for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return c == "official";
}

std::optional<core::CoreError> openclaw_legacy_keys_error(const json::Value& settings) {
    if (!settings.is_object()) return std::nullopt;
    std::vector<std::string> legacy;
    for (const char* key : {"api_key", "base_url", "options", "npm"})
        if (settings.find(key)) legacy.push_back(key);
    if (const json::Value* models = settings.find("models"); models && models->is_array())
        for (std::size_t i = 0; i < models->as_array().size(); ++i)
            if (models->as_array()[i].is_object() && models->as_array()[i].find("context_window"))
                legacy.push_back("models[" + std::to_string(i) + "].context_window");
    if (legacy.empty()) return std::nullopt;
    std::string list;
    for (const auto& l : legacy) list += (list.empty() ? "" : ", ") + l;
    return error::core_error_localized("provider.openclaw.settings.invalid",
                                       "OpenClaw 配置使用了不支持的旧字段: " + list + "。请改用规范 OpenClaw 字段。",
                                       "OpenClaw config uses unsupported legacy alias keys: " + list +
                                           ". Use canonical OpenClaw keys instead.");
}

bool openclaw_settings_write_nothing(const json::Value& settings) {
    return settings.is_object() && !settings.find("baseUrl") && !settings.find("api") && !settings.find("models");
}

error::Result<core::OpenClawProviderConfig> parse_openclaw_provider_settings(const json::Value& settings) {
    if (!settings.is_object())
        return std::unexpected(error::core_error_localized("provider.openclaw.settings.not_object",
                                                           "OpenClaw 配置必须是 JSON 对象",
                                                           "OpenClaw configuration must be a JSON object"));
    if (auto legacy = openclaw_legacy_keys_error(settings)) return std::unexpected(std::move(*legacy));
    json::Value sized = settings;
    live_common::sizes_as_numbers_openclaw(sized);
    auto rec = json::from_value<core::OpenClawProviderConfig>(sized);
    if (!rec)
        return std::unexpected(error::core_error_localized(
            "provider.openclaw.settings.invalid", "OpenClaw 配置格式无效: " + rec.error().to_string(),
            "OpenClaw provider schema is invalid: " + rec.error().to_string()));
    return std::move(*rec);
}

error::Status require_openclaw_models(const std::string& id, const core::OpenClawProviderConfig& config) {
    if (!config.models.empty()) return {};
    return std::unexpected(error::core_error_localized("provider.openclaw.models.missing",
                                                       "OpenClaw 供应商 " + id + " 至少需要一个模型",
                                                       "OpenClaw provider " + id + " must define at least one model"));
}

} // namespace brindle::services::provider

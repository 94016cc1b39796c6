#include "services/provider/default_model.h"

#include <algorithm>

#include "json/record.h"
#include "openclaw_config/openclaw_config.h"
#include "services/provider/switch.h"

namespace brindle::services::provider {

error::Result<std::string> set_default_model(app_state::AppState& state, core::AppType app, const std::string& id,
                                             const std::optional<std::string>& model) {
    if (app == core::AppType::Hermes) {
        if (auto st = switch_provider(state, app, id, LiveConflictPolicy::fail()); !st)
            return std::unexpected(st.error());
        return id;
    }
    if (app != core::AppType::OpenClaw)
        return std::unexpected(error::core_error_localized(
            "provider.set_default_model.unsupported", "只有 Hermes 和 OpenClaw 支持设置默认供应商/模型",
            "Only Hermes and OpenClaw support setting a default provider/model"));
    auto providers = openclaw_config::get_providers();
    if (!providers) return std::unexpected(providers.error());
    const json::Value* entry = providers->find(id);
    if (!entry)
        return std::unexpected(error::core_error_localized(
            "provider.set_default_model.openclaw_provider_missing", "请先将该 OpenClaw 供应商加入当前配置: " + id,
            "Add this OpenClaw provider to the current config first: " + id));
    std::vector<std::string> ids;
    if (const json::Value* models = entry->find("models"); models && models->is_array())
        for (const auto& m : models->as_array())
            if (const json::Value* mid = m.is_object() ? m.find("id") : nullptr; mid && mid->is_string())
                ids.push_back(mid->as_string());
    if (ids.empty())
        return std::unexpected(error::core_error_localized(
            "provider.set_default_model.openclaw_no_models", "该 OpenClaw 供应商在当前配置中没有可用模型",
            "This OpenClaw provider has no models in the current config"));
    std::string chosen = ids.front();
    if (model) {
        if (std::find(ids.begin(), ids.end(), *model) == ids.end())
            return std::unexpected(error::core_error_localized(
                "provider.set_default_model.openclaw_model_missing",
                "该 OpenClaw 供应商在当前配置中没有模型: " + *model,
                "This OpenClaw provider does not have model in the current config: " + *model));
        chosen = *model;
    }
    auto current = openclaw_config::get_default_model();
    if (!current) return std::unexpected(current.error());
    core::OpenClawDefaultModel next = current->value_or(core::OpenClawDefaultModel{});
    next.primary = id + "/" + chosen;
    next.fallbacks.clear();
    for (const auto& m : ids)
        if (m != chosen) next.fallbacks.push_back(id + "/" + m);
    auto doc = openclaw_config::read_config_value();
    if (!doc) return std::unexpected(doc.error());
    json::Object& root = openclaw_config::ensure_json_object(*doc);
    json::Object& agents = openclaw_config::ensure_json_object(root["agents"]);
    json::Object& defaults = openclaw_config::ensure_json_object(agents["defaults"]);
    defaults.insert_or_assign("model", json::to_value(next));
    auto written = openclaw_config::write_config_section("agents", root["agents"]);
    if (!written) return std::unexpected(written.error());
    return next.primary;
}

} // namespace brindle::services::provider

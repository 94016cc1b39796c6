#include "proxy/request/model_mapper.h"

#include "proxy/wire/text_case.h"
#include "proxy_transform/text.h"

namespace brindle::proxy::request::model_mapper {

using wire::unicode_lower;

namespace {

// A mapping key counts only as a non-empty JSON string.
std::optional<std::string> env_key(const json::Value& env, std::string_view key) {
    const json::Value* v = env.find(key);
    if (v && v->is_string() && !v->as_string().empty()) return v->as_string();
    return std::nullopt;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return proxy_transform::text::ascii_lower(s.substr(s.size() - suffix.size())) ==
           proxy_transform::text::ascii_lower(suffix);
}

} // namespace

ModelSettings model_settings(const core::Provider& provider) {
    const json::Value* env = provider.settings_config.is_object() ? provider.settings_config.find("env") : nullptr;
    ModelSettings settings;
    if (env && env->is_object()) {
        settings.haiku = env_key(*env, "ANTHROPIC_DEFAULT_HAIKU_MODEL");
        settings.opus = env_key(*env, "ANTHROPIC_DEFAULT_OPUS_MODEL");
        settings.sonnet = env_key(*env, "ANTHROPIC_DEFAULT_SONNET_MODEL");
        settings.fallback = env_key(*env, "ANTHROPIC_MODEL");
    }
    return settings;
}

std::optional<std::string> mapped_model_name(const std::string& requested, const ModelSettings& settings) {
    if (!settings.any()) return std::nullopt;
    std::string lower = unicode_lower(requested);
    const std::string* chosen = &requested;
    if (settings.haiku && lower.find("haiku") != std::string::npos) chosen = &*settings.haiku;
    else if (settings.opus && lower.find("opus") != std::string::npos) chosen = &*settings.opus;
    else if (settings.sonnet && lower.find("sonnet") != std::string::npos) chosen = &*settings.sonnet;
    else if (settings.fallback) chosen = &*settings.fallback;
    if (*chosen == requested) return std::nullopt;
    return *chosen;
}

std::optional<std::string> mapped_model_name(const std::string& requested, const core::Provider& provider) {
    return mapped_model_name(requested, model_settings(provider));
}

ModelMappingOutcome apply_model_mapping(json::Value body, const core::Provider& provider) {
    ModelMappingOutcome out;
    const json::Value* model = body.is_object() ? body.find("model") : nullptr;
    if (model && model->is_string()) out.requested_model = model->as_string();
    if (out.requested_model) out.mapped_model = mapped_model_name(*out.requested_model, provider);
    if (out.mapped_model) body["model"] = json::Value(*out.mapped_model);
    out.body = std::move(body);
    return out;
}

std::optional<std::string> without_context_window_suffix(std::string_view model) {
    std::string_view trimmed = text::unicode_trim_end(model);
    if (trimmed.size() < 4 || !ends_with_ci(trimmed, "[1m]")) return std::nullopt;
    return std::string(text::unicode_trim_end(trimmed.substr(0, trimmed.size() - 4)));
}

json::Value strip_context_window_suffix(json::Value body) {
    json::Value* model = body.is_object() ? body.find("model") : nullptr;
    if (!model || !model->is_string()) return body;
    if (auto stripped = without_context_window_suffix(model->as_string())) *model = json::Value(std::move(*stripped));
    return body;
}

std::optional<std::string> upstream_model_name(const std::string& requested, const ModelSettings& settings) {
    auto mapped = mapped_model_name(requested, settings);
    auto stripped = without_context_window_suffix(mapped ? *mapped : requested);
    return stripped ? std::move(stripped) : std::move(mapped);
}

std::optional<std::string> upstream_model_name(const std::string& requested, const core::Provider& provider) {
    return upstream_model_name(requested, model_settings(provider));
}

std::optional<std::string> claude_model_family(std::string_view model) {
    std::string lower = proxy_transform::text::ascii_lower(model);
    for (const char* family : {"haiku", "sonnet", "opus"})
        if (lower.find(family) != std::string::npos) return std::string(family);
    return std::nullopt;
}

std::function<bool(std::string_view)> matches_family_variant(std::string family, bool want_1m) {
    return [family = std::move(family), want_1m](std::string_view id) {
        std::string lower = proxy_transform::text::ascii_lower(id);
        bool is_1m = lower.size() >= 3 && lower.ends_with("-1m");
        return lower.find(family) != std::string::npos && is_1m == want_1m;
    };
}

} // namespace brindle::proxy::request::model_mapper

// Hermes, OpenCode and OpenClaw keep a provider as one object inside their
// own files; these builders write form answers into a copy of that object and
// keep every key they do not own.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "cli/commands/provider_forms.h"
#include "cli/base/i18n.h"
#include "core/openclaw.h"
#include "json/record.h"
#include "live_common/live_common.h"
#include "text/text.h"

namespace brindle::cli::commands::provider_input {

using base::i18n::tr;

json::Value copy_or_empty(const json::Value* settings) {
    if (settings && settings->is_object()) return *settings;
    return json::Value(json::Object{});
}

std::optional<std::uint64_t> read_token_count(std::string_view input) {
    return live_common::read_size(input);
}

std::optional<std::uint64_t> read_size(std::string_view text) {
    json::Value probe(json::Object{});
    set_json_u64_from_text(probe, "n", text);
    if (const json::Value* n = probe.find("n")) return n->as_u64();
    return read_token_count(text);
}

std::string normalize_hermes_api_mode(std::string_view text) {
    std::string t = trimmed(text);
    for (auto mode : {"chat_completions", "anthropic_messages", "codex_responses", "bedrock_converse"})
        if (t == mode) return t;
    return "chat_completions";
}

error::Result<json::Value> validate_hermes_models(const json::Value& models) {
    if (models.is_array()) return models;
    return std::unexpected(core::CoreError::localized(
        "provider.hermes.models.invalid", "Hermes 模型列表必须是 JSON 数组", "Hermes models must be a JSON array"));
}

void set_rate_limit_delay(json::Value& object, std::string_view text) {
    if (!object.is_object()) return;
    std::string t = trimmed(text);
    bool ok = !t.empty() && t.find_first_of("xX") == std::string::npos;
    double value = 0;
    if (ok) {
        errno = 0;
        char* end = nullptr;
        value = std::strtod(t.c_str(), &end);
        ok = end == t.c_str() + t.size() && std::isfinite(value) && !(value < 0);
    }
    if (ok) object.as_object().insert_or_assign("rate_limit_delay", json::Value(value));
    else object.as_object().erase("rate_limit_delay");
}

error::Result<json::Value> build_hermes_settings(const json::Value* current, std::string_view api_mode,
                                                 std::string_view base_url, std::string_view api_key,
                                                 const json::Value& models, std::string_view rate_limit_delay) {
    json::Value out = copy_or_empty(current);
    for (auto k : {"api", "apiKey", "apiMode", "baseUrl", "baseURL", "endpoint"}) out.as_object().erase(k);
    out.as_object().insert_or_assign("api_mode", json::Value(normalize_hermes_api_mode(api_mode)));
    std::string base = trimmed(base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    set_or_remove_string(out, "base_url", base);
    set_or_remove_string(out, "api_key", api_key);
    auto checked = validate_hermes_models(models);
    if (!checked) return std::unexpected(checked.error());
    if (checked->as_array().empty()) out.as_object().erase("models");
    else out.as_object().insert_or_assign("models", std::move(*checked));
    set_rate_limit_delay(out, rate_limit_delay);
    return out;
}

void set_json_u64_from_text(json::Value& object, std::string_view key, std::string_view text) {
    if (!object.is_object()) return;
    std::string t = trimmed(text);
    std::string_view d = t;
    if (!d.empty() && d.front() == '+') d.remove_prefix(1);
    bool ok = !d.empty();
    unsigned long long v = 0;
    for (char c : d) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        auto digit = static_cast<unsigned long long>(c - '0');
        if (v > (~0ULL - digit) / 10) {
            ok = false;
            break;
        }
        v = v * 10 + digit;
    }
    if (ok) object.as_object().insert_or_assign(std::string(key), json::Value(v));
    else object.as_object().erase(key);
}

std::optional<std::string> pick_default_model(const json::Value& models) {
    if (!models.is_object()) return std::nullopt;
    std::optional<std::string> best;
    int best_count = -1;
    for (const auto& [id, entry] : models.as_object()) {
        int count = 0;
        for (auto k : {"limit", "options"})
            if (const json::Value* v = entry.find(k); v && v->is_object() && !v->as_object().empty()) ++count;
        if (count > best_count || (count == best_count && id < *best)) {
            best = id;
            best_count = count;
        }
    }
    return best;
}

json::Value build_opencode_settings(const json::Value* current, const OpenCodeAnswers& a) {
    json::Value out = copy_or_empty(current);
    auto& obj = out.as_object();
    std::string package = trimmed(a.package);
    obj.insert_or_assign("npm", json::Value(package.empty() ? std::string("@ai-sdk/openai-compatible") : package));

    json::Value& options = ensure_object(out, "options");
    set_or_remove_string(options, "apiKey", a.api_key);
    set_or_remove_string(options, "baseURL", a.base_url);
    if (options.as_object().empty()) obj.erase("options");

    json::Value models(json::Object{});
    json::Value taken;
    if (obj.erase("models", &taken) && taken.is_object()) models = std::move(taken);

    std::string id = trimmed(a.model_id);
    std::string name = trimmed(a.model_name);
    std::optional<std::string> key;
    if (!id.empty()) key = id;
    else if (!name.empty()) key = name;
    if (a.previous_model_id && (!key || *a.previous_model_id != *key)) models.as_object().erase(*a.previous_model_id);
    if (key) {
        json::Value entry(json::Object{});
        json::Value old;
        if (models.as_object().erase(*key, &old) && old.is_object()) entry = std::move(old);
        entry.as_object().insert_or_assign("name", json::Value(name.empty() ? *key : name));
        json::Value& limit = ensure_object(entry, "limit");
        set_json_u64_from_text(limit, "context", a.context_limit);
        set_json_u64_from_text(limit, "output", a.output_limit);
        if (limit.as_object().empty()) entry.as_object().erase("limit");
        models.as_object().insert_or_assign(*key, std::move(entry));
    }
    if (!models.as_object().empty()) obj.insert_or_assign("models", std::move(models));
    return out;
}

error::Result<json::Value> validate_openclaw_models(const json::Value& models) {
    if (!models.is_array() || models.as_array().empty())
        return std::unexpected(core::CoreError::localized("provider.openclaw.models.missing",
                                                          "OpenClaw 模型列表必须是非空 JSON 数组",
                                                          "OpenClaw models must be a non-empty JSON array"));
    auto entries = json::from_value<std::vector<core::OpenClawModelEntry>>(models);
    if (!entries)
        return std::unexpected(core::CoreError::invalid_input(
            tr("OpenClaw models schema is invalid: ", "OpenClaw 模型列表格式无效: ") + entries.error().to_string()));
    return json::to_value(*entries);
}

error::Result<json::Value> build_openclaw_settings(const json::Value* current, std::string_view api,
                                                   std::string_view api_key, std::string_view base_url,
                                                   bool send_user_agent, const json::Value* models) {
    json::Value out = copy_or_empty(current);
    auto& obj = out.as_object();
    for (auto k : {"npm", "options", "api_key", "base_url"}) obj.erase(k);
    set_or_remove_string(out, "apiKey", api_key);
    set_or_remove_string(out, "baseUrl", base_url);
    std::string a = trimmed(api);
    obj.insert_or_assign("api", json::Value(a.empty() ? std::string("openai-completions") : a));

    json::Value headers(json::Object{});
    json::Value taken;
    if (obj.erase("headers", &taken) && taken.is_object()) headers = std::move(taken);
    if (send_user_agent) {
        if (!headers.find("User-Agent"))
            headers.as_object().insert_or_assign("User-Agent", json::Value(kDefaultUserAgent));
    } else {
        headers.as_object().erase("User-Agent");
    }
    if (!headers.as_object().empty()) obj.insert_or_assign("headers", std::move(headers));

    if (!models) {
        obj.erase("models");
    } else {
        auto checked = validate_openclaw_models(*models);
        if (!checked) return std::unexpected(checked.error());
        obj.insert_or_assign("models", std::move(*checked));
    }
    auto check = json::from_value<core::OpenClawProviderConfig>(out);
    if (!check)
        return std::unexpected(core::CoreError::localized(
            "provider.openclaw.settings.invalid", "OpenClaw 配置格式无效: " + check.error().to_string(),
            "OpenClaw provider schema is invalid: " + check.error().to_string()));
    return out;
}

} // namespace brindle::cli::commands::provider_input

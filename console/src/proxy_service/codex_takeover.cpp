#include "proxy_service/codex_takeover.h"

#include <filesystem>

#include "codex_config/codex_config.h"
#include "live_common/live_common.h"
#include "services/provider/live.h"
#include "device_settings/settings.h"
#include "toml_edit/document.h"
#include "text/text.h"
#include "language/language.h"

namespace brindle::proxy_service {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> string_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    if (m && m->is_string()) return m->as_string();
    return std::nullopt;
}

std::string failed_text(const core::CoreError& e) {
    return language::text("write Codex live config failed: " + language::shown_text(e),
                          "写入 Codex 实时配置失败: " + language::shown_text(e));
}

Expected<> failed(const core::CoreError& e) {
    return std::unexpected(failed_text(e));
}

// The copy of a value that the provider-aware writers write: the provider's
// catalog (or an empty one) when the value carries none.
json::Value with_catalog(const json::Value& value, const std::optional<core::Provider>& provider) {
    json::Value copy = value;
    const json::Value* catalog = copy.find("modelCatalog");
    if (!catalog || !catalog->is_object() || !catalog->find("models")) {
        const json::Value* from = nullptr;
        if (provider && provider->settings_config.is_object()) from = provider->settings_config.find("modelCatalog");
        copy["modelCatalog"] = from ? *from : json::Value::object({{"models", json::Value(json::Array{})}});
    }
    return copy;
}

Expected<std::optional<std::string>> catalog_text(const json::Value& copy) {
    auto text = string_member(copy, "config");
    if (!text) return std::optional<std::string>{};
    auto out = codex_config::apply_model_catalog(copy, *text);
    if (!out) return std::unexpected(failed_text(out.error()));
    return std::optional<std::string>(std::move(*out));
}

Expected<> write_bearer_config(const json::Value& auth, const std::optional<std::string>& text) {
    auto with_token = codex_config::set_bearer_token_in_config_text(auth, text.value_or(""));
    if (!with_token) return failed(with_token.error());
    if (auto st = codex_config::write_codex_config_text(*with_token); !st) return failed(st.error());
    return {};
}

// A value's base_url is cleared when it is a string naming this proxy.
void clear_base_url(toml_edit::Item& table, const OwnAddresses& own) {
    if (const auto* b = table.get("base_url"); b && b->as_string() && own.matches(*b->as_string()))
        table.remove("base_url");
}

} // namespace

std::string set_proxy_base_url(std::string_view config_text, std::string_view base_url) {
    auto doc = toml_edit::Document::parse(config_text);
    if (!doc) return std::string(config_text);
    auto& root = doc->root();
    bool done = false;
    if (const auto* mp = root.get("model_provider"); mp && mp->as_string()) {
        std::string id = *mp->as_string();
        if (!root.get("model_providers")) root.set("model_providers", toml_edit::Item::table());
        auto* providers = root.get("model_providers");
        if (providers->is_table()) {
            if (!providers->get(id)) providers->set(id, toml_edit::Item::table());
            auto* table = providers->get(id);
            if (table->is_table()) {
                table->set("base_url", toml_edit::Item::string(std::string(base_url)));
                done = true;
            }
        }
    }
    if (!done) root.set("base_url", toml_edit::Item::string(std::string(base_url)));
    return doc->to_string();
}

Expected<json::Value> read_codex_live() {
    auto live = codex_config::read_codex_live_settings();
    if (!live)
        return std::unexpected(language::text("read Codex live config failed: " + language::shown_text(live.error()),
                                              "读取 Codex 实时配置失败: " + language::shown_text(live.error())));
    return std::move(*live);
}

void apply_codex_takeover(json::Value& value, std::string_view api_base) {
    if (!value.is_object()) value = json::Value(json::Object{});
    json::Value& auth = value["auth"];
    if (!auth.is_object()) auth = json::Value(json::Object{});
    auth["OPENAI_API_KEY"] = json::Value(kProxyPlaceholder);
    std::string config = string_member(value, "config").value_or("");
    value["config"] = json::Value(set_proxy_base_url(config, api_base));
}

Expected<> write_codex_live(const json::Value& value) {
    if (!value.is_object()) return {};
    const json::Value* auth = value.find("auth");
    const json::Value* config = value.find("config");
    if (!config || !config->is_string()) {
        if (!auth) return {};
        if (auto st = live_common::write_json_file(codex_config::get_codex_auth_path(), *auth); !st)
            return std::unexpected(language::text("write Codex auth.json failed: " + language::shown_text(st.error()),
                                                  "写入 Codex auth.json 失败: " + language::shown_text(st.error())));
        return {};
    }
    const std::string& text = config->as_string();
    if (!auth || (auth->is_object() && auth->as_object().empty())) {
        if (auth) {
            std::error_code ec;
            fs::remove(codex_config::get_codex_auth_path(), ec);
            if (ec)
                return std::unexpected(language::text("remove Codex auth.json failed: " + ec.message(),
                                                      "删除 Codex auth.json 失败: " + ec.message()));
        }
        if (auto st = codex_config::write_codex_config_text(text); !st)
            return std::unexpected(language::text("write Codex config.toml failed: " + language::shown_text(st.error()),
                                                  "写入 Codex config.toml 失败: " + language::shown_text(st.error())));
        return {};
    }
    auto with = codex_config::apply_model_catalog(value, text);
    if (!with) return failed(with.error());
    if (auto st = codex_config::write_codex_live_atomic(*auth, *with); !st) return failed(st.error());
    return {};
}

Expected<> write_codex_live_for_provider(const json::Value& value, const std::optional<core::Provider>& provider) {
    const bool keep_official_login = device_settings::get_preserve_codex_official_auth_on_switch();
    if (!provider) {
        const json::Value* auth = value.is_object() ? value.find("auth") : nullptr;
        if (keep_official_login && auth && auth->is_object() && string_member(value, "config") &&
            string_member(*auth, "OPENAI_API_KEY") == std::string(kProxyPlaceholder))
            return write_bearer_config(*auth, string_member(value, "config"));
        return write_codex_live(value);
    }
    if (!value.is_object() || !value.find("auth"))
        return std::unexpected(language::text("Codex config missing auth field", "Codex 配置缺少 auth 字段"));
    json::Value copy = with_catalog(value, provider);
    auto text = catalog_text(copy);
    if (!text) return std::unexpected(text.error());
    const json::Value& auth = *copy.find("auth");
    if (services::provider::is_official_provider(*provider)) {
        if (device_settings::get_unify_codex_session_history()) {
            auto unified = codex_config::ensure_custom_model_provider(text->value_or(""));
            if (!unified) return failed(unified.error());
            *text = std::move(*unified);
        }
        if (codex_config::auth_json_has_credentials(auth)) {
            if (auto st = codex_config::write_codex_live_atomic(auth, *text); !st) return failed(st.error());
            return {};
        }
        return write_bearer_config(auth, *text);
    }
    if (!keep_official_login) {
        if (auto st = codex_config::write_codex_live_atomic(auth, *text); !st) return failed(st.error());
        return {};
    }
    return write_bearer_config(auth, *text);
}

Expected<> write_codex_config_with_bearer(const json::Value& value) {
    if (!value.is_object() || !value.find("auth"))
        return std::unexpected(language::text("Codex config missing auth field", "Codex 配置缺少 auth 字段"));
    json::Value copy = with_catalog(value, std::nullopt);
    auto text = catalog_text(copy);
    if (!text) return std::unexpected(text.error());
    return write_bearer_config(*copy.find("auth"), *text);
}

Expected<> clear_codex_takeover(json::Value& value, const OwnAddresses& own) {
    if (!value.is_object()) return {};
    if (json::Value* auth = value.find("auth");
        auth && auth->is_object() && string_member(*auth, "OPENAI_API_KEY") == std::string(kProxyPlaceholder))
        auth->as_object().erase_ordered("OPENAI_API_KEY");
    auto config = string_member(value, "config");
    if (!config) return {};
    std::string text = *config;
    if (auto doc = toml_edit::Document::parse(text)) {
        if (auto* table = codex_config::active_provider_table(*doc)) clear_base_url(*table, own);
        clear_base_url(doc->root(), own);
        text = doc->to_string();
    }
    if (!text::is_blank(text) && text.find("experimental_bearer_token") != std::string::npos) {
        auto doc = toml_edit::Document::parse(text);
        if (!doc)
            return std::unexpected(language::text(
                "clear Codex takeover placeholder failed: Invalid Codex config.toml: " + doc.error().to_string(),
                "清除 Codex 接管占位符失败: Codex config.toml 无效: " + doc.error().to_string()));

        auto& root = doc->root();
        auto clear_token = [](toml_edit::Item& table) {
            if (const auto* t = table.get("experimental_bearer_token");
                t && t->as_string() && text::trim(*t->as_string()) == kProxyPlaceholder)
                table.remove("experimental_bearer_token");
        };
        if (auto* table = codex_config::active_provider_table(*doc)) clear_token(*table);
        clear_token(root);
        text = doc->to_string();
    }
    value["config"] = json::Value(std::move(text));
    return {};
}

bool codex_value_taken_over(const json::Value& value) {
    if (const json::Value* auth = value.is_object() ? value.find("auth") : nullptr)
        if (string_member(*auth, "OPENAI_API_KEY") == std::string(kProxyPlaceholder)) return true;
    auto config = string_member(value, "config");
    if (!config) return false;
    auto bearer = codex_config::extract_bearer_token(*config);
    return bearer && *bearer == kProxyPlaceholder;
}

std::optional<std::string> codex_live_credential(const json::Value& value) {
    const json::Value* auth = value.is_object() ? value.find("auth") : nullptr;
    auto key = auth ? string_member(*auth, "OPENAI_API_KEY") : std::nullopt;
    if (!key) return std::nullopt;
    std::string t(text::trim(*key));
    if (t.empty() || t == kProxyPlaceholder) return std::nullopt;
    return t;
}

} // namespace brindle::proxy_service

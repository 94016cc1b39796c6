// Text operations on config.toml: provider keys, provider tables, the bearer
// token, the `custom` placeholder that unifies the session history.
#include <utility>
#include <spdlog/spdlog.h>

#include "codex_config/codex_config.h"
#include "live_common/live_common.h"
#include "text/text.h"
#include "text/trimmed_or_none.h"

namespace brindle::codex_config {

using toml_edit::Document;
using toml_edit::Item;

namespace {

core::CoreError invalid_config(const toml_edit::Error& e) {
    return error::message_error("无效的 Codex config.toml: " + e.to_string())
        .in_english("Invalid Codex config.toml: " + e.to_string());
}

// The provider table named by the top-level `model_provider`, when both exist.
const Item* provider_table(const Document& doc, const std::string& key) {
    const Item* providers = doc.root().get("model_providers");
    if (!providers || !providers->is_table_like()) return nullptr;
    const Item* entry = providers->get(key);
    return entry && entry->is_table_like() ? entry : nullptr;
}

Item* provider_table(Document& doc, const std::string& key) {
    return const_cast<Item*>(provider_table(std::as_const(doc), key));
}

// A config text's document to read from (kept for the next reader of the same
// text), or none when the text is not TOML; surrounding blanks ignored.
std::shared_ptr<const Document> read_only(std::string_view config_text) {
    auto doc = Document::data_of(text::trim(config_text));
    return doc ? *doc : nullptr;
}

// Counts for auth_json_has_credentials: values that hold something.
bool counts_as_credential(const json::Value& v) {
    switch (v.type()) {
        case json::Type::String: return !text::is_blank(v.as_string());
        case json::Type::Array: return !v.as_array().empty();
        case json::Type::Object: return !v.as_object().empty();
        case json::Type::Null: return false;
        default: return true;
    }
}

} // namespace

std::string provider_key_from_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            if (std::isalpha(c)) out += static_cast<char>(std::tolower(c));
            else if (std::isdigit(c)) out += static_cast<char>(c);
            else out += '_';
            ++i;
            continue;
        }
        // One "_" per non-ASCII character, not per byte.
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        out += '_';
        i += len;
    }
    std::size_t b = out.find_first_not_of('_');
    if (b == std::string::npos) return "custom";
    std::size_t e = out.find_last_not_of('_');
    return out.substr(b, e - b + 1);
}

bool is_custom_provider_key(std::string_view key) {
    std::string_view k = text::trim(key);
    if (k.empty()) return false;
    for (std::string_view builtin : {"amazon-bedrock", "openai", "ollama", "lmstudio", "oss", "ollama-chat"})
        if (::brindle::text::iequals_ascii(k, builtin)) return false;
    return true;
}

std::optional<std::string> get_model_provider_key(const Document& doc) {
    const Item* v = doc.root().get("model_provider");
    return v ? text::trimmed_or_none(v->as_string()) : std::nullopt;
}

Item* active_provider_table(Document& doc) {
    auto key = get_model_provider_key(doc);
    return key ? provider_table(doc, *key) : nullptr;
}

std::optional<std::string> extract_auth_api_key(const json::Value& auth) {
    const json::Value* key = auth.find("OPENAI_API_KEY");
    return key ? text::trimmed_or_none(key->if_string()) : std::nullopt;
}

std::optional<std::string> extract_bearer_token(std::string_view config_text) {
    if (config_text.find("experimental_bearer_token") == std::string_view::npos) return std::nullopt;
    auto doc = Document::data_of(config_text);
    if (!doc) return std::nullopt;
    if (auto key = get_model_provider_key(**doc); key && is_custom_provider_key(*key)) {
        if (const Item* table = provider_table(**doc, *key)) {
            if (const Item* token = table->get("experimental_bearer_token"); token && token->is_string())
                return text::trimmed_or_none(token->as_string());
        }
    }
    const Item* top = (*doc)->root().get("experimental_bearer_token");
    return top ? text::trimmed_or_none(top->as_string()) : std::nullopt;
}

std::optional<std::string> extract_api_key(const json::Value* auth, std::optional<std::string_view> config_text) {
    if (auth)
        if (auto key = extract_auth_api_key(*auth)) return key;
    if (config_text) return extract_bearer_token(*config_text);
    return std::nullopt;
}

bool auth_json_has_credentials(const json::Value& auth) {
    const json::Object* o = auth.if_object();
    if (!o || o->empty()) return false;
    for (const auto& [k, v] : *o) {
        if (k == "auth_mode") continue;
        if (k == "OPENAI_API_KEY") {
            if (v.is_string() && !text::is_blank(v.as_string())) return true;
            continue;
        }
        if (counts_as_credential(v)) return true;
    }
    return false;
}

bool settings_have_api_key(std::optional<std::string_view> category, const json::Value& settings) {
    if (category && *category == "official") return false;
    const json::Value* auth = settings.find("auth");
    if (!settings.is_object() || !auth || !auth->is_object() || auth->as_object().empty()) return true;
    bool other = false;
    for (const auto& [k, v] : auth->as_object())
        if (k != "auth_mode" && k != "OPENAI_API_KEY" && counts_as_credential(v)) other = true;
    if (!other) return true;
    const json::Value* key = auth->find("OPENAI_API_KEY");
    return key && key->is_string() && !text::is_blank(key->as_string());
}

Result<std::string> set_bearer_token_in_config_text(const json::Value& auth, std::string_view config_text) {
    std::optional<std::string> token = extract_auth_api_key(auth);
    if (!token) token = extract_bearer_token(config_text);
    if (!token) return std::string(config_text);
    if (text::is_blank(config_text))
        return std::unexpected(error::core_error_localized(
            "provider.codex.config.missing", "Codex 第三方供应商缺少 config.toml 配置，无法写入 bearer token",
            "Codex third-party provider is missing config.toml, cannot write bearer token"));
    auto doc = Document::parse(config_text);
    if (!doc) return std::unexpected(invalid_config(doc.error()));
    auto key = get_model_provider_key(*doc);
    Item* table = key && is_custom_provider_key(*key) ? provider_table(*doc, *key) : nullptr;
    if (table) {
        table->set("experimental_bearer_token", Item::string(*token));
    } else {
        doc->root().set("experimental_bearer_token", Item::string(*token));
    }
    return doc->to_string();
}

Status prepare_live_parts_from_settings(json::Value& snapshot, const json::Value& settings, bool move_token) {
    json::Value* config = snapshot.find("config");
    if (move_token && snapshot.is_object() && config && config->is_string()) {
        std::string text = config->as_string();
        if (auto token = extract_bearer_token(text)) {
            std::string next = text;
            if (!text::is_blank(text) && text.find("experimental_bearer_token") != std::string::npos) {
                auto doc = Document::parse(text);
                if (!doc) return std::unexpected(invalid_config(doc.error()));
                if (auto key = get_model_provider_key(*doc)) {
                    if (Item* table = provider_table(*doc, *key)) {
                        if (const Item* t = table->get("experimental_bearer_token"); t && t->is_string())
                            table->remove("experimental_bearer_token");
                    }
                }
                if (const Item* t = doc->root().get("experimental_bearer_token"); t && t->is_string())
                    doc->root().remove("experimental_bearer_token");
                next = doc->to_string();
            }
            snapshot["config"] = json::Value(next);
            const json::Value* stored_auth = settings.find("auth");
            json::Value auth = stored_auth && stored_auth->is_object() ? *stored_auth : json::Value(json::Object{});
            auth["OPENAI_API_KEY"] = json::Value(*token);
            snapshot["auth"] = std::move(auth);
        }
    }
    if (const json::Value* catalog = settings.find("modelCatalog"); catalog && snapshot.is_object())
        snapshot["modelCatalog"] = *catalog;
    return {};
}

std::optional<json::Value> parse_config_plain(std::string_view config_text) {
    auto plain = toml_edit::parse_plain(text::trim(config_text));
    if (!plain || !plain->is_object()) return std::nullopt;
    return std::move(*plain);
}

const json::Value* active_provider_entry(const json::Value& plain) {
    const json::Value* key = plain.find("model_provider");
    if (!key || !key->is_string()) return nullptr;
    const json::Value* providers = plain.find("model_providers");
    const json::Value* entry = providers && providers->is_object() ? providers->find(key->as_string()) : nullptr;
    return entry && entry->is_object() ? entry : nullptr;
}

namespace {

// The table `model_providers[model_provider]` of a document's root.
const Item* active_provider_item(const Item& root) {
    const Item* key = root.get("model_provider");
    if (!key || !key->as_string()) return nullptr;
    const Item* providers = root.get("model_providers");
    const Item* entry = providers && providers->is_table_like() ? providers->get(*key->as_string()) : nullptr;
    return entry && entry->is_table_like() ? entry : nullptr;
}

std::optional<std::string> string_member(const Item* table, std::string_view key) {
    const Item* v = table ? table->get(key) : nullptr;
    if (!v || !v->as_string()) return std::nullopt;
    return *v->as_string();
}

bool blank(const std::optional<std::string>& v) {
    return !v || text::is_blank(*v);
}

} // namespace

std::optional<std::string> active_provider_value(std::string_view config_text, std::string_view key) {
    auto doc = read_only(config_text);
    if (!doc) return std::nullopt;
    return string_member(active_provider_item(doc->root()), key);
}

std::optional<std::string> extract_base_url(std::optional<std::string_view> config_text) {
    if (!config_text) return std::nullopt;
    return active_provider_value(*config_text, "base_url");
}

std::optional<std::string> effective_base_url(std::string_view config_text) {
    auto doc = read_only(config_text);
    if (!doc) return std::nullopt;
    if (auto top = string_member(&doc->root(), "base_url"); !blank(top)) return top;
    if (auto url = string_member(active_provider_item(doc->root()), "base_url"); !blank(url)) return url;
    return std::nullopt;
}

bool is_provider_template_key(std::string_view key) {
    return key == "model_reasoning_effort" || key == "disable_response_storage";
}

std::string without_provider_template_keys(std::string_view common, std::string_view provider_config) {
    // Read first: most texts have nothing to take out, and need no copy to edit.
    auto read = toml_edit::Document::shared(common);
    auto own = toml_edit::Document::data_of(provider_config);
    if (!read || !own) return std::string(common);
    const toml_edit::Item& root = (*read)->root();
    std::vector<std::string> brought;
    for (const auto& e : root.entries()) {
        const toml_edit::Item* mine = (*own)->root().get(e.key);
        if (is_provider_template_key(e.key) && mine && mine->value_text() == e.item.value_text())
            brought.push_back(e.key);
    }
    if (brought.empty()) return std::string(common);
    toml_edit::Document doc = **read;
    for (const auto& key : brought) doc.root().remove(key);
    return std::string(text::trim(doc.to_string(), text::kLineSpace));
}

std::string build_provider_config_text(std::string_view key, std::string_view model, std::string_view base_url,
                                       std::string_view wire_api) {
    using toml_edit::basic_string;
    std::string out;
    out += "model_provider = " + basic_string(key) + "\n";
    out += "model = " + basic_string(model) + "\n";
    out += "model_reasoning_effort = \"high\"\n";
    out += "disable_response_storage = true\n";
    out += "\n";
    out += "[model_providers." + std::string(key) + "]\n";
    out += "name = " + basic_string(key) + "\n";
    out += "base_url = " + basic_string(base_url) + "\n";
    out += "wire_api = " + basic_string(wire_api) + "\n";
    out += "requires_openai_auth = true\n";
    return out;
}

std::string update_provider_in_config_text(std::string_view config_text, std::string_view base_url,
                                           std::string_view model, std::string_view wire_api, bool requires_openai_auth,
                                           std::string_view env_key) {
    auto doc = Document::parse(text::trim(config_text));
    if (!doc) return std::string(config_text);
    Item& root = doc->root();
    if (!text::is_blank(model)) {
        root.set("model", Item::string(std::string(text::trim(model))));
    } else {
        root.remove("model");
    }
    const Item* provider = root.get("model_provider");
    if (provider && provider->is_string()) {
        std::string key = *provider->as_string();
        Item* providers = root.get("model_providers");
        if (!providers) providers = &root.set("model_providers", Item::table());
        if (!providers->is_table_like()) return std::string(config_text);
        Item* entry = providers->get(key);
        if (!entry) entry = &providers->set(key, Item::table());
        if (!entry->is_table_like()) return std::string(config_text);
        if (!text::is_blank(base_url)) {
            entry->set("base_url", Item::string(std::string(text::trim(base_url))));
        } else {
            entry->remove("base_url");
        }
        entry->set("wire_api", Item::string(std::string(wire_api)));
        entry->set("requires_openai_auth", Item::boolean(requires_openai_auth));
        if (requires_openai_auth) {
            entry->remove("env_key");
        } else {
            std::string_view k = text::trim(env_key);
            entry->set("env_key", Item::string(k.empty() ? std::string("OPENAI_API_KEY") : std::string(k)));
        }
    }
    return doc->to_string();
}

Result<std::string> remove_provider_keys_from_config_text(std::string_view config_text) {
    if (text::is_blank(config_text)) return std::string();
    auto doc = Document::parse(text::trim(config_text));
    if (!doc)
        return std::unexpected(error::config_error("TOML 解析错误: " + doc.error().to_string())
                                   .in_english("TOML parse error: " + doc.error().to_string()));
    for (const char* key : {"model", "model_provider", "base_url", "model_providers"}) doc->root().remove(key);
    std::string text = doc->to_string();
    std::string out;
    bool previous_kept = true; // the very start counts as after a kept line
    bool blank_written = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line =
            std::string_view(text).substr(start, (nl == std::string::npos ? text.size() : nl) - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!text::is_blank(line)) {
            out.append(line);
            out += '\n';
            previous_kept = true;
            blank_written = false;
        } else if (previous_kept && !blank_written) {
            out += '\n';
            blank_written = true;
            previous_kept = false;
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return std::string(text::trim(out));
}

bool is_placeholder_custom_provider(const Item& table) {
    if (!table.is_table_like() || table.size() != 4) return false;
    const Item* name = table.get("name");
    const Item* auth = table.get("requires_openai_auth");
    const Item* ws = table.get("supports_websockets");
    const Item* wire = table.get("wire_api");
    return name && name->as_string() && *name->as_string() == "OpenAI" && auth && auth->as_bool() == true && ws &&
           ws->as_bool() == true && wire && wire->as_string() && *wire->as_string() == "responses";
}

Result<std::string> ensure_custom_model_provider(std::string_view config_text) {
    auto doc = Document::parse(config_text);
    if (!doc) return std::unexpected(invalid_config(doc.error()));
    Item& root = doc->root();
    if (root.contains("model_provider")) return std::string(config_text);
    Item* providers = root.get("model_providers");
    if (providers && providers->is_table()) {
        if (const Item* custom = providers->get("custom");
            custom && custom->is_table() && !is_placeholder_custom_provider(*custom)) {
            spdlog::warn("[brindle_lib::codex_config] 官方 Codex 配置已存在自定义 "
                         "[model_providers.custom]，跳过统一会话路由注入以避免激活未知路由");
            return std::string(config_text);
        }
    }
    root.set("model_provider", Item::string("custom"));
    providers = root.get("model_providers"); // the root may have grown
    if (!providers) providers = &root.set("model_providers", Item::table(true));
    if (providers->is_table() && !providers->contains("custom")) {
        Item& custom = providers->set("custom", Item::table());
        custom.set("name", Item::string("OpenAI"));
        custom.set("requires_openai_auth", Item::boolean(true));
        custom.set("supports_websockets", Item::boolean(true));
        custom.set("wire_api", Item::string("responses"));
    }
    return doc->to_string();
}

Status strip_placeholder_custom_provider(json::Value& settings) {
    json::Value* config = settings.find("config");
    if (!settings.is_object() || !config || !config->is_string() ||
        config->as_string().find("model_provider") == std::string::npos)
        return {};
    const std::string text = config->as_string();
    auto doc = Document::parse(text);
    if (!doc) return std::unexpected(invalid_config(doc.error()));
    Item& root = doc->root();
    const Item* provider = root.get("model_provider");
    Item* providers = root.get("model_providers");
    if (provider && provider->as_string() && *provider->as_string() == "custom" && providers && providers->is_table()) {
        const Item* custom = providers->get("custom");
        if (custom && custom->is_table() && is_placeholder_custom_provider(*custom)) {
            providers->remove("custom");
            bool now_empty = providers->empty();
            // Removing keys from the root moves its items: no pointer into it after this.
            root.remove("model_provider");
            if (now_empty) root.remove("model_providers");
        }
    }
    std::string next = doc->to_string();
    if (next != text) *config = json::Value(next);
    return {};
}

void force_responses_wire_api(json::Value& settings) {
    json::Value* config = settings.find("config");
    if (!settings.is_object() || !config || !config->is_string()) return;
    std::string text = config->as_string();
    auto doc = Document::parse(text::trim(text));
    if (doc) {
        bool changed = false;
        if (auto key = get_model_provider_key(*doc)) {
            if (Item* entry = provider_table(*doc, *key)) {
                entry->set("wire_api", Item::string("responses"));
                changed = true;
            }
        }
        if (doc->root().contains("wire_api")) {
            doc->root().set("wire_api", Item::string("responses"));
            changed = true;
        }
        if (changed) text = std::string(text::trim(doc->to_string()));
    }
    *config = json::Value(text);
}

} // namespace brindle::codex_config

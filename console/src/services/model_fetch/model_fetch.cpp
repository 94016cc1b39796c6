#include "services/model_fetch/model_fetch.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "services/web_request/text.h"
#include "json/reader.h"
#include "http_client/http_client.h"
#include "services/web_request/web_request.h"
#include "language/language.h"

namespace brindle::services::model_fetch {

namespace {

using ::brindle::text::trimmed;
using web_request::text::lower;

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void strip_slashes(std::string& s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
}

constexpr std::string_view kAnthropicSuffixes[] = {"/api/claudecode", "/api/anthropic", "/apps/anthropic",
                                                   "/api/coding",     "/claudecode",    "/anthropic",
                                                   "/step_plan",      "/coding",        "/claude"};

void dedup(std::vector<std::string>& items) {
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (auto& item : items)
        if (seen.insert(item).second) out.push_back(std::move(item));
    items = std::move(out);
}

} // namespace

std::vector<std::string> model_list_urls(const std::string& base_url, bool anthropic_style) {
    std::string base = trimmed(base_url);
    strip_slashes(base);
    if (base.empty()) return {};
    if (ends_with(base, "/models")) return {base};
    std::string plain = base + "/models";
    std::optional<std::string> versioned;
    if (!ends_with(base, "/v1") && !ends_with(base, "/v1beta")) versioned = base + "/v1/models";
    std::vector<std::string> urls;
    if (!anthropic_style) {
        urls.push_back(plain);
        if (versioned) urls.push_back(*versioned);
    } else {
        urls.push_back(versioned.value_or(plain));
        std::string lowered = lower(base);
        bool matched = false;
        for (auto suffix : kAnthropicSuffixes) {
            if (!ends_with(lowered, suffix)) continue;
            matched = true;
            std::string root = base.substr(0, base.size() - suffix.size());
            strip_slashes(root);
            if (root.find("://") != std::string::npos) {
                urls.push_back(root + "/v1/models");
                urls.push_back(root + "/models");
            }
            break;
        }
        if (!matched && versioned) urls.push_back(plain);
    }
    dedup(urls);
    return urls;
}

std::vector<std::string> extract_model_ids(const json::Value& answer) {
    std::vector<std::string> ids;
    if (const json::Value* data = answer.find("data"); data && data->is_array())
        for (const auto& item : data->as_array())
            if (const json::Value* id = item.find("id"); id && id->is_string()) ids.push_back(id->as_string());
    if (ids.empty())
        if (const json::Value* models = answer.find("models"); models && models->is_array())
            for (const auto& item : models->as_array())
                if (const json::Value* name = item.find("name"); name && name->is_string()) {
                    std::string_view n = name->as_string();
                    if (n.rfind("models/", 0) == 0) n.remove_prefix(7);
                    ids.emplace_back(n);
                }
    if (ids.empty() && answer.is_array())
        for (const auto& item : answer.as_array())
            if (const json::Value* id = item.find("id"); id && id->is_string()) ids.push_back(id->as_string());
    dedup(ids);
    return ids;
}

std::expected<std::vector<std::string>, std::string>
fetch_provider_models(const std::string& base_url, const std::optional<std::string>& api_key, ModelHeaderStyle style) {
    auto urls = model_list_urls(base_url, style == ModelHeaderStyle::Anthropic);
    if (urls.empty()) return std::unexpected(language::text("URL cannot be empty", "URL 不能为空"));
    std::string key = api_key ? trimmed(*api_key) : std::string{};
    http_client::HeaderList headers;
    if (!key.empty()) {
        switch (style) {
            case ModelHeaderStyle::Bearer: headers = {{"Authorization", "Bearer " + key}}; break;
            case ModelHeaderStyle::Anthropic:
                headers = {{"Authorization", "Bearer " + key}, {"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
                break;
            case ModelHeaderStyle::Google: headers = {{"x-goog-api-key", key}}; break;
        }
    }
    std::string last_error = "unknown error";
    for (const auto& url : urls) {
        http_client::Request r = web_request::request("GET", url, std::chrono::seconds(5));
        r.headers = headers;
        auto answer = http_client::perform(r);
        if (!answer.ok()) {
            last_error = answer.error;
            continue;
        }
        if (answer.status < 200 || answer.status >= 300) {
            last_error = "HTTP " + web_request::status_text(answer.status) + " (" + url + ")";
            if (answer.status == 404 || answer.status == 405) continue;
            return std::unexpected(last_error);
        }
        auto parsed = json::parse(answer.body);
        if (!parsed) {
            last_error = "Invalid JSON response (" + url + "): " + parsed.error().to_string();
            continue;
        }
        auto ids = extract_model_ids(*parsed);
        if (ids.empty()) {
            last_error = "No model list found in response (" + url + ")";
            continue;
        }
        return ids;
    }
    return std::unexpected(last_error);
}

std::optional<std::string> first_text_field(const json::Object& object, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        const json::Value* v = object.find(key);
        if (!v || !v->is_string()) continue;
        std::string t = trimmed(v->as_string());
        if (!t.empty()) return t;
    }
    return std::nullopt;
}

void push_model_entry(std::vector<CodexModelEntry>& entries, const json::Value& value, const std::string* key) {
    std::string trimmed_key = key ? trimmed(*key) : std::string{};
    if (const std::string* text = value.if_string()) {
        std::string t = trimmed(*text);
        if (!t.empty()) entries.push_back({t, "Codex"});
        return;
    }
    if (const json::Object* obj = value.if_object()) {
        auto id = first_text_field(*obj, {"slug", "id", "model", "name"});
        if (!id && !trimmed_key.empty()) id = trimmed_key;
        if (!id) return;
        auto owner = first_text_field(*obj, {"owned_by", "ownedBy", "provider", "vendor", "category", "owner"});
        entries.push_back({*id, owner.value_or("Codex")});
        return;
    }
    if (!trimmed_key.empty()) entries.push_back({trimmed_key, "Codex"});
}

std::vector<CodexModelEntry> parse_model_entries(const json::Value& answer) {
    std::vector<CodexModelEntry> entries;
    const json::Array* items = nullptr;
    if (answer.is_object()) {
        for (auto key : {"data", "models", "items"})
            if (const json::Value* v = answer.find(key); v && v->is_array()) {
                items = &v->as_array();
                break;
            }
    } else if (answer.is_array()) {
        items = &answer.as_array();
    }
    if (items)
        for (const auto& item : *items) push_model_entry(entries, item, nullptr);
    if (answer.is_object())
        if (const json::Value* models = answer.find("models"); models && models->is_object())
            for (const auto& [name, value] : models->as_object().members()) push_model_entry(entries, value, &name);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    entries.erase(
        std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id == b.id; }),
        entries.end());
    return entries;
}

} // namespace brindle::services::model_fetch

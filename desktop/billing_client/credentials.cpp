#include "billing_client/credentials.h"

#include "billing_client/auth.h"
#include "billing_client/client.h"
#include "billing_client/errors.h"
#include "billing_client/settings.h"
#include "billing_client/transport.h"
#include "billing_client/url.h"
#include "pavo_base/errors.h"
#include "pavo_base/text.h"

namespace billing_client {

using pavo_base::Dict;
using pavo_base::Value;

namespace {

std::string trim_slashes(std::string s) {
    while (s.ends_with('/')) s.pop_back();
    return s;
}

std::string cleaned(const Value& v) {
    return trim_slashes(std::string(pavo_base::strip(pavo_base::text_form(v))));
}

struct GatewayTexts {
    const char* unsplittable;
    const char* bad_scheme;
    const char* loopback;
    const char* insecure;
};

constexpr GatewayTexts kModelTexts{
    "模型服务地址格式不正确",
    "模型服务地址必须是有效的 http:// 或 https:// URL",
    "模型服务地址错误地指向本机回环地址，已阻止覆盖 Brindle Provider",
    "模型服务地址必须使用 https://",
};
constexpr GatewayTexts kMediaTexts{
    "媒体服务地址格式不正确",
    "媒体服务地址必须是有效的 http:// 或 https:// URL",
    "媒体服务地址错误地指向本机回环地址",
    "媒体服务地址必须使用 https://",
};

std::string normalize(const std::string& raw, const std::string& fallback, const GatewayTexts& texts) {
    std::string candidate = !raw.empty() && !is_loopback_url(raw) ? raw : fallback;
    std::optional<UrlParts> parts;
    try {
        parts = split_url_or_throw(candidate);
    } catch (const pavo_base::ArgumentError&) {
        // The split's own failure stays the cause.
        std::throw_with_nested(pavo_base::RuntimeError(texts.unsplittable));
    }
    if ((parts->scheme != "http" && parts->scheme != "https") || parts->authority.empty())
        throw pavo_base::RuntimeError(texts.bad_scheme);
    if (is_loopback_url(candidate)) throw pavo_base::RuntimeError(texts.loopback);
    // The gateway receives the user's key: never in clear to another machine.
    if (parts->scheme != "https") throw InsecureAddressError(texts.insecure);
    std::string path = trim_slashes(parts->path);
    if (path.empty()) path = "/v1";
    return trim_slashes(parts->scheme + "://" + parts->authority + path);
}

// The first of api_key, key, token, value that is not empty once trimmed.
std::string pick_key(const Dict& reply) {
    for (const char* field : {"api_key", "key", "token", "value"}) {
        std::string key(pavo_base::strip(pavo_base::text_form(reply.get(field))));
        if (!key.empty()) return key;
    }
    return {};
}

std::string field_text(const Dict& reply, const char* name) {
    return std::string(pavo_base::strip(pavo_base::text_form(reply.get(name))));
}

} // namespace

Dict Client::get_api_key() const {
    Value token = load_auth().get("access_token");
    if (!pavo_base::truthy(token)) throw pavo_base::RuntimeError("未登录");
    return request_json("GET", "/me/api-key", std::nullopt, pavo_base::to_str(token));
}

Dict Client::get_media_api_key() const {
    std::string token = current_access_token();
    if (token.empty()) throw pavo_base::RuntimeError("未登录");
    return request_json("GET", "/me/media-api-key", std::nullopt, token, 20);
}

std::string normalize_model_base_url(const Value& address) {
    std::string raw = cleaned(address);
    std::string fallback = trim_slashes(std::string(pavo_base::strip(load_billing_settings().model_api_url)));
    if (fallback.empty() || is_loopback_url(fallback)) fallback = DEFAULT_MODEL_API_URL;
    return normalize(raw, fallback, kModelTexts);
}

std::string normalize_media_base_url(const Value& address) {
    return normalize(cleaned(address), std::string(DEFAULT_MEDIA_API_URL), kMediaTexts);
}

Dict Client::get_model_credentials() const {
    Dict reply = get_api_key();
    std::string key = pick_key(reply);
    if (key.empty()) throw pavo_base::RuntimeError("当前 Pavo 用户尚未绑定 Sub2API API Key");
    return Dict{{"api_key", key},
                {"base_url", normalize_model_base_url(reply.get("base_url"))},
                {"model", field_text(reply, "model")},
                {"group_name", field_text(reply, "group_name")},
                {"api_key_mask", field_text(reply, "api_key_mask")}};
}

Dict Client::get_media_credentials() const {
    Dict reply = get_media_api_key();
    std::string key = pick_key(reply);
    if (key.empty()) throw pavo_base::RuntimeError("当前 Pavo 用户尚未绑定 New API 媒体 Key");
    return Dict{{"api_key", key},
                {"base_url", normalize_media_base_url(reply.get("base_url"))},
                {"group_name", field_text(reply, "group_name")},
                {"api_key_mask", field_text(reply, "api_key_mask")},
                {"newapi_user_id", reply.get("newapi_user_id")}};
}

std::string Client::get_bound_api_key() const {
    return get_model_credentials().get("api_key").as_string();
}

// The free functions: a client with the standard transport.

Dict get_api_key() {
    return Client().get_api_key();
}
Dict get_media_api_key() {
    return Client().get_media_api_key();
}
Dict get_model_credentials() {
    return Client().get_model_credentials();
}
Dict get_media_credentials() {
    return Client().get_media_credentials();
}
std::string get_bound_api_key() {
    return Client().get_bound_api_key();
}

} // namespace billing_client

#include "pavo_runtime/core/agent_http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "billing_client/auth.h"
#include "billing_client/credentials.h"
#include "pavo_runtime/core/agnes_provider.h"

namespace pavo_runtime {

using pavo_base::Dict;
using pavo_base::Value;

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "scheme://host:port" of a URL (the default port filled in), or empty.
std::string origin_of(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    auto part = [&](CURLUPart which, unsigned flags) {
        char* out = nullptr;
        std::string text;
        if (curl_url_get(u.get(), which, &out, flags) == CURLUE_OK && out) text = out;
        curl_free(out);
        return text;
    };
    return lower_ascii(part(CURLUPART_SCHEME, 0)) + "://" + lower_ascii(part(CURLUPART_HOST, 0)) + ":" +
           part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* headers = static_cast<HeaderPairs*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        headers->clear(); // a new response (after 100 Continue)
        return size * n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        headers->emplace_back(std::string(line.substr(0, colon)),
                              std::string(pavo_base::strip(line.substr(colon + 1))));
    }
    return size * n;
}

HttpReply exchange_once(std::string_view method, const std::string& url, const HeaderPairs& headers,
                        const std::optional<std::string>& body, double timeout, std::string& redirect) {
    static CurlGlobal global;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw HttpTransportError("cannot start an HTTP request");
    CURL* c = curl.get();
    HttpReply reply;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);
    const long seconds = std::max(1L, static_cast<long>(timeout + 0.999));
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
    if (body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else if (method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L); // redirects are judged below
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, seconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) throw HttpTransportError(curl_easy_strerror(rc));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) redirect = location;
    return reply;
}

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(pavo_base::strip(v)) : std::string();
}

std::string strip_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string text_of(const Value& v) {
    if (!pavo_base::truthy(v)) return {};
    if (const auto* s = v.if_string()) return *s;
    return pavo_base::to_str(v);
}

} // namespace

HttpReply http_exchange(std::string_view method, const std::string& url, const HeaderPairs& headers,
                        const std::optional<std::string>& body, double timeout) {
    std::string current = url;
    std::string verb(method);
    std::optional<std::string> payload = body;
    for (int hop = 0;; ++hop) {
        std::string redirect;
        HttpReply reply = exchange_once(verb, current, headers, payload, timeout, redirect);
        const bool is_redirect = reply.status == 301 || reply.status == 302 || reply.status == 303 ||
                                 reply.status == 307 || reply.status == 308;
        if (!is_redirect || redirect.empty() || hop >= 5) return reply;
        // Never carry the request's credentials to another origin.
        if (origin_of(redirect).empty() || origin_of(redirect) != origin_of(current)) return reply;
        if (reply.status == 303) {
            verb = "GET";
            payload.reset();
        }
        current = redirect;
    }
}

JsonReply json_request(const std::string& url, const JsonRequestOptions& options) {
    HeaderPairs headers{{"Accept", "application/json"}};
    auto set_header = [&](const std::string& name, const std::string& value) {
        for (auto& [n, v] : headers) {
            if (lower_ascii(n) == lower_ascii(name)) {
                v = value;
                return;
            }
        }
        headers.emplace_back(name, value);
    };
    for (const auto& [name, value] : options.headers) set_header(name, value);
    std::optional<std::string> body;
    if (options.body) {
        body = pavo_base::to_json(*options.body);
        set_header("Content-Type", "application/json");
    }
    HttpReply reply = http_exchange(options.method, url, headers, body, options.timeout);
    JsonReply out;
    out.status = reply.status;
    for (const auto& [name, value] : reply.headers) out.headers.set(name, value);
    std::string text;
    for (std::size_t pos = 0; pos < reply.body.size();)
        pavo_base::append_utf8(text, pavo_base::decode_utf8(reply.body, pos));
    if (text.empty()) return out;
    auto parsed = pavo_base::parse_json(text);
    out.data = parsed ? *parsed : Value(text);
    return out;
}

AccountAccess& account_access() {
    static AccountAccess access{[] { return billing_client::load_auth(); },
                                [] { return billing_client::get_model_credentials(); },
                                [] { return billing_client::get_bound_api_key(); }};
    return access;
}

bool account_signed_in() {
    try {
        const Dict auth = account_access().load_auth();
        return !pavo_base::strip(text_of(auth.get("access_token"))).empty();
    } catch (...) {
        return false;
    }
}

Dict direct_model_credentials(const Value& model) {
    const std::string model_text = text_of(model);
    if (pavo_base::strip(model_text) == AGNES_CHAT_MODEL) {
        try {
            return agnes_credentials(model_text);
        } catch (const AgentRuntimeError&) {
            throw;
        } catch (const std::exception& e) {
            std::throw_with_nested(AgentRuntimeError(e.what()));
        }
    }
    bool signed_in = false;
    try {
        const Dict auth = account_access().load_auth();
        signed_in = !pavo_base::strip(text_of(auth.get("access_token"))).empty();
        if (signed_in) {
            const Dict credentials = account_access().get_model_credentials();
            const std::string key(pavo_base::strip(text_of(credentials.get("api_key"))));
            const std::string base = strip_slashes(std::string(pavo_base::strip(text_of(credentials.get("base_url")))));
            if (key.empty()) throw AgentRuntimeError("当前登录用户没有可用的模型 API Key。");
            if (base.empty()) throw AgentRuntimeError("账户服务没有返回模型 API 地址。");
            return Dict{{"api_key", key}, {"base_url", base}, {"model", model_text}};
        }
    } catch (const AgentRuntimeError&) {
        throw;
    } catch (const std::exception& e) {
        std::throw_with_nested(AgentRuntimeError(std::string("无法读取 Pavo 登录账号的模型凭据：") + e.what()));
    }
    std::string key;
    for (const char* name : {"PAVO_API_KEY", "CUSTOM_API_KEY", "OPENAI_API_KEY"}) {
        key = env_text(name);
        if (!key.empty()) break;
    }
    std::string base;
    for (const char* name : {"PAVO_MODEL_BASE_URL", "CUSTOM_BASE_URL", "OPENAI_BASE_URL"}) {
        base = strip_slashes(env_text(name));
        if (!base.empty()) break;
    }
    if (key.empty() || base.empty())
        throw AgentRuntimeError(
            "未登录时，OpenCode/Hermes 需要 PAVO_API_KEY 与 PAVO_MODEL_BASE_URL（或对应的 OPENAI_* 环境变量）。");
    return Dict{{"api_key", key}, {"base_url", base}, {"model", model_text}};
}

} // namespace pavo_runtime

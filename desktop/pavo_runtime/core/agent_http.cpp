#include "pavo_runtime/core/agent_http.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include "pavo_base/environment.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "billing_client/auth.h"
#include "pavo_download/download.h"
#include "billing_client/credentials.h"
#include "pavo_runtime/core/agnes_provider.h"
#include "pavo_base/errors.h"

namespace pavo_runtime {

using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

HttpReply exchange_once(std::string_view method, const std::string& url, const HeaderPairs& headers,
                        const std::optional<std::string>& body, double timeout, std::string& redirect) {
    // The agents' servers are where their settings say; redirects are judged
    // by http_exchange.
    pavo_download::TransferRequest request =
        pavo_download::service_request(url, method, body ? &*body : nullptr, headers);
    request.max_redirects = 0;
    // The time-out as asked, to the millisecond (none below that).
    const double seconds = std::max(0.001, timeout);
    request.connect_seconds = seconds;
    request.stall_seconds = seconds;
    HttpReply reply;
    pavo_download::TransferHandlers handlers;
    handlers.on_header = [&reply](std::string_view line) {
        if (pavo_download::parse_status_line(line)) {
            reply.headers.clear(); // a new response (after 100 Continue)
            return;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
            reply.headers.emplace_back(std::string(line.substr(0, colon)),
                                       std::string(pavo_base::strip(line.substr(colon + 1))));
    };
    pavo_download::TransferResult result = pavo_download::transfer(request, handlers);
    if (!result.ok)
        throw HttpTransportError(result.too_large ? result.error : result.error_kind,
                                 result.timed_out && !result.too_large);
    reply.status = result.status;
    reply.body = std::move(result.body);
    redirect = std::move(result.redirect_url);
    return reply;
}

std::string strip_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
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
        const auto to = pavo_download::origin_of(redirect);
        if (!to || to != pavo_download::origin_of(current)) return reply;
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
        return !pavo_base::strip(text_form(auth.get("access_token"))).empty();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a login that cannot be read is no login");
        return false;
    }
}

ModelCredentials direct_model_credentials(std::string_view model) {
    const std::string model_text(model);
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
        signed_in = !pavo_base::strip(text_form(auth.get("access_token"))).empty();
        if (signed_in) {
            const Dict credentials = account_access().get_model_credentials();
            const std::string key(pavo_base::strip(text_form(credentials.get("api_key"))));
            const std::string base =
                strip_slashes(std::string(pavo_base::strip(text_form(credentials.get("base_url")))));
            if (key.empty()) throw AgentRuntimeError("当前登录用户没有可用的模型 API Key。");
            if (base.empty()) throw AgentRuntimeError("账户服务没有返回模型 API 地址。");
            return {.api_key = key, .base_url = base, .model = model_text};
        }
    } catch (const AgentRuntimeError&) {
        throw;
    } catch (const std::exception& e) {
        std::throw_with_nested(AgentRuntimeError(std::string("无法读取 Pavo 登录账号的模型凭据：") + e.what()));
    }
    std::string key;
    for (const char* name : {"PAVO_API_KEY", "CUSTOM_API_KEY", "OPENAI_API_KEY"}) {
        key = pavo_base::env_trimmed(name);
        if (!key.empty()) break;
    }
    std::string base;
    for (const char* name : {"PAVO_MODEL_BASE_URL", "CUSTOM_BASE_URL", "OPENAI_BASE_URL"}) {
        base = strip_slashes(pavo_base::env_trimmed(name));
        if (!base.empty()) break;
    }
    if (key.empty() || base.empty())
        throw AgentRuntimeError(
            "未登录时，OpenCode/Hermes 需要 PAVO_API_KEY 与 PAVO_MODEL_BASE_URL（或对应的 OPENAI_* 环境变量）。");
    return {.api_key = key, .base_url = base, .model = model_text};
}

} // namespace pavo_runtime

#include "services/stream_check/service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "services/web_request/text.h"
#include "http_client/http_client.h"
#include "services/web_request/web_request.h"
#include "json/writer.h"
#include "proxy_transform/provider_adapters.h"
#include "proxy_transform/transform.h"
#include "proxy_transform/transform_gemini.h"
#include "proxy_transform/transform_responses.h"
#include "text/clock.h"
#include "text/text.h"

namespace brindle::services::stream_check {

using provider_extract::AuthStrategy;
using provider_extract::ProviderCredential;
using request_builders::Outcome;

namespace {

using web_request::text::lower;

constexpr const char* kOsName = "Linux";
constexpr const char* kArchName = "x86_64";

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_codex_oauth(const core::Provider& p) {
    return p.meta && p.meta->provider_type == std::string("codex_oauth");
}

struct Attempt {
    std::chrono::seconds timeout;
    const ProviderCredential* credential;
    const std::optional<http_client::Proxy>* proxy;
};

// POST the body and wait for the first piece of the streamed answer.
Outcome send_and_read(const Attempt& a, const std::string& url, http_client::HeaderList headers,
                      const json::Value& body, const std::string& model, int* status_out = nullptr) {
    const std::string text = json::to_string(body);
    http_client::Request r = web_request::request("POST", url, a.timeout);
    r.headers = std::move(headers);
    r.body = text;
    // The request carries the provider's key in headers that curl would pass on
    // to whatever host a redirect names; a redirect is reported, not followed.
    r.max_redirects = 0;
    r.proxy = *a.proxy;
    // Only the first piece is awaited; the test requests ask for it unencoded.
    r.accept_compressed = false;
    // A 2xx answer ends at its first body bytes (the stop then says they came);
    // any other answer is read whole, since its body says what went wrong.
    bool success_head = false;
    std::string answer_body;
    r.on_head = [&](const http_client::Head& h) {
        success_head = h.status >= 200 && h.status < 300;
        return true;
    };
    r.on_body = [&](std::string_view piece) {
        answer_body.append(piece);
        return !success_head;
    };
    auto answer = http_client::perform(r);
    const bool got_chunk = answer.failure == http_client::Failure::Stopped;
    const bool failed = !answer.ok() && !got_chunk;
    Outcome o;
    // Every outcome of a sent request names the model it asked for.
    o.model = model;
    bool head = answer.status != 0;
    if (failed && (!head || (success_head && answer.failure == http_client::Failure::Timeout))) {
        o.failure = request_builders::map_request_error(answer);
        return o;
    }
    if (failed && success_head) {
        o.failure = "Stream read failed: " + answer.error;
        return o;
    }
    if (status_out) *status_out = answer.status;
    if (answer.status < 200 || answer.status >= 300) {
        // The upstream answered: its status is part of what the check found.
        o.http_status = static_cast<std::uint16_t>(answer.status);
        o.failure = "HTTP " + std::to_string(answer.status) + ": " + answer_body;
        return o;
    }
    if (!got_chunk) {
        o.failure = "No response data received";
        return o;
    }
    o.success = true;
    o.http_status = answer.status;
    return o;
}

void google_headers(http_client::HeaderList& h, const ProviderCredential& c) {
    if (c.strategy == AuthStrategy::GoogleOAuth) {
        h.emplace_back("authorization", "Bearer " + c.access_token.value_or(c.api_key));
        h.emplace_back("x-goog-api-client", "GeminiCLI/1.0");
    } else {
        h.emplace_back("x-goog-api-key", c.api_key);
    }
}

Outcome claude_request(const Attempt& a, const core::Provider& provider, const std::string& base_url,
                       const std::string& model, const std::string& prompt) {
    std::string format = proxy_transform::claude::claude_api_format(provider);
    bool full_url = provider.meta && provider.meta->is_full_url == true;
    std::string url = request_builders::build_claude_url(base_url, format, full_url, model);
    json::Value body = json::Value::object({
        {"model", model},
        {"max_tokens", format == "openai_responses" ? 16 : 1},
        {"messages", json::Value::array({json::Value::object({{"role", "user"}, {"content", prompt}})})},
        {"stream", true},
    });
    if (format == "openai_responses") {
        bool fast = provider.meta && provider.meta->codex_fast_mode == true;
        body = proxy_transform::transform_responses::anthropic_to_responses(std::move(body), provider.id,
                                                                            is_codex_oauth(provider), fast);
    } else if (format == "gemini_native") {
        auto converted = proxy_transform::transform_gemini::anthropic_to_gemini(std::move(body), nullptr, std::nullopt,
                                                                                std::nullopt);
        if (!converted) {
            Outcome o;
            o.failure = "Failed to build test request: " + converted.error().to_string();
            return o;
        }
        body = std::move(*converted);
    } else if (format == "openai_chat") {
        body = proxy_transform::transform::anthropic_to_openai(std::move(body), std::nullopt, false);
    }
    const ProviderCredential& c = *a.credential;
    http_client::HeaderList h;
    if (format == "anthropic") {
        h.emplace_back("authorization", "Bearer " + c.api_key);
        if (c.strategy == AuthStrategy::Anthropic) h.emplace_back("x-api-key", c.api_key);
        h.insert(h.end(), {{"anthropic-version", "2023-06-01"},
                           {"anthropic-beta", "claude-code-20250219,interleaved-thinking-2025-05-14"},
                           {"anthropic-dangerous-direct-browser-access", "true"},
                           {"content-type", "application/json"},
                           {"accept", "application/json"},
                           {"accept-encoding", "identity"},
                           {"accept-language", "*"},
                           {"user-agent", "claude-cli/2.1.2 (external, cli)"},
                           {"x-app", "cli"},
                           {"x-stainless-lang", "js"},
                           {"x-stainless-package-version", "0.70.0"},
                           {"x-stainless-os", kOsName},
                           {"x-stainless-arch", kArchName},
                           {"x-stainless-runtime", "node"},
                           {"x-stainless-runtime-version", "v22.20.0"},
                           {"x-stainless-retry-count", "0"},
                           {"x-stainless-timeout", "600"},
                           {"sec-fetch-mode", "cors"},
                           {"connection", "keep-alive"}});
    } else if (format == "gemini_native") {
        google_headers(h, c);
        h.insert(
            h.end(),
            {{"content-type", "application/json"}, {"accept", "text/event-stream"}, {"accept-encoding", "identity"}});
    } else {
        h.emplace_back("authorization", "Bearer " + c.api_key);
        h.insert(
            h.end(),
            {{"content-type", "application/json"}, {"accept", "text/event-stream"}, {"accept-encoding", "identity"}});
    }
    return send_and_read(a, url, std::move(h), body, model);
}

Outcome responses_request(const Attempt& a, const std::string& base_url, const std::string& model,
                          const std::string& prompt) {
    auto [model_part, effort] = request_builders::split_model_effort(model);
    std::string base(::brindle::text::trim_end(base_url, "/"));
    std::vector<std::string> candidates;
    if (ends_with(base, "/v1")) {
        candidates = {base + "/responses"};
    } else {
        candidates = {base + "/responses", base + "/v1/responses"};
    }
    json::Value body = json::Value::object({
        {"model", model_part},
        {"input", json::Value::array({json::Value::object({{"role", "user"}, {"content", prompt}})})},
        {"stream", true},
    });
    if (effort) body["reasoning"] = json::Value::object({{"effort", *effort}});
    http_client::HeaderList h = {
        {"authorization", "Bearer " + a.credential->api_key},
        {"content-type", "application/json"},
        {"accept", "text/event-stream"},
        {"accept-encoding", "identity"},
        {"user-agent", std::string("codex_cli_rs/0.80.0 (") + kOsName + " 15.7.2; " + kArchName + ") Terminal"},
        {"originator", "codex_cli_rs"},
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        int status = 0;
        Outcome o = send_and_read(a, candidates[i], h, body, model_part, &status);
        if (!o.success && status == 404 && i == 0 && candidates.size() > 1) continue;
        return o;
    }
    Outcome o;
    o.failure = "No valid Codex responses endpoint found";
    return o;
}

Outcome gemini_request(const Attempt& a, const std::string& base_url, const std::string& model,
                       const std::string& prompt) {
    std::string url = base_url.find("/v1beta") != std::string::npos || base_url.find("/v1/") != std::string::npos
                          ? base_url + "/models/" + model + ":streamGenerateContent?alt=sse"
                          : base_url + "/v1beta/models/" + model + ":streamGenerateContent?alt=sse";
    json::Value body = json::Value::object({
        {"contents",
         json::Value::array({json::Value::object(
             {{"role", "user"}, {"parts", json::Value::array({json::Value::object({{"text", prompt}})})}})})},
    });
    http_client::HeaderList h = {{"content-type", "application/json"}, {"accept", "text/event-stream"}};
    google_headers(h, *a.credential);
    return send_and_read(a, url, std::move(h), body, model);
}

} // namespace

namespace request_builders {

std::string build_claude_url(const std::string& base_url, const std::string& api_format, bool full_url,
                             const std::string& model) {
    if (api_format == "gemini_native") {
        std::string_view m = model;
        if (!m.empty() && m.front() == '/') m.remove_prefix(1);
        if (m.rfind("models/", 0) == 0) m.remove_prefix(7);
        if (full_url) return base_url;
        std::string path = "/v1beta/models/" + std::string(m) + ":streamGenerateContent?alt=sse";
        return proxy_transform::adapter_for(core::AppType::Gemini).build_url(base_url, path);
    }
    if (full_url) return base_url;
    std::string base(::brindle::text::trim_end(base_url, "/"));
    bool v1 = ends_with(base, "/v1");
    if (api_format == "openai_chat") return base + (v1 ? "/chat/completions" : "/v1/chat/completions");
    if (api_format == "openai_responses") return base + (v1 ? "/responses" : "/v1/responses");
    return base + (v1 ? "/messages?beta=true" : "/v1/messages?beta=true");
}

std::pair<std::string, std::optional<std::string>> split_model_effort(const std::string& model) {
    auto at = model.find('@');
    if (at == std::string::npos) at = model.find('#');
    if (at != std::string::npos && at + 1 < model.size()) return {model.substr(0, at), model.substr(at + 1)};
    return {model, std::nullopt};
}

std::string map_request_error(const http_client::Response& failed) {
    if (failed.failure == http_client::Failure::Timeout) return "Request timeout";
    if (failed.failure == http_client::Failure::Connect) return "Connection failed: " + failed.error;
    return failed.error;
}

} // namespace request_builders

namespace service {

core::StreamCheckConfig merge_provider_config(const core::Provider& provider, const core::StreamCheckConfig& global) {
    core::StreamCheckConfig c = global;
    if (!provider.meta || !provider.meta->test_config || !provider.meta->test_config->enabled) return c;
    const auto& t = *provider.meta->test_config;
    if (t.timeout_secs) c.timeout_secs = *t.timeout_secs;
    if (t.max_retries) c.max_retries = *t.max_retries;
    if (t.degraded_threshold_ms) c.degraded_threshold_ms = *t.degraded_threshold_ms;
    if (t.test_prompt) c.test_prompt = *t.test_prompt;
    if (t.test_model) c.claude_model = c.codex_model = c.gemini_model = *t.test_model;
    return c;
}

bool is_retryable_error(const std::string& message) {
    std::string m = lower(message);
    return m.find("timeout") != std::string::npos || m.find("abort") != std::string::npos ||
           m.find("timed out") != std::string::npos;
}

error::Result<std::optional<http_client::Proxy>> build_check_client(const core::Provider& provider) {
    if (!provider.meta || !provider.meta->proxy_config || !provider.meta->proxy_config->enabled)
        return std::optional<http_client::Proxy>{};
    const auto& p = *provider.meta->proxy_config;
    std::string type = lower(p.proxy_type.value_or("http"));
    if (type != "http" && type != "https")
        return std::unexpected(error::message_error("stream check 暂不支持 " + type + " 代理")
                                   .in_english("stream check does not support " + type + " proxies yet"));
    if (!p.proxy_host)
        return std::unexpected(
            error::message_error("代理配置缺少 proxyHost").in_english("The proxy config is missing proxyHost"));
    unsigned port = p.proxy_port ? *p.proxy_port : (type == "https" ? 443u : 80u);
    http_client::Proxy setting;
    setting.url = type + "://" + *p.proxy_host + ":" + std::to_string(port);
    std::string parse_error;
    if (!http_client::url_is_parsable(setting.url, &parse_error))
        return std::unexpected(
            error::message_error("无效代理配置: " + parse_error).in_english("Invalid proxy config: " + parse_error));
    if (p.proxy_username && !lower(*p.proxy_username).empty() && !::brindle::text::is_blank(*p.proxy_username)) {
        setting.username = *p.proxy_username;
        setting.password = p.proxy_password.value_or("");
    }
    return std::optional<http_client::Proxy>(std::move(setting));
}

error::Result<StreamCheckResult> check_once(core::AppType app, const core::Provider& provider,
                                            const core::StreamCheckConfig& config) {
    if (app == core::AppType::Hermes || app == core::AppType::OpenClaw)
        return std::unexpected(error::message_error(std::string(core::app_id(app)) + " 暂不支持流式检查")
                                   .in_english(std::string(core::app_id(app)) + " does not support stream checks yet"));
    auto started = std::chrono::steady_clock::now();
    auto base_url = provider_extract::extract_base_url(provider, app);
    if (!base_url) return std::unexpected(base_url.error());
    auto credential = provider_extract::extract_credential(provider, app, *base_url);
    if (!credential) return std::unexpected(credential.error());
    auto proxy = build_check_client(provider);
    if (!proxy) return std::unexpected(proxy.error());
    std::string model = provider_extract::extract_test_model(app, provider, config);
    Attempt a{std::chrono::seconds(config.timeout_secs), &*credential, &*proxy};

    Outcome o;
    if (app == core::AppType::Claude) o = claude_request(a, provider, *base_url, model, config.test_prompt);
    else if (app == core::AppType::Gemini) o = gemini_request(a, *base_url, model, config.test_prompt);
    else o = responses_request(a, *base_url, model, config.test_prompt);

    auto elapsed = std::chrono::steady_clock::now() - started;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
    std::uint64_t ms =
        static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1000000;

    StreamCheckResult r;
    r.success = o.success;
    if (o.success) {
        r.message = "Check succeeded";
        r.http_status = o.http_status;
        r.model_used = o.model;
        r.status = ms > config.degraded_threshold_ms ? HealthStatus::Degraded : HealthStatus::Operational;
    } else {
        // A failure says what went wrong in its message ("HTTP 401: …" among
        // them); status and model belong to an answered check alone.
        r.message = o.failure;
        r.status = HealthStatus::Failed;
    }
    r.response_time_ms = ms;
    r.retry_count = 0;
    r.tested_at = text::now_s();
    return r;
}

error::Result<StreamCheckResult> check_with_retry(core::AppType app, const core::Provider& provider,
                                                  const core::StreamCheckConfig& config) {
    core::StreamCheckConfig effective = merge_provider_config(provider, config);
    for (std::uint32_t attempt = 0;; ++attempt) {
        auto result = check_once(app, provider, effective);
        bool more = attempt < effective.max_retries;
        if (result) {
            if (result->success || !more || !is_retryable_error(result->message)) {
                result->retry_count = attempt;
                return result;
            }
            continue;
        }
        if (more && is_retryable_error(error::error_text(result.error()))) continue;
        return std::unexpected(result.error());
    }
}

} // namespace service

} // namespace brindle::services::stream_check

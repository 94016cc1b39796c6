#include "proxy/request/client_request.h"

#include "json/reader.h"
#include "proxy/wire/body_text.h"
#include "proxy/request/model_mapper.h"
#include "proxy/request/request_builder.h"
#include "proxy_transform/claude.h"
#include "proxy_transform/provider_adapters.h"
#include "proxy_transform/transform_codex_chat.h"

namespace brindle::proxy::request {

using wire::Route;
using wire::shaped_text_of;
using wire::text_chars;

bool is_bedrock_provider(const core::Provider& p) {
    const json::Value* env = p.settings_config.is_object() ? p.settings_config.find("env") : nullptr;
    const json::Value* flag = env && env->is_object() ? env->find("CLAUDE_CODE_USE_BEDROCK") : nullptr;
    return flag && flag->is_string() && flag->as_string() == "1";
}

void ClientRequest::take_parsed_body() {
    client_body_ = std::move(request_.json); // read by the listener
    layout_ = std::move(request_.layout);
    if (layout_) head_ = layout_->head_members(request_.body);
    if (client_body_ && request_.body.size() >= kHeldParsedFrom) std::string().swap(request_.body);
}

std::string ClientRequest::query_suffix() const {
    return request_.target.find('?') == std::string::npos ? "" : "?" + request_.query;
}

std::string ClientRequest::client_endpoint() const {
    switch (route_) {
        case Route::Messages: return "/v1/messages" + query_suffix();
        case Route::ChatCompletions: return "/chat/completions" + query_suffix();
        case Route::Responses: return "/responses" + query_suffix();
        case Route::ResponsesCompact: return "/responses/compact" + query_suffix();
        case Route::Gemini: return "/v1beta/" + captured_ + query_suffix();
        default: return request_.path;
    }
}

std::string ClientRequest::upstream_endpoint(core::AppType app, const core::Provider& p,
                                             const ProviderFacts* facts) const {
    if (route_ == Route::Messages)
        return resolve_upstream_endpoint(app, p, "/v1/messages" + query_suffix(),
                                         facts && app == core::AppType::Claude ? &facts->claude_format : nullptr);
    return client_endpoint();
}

bool ClientRequest::gemini_stream_requested() const {
    return captured_.find(":streamGenerateContent") != std::string::npos ||
           request_.query.find("alt=sse") != std::string::npos;
}

std::optional<json::Value> ClientRequest::body_value() const {
    if (client_body_) return *client_body_;
    if (!layout_) return std::nullopt;
    // Laid out: the text was read through already, so it reads again.
    auto parsed = json::parse_bytes(request_.body);
    return parsed ? std::optional<json::Value>(std::move(*parsed)) : std::nullopt;
}

const json::Value* ClientRequest::read_body(std::optional<json::Value>& read) const {
    if (client_body_) return &*client_body_;
    read = body_value();
    return read ? &*read : nullptr;
}

std::uint64_t ClientRequest::body_chars() const {
    if (layout_) return layout_->chars();
    return client_body_ ? text_chars(*client_body_) : 0;
}

// A body that this attempt only passes through (no conversion, Copilot or Bedrock
// shaping, nothing for the reasoning echo to mend): the filtered, sorted text is
// written from its text or its value as they stand, its model name as mapped,
// without reading or copying it.
std::optional<std::string> ClientRequest::plain_passthrough_text(core::AppType app, const core::Provider& p,
                                                                 const ProviderFacts* facts,
                                                                 const core::OptimizerConfig& optimizer,
                                                                 bool copilot) const {
    if (!is_json() || copilot) return std::nullopt;
    const json::Value& body = layout_ ? head_ : *client_body_;
    if (!body.is_object()) return std::nullopt;
    const bool claude = app == core::AppType::Claude;
    const auto& adapter = proxy_transform::adapter_for(app);
    if (claude) {
        if (optimizer.enabled && is_bedrock_provider(p)) return std::nullopt;
        if (proxy_transform::claude::api_format_needs_transform(facts ? facts->claude_format
                                                                      : proxy_transform::claude::claude_api_format(p)))
            return std::nullopt;
    } else if (adapter.needs_transform(p) ||
               (app == core::AppType::Codex && proxy_transform::codex::needs_responses_to_chat(p, client_endpoint()))) {
        return std::nullopt;
    }
    // The model name as the mapping and the suffix strip leave it, worked out on it alone:
    // the body's own when they leave it.
    const json::Value* model = body.find("model");
    std::optional<json::Value> renamed;
    if (model && model->is_string())
        if (auto name = facts ? model_mapper::upstream_model_name(model->as_string(), facts->models)
                              : model_mapper::upstream_model_name(model->as_string(), p))
            model = &renamed.emplace(std::move(*name));
    if (claude) {
        const bool echo =
            (model && model->is_string() &&
             proxy_transform::claude::mentions_reasoning_echo_vendor(model->as_string())) ||
            (facts ? facts->settings_echo : proxy_transform::claude::base_settings_mention_echo_vendor(p));
        if (echo) return std::nullopt; // its thinking blocks may need mending: shaped on a copy
    }
    return layout_ ? layout_->shaped(request_.body, model) : shaped_text_of(*client_body_, model, request_.body.size());
}

} // namespace brindle::proxy::request

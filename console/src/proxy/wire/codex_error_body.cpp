#include "proxy/wire/codex_error_body.h"

#include <fmt/format.h>

#include "json/reader.h"
#include "json/writer.h"
#include "proxy_transform/transform_codex_chat.h"

namespace brindle::proxy::wire {

HttpResponse codex_error_response(const ProxyError& e, const std::optional<std::string>& provider,
                                  const std::string& model, const std::string& endpoint) {
    json::Value base;
    if (e.kind() == ProxyError::Kind::UpstreamError) {
        if (e.upstream_body()) {
            auto parsed = json::parse(*e.upstream_body());
            json::Value v = parsed ? std::move(*parsed) : json::Value(*e.upstream_body());
            base = proxy_transform::transform_codex_chat::upstream_error_to_responses_error(&v);
        } else {
            base = proxy_transform::transform_codex_chat::upstream_error_to_responses_error(nullptr);
        }
    } else {
        base = json::Value::object({{"error", json::Value::object({{"message", json::Value(e.message())},
                                                                   {"type", json::Value("proxy_error")},
                                                                   {"code", json::Value(e.code())},
                                                                   {"param", json::Value()}})}});
    }
    if (json::Value* err = base.is_object() ? base.find("error") : nullptr; err && err->is_object()) {
        std::string cause = e.message();
        if (const json::Value* m = err->find("message");
            m && m->is_string() && !collapse_white_space(m->as_string()).empty())
            cause = m->as_string();
        std::string status_text = e.kind() == ProxyError::Kind::UpstreamError
                                      ? fmt::format("; upstream_status: HTTP {}", e.upstream_status())
                                      : "";
        std::string message = collapse_white_space(fmt::format(
            "Brindle local proxy failed while handling Codex endpoint {}. Provider: {}; model: {}{}; cause: {}",
            endpoint, provider.value_or("unknown"), model, status_text, cause));
        std::size_t chars = 0;
        for (std::size_t k = 0; k < message.size(); ++k) {
            if ((static_cast<unsigned char>(message[k]) & 0xC0) == 0x80) continue;
            if (chars++ == 1800) {
                message.resize(k);
                message += "...(truncated)";
                break;
            }
        }
        (*err)["message"] = json::Value(message);
        if (const json::Value* t = err->find("type");
            !(t && t->is_string() && !collapse_white_space(t->as_string()).empty()))
            (*err)["type"] = json::Value("proxy_error");
        if (const json::Value* c = err->find("code"); !c || c->is_null()) (*err)["code"] = json::Value(e.code());
        if (!err->find("param")) (*err)["param"] = json::Value();
        (*err)["provider"] = json::Value(provider.value_or("unknown"));
        (*err)["model"] = json::Value(model);
        (*err)["endpoint"] = json::Value(endpoint);
        if (e.kind() == ProxyError::Kind::UpstreamError)
            (*err)["upstream_status"] = json::Value(static_cast<unsigned>(e.upstream_status()));
    }
    return HttpResponse::json(e.status_code(), json::to_string(base));
}

} // namespace brindle::proxy::wire

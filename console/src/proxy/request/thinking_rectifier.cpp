#include "proxy/request/thinking_rectifier.h"

#include <initializer_list>
#include <string>

#include "proxy/wire/text_case.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/selectors.h"
#include "proxy_transform/text.h"

namespace brindle::proxy::request::thinking_rectifier {

using wire::unicode_lower;

namespace {

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        std::uint32_t cp;
        if ((c >> 5) == 0x6) n = 1, cp = c & 0x1F;
        else if ((c >> 4) == 0xE) n = 2, cp = c & 0x0F;
        else if ((c >> 3) == 0x1E) n = 3, cp = c & 0x07;
        else return false;
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}
bool has_all(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (auto p : parts)
        if (!has(text, p)) return false;
    return true;
}

bool is_signature_error(std::string_view t) {
    return has_all(t, {"invalid", "signature", "thinking", "block"}) || has(t, "must start with a thinking block") ||
           has_all(t, {"expected", "thinking", "found", "tool_use"}) || has_all(t, {"signature", "field required"}) ||
           has_all(t, {"signature", "extra inputs are not permitted"}) ||
           has_all(t, {"thinking", "cannot be modified"}) || has(t, "非法请求") || has(t, "illegal request") ||
           has(t, "invalid request");
}

bool is_budget_error(std::string_view t) {
    return (has(t, "budget_tokens") || has(t, "budget tokens")) && has(t, "thinking") &&
           (has(t, "greater than or equal to 1024") || has(t, ">= 1024") || has_all(t, {"1024", "input should be"}));
}

// Drops thinking blocks and signatures from every message; true when anything changed.
bool strip_thinking_and_signatures(json::Value& body) {
    json::Value* messages = body.find("messages");
    if (!messages || !messages->is_array()) return false;
    bool changed = false;
    for (auto& m : messages->as_array()) {
        json::Value* content = m.is_object() ? m.find("content") : nullptr;
        if (!content || !content->is_array()) continue;
        json::Array kept;
        bool message_changed = false;
        for (const auto& block : content->as_array()) {
            if (block.is_object() && proxy_transform::is_thinking_block(block)) {
                message_changed = true;
                continue;
            }
            json::Value copy = block;
            if (copy.is_object() && copy.as_object().erase("signature")) message_changed = true;
            kept.push_back(std::move(copy));
        }
        if (message_changed) {
            *content = json::Value(std::move(kept));
            changed = true;
        }
    }
    return changed;
}

// With thinking on, a last assistant turn that calls a tool without opening with
// a thinking block cannot be made valid: thinking is switched off instead.
bool drop_thinking_for_tool_turn(json::Value& body) {
    const json::Value* thinking = body.find("thinking");
    const std::string* type = thinking ? proxy_transform::jx::str(*thinking, "type") : nullptr;
    if (!type || *type != "enabled") return false;
    const json::Array* messages = proxy_transform::jx::arr(body, "messages");
    if (!messages || messages->empty()) return false;
    const json::Value* last_assistant = nullptr;
    for (const auto& m : *messages)
        if (const std::string* role = proxy_transform::jx::str(m, "role"); role && *role == "assistant")
            last_assistant = &m;
    if (!last_assistant) return false;
    const json::Array* content = proxy_transform::jx::arr(*last_assistant, "content");
    if (!content || content->empty() || proxy_transform::is_thinking_block(content->front())) return false;
    for (const auto& b : *content)
        if (proxy_transform::jx::type_is(b, "tool_use")) {
            body.as_object().erase("thinking");
            return true;
        }
    return false;
}

} // namespace

ThinkingSnapshot thinking_snapshot(const json::Value& body) {
    ThinkingSnapshot s;
    if (!body.is_object()) return s;
    s.max_tokens = proxy_transform::jx::u64(body, "max_tokens");
    if (const json::Value* t = body.find("thinking")) {
        s.budget_tokens = proxy_transform::jx::u64(*t, "budget_tokens");
        if (const std::string* type = proxy_transform::jx::str(*t, "type")) s.type = *type;
    }
    return s;
}

std::optional<std::string> error_text(std::string_view answer_body) {
    if (auto parsed = proxy_transform::jx::parse(answer_body)) {
        for (const char* ptr : {"/error/message", "/message", "/detail", "/error"})
            if (const json::Value* v = proxy_transform::jx::pointer(*parsed, ptr); v && v->is_string())
                return v->as_string();
        return std::nullopt;
    }
    if (!valid_utf8(answer_body) || text::is_unicode_blank(answer_body)) return std::nullopt;
    return std::string(text::unicode_trim(answer_body));
}

std::optional<json::Value> rectify_request(core::AppType app, std::uint16_t status, std::string_view answer_body,
                                           const json::Value& body, const core::RectifierConfig& config) {
    if (app != core::AppType::Claude || (status != 400 && status != 422)) return std::nullopt;
    if (!config.enabled || !body.is_object()) return std::nullopt;
    auto text = error_text(answer_body);
    if (!text) return std::nullopt;
    std::string lower = unicode_lower(*text);

    if (config.request_thinking_signature && is_signature_error(lower)) {
        json::Value copy = body;
        bool changed = strip_thinking_and_signatures(copy);
        if (drop_thinking_for_tool_turn(copy)) return copy;
        if (changed) return copy;
    }
    if (config.request_thinking_budget && is_budget_error(lower)) {
        json::Value copy = body;
        ThinkingSnapshot before = thinking_snapshot(copy);
        if (before.type && *before.type == "adaptive") return std::nullopt;
        json::Value* thinking = copy.find("thinking");
        if (!thinking || !thinking->is_object()) {
            copy["thinking"] = json::Value(json::Object{});
            thinking = copy.find("thinking");
        }
        (*thinking)["type"] = json::Value("enabled");
        (*thinking)["budget_tokens"] = json::Value(static_cast<unsigned long long>(kRectifiedBudget));
        auto max_tokens = proxy_transform::jx::u64(copy, "max_tokens");
        if (!max_tokens || *max_tokens < kRectifiedBudget + 1)
            copy["max_tokens"] = json::Value(static_cast<unsigned long long>(kRectifiedMaxTokens));
        if (thinking_snapshot(copy) == before) return std::nullopt;
        return copy;
    }
    return std::nullopt;
}

} // namespace brindle::proxy::request::thinking_rectifier

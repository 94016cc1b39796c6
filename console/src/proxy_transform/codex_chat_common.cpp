#include "proxy_transform/codex_chat_common.h"

#include "proxy_transform/jx.h"
#include "proxy_transform/text.h"
#include "text/trimmed_or_none.h"

namespace brindle::proxy_transform::codex_chat_common {

using json::Object;
using json::Value;

std::optional<std::string> item_call_id(const Value& item) {
    const Value* v = item.find("call_id");
    if (!v) v = item.find("id");
    if (!v || !v->is_string()) return std::nullopt;
    return brindle::text::unicode_trimmed_or_none(v->as_string());
}

bool is_tool_call_type(std::string_view type) {
    return type == "function_call" || type == "custom_tool_call" || type == "tool_search_call";
}

bool is_tool_output_type(std::string_view type) {
    return type == "function_call_output" || type == "custom_tool_call_output" || type == "tool_search_output";
}

std::optional<std::pair<std::string, Value>> tool_call_entry(const Value& item) {
    const Value* type = item.is_object() ? item.find("type") : nullptr;
    if (!type || !type->is_string() || !is_tool_call_type(type->as_string())) return std::nullopt;
    auto id = item_call_id(item);
    if (!id) return std::nullopt;
    return std::make_pair(std::move(*id), item);
}

void append_reasoning_content(Value& message, std::string_view t) {
    std::string_view trimmed = brindle::text::unicode_trim(t);
    if (trimmed.empty() || !message.is_object()) return;
    Value* existing = message.find("reasoning_content");
    if (existing && existing->is_string() && !existing->as_string().empty()) {
        existing->as_string().append("\n\n").append(trimmed);
    } else {
        message.as_object().insert_or_assign("reasoning_content", std::string(trimmed));
    }
}

void attach_reasoning_content(Value& item, const std::optional<std::string>& reasoning) {
    if (!reasoning || !item.is_object()) return;
    std::string_view t = brindle::text::unicode_trim(*reasoning);
    if (t.empty()) return;
    item.as_object().insert_or_assign("reasoning_content", std::string(t));
}

std::optional<std::pair<std::string, std::string>> split_think_tags(std::string_view input) {
    std::string_view s = brindle::text::unicode_trim_start(input);
    if (!s.starts_with("<think>")) return std::nullopt;
    std::string_view body = s.substr(7);
    std::size_t close = body.find("</think>");
    if (close == std::string_view::npos) return std::nullopt;
    std::string reasoning(brindle::text::unicode_trim(body.substr(0, close)));
    std::string_view rest = body.substr(close + 8);
    rest = brindle::text::trim_start(rest, brindle::text::kLineSpace);
    return std::make_pair(std::move(reasoning), std::string(rest));
}

namespace {
// reasoning_text_of_value of each element (those without one skipped), joined
// with a blank line; none when that is empty.
std::optional<std::string> joined_reasoning(const json::Array& elements) {
    std::string joined;
    bool any = false;
    for (const auto& e : elements) {
        auto t = reasoning_text_of_value(e);
        if (!t) continue;
        if (any) joined += "\n\n";
        joined += *t;
        any = true;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
}
} // namespace

std::optional<std::string> reasoning_text_of_value(const Value& v) {
    if (!v.is_object()) return std::nullopt;
    for (std::string_view key : {"text", "content", "summary"})
        if (const auto* s = jx::nonempty_str(v, key)) return *s;
    if (const json::Array* parts = jx::arr(v, "parts")) return joined_reasoning(*parts);
    return std::nullopt;
}

std::optional<std::string> reasoning_text(const Value& item) {
    if (!item.is_object()) return std::nullopt;
    if (const auto* s = jx::nonempty_str(item, "reasoning_content")) return *s;
    if (const auto* s = jx::nonempty_str(item, "reasoning")) return *s;
    if (const Value* r = item.find("reasoning"); r && r->is_object()) {
        for (std::string_view key : {"content", "text", "summary"})
            if (const auto* s = jx::nonempty_str(*r, key)) return *s;
    }
    if (const Value* d = item.find("reasoning_details")) {
        if (d->is_object()) return reasoning_text_of_value(*d);
        if (const auto* s = d->if_string(); s && !s->empty()) return *s;
        if (const auto* a = d->if_array()) return joined_reasoning(*a);
    }
    return std::nullopt;
}

Value function_call_item(std::string id, std::string status, std::string call_id, std::string name,
                         std::string arguments, const std::optional<std::string>& reasoning) {
    Object o;
    o.push_back_unique("id", std::move(id));
    o.push_back_unique("type", "function_call");
    o.push_back_unique("status", std::move(status));
    o.push_back_unique("call_id", std::move(call_id));
    o.push_back_unique("name", std::move(name));
    o.push_back_unique("arguments", std::move(arguments));
    Value item(std::move(o));
    attach_reasoning_content(item, reasoning);
    return item;
}

} // namespace brindle::proxy_transform::codex_chat_common

#include "proxy_transform/selectors.h"

#include <algorithm>

#include "proxy_transform/jx.h"

namespace brindle::proxy_transform {

const std::string* block_text(const json::Value& element) {
    return jx::str(element, "text");
}

const std::string* text_block_text(const json::Value& element) {
    return jx::type_is(element, "text") ? jx::str(element, "text") : nullptr;
}

bool is_not_batch_tool(const json::Value& tool) {
    return !jx::type_is(tool, "BatchTool");
}

bool is_thinking_block(const json::Value& block) {
    return jx::type_is(block, "thinking") || jx::type_is(block, "redacted_thinking");
}

namespace transform_responses {
const std::string* summary_text(const json::Value& element) {
    return jx::type_is(element, "summary_text") ? jx::str(element, "text") : nullptr;
}
} // namespace transform_responses

namespace transform_codex_chat {
std::vector<std::string> collect_item_texts(const json::Array& items) {
    std::vector<std::string> out;
    for (const auto& e : items) {
        const std::string* t = nullptr;
        if (e.is_object()) {
            t = jx::str(e, "text");
            if (!t) t = jx::str(e, "content");
        } else {
            t = e.if_string();
        }
        if (t && !t->empty()) out.push_back(*t);
    }
    return out;
}

std::vector<const std::string*> collect_texts(const json::Array& items) {
    std::vector<const std::string*> out;
    for (const auto& e : items) {
        const std::string* t = e.is_object() ? jx::str(e, "text") : e.if_string();
        if (t && !t->empty()) out.push_back(t);
    }
    return out;
}
} // namespace transform_codex_chat

namespace transform_gemini {
std::vector<const std::string*> collect_text_block_texts(const json::Array& items) {
    std::vector<const std::string*> out;
    for (const auto& e : items)
        if (const auto* t = text_block_text(e)) out.push_back(t);
    return out;
}

std::vector<std::string> collect_nonempty_texts(const json::Array& items) {
    std::vector<std::string> out;
    for (const auto& e : items)
        if (const auto* t = jx::nonempty_str(e, "text")) out.push_back(*t);
    return out;
}

bool is_undeclared_arg(std::string_view name, const std::vector<std::string>& declared) {
    return std::find(declared.begin(), declared.end(), name) == declared.end();
}

} // namespace transform_gemini

} // namespace brindle::proxy_transform

/*
 * Places prompt-cache breakpoints in a request body, editing the JSON in place. Markers already
 * there are counted and given the configured ttl first; then new ones go to the last tool, the
 * last system block and the last assistant message, in that order, until the limit is reached.
 */
#include "proxy/request/cache_injector.h"

#include <string>

#include "proxy_transform/selectors.h"

namespace brindle::proxy::request::cache_injector {

namespace {

bool has_cache_control(const json::Value& block) {
    return block.is_object() && block.find("cache_control");
}

// Every candidate block: tools, system blocks, and the content blocks of every message.
template <typename F>
void for_each_candidate(json::Value& body, F&& f) {
    if (json::Value* tools = body.find("tools"); tools && tools->is_array())
        for (auto& b : tools->as_array()) f(b);
    if (json::Value* system = body.find("system"); system && system->is_array())
        for (auto& b : system->as_array()) f(b);
    if (json::Value* messages = body.find("messages"); messages && messages->is_array())
        for (auto& m : messages->as_array())
            if (json::Value* content = m.is_object() ? m.find("content") : nullptr; content && content->is_array())
                for (auto& b : content->as_array()) f(b);
}

// Adds a breakpoint to the last element of `list` when it is an object without one.
bool mark_last(json::Value* list, std::string_view ttl) {
    // False means nothing was added, so callers leave their count alone.
    if (!list || !list->is_array() || list->as_array().empty()) return false;
    json::Value& last = list->as_array().back();
    if (!last.is_object() || last.find("cache_control")) return false;
    last["cache_control"] = cache_control_marker(ttl);
    return true;
}

} // namespace

json::Value cache_control_marker(std::string_view ttl) {
    json::Value marker = json::Value::object({{"type", json::Value("ephemeral")}});
    if (ttl != "5m") marker["ttl"] = json::Value(std::string(ttl));
    return marker;
}

// The short ttl "5m" is expressed by having no "ttl" key, as in `cache_control_marker`; any other
// value is written out, replacing what the block had.
void align_cache_ttl(json::Value& block, std::string_view ttl) {
    json::Value* cc = block.is_object() ? block.find("cache_control") : nullptr;
    if (!cc || !cc->is_object()) return;
    if (ttl == "5m") cc->as_object().erase("ttl");
    else (*cc)["ttl"] = json::Value(std::string(ttl));
}

void inject_cache_control(json::Value& body, const core::OptimizerConfig& config) {
    if (!config.cache_injection || !body.is_object()) return;
    const std::string& ttl = config.cache_ttl;
    std::size_t count = 0;
    // Counting and aligning share one pass, so existing markers get the configured ttl even when
    // the body has no room for new ones.
    for_each_candidate(body, [&](json::Value& block) {
        if (has_cache_control(block)) ++count;
        align_cache_ttl(block, ttl);
    });
    if (count > 3) return;

    // `&&` raises the count only when a marker was really added: with 2 present, a marked tool
    // makes 3, while a tool list that is empty or already marked at its end leaves 2.
    if (mark_last(body.find("tools"), ttl) && ++count >= kMaxBreakpoints) return;

    // A plain string has no place for a marker, so it becomes an array of one text block. The text
    // is copied out first because the assignment replaces the value that holds it.
    if (json::Value* system = body.find("system"); system && system->is_string()) {
        std::string text = system->as_string();
        *system = json::Value::array(
            {json::Value::object({{"type", json::Value("text")}, {"text", json::Value(std::move(text))}})});
    }
    if (mark_last(body.find("system"), ttl) && ++count >= kMaxBreakpoints) return;

    json::Value* messages = body.find("messages");
    if (!messages || !messages->is_array()) return;
    json::Value* last_assistant = nullptr;
    for (auto& m : messages->as_array()) {
        const json::Value* role = m.is_object() ? m.find("role") : nullptr;
        if (role && role->is_string() && role->as_string() == "assistant") last_assistant = &m;
    }
    if (!last_assistant) return;
    json::Value* content = last_assistant->find("content");
    if (!content || !content->is_array() || content->as_array().empty()) return;
    auto& blocks = content->as_array();
    // Walks back over thinking blocks to the last block that can carry the marker: for text,
    // tool_use, thinking it is tool_use. One already marked there ends the search, and so does an
    // element that is not an object.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if (!it->is_object()) return;
        if (proxy_transform::is_thinking_block(*it)) continue;
        if (!it->find("cache_control")) (*it)["cache_control"] = cache_control_marker(ttl);
        return;
    }
}

} // namespace brindle::proxy::request::cache_injector

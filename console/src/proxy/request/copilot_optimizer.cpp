#include "proxy/request/copilot_optimizer.h"

#include <spdlog/spdlog.h>

#include <array>

#include "proxy_transform/ids.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/selectors.h"
#include "proxy_transform/text.h"

namespace brindle::proxy::request::copilot_optimizer {

namespace {

bool is_user_message(const json::Value& m) {
    const std::string* role = m.is_object() ? proxy_transform::jx::str(m, "role") : nullptr;
    return role && *role == "user";
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// The text content of a member: the text itself, or the texts that `pick`
// takes from its blocks, joined with `separator`.
template <typename Pick>
std::string joined_text(const json::Value* member, std::string_view separator, Pick&& pick) {
    if (!member) return {};
    if (member->is_string()) return member->as_string();
    std::string out;
    bool first = true;
    if (const json::Array* a = member->if_array())
        for (const auto& e : *a)
            if (const std::string* t = e.is_object() ? pick(e) : nullptr) {
                if (!first) out += separator;
                out += *t;
                first = false;
            }
    return out;
}

bool tools_empty(const json::Value& body) {
    const json::Array* tools = proxy_transform::jx::arr(body, "tools");
    return !tools || tools->empty();
}

std::string uuid_from_digest(const std::array<std::uint8_t, 32>& digest) {
    std::array<std::uint8_t, 16> b{};
    for (std::size_t i = 0; i < 16; ++i) b[i] = digest[i];
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string hex = proxy_transform::ids::hex_lower(b.data(), b.size());
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string tool_result_text(const json::Value& block) {
    return joined_text(block.find("content"), "\n", proxy_transform::block_text);
}

// The text of a user turn that identifies it: the text content, or the compact
// form of its non-tool-result blocks without cache markers.
std::optional<std::string> turn_text(const json::Value& message) {
    const json::Value* content = message.find("content");
    if (!content) return std::nullopt;
    if (content->is_string()) return content->as_string();
    const json::Array* blocks = content->if_array();
    if (!blocks) return std::nullopt;
    json::Array kept;
    for (const auto& b : *blocks) {
        if (proxy_transform::jx::type_is(b, "tool_result")) continue;
        json::Value copy = b;
        if (copy.is_object()) copy.as_object().erase("cache_control");
        kept.push_back(std::move(copy));
    }
    if (kept.empty()) return std::nullopt;
    return proxy_transform::jx::compact(json::Value(std::move(kept)));
}

bool visible_ascii_or_tab(std::string_view s) {
    for (unsigned char c : s)
        if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
    return true;
}

} // namespace

std::string system_text(const json::Value& body) {
    return joined_text(body.find("system"), " ", proxy_transform::block_text);
}

std::string message_text(const json::Value& message) {
    return joined_text(message.is_object() ? message.find("content") : nullptr, " ", proxy_transform::text_block_text);
}

CopilotClassification classify_request(const json::Value& body, bool has_anthropic_beta, bool compact_detection,
                                       bool subagent_detection) {
    CopilotClassification c;
    const json::Array* messages = proxy_transform::jx::arr(body, "messages");
    std::string system = system_text(body);
    const json::Value* last = messages && !messages->empty() ? &messages->back() : nullptr;

    bool is_compact = false;
    if (compact_detection) {
        if (system.starts_with("You are a helpful AI assistant tasked with summarizing conversations"))
            is_compact = true;
        else if (last && is_user_message(*last)) {
            std::string t = message_text(*last);
            is_compact = contains(t, "CRITICAL: Respond with TEXT ONLY. Do NOT call any tools.") ||
                         (contains(t, "Pending Tasks:") && contains(t, "Current Work:"));
        }
    }
    bool is_subagent = false;
    if (subagent_detection) {
        if (contains(system, "__SUBAGENT_MARKER__")) is_subagent = true;
        else {
            if (messages)
                for (const auto& m : *messages)
                    if (is_user_message(m) && contains(message_text(m), "__SUBAGENT_MARKER__")) {
                        is_subagent = true;
                        break;
                    }
            if (!is_subagent)
                if (const json::Value* uid = proxy_transform::jx::pointer(body, "/metadata/user_id");
                    uid && uid->is_string())
                    is_subagent = contains(uid->as_string(), "_agent_");
        }
    }
    c.is_subagent = is_subagent;

    if (!last) {
        c.initiator = "user";
        c.is_warmup = has_anthropic_beta && tools_empty(body);
        c.is_compact = false;
        return c;
    }
    c.is_compact = is_compact;
    if (!is_user_message(*last)) {
        c.initiator = is_subagent ? "agent" : "user";
        return c;
    }
    const json::Value* content = last->find("content");
    bool agent_content = !content || !(content->is_string() || content->is_array());
    if (content && content->is_array())
        for (const auto& b : content->as_array())
            if (proxy_transform::jx::type_is(b, "tool_result")) agent_content = true;
    if (agent_content) {
        c.initiator = "agent";
        return c;
    }
    if (is_compact || is_subagent) {
        c.initiator = "agent";
        return c;
    }
    c.initiator = "user";
    c.is_warmup = has_anthropic_beta && tools_empty(body);
    return c;
}

std::set<std::string> collect_tool_use_ids(const json::Value& message) {
    std::set<std::string> ids;
    const std::string* role = message.is_object() ? proxy_transform::jx::str(message, "role") : nullptr;
    if (!role || *role != "assistant") return ids;
    if (const json::Array* content = proxy_transform::jx::arr(message, "content"))
        for (const auto& b : *content)
            if (proxy_transform::jx::type_is(b, "tool_use"))
                if (const std::string* id = proxy_transform::jx::str(b, "id")) ids.insert(*id);
    return ids;
}

json::Value fix_orphan_tool_results(json::Value body) {
    json::Value* messages = body.is_object() ? body.find("messages") : nullptr;
    if (!messages || !messages->is_array()) return body;
    auto& list = messages->as_array();
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (!is_user_message(list[i])) continue;
        json::Value* content = list[i].find("content");
        if (!content || !content->is_array()) continue;
        std::set<std::string> known = collect_tool_use_ids(list[i - 1]);
        for (auto& block : content->as_array()) {
            if (!proxy_transform::jx::type_is(block, "tool_result")) continue;
            const std::string* id = proxy_transform::jx::str(block, "tool_use_id");
            if (id && !id->empty() && known.contains(*id)) continue;
            std::string text = "[Tool result for " + (id ? *id : std::string()) + "]: " + tool_result_text(block);
            block = json::Value::object({{"type", json::Value("text")}, {"text", json::Value(std::move(text))}});
        }
    }
    return body;
}

void merge_text_into_tool_result(json::Value& tool_result, const json::Value& text_block) {
    const std::string* t = proxy_transform::jx::str(text_block, "text");
    if (!t || text::is_unicode_blank(*t)) return;
    json::Value* content = tool_result.find("content");
    if (content && content->is_string()) content->as_string() += "\n" + *t;
    else if (content && content->is_array())
        content->as_array().push_back(json::Value::object({{"type", json::Value("text")}, {"text", json::Value(*t)}}));
    else tool_result["content"] = json::Value(*t);
}

bool is_tool_result_message(const json::Value& message) {
    if (!is_user_message(message)) return false;
    const json::Array* content = proxy_transform::jx::arr(message, "content");
    if (!content || content->empty()) return false;
    for (const auto& b : *content)
        if (!b.is_object() || !proxy_transform::jx::type_is(b, "tool_result")) return false;
    return true;
}

json::Value merge_tool_results(json::Value body) {
    json::Value* messages = body.is_object() ? body.find("messages") : nullptr;
    if (!messages || !messages->is_array()) return body;
    auto& list = messages->as_array();
    for (auto& m : list) {
        if (!is_user_message(m)) continue;
        json::Value* content = m.find("content");
        if (!content || !content->is_array()) continue;
        std::vector<json::Value*> texts, results;
        bool only_two_kinds = true;
        for (auto& b : content->as_array()) {
            if (b.is_object() && proxy_transform::jx::type_is(b, "text")) texts.push_back(&b);
            else if (b.is_object() && proxy_transform::jx::type_is(b, "tool_result")) results.push_back(&b);
            else only_two_kinds = false;
        }
        if (!only_two_kinds || texts.empty() || results.empty()) continue;
        for (std::size_t k = 0; k < texts.size(); ++k) {
            json::Value& target = texts.size() == results.size() ? *results[k] : *results.back();
            merge_text_into_tool_result(target, *texts[k]);
        }
        json::Array kept;
        for (auto* r : results) kept.push_back(std::move(*r));
        *content = json::Value(std::move(kept));
    }
    if (list.size() <= 1) return body;
    json::Array rebuilt;
    for (std::size_t i = 0; i < list.size();) {
        if (!is_tool_result_message(list[i])) {
            rebuilt.push_back(std::move(list[i++]));
            continue;
        }
        json::Array blocks;
        while (i < list.size() && is_tool_result_message(list[i])) {
            for (auto& b : list[i].find("content")->as_array()) blocks.push_back(std::move(b));
            ++i;
        }
        rebuilt.push_back(
            json::Value::object({{"role", json::Value("user")}, {"content", json::Value(std::move(blocks))}}));
    }
    *messages = json::Value(std::move(rebuilt));
    return body;
}

json::Value strip_thinking_blocks(json::Value body) {
    json::Value* messages = body.is_object() ? body.find("messages") : nullptr;
    if (!messages || !messages->is_array()) return body;
    for (auto& m : messages->as_array()) {
        const std::string* role = m.is_object() ? proxy_transform::jx::str(m, "role") : nullptr;
        if (!role || *role != "assistant") continue;
        json::Value* content = m.find("content");
        if (!content || !content->is_array()) continue;
        json::Array kept;
        for (auto& b : content->as_array())
            if (!proxy_transform::is_thinking_block(b)) kept.push_back(std::move(b));
        *content = json::Value(std::move(kept));
    }
    return body;
}

std::string deterministic_request_id(const json::Value& body, std::string_view session_key) {
    if (const json::Array* messages = proxy_transform::jx::arr(body, "messages"))
        for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
            if (!is_user_message(*it)) continue;
            if (auto text = turn_text(*it))
                return uuid_from_digest(proxy_transform::ids::sha256(std::string(session_key) + *text));
        }
    return proxy_transform::ids::uuid_v4_hyphenated();
}

std::optional<std::string> interaction_id(std::string_view session_key) {
    if (session_key.empty()) return std::nullopt;
    return uuid_from_digest(proxy_transform::ids::sha256("interaction:" + std::string(session_key)));
}

std::string session_key(const json::Value& client_body, const std::optional<std::string>& x_session_id) {
    const json::Value* metadata = client_body.is_object() ? client_body.find("metadata") : nullptr;
    const std::string* user_id = metadata ? proxy_transform::jx::str(*metadata, "user_id") : nullptr;
    if (user_id) {
        auto at = user_id->find("_session_");
        if (at != std::string::npos && at + 9 < user_id->size()) return user_id->substr(at + 9);
    }
    if (const std::string* sid = metadata ? proxy_transform::jx::nonempty_str(*metadata, "session_id") : nullptr)
        return *sid;
    if (user_id && !user_id->empty()) return *user_id;
    if (x_session_id && !x_session_id->empty() && visible_ascii_or_tab(*x_session_id)) return *x_session_id;
    return {};
}

CopilotRequestMeta optimize(json::Value& body, const json::Value& client_body, bool has_anthropic_beta,
                            const std::optional<std::string>& x_session_id,
                            const core::CopilotOptimizerConfig& config) {
    CopilotClassification c =
        classify_request(body, has_anthropic_beta, config.compact_detection, config.subagent_detection);
    spdlog::debug("[Copilot] optimizer classification: initiator={}, is_warmup={}, is_compact={}, is_subagent={}",
                  c.initiator, c.is_warmup, c.is_compact, c.is_subagent);
    body = fix_orphan_tool_results(std::move(body));
    if (config.tool_result_merging) body = merge_tool_results(std::move(body));
    if (config.strip_thinking) body = strip_thinking_blocks(std::move(body));
    if (config.warmup_downgrade && c.is_warmup && body.is_object()) body["model"] = json::Value(config.warmup_model);
    std::string key = session_key(client_body, x_session_id);
    CopilotRequestMeta meta;
    if (config.deterministic_request_id) meta.request_id = deterministic_request_id(body, key);
    meta.interaction_id = interaction_id(key);
    meta.initiator = c.initiator;
    meta.is_warmup = c.is_warmup;
    meta.is_compact = c.is_compact;
    meta.is_subagent = c.is_subagent;
    meta.use_classification = config.request_classification;
    return meta;
}

} // namespace brindle::proxy::request::copilot_optimizer

#include "proxy_transform/transform.h"

#include <spdlog/spdlog.h>

#include <vector>

#include "proxy_transform/json_canonical.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/selectors.h"
#include "proxy_transform/text.h"

namespace brindle::proxy_transform::transform {

using json::Array;
using json::Object;
using json::Value;

namespace {

bool model_uses_completion_tokens(std::string_view model) {
    return model.size() >= 2 && model[0] == 'o' && model[1] >= '0' && model[1] <= '9';
}

Value text_part(std::string text) {
    Object o;
    o.push_back_unique("type", "text");
    o.push_back_unique("text", std::move(text));
    return Value(std::move(o));
}

Value image_part(const Value& block) {
    const Value* source = block.find("source");
    const std::string* media = jx::str(source, "media_type");
    const std::string* data = jx::str(source, "data");
    std::string url = "data:";
    url += media ? *media : "image/png";
    url += ";base64,";
    if (data) url += *data;
    Object image_url;
    image_url.push_back_unique("url", std::move(url));
    Object o;
    o.push_back_unique("type", "image_url");
    o.push_back_unique("image_url", Value(std::move(image_url)));
    return Value(std::move(o));
}

// Converts one Anthropic message and appends what it yields. The message is
// consumed: its texts move into the output instead of being copied.
void convert_message(Value& msg, bool echo_reasoning, Array& out) {
    const std::string* role_s = jx::str(msg, "role");
    std::string role = role_s ? *role_s : "user";
    Value* content = msg.is_object() ? msg.find("content") : nullptr;
    auto plain = [&](Value c) {
        Object o;
        o.push_back_unique("role", role);
        o.push_back_unique("content", std::move(c));
        out.emplace_back(std::move(o));
    };
    if (!content) return plain(Value());
    Array* blocks = content->if_array();
    if (!blocks) return plain(std::move(*content));

    Array parts, tool_calls, tool_messages;
    std::vector<std::string> reasoning;
    for (auto& block : *blocks) {
        const std::string* type = jx::str(block, "type");
        if (!type) continue;
        if (*type == "text") {
            if (Value* t = block.find("text"); t && t->is_string())
                parts.push_back(text_part(std::move(t->as_string())));
        } else if (*type == "image") {
            if (block.find("source")) parts.push_back(image_part(block));
        } else if (*type == "tool_use") {
            Object fn;
            fn.push_back_unique("name", jx::str_or(block, "name"));
            const Value* input = block.find("input");
            fn.push_back_unique("arguments", input ? json_canonical::canonical_json(*input) : std::string("{}"));
            Object call;
            call.push_back_unique("id", jx::str_or(block, "id"));
            call.push_back_unique("type", "function");
            call.push_back_unique("function", Value(std::move(fn)));
            tool_calls.emplace_back(std::move(call));
        } else if (*type == "thinking") {
            if (echo_reasoning)
                if (const auto* t = jx::nonempty_str(block, "thinking")) reasoning.push_back(*t);
        } else if (*type == "redacted_thinking") {
            if (echo_reasoning) reasoning.push_back("[redacted thinking]");
        } else if (*type == "tool_result") {
            Value* c = block.find("content");
            std::string text;
            if (c) text = c->is_string() ? std::move(c->as_string()) : json_canonical::canonical_json(*c);
            Object tm;
            tm.push_back_unique("role", "tool");
            tm.push_back_unique("tool_call_id", jx::str_or(block, "tool_use_id"));
            tm.push_back_unique("content", std::move(text));
            tool_messages.emplace_back(std::move(tm));
        }
    }
    for (auto& tm : tool_messages) out.push_back(std::move(tm));
    if (parts.empty() && tool_calls.empty()) return;
    Object m;
    m.push_back_unique("role", role);
    if (parts.size() == 1 && parts[0].find("text")) {
        m.push_back_unique("content", std::move(*parts[0].find("text")));
    } else if (parts.empty()) {
        m.push_back_unique("content", Value());
    } else {
        m.push_back_unique("content", Value(std::move(parts)));
    }
    bool has_calls = !tool_calls.empty();
    if (has_calls) m.push_back_unique("tool_calls", Value(std::move(tool_calls)));
    if (echo_reasoning && role == "assistant" && has_calls) {
        std::string joined;
        for (std::size_t i = 0; i < reasoning.size(); ++i) {
            if (i) joined += "\n";
            joined += reasoning[i];
        }
        m.push_back_unique("reasoning_content", reasoning.empty() ? std::string("tool call") : joined);
    }
    out.emplace_back(std::move(m));
}

bool is_system(const Value& m) {
    const std::string* r = jx::str(m, "role");
    return r && *r == "system";
}

void consolidate_system(Array& messages) {
    std::size_t count = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (is_system(messages[i])) {
            if (count == 0) first = i;
            ++count;
        }
    if (count == 0) return;
    if (count == 1) {
        if (first == 0) return;
        Value sys = std::move(messages[first]);
        messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(first));
        messages.insert(messages.begin(), std::move(sys));
        return;
    }
    std::vector<std::string> texts;
    Array rest;
    rest.reserve(messages.size());
    for (auto& m : messages) {
        if (!is_system(m)) {
            rest.push_back(std::move(m));
            continue;
        }
        const Value* c = m.find("content");
        if (c && c->is_string()) {
            if (!c->as_string().empty()) texts.push_back(c->as_string());
        } else if (c && c->is_array()) {
            std::string joined;
            bool any = false;
            for (const auto& e : c->as_array())
                if (const auto* t = block_text(e)) {
                    if (any) joined += "\n";
                    joined += *t;
                    any = true;
                }
            if (!joined.empty()) texts.push_back(std::move(joined));
        }
    }
    messages.clear();
    if (!texts.empty()) {
        std::string all;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i) all += "\n";
            all += texts[i];
        }
        Object sys;
        sys.push_back_unique("role", "system");
        sys.push_back_unique("content", std::move(all));
        messages.emplace_back(std::move(sys));
    }
    for (auto& m : rest) messages.push_back(std::move(m));
}

Value map_tool_choice(const Value& choice) {
    if (const auto* s = choice.if_string()) return *s == "any" ? Value("required") : choice;
    if (!choice.is_object()) return choice;
    const std::string* type = jx::str(choice, "type");
    if (!type) return choice;
    if (*type == "auto") return Value("auto");
    if (*type == "none") return Value("none");
    if (*type == "any") return Value("required");
    if (*type == "tool") {
        Object fn;
        fn.push_back_unique("name", jx::str_or(choice, "name"));
        Object o;
        o.push_back_unique("type", "function");
        o.push_back_unique("function", Value(std::move(fn)));
        return Value(std::move(o));
    }
    return choice;
}

} // namespace

bool supports_reasoning_effort(std::string_view model) {
    if (model_uses_completion_tokens(model)) return true;
    std::string lower = text::ascii_lower(model);
    return lower.size() > 4 && lower.starts_with("gpt-") && lower[4] >= '5' && lower[4] <= '9';
}

std::optional<std::string> resolve_reasoning_effort(const Value& body) {
    if (const auto* effort = jx::str(jx::pointer(body, "/output_config/effort"))) {
        if (*effort == "low" || *effort == "medium" || *effort == "high") return *effort;
        if (*effort == "max") return "xhigh";
        return std::nullopt;
    }
    const Value* thinking = body.find("thinking");
    const std::string* type = jx::str(thinking, "type");
    if (!type) return std::nullopt;
    if (*type == "enabled") {
        auto budget = jx::u64(thinking->find("budget_tokens"));
        if (!budget) return "high";
        if (*budget < 4000) return "low";
        if (*budget < 16000) return "medium";
        return "high";
    }
    if (*type == "adaptive") return "xhigh";
    return std::nullopt;
}

std::string strip_billing_header(std::string_view t) {
    constexpr std::string_view kPrefix = "x-anthropic-billing-header:";
    if (!t.starts_with(kPrefix)) return std::string(t);
    std::size_t br = t.find_first_of("\r\n");
    if (br == std::string_view::npos) return {};
    std::size_t next = br + 1;
    if (t[br] == '\r' && next < t.size() && t[next] == '\n') ++next;
    std::string_view rest = t.substr(next);
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
    else if (rest.starts_with("\n") || rest.starts_with("\r")) rest.remove_prefix(1);
    return std::string(rest);
}

Value strip_uri_format(Value schema) {
    Object* o = schema.if_object();
    if (!o) return schema;
    if (const auto* f = jx::str(schema, "format"); f && *f == "uri") o->erase("format");
    if (Value* props = o->find("properties"); props && props->is_object())
        for (auto& [k, v] : props->as_object()) v = strip_uri_format(std::move(v));
    if (Value* items = o->find("items")) *items = strip_uri_format(std::move(*items));
    return schema;
}

Value anthropic_tool_to_chat(Value&& tool) {
    Object fn;
    fn.push_back_unique("name", jx::str_or(tool, "name"));
    Value* desc = tool.find("description");
    fn.push_back_unique("description", desc ? std::move(*desc) : Value());
    Value* schema = tool.find("input_schema");
    fn.push_back_unique("parameters", strip_uri_format(schema ? std::move(*schema) : jx::make_object()));
    Object o;
    o.push_back_unique("type", "function");
    o.push_back_unique("function", Value(std::move(fn)));
    return Value(std::move(o));
}

Value anthropic_to_openai(Value body, const std::optional<std::string>& prompt_cache_key, bool echo_reasoning) {
    Object out;
    std::string model;
    if (const auto* m = jx::str(body, "model")) {
        model = *m;
        out.push_back_unique("model", model);
    }
    Array messages;
    if (const Value* system = body.find("system")) {
        if (const auto* s = system->if_string()) {
            std::string t = strip_billing_header(*s);
            if (!t.empty()) {
                Object m;
                m.push_back_unique("role", "system");
                m.push_back_unique("content", std::move(t));
                messages.emplace_back(std::move(m));
            }
        } else if (const auto* a = system->if_array()) {
            for (const auto& e : *a) {
                const auto* s2 = jx::str(e, "text");
                if (!s2) continue;
                std::string t = strip_billing_header(*s2);
                if (t.empty()) continue;
                Object m;
                m.push_back_unique("role", "system");
                m.push_back_unique("content", std::move(t));
                messages.emplace_back(std::move(m));
            }
        }
    }
    if (Value* msgs = body.find("messages"); msgs && msgs->is_array())
        for (auto& m : msgs->as_array()) convert_message(m, echo_reasoning, messages);
    consolidate_system(messages);
    out.push_back_unique("messages", Value(std::move(messages)));

    if (const Value* mt = body.find("max_tokens"))
        out.push_back_unique(model_uses_completion_tokens(model) ? "max_completion_tokens" : "max_tokens", *mt);
    if (const Value* v = body.find("temperature")) out.push_back_unique("temperature", *v);
    if (const Value* v = body.find("top_p")) out.push_back_unique("top_p", *v);
    if (const Value* v = body.find("stop_sequences")) out.push_back_unique("stop", *v);
    if (const Value* v = body.find("stream")) out.push_back_unique("stream", *v);
    if (supports_reasoning_effort(model))
        if (auto effort = resolve_reasoning_effort(body)) out.push_back_unique("reasoning_effort", *effort);
    if (Value* tools = body.find("tools"); tools && tools->is_array()) {
        Array converted;
        for (auto& t : tools->as_array())
            if (is_not_batch_tool(t)) converted.push_back(anthropic_tool_to_chat(std::move(t)));
        if (!converted.empty()) out.push_back_unique("tools", Value(std::move(converted)));
    }
    if (const Value* tc = body.find("tool_choice")) out.push_back_unique("tool_choice", map_tool_choice(*tc));
    if (prompt_cache_key) out.push_back_unique("prompt_cache_key", *prompt_cache_key);
    return Value(std::move(out));
}

std::string map_finish_reason(std::string_view r, std::string_view where) {
    if (r == "stop" || r == "content_filter") return "end_turn";
    if (r == "length") return "max_tokens";
    if (r == "tool_calls" || r == "function_call") return "tool_use";
    spdlog::warn("[Claude/OpenAI] Unknown finish_reason in {}: {}", where, r);
    return "end_turn";
}

JsonResult openai_to_anthropic(Value answer) {
    const Array* choices = jx::arr(answer, "choices");
    if (!choices) return transform_error("No choices in response");
    if (choices->empty()) return transform_error("Empty choices array");
    const Value& choice = (*choices)[0];
    const Value* message = choice.is_object() ? choice.find("message") : nullptr;
    if (!message) return transform_error("No message in choice");

    Array blocks;
    auto text_block = [&](const std::string& t) {
        Object b;
        b.push_back_unique("type", "text");
        b.push_back_unique("text", t);
        blocks.emplace_back(std::move(b));
    };
    bool added_tool = false;
    if (message->is_object()) {
        if (const auto* r = jx::nonempty_str(*message, "reasoning_content")) {
            Object b;
            b.push_back_unique("type", "thinking");
            b.push_back_unique("thinking", *r);
            blocks.emplace_back(std::move(b));
        }
        const Value* content = message->find("content");
        if (content && content->is_string()) {
            if (!content->as_string().empty()) text_block(content->as_string());
        } else if (content && content->is_array()) {
            for (const auto& e : content->as_array()) {
                const std::string* type = jx::str(e, "type");
                if (!type) continue;
                if (*type == "text" || *type == "output_text") {
                    if (const auto* t = jx::nonempty_str(e, "text")) text_block(*t);
                } else if (*type == "refusal") {
                    if (const auto* t = jx::nonempty_str(e, "refusal")) text_block(*t);
                }
            }
        }
        if (const auto* refusal = jx::nonempty_str(*message, "refusal")) text_block(*refusal);
        const Array* calls = jx::arr(*message, "tool_calls");
        if (calls && !calls->empty()) {
            for (const auto& call : *calls) {
                const Value* fn = call.find("function");
                const std::string* args = jx::str(fn, "arguments");
                auto input = jx::parse(args ? std::string_view(*args) : std::string_view("{}"));
                Object b;
                b.push_back_unique("type", "tool_use");
                b.push_back_unique("id", jx::str_or(call, "id"));
                b.push_back_unique("name", fn ? jx::str_or(*fn, "name") : std::string());
                b.push_back_unique("input", input ? std::move(*input) : jx::make_object());
                blocks.emplace_back(std::move(b));
            }
            added_tool = true;
        } else if (const Value* fc = message->find("function_call")) {
            const Value* args = fc->find("arguments");
            Value input = jx::make_object();
            if (args && (args->is_object() || args->is_array())) {
                input = *args;
            } else if (args && args->is_string()) {
                if (auto parsed = jx::parse(args->as_string())) input = std::move(*parsed);
            }
            std::string name = jx::str_or(*fc, "name");
            if (!name.empty() || args) {
                Object b;
                b.push_back_unique("type", "tool_use");
                b.push_back_unique("id", jx::str_or(*fc, "id"));
                b.push_back_unique("name", std::move(name));
                b.push_back_unique("input", std::move(input));
                blocks.emplace_back(std::move(b));
                added_tool = true;
            }
        }
    }

    Value stop_reason;
    if (const auto* fr = jx::str(choice, "finish_reason")) {
        stop_reason = map_finish_reason(*fr);
    } else if (added_tool) {
        stop_reason = "tool_use";
    }

    // Token counts are kept at their full 64-bit width.
    const Value* usage = answer.find("usage");
    Object u;
    u.push_back_unique("input_tokens", usage ? jx::u64(*usage, "prompt_tokens").value_or(0) : 0ULL);
    u.push_back_unique("output_tokens", usage ? jx::u64(*usage, "completion_tokens").value_or(0) : 0ULL);
    if (usage && usage->is_object()) {
        if (const Value* cr = usage->find("cache_read_input_tokens")) {
            u.push_back_unique("cache_read_input_tokens", *cr);
        } else if (auto cached = jx::u64(jx::pointer(*usage, "/prompt_tokens_details/cached_tokens"))) {
            u.push_back_unique("cache_read_input_tokens", *cached);
        }
        if (const Value* cc = usage->find("cache_creation_input_tokens"))
            u.push_back_unique("cache_creation_input_tokens", *cc);
    }

    return anthropic_message(jx::str_or(answer, "id"), std::move(blocks), jx::str_or(answer, "model"),
                             std::move(stop_reason), Value(std::move(u)));
}

Value anthropic_message(std::string id, Array content, std::string model, Value stop_reason, Value usage) {
    Object out;
    out.push_back_unique("id", std::move(id));
    out.push_back_unique("type", "message");
    out.push_back_unique("role", "assistant");
    out.push_back_unique("content", Value(std::move(content)));
    out.push_back_unique("model", std::move(model));
    out.push_back_unique("stop_reason", std::move(stop_reason));
    out.push_back_unique("stop_sequence", Value());
    out.push_back_unique("usage", std::move(usage));
    return Value(std::move(out));
}

} // namespace brindle::proxy_transform::transform

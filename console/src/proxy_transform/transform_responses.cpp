#include "proxy_transform/transform_responses.h"

#include "proxy_transform/jx.h"
#include "proxy_transform/selectors.h"
#include "proxy_transform/transform.h"

namespace brindle::proxy_transform::transform_responses {

using json::Array;
using json::Object;
using json::Value;

namespace {

Value text_part(std::string_view role, const std::string& text) {
    Object o;
    o.push_back_unique("type", role == "assistant" ? "output_text" : "input_text");
    o.push_back_unique("text", text);
    return Value(std::move(o));
}

Value message_item(const std::string& role, Array parts) {
    Object o;
    o.push_back_unique("role", role);
    o.push_back_unique("content", Value(std::move(parts)));
    return Value(std::move(o));
}

void convert_messages(const Array& messages, Array& input) {
    for (const auto& msg : messages) {
        std::string role = jx::str_or(msg, "role", "user");
        const Value* content = msg.find("content");
        if (content && content->is_string()) {
            Array parts;
            parts.push_back(text_part(role, content->as_string()));
            input.push_back(message_item(role, std::move(parts)));
            continue;
        }
        if (!content || !content->is_array()) {
            Object o;
            o.push_back_unique("role", role);
            input.emplace_back(std::move(o));
            continue;
        }
        Array pending;
        auto emit_pending = [&] {
            if (pending.empty()) return;
            input.push_back(message_item(role, std::move(pending)));
            pending = Array{};
        };
        for (const auto& block : content->as_array()) {
            const std::string* type = jx::str(block, "type");
            if (!type) continue;
            if (*type == "text") {
                if (const auto* t = jx::str(block, "text")) pending.push_back(text_part(role, *t));
            } else if (*type == "image") {
                const Value* source = block.find("source");
                if (!source) continue;
                const std::string* media = jx::str(source, "media_type");
                const std::string* data = jx::str(source, "data");
                Object o;
                o.push_back_unique("type", "input_image");
                o.push_back_unique("image_url", "data:" + (media ? *media : std::string("image/png")) + ";base64," +
                                                    (data ? *data : std::string()));
                pending.emplace_back(std::move(o));
            } else if (*type == "tool_use") {
                emit_pending();
                const Value* in = block.find("input");
                Object o;
                o.push_back_unique("type", "function_call");
                o.push_back_unique("call_id", jx::str_or(block, "id"));
                o.push_back_unique("name", jx::str_or(block, "name"));
                o.push_back_unique("arguments", in ? jx::compact(*in) : std::string("{}"));
                input.emplace_back(std::move(o));
            } else if (*type == "tool_result") {
                emit_pending();
                const Value* c = block.find("content");
                std::string output;
                if (c) output = c->is_string() ? c->as_string() : jx::compact(*c);
                Object o;
                o.push_back_unique("type", "function_call_output");
                o.push_back_unique("call_id", jx::str_or(block, "tool_use_id"));
                o.push_back_unique("output", std::move(output));
                input.emplace_back(std::move(o));
            }
        }
        emit_pending();
    }
}

std::string system_text(const Value& system) {
    if (const auto* s = system.if_string()) return transform::strip_billing_header(*s);
    std::string out;
    if (const auto* a = system.if_array()) {
        bool first = true;
        for (const auto& e : *a) {
            const auto* t = jx::str(e, "text");
            if (!t) continue;
            std::string stripped = transform::strip_billing_header(*t);
            if (stripped.empty()) continue;
            if (!first) out += "\n\n";
            first = false;
            out += stripped;
        }
    }
    return out;
}

Value map_tool_choice(const Value& choice) {
    const std::string* type = jx::str(choice, "type");
    if (!choice.is_object() || !type) return choice;
    if (*type == "auto") return Value("auto");
    if (*type == "none") return Value("none");
    if (*type == "any") return Value("required");
    if (*type == "tool") {
        Object o;
        o.push_back_unique("type", "function");
        o.push_back_unique("name", jx::str_or(choice, "name"));
        return Value(std::move(o));
    }
    return choice;
}

} // namespace

Value anthropic_tools_to_responses(const Array& tools) {
    Array out;
    for (const auto& tool : tools) {
        if (!is_not_batch_tool(tool)) continue;
        const Value* desc = tool.find("description");
        Object o;
        o.push_back_unique("type", "function");
        o.push_back_unique("name", jx::str_or(tool, "name"));
        o.push_back_unique("description", desc ? *desc : Value());
        o.push_back_unique("parameters",
                           transform::strip_uri_format(jx::copy_or_empty_object(tool.find("input_schema"))));
        out.emplace_back(std::move(o));
    }
    return Value(std::move(out));
}

Value anthropic_to_responses(Value body, const std::optional<std::string>& prompt_cache_key, bool chatgpt_account,
                             bool fast_mode) {
    Object out;
    if (body.is_object()) {
        const std::string* model = jx::str(body, "model");
        if (model) out.push_back_unique("model", *model);
        if (const Value* system = body.find("system")) {
            std::string text = system_text(*system);
            if (!text.empty()) out.push_back_unique("instructions", std::move(text));
        }
        if (const Array* messages = jx::arr(body, "messages")) {
            Array input;
            convert_messages(*messages, input);
            out.push_back_unique("input", Value(std::move(input)));
        }
        if (const Value* v = body.find("max_tokens")) out.push_back_unique("max_output_tokens", *v);
        if (const Value* v = body.find("temperature")) out.push_back_unique("temperature", *v);
        if (const Value* v = body.find("top_p")) out.push_back_unique("top_p", *v);
        if (const Value* v = body.find("stream")) out.push_back_unique("stream", *v);
        if (model && transform::supports_reasoning_effort(*model)) {
            if (auto effort = transform::resolve_reasoning_effort(body)) {
                Object r;
                r.push_back_unique("effort", *effort);
                out.push_back_unique("reasoning", Value(std::move(r)));
            }
        }
        if (const Array* tools = jx::arr(body, "tools")) {
            Value converted = anthropic_tools_to_responses(*tools);
            if (!converted.as_array().empty()) out.push_back_unique("tools", std::move(converted));
        }
        if (const Value* tc = body.find("tool_choice")) out.push_back_unique("tool_choice", map_tool_choice(*tc));
    }
    if (prompt_cache_key) out.insert_or_assign("prompt_cache_key", *prompt_cache_key);
    if (chatgpt_account) {
        out.insert_or_assign("store", false);
        if (fast_mode) out.insert_or_assign("service_tier", "priority");
        Array include;
        if (const Array* given = jx::arr(body, "include")) include = *given;
        bool present = false;
        for (const auto& e : include)
            if (const auto* s = e.if_string(); s && *s == "reasoning.encrypted_content") present = true;
        if (!present) include.emplace_back("reasoning.encrypted_content");
        out.insert_or_assign("include", Value(std::move(include)));
        out.erase("max_output_tokens");
        out.erase("temperature");
        out.erase("top_p");
        if (!out.contains("instructions")) out.push_back_unique("instructions", "");
        if (!out.contains("tools")) out.push_back_unique("tools", jx::make_array());
        if (!out.contains("parallel_tool_calls")) out.push_back_unique("parallel_tool_calls", false);
        out.insert_or_assign("stream", true);
    }
    return Value(std::move(out));
}

std::optional<std::string> map_stop_reason(const std::string* status, bool saw_tool_call,
                                           const std::string* incomplete_reason) {
    if (!status) return std::nullopt;
    if (*status == "completed") return saw_tool_call ? "tool_use" : "end_turn";
    if (*status == "incomplete") {
        if (!incomplete_reason || *incomplete_reason == "max_tokens" || *incomplete_reason == "max_output_tokens")
            return "max_tokens";
        return "end_turn";
    }
    return "end_turn";
}

Value map_usage(const Value* usage) {
    Object u;
    if (!usage || usage->is_null()) {
        u.push_back_unique("input_tokens", 0);
        u.push_back_unique("output_tokens", 0);
        return Value(std::move(u));
    }
    auto first_count = [&](std::string_view a, std::string_view b) -> std::uint64_t {
        if (auto v = jx::u64(*usage, a)) return *v;
        if (auto v = jx::u64(*usage, b)) return *v;
        return 0;
    };
    u.push_back_unique("input_tokens", first_count("input_tokens", "prompt_tokens"));
    u.push_back_unique("output_tokens", first_count("output_tokens", "completion_tokens"));
    if (auto cached = jx::u64(jx::pointer(*usage, "/input_tokens_details/cached_tokens"))) {
        u.push_back_unique("cache_read_input_tokens", *cached);
    } else if (auto cached2 = jx::u64(jx::pointer(*usage, "/prompt_tokens_details/cached_tokens"))) {
        u.push_back_unique("cache_read_input_tokens", *cached2);
    }
    if (usage->is_object()) {
        if (const Value* v = usage->find("cache_read_input_tokens")) u.insert_or_assign("cache_read_input_tokens", *v);
        if (const Value* v = usage->find("cache_creation_input_tokens"))
            u.insert_or_assign("cache_creation_input_tokens", *v);
    }
    return Value(std::move(u));
}

Value normalize_tool_input(std::string_view name, Value input) {
    if (name != "Read") return input;
    if (auto* o = input.if_object()) {
        if (const auto* pages = jx::str(input, "pages"); pages && pages->empty()) o->erase("pages");
    }
    return input;
}

std::string normalize_tool_arguments(std::string_view name, const std::string& arguments) {
    if (name != "Read" || arguments.empty()) return arguments;
    auto parsed = jx::parse(arguments);
    if (!parsed) return arguments;
    // Arguments that parse are written back compact, whether or not they changed.
    return jx::compact(normalize_tool_input(name, std::move(*parsed)));
}

} // namespace brindle::proxy_transform::transform_responses

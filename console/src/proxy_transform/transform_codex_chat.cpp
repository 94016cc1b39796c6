// The request direction of Codex over Chat Completions: a Responses body as a
// Chat body (messages, tool calls and outputs, reasoning, tool choice).
#include "proxy_transform/transform_codex_chat.h"

#include "proxy_transform/codex_chat_common.h"
#include "proxy_transform/json_canonical.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/selectors.h"
#include "proxy_transform/text.h"
#include "proxy_transform/transform.h"

namespace brindle::proxy_transform::transform_codex_chat {

using json::Array;
using json::Object;
using json::Value;
namespace common = codex_chat_common;

namespace {

struct ConversionState {
    Array messages;
    Array pending_calls;
    std::string pending_reasoning;
    std::optional<std::size_t> last_assistant;
};

void append_piece(std::string& pending, std::string_view piece, bool unless_contained) {
    std::string_view t = brindle::text::unicode_trim(piece);
    if (t.empty()) return;
    if (pending.empty()) {
        pending = std::string(t);
        return;
    }
    if (unless_contained && pending.find(t) != std::string::npos) return;
    pending.append("\n\n").append(t);
}

void flush_pending_tool_calls(ConversionState& st) {
    if (st.pending_calls.empty()) return;
    Object m;
    m.push_back_unique("role", "assistant");
    m.push_back_unique("content", Value());
    m.push_back_unique("tool_calls", Value(std::move(st.pending_calls)));
    st.pending_calls = Array{};
    Value msg(std::move(m));
    std::string reasoning = std::move(st.pending_reasoning);
    st.pending_reasoning.clear();
    if (!brindle::text::is_unicode_blank(reasoning)) common::append_reasoning_content(msg, reasoning);
    st.messages.push_back(std::move(msg));
    st.last_assistant = st.messages.size() - 1;
}

std::optional<std::string> reasoning_item_text(const Value& item) {
    for (std::string_view key : {"reasoning_content", "content", "text"})
        if (const auto* s = jx::nonempty_str(item, key)) return *s;
    if (const Value* summary = item.find("summary")) {
        if (const auto* a = summary->if_array()) {
            auto texts = collect_item_texts(*a);
            std::string joined;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                if (i) joined += "\n\n";
                joined += texts[i];
            }
            if (!joined.empty()) return joined;
        } else if (const auto* s = summary->if_string(); s && !s->empty()) {
            return *s;
        }
    }
    return std::nullopt;
}

std::string item_call_id_raw(const Value& item) {
    const Value* v = item.find("call_id");
    if (!v) v = item.find("id");
    return v && v->is_string() ? v->as_string() : std::string();
}

Value chat_tool_call(std::string id, std::string name, std::string arguments) {
    Object fn;
    fn.push_back_unique("name", std::move(name));
    fn.push_back_unique("arguments", std::move(arguments));
    Object call;
    call.push_back_unique("id", std::move(id));
    call.push_back_unique("type", "function");
    call.push_back_unique("function", Value(std::move(fn)));
    return Value(std::move(call));
}

Value tool_message(const Value& item, std::string content) {
    Object m;
    m.push_back_unique("role", "tool");
    m.push_back_unique("tool_call_id", jx::str_or(item, "call_id"));
    m.push_back_unique("content", std::move(content));
    return Value(std::move(m));
}

Value convert_message_item(Value& item, ConversionState& st) {
    const std::string* role_s = jx::str(item, "role");
    std::string role = "user";
    if (role_s) {
        if (*role_s == "developer" || *role_s == "system") role = "system";
        else if (*role_s == "assistant" || *role_s == "tool") role = *role_s;
    }
    Value content;
    Value* c = item.find("content");
    if (c && c->is_array()) {
        Array parts;
        bool has_image = false;
        for (auto& part : c->as_array()) {
            const std::string* type = jx::str(part, "type");
            if (!type) continue;
            if (*type == "text" || *type == "input_text" || *type == "output_text") {
                if (Value* t = part.find("text"); t && t->is_string() && !t->as_string().empty()) {
                    Object p;
                    p.push_back_unique("type", "text");
                    p.push_back_unique("text", std::move(t->as_string()));
                    parts.emplace_back(std::move(p));
                }
            } else if (*type == "refusal") {
                if (const auto* t = jx::nonempty_str(part, "refusal")) {
                    Object p;
                    p.push_back_unique("type", "text");
                    p.push_back_unique("text", *t);
                    parts.emplace_back(std::move(p));
                }
            } else if (*type == "input_image") {
                const Value* url = part.find("image_url");
                if (!url) continue;
                Value image_url;
                if (url->is_object()) {
                    image_url = *url;
                } else {
                    Object u;
                    u.push_back_unique("url", url->is_string() ? url->as_string() : std::string());
                    image_url = Value(std::move(u));
                }
                Object p;
                p.push_back_unique("type", "image_url");
                p.push_back_unique("image_url", std::move(image_url));
                parts.emplace_back(std::move(p));
                has_image = true;
            }
        }
        if (has_image) {
            content = Value(std::move(parts));
        } else if (parts.size() == 1) {
            content = std::move(*parts[0].find("text"));
        } else {
            std::string joined;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (i) joined += "\n";
                joined += parts[i].find("text")->as_string();
            }
            content = Value(std::move(joined));
        }
    } else if (c) {
        content = std::move(*c);
    }
    Object m;
    m.push_back_unique("role", role);
    m.push_back_unique("content", std::move(content));
    Value msg(std::move(m));
    if (role == "assistant") {
        if (auto r = common::reasoning_text(item)) append_piece(st.pending_reasoning, *r, false);
        std::string pending = std::move(st.pending_reasoning);
        st.pending_reasoning.clear();
        if (!brindle::text::is_unicode_blank(pending))
            msg.as_object().insert_or_assign("reasoning_content", std::move(pending));
    } else {
        st.pending_reasoning.clear();
    }
    return msg;
}

void convert_input_item(Value& item, const CodexChatToolContext& ctx, ConversionState& st) {
    if (!item.is_object()) {
        flush_pending_tool_calls(st);
        return;
    }
    const std::string* type_s = jx::str(item, "type");
    std::string_view type = type_s ? std::string_view(*type_s) : std::string_view();
    if (type == "reasoning") {
        auto text_opt = reasoning_item_text(item);
        if (!text_opt || brindle::text::is_unicode_blank(*text_opt)) return;
        if (!st.pending_calls.empty()) {
            append_piece(st.pending_reasoning, *text_opt, false);
        } else if (st.last_assistant && *st.last_assistant < st.messages.size() &&
                   jx::str(st.messages[*st.last_assistant], "role") &&
                   *jx::str(st.messages[*st.last_assistant], "role") == "assistant") {
            common::append_reasoning_content(st.messages[*st.last_assistant], *text_opt);
        } else {
            append_piece(st.pending_reasoning, *text_opt, false);
        }
        return;
    }
    if (type == "function_call" || type == "custom_tool_call" || type == "tool_search_call") {
        if (auto r = common::reasoning_text(item)) append_piece(st.pending_reasoning, *r, true);
        std::string id = item_call_id_raw(item);
        if (type == "function_call") {
            std::optional<std::string> ns;
            if (const auto* n = jx::str(item, "namespace")) ns = *n;
            std::string name = resolve_chat_tool_name(ctx, jx::str_or(item, "name"), ns);
            st.pending_calls.push_back(chat_tool_call(std::move(id), std::move(name),
                                                      json_canonical::canonical_arguments(item.find("arguments"))));
        } else if (type == "custom_tool_call") {
            std::string args;
            if (const Value* input = item.find("input")) {
                Object o;
                o.push_back_unique("input", *input);
                args = json_canonical::canonical_json(Value(std::move(o)));
            }
            st.pending_calls.push_back(chat_tool_call(std::move(id), jx::str_or(item, "name"), std::move(args)));
        } else {
            const Value* a = item.find("arguments");
            st.pending_calls.push_back(chat_tool_call(std::move(id), "tool_search",
                                                      a ? json_canonical::canonical_json(*a) : std::string("{}")));
        }
        return;
    }
    flush_pending_tool_calls(st);
    if (type == "function_call_output") {
        Value* out = item.find("output");
        std::string content;
        if (out && out->is_string()) {
            // Plain text (the usual tool output) cannot be JSON unless it starts like a JSON value.
            std::string& text = out->as_string();
            std::string_view lead = brindle::text::unicode_trim_start(text);
            bool may_be_json =
                !lead.empty() && std::string_view("{[\"-0123456789tfn").find(lead.front()) != std::string_view::npos;
            content = may_be_json ? json_canonical::canonicalize_json_text(text) : std::move(text);
        } else if (out) {
            content = json_canonical::canonical_json(*out);
        }
        st.messages.push_back(tool_message(item, std::move(content)));
        return;
    }
    if (type == "custom_tool_call_output" || type == "tool_search_output") {
        st.messages.push_back(tool_message(item, json_canonical::canonical_json(item)));
        return;
    }
    if (!item.find("role") && !item.find("content")) return;
    Value msg = convert_message_item(item, st);
    std::string role = *jx::str(msg, "role");
    st.messages.push_back(std::move(msg));
    if (role == "assistant") st.last_assistant = st.messages.size() - 1;
    else if (role != "tool") st.last_assistant.reset();
}

std::optional<std::string> map_effort(const std::string& effort, std::string_view mode) {
    struct Row {
        std::string_view requested, passthrough, openrouter, deepseek, low_high;
    };
    static constexpr Row kRows[] = {
        {"minimal", "minimal", "minimal", "high", "low"}, {"low", "low", "low", "high", "low"},
        {"medium", "medium", "medium", "high", "high"},   {"high", "high", "high", "high", "high"},
        {"xhigh", "xhigh", "xhigh", "max", "high"},       {"max", "max", "xhigh", "max", "high"},
    };
    for (const auto& row : kRows) {
        if (row.requested != effort) continue;
        if (mode == "openrouter") return std::string(row.openrouter);
        if (mode == "deepseek") return std::string(row.deepseek);
        if (mode == "low_high") return std::string(row.low_high);
        return std::string(row.passthrough);
    }
    if (mode == "deepseek" || mode == "low_high") return "high";
    return std::nullopt;
}

void write_reasoning_members(const Value& body, const std::optional<core::CodexChatReasoningConfig>& config,
                             Object& out) {
    enum class State { Unset, On, Off } state = State::Unset;
    const Value* reasoning = body.find("reasoning");
    const std::string* effort = jx::str(reasoning, "effort");
    if (effort) {
        std::string e = text::ascii_lower(brindle::text::unicode_trim(*effort));
        state = (e == "off" || e == "disabled" || e == "none") ? State::Off : State::On;
    } else if (reasoning) {
        state = reasoning->is_null() ? State::Off : State::On;
    }

    if (!config) {
        const std::string* model = jx::str(body, "model");
        const Value* raw_effort = jx::get(reasoning, "effort");
        if (model && transform::supports_reasoning_effort(*model) && raw_effort)
            out.insert_or_assign("reasoning_effort", *raw_effort);
        return;
    }
    if (state == State::Unset) return;
    bool supports_thinking = config->supports_thinking.value_or(false);
    bool supports_effort = config->supports_effort.value_or(false);
    bool on = state == State::On;
    if (supports_thinking || supports_effort) {
        std::string param = text::ascii_lower(brindle::text::unicode_trim(config->thinking_param.value_or("thinking")));
        if (param == "enable_thinking" || param == "reasoning_split") {
            out.insert_or_assign(param, on);
        } else if (param == "thinking") {
            Object t;
            t.push_back_unique("type", on ? "enabled" : "disabled");
            out.insert_or_assign("thinking", Value(std::move(t)));
        }
    }
    std::string effort_param =
        text::ascii_lower(brindle::text::unicode_trim(config->effort_param.value_or("reasoning_effort")));
    if (on && supports_effort && effort) {
        std::string requested = text::ascii_lower(brindle::text::unicode_trim(*effort));
        std::string mode = config->effort_value_mode.value_or("passthrough");
        if (auto mapped = map_effort(requested, mode)) {
            if (effort_param == "reasoning_effort") {
                out.insert_or_assign("reasoning_effort", *mapped);
            } else if (effort_param == "reasoning.effort") {
                Object r;
                r.push_back_unique("effort", *mapped);
                out.insert_or_assign("reasoning", Value(std::move(r)));
            }
        }
    } else if (!on && effort_param == "reasoning.effort") {
        Object r;
        r.push_back_unique("effort", "none");
        out.insert_or_assign("reasoning", Value(std::move(r)));
    }
}

// The conversation as Chat messages, in order: the instructions as a system
// message, then the input's items.
Array chat_messages(Value& body, const CodexChatToolContext& ctx) {
    ConversionState st;
    if (const Value* instr = body.find("instructions")) {
        std::string text;
        if (const auto* s = instr->if_string()) {
            text = *s;
        } else if (const auto* a = instr->if_array()) {
            for (const std::string* t : collect_texts(*a)) {
                if (!text.empty()) text += "\n\n";
                text += *t;
            }
        }
        if (!text.empty()) {
            Object m;
            m.push_back_unique("role", "system");
            m.push_back_unique("content", std::move(text));
            st.messages.emplace_back(std::move(m));
        }
    }
    if (Value* input = body.find("input")) {
        if (const auto* s = input->if_string()) {
            Object m;
            m.push_back_unique("role", "user");
            m.push_back_unique("content", *s);
            st.messages.emplace_back(std::move(m));
        } else if (auto* a = input->if_array()) {
            for (auto& item : *a) convert_input_item(item, ctx, st);
        } else if (input->is_object()) {
            convert_input_item(*input, ctx, st);
        }
    }
    flush_pending_tool_calls(st);
    // An assistant's tool calls carry a reasoning text, at least "tool call".
    for (auto& m : st.messages) {
        const std::string* role = jx::str(m, "role");
        const Array* calls = jx::arr(m, "tool_calls");
        if (!role || *role != "assistant" || !calls || calls->empty()) continue;
        const std::string* rc = jx::str(m, "reasoning_content");
        if (!rc || brindle::text::is_unicode_blank(*rc))
            m.as_object().insert_or_assign("reasoning_content", "tool call");
    }
    return std::move(st.messages);
}

// One system message at the head, holding every non-blank string system text.
Array one_system_message_first(Array converted) {
    std::vector<std::string> system_texts;
    Array rest;
    for (auto& m : converted) {
        const std::string* role = jx::str(m, "role");
        const Value* content = m.find("content");
        if (role && *role == "system" && content && content->is_string()) {
            if (!brindle::text::is_unicode_blank(content->as_string())) system_texts.push_back(content->as_string());
            continue;
        }
        rest.push_back(std::move(m));
    }
    Array messages;
    if (!system_texts.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < system_texts.size(); ++i) {
            if (i) joined += "\n\n";
            joined += system_texts[i];
        }
        Object sys;
        sys.push_back_unique("role", "system");
        sys.push_back_unique("content", std::move(joined));
        messages.emplace_back(std::move(sys));
    }
    for (auto& m : rest) messages.push_back(std::move(m));
    return messages;
}

// The token bounds, sampling settings and the members Chat takes as they are.
void copy_settings(const Value& body, Object& out) {
    if (const Value* mot = body.find("max_output_tokens")) {
        const std::string* model = jx::str(body, "model");
        bool o_series = model && model->size() >= 2 && (*model)[0] == 'o' && (*model)[1] >= '0' && (*model)[1] <= '9';
        out.insert_or_assign(o_series ? "max_completion_tokens" : "max_tokens", *mot);
    }
    if (const Value* v = body.find("max_tokens")) out.insert_or_assign("max_tokens", *v);
    if (const Value* v = body.find("max_completion_tokens")) out.insert_or_assign("max_completion_tokens", *v);
    for (std::string_view key : {"temperature", "top_p", "stream"})
        if (const Value* v = body.find(key)) out.insert_or_assign(std::string(key), *v);
}

// A stream asks for its usage in its last chunk.
void ask_stream_usage(Object& out) {
    const Value* stream = out.find("stream");
    if (!stream || !stream->is_bool() || !stream->as_bool()) return;
    Value* so = out.find("stream_options");
    if (so && so->is_object()) {
        so->as_object().insert_or_assign("include_usage", true);
    } else {
        Object o;
        o.push_back_unique("include_usage", true);
        out.insert_or_assign("stream_options", Value(std::move(o)));
    }
}

} // namespace

JsonResult responses_to_chat_request(Value body, const std::optional<core::CodexChatReasoningConfig>& reasoning) {
    if (!body.is_object()) {
        Object out;
        out.push_back_unique("messages", jx::make_array());
        return Value(std::move(out));
    }
    CodexChatToolContext ctx = build_tool_context(body);
    Object out;
    if (const Value* model = body.find("model")) out.push_back_unique("model", *model);
    out.push_back_unique("messages", Value(one_system_message_first(chat_messages(body, ctx))));
    copy_settings(body, out);
    write_reasoning_members(body, reasoning, out);
    if (!ctx.chat_tools.empty()) {
        out.insert_or_assign("tools", Value(Array(std::make_move_iterator(ctx.chat_tools.begin()),
                                                  std::make_move_iterator(ctx.chat_tools.end()))));
        if (const Value* tc = body.find("tool_choice"))
            out.insert_or_assign("tool_choice", convert_tool_choice(*tc, ctx));
    }
    for (std::string_view key :
         {"frequency_penalty", "logit_bias", "logprobs", "metadata", "n", "parallel_tool_calls", "presence_penalty",
          "response_format", "seed", "service_tier", "stop", "stream_options", "top_logprobs", "user"})
        if (const Value* v = body.find(key)) out.insert_or_assign(std::string(key), *v);
    ask_stream_usage(out);
    return Value(std::move(out));
}

} // namespace brindle::proxy_transform::transform_codex_chat

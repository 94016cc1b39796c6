#include "proxy_transform/transform_codex_chat.h"

#include "proxy_transform/codex_chat_common.h"
#include "proxy_transform/ids.h"
#include "proxy_transform/json_canonical.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/selectors.h"
#include "proxy_transform/text.h"
#include "proxy_transform/transform.h"

namespace brindle::proxy::providers::transform_codex_chat {

using json::Array;
using json::Object;
using json::Value;
namespace common = codex_chat_common;

void CodexChatToolContext::add(const std::string& chat_name, CodexChatToolInfo info, Value chat_tool) {
    if (!registered.insert(chat_name).second) return;
    if (info.ns) namespaces.emplace(std::make_pair(*info.ns, info.declared_name), chat_name);
    names.insert_or_assign(chat_name, std::move(info));
    chat_tools.push_back(std::move(chat_tool));
}

namespace {

Value function_tool(Object fn) {
    Object o;
    o.push_back_unique("type", "function");
    o.push_back_unique("function", Value(std::move(fn)));
    return Value(std::move(o));
}

Value string_property(std::string_view description, std::string_view type = "string") {
    Object o;
    o.push_back_unique("type", std::string(type));
    o.push_back_unique("description", std::string(description));
    return Value(std::move(o));
}

// Name of a custom or function tool: "function"."name" when present, else "name";
// trimmed; none when missing, not a string or blank.
std::optional<std::string> tool_name(const Value& tool) {
    const Value* name = nullptr;
    if (const Value* fn = tool.find("function"); fn && fn->is_object() && fn->find("name")) {
        name = fn->find("name");
    } else {
        name = tool.find("name");
    }
    if (!name || !name->is_string()) return std::nullopt;
    std::string_view t = text::trim(name->as_string());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

void register_custom(CodexChatToolContext& ctx, const std::string& name, const Value* description) {
    Object input;
    input.push_back_unique("type", "string");
    input.push_back_unique("description", "Input to pass to the custom Codex tool.");
    Object props;
    props.push_back_unique("input", Value(std::move(input)));
    Object params;
    params.push_back_unique("type", "object");
    params.push_back_unique("properties", Value(std::move(props)));
    params.push_back_unique("required", Value::array({"input"}));
    Object fn;
    fn.push_back_unique("name", name);
    fn.push_back_unique("description", description ? *description : Value("Custom Codex tool."));
    fn.push_back_unique("parameters", Value(std::move(params)));
    ctx.add(name, CodexChatToolInfo{name, std::nullopt, CodexChatToolKind::CustomTool}, function_tool(std::move(fn)));
}

void register_function(CodexChatToolContext& ctx, const Value& tool, const std::optional<std::string>& ns) {
    auto name = tool_name(tool);
    if (!name) return;
    if (!jx::type_is(tool, "function")) return;
    std::string chat_name = ns ? namespaced_tool_name(*ns, *name) : *name;
    Value chat_tool;
    if (const Value* fn = tool.find("function")) {
        Value copy = *fn;
        if (Object* o = copy.if_object()) {
            o->insert_or_assign("name", chat_name);
            if (const Value* strict = tool.find("strict"); strict && !o->contains("strict"))
                o->insert_or_assign("strict", *strict);
        }
        Object wrapper;
        wrapper.push_back_unique("type", "function");
        wrapper.push_back_unique("function", std::move(copy));
        chat_tool = Value(std::move(wrapper));
    } else {
        Object fn2;
        fn2.push_back_unique("name", chat_name);
        const Value* desc = tool.find("description");
        fn2.push_back_unique("description", desc ? *desc : Value());
        fn2.push_back_unique("parameters", jx::copy_or_empty_object(tool.find("parameters")));
        if (const Value* strict = tool.find("strict")) fn2.push_back_unique("strict", *strict);
        chat_tool = function_tool(std::move(fn2));
    }
    CodexChatToolInfo info{*name, ns, ns ? CodexChatToolKind::NamespacedFunction : CodexChatToolKind::Function};
    ctx.add(chat_name, std::move(info), std::move(chat_tool));
}

void register_tool_search(CodexChatToolContext& ctx) {
    Object props;
    props.push_back_unique("query", string_property("Search query for tools or connectors to load."));
    props.push_back_unique("limit", string_property("Maximum number of tool groups to return.", "integer"));
    Object params;
    params.push_back_unique("type", "object");
    params.push_back_unique("properties", Value(std::move(props)));
    params.push_back_unique("required", Value::array({"query"}));
    Object fn;
    fn.push_back_unique("name", "tool_search");
    fn.push_back_unique("description",
                        "Search and load Codex tools, plugins, connectors, and MCP namespaces for the current task.");
    fn.push_back_unique("parameters", Value(std::move(params)));
    ctx.add("tool_search", CodexChatToolInfo{"tool_search", std::nullopt, CodexChatToolKind::ToolSearch},
            function_tool(std::move(fn)));
}

void walk_for_tool_search_outputs(CodexChatToolContext& ctx, const Value& v) {
    if (const auto* a = v.if_array()) {
        for (const auto& e : *a) walk_for_tool_search_outputs(ctx, e);
    } else if (const auto* o = v.if_object()) {
        if (jx::type_is(v, "tool_search_output"))
            if (const Array* tools = jx::arr(v, "tools"))
                for (const auto& t : *tools) register_tool(ctx, t);
        for (const auto& [k, member] : *o) walk_for_tool_search_outputs(ctx, member);
    }
}

// --- request conversion state ---

struct ConversionState {
    Array messages;
    Array pending_calls;
    std::string pending_reasoning;
    std::optional<std::size_t> last_assistant;
};

void append_piece(std::string& pending, std::string_view piece, bool unless_contained) {
    std::string_view t = text::trim(piece);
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
    if (!text::is_blank(reasoning)) common::append_reasoning_content(msg, reasoning);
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
        if (!text::is_blank(pending)) msg.as_object().insert_or_assign("reasoning_content", std::move(pending));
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
        if (!text_opt || text::is_blank(*text_opt)) return;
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
            std::string_view lead = text::trim_start(text);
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

void write_reasoning_members(const Value& body, const std::optional<CodexChatReasoningConfig>& config, Object& out) {
    enum class State { Unset, On, Off } state = State::Unset;
    const Value* reasoning = body.find("reasoning");
    const std::string* effort = jx::str(reasoning, "effort");
    if (effort) {
        std::string e = text::ascii_lower(text::trim(*effort));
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
        std::string param = text::ascii_lower(text::trim(config->thinking_param.value_or("thinking")));
        if (param == "enable_thinking" || param == "reasoning_split") {
            out.insert_or_assign(param, on);
        } else if (param == "thinking") {
            Object t;
            t.push_back_unique("type", on ? "enabled" : "disabled");
            out.insert_or_assign("thinking", Value(std::move(t)));
        }
    }
    std::string effort_param = text::ascii_lower(text::trim(config->effort_param.value_or("reasoning_effort")));
    if (on && supports_effort && effort) {
        std::string requested = text::ascii_lower(text::trim(*effort));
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

Value convert_tool_choice(const Value& choice, const CodexChatToolContext& ctx) {
    const std::string* type = jx::str(choice, "type");
    if (!choice.is_object() || !type) return choice;
    std::string name;
    if (*type == "function") {
        std::optional<std::string> ns;
        if (const auto* n = jx::str(choice, "namespace")) ns = *n;
        name = resolve_chat_tool_name(ctx, jx::str_or(choice, "name"), ns);
    } else if (*type == "tool_search") {
        name = "tool_search";
    } else if (*type == "custom") {
        name = jx::str_or(choice, "name");
    } else {
        return choice;
    }
    Object fn;
    fn.push_back_unique("name", std::move(name));
    return function_tool(std::move(fn));
}

} // namespace

void register_tool(CodexChatToolContext& ctx, const Value& tool) {
    if (const auto* s = tool.if_string()) {
        std::string_view t = text::trim(*s);
        if (!t.empty()) register_custom(ctx, std::string(t), nullptr);
        return;
    }
    if (!tool.is_object()) return;
    const std::string* type = jx::str(tool, "type");
    if (!type) return;
    if (*type == "custom") {
        if (auto name = tool_name(tool)) register_custom(ctx, *name, tool.find("description"));
    } else if (*type == "function") {
        register_function(ctx, tool, std::nullopt);
    } else if (*type == "namespace") {
        const std::string* ns = jx::str(tool, "name");
        if (!ns) return;
        const Value* children = tool.find("tools");
        if (!children) children = tool.find("children");
        if (const Array* list = jx::arr(children))
            for (const auto& child : *list)
                if (jx::type_is(child, "function")) register_function(ctx, child, *ns);
    } else if (*type == "tool_search") {
        register_tool_search(ctx);
    }
}

CodexChatToolContext build_tool_context(const Value& body) {
    CodexChatToolContext ctx;
    if (const Array* tools = jx::arr(body, "tools"))
        for (const auto& t : *tools) register_tool(ctx, t);
    if (const Value* input = body.find("input")) walk_for_tool_search_outputs(ctx, *input);
    return ctx;
}

std::string namespaced_tool_name(std::string_view ns, std::string_view name) {
    std::string full;
    full.reserve(ns.size() + 2 + name.size());
    full.append(ns).append("__").append(name);
    constexpr std::size_t kLimit = 64;
    if (full.size() <= kLimit) return full;
    auto digest = ids::sha256(full);
    std::string suffix = "__" + ids::hex_lower(digest.data(), 8);
    std::size_t budget = kLimit - suffix.size();
    std::size_t cut = budget;
    // Back up to the start of a character so no UTF-8 sequence is split.
    while (cut > 0 && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) --cut;
    return full.substr(0, cut) + suffix;
}

std::string resolve_chat_tool_name(const CodexChatToolContext& ctx, std::string_view name,
                                   const std::optional<std::string>& ns) {
    if (!ns || ns->empty()) return std::string(name);
    auto it = ctx.namespaces.find(std::make_pair(*ns, std::string(name)));
    if (it != ctx.namespaces.end()) return it->second;
    return namespaced_tool_name(*ns, name);
}

JsonResult responses_to_chat_request(Value body, const std::optional<CodexChatReasoningConfig>& reasoning) {
    if (!body.is_object()) {
        Object out;
        out.push_back_unique("messages", jx::make_array());
        return Value(std::move(out));
    }
    CodexChatToolContext ctx = build_tool_context(body);
    Object out;
    if (const Value* model = body.find("model")) out.push_back_unique("model", *model);

    ConversionState st;
    if (const Value* instr = body.find("instructions")) {
        std::string text;
        if (const auto* s = instr->if_string()) {
            text = *s;
        } else if (const auto* a = instr->if_array()) {
            bool first = true;
            for (const auto& e : *a) {
                const std::string* t = e.if_string();
                if (!t && e.is_object()) t = jx::str(e, "text");
                if (!t || t->empty()) continue;
                if (!first) text += "\n\n";
                first = false;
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

    for (auto& m : st.messages) {
        const std::string* role = jx::str(m, "role");
        const Array* calls = jx::arr(m, "tool_calls");
        if (!role || *role != "assistant" || !calls || calls->empty()) continue;
        const std::string* rc = jx::str(m, "reasoning_content");
        if (!rc || text::is_blank(*rc)) m.as_object().insert_or_assign("reasoning_content", "tool call");
    }

    // One system message at the head, holding every non-blank string system text.
    std::vector<std::string> system_texts;
    Array rest;
    bool took_any = false;
    for (auto& m : st.messages) {
        const std::string* role = jx::str(m, "role");
        const Value* content = m.find("content");
        if (role && *role == "system" && content && content->is_string()) {
            took_any = true;
            if (!text::is_blank(content->as_string())) system_texts.push_back(content->as_string());
            continue;
        }
        rest.push_back(std::move(m));
    }
    (void)took_any;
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
    out.push_back_unique("messages", Value(std::move(messages)));

    if (const Value* mot = body.find("max_output_tokens")) {
        const std::string* model = jx::str(body, "model");
        bool o_series = model && model->size() >= 2 && (*model)[0] == 'o' && (*model)[1] >= '0' && (*model)[1] <= '9';
        out.insert_or_assign(o_series ? "max_completion_tokens" : "max_tokens", *mot);
    }
    if (const Value* v = body.find("max_tokens")) out.insert_or_assign("max_tokens", *v);
    if (const Value* v = body.find("max_completion_tokens")) out.insert_or_assign("max_completion_tokens", *v);
    for (std::string_view key : {"temperature", "top_p", "stream"})
        if (const Value* v = body.find(key)) out.insert_or_assign(std::string(key), *v);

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

    if (const Value* stream = out.find("stream"); stream && stream->is_bool() && stream->as_bool()) {
        Value* so = out.find("stream_options");
        if (so && so->is_object()) {
            so->as_object().insert_or_assign("include_usage", true);
        } else {
            Object o;
            o.push_back_unique("include_usage", true);
            out.insert_or_assign("stream_options", Value(std::move(o)));
        }
    }
    return Value(std::move(out));
}

// --- answer side ---

std::string response_id_from_chat(const std::string* chat_id) {
    if (!chat_id) return "resp_brindle";
    if (chat_id->starts_with("resp_")) return *chat_id;
    return "resp_" + *chat_id;
}

const CodexChatToolInfo* lookup_tool(const ToolNameTable& names, std::string_view chat_name) {
    if (names.empty()) return nullptr;
    auto it = names.find(std::string(chat_name));
    return it == names.end() ? nullptr : &it->second;
}

std::string tool_call_item_id(std::string_view call_id, std::string_view chat_name, const ToolNameTable& names) {
    const CodexChatToolInfo* info = lookup_tool(names, chat_name);
    std::string prefix = info && info->kind == CodexChatToolKind::CustomTool ? "ctc_" : "fc_";
    return prefix + std::string(call_id);
}

std::string custom_tool_input(std::string_view arguments) {
    if (text::is_blank(arguments)) return {};
    if (auto parsed = jx::parse(arguments))
        if (const auto* input = jx::str(*parsed, "input")) return *input;
    return std::string(arguments);
}

Value chat_tool_call_to_output_item(std::string item_id, std::string status, std::string call_id,
                                    std::string_view chat_name, std::string arguments,
                                    const std::optional<std::string>& reasoning, const ToolNameTable& names) {
    const CodexChatToolInfo* info = lookup_tool(names, chat_name);
    if (!info) {
        return common::function_call_item(std::move(item_id), std::move(status), std::move(call_id),
                                          std::string(chat_name), std::move(arguments), reasoning);
    }
    switch (info->kind) {
        case CodexChatToolKind::Function:
        case CodexChatToolKind::NamespacedFunction: {
            Value item = common::function_call_item(std::move(item_id), std::move(status), std::move(call_id),
                                                    info->declared_name, std::move(arguments), reasoning);
            if (info->ns && !info->ns->empty()) item.as_object().insert_or_assign("namespace", *info->ns);
            return item;
        }
        case CodexChatToolKind::CustomTool: {
            Object o;
            o.push_back_unique("id", std::move(item_id));
            o.push_back_unique("type", "custom_tool_call");
            o.push_back_unique("status", std::move(status));
            o.push_back_unique("call_id", std::move(call_id));
            o.push_back_unique("name", info->declared_name);
            o.push_back_unique("input", custom_tool_input(arguments));
            Value item(std::move(o));
            common::attach_reasoning_content(item, reasoning);
            return item;
        }
        case CodexChatToolKind::ToolSearch: {
            Value args = jx::make_object();
            if (!text::is_blank(arguments)) {
                auto parsed = jx::parse(arguments);
                if (parsed && parsed->is_object()) {
                    args = std::move(*parsed);
                } else {
                    Object q;
                    q.push_back_unique("query", arguments);
                    args = Value(std::move(q));
                }
            }
            // Every output item carries an id: the official SDKs index streamed
            // items by it and refuse an item added without one.
            Object o;
            o.push_back_unique("id", std::move(item_id));
            o.push_back_unique("type", "tool_search_call");
            o.push_back_unique("call_id", std::move(call_id));
            o.push_back_unique("status", std::move(status));
            o.push_back_unique("execution", "client");
            o.push_back_unique("arguments", std::move(args));
            Value item(std::move(o));
            common::attach_reasoning_content(item, reasoning);
            return item;
        }
    }
    return Value();
}

Value chat_usage_to_responses_usage(const Value* usage) {
    Object u;
    if (!usage || !usage->is_object()) {
        u.push_back_unique("input_tokens", 0);
        u.push_back_unique("output_tokens", 0);
        u.push_back_unique("total_tokens", 0);
        return Value(std::move(u));
    }
    auto count = [&](std::string_view a, std::string_view b) -> std::uint64_t {
        const Value* v = usage->find(a);
        if (!v) v = usage->find(b);
        return jx::u64(v).value_or(0);
    };
    std::uint64_t in = count("prompt_tokens", "input_tokens");
    std::uint64_t out = count("completion_tokens", "output_tokens");
    u.push_back_unique("input_tokens", in);
    u.push_back_unique("output_tokens", out);
    u.push_back_unique("total_tokens", jx::u64(*usage, "total_tokens").value_or(in + out));
    const Value* cached = jx::pointer(*usage, "/prompt_tokens_details/cached_tokens");
    if (!cached) cached = jx::pointer(*usage, "/input_tokens_details/cached_tokens");
    if (auto c = jx::u64(cached)) {
        Object d;
        d.push_back_unique("cached_tokens", *c);
        u.push_back_unique("input_tokens_details", Value(std::move(d)));
    }
    if (const Value* v = usage->find("completion_tokens_details")) u.push_back_unique("output_tokens_details", *v);
    if (const Value* v = usage->find("cache_read_input_tokens")) u.push_back_unique("cache_read_input_tokens", *v);
    if (const Value* v = usage->find("cache_creation_input_tokens"))
        u.push_back_unique("cache_creation_input_tokens", *v);
    return Value(std::move(u));
}

JsonResult chat_to_responses_response(Value answer, const ToolNameTable& names) {
    const Array* choices = jx::arr(answer, "choices");
    if (!choices) return transform_error("No choices in chat response");
    if (choices->empty()) return transform_error("Empty choices in chat response");
    const Value& choice = (*choices)[0];
    const Value* message = choice.is_object() ? choice.find("message") : nullptr;
    if (!message) return transform_error("No message in chat choice");

    std::string rid = response_id_from_chat(jx::str(answer, "id"));
    const std::string* finish = jx::str(choice, "finish_reason");
    bool incomplete = finish && *finish == "length";

    std::optional<std::string> reasoning = common::reasoning_text(*message);
    const Value* content = message->find("content");
    std::optional<std::pair<std::string, std::string>> split;
    if (content && content->is_string()) split = common::split_think_tags(content->as_string());
    if (!reasoning && split && !split->first.empty()) reasoning = split->first;

    Array output;
    if (reasoning && !reasoning->empty()) {
        Object s;
        s.push_back_unique("type", "summary_text");
        s.push_back_unique("text", *reasoning);
        Object r;
        r.push_back_unique("id", "rs_" + rid);
        r.push_back_unique("type", "reasoning");
        r.push_back_unique("summary", Value::array({Value(std::move(s))}));
        output.emplace_back(std::move(r));
    }
    Array parts;
    auto output_text = [&](const std::string& t) {
        Object p;
        p.push_back_unique("type", "output_text");
        p.push_back_unique("text", t);
        p.push_back_unique("annotations", jx::make_array());
        parts.emplace_back(std::move(p));
    };
    auto refusal = [&](const std::string& t) {
        Object p;
        p.push_back_unique("type", "refusal");
        p.push_back_unique("refusal", t);
        parts.emplace_back(std::move(p));
    };
    if (content && content->is_string()) {
        const std::string& visible = split ? split->second : content->as_string();
        if (!visible.empty()) output_text(visible);
    } else if (content && content->is_array()) {
        for (const auto& e : content->as_array()) {
            const std::string* type = jx::str(e, "type");
            if (!type) continue;
            if (*type == "output_text" || *type == "text") {
                if (const auto* t = jx::nonempty_str(e, "text")) output_text(*t);
            } else if (*type == "refusal") {
                if (const auto* t = jx::nonempty_str(e, "refusal")) refusal(*t);
            }
        }
    }
    if (const auto* r = jx::nonempty_str(*message, "refusal")) refusal(*r);
    if (!parts.empty()) {
        Object m;
        m.push_back_unique("id", rid + "_msg");
        m.push_back_unique("type", "message");
        m.push_back_unique("status", "completed");
        m.push_back_unique("role", "assistant");
        m.push_back_unique("content", Value(std::move(parts)));
        output.emplace_back(std::move(m));
    }
    auto add_call = [&](const Value& fn, std::string call_id) {
        std::string name = jx::str_or(fn, "name");
        std::string args = json_canonical::canonical_arguments(fn.find("arguments"));
        std::string item_id = tool_call_item_id(call_id, name, names);
        output.push_back(chat_tool_call_to_output_item(std::move(item_id), "completed", std::move(call_id), name,
                                                       std::move(args), reasoning, names));
    };
    if (const Array* calls = jx::arr(*message, "tool_calls")) {
        for (std::size_t i = 0; i < calls->size(); ++i) {
            const Value& call = (*calls)[i];
            const std::string* id = jx::nonempty_str(call, "id");
            const Value* fn = call.find("function");
            static const Value kNull;
            add_call(fn ? *fn : kNull, id ? *id : "call_" + std::to_string(i));
        }
    } else if (const Value* fc = message->find("function_call")) {
        const std::string* id = jx::nonempty_str(*fc, "id");
        add_call(*fc, id ? *id : std::string("call_0"));
    }

    Object out;
    out.push_back_unique("id", rid);
    out.push_back_unique("object", "response");
    out.push_back_unique("created_at", jx::u64(answer, "created").value_or(0));
    out.push_back_unique("status", incomplete ? "incomplete" : "completed");
    out.push_back_unique("model", jx::str_or(answer, "model"));
    out.push_back_unique("output", Value(std::move(output)));
    out.push_back_unique("usage", chat_usage_to_responses_usage(answer.find("usage")));
    if (incomplete) {
        Object d;
        d.push_back_unique("reason", "max_output_tokens");
        out.push_back_unique("incomplete_details", Value(std::move(d)));
    }
    return Value(std::move(out));
}

Value upstream_error_to_responses_error(const Value* body) {
    std::string message;
    std::string type = "upstream_error";
    Value code, param;
    if (!body) {
        message = "Upstream returned an empty error response";
    } else if (const auto* s = body->if_string()) {
        message = *s;
    } else {
        const Value* e = body;
        if (body->is_object())
            if (const Value* inner = body->find("error")) e = inner;
        const Value* found = nullptr;
        for (std::string_view key : {"message", "detail", "status_msg"})
            if ((found = e->find(key))) break;
        if (!found) found = jx::pointer(*e, "/base_resp/status_msg");
        if (found && found->is_string()) message = found->as_string();
        else if (const auto* es = e->if_string()) message = *es;
        else message = jx::compact(*e);
        if (const auto* t = jx::str(*e, "type")) type = *t;
        if (const Value* c = e->find("code")) code = *c;
        else if (const Value* c2 = jx::pointer(*e, "/base_resp/status_code")) code = *c2;
        if (const Value* p = e->find("param")) param = *p;
    }
    Object err;
    err.push_back_unique("message", std::move(message));
    err.push_back_unique("type", std::move(type));
    err.push_back_unique("code", std::move(code));
    err.push_back_unique("param", std::move(param));
    Object out;
    out.push_back_unique("error", Value(std::move(err)));
    return Value(std::move(out));
}

} // namespace brindle::proxy::providers::transform_codex_chat

// The tool context of a Responses -> Chat request: which Chat tool stands for
// which Responses tool (functions, namespaced functions, custom tools and tool
// search), under names Chat providers accept.
#include "proxy_transform/transform_codex_chat.h"

#include "proxy_transform/ids.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/text.h"
#include "text/trimmed_or_none.h"

namespace brindle::proxy_transform::transform_codex_chat {

using json::Array;
using json::Object;
using json::Value;

// The insert into `registered` is the gate: for a name seen before, nothing else changes, so the
// tool list and both lookup tables keep describing the same tool. The (namespace, declared name)
// entry serves resolve_chat_tool_name; `names` serves the way back from the answer.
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
    return brindle::text::unicode_trimmed_or_none(name->as_string());
}

// Chat functions take a JSON object, while a custom tool takes free text, so the text is declared
// as one required string "input". The property name must match the one custom_tool_input reads, or
// the answer would hand the client the JSON wrapper instead of the text.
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
    // Inside namespace "mail" the tool "send" is offered as "mail__send"; without a namespace its
    // own trimmed name is used. The declared name is kept apart in the tool info for the answer.
    std::string chat_name = ns ? namespaced_tool_name(*ns, *name) : *name;
    Value chat_tool;
    // Two shapes are accepted: the Chat one with a nested "function" object, and the flat
    // Responses one with the fields on the tool itself. The nested object is copied with its other
    // fields intact and just the name replaced.
    if (const Value* fn = tool.find("function")) {
        Value copy = *fn;
        if (Object* o = copy.if_object()) {
            o->insert_or_assign("name", chat_name);
            // An outer "strict" is carried into the function object, where Chat expects it, but
            // does not override one already there.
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

// Offers the built-in search as an ordinary function. The name must stay the one
// convert_tool_choice uses, and the ToolSearch kind makes the answer side turn a call back into a
// "tool_search_call" item.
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

// Tools that earlier searches loaded appear in the conversation, not in the request's "tools", so
// they are collected here for the model to call. Arrays and all object members are searched, which
// finds an output at any depth.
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

} // namespace

// A bare string counts as a custom tool with that name and the default description; blank strings
// are ignored. Objects without a type or with an unknown one are skipped without an error, so one
// unfamiliar tool does not fail the request.
void register_tool(CodexChatToolContext& ctx, const Value& tool) {
    if (const auto* s = tool.if_string()) {
        std::string_view t = brindle::text::unicode_trim(*s);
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
        // The members may sit under "tools" or "children", the latter being read when the former
        // is absent. Members other than functions are passed over.
        const Value* children = tool.find("tools");
        if (!children) children = tool.find("children");
        if (const Array* list = jx::arr(children))
            for (const auto& child : *list)
                if (jx::type_is(child, "function")) register_function(ctx, child, *ns);
    } else if (*type == "tool_search") {
        register_tool_search(ctx);
    }
}

// The request's own tools are registered before those found in the input. As the first holder of a
// name wins, a tool loaded by a search cannot replace one the request declares.
CodexChatToolContext build_tool_context(const Value& body) {
    CodexChatToolContext ctx;
    if (const Array* tools = jx::arr(body, "tools"))
        for (const auto& t : *tools) register_tool(ctx, t);
    if (const Value* input = body.find("input")) walk_for_tool_search_outputs(ctx, *input);
    return ctx;
}

// Joins the two with "__" and holds the result to 64 bytes. A longer name keeps its start and ends
// in "__" and 16 hex digits, 18 bytes, which leaves 46 for the start. The digest covers the full
// name, so long names that share their first 46 bytes still differ, and the same input gives the
// same name on each request.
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

// Without a namespace the name is returned unchanged. A pair that was never registered gets the
// name it would have been registered under, so a reference to an absent tool still has the same
// form.
std::string resolve_chat_tool_name(const CodexChatToolContext& ctx, std::string_view name,
                                   const std::optional<std::string>& ns) {
    if (!ns || ns->empty()) return std::string(name);
    auto it = ctx.namespaces.find(std::make_pair(*ns, std::string(name)));
    if (it != ctx.namespaces.end()) return it->second;
    return namespaced_tool_name(*ns, name);
}

// {"type":"function","namespace":"mail","name":"send"} becomes
// {"type":"function","function":{"name":"mail__send"}}. Strings such as "auto" and objects of
// other types come back unchanged. Custom tools need no lookup, since they are registered under
// their own name.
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

} // namespace brindle::proxy_transform::transform_codex_chat

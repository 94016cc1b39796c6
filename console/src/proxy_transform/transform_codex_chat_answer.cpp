// The answer direction of Codex over Chat Completions: a whole Chat answer as a
// Responses object, the output items and ids the stream converter shares, and
// upstream errors in the Responses error form.
#include "proxy_transform/transform_codex_chat.h"

#include "proxy_transform/codex_chat_common.h"
#include "proxy_transform/json_canonical.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/text.h"

namespace brindle::proxy_transform::transform_codex_chat {

using json::Array;
using json::Object;
using json::Value;
namespace common = codex_chat_common;

// The id of the Responses object, from which the reasoning and message item ids are derived. A
// null pointer gives the fixed "resp_brindle", "abc" becomes "resp_abc", and an id that already
// starts with "resp_" is kept, so applying this twice does not stack the prefix.
std::string response_id_from_chat(const std::string* chat_id) {
    if (!chat_id) return "resp_brindle";
    if (chat_id->starts_with("resp_")) return *chat_id;
    return "resp_" + *chat_id;
}

// Returns a pointer into the table, so the table must outlive the use of it; null means no tool
// was registered under this Chat name. The empty check comes first to spare building a std::string
// key for requests without tools.
const CodexChatToolInfo* lookup_tool(const ToolNameTable& names, std::string_view chat_name) {
    if (names.empty()) return nullptr;
    auto it = names.find(std::string(chat_name));
    return it == names.end() ? nullptr : &it->second;
}

// The item id is the call id with a prefix for the kind of item. For "call_7" a custom tool gives
// "ctc_call_7"; functions, tool search and names missing from the table give "fc_call_7". The Chat
// name must be passed here, since the table is keyed by it and not by the declared name.
std::string tool_call_item_id(std::string_view call_id, std::string_view chat_name, const ToolNameTable& names) {
    const CodexChatToolInfo* info = lookup_tool(names, chat_name);
    std::string prefix = info && info->kind == CodexChatToolKind::CustomTool ? "ctc_" : "fc_";
    return prefix + std::string(call_id);
}

// Undoes the wrapping made by register_custom, which declares a custom tool to Chat as a function
// with one string property "input". {"input":"ls"} gives ls. Text that does not parse, or that has
// no string "input", is passed on whole, so a model that ignored the wrapper still gets its text
// through.
std::string custom_tool_input(std::string_view arguments) {
    if (brindle::text::is_unicode_blank(arguments)) return {};
    if (auto parsed = jx::parse(arguments))
        if (const auto* input = jx::str(*parsed, "input")) return *input;
    return std::string(arguments);
}

// Builds the item by the kind recorded for the Chat name, so that the client sees the tool it
// declared rather than the Chat function standing for it. Each branch consumes the moved strings
// once. The reasoning is handed to each kind of item as well, not just to function calls.
Value chat_tool_call_to_output_item(std::string item_id, std::string status, std::string call_id,
                                    std::string_view chat_name, std::string arguments,
                                    const std::optional<std::string>& reasoning, const ToolNameTable& names) {
    const CodexChatToolInfo* info = lookup_tool(names, chat_name);
    // A name the request did not register still yields a call: a plain function call under the
    // Chat name as the model wrote it.
    if (!info) {
        return common::function_call_item(std::move(item_id), std::move(status), std::move(call_id),
                                          std::string(chat_name), std::move(arguments), reasoning);
    }
    switch (info->kind) {
        case CodexChatToolKind::Function:
        case CodexChatToolKind::NamespacedFunction: {
            // The declared name goes out, not the Chat name: a call to "mail__send" becomes name
            // "send" with namespace "mail". Dropping the namespace would leave the client with a
            // bare name that several namespaces may share.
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
            // Here the arguments go out as a JSON object and not as a string. Blank text gives {},
            // an object is used as parsed, and anything else becomes the query: the text calendar
            // gives {"query":"calendar"}, and a JSON array is likewise kept as raw query text.
            Value args = jx::make_object();
            if (!brindle::text::is_unicode_blank(arguments)) {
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
    // Reached just for a kind value outside the enum, as each enumerator returns above; the result
    // is then a null value.
    return Value();
}

// Maps the Chat counters to Responses names. Missing usage, or usage that is not an object, gives
// three zero counters, so the three token fields are present in either case.
Value chat_usage_to_responses_usage(const Value* usage) {
    Object u;
    if (!usage || !usage->is_object()) {
        u.push_back_unique("input_tokens", 0);
        u.push_back_unique("output_tokens", 0);
        u.push_back_unique("total_tokens", 0);
        return Value(std::move(u));
    }
    // The second key is tried when the first is absent, not when it is unusable: a "prompt_tokens"
    // that does not read as an unsigned number counts as 0 even if "input_tokens" is there.
    auto count = [&](std::string_view a, std::string_view b) -> std::uint64_t {
        const Value* v = usage->find(a);
        if (!v) v = usage->find(b);
        return jx::u64(v).value_or(0);
    };
    std::uint64_t in = count("prompt_tokens", "input_tokens");
    std::uint64_t out = count("completion_tokens", "output_tokens");
    u.push_back_unique("input_tokens", in);
    u.push_back_unique("output_tokens", out);
    // The provider's own total wins; the sum is a fallback. With 12 in, 5 out and no total, the
    // result is 17.
    u.push_back_unique("total_tokens", jx::u64(*usage, "total_tokens").value_or(in + out));
    // The details object is written when a cached count can be read, so an unknown count stays
    // absent instead of being reported as 0.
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

namespace {

// The answer's reasoning as a Responses "reasoning" item.
Value reasoning_item(const std::string& rid, const std::string& reasoning) {
    Object s;
    s.push_back_unique("type", "summary_text");
    s.push_back_unique("text", reasoning);
    Object r;
    r.push_back_unique("id", "rs_" + rid);
    r.push_back_unique("type", "reasoning");
    r.push_back_unique("summary", Value::array({Value(std::move(s))}));
    return Value(std::move(r));
}

// The visible text and the refusals of a Chat message as Responses content
// parts; `visible` is a string content with its think tags taken out.
Array content_parts(const Value& message, const Value* content, const std::string* visible) {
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
    if (visible) {
        if (!visible->empty()) output_text(*visible);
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
    // Chat can also carry the refusal beside the content, as a field of the message; it is added
    // after the content parts.
    if (const auto* r = jx::nonempty_str(message, "refusal")) refusal(*r);
    return parts;
}

Value message_item(const std::string& rid, Array parts) {
    Object m;
    m.push_back_unique("id", rid + "_msg");
    m.push_back_unique("type", "message");
    m.push_back_unique("status", "completed");
    m.push_back_unique("role", "assistant");
    m.push_back_unique("content", Value(std::move(parts)));
    return Value(std::move(m));
}

// The message's tool calls (or its one legacy function call) as output items.
void add_tool_calls(const Value& message, const std::optional<std::string>& reasoning, const ToolNameTable& names,
                    Array& output) {
    auto add_call = [&](const Value& fn, std::string call_id) {
        std::string name = jx::str_or(fn, "name");
        std::string args = json_canonical::canonical_arguments(fn.find("arguments"));
        // The item id must be built before the call below, which moves `call_id` away.
        std::string item_id = tool_call_item_id(call_id, name, names);
        output.push_back(chat_tool_call_to_output_item(std::move(item_id), "completed", std::move(call_id), name,
                                                       std::move(args), reasoning, names));
    };
    if (const Array* calls = jx::arr(message, "tool_calls")) {
        for (std::size_t i = 0; i < calls->size(); ++i) {
            const Value& call = (*calls)[i];
            const std::string* id = jx::nonempty_str(call, "id");
            const Value* fn = call.find("function");
            // Stands in for a missing "function", so add_call can take a reference in either case.
            // It is static because the reference must point at a live object.
            static const Value kNull;
            add_call(fn ? *fn : kNull, id ? *id : "call_" + std::to_string(i));
        }
    } else if (const Value* fc = message.find("function_call")) {
        const std::string* id = jx::nonempty_str(*fc, "id");
        add_call(*fc, id ? *id : std::string("call_0"));
    }
}

} // namespace

// Turns the first choice into a completed or incomplete Responses object; further choices are not
// read. No choices array, an empty one, or a first choice without a message is returned as a
// transform error. The locals below point into `answer`, which therefore must not be changed or
// moved from before the end.
JsonResult chat_to_responses_response(Value answer, const ToolNameTable& names) {
    const Array* choices = jx::arr(answer, "choices");
    if (!choices) return transform_error("No choices in chat response");
    if (choices->empty()) return transform_error("Empty choices in chat response");
    const Value& choice = (*choices)[0];
    const Value* message = choice.is_object() ? choice.find("message") : nullptr;
    if (!message) return transform_error("No message in chat choice");

    std::string rid = response_id_from_chat(jx::str(answer, "id"));
    const std::string* finish = jx::str(choice, "finish_reason");
    // A finish reason of "length" is the one case reported as incomplete; any other reason, or
    // none, ends as "completed".
    bool incomplete = finish && *finish == "length";

    std::optional<std::string> reasoning = common::reasoning_text(*message);
    const Value* content = message->find("content");
    // Kept in this scope because `visible` below may point at its second half. The first half is
    // the text found in the think tags, the second the text left for the user.
    std::optional<std::pair<std::string, std::string>> split;
    if (content && content->is_string()) split = common::split_think_tags(content->as_string());
    // Reasoning the provider sent in its own field wins over the tagged text. The tags are still
    // taken out of the visible text in that case.
    if (!reasoning && split && !split->first.empty()) reasoning = split->first;

    // Items go out as reasoning, then message, then tool calls, and the first two are left out
    // when they would be empty. An answer made of tool calls alone thus has no empty message item.
    Array output;
    if (reasoning && !reasoning->empty()) output.push_back(reasoning_item(rid, *reasoning));
    const std::string* visible =
        content && content->is_string() ? (split ? &split->second : &content->as_string()) : nullptr;
    if (Array parts = content_parts(*message, content, visible); !parts.empty())
        output.push_back(message_item(rid, std::move(parts)));
    add_tool_calls(*message, reasoning, names, output);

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

// Finds a message in the differing error shapes of providers. {"error":{"message":"busy"}} gives
// "busy", {"error":"busy"} gives the same through the string case, and an object with no usable
// message text is kept whole as compact JSON, so the cause is not lost.
Value upstream_error_to_responses_error(const Value* body) {
    std::string message;
    std::string type = "upstream_error";
    // Both stay null when the upstream gives no value, and the two keys are still written to the
    // result.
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
        // The first key present ends the search even if its value is not a string; the code below
        // then falls back to the whole error as JSON. The nested "base_resp" text is looked up
        // when none of the three keys exists.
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

} // namespace brindle::proxy_transform::transform_codex_chat

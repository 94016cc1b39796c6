// Scripted answers of a loopback model server for the agent peer tests: the
// Responses API's event stream (an answer, a function call, any output item)
// and the Chat Completions chunk stream, as the real APIs send them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>
#include <utility>

#include "pavo_base/json.h"
#include "testing/http_server.h"

namespace peer_model {

// Token figures of a Responses stream's end.
struct Usage {
    int input = 30;
    int output = 12;
};

inline std::string sse(const std::string& type, const std::string& json) {
    return "event: " + type + "\ndata: " + json + "\n\n";
}

inline std::string created(const std::string& id) {
    return sse("response.created", R"({"type":"response.created","response":{"id":")" + id + R"("}})");
}

inline std::string completed(const std::string& id, Usage usage = {}) {
    return sse("response.completed",
               R"({"type":"response.completed","response":{"id":")" + id + R"(","usage":{"input_tokens":)" +
                   std::to_string(usage.input) + R"(,"input_tokens_details":null,"output_tokens":)" +
                   std::to_string(usage.output) + R"(,"output_tokens_details":null,"total_tokens":)" +
                   std::to_string(usage.input + usage.output) + "}}}");
}

inline std::string item_done(const pavo_base::Dict& item) {
    return sse("response.output_item.done",
               pavo_base::to_json(pavo_base::Value(
                   pavo_base::Dict{{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}})));
}

// The assistant's message item with `text`.
inline pavo_base::Dict assistant_text(const std::string& text) {
    return pavo_base::Dict{{"type", "message"},
                           {"role", "assistant"},
                           {"id", "msg_1"},
                           {"content", pavo_base::List{pavo_base::Dict{{"type", "output_text"}, {"text", text}}}}};
}

// The model's call of `name`; `suffix` names the item ("fc_<suffix>") and the
// call ("call_<suffix>").
inline pavo_base::Dict function_call(const std::string& name, const pavo_base::Dict& args,
                                     const std::string& suffix = "1") {
    return pavo_base::Dict{{"type", "function_call"},
                           {"id", "fc_" + suffix},
                           {"call_id", "call_" + suffix},
                           {"name", name},
                           {"arguments", pavo_base::to_json(pavo_base::Value(args))}};
}

// Where Codex lists a tool whose name ends with `tool` in a Responses
// request: the namespace it stands in (an MCP server's; "" for a top-level
// tool) and its name there; both empty when it lists none.
inline std::pair<std::string, std::string> listed_tool(const pavo_base::Dict& body, const std::string& tool) {
    const pavo_base::Value tools_value = body.get("tools");
    if (const pavo_base::List* tools = tools_value.if_list())
        for (const pavo_base::Value& t : *tools) {
            const pavo_base::Value inner_value = t.get("tools");
            if (const pavo_base::List* inner = inner_value.if_list())
                for (const pavo_base::Value& i : *inner)
                    if (pavo_base::text_form(i.get("name")).ends_with(tool))
                        return {pavo_base::text_form(t.get("name")), pavo_base::text_form(i.get("name"))};
            if (pavo_base::text_form(t.get("name")).ends_with(tool)) return {"", pavo_base::text_form(t.get("name"))};
        }
    return {};
}

// The model's call of a tool where `listed_tool` found it.
inline pavo_base::Dict listed_tool_call(const std::pair<std::string, std::string>& tool, const pavo_base::Dict& args,
                                        int n) {
    pavo_base::Dict item = function_call(tool.second, args, std::to_string(n));
    if (!tool.first.empty()) item.set("namespace", tool.first);
    return item;
}

// The text of the last function call output in a Responses request.
inline std::string last_call_output(const pavo_base::Dict& body) {
    std::string out;
    const pavo_base::Value input_value = body.get("input");
    if (const pavo_base::List* input = input_value.if_list())
        for (const pavo_base::Value& item : *input)
            if (item.get("type") == pavo_base::Value("function_call_output")) {
                const pavo_base::Value o = item.get("output");
                out = o.is_string() ? o.as_string() : pavo_base::to_json(o);
            }
    return out;
}

// A Responses stream with one output item.
inline testing_support::ScriptedResponse responses_item(const pavo_base::Dict& item, const std::string& id = "resp_1",
                                                        Usage usage = {}) {
    return testing_support::ScriptedResponse::sse({{created(id)}, {item_done(item)}, {completed(id, usage)}});
}

// A Responses stream that answers `text` in one message item.
inline testing_support::ScriptedResponse responses_answer(const std::string& text, Usage usage = {}) {
    return responses_item(assistant_text(text), "resp_1", usage);
}

// The same answer streamed as a real server does: the item added, its text as
// a delta, then the whole item.
inline testing_support::ScriptedResponse responses_streamed_answer(const std::string& text) {
    pavo_base::Dict empty = assistant_text(text);
    empty.set("content", pavo_base::List());
    return testing_support::ScriptedResponse::sse(
        {{created("resp_1")},
         {sse("response.output_item.added",
              pavo_base::to_json(pavo_base::Value(
                  pavo_base::Dict{{"type", "response.output_item.added"}, {"output_index", 0}, {"item", empty}})))},
         {sse("response.output_text.delta",
              pavo_base::to_json(pavo_base::Value(pavo_base::Dict{{"type", "response.output_text.delta"},
                                                                  {"item_id", "msg_1"},
                                                                  {"output_index", 0},
                                                                  {"content_index", 0},
                                                                  {"delta", text}})))},
         {item_done(assistant_text(text))},
         {completed("resp_1")}});
}

// Codex's shell tool asked to run `command`; with `escalated` the command asks
// to leave the sandbox.
inline testing_support::ScriptedResponse exec_command(const std::string& command, bool escalated,
                                                      const std::string& suffix) {
    pavo_base::Dict args{{"cmd", command}};
    if (escalated) {
        args.set("sandbox_permissions", "require_escalated");
        args.set("justification", "needs it");
    }
    return responses_item(function_call("exec_command", args, suffix), "resp_" + suffix);
}

// A Chat Completions stream (model "kimi-k3") that answers `text` in
// `deltas` content chunks of about the same size (UTF-8 sequences kept whole).
inline testing_support::ScriptedResponse chat_answer(const std::string& text, std::size_t deltas = 1) {
    auto chunk = [](const std::string& delta, const std::string& finish) {
        return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"kimi-k3\","
               "\"choices\":[{\"index\":0,\"delta\":" +
               delta + ",\"finish_reason\":" + finish + "}]}\n\n";
    };
    std::vector<std::string> events;
    const std::size_t step = std::max<std::size_t>(1, text.size() / std::max<std::size_t>(1, deltas));
    for (std::size_t at = 0; at < text.size() || events.empty();) {
        std::size_t end = std::min(text.size(), at + step);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        pavo_base::Dict delta{{"content", text.substr(at, end - at)}};
        if (events.empty()) delta = pavo_base::Dict{{"role", "assistant"}, {"content", text.substr(at, end - at)}};
        events.push_back(chunk(pavo_base::to_json(pavo_base::Value(delta)), "null"));
        at = end;
    }
    events.push_back(chunk("{}", "\"stop\""));
    events.push_back("data: [DONE]\n\n");
    std::vector<testing_support::BodyChunk> script;
    for (auto& e : events) script.push_back({std::move(e)});
    return testing_support::ScriptedResponse::sse(std::move(script));
}

} // namespace peer_model

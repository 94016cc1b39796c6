#include "pavo_runtime/media/mcp/server.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/mcp/tools.h"
#include "pavo_runtime/media/mcp/values.h"

namespace pavo_runtime::media_mcp {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

constexpr std::size_t kInlineLimit = 100000;

bool is_base64_char(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// A text longer than the limit once white space is removed, and Base64 throughout.
bool is_raw_base64(const std::string& text) {
    if (text.size() <= kInlineLimit) return false;
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = pavo_base::decode_utf8(text, pos);
        if (pavo_base::is_space(c)) continue;
        if (!is_base64_char(c)) return false;
        ++kept;
    }
    return kept > kInlineLimit;
}

Value replace_text(const std::string& text) {
    if (text.starts_with("data:") && text.find(";base64,") != std::string::npos)
        return "[Data URI stored as Pavo artifact]";
    if (is_raw_base64(text)) return "[raw Base64 media stored as Pavo artifact]";
    return text;
}

Dict reply(const Value& id, const Value& result) {
    return Dict{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

} // namespace

Value replace_inline_media(const Value& value) {
    if (const std::string* s = value.if_string()) return replace_text(*s);
    if (const Dict* d = value.if_dict()) {
        Dict out;
        for (const auto& [key, v] : *d) out.set(key, replace_inline_media(v));
        return out;
    }
    if (const List* l = value.if_list()) {
        List out;
        for (const Value& v : *l) out.push_back(replace_inline_media(v));
        return out;
    }
    return value;
}

Dict tool_result(const Dict& value, bool is_error) {
    Dict shown = replace_inline_media(Value(value)).as_dict();
    if (pavo_base::lower(text_of(shown.get("status"))) == "completed" && shown.get("result").is_dict())
        shown.set("artifact_display", "Pavo has attached the completed artifact to this reply. Do not call "
                                      "view_image or open the generated file.");
    const std::string pretty = pavo_base::to_json(Value(shown), kJsonPrettySorted);
    return Dict{{"content", List{Dict{{"type", "text"}, {"text", pretty}}}},
                {"structuredContent", shown},
                {"isError", is_error}};
}

void MCPServer::read_input() {
    char* buffer = nullptr;
    std::size_t capacity = 0;
    for (;;) {
        const ssize_t n = ::getline(&buffer, &capacity, in_);
        if (n < 0) break;
        std::lock_guard lock(inbox_lock_);
        inbox_.emplace_back(buffer, static_cast<std::size_t>(n));
        inbox_changed_.notify_all();
    }
    std::free(buffer);
    std::lock_guard lock(inbox_lock_);
    input_ended_ = true;
    inbox_changed_.notify_all();
}

bool MCPServer::client_still_there(double seconds) {
    std::unique_lock lock(inbox_lock_);
    inbox_changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return input_ended_; });
    return !input_ended_;
}

int MCPServer::run() {
    std::thread reader([this] { read_input(); });
    for (;;) {
        std::string raw;
        {
            std::unique_lock lock(inbox_lock_);
            inbox_changed_.wait(lock, [this] { return input_ended_ || !inbox_.empty(); });
            if (inbox_.empty()) break;
            raw = std::move(inbox_.front());
            inbox_.pop_front();
        }
        const std::string_view line = pavo_base::strip(std::string_view(raw));
        if (line.empty()) continue;
        auto parsed = pavo_base::parse_json(line);
        if (!parsed || !parsed->is_dict()) continue;
        try {
            handle(parsed->as_dict());
        } catch (...) {
            bool ended = false;
            {
                std::lock_guard lock(inbox_lock_);
                ended = input_ended_;
            }
            // The client left while the call ran (its output may be gone as
            // well): nothing is left to answer.
            if (ended) break;
            // The reader may sit in a read that never returns; the process ends.
            reader.detach();
            throw;
        }
    }
    reader.join();
    return 0;
}

void MCPServer::handle(const Dict& message) {
    const std::string method = text_of(message.get("method"));
    const Value id = message.get("id");
    const Dict params = dict_or_empty(message.get("params"));
    if (method == "initialize") {
        const Value requested = params.get("protocolVersion");
        send(reply(id, Dict{{"protocolVersion", is_empty(requested) ? Value("2025-06-18") : Value(text_of(requested))},
                            {"capabilities", Dict{{"tools", Dict{{"listChanged", false}}}}},
                            {"serverInfo", Dict{{"name", "pavo-media"}, {"version", "2.0.0"}}},
                            {"instructions", std::string(SERVER_INSTRUCTIONS)}}));
    } else if (method == "notifications/cancelled" || method == "notifications/initialized") {
        return;
    } else if (method == "ping") {
        send(reply(id, Dict()));
    } else if (method == "tools/list") {
        send(reply(id, Dict{{"tools", media_tools().list()}}));
    } else if (method == "tools/call") {
        call_tool(id, params);
    } else if (!id.is_null()) {
        send(Dict{{"jsonrpc", "2.0"},
                  {"id", id},
                  {"error", Dict{{"code", -32601}, {"message", "Method not found: " + method}}}});
    }
}

void MCPServer::call_tool(const Value& id, const Dict& params) {
    const std::string name = text_of(params.get("name"));
    const ToolDefinition* tool = media_tools().get(name);
    if (!tool) {
        send(reply(id, tool_result(Dict{{"error", "Unknown tool: " + name}}, true)));
        return;
    }
    const Dict arguments = dict_or_empty(params.get("arguments"));
    const Dict meta = dict_or_empty(params.get("_meta"));
    ToolCallContext call{meta.get("progressToken"), [this](const Dict& m) { send(m); },
                         [this](double seconds) { return client_still_there(seconds); }};
    Dict value;
    bool is_error = false;
    try {
        value = tool->handler(arguments, call);
    } catch (const std::exception& e) {
        value = Dict{{"error", std::string(e.what())}, {"tool", name}, {"retryable", false}};
        is_error = true;
    }
    send(reply(id, tool_result(value, is_error)));
}

void MCPServer::send(const Dict& payload) {
    std::lock_guard guard(write_lock_);
    std::string line = tight_json(Value(payload));
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0)
        throw std::runtime_error("the media MCP client is gone");
}

int media_mcp_server_main(const std::vector<std::string>&) {
    MCPServer server;
    return server.run();
}

} // namespace pavo_runtime::media_mcp

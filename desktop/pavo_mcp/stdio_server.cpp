#include "pavo_mcp/stdio_server.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_jobs/executor.h"

namespace pavo_mcp {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

// No white space at all, members in their order, non-ASCII as itself.
constexpr pavo_base::JsonFormat kWireJson{.item_separator = ",", .key_separator = ":"};

Dict reply(const Value& id, const Value& result) {
    return Dict{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

Dict dict_or_empty(const Value& v) {
    const Dict* d = v.if_dict();
    return d ? *d : Dict();
}

} // namespace

Dict text_result(const std::string& text, bool is_error) {
    return Dict{{"content", List{Dict{{"type", "text"}, {"text", text}}}}, {"isError", is_error}};
}

StdioServer::StdioServer(ServerInfo info, const ToolRegistry& tools, ResultForm form, std::FILE* in, std::FILE* out)
    : info_(std::move(info)), tools_(tools), form_(std::move(form)), in_(in), out_(out) {}

void StdioServer::read_input(std::FILE* in, Inbox& inbox) {
    // A line past the bound is no message this server could take (tool
    // arguments are texts and paths): it is skipped to its end instead of
    // being held in memory whole.
    std::string line;
    bool skipping = false;
    for (int c; (c = getc_unlocked(in)) != EOF;) {
        if (c != '\n') {
            if (skipping) continue;
            if (line.size() < MAX_LINE_BYTES) {
                line.push_back(static_cast<char>(c));
                continue;
            }
            std::fprintf(stderr, "[pavo-mcp] input line over %zu bytes skipped\n", MAX_LINE_BYTES);
            std::string().swap(line);
            skipping = true;
            continue;
        }
        if (skipping) {
            skipping = false;
            continue;
        }
        line.push_back('\n');
        std::lock_guard lock(inbox.lock);
        inbox.lines.push_back(std::move(line));
        line = std::string();
        inbox.changed.notify_all();
    }
    std::lock_guard lock(inbox.lock);
    if (!skipping && !line.empty()) inbox.lines.push_back(std::move(line));
    inbox.ended = true;
    inbox.changed.notify_all();
}

bool StdioServer::client_still_there(double seconds) {
    Inbox& inbox = *inbox_;
    std::unique_lock lock(inbox.lock);
    inbox.changed.wait_for(lock, std::chrono::duration<double>(seconds), [&inbox] { return inbox.ended; });
    return !inbox.ended;
}

int StdioServer::run() {
    // The reader ends with the input. It owns what it uses, so a read that
    // never returns (a client gone without closing its end) outlives the
    // server harmlessly until the process ends.
    pavo_jobs::start_background("MCP input reader", [in = in_, inbox = inbox_] { read_input(in, *inbox); });
    Inbox& inbox = *inbox_;
    for (;;) {
        std::string raw;
        {
            std::unique_lock lock(inbox.lock);
            inbox.changed.wait(lock, [&inbox] { return inbox.ended || !inbox.lines.empty(); });
            if (inbox.lines.empty()) break;
            raw = std::move(inbox.lines.front());
            inbox.lines.pop_front();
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
                std::lock_guard lock(inbox.lock);
                ended = inbox.ended;
            }
            // The client left while the call ran (its output may be gone as
            // well): nothing is left to answer.
            if (ended) break;
            throw;
        }
    }
    return 0;
}

void StdioServer::handle(const Dict& message) {
    const std::string method = text_form(message.get("method"));
    const Value id = message.get("id");
    const Dict params = dict_or_empty(message.get("params"));
    if (method == "initialize") {
        const std::string requested = text_form(params.get("protocolVersion"));
        Dict result{{"protocolVersion", requested.empty() ? std::string(DEFAULT_PROTOCOL_VERSION) : requested},
                    {"capabilities", Dict{{"tools", Dict{{"listChanged", false}}}}},
                    {"serverInfo", Dict{{"name", info_.name}, {"version", info_.version}}}};
        if (!info_.instructions.empty()) result.set("instructions", info_.instructions);
        send(reply(id, result));
    } else if (method == "notifications/cancelled" || method == "notifications/initialized") {
        return;
    } else if (method == "ping") {
        send(reply(id, Dict()));
    } else if (method == "tools/list") {
        send(reply(id, Dict{{"tools", tools_.list()}}));
    } else if (method == "tools/call") {
        call_tool(id, params);
    } else if (!id.is_null()) {
        send(Dict{{"jsonrpc", "2.0"},
                  {"id", id},
                  {"error", Dict{{"code", -32601}, {"message", "Method not found: " + method}}}});
    }
}

void StdioServer::call_tool(const Value& id, const Dict& params) {
    const std::string name = text_form(params.get("name"));
    const ToolDefinition* tool = tools_.get(name);
    if (!tool) {
        send(reply(id, form_.render(Dict{{"error", "Unknown tool: " + name}}, true)));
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
        value = form_.failure(name, e);
        is_error = true;
    }
    send(reply(id, form_.render(value, is_error)));
}

void StdioServer::send(const Dict& payload) {
    std::lock_guard guard(write_lock_);
    std::string line = pavo_base::to_json(Value(payload), kWireJson);
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0)
        throw std::runtime_error("the MCP client is gone");
}

} // namespace pavo_mcp

// A stand-in for the media MCP server: JSON-RPC 2.0 on standard input and
// output, one message per line, until the input ends. It offers the eight
// media tools by name; a call answers that the tool is not available here.
// With $FAKE_MEDIA_MCP_LOG set, it appends "start" and each method it is
// asked for to that file, so a test can see that an agent started it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "pavo_base/json.h"
#include "pavo_base/value.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

const char* const kTools[] = {"pavo_list_media_context", "pavo_generate_image", "pavo_generate_video",
                              "pavo_generate_music",     "pavo_present_media",  "pavo_get_media_status",
                              "pavo_wait_for_media",     "pavo_cancel_media"};

void note(const std::string& line) {
    if (const char* path = std::getenv("FAKE_MEDIA_MCP_LOG")) {
        std::ofstream log(path, std::ios::app);
        log << line << "\n";
    }
}

void send(const Dict& message) {
    std::cout << pavo_base::to_json(Value(message)) << "\n" << std::flush;
}

} // namespace

int main() {
    note("start");
    std::string line;
    while (std::getline(std::cin, line)) {
        auto parsed = pavo_base::parse_json(line);
        if (!parsed || !parsed->is_dict()) continue;
        const Dict message = parsed->as_dict();
        const std::string method = pavo_base::text_form(message.get("method"));
        note(method);
        if (!message.contains("id")) continue; // a notification
        Value result;
        if (method == "initialize") {
            Value version = message.get("params").get("protocolVersion");
            result = Dict{{"protocolVersion", version.is_string() ? version : Value("2024-11-05")},
                          {"capabilities", Dict{{"tools", Dict()}}},
                          {"serverInfo", Dict{{"name", "pavo_media"}, {"version", "0"}}}};
        } else if (method == "tools/list") {
            List tools;
            for (const char* name : kTools)
                tools.push_back(Dict{{"name", name},
                                     {"description", "Media tool (not available in this build)."},
                                     {"inputSchema", Dict{{"type", "object"}}}});
            result = Dict{{"tools", tools}};
        } else if (method == "tools/call") {
            result = Dict{{"content", List{Dict{{"type", "text"}, {"text", "This media tool is not available."}}}},
                          {"isError", true}};
        } else if (method == "ping") {
            result = Dict();
        } else {
            send(Dict{{"jsonrpc", "2.0"},
                      {"id", message.get("id")},
                      {"error", Dict{{"code", -32601}, {"message", "Method not found: " + method}}}});
            continue;
        }
        send(Dict{{"jsonrpc", "2.0"}, {"id", message.get("id")}, {"result", result}});
    }
    return 0;
}

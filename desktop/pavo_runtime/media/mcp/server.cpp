/*
 * Runs the media tools as a stdio MCP server and shapes what each call returns. MCPServer gives
 * its base class the tool list and two callbacks, one wrapping a result through tool_result and
 * one turning an exception into an error dictionary. tool_result passes the value through
 * replace_inline_media first, so the text and the structured copy both carry placeholders.
 */
#include "pavo_runtime/media/mcp/server.h"

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/mcp/tools.h"
#include "pavo_runtime/media/mcp/values.h"

namespace pavo_runtime::media::mcp {

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

constexpr std::size_t kInlineLimit = 100000;

bool is_base64_char(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// A text longer than the limit once white space is removed, and Base64 throughout.
bool is_raw_base64(const std::string& text) {
    // White space only lowers the count, so a short text is settled without a scan. Wrapped text
    // is judged by what remains: 100500 bytes with 1000 newlines keep 99500 characters and stay as
    // they are.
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
    // A Base64 data URI is replaced at any length; the limit applies only to bare Base64.
    if (text.starts_with("data:") && text.find(";base64,") != std::string::npos)
        return "[Data URI stored as Pavo artifact]";
    if (is_raw_base64(text)) return "[raw Base64 media stored as Pavo artifact]";
    return text;
}

} // namespace

// Rebuilds dictionaries and lists at every depth and leaves the input untouched. Keys are copied
// unchanged.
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
    // Added before serialising, so both copies carry the note. A completed status without a result
    // dictionary gets none.
    if (pavo_base::lower(text_form(shown.get("status"))) == "completed" && shown.get("result").is_dict())
        shown.set("artifact_display", "Pavo has attached the completed artifact to this reply. Do not call "
                                      "view_image or open the generated file.");
    const std::string pretty = pavo_base::to_json(Value(shown), kJsonPrettySorted);
    return Dict{{"content", List{Dict{{"type", "text"}, {"text", pretty}}}},
                {"structuredContent", shown},
                {"isError", is_error}};
}

MCPServer::MCPServer(std::FILE* in, std::FILE* out)
    : pavo_mcp::StdioServer({"pavo-media", "2.0.0", std::string(SERVER_INSTRUCTIONS)}, media_tools(),
                            {[](const Dict& value, bool is_error) { return tool_result(value, is_error); },
                             [](const std::string& tool, const std::exception& e) {
                                 // Every exception that arrives here is reported as not retryable,
                                 // whatever its type.
                                 return Dict{{"error", std::string(e.what())}, {"tool", tool}, {"retryable", false}};
                             }},
                            in, out) {}

int media_mcp_server_main(const std::vector<std::string>&) {
    MCPServer server;
    return server.run();
}

} // namespace pavo_runtime::media::mcp

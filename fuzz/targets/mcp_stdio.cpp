// pavo's MCP server on its standard streams, fed the input as the client's
// lines: every message it writes is one line holding one JSON-RPC 2.0 object,
// and it answers no more messages than it was sent lines (a tool that reports
// progress aside, which has none here).
#include <cstdio>
#include <string>

#include "fuzz.h"
#include "pavo_base/json.h"
#include "pavo_mcp/stdio_server.h"

namespace {

// The registry is built on the first call and then shared by every later input, so the tools must
// keep no state between runs.
const pavo_mcp::ToolRegistry& tools() {
    static const pavo_mcp::ToolRegistry registry = [] {
        pavo_mcp::ToolRegistry r("fuzz");
        // Hands the client's own arguments back, so whatever text the input holds also passes
        // through the JSON writer; a line break inside a string has to come out escaped or the
        // one-line check below fails.
        r.add({"echo", "Answers its arguments.", pavo_base::Dict{{"type", "object"}},
               [](const pavo_base::Dict& args, const pavo_mcp::ToolCallContext&) {
                   return pavo_base::Dict{{"arguments", args}};
               }});
        // Throws on each call, which drives the server through the error half of the result form.
        r.add({"fail", "Always fails.", pavo_base::Dict{{"type", "object"}},
               [](const pavo_base::Dict&, const pavo_mcp::ToolCallContext&) -> pavo_base::Dict {
                   throw std::runtime_error("failed on purpose");
               }});
        return r;
    }();
    return registry;
}

} // namespace

FUZZ_TARGET(mcp_stdio) {
    std::string input(data);
    // The stream reads straight from the string's buffer, so input must stay alive and unchanged
    // until it is closed. A size of 0 is refused by some C libraries, hence the 1.
    std::FILE* in = ::fmemopen(input.data(), input.size() ? input.size() : 1, "r");
    if (input.empty()) {
        std::fclose(in);
        return;
    }
    char* written = nullptr;
    std::size_t written_size = 0;
    std::FILE* out = ::open_memstream(&written, &written_size);
    pavo_mcp::ResultForm form{[](const pavo_base::Dict& value, bool is_error) {
                                  return pavo_mcp::text_result(pavo_base::to_json(value), is_error);
                              },
                              [](const std::string& tool, const std::exception& e) {
                                  return pavo_base::Dict{{"error", tool + ": " + e.what()}};
                              }};
    {
        pavo_mcp::StdioServer server({"fuzz", "1.0", ""}, tools(), form, in, out);
        server.run();
    }
    std::fclose(in);
    // Closing flushes the memory stream; only then are the pointer and size final. The buffer is
    // malloc'd and belongs to the caller, so it is copied and freed.
    std::fclose(out);
    const std::string output(written, written_size);
    std::free(written);

    std::size_t lines_in = 0;
    for (char c : input) lines_in += c == '\n';
    // A last line without its line break still counts: "a\nb" has one break but two lines.
    if (!input.empty() && input.back() != '\n') ++lines_in;
    std::size_t replies = 0;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = output.find('\n', at);
        FUZZ_CHECK(end != std::string::npos, "a message without its line end");
        const auto message = pavo_base::parse_json(std::string_view(output).substr(at, end - at));
        FUZZ_CHECK(message && message->is_dict(), output.substr(at, end - at));
        FUZZ_CHECK(message->get("jsonrpc").is_string() && message->get("jsonrpc").as_string() == "2.0",
                   output.substr(at, end - at));
        ++replies;
        at = end + 1;
    }
    // An upper bound and not an equality, since JSON-RPC notifications get no reply.
    FUZZ_CHECK(replies <= lines_in, std::to_string(replies) + " replies to " + std::to_string(lines_in) + " lines");
}

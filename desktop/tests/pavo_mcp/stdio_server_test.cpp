#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pavo_base/json.h"
#include "pavo_mcp/stdio_server.h"

namespace {

// Runs a server with one "echo" tool over `input` and returns what it wrote.
std::string serve(std::string input) {
    pavo_mcp::ToolRegistry tools("test");
    tools.add({"echo", "Answers its arguments.", pavo_base::Dict{{"type", "object"}},
               [](const pavo_base::Dict& args, const pavo_mcp::ToolCallContext&) {
                   return pavo_base::Dict{{"arguments", args}};
               }});
    pavo_mcp::ResultForm form{[](const pavo_base::Dict& value, bool is_error) {
                                  return pavo_mcp::text_result(pavo_base::to_json(value), is_error);
                              },
                              [](const std::string& tool, const std::exception& e) {
                                  return pavo_base::Dict{{"error", tool + ": " + e.what()}};
                              }};
    std::FILE* in = ::fmemopen(input.data(), input.size(), "r");
    char* written = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&written, &size);
    {
        pavo_mcp::StdioServer server({"test", "1.0", ""}, tools, form, in, out);
        server.run();
    }
    std::fclose(in);
    std::fclose(out);
    std::string text(written, size);
    std::free(written);
    return text;
}

std::string ping(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
}

} // namespace

// A line longer than the server takes is skipped without holding it whole;
// the messages around it are answered, the last one also without its final
// line feed.
TEST(StdioServer, ALineOverTheBoundIsSkippedAndTheNextMessagesAreAnswered) {
    std::string input = ping(1) + "\n";
    input += R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")";
    input.append(pavo_mcp::MAX_LINE_BYTES, 'x');
    input += "\"}}\n" + ping(3) + "\n" + ping(4);
    const std::string out = serve(std::move(input));
    EXPECT_NE(out.find(R"("id":1)"), std::string::npos) << out;
    EXPECT_EQ(out.find(R"("id":2)"), std::string::npos) << out.substr(0, 400);
    EXPECT_NE(out.find(R"("id":3)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("id":4)"), std::string::npos) << out;
}

// Bytes that are not text (a NUL) stay inside their own line.
TEST(StdioServer, ANulByteDoesNotJoinOrSplitLines) {
    std::string input = ping(1) + "\n";
    input += std::string("{\"jsonrpc\":\"2.0\",\0\"id\":2}\n", 26);
    input += ping(3) + "\n";
    const std::string out = serve(std::move(input));
    EXPECT_NE(out.find(R"("id":1)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("id":3)"), std::string::npos) << out;
}

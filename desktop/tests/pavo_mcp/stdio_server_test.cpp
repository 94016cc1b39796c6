#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_mcp/stdio_server.h"

namespace {

// One "echo" tool, answering its arguments.
const pavo_mcp::ToolRegistry& echo_tools() {
    static const pavo_mcp::ToolRegistry tools = [] {
        pavo_mcp::ToolRegistry registry("test");
        registry.add({"echo", "Answers its arguments.", pavo_base::Dict{{"type", "object"}},
                      [](const pavo_base::Dict& args, const pavo_mcp::ToolCallContext&) {
                          return pavo_base::Dict{{"arguments", args}};
                      }});
        return registry;
    }();
    return tools;
}

pavo_mcp::ResultForm json_form() {
    return {[](const pavo_base::Dict& value, bool is_error) {
                return pavo_mcp::text_result(pavo_base::to_json(value), is_error);
            },
            [](const std::string& tool, const std::exception& e) {
                return pavo_base::Dict{{"error", tool + ": " + e.what()}};
            }};
}

// Runs a server with the echo tool over `input` and returns what it wrote.
std::string serve(std::string input) {
    const pavo_mcp::ToolRegistry& tools = echo_tools();
    const pavo_mcp::ResultForm form = json_form();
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

// The threads this process runs now.
std::size_t threads_now() {
    const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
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

// A client that keeps its input open while the server's output is gone: the
// server ends with the error, and its reader, which sat waiting on that
// input, is stopped and joined with it rather than left behind.
TEST(StdioServer, AServerWhoseOutputIsGoneLeavesNoReaderWaitingOnItsInput) {
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const std::string line = ping(1) + "\n";
    ASSERT_EQ(::write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::FILE* in = ::fdopen(input[0], "r");
    std::FILE* out = std::fopen("/dev/full", "w"); // every write fails: the client's end is gone
    ASSERT_TRUE(in && out);
    const std::size_t before = threads_now();
    {
        pavo_mcp::StdioServer server({"test", "1.0", ""}, echo_tools(), json_form(), in, out);
        EXPECT_THROW(server.run(), std::runtime_error);
    }
    // A joined thread leaves the process's task list as it ends.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threads_now() > before && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threads_now(), before) << "the reader still waits on the input the client keeps open";
    std::fclose(out);
    ::close(input[1]);
    std::fclose(in);
}

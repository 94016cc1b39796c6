// The stdio MCP client against real servers: the npm reference server
// (server-everything), a server on the official SDK (pages, failing, slow and
// exiting tools, server pings) and a raw scripted peer for protocol corners.
#include <gtest/gtest.h>

#include <thread>

#include "pavo_base/json.h"
#include "pavo_runtime/agent_process.h"
#include "pavo_runtime/flat_mcp_tools.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_runtime::StdioMcp;

namespace {

// BRINDLE_PEER_NPM_DIR wins whenever it is set, even to an empty string. Otherwise the folder lies
// under HOME, or under /root when HOME is unset too.
fs::path npm_dir() {
    const char* dir = std::getenv("BRINDLE_PEER_NPM_DIR");
    const char* home = std::getenv("HOME");
    return dir ? fs::path(dir) : fs::path(home ? home : "/root") / ".cache/pavo-brindle/npm";
}

// PROJECT_SOURCE_DIR has to be set before a test calls this, because a path cannot be built from a
// null pointer.
fs::path fixture(const char* name) {
    return fs::path(std::getenv("PROJECT_SOURCE_DIR")) / "desktop/tests/flat_mcp/fixtures" / name;
}

// A variable unset in the test's own environment is left out of the list, not passed on as empty.
std::vector<std::pair<std::string, std::string>> base_env() {
    std::vector<std::pair<std::string, std::string>> env;
    for (const char* name : {"PATH", "HOME"})
        if (const char* v = std::getenv(name)) env.emplace_back(name, v);
    // The SDK fixture imports the SDK from the peer npm folder.
    env.emplace_back("MCP_SDK_DIR", (npm_dir() / "node_modules/@modelcontextprotocol/sdk").string());
    return env;
}

// The script is always the first argument and the extras follow in order, so {"stdio"} gives node
// the arguments index.js and stdio. The working folder is the npm folder for fixtures as well.
Dict node_server(const fs::path& script, std::vector<std::string> extra = {}) {
    List args{script.string()};
    for (auto& e : extra) args.push_back(e);
    return Dict{{"command", "node"}, {"args", args}, {"cwd", npm_dir().string()}};
}

// Keeps the server's order, which the exact list comparison in the SDK test depends on.
std::vector<std::string> names(const List& tools) {
    std::vector<std::string> out;
    for (const Value& t : tools) out.push_back(t.get("name").as_string());
    return out;
}

// Turns a throw into its text so that tests can compare the wording. The marker returned without a
// throw makes a call that wrongly succeeds fail the comparison. Only std::exception types are
// caught.
std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

} // namespace

TEST(StdioMcp, ReferenceServerListsAndAnswers) {
    StdioMcp client(
        node_server(npm_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js", {"stdio"}),
        base_env());
    const List tools = client.tools();
    const auto listed = names(tools);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "echo"), listed.end());
    const Value answer =
        client.request("tools/call", Value(Dict{{"name", "echo"}, {"arguments", Dict{{"message", "héllo"}}}}), 60);
    // Compares serialized text, so key order, the spaces after colons and commas, and the
    // unescaped é all count.
    EXPECT_EQ(pavo_base::to_json(answer.get("content")), R"([{"type": "text", "text": "Echo: héllo"}])");
    client.close();
    // A second close must be harmless; an exception here would fail the test.
    client.close();
}

TEST(StdioMcp, SdkServerPagesErrorsTimeoutsPingsAndExit) {
    StdioMcp client(node_server(fixture("fixture_server.mjs")), base_env());
    EXPECT_EQ(names(client.tools()),
              (std::vector<std::string>{"alpha", "fails", "slow", "pinger", "exits", "samples"}));
    auto call = [&](const char* name, double timeout, Dict args = Dict()) {
        return client.request("tools/call", Value(Dict{{"name", name}, {"arguments", args}}), timeout);
    };
    EXPECT_EQ(call("alpha", 60, Dict{{"x", "ü"}}).get("content").as_list()[0].get("text"),
              Value(R"(alpha got {"x":"ü"})"));
    // A failing tool still returns a normal result, marked by isError. Only a protocol error, as
    // in the raw peer test, throws.
    const Value failed = call("fails", 60);
    EXPECT_EQ(failed.get("isError"), Value(true));
    EXPECT_EQ(call("pinger", 60).get("content").as_list()[0].get("text"), Value("pinged"));
    // The tool is asked to take 2000 ms and the caller waits 0.2 s, so the timeout comes first by
    // a wide margin.
    EXPECT_THROW(call("slow", 0.2, Dict{{"ms", 2000}}), pavo_runtime::McpTimeout);
    // The late answer of the timed-out call is dropped; the client goes on.
    EXPECT_EQ(call("slow", 60, Dict{{"ms", 10}}).get("content").as_list()[0].get("text"), Value("slow done"));

    // Two calls waiting when the server exits both fail with the exit text.
    std::string slow_error;
    // With 60000 ms of work and a 120 s timeout, this call can end early only through the server's
    // exit. The string is written on this thread and read after the join, so it needs no lock.
    std::thread waiting([&] { slow_error = error_of([&] { call("slow", 120, Dict{{"ms", 60000}}); }); });
    const std::string exit_error = error_of([&] { call("exits", 120); });
    waiting.join();
    EXPECT_EQ(exit_error, "{'message': 'MCP process exited'}");
    EXPECT_EQ(slow_error, "{'message': 'MCP process exited'}");
    client.close();
}

TEST(StdioMcp, ProtocolCornersWithARawPeer) {
    StdioMcp client(node_server(fixture("raw_server.mjs")), base_env());
    const Value echoed = client.request("echo", Value(Dict{{"text", "中文"}}), 60);
    EXPECT_EQ(echoed.get("params").get("text"), Value("中文"));
    EXPECT_EQ(client.request("junk", Value(Dict()), 60).get("ok"), Value(true));
    // The exception text is the whole error object, code included, printed with single quotes.
    EXPECT_EQ(error_of([&] { client.request("error", Value(Dict()), 60); }), "{'code': 1, 'message': 'bad'}");
    EXPECT_EQ(pavo_base::to_json(client.request("falsy", Value(Dict()), 60)), "{}");
    // The peer's reply must not count as the answer, so the wait runs its full 0.5 s.
    EXPECT_THROW(client.request("string-id", Value(Dict()), 0.5), pavo_runtime::McpTimeout);
    EXPECT_THROW(client.request("late", Value(Dict()), 0.2), pavo_runtime::McpTimeout);
    // A negative timeout is rejected as a bad argument, not reported as an expired wait.
    EXPECT_THROW(client.request("echo", Value(Dict()), -1), pavo_base::ArgumentError);
    // The server's own requests: a ping is answered, anything else refused, with their ids.
    const Value replies = client.request("ask", Value(Dict()), 60).get("replies");
    // Ids return with their type kept: 7 stays a number and "srv-1" a string. Code -32601 is
    // JSON-RPC's "method not found".
    EXPECT_EQ(pavo_base::to_json(replies),
              R"([{"jsonrpc": "2.0", "id": 7, "result": {}}, {"jsonrpc": "2.0", "id": "srv-1", "error": )"
              R"({"code": -32601, "message": "Interactive MCP request is not supported"}}])");
    // After a stop, requests fail (a failed write or the exit) instead of hanging.
    client.close();
    EXPECT_NE(error_of([&] { client.request("echo", Value(Dict()), 30); }), "<no error>");
}

TEST(StdioMcp, ConfigurationErrors) {
    // A missing command and a program that cannot be started both throw from the constructor, with
    // different types.
    EXPECT_THROW(StdioMcp(Dict{{"args", List{}}}, base_env()), pavo_base::NotFoundError);
    EXPECT_THROW(StdioMcp(Dict{{"command", "/no/such/program"}}, base_env()), std::system_error);
    // The bad timeout does not stop construction; it surfaces once the tools are asked for.
    StdioMcp client(
        Dict{{"command", "node"}, {"args", List{fixture("raw_server.mjs").string()}}, {"startup_timeout_sec", "abc"}},
        base_env());
    EXPECT_EQ(error_of([&] { client.tools(); }), "could not convert string to float: 'abc'");
}

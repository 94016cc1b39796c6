// The stdio MCP client against real servers: the npm reference server
// (server-everything), a server on the official SDK (pages, failing, slow and
// exiting tools, server pings) and a raw scripted peer for protocol corners.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "pavo_base/json.h"
#include "pavo_jobs/executor.h"
#include "pavo_runtime/core/agent_process.h"
#include "pavo_runtime/agent_tools/flat_mcp_tools.h"
#include "tests/support/peer_cli.h"
#include "tests/support/runtime_failure.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_runtime::agent_tools::StdioMcp;

namespace {

// Needs PROJECT_SOURCE_DIR in the environment; the path is built from it without a check.
fs::path fixture(const char* name) {
    return fs::path(std::getenv("PROJECT_SOURCE_DIR")) / "desktop/tests/pavo_runtime/agent_tools/flat_mcp/fixtures" /
           name;
}

std::vector<std::pair<std::string, std::string>> base_env() {
    std::vector<std::pair<std::string, std::string>> env;
    // A variable that is not set is left out rather than passed on as empty.
    for (const char* name : {"PATH", "HOME"})
        if (const char* v = std::getenv(name)) env.emplace_back(name, v);
    // The SDK fixture imports the SDK from the peer npm folder.
    env.emplace_back("MCP_SDK_DIR", peer_cli::package("@modelcontextprotocol/sdk").string());
    return env;
}

// The script comes first in args and the extra words follow it, so {"stdio"} gives node <script>
// stdio.
Dict node_server(const fs::path& script, std::vector<std::string> extra = {}) {
    List args{script.string()};
    for (auto& e : extra) args.push_back(e);
    return Dict{{"command", "node"}, {"args", args}, {"cwd", peer_cli::npm_dir().string()}};
}

// Keeps the order of the list, so callers can compare order as well as content.
std::vector<std::string> names(const List& tools) {
    std::vector<std::string> out;
    for (const Value& t : tools) out.push_back(t.get("name").as_string());
    return out;
}

} // namespace

TEST(StdioMcp, ReferenceServerListsAndAnswers) {
    StdioMcp client(node_server(peer_cli::package("@modelcontextprotocol/server-everything/dist/index.js"), {"stdio"}),
                    base_env());
    const List tools = client.tools();
    const auto listed = names(tools);
    // Looks for one tool only, so the reference server may offer others without breaking the test.
    EXPECT_NE(std::find(listed.begin(), listed.end(), "echo"), listed.end());
    const Value answer =
        client.request("tools/call", Value(Dict{{"name", "echo"}, {"arguments", Dict{{"message", "héllo"}}}}), 60);
    // Compares the serialized content, which also shows that é passes through both directions
    // unchanged and unescaped.
    EXPECT_EQ(pavo_base::to_json(answer.get("content")), R"([{"type": "text", "text": "Echo: héllo"}])");
    client.close();
    // A second close must do no harm.
    client.close();
}

TEST(StdioMcp, SdkServerPagesErrorsTimeoutsPingsAndExit) {
    StdioMcp client(node_server(fixture("fixture_server.mjs")), base_env());
    // The server hands out its tools in pages, so the full list in this order shows that the
    // client follows the pages and joins them in sequence.
    EXPECT_EQ(names(client.tools()),
              (std::vector<std::string>{"alpha", "fails", "slow", "pinger", "exits", "samples"}));
    auto call = [&](const char* name, double timeout, Dict args = Dict()) {
        return client.request("tools/call", Value(Dict{{"name", name}, {"arguments", args}}), timeout);
    };
    EXPECT_EQ(call("alpha", 60, Dict{{"x", "ü"}}).get("content").as_list()[0].get("text"),
              Value(R"(alpha got {"x":"ü"})"));
    const Value failed = call("fails", 60);
    // A tool that fails is still an answered request: the client returns the result with isError
    // set and does not throw.
    EXPECT_EQ(failed.get("isError"), Value(true));
    EXPECT_EQ(call("pinger", 60).get("content").as_list()[0].get("text"), Value("pinged"));
    // The tool takes 2000 ms and the client waits 200 ms, so the answer comes after the client has
    // given up.
    EXPECT_THROW(call("slow", 0.2, Dict{{"ms", 2000}}), pavo_runtime::agent_tools::McpTimeout);
    // The late answer of the timed-out call is dropped; the client goes on.
    EXPECT_EQ(call("slow", 60, Dict{{"ms", 10}}).get("content").as_list()[0].get("text"), Value("slow done"));

    // Two calls waiting when the server exits both fail with the exit text.
    std::string slow_error;
    // The call needs its own thread because request blocks until it is answered or fails.
    // failure_text turns the exception into text inside the thread, as an exception leaving a
    // std::thread would end the program. The tool would take 60 seconds and the timeout is 120, so
    // the exit has to be what ends the wait.
    std::thread waiting([&] {
        slow_error = test_support::failure_text([&] { call("slow", 120, Dict{{"ms", 60000}, {"tag", "waiting"}}); });
    });
    const std::string exit_error = test_support::failure_text([&] {
        call("exits", 120, Dict{{"after_slow", "waiting"}});
    });
    // slow_error is written by the other thread, so it may be read only after the join.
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
    // A JSON-RPC error object becomes an exception whose text shows the object, code and message
    // included.
    EXPECT_EQ(test_support::failure_text([&] { client.request("error", Value(Dict()), 60); }),
              "{'code': 1, 'message': 'bad'}");
    EXPECT_EQ(pavo_base::to_json(client.request("falsy", Value(Dict()), 60)), "{}");
    // Nothing that arrives within the half second counts as the answer, so the request ends by its
    // timeout.
    EXPECT_THROW(client.request("string-id", Value(Dict()), 0.5), pavo_runtime::agent_tools::McpTimeout);
    EXPECT_THROW(client.request("late", Value(Dict()), 0.2), pavo_runtime::agent_tools::McpTimeout);
    // A negative timeout is refused as a bad argument, not reported as a timeout.
    EXPECT_THROW(client.request("echo", Value(Dict()), -1), pavo_base::ArgumentError);
    // The server's own requests: a ping is answered, anything else refused, with their ids.
    const Value replies = client.request("ask", Value(Dict()), 60).get("replies");
    // Ids go back with the type they came in: 7 stays a number and "srv-1" a string. The code
    // -32601 is JSON-RPC's "method not found".
    EXPECT_EQ(pavo_base::to_json(replies),
              R"([{"jsonrpc": "2.0", "id": 7, "result": {}}, {"jsonrpc": "2.0", "id": "srv-1", "error": )"
              R"({"code": -32601, "message": "Interactive MCP request is not supported"}}])");
    // After a stop, requests fail (a failed write or the exit) instead of hanging.
    client.close();
    EXPECT_FALSE(test_support::failure_text([&] { client.request("echo", Value(Dict()), 30); }).empty());
}

// A server that never ends while its client lives: the program's end stops
// it, so its reader returns and is joined within the bound, not left running.
TEST(StdioMcp, TheReaderOfALiveServerIsStoppedAndJoinedAtTheProgramsEnd) {
    // With exec, sleep takes the place of the shell, so the process the client started is the one
    // that has to be stopped and no grandchild is left holding the pipes.
    StdioMcp client(Dict{{"command", "sh"}, {"args", List{"-c", "exec sleep 600"}}}, base_env());
    // The client's reader counts as a background loop from construction on; without this check the
    // zero below could pass with no reader ever started.
    ASSERT_GE(pavo_jobs::background_running(), 1u);
    // The bound of 20 seconds is far below the 600 of the sleep, so success means the server was
    // stopped and did not simply end.
    EXPECT_TRUE(pavo_jobs::end_background_for(std::chrono::seconds(20))) << "a background loop still ran";
    EXPECT_EQ(pavo_jobs::background_running(), 0u);
    // The stopped server answers nothing: a request fails instead of waiting.
    EXPECT_FALSE(test_support::failure_text([&] { client.request("ping", Value(Dict()), 30); }).empty());
}

TEST(StdioMcp, ConfigurationErrors) {
    EXPECT_THROW(StdioMcp(Dict{{"args", List{}}}, base_env()), pavo_base::NotFoundError);
    // A program that cannot be started fails in the constructor, before any request.
    EXPECT_THROW(StdioMcp(Dict{{"command", "/no/such/program"}}, base_env()), std::system_error);
    StdioMcp client(
        Dict{{"command", "node"}, {"args", List{fixture("raw_server.mjs").string()}}, {"startup_timeout_sec", "abc"}},
        base_env());
    // The bad timeout does not stop the construction above; it is converted, and fails, when the
    // tools are asked for.
    EXPECT_EQ(test_support::failure_text([&] { client.tools(); }), "could not convert string to float: 'abc'");
}

namespace {

// Puts quotes around the path for a TOML string but escapes nothing, so the path must hold no
// quote or backslash.
std::string quoted(const fs::path& p) {
    return "\"" + p.string() + "\"";
}

// A private folder with one config file, removed with the object. Anything that reads the file has
// to do so while the object lives.
struct FlatConfig {
    FlatConfig() {
        // The process id separates test programs running at once, and the serial separates objects
        // within one: the second object of process 4321 gets flat-mcp-4321-2.
        dir = fs::temp_directory_path() / ("flat-mcp-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        fs::create_directories(dir);
    }
    ~FlatConfig() { fs::remove_all(dir); }
    fs::path write(const std::string& text) {
        const fs::path file = dir / "config.toml";
        // The temporary stream closes at the semicolon, so the text is on disk before the path is
        // returned. Writing again replaces the earlier text.
        std::ofstream(file) << text;
        return file;
    }
    static inline int serial = 0;
    fs::path dir;
};

// The extra lines follow args, inside the same table, because a TOML key belongs to the last
// header above it. For the same reason a top-level key such as model must come before the first
// entry.
std::string sdk_entry(const char* name, const std::string& extra = "") {
    return std::string("[mcp_servers.") + name + "]\ncommand = \"node\"\nargs = [" +
           quoted(fixture("fixture_server.mjs")) + "]\n" + extra + "\n";
}

} // namespace

TEST(FlatMcpTools, OffersFilteredToolsUnderFlatNamesAndAnswersCalls) {
    FlatConfig cfg;
    const std::string everything = peer_cli::package("@modelcontextprotocol/server-everything/dist/index.js").string();
    // Each server covers one rule. In pavo_media the tool slow is both enabled and disabled, and
    // disabled wins, leaving alpha. The fixture loses three of its six tools and keeps alpha,
    // fails and slow. The server everything keeps only echo. A server without a command and one
    // that does not answer within 0.5 seconds offer nothing, yet neither fails the start, as they
    // are not marked required.
    const fs::path file = cfg.write(
        "model = \"agnes-3.0-flash\"\n" +
        sdk_entry("pavo_media", "enabled_tools = [\"alpha\", \"slow\"]\ndisabled_tools = [\"slow\"]") +
        sdk_entry("fixture", "disabled_tools = [\"exits\", \"samples\", \"pinger\"]\ntool_timeout_sec = \"0.5\"") +
        "[mcp_servers.everything]\ncommand = \"node\"\nargs = [\"" + everything +
        "\", \"stdio\"]\nenabled_tools = [\"echo\"]\n" + "[mcp_servers.nocommand]\nargs = [\"x\"]\n" +
        "[mcp_servers.silent]\ncommand = \"node\"\nargs = [" + quoted(fixture("raw_server.mjs")) +
        "]\nstartup_timeout_sec = 0.5\n");
    std::vector<Dict> asked;
    std::mutex asked_mutex;
    std::string answer = "accept";
    // The callback reads answer by reference at each call, so the test can switch from accepting
    // to declining later on.
    pavo_runtime::agent_tools::FlatMcpTools flat(file, base_env(), [&](const Dict& request) {
        std::lock_guard lock(asked_mutex);
        asked.push_back(request);
        return answer;
    });
    const List specs = flat.start();
    std::vector<std::string> offered;
    for (const Value& s : specs) offered.push_back(s.get("name").as_string());
    // Tools of pavo_media keep their bare name, while others become pavo_<server>_<tool>. That
    // keeps the two alpha tools apart. The order follows the servers in the file, then the tools
    // of each.
    EXPECT_EQ(offered, (std::vector<std::string>{"alpha", "pavo_fixture_alpha", "pavo_fixture_fails",
                                                 "pavo_fixture_slow", "pavo_everything_echo"}));
    EXPECT_EQ(specs[0].get("description"), Value("the alpha tool"));
    EXPECT_EQ(specs[0].as_dict().keys(), (std::vector<std::string>{"name", "description", "inputSchema"}));

    auto call = [&](const char* name, Value arguments = {}) {
        Dict params{{"tool", name}};
        // Without arguments the key is left out altogether, which is not the same as sending null.
        // The answer "alpha got {}" below shows that the server then receives an empty object.
        if (!arguments.is_null()) params.set("arguments", arguments);
        const Dict reply = flat.call(params);
        return std::make_pair(reply.get("success").as_bool(),
                              reply.get("contentItems").as_list()[0].get("text").as_string());
    };
    EXPECT_EQ(call("alpha"),
              std::make_pair(true, std::string(R"({"content": [{"type": "text", "text": "alpha got {}"}]})")));
    EXPECT_EQ(asked.back().keys(), (std::vector<std::string>{"method", "command", "reason"}));
    EXPECT_EQ(asked.back().get("command"), Value("alpha"));
    EXPECT_EQ(call("pavo_everything_echo", Value(Dict{{"message", "hé"}})).second,
              R"({"content": [{"type": "text", "text": "Echo: hé"}]})");
    // A result with isError set is reported as success false.
    EXPECT_FALSE(call("pavo_fixture_fails").first);
    // The tool wants 5000 ms but tool_timeout_sec allows 0.5 seconds, given as a string that is
    // accepted as a number. A timeout yields an empty text, not an exception.
    EXPECT_EQ(call("pavo_fixture_slow", Value(Dict{{"ms", 5000}})), std::make_pair(false, std::string()));
    // An unknown tool must fail before anyone is asked to approve it, so the count stays the same.
    const std::size_t approvals = asked.size();
    EXPECT_EQ(call("nope"), std::make_pair(false, std::string("'nope'")));
    EXPECT_EQ(asked.size(), approvals);
    answer = "decline";
    EXPECT_EQ(call("alpha"), std::make_pair(false, std::string("Tool execution was not approved")));
    flat.close();
    flat.close();
}

TEST(FlatMcpTools, ARequiredServerThatFailsStopsTheStart) {
    FlatConfig cfg;
    // The same silent server that is passed over elsewhere is now required, so its timeout of 0.5
    // seconds ends the start. It comes second, so that a server is already running when the
    // failure happens.
    const fs::path file =
        cfg.write(sdk_entry("first") + "[mcp_servers.silent]\ncommand = \"node\"\nargs = [" +
                  quoted(fixture("raw_server.mjs")) + "]\nstartup_timeout_sec = 0.5\nrequired = true\n");
    pavo_runtime::agent_tools::FlatMcpTools flat(file, base_env(), [](const Dict&) { return std::string("accept"); });
    EXPECT_THROW(flat.start(), pavo_runtime::agent_tools::McpTimeout);
    // Every started server was asked to stop: a call to the first one fails.
    const Dict reply = flat.call(Dict{{"tool", "pavo_first_alpha"}});
    EXPECT_EQ(reply.get("success"), Value(false));

    // A server whose program cannot start fails the start, required or not,
    // and the servers started before it are stopped.
    FlatConfig unstartable;
    // No required key here: a program that cannot be started is treated more strictly than one
    // that starts and stays silent.
    pavo_runtime::agent_tools::FlatMcpTools broken(
        unstartable.write(sdk_entry("first") + "[mcp_servers.gone]\ncommand = \"/no/such/program\"\n"), base_env(),
        [](const Dict&) { return std::string("accept"); });
    EXPECT_THROW(broken.start(), std::system_error);
    EXPECT_EQ(broken.call(Dict{{"tool", "pavo_first_alpha"}}).get("success"), Value(false));

    FlatConfig none;
    pavo_runtime::agent_tools::FlatMcpTools empty(none.write("model = \"x\"\n"), base_env(),
                                                  [](const Dict&) { return std::string("accept"); });
    // A config without servers is valid and offers no tools.
    EXPECT_TRUE(empty.start().empty());
    // A missing file is reported by the constructor already, so start is never reached.
    EXPECT_THROW(pavo_runtime::agent_tools::FlatMcpTools(none.dir / "missing.toml", base_env(), {}), std::system_error);
}

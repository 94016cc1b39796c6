// The real Codex app-server (npm @openai/codex, pinned) offered the flat MCP
// tools as dynamic tools: the model of a scripted Responses server calls one,
// the app-server asks this program, the call reaches the MCP server, and its
// answer goes back to the model.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "testing/ci_skip.h"
#include "pavo_base/json.h"
#include "pavo_runtime/agent_tools/flat_mcp_tools.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/process_watch.h"
#include "testing/temp_env.h"
#include "tests/support/peer_cli.h"
#include "tests/support/peer_model_streams.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using testing_support::HttpServer;
using testing_support::RecordedRequest;

namespace {

// JSON lines with the app-server over its standard input and output.
class LineClient {
public:
    // Keeps only a reference, so the child must outlive this client.
    explicit LineClient(testing_support::ChildProcess& child) : child_(child) {}
    // The newline ends the message: the peer reads one JSON value per line, so without it the peer
    // would go on waiting for the rest.
    void send(const Value& message) { child_.write_stdin(pavo_base::to_json(message) + "\n"); }
    // The next message, waiting up to `seconds`.
    std::optional<Dict> next(double seconds) {
        // The limit is fixed once on the steady clock, so skipped lines do not extend the wait and
        // a change of the wall clock does not bend it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < limit) {
            // The text holds all output since the start, so the search begins at offset_. A last
            // line still without its newline is left for a later round rather than parsed half
            // written.
            const std::string out = child_.stdout_text();
            const auto nl = out.find('\n', offset_);
            if (nl != std::string::npos) {
                const std::string line = out.substr(offset_, nl - offset_);
                // Moved on before parsing, so a line that is not a JSON object is skipped once and
                // cannot be read again forever.
                offset_ = nl + 1;
                if (auto v = pavo_base::parse_json(line); v && v->is_dict()) return v->as_dict();
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

private:
    testing_support::ChildProcess& child_;
    // Index of the first character of the child's output that no call of next has consumed. It
    // only grows, and always sits just after a newline or at 0.
    std::size_t offset_ = 0;
};

} // namespace

TEST(CodexFlatTools, AToolCallOfTheModelReachesTheMcpServerAndReturns) {
    const fs::path codex = peer_cli::codex();
    const fs::path sdk = peer_cli::package("@modelcontextprotocol/sdk");
    if (!fs::exists(codex) || !fs::exists(sdk))
        SKIP_UNLESS_CI() << "scripts/install-deps installs Codex and the MCP SDK";
    // Declared first, so it looks last: Codex, the MCP server and what they
    // started are all gone when the test ends.
    struct AllGone {
        testing_support::StartedProcesses started;
        // Runs after every later local is destroyed, so a process that outlives its owner shows up
        // here as a survivor.
        ~AllGone() { EXPECT_EQ(started.survivors(), std::vector<std::string>()); }
    } all_gone;
    testing_support::TempDir dir;
    HttpServer upstream;
    // Atomic because the handler may run on a thread of the HTTP server. The first request sees 0
    // and gets the tool call; later ones see 1 or more and get the final text, which ends the
    // turn.
    std::atomic<int> calls{0};
    upstream.on("POST", "/v1/responses", [&](const RecordedRequest&) {
        if (calls++ == 0)
            return peer_model::responses_item(peer_model::function_call("pavo_fixture_alpha", Dict{{"x", 41}}));
        return peer_model::responses_answer("DONE");
    });

    const fs::path server = fs::path(std::getenv("PROJECT_SOURCE_DIR")) /
                            "desktop/tests/pavo_runtime/agent_tools/flat_mcp/fixtures/fixture_server.mjs";
    const fs::path home = dir.path() / "codex-home";
    fs::create_directories(home);
    // The stream is a temporary that closes at the semicolon, so the file is complete before
    // FlatMcpTools or Codex opens it. Both read this one file: enabled = false is there for Codex,
    // while the flat tools still offer the fixture's alpha, as the call below needs.
    std::ofstream(home / "config.toml") << "model = \"agnes-3.0-flash\"\nmodel_provider = \"scripted\"\n"
                                        << "[model_providers.scripted]\nname = \"scripted\"\nbase_url = \""
                                        << upstream.url("/v1")
                                        << "\"\nwire_api = \"responses\"\nenv_key = \"SCRIPTED_KEY\"\n"
                                        << "[mcp_servers.fixture]\ncommand = \"node\"\nargs = [\"" << server.string()
                                        << "\"]\nenabled = false\n";
    pavo_runtime::agent_tools::FlatMcpTools::Environment env;
    for (const char* name : {"PATH", "HOME"})
        if (const char* v = std::getenv(name)) env.emplace_back(name, v);
    env.emplace_back("MCP_SDK_DIR", sdk.string());
    std::vector<Dict> approvals;
    // The callback writes to approvals by reference, so approvals is declared before flat and
    // outlives it.
    pavo_runtime::agent_tools::FlatMcpTools flat(home / "config.toml", env, [&](const Dict& request) {
        approvals.push_back(request);
        return std::string("accept");
    });
    const List specs = flat.start();
    ASSERT_FALSE(specs.empty());

    testing_support::ChildProcess child(
        {.argv = {codex.string(), "app-server"},
         .env = {{"CODEX_HOME", home.string()}, {"SCRIPTED_KEY", "sk-scripted"}, {"NO_PROXY", "127.0.0.1"}},
         .cwd = dir.path()});
    LineClient client(child);
    client.send(
        Value(Dict{{"id", 1},
                   {"method", "initialize"},
                   {"params", Dict{{"clientInfo", Dict{{"name", "pavo"}, {"title", "Pavo"}, {"version", "1.0.0"}}},
                                   {"capabilities", Dict{{"experimentalApi", true}}}}}}));
    // Reads on until the reply with this id arrives and drops everything before it. The check for
    // "method" matters because the app-server numbers its own requests too: one with id 2 is not
    // the answer to our request 2. The 120 seconds apply to each message, not to the whole wait.
    auto answer_of = [&](std::int64_t id) -> std::optional<Dict> {
        while (auto m = client.next(120)) {
            if (m->get("id") == Value(id) && !m->contains("method")) return m;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(answer_of(1)) << child.stderr_text();
    // A notification: it has no id, so no answer is awaited.
    client.send(Value(Dict{{"method", "initialized"}}));
    client.send(Value(Dict{{"id", 2},
                           {"method", "thread/start"},
                           {"params", Dict{{"model", "agnes-3.0-flash"},
                                           {"modelProvider", "scripted"},
                                           {"cwd", dir.path().string()},
                                           {"approvalPolicy", "never"},
                                           {"sandbox", "workspace-write"},
                                           {"dynamicTools", specs}}}}));
    const auto thread = answer_of(2);
    ASSERT_TRUE(thread) << child.stderr_text();
    ASSERT_FALSE(thread->contains("error")) << pavo_base::to_json(Value(*thread));
    // The app-server chooses the thread id, and turn/start has to name it.
    const std::string thread_id = pavo_base::text_form(thread->get("result").get("thread").get("id"));
    client.send(Value(Dict{
        {"id", 3},
        {"method", "turn/start"},
        {"params", Dict{{"threadId", thread_id}, {"input", List{Dict{{"type", "text"}, {"text", "Use the tool"}}}}}}}));
    bool tool_called = false, completed = false;
    // Answers the app-server's requests until the turn ends. Notifications other than
    // turn/completed match no branch and are passed over. A silence of 180 seconds fails the test
    // with the child's error output.
    while (!completed) {
        auto m = client.next(180);
        ASSERT_TRUE(m) << child.stderr_text();
        const std::string method = pavo_base::text_form(m->get("method"));
        if (method == "item/tool/call" && m->contains("id")) {
            tool_called = true;
            const Value params = m->get("params");
            // Runs the whole call, approval included, before the next message is read. Params that
            // are not an object become an empty one, as as_dict needs an object.
            const Dict reply = flat.call(params.is_dict() ? params.as_dict() : Dict());
            client.send(Value(Dict{{"id", m->get("id")}, {"result", reply}}));
        } else if (method == "turn/completed") {
            completed = true;
        } else if (m->contains("id") && m->contains("method")) {
            // Any other request also gets a reply under its own id, since the turn could otherwise
            // stall waiting for it.
            client.send(Value(Dict{{"id", m->get("id")}, {"result", Dict{{"decision", "accept"}}}}));
        }
    }
    EXPECT_TRUE(tool_called);
    // Asserted, not expected, because the next line indexes the first entry.
    ASSERT_EQ(approvals.size(), 1u);
    EXPECT_EQ(approvals[0].get("command"), Value("pavo_fixture_alpha"));
    ASSERT_GE(upstream.request_count(), 2u);
    // The second request to the model carries the tool's output. "alpha got" appears nowhere in
    // the scripted stream, so it must come from the MCP server. Short fragments are searched
    // because the answer is JSON nested in a JSON string, where its quotes are escaped.
    const std::string second = upstream.requests()[1].body;
    EXPECT_NE(second.find("alpha got"), std::string::npos) << second.substr(0, 2000);
    EXPECT_NE(second.find("41"), std::string::npos);
    flat.close();
}

// The OpenCode adapter against a scripted loopback server standing in for
// OpenCode: the configuration file and environment, server access, sessions
// and the turn's endings (stream end, crash, deadline, abort, refusals).
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "opencode_fixture.h"
#include "pavo_base/json.h"
#include "pavo_documents/officecli_adapter.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "pavo_runtime/core/reasoning_policy.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "testing/http_server.h"
#include "tests/pavo_runtime/core/agents/fake_agent_window.h"
#include "tests/support/gui_stand_in_agent.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_runtime::core::ModelCredentials;
using pavo_state::AgentSession;
using pavo_state::AgentSessionRef;
using testing_support::HttpServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

namespace {

// Each replacement moves `pos` past the text just put in, so `to` may contain `from` without being
// replaced again: "a" to "aa" in "aba" gives "aabaa" and ends. `from` must not be empty, because
// an empty string is found at every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// One server-sent event: the blank line made by the second newline ends it, and without it a
// reader would go on collecting lines for the same event.
std::string data(const std::string& json) {
    return "data: " + json + "\n\n";
}

// An event stream that says the server is up, then stays open with nothing more.
ScriptedResponse connected_then_quiet() {
    // With the stall ending the connection does not close, so a turn reading this stream ends by
    // something else: its deadline, a stop or the death of the server process.
    return ScriptedResponse::sse({{data(R"({"type":"server.connected"})")}}).then(ScriptedResponse::Ending::stall);
}

// A scripted OpenCode: health, a session, the event stream and snapshots.
struct ScriptedOpenCode {
    // The routes are registered first and the adapter is handed the port last, so no request of
    // the adapter can meet a server without its script. A test that needs an event stream adds
    // "/event" itself.
    explicit ScriptedOpenCode(opencode_test::Fixture& f,
                              ScriptedResponse abort_answer = ScriptedResponse::json(200, "true"))
        : fixture(f) {
        server.on("GET", "/global/health", ScriptedResponse::json(200, R"({"healthy":true})"));
        // The id is read at each request, so `answer_sessions_with` changes later answers without
        // registering the route again. The lock is there because the test may change the id while
        // the server is answering.
        server.on("POST", "/session", [this](const RecordedRequest&) {
            std::lock_guard lock(mutex);
            // The id is pasted between two raw strings: s2 gives {"id":"s2"}. Nothing is escaped,
            // so an id with a quote in it would break the JSON.
            return ScriptedResponse::json(200, R"({"id":")" + next_session + R"("})");
        });
        // The prompt, abort and message routes exist for s1 alone. A test that has s2 handed out
        // can check the session's creation but has no script for a turn in it.
        server.on("POST", "/session/s1/prompt_async", ScriptedResponse::text(204, ""));
        server.on("POST", "/session/s1/abort", std::move(abort_answer));
        // The default member initializers run before the constructor's body, so `snapshot` already
        // holds its text here although it is declared last.
        server.on("GET", "/session/s1/message", ScriptedResponse::json(200, snapshot));
        // The adapter watches a process as well as a port. A long sleep plays the process, so a
        // test can end it while the HTTP server goes on answering.
        sleeper = pavo_process::OwnedProcess::spawn({.argv = {"sleep", "600"}});
        f.adapter->adopt_server_for_tests(sleeper, server.port(), "pw-test");
    }
    // In the "server dies" case the process has already been ended by the test, and this is then a
    // second call for the same process.
    ~ScriptedOpenCode() { pavo_process::terminate_owned_process(sleeper); }
    // The path is compared whole and without the query: "/session" matches
    // "/session?directory=..." but not "/session/s1/abort". The requests are copied out, so the
    // result stays as it was while further requests arrive.
    std::vector<RecordedRequest> requests_to(const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (const auto& r : server.requests())
            if (r.path() == path) out.push_back(r);
        return out;
    }
    // The conversation's record names session s1, and the event stream says
    // the server is up, then stays quiet.
    void quiet_session_on_record() {
        server.on("GET", "/event", connected_then_quiet());
        pavo_runtime::core::session_record(*fixture.app, "conv-1", "opencode").set(&AgentSession::session_id, "s1");
    }
    // Waits until a turn runs in session s1 and has sent its prompt.
    void wait_for_the_prompt() const {
        // Both conditions are needed: an active session does not yet show that the prompt has
        // reached the server, and tests count the prompts from here on. Call it from another
        // thread than the one in `send_message`, which does not return until the turn ends.
        while (!fixture.adapter->session_active("s1") || requests_to("/session/s1/prompt_async").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Takes effect from the next POST to "/session"; ids already given out stay as they are in the
    // conversation's record.
    void answer_sessions_with(std::string id) {
        std::lock_guard lock(mutex);
        next_session = std::move(id);
    }
    // Held by reference, so the fixture has to be declared before this object in a test and so
    // outlives it.
    opencode_test::Fixture& fixture;
    // The mutex and `next_session` are declared before `server` and are therefore destroyed after
    // it. The session handler uses both, so moving them below `server` would take them away while
    // the server still exists.
    std::mutex mutex;
    std::string next_session = "s1";
    HttpServer server;
    std::shared_ptr<pavo_process::OwnedProcess> sleeper;
    // The two token numbers differ on purpose of the checks: 1234 is expected as the count
    // reported with the turn's end, 900 as the input recorded for the session. The text also
    // differs from what a stream sends, which shows where the final answer came from.
    std::string snapshot =
        R"([{"info":{"id":"a1","role":"assistant","tokens":{"total":1234,"input":900}},"parts":[{"type":"text","text":"Snapshot answer"}]}])";
};

using runtime_agent_host::Events;

// A turn of conv-1 that resumes session s1, with its copy of the state.
pavo_runtime::core::TurnRequest resumed_turn(opencode_test::Fixture& f) {
    return f.turn_for(Dict{{"native_session_id", "s1"}});
}

} // namespace

// The configuration must match a stored file once the paths of this machine are replaced by marks,
// and the child's environment must match the list below. The key may appear in the environment but
// not in the file.
TEST(OpenCodeConfig, FileAndEnvironmentMatchTheirGoldens) {
    opencode_test::Fixture f;
    const ModelCredentials credentials{.api_key = "sk-test-secret-key-123", .base_url = "http://gateway.example/v1/"};
    f.adapter->write_official_config(credentials);
    const std::string text = testing_support::read_file(f.adapter->config_root() / "opencode.json");
    // Looked for in the raw text, before any replacing and before the golden file can be
    // rewritten, so a leaked key is reported by this check itself.
    EXPECT_EQ(text.find("sk-test-secret-key-123"), std::string::npos);
    const auto launch = pavo_runtime::agent_tools::media_mcp_launch(*f.app->conversation_runtime_state());
    // The program's path is replaced before its folder. If the program lies inside that folder,
    // replacing the folder first would change the longer path, and "<pavo>" would never be put in.
    std::string normalized = replace_all(text, launch.command[0], "<pavo>");
    normalized = replace_all(normalized, launch.cwd.string(), "<program>");
    normalized = replace_all(normalized, f.dir.path().string(), "<tmp>");
    normalized = replace_all(normalized, opencode_test::data_home().string(), "<data>");
    // PROJECT_SOURCE_DIR has to be set for this test, since a path cannot be built from the null
    // pointer that `getenv` gives for an unset name.
    const fs::path golden = fs::path(std::getenv("PROJECT_SOURCE_DIR")) /
                            "desktop/tests/pavo_runtime/opencode/opencode_agent/golden/opencode.json";
    // With this variable set the golden file is written first and the comparison then reads the
    // same text back, so such a run updates the file and proves nothing about it.
    if (std::getenv("OPENCODE_UPDATE_GOLDEN")) testing_support::write_file(golden, normalized);
    EXPECT_EQ(normalized, testing_support::read_file(golden));

    // Settings of other agents are put in the caller's environment so that the loop below can show
    // that they are not handed down to the child.
    f.env.set("CODEX_HOME", "/somewhere/codex");
    f.env.set("BRINDLE_CONFIG_DIR", "/somewhere/brindle");
    std::string env_text;
    for (const auto& [k, v] : f.adapter->child_env("sk-test-secret-key-123")) {
        EXPECT_NE(k, "CODEX_HOME");
        EXPECT_NE(k, "BRINDLE_CONFIG_DIR");
        // The selected variables are joined in the order `child_env` lists them, so the expected
        // text fixes that order too. Variables outside this selection may change without failing
        // the test, apart from the two checked above.
        if (k == "HOME" || k.starts_with("XDG_") || k.starts_with("OPENCODE_SERVER") || k == "OPENCODE_CONFIG_DIR" ||
            k == "PAVO_AGENT_API_KEY" || k == "TEMP" || k == "TMP" || k == "USERPROFILE" || k == "NO_PROXY" ||
            k == "no_proxy")
            env_text += k + "=" + replace_all(v, f.dir.path().string(), "<tmp>") + "\n";
    }
    EXPECT_EQ(env_text, "HOME=<tmp>/conversation/opencode/home\n"
                        "USERPROFILE=<tmp>/conversation/opencode/home\n"
                        "XDG_CONFIG_HOME=<tmp>/conversation/opencode/config\n"
                        "XDG_DATA_HOME=<tmp>/conversation/opencode/sessions\n"
                        "XDG_CACHE_HOME=<tmp>/conversation/opencode/cache\n"
                        "XDG_STATE_HOME=<tmp>/conversation/opencode/state\n"
                        "OPENCODE_CONFIG_DIR=<tmp>/conversation/opencode/config/opencode\n"
                        "OPENCODE_SERVER_USERNAME=opencode\n"
                        "OPENCODE_SERVER_PASSWORD=\n"
                        "PAVO_AGENT_API_KEY=sk-test-secret-key-123\n"
                        "TEMP=<tmp>/conversation/opencode/temp\n"
                        "TMP=<tmp>/conversation/opencode/temp\n"
                        "NO_PROXY=127.0.0.1,localhost\n"
                        "no_proxy=127.0.0.1,localhost\n");
}

// The build ships the Office tool; OpenCode is given it as its "pavo_office"
// MCP server, the same program the document service runs.
TEST(OpenCodeConfig, TheOfficeToolThatTheBuildShipsIsOffered) {
    opencode_test::Fixture f;
    const fs::path officecli = pavo_documents::OfficeCliAdapter().binary();
    // Stops the test here if the tool is not in the build; the checks after it would otherwise
    // fail for a less obvious reason.
    ASSERT_TRUE(fs::is_regular_file(officecli)) << officecli;
    f.adapter->write_official_config({.api_key = "k", .base_url = "http://x/v1"});
    const auto config = pavo_base::parse_json(testing_support::read_file(f.adapter->config_root() / "opencode.json"));
    ASSERT_TRUE(config);
    const pavo_base::Value office = config->get("mcp").get("pavo_office");
    ASSERT_TRUE(office.is_dict()) << testing_support::read_file(f.adapter->config_root() / "opencode.json");
    // The command is a list of the program and its argument, not one line of text, so a path with
    // spaces needs no quoting.
    EXPECT_EQ(office.get("command"), Value(List{officecli.string(), "mcp"}));
    EXPECT_EQ(office.get("enabled"), Value(true));
    // The HOME given to the tool must already exist on disk once the configuration has been
    // written, not merely be named in it.
    EXPECT_TRUE(fs::is_directory(office.get("environment").get("HOME").as_string()));
}

// The mode is trimmed and compared without regard to case: " Responses " selects "@ai-sdk/openai".
// An explicit package wins over the mode, as " my-pkg " does over "responses". A package of blanks
// still counts as set and is written as an empty name rather than falling back to the default.
TEST(OpenCodeConfig, ProviderPackageFollowsTheApiMode) {
    opencode_test::Fixture f;
    const ModelCredentials credentials{.api_key = "k", .base_url = "http://x/v1"};
    struct Case {
        std::optional<std::string> mode, npm;
        std::string expected;
    } cases[] = {
        {std::nullopt, std::nullopt, R"("npm": "@ai-sdk/openai-compatible")"},
        {" Responses ", std::nullopt, R"("npm": "@ai-sdk/openai")"},
        {"chat_completions", std::nullopt, R"("npm": "@ai-sdk/openai-compatible")"},
        {"responses", " my-pkg ", R"("npm": "my-pkg")"},
        {std::nullopt, "   ", R"("npm": "")"},
    };
    for (const auto& c : cases) {
        // Both variables are set in each round, and `nullopt` removes one, so no value of the case
        // before is left to influence this one.
        f.env.set("PAVO_OPENCODE_API_MODE", c.mode);
        f.env.set("PAVO_OPENCODE_PROVIDER_NPM", c.npm);
        // This is a search in the text, so the expected strings depend on how the JSON is written,
        // including the space after the colon.
        EXPECT_NE(f.adapter->official_config_text(credentials).find(c.expected), std::string::npos) << c.expected;
    }
}

TEST(OpenCodeAccess, RouteSignatureUrlAndRuntimeInfo) {
    using pavo_runtime::opencode::OpenCodeAgentAdapter;
    // The signature tells one model route from another: it is the cleaned base address, a bar and
    // 64 characters that stand for the key.
    const auto sig = [](const char* base, const char* key) {
        return OpenCodeAgentAdapter::route_signature({.api_key = key, .base_url = base});
    };
    EXPECT_EQ(sig(" http://a/v1// ", "k"), sig("http://a/v1", "k"));
    EXPECT_NE(sig("http://a/v1", "k"), sig("http://a/v1", "k2"));
    // The address contains no letter k, so finding one would mean that the key itself had been put
    // into the signature.
    EXPECT_EQ(sig("http://a/v1", "k").find('k'), std::string::npos);
    EXPECT_EQ(sig("http://a", "").size(), std::string("http://a|").size() + 64);

    opencode_test::Fixture f;
    { f.app->state.set(&pavo_state::AccountState::workspace_path, (f.dir.path() / "Work Dir").string()); }
    // The folder's name has a space so that the address below shows its encoding: the space
    // becomes "+", and each slash of the path becomes "%2F".
    fs::create_directories(f.dir.path() / "Work Dir");
    // The folder a start or a turn takes from its copy of the state.
    f.adapter->work_in(pavo_runtime::core::turn_context_of(*f.app, "")->workspace_path());
    // The second argument asks for the working folder in the query. The path already has a "?", so
    // the folder is joined with "&".
    const std::string url = f.adapter->url("/session?x=1", true);
    EXPECT_NE(url.find("/session?x=1&directory="), std::string::npos);
    EXPECT_NE(url.find("Work+Dir"), std::string::npos);
    EXPECT_NE(url.find("%2F"), std::string::npos);
    // Without the second argument no folder is added. The port is 0 because no server has been
    // started or adopted here.
    EXPECT_EQ(f.adapter->url("/global/health"), "http://127.0.0.1:0/global/health");

    // With nothing installed the optional fields are empty, yet the three folders are still
    // listed, in this fixed order.
    const pavo_runtime::core::AgentRuntimeInfo info = f.adapter->get_runtime_info();
    EXPECT_EQ(info.agent_id, "opencode");
    EXPECT_FALSE(info.installed);
    EXPECT_FALSE(info.version.has_value());
    EXPECT_FALSE(info.executable.has_value());
    EXPECT_FALSE(info.running_pid.has_value());
    EXPECT_FALSE(info.port.has_value());
    std::vector<std::string> path_names;
    for (const auto& [name, path] : info.paths) path_names.push_back(name);
    EXPECT_EQ(path_names, (std::vector<std::string>{"data_dir", "session_dir", "config_dir"}));
    // Starting without an installation does not throw: it returns false together with the message
    // for the user, which says that OpenCode is not installed and cannot be switched to.
    const auto started = f.adapter->start(*pavo_runtime::core::turn_context_of(*f.app, ""));
    EXPECT_FALSE(started.first);
    EXPECT_EQ(started.second, "OpenCode 尚未安装，无法切换。");
}

// A plain check may answer from a remembered success, while `true` forces a request. A failure is
// not remembered, so the plain check after it asks again: one forced and one plain request make
// the 2 counted below.
TEST(OpenCodeAccess, HealthProbeCachesOnlySuccess) {
    opencode_test::Fixture f;
    HttpServer server;
    server.on("GET", "/global/health", ScriptedResponse::json(401, R"({"error":"unauthorized"})"));
    auto sleeper = pavo_process::OwnedProcess::spawn({.argv = {"sleep", "600"}});
    f.adapter->adopt_server_for_tests(sleeper, server.port(), "pw");
    EXPECT_TRUE(f.adapter->health_check()); // adopted as ready: no request
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(f.adapter->health_check(true));
    EXPECT_FALSE(f.adapter->health_check());
    EXPECT_EQ(server.request_count(), 2u);
    const auto auth = server.requests()[0].header("Authorization");
    ASSERT_TRUE(auth);
    EXPECT_EQ(*auth, "Basic b3BlbmNvZGU6cHc="); // opencode:pw
    pavo_process::terminate_owned_process(sleeper);
    EXPECT_FALSE(f.adapter->health_check(true));
    EXPECT_EQ(server.request_count(), 2u); // an exited process is known without a request
}

// The conversation's record keeps one session per model. The second call finds s1 there and sends
// nothing; a high token count or another model leads to a new session.
TEST(OpenCodeSessions, CreatedOncePerModelAndRolledOverAtTheLimit) {
    opencode_test::Fixture f;
    ScriptedOpenCode oc(f);
    EXPECT_EQ(f.adapter->create_or_restore_session("conv-1", *pavo_runtime::core::turn_context_of(*f.app, "conv-1")),
              "s1");
    EXPECT_EQ(f.adapter->create_or_restore_session("conv-1", *pavo_runtime::core::turn_context_of(*f.app, "conv-1")),
              "s1");
    EXPECT_EQ(oc.requests_to("/session").size(), 1u);
    const auto created = oc.requests_to("/session")[0];
    // The body is compared as text, so the space after the colon matters here as well.
    EXPECT_EQ(created.body, R"({"title": "Pavo conv-1"})");
    EXPECT_NE(created.query().find("directory="), std::string::npos);

    AgentSessionRef record = pavo_runtime::core::session_record(*f.app, "conv-1", "opencode");
    // 64000 recorded input tokens are enough to make the next call leave s1. The server is then
    // told to answer s2, or the new session could not be told from the old one.
    record.ensure_open(&AgentSession::input_tokens_by_session).set("s1", 64000);
    oc.answer_sessions_with("s2");
    EXPECT_EQ(f.adapter->create_or_restore_session("conv-1", *pavo_runtime::core::turn_context_of(*f.app, "conv-1")),
              "s2");
    {
        // After the rollover the record remembers the session that was left and the count that
        // caused it, and the entry for the model points to the new session.
        EXPECT_EQ(record.get(&AgentSession::last_rolled_over_session_id), std::optional<std::string>("s1"));
        EXPECT_EQ(record.get(&AgentSession::last_rollover_input_tokens), std::optional<pavo_state::Number>(64000));
        EXPECT_EQ(record.raw(&AgentSession::sessions_by_model).get("glm-5.3"), Value("s2"));
    }
    oc.answer_sessions_with("");
    { f.app->state.set(&pavo_state::AccountState::active_model, "kimi-k3"); }
    // The new active model has no session in the record, so the call has to create one. The error
    // names HTTP 200: a successful status does not suffice when the answer gives no usable id.
    try {
        f.adapter->create_or_restore_session("conv-1", *pavo_runtime::core::turn_context_of(*f.app, "conv-1"));
        FAIL() << "no error";
    } catch (const pavo_runtime::core::AgentRuntimeError& e) {
        EXPECT_STREQ(e.what(), "OpenCode 创建 Session 失败（HTTP 200）。");
    }
}

// The session a worker made for a conversation is written into that
// conversation's record when the window takes it, though the user has shown
// another conversation and picked another model meanwhile.
TEST(OpenCodeSessions, ASessionMadeOnAWorkerLandsInItsConversationAfterTheUserMovedOn) {
    opencode_test::Fixture f;
    ScriptedOpenCode oc(f);
    runtime_agent_host::ManagerWindow w;
    w.manager = pavo_runtime::core::AgentRuntimeManager::create(
        *f.app, w.window,
        {{"codex", std::make_shared<test_support::StandInAgent>(*f.app, "codex")},
         {"opencode", f.adapter},
         {"hermes", std::make_shared<test_support::StandInAgent>(*f.app, "hermes")}});
    f.app->set_agent_runtime(w.manager);
    f.app->state.set(&pavo_state::AccountState::active_session_id, "conv-1");
    // Taken while conv-1 is shown and glm-5.3 is active. The worker uses this copy, which is why
    // the later changes of the state do not touch what it made.
    const auto context = pavo_runtime::core::turn_context_of(*f.app, "conv-1");
    std::string made;
    std::thread worker([&] { made = f.adapter->create_or_restore_session("conv-1", *context); });
    // Joining first means the session exists and `made` can be read, while the write to the record
    // still waits for the window.
    worker.join();
    f.app->state.set(&pavo_state::AccountState::active_session_id, "conv-2");
    f.app->state.set(&pavo_state::AccountState::active_model, "kimi-k3");
    EXPECT_EQ(pavo_runtime::core::stored_session_id(*f.app, "conv-1", "opencode"), "") << "written by the window only";
    // Runs the work queued for the window, on this thread. The record of conv-1 is filled here and
    // not before.
    w.window.pump();
    const AgentSessionRef record = pavo_runtime::core::session_record(*f.app, "conv-1", "opencode");
    EXPECT_EQ(made, "s1");
    EXPECT_EQ(record.text(&AgentSession::session_id), "s1");
    EXPECT_EQ(record.text(&AgentSession::model), "glm-5.3");
    EXPECT_EQ(record.raw(&AgentSession::sessions_by_model).get("glm-5.3"), Value("s1"));
    // A new session gets an entry of 0 input tokens, so its count towards the limit starts afresh.
    EXPECT_EQ(record.raw(&AgentSession::input_tokens_by_session).get("s1"), Value(0));
    EXPECT_EQ(pavo_runtime::core::stored_session_id(*f.app, "conv-2", "opencode"), "");
    // The manager is shut down and the app's hold on it is released while the window and the
    // fixture still exist.
    w.manager->shutdown();
    f.app->set_agent_runtime(nullptr);
}

// A part's type decides which event its text becomes: p1 is announced as reasoning, so "think" is
// reported as thinking. The delta of p2 comes before its type is known and is held back until the
// update says "text".
TEST(OpenCodeTurn, StreamsTheAnswerAndTakesTextAndTokensFromTheSnapshot) {
    opencode_test::Fixture f;
    ScriptedOpenCode oc(f);
    oc.server.on(
        "GET", "/event",
        ScriptedResponse::sse(
            {{data(R"({"type":"server.connected","properties":{}})")},
             {data(
                  R"({"type":"message.part.updated","properties":{"sessionID":"s1","part":{"id":"p1","type":"reasoning","text":""}}})"),
              std::chrono::milliseconds(300)},
             {data(R"({"type":"message.part.delta","properties":{"sessionID":"s1","partID":"p1","delta":"think"}})")},
             {data(R"({"type":"message.part.delta","properties":{"sessionID":"s1","partID":"p2","delta":"Hi"}})")},
             {data(
                 R"({"type":"message.part.updated","properties":{"sessionID":"s1","part":{"id":"p2","type":"text","text":"Hi there"}}})")},
             {data(R"({"type":"session.idle","properties":{"sessionID":"s1"}})")}})
            .then(ScriptedResponse::Ending::stall));
    Events events;
    // The blanks around the id are trimmed: the prompt is expected at "/session/s1/prompt_async".
    Dict message{{"native_session_id", " s1 "}, {"response_language", "en"}};
    const auto result = f.adapter->send_message("conv-1", "hello", f.turn_for(message), events.callback());
    EXPECT_TRUE(result.ok) << result.content;
    // The stream's text was "Hi there", but the final answer is taken from the messages read back
    // from the server.
    EXPECT_EQ(result.content, "Snapshot answer");
    EXPECT_EQ(events.tokens_used, 1234) << "the run's count goes with its end";
    // "Hi" waits for its part's type; the update releases it and then the rest.
    EXPECT_EQ(events.types(), (std::vector<std::string>{"agent.started", "agent.thinking", "agent.message.delta",
                                                        "agent.message.delta", "agent.completed"}));
    // The update carries the whole text "Hi there". As "Hi" has already been passed on, only the
    // rest, " there", follows as the second delta.
    EXPECT_EQ(events.list[3].second.get("delta"), Value(" there"));
    const auto prompt = oc.requests_to("/session/s1/prompt_async");
    ASSERT_EQ(prompt.size(), 1u);
    const Value body = *pavo_base::parse_json(prompt[0].body);
    EXPECT_EQ(body.get("model").get("modelID"), Value("glm-5.3"));
    EXPECT_EQ(body.get("parts").as_list()[0].get("text"), Value("hello"));
    // The key is left out altogether, not sent with an empty value.
    EXPECT_FALSE(body.as_dict().contains("variant"));
    EXPECT_TRUE(
        body.get("system").as_string().starts_with("Pavo runtime facts for this turn: Agent=OpenCode; Model=glm-5.3"));
    // What the adapter keeps for a running turn, the decoding maps, the active session and the
    // open stream, must be gone once `send_message` has returned, or it would grow from turn to
    // turn.
    EXPECT_EQ(f.adapter->decoding_map_sizes(), 0u);
    EXPECT_FALSE(f.adapter->session_active("s1"));
    EXPECT_EQ(f.adapter->open_streams(), 0u);
    EXPECT_EQ(pavo_runtime::core::session_record(*f.app, "conv-1", "opencode")
                  .raw(&AgentSession::input_tokens_by_session)
                  .get("s1"),
              Value(900));
    // A stop after the turn has ended still reaches the session the
    // conversation's record holds (the session the turn went to).
    ASSERT_TRUE(oc.requests_to("/session/s1/abort").empty());
    pavo_runtime::core::session_record(*f.app, "conv-1", "opencode").set(&AgentSession::session_id, "s1");
    f.adapter->abort("conv-1");
    EXPECT_EQ(oc.requests_to("/session/s1/abort").size(), 1u);
}

// A turn posts the state's chat model as the turn's copy of the state holds
// it, whatever the request names; the adapter's thread does not go back to
// the window's state for it (which may name another by then).
TEST(OpenCodeTurn, PostsTheStatesModelOfTheTurnsCopy) {
    opencode_test::Fixture f;
    ScriptedOpenCode oc(f);
    oc.server.on("GET", "/event",
                 ScriptedResponse::sse({{data(R"({"type":"server.connected","properties":{}})")},
                                        {data(R"({"type":"session.idle","properties":{"sessionID":"s1"}})"),
                                         std::chrono::milliseconds(300)}})
                     .then(ScriptedResponse::Ending::stall));
    { f.app->state.set(&pavo_state::AccountState::active_model, "glm-5.3"); }
    // The folder and the model are set before `resumed_turn`, because that call takes the copy of
    // the state. Set after it, they would not be part of the turn.
    fs::create_directories(f.dir.path() / "Turn Dir");
    f.app->state.set(&pavo_state::AccountState::workspace_path, (f.dir.path() / "Turn Dir").string());
    Events events;
    pavo_runtime::core::TurnRequest request = resumed_turn(f);
    // Three models are in play: glm-5.3 in the copy, kimi-k3 in the request and deepseek-v4-pro in
    // the state afterwards. The one posted shows which source was used.
    request.model = "kimi-k3";
    f.app->state.set(&pavo_state::AccountState::active_model, "deepseek-v4-pro"); // after the copy
    const auto result = f.adapter->send_message("conv-1", "hello", request, events.callback());
    EXPECT_TRUE(result.ok) << result.content;
    const auto prompt = oc.requests_to("/session/s1/prompt_async");
    ASSERT_EQ(prompt.size(), 1u);
    const Value body = *pavo_base::parse_json(prompt[0].body);
    EXPECT_EQ(body.get("model").get("modelID"), Value("glm-5.3"));
    EXPECT_TRUE(
        body.get("system").as_string().starts_with("Pavo runtime facts for this turn: Agent=OpenCode; Model=glm-5.3"));
    // The requests name the workspace of the turn's copy of the state.
    EXPECT_NE(prompt[0].query().find("Turn+Dir"), std::string::npos) << prompt[0].query();
}

// In all these cases `send_message` returns a failed result rather than throwing, reports
// "agent.failed" as its last event and leaves no active session behind.
TEST(OpenCodeTurn, EndingsOfATurnThatDoesNotFinish) {
    struct Case {
        const char* name;
        ScriptedResponse stream;
        // Text for PAVO_AGENT_TIMEOUT, in seconds; the variable is set only when this is not
        // empty.
        std::string env_timeout;
        bool kill_server;
        std::string content;
        bool expect_abort_request;
    };
    std::vector<Case> cases;
    // A stream that closes without "session.idle" is a failure even though it closed cleanly: the
    // idle event is what marks a finished turn.
    cases.push_back({"stream ends cleanly", ScriptedResponse::sse({{data(R"({"type":"server.connected"})")}}), "",
                     false, "OpenCode SSE 已断开。", false});
    cases.push_back({"stream refused", ScriptedResponse::json(401, "{}"), "", false, "HTTP Error 401", false});
    // The one case that expects an abort request: the server is still reachable and would go on
    // working on a turn nobody waits for.
    cases.push_back({"deadline", connected_then_quiet(), "0.5", false, "OpenCode 生成等待超时。", true});
    // A value that cannot be read as a number fails the turn with a message naming the variable
    // and the value, instead of falling back to a default.
    cases.push_back({"a deadline that is no number", connected_then_quiet(), "abc", false,
                     "环境变量 PAVO_AGENT_TIMEOUT 的值不是秒数：“abc”", false});
    cases.push_back({"server dies", connected_then_quiet(), "", true, "OpenCode 运行中崩溃。", false});
    // The stream stays open after the error, so the turn must end on the event itself, and the
    // event's text becomes the result.
    cases.push_back(
        {"session error",
         ScriptedResponse::sse({{data(R"({"type":"session.error","properties":{"sessionID":"s1","error":"bad"}})")}})
             .then(ScriptedResponse::Ending::stall),
         "", false, "bad", false});
    // A fresh fixture and server for each case keep the request counts and the session's state of
    // one case out of the next.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        opencode_test::Fixture f;
        ScriptedOpenCode oc(f);
        oc.snapshot = "[]";
        // The route was registered when the server was built, so changing `snapshot` is followed
        // by registering it again. With no messages there is no answer text that could stand in
        // for the failure.
        oc.server.on("GET", "/session/s1/message", ScriptedResponse::json(200, "[]"));
        oc.server.on("GET", "/event", c.stream);
        if (!c.env_timeout.empty()) f.env.set("PAVO_AGENT_TIMEOUT", c.env_timeout);
        Events events;
        std::thread killer;
        if (c.kill_server)
            killer = std::thread([&] {
                // Waits for three requests so that the process ends while the turn is under way
                // and not before it begins.
                oc.server.wait_for_requests(3, std::chrono::seconds(60));
                pavo_process::terminate_owned_process(oc.sleeper);
            });
        const auto result = f.adapter->send_message("conv-1", "hi", resumed_turn(f), events.callback());
        // The thread refers to `oc`, so it has to finish before this round ends; destroying a
        // thread that has not been joined would also end the program. In the cases without a
        // killer the thread was never started and is not joinable.
        if (killer.joinable()) killer.join();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.content, c.content);
        EXPECT_EQ(result.run_log, c.content);
        EXPECT_EQ(events.types().back(), "agent.failed");
        EXPECT_EQ(oc.requests_to("/session/s1/abort").size(), c.expect_abort_request ? 1u : 0u);
        EXPECT_FALSE(f.adapter->session_active("s1"));
    }
}

TEST(OpenCodeTurn, GuidanceGoesToTheRecordedSessionAndAbortStopsTheTurn) {
    opencode_test::Fixture f;
    ScriptedOpenCode oc(f);
    oc.quiet_session_on_record();
    // The guidance and the stop come from another thread, as the manager's do.
    Events events;
    // `send_message` holds the test's own thread until the turn ends, so whatever happens during
    // the turn has to come from a second one.
    std::thread stopper([&] {
        oc.wait_for_the_prompt();
        // Guidance goes to the session the conversation's record names: a
        // record without one is refused without a request, even while a turn runs.
        EXPECT_EQ(f.adapter->steer_turn("conv-1", "", "more").content, "OpenCode 当前任务已经结束，无法追加补充消息。");
        EXPECT_EQ(oc.requests_to("/session/s1/prompt_async").size(), 1u);
        EXPECT_TRUE(f.adapter->steer_turn("conv-1", "s1", "more").ok);
        // Guidance is posted to the same path as the prompt, so the count goes from 1 to 2.
        EXPECT_EQ(oc.requests_to("/session/s1/prompt_async").size(), 2u);
        // The window's stop, told the session the record holds.
        EXPECT_TRUE(f.adapter->abort_turn("conv-1", "s1"));
    });
    const auto result = f.adapter->send_message("conv-1", "hi", resumed_turn(f), events.callback());
    stopper.join();
    EXPECT_FALSE(result.ok);
    // A stop has its own ending: the content tells the user that generation was stopped, the log
    // has a different text, and neither "agent.failed" nor "agent.completed" is reported.
    EXPECT_EQ(result.content, "已停止生成。");
    EXPECT_EQ(result.run_log, "OpenCode session aborted");
    EXPECT_EQ(events.types(), std::vector<std::string>{"agent.started"});
    // The stop and the end of the turn together cause one abort request, not one each.
    EXPECT_EQ(oc.requests_to("/session/s1/abort").size(), 1u);
    // Nothing runs any more: steering is refused without a request.
    EXPECT_EQ(f.adapter->steer("conv-1", "more").content, "OpenCode 当前任务已经结束，无法追加补充消息。");
    // No turn runs in either call, but blank guidance gets a different refusal from real text.
    EXPECT_EQ(f.adapter->steer("conv-1", "  ").content, "OpenCode 当前没有可补充的运行任务。");
}

// Before any turn of this run (the program started again), a stop still asks
// the server to abort the session the conversation's record holds.
TEST(OpenCodeTurn, AStopBeforeAnyTurnReachesTheRecordedSession) {
    opencode_test::Fixture f;
    ScriptedOpenCode oc(f);
    // The id is stored with blanks around it on purpose of the next check: `stored_session_id`
    // returns it trimmed, and that form goes into the request's path.
    pavo_runtime::core::session_record(*f.app, "conv-1", "opencode").set(&AgentSession::session_id, " s1 ");
    const std::string stored = pavo_runtime::core::stored_session_id(*f.app, "conv-1", "opencode");
    EXPECT_EQ(stored, "s1");
    EXPECT_EQ(pavo_runtime::core::stored_session_id(*f.app, "conv-2", "opencode"), "");
    EXPECT_TRUE(f.adapter->abort_turn("conv-1", stored));
    EXPECT_EQ(oc.requests_to("/session/s1/abort").size(), 1u);
    // The adapter's own stop, which is handed no copy of the record, reads it.
    EXPECT_TRUE(f.adapter->abort("conv-1"));
    EXPECT_EQ(oc.requests_to("/session/s1/abort").size(), 2u);
    // No turn runs in it: guidance is refused without a request.
    EXPECT_EQ(f.adapter->steer_turn("conv-1", stored, "more").content, "OpenCode 当前任务已经结束，无法追加补充消息。");
    EXPECT_TRUE(oc.requests_to("/session/s1/prompt_async").empty());
}

// A server that refuses the abort answers false, running turn or not; the
// turn still stops on its own flag.
TEST(OpenCodeTurn, ARefusedAbortAnswersFalseWhileTheRunningTurnStillStops) {
    opencode_test::Fixture f;
    ScriptedOpenCode oc(f, ScriptedResponse::json(500, R"({"message":"busy"})"));
    oc.quiet_session_on_record();
    Events events;
    std::thread stopper([&] {
        oc.wait_for_the_prompt();
        EXPECT_FALSE(f.adapter->abort_turn("conv-1", "s1")) << "the server refused the abort";
    });
    const auto result = f.adapter->send_message("conv-1", "hi", resumed_turn(f), events.callback());
    stopper.join();
    EXPECT_EQ(result.content, "已停止生成。");
    // With the turn over, the adapter takes s1 from the conversation's record and asks again. The
    // server refuses once more, which makes the second request counted below.
    EXPECT_FALSE(f.adapter->abort("conv-1"));
    EXPECT_EQ(oc.requests_to("/session/s1/abort").size(), 2u);
}

TEST(OpenCodeTurn, PermissionRepliesAndTheirRefusal) {
    opencode_test::Fixture f;
    ScriptedOpenCode oc(f);
    // The id "per/1" contains a slash. It has to be encoded as "per%2F1" in the reply's path, or
    // it would be read as two segments and miss the route below.
    oc.server.on(
        "GET", "/event",
        ScriptedResponse::sse(
            {{data(
                R"({"type":"permission.asked","properties":{"sessionID":"s1","id":"per/1","permission":"bash","patterns":["ls",""," pwd"]}})")}})
            .then(ScriptedResponse::Ending::stall));
    oc.server.on("POST", "/permission/per%2F1/reply", ScriptedResponse::json(500, "{}"));
    Events events;
    // The access mode means full control, so the request is approved without waiting for the user:
    // nothing in this test answers it.
    const auto result = f.adapter->send_message(
        "conv-1", "hi", f.turn_for(Dict{{"native_session_id", "s1"}, {"access_mode", "完全控制"}}), events.callback());
    EXPECT_FALSE(result.ok);
    // A reply the server refuses ends the turn with its status, though the stream is still open.
    EXPECT_EQ(result.content, "OpenCode 审批提交失败（HTTP 500）。");
    const auto replies = oc.requests_to("/permission/per%2F1/reply");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, R"({"reply": "once"})");
    const auto types = events.types();
    // Guards the indexes below, which would read past the end if the turn had failed before the
    // permission was handled.
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[1], "permission.requested");
    EXPECT_EQ(events.list[1].second.get("title"), Value("允许 OpenCode 执行bash？"));
    // Each pattern on its line, the empty one too.
    EXPECT_EQ(events.list[1].second.get("reason"), Value("ls\n\n pwd"));
    // The request is reported as resolved and approved although the server answered the reply with
    // 500; the failure shows in the turn's result.
    EXPECT_EQ(types[2], "permission.resolved");
    EXPECT_EQ(events.list[2].second.get("approved"), Value(true));
}

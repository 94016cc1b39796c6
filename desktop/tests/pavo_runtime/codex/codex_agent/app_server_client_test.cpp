// The app-server client against the scripted fake app-server: framing and
// numbering, the handshake and turn requests, notifications applied to the
// running message, the agent's requests, and a child that dies or stalls.
#include "pavo_runtime/codex/app_server/codex_app_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <csignal>

#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_jobs/executor.h"
#include "pavo_runtime/core/agent_process.h"
#include "tests/support/quiet_conversation_app.h"
#include "tests/support/window_road.h"
#include "testing/temp_env.h"
#include "fake_app_server_log.h"
#include "tests/pavo_runtime/codex/codex_test_names.h"

using pavo_runtime::codex::app_server::AppServerError;
using pavo_runtime::codex::app_server::CodexAppServerClient;

// POSIX has programs declare this themselves: a null-terminated array of NAME=value strings, so
// own_env can walk it until the null pointer.
extern char** environ;

namespace {

// The copy is taken at the call, not at program start, so the log paths that SetUp puts in the
// environment are in the list the child gets.
std::vector<std::string> own_env() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

// Keeps the order of the log, so [0] is the earliest such request and back() the latest. The log
// is shared by the clients of one test: counts cover the earlier clients' lines too.
std::vector<Dict> with_method(const std::vector<Dict>& lines, std::string_view method) {
    std::vector<Dict> out;
    for (const auto& d : lines)
        if (pavo_base::text_form(d.get("method")) == method) out.push_back(d);
    return out;
}

// Each test gets its own directory, app state and fake server logs. The callbacks made by
// options() hold a pointer to the fixture, and the window is built from app, so app has to stay
// declared before window: members are built in order and destroyed in reverse.
struct ClientFixture : ::testing::Test {
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    // options() binds the event delivery to the value this has at that moment. A test that wants a
    // fresh answer must assign next_answer() before it builds the next client, or the events go to
    // the old one.
    pavo_state::MessageRef message; // the running answer, in the app's conversation
    // Counts emitted events, whether or not the window has applied them yet. It is atomic because
    // emit runs off the test's thread.
    std::atomic<int> refreshes{0};
    test_support::QuietConversationApp app;
    test_support::WindowRoad window{app};
    std::vector<Dict> approvals;
    std::mutex approvals_mutex;
    // Read at the time of a request, under approvals_mutex. Tests set it before they create the
    // client whose requests it decides, so no worker is reading it during the change.
    std::string decision = "accept";

    // What the approval callback kept, read and cleared under its lock: the
    // client's request workers call it.
    std::vector<Dict> approvals_made() {
        std::lock_guard lock(approvals_mutex);
        return approvals;
    }
    void clear_approvals() {
        std::lock_guard lock(approvals_mutex);
        approvals.clear();
    }

    void SetUp() override {
        env.set("FAKE_CODEX_LOG", (dir.path() / "in.log").string());
        env.set("FAKE_CODEX_ARGS", (dir.path() / "args.log").string());
        // The conversation "c" has to exist before next_answer() appends a message that names it.
        app.state = Dict{{"sessions", List{Dict{{"id", "c"}, {"messages", List()}}}}};
        message = next_answer();
    }
    // A new running answer in the app's conversation, for the next turn.
    pavo_state::MessageRef next_answer() {
        // The id comes from the number of messages so far: answer-0 in an empty conversation, then
        // answer-1. It stays unique as long as messages are just appended.
        const std::string id = "answer-" + std::to_string(app.messages().size());
        return app.messages().append(
            pavo_state::MessageRef(Dict{{"role", "assistant"}, {"message_id", id}, {"conversation_id", "c"}}));
    }

    // The common starting point. Tests change the returned copy, such as executable or approval,
    // before handing it to client().
    CodexAppServerClient::Options options() {
        CodexAppServerClient::Options o;
        o.executable = FAKE_CODEX_APP_SERVER;
        o.cwd = dir.path();
        o.env = own_env();
        // window.to(message) is evaluated here, when the options are built, not when an event
        // arrives. Later changes of message do not redirect a client that already exists.
        o.emit = [this, deliver = window.to(message)](pavo_runtime::core::AgentEvent event) {
            ++refreshes;
            deliver(std::move(event));
        };
        // Recording and deciding happen under one lock, so the size of approvals is the number of
        // requests that really reached the callback. Requests the client refuses by itself do not
        // show up there.
        o.approval = [this](const Dict& request) {
            std::lock_guard lock(approvals_mutex);
            approvals.push_back(request);
            return decision;
        };
        return o;
    }
    std::unique_ptr<CodexAppServerClient> client(CodexAppServerClient::Options o) {
        return std::make_unique<CodexAppServerClient>(std::move(o));
    }
    std::unique_ptr<CodexAppServerClient> client() { return client(options()); }
    std::vector<Dict> sent() { return fake_app_server::received(dir.path() / "in.log"); }

    // The three calls must come in this order: handshake, then thread and turn, then the wait that
    // returns the finished turn. An empty thread starts a new one. An AppServerError from any step
    // passes through to the test.
    Dict run_turn(CodexAppServerClient& c, const std::string& prompt, const std::string& thread = {}) {
        c.initialize();
        c.start_turn({.prompt = prompt,
                      .model = "deepseek-v4-pro",
                      .model_provider = "custom",
                      .workspace = dir.path().string(),
                      .thread_id = thread});
        // The stop question is answered with no throughout, so the wait ends by the turn's end, by
        // an error or after 60 seconds, never by an interrupt.
        return c.wait([] { return false; }, 60);
    }
    std::string content() {
        window.settle(); // the window applies what the client handed over
        return message.text(&pavo_state::Message::content);
    }
    // Settles by itself, so a test may ask for an item without calling content() first.
    Dict item(const std::string& id) {
        window.settle();
        return message.rows(&pavo_state::Message::codex_events).find(&pavo_state::ActivityRow::id, id).tree();
    }
};

} // namespace

TEST_F(ClientFixture, HandshakeThreadAndTurnRequestsCarryTheirMembersInOrder) {
    auto c = client();
    Dict turn = run_turn(*c, "hello 你好");
    EXPECT_EQ(pavo_base::text_form(turn.get("status")), "completed");
    EXPECT_EQ(c->thread_id(), "thread-new");
    EXPECT_EQ(c->turn_id(), "turn-1");
    const auto lines = sent();
    ASSERT_GE(lines.size(), 4u);
    // The comparison is on the written text, so the order of the members counts as well as their
    // values.
    EXPECT_EQ(
        pavo_base::to_json(lines[0]),
        R"({"id": 1, "method": "initialize", "params": {"clientInfo": {"name": "pavo", "title": "Pavo", "version": "1.0.0"}, "capabilities": {"experimentalApi": true}}})");
    // A notification has no id and uses up no number: initialize was 1, and the thread request
    // that follows is 2, the turn request 3.
    EXPECT_EQ(pavo_base::to_json(lines[1]), R"({"method": "initialized"})");
    EXPECT_EQ(pavo_base::to_json(lines[2].get("params")),
              "{\"model\": \"deepseek-v4-pro\", \"modelProvider\": \"custom\", \"cwd\": \"" + dir.path().string() +
                  "\", \"approvalPolicy\": \"on-request\", \"sandbox\": \"workspace-write\"}");
    EXPECT_EQ(lines[2].get("id"), Value(2));
    const Dict start = lines[3].get("params").as_dict();
    EXPECT_EQ(lines[3].get("id"), Value(3));
    // The whole key list is compared, so it also shows that no effort member is sent when the
    // caller sets none.
    EXPECT_EQ(start.keys(), (std::vector<std::string>{"threadId", "input", "model", "cwd", "approvalPolicy"}));
    EXPECT_EQ(pavo_base::text_form(start.get("input").as_list()[0].get("text")), "hello 你好");
    // Non-ASCII travels as itself on one line.
    EXPECT_NE(testing_support::read_file(dir.path() / "in.log").find("hello 你好"), std::string::npos);
    // The fake logs one argument per line: the subcommand and its --stdio flag, with nothing in
    // front when there are no extra arguments.
    EXPECT_EQ(testing_support::read_file(dir.path() / "args.log"), "app-server\n--stdio\n");
}

TEST_F(ClientFixture, ResumeFullAccessEffortAndExtraArgumentsShapeTheRequests) {
    auto o = options();
    o.extra_args = {"-c", "model_reasoning_effort=\"high\"", "--search"};
    // Set although this client resumes a thread, to show that the resume request leaves the tools
    // out. The second client below passes the same tools to a new thread, where they must appear.
    o.dynamic_tools = List{Dict{{"name", "t"}}};
    auto c = client(std::move(o));
    c->initialize();
    c->start_turn({.prompt = "x",
                   .model = "m",
                   .model_provider = "custom",
                   .workspace = "/w",
                   .thread_id = "thread-old",
                   .effort = "high",
                   .full_access = true});
    c->wait([] { return false; }, 60);
    EXPECT_EQ(c->thread_id(), "thread-old");
    const auto resume = with_method(sent(), "thread/resume");
    ASSERT_EQ(resume.size(), 1u);
    const Dict p = resume[0].get("params").as_dict();
    EXPECT_EQ(pavo_base::text_form(p.get("approvalPolicy")), "never");
    EXPECT_EQ(pavo_base::text_form(p.get("sandbox")), "danger-full-access");
    EXPECT_EQ(pavo_base::text_form(p.get("threadId")), "thread-old");
    EXPECT_FALSE(p.contains("dynamicTools"));
    const Dict t = with_method(sent(), "turn/start")[0].get("params").as_dict();
    EXPECT_EQ(pavo_base::text_form(t.get("effort")), "high");
    EXPECT_EQ(pavo_base::text_form(t.get("approvalPolicy")), "never");
    // The sandbox travels with the thread request. The turn request repeats the approval policy
    // but not the sandbox.
    EXPECT_FALSE(t.contains("sandbox"));
    // Extra arguments go before the app-server subcommand, and the quotes inside one arrive
    // untouched because no shell splits them.
    EXPECT_EQ(testing_support::read_file(dir.path() / "args.log"),
              "-c\nmodel_reasoning_effort=\"high\"\n--search\napp-server\n--stdio\n");

    auto fresh = client([&] {
        auto o2 = options();
        o2.dynamic_tools = List{Dict{{"name", "t"}}};
        return o2;
    }());
    run_turn(*fresh, "y");
    // The log now holds both clients' lines. The first resumed its thread, so exactly one
    // thread/start is expected, and back() below picks the second client's turn.
    const auto starts = with_method(sent(), "thread/start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].get("params").as_dict().contains("dynamicTools"));
    EXPECT_FALSE(with_method(sent(), "turn/start").back().get("params").as_dict().contains("effort"));
}

TEST_F(ClientFixture, NotificationsBuildItemsAnswerAndTokensOfTheRunningMessage) {
    auto c = client();
    run_turn(*c, "plain");
    // The client keeps its own answer; the message has it once the window applied the events.
    EXPECT_EQ(c->final_answer(), "Hello world");
    // The turn is over, but nothing has settled the window yet, so the message must still lack the
    // member. This check has to come before the first content() or item() call.
    EXPECT_FALSE(message.has(&pavo_state::Message::codex_events)) << "nothing is applied off the window thread";
    EXPECT_EQ(content(), "Hello world");
    EXPECT_EQ(message.text(&pavo_state::Message::token_usage), "1500");
    EXPECT_EQ(message.tree().get("tokens_used"), Value("1500")) << "written under both keys";
    EXPECT_EQ(pavo_base::text_form(item("reason-1").get("text")), "thinking more");
    EXPECT_EQ(pavo_base::text_form(item("reason-1").get("status")), "completed");
    EXPECT_EQ(pavo_base::text_form(item("msg-1").get("status")), "completed");
    // A lower bound, so that a further notification in the script does not break the test.
    EXPECT_GE(refreshes.load(), 8);
}

// The window reads the running answer while the client's reader streams it.
// Every notification is handed to the window, which applies it on its own
// thread, so each read finds the answer whole: whole deltas, in order, never
// shorter than before. Edits made on the reader thread, unlocked while the
// window reads, would race those reads: under ThreadSanitizer
// (make test TSAN=1) the race fails this test, and the checked build's
// owner guard stops it at the first off-thread edit.
TEST_F(ClientFixture, TheWindowReadsTheRunningAnswerWholeWhileTheReaderStreamsIt) {
    // The finished text must be exactly this many x characters, so a lost or doubled delta shows
    // as a wrong length.
    constexpr int deltas = 3000;
    auto c = client();
    std::atomic<bool> ended{false};
    std::string status;
    // The turn runs on its own thread so that this one can read as the window does. status is
    // written there and read here only after join(), which makes the plain string safe to share.
    std::thread turn([&] {
        status = pavo_base::text_form(run_turn(*c, "FLOOD:" + std::to_string(deltas)).get("status"));
        ended = true;
    });
    std::size_t seen = 0;
    int reads = 0, torn = 0, shrunk = 0;
    while (!ended) {
        // Each pass applies what has arrived so far and then reads. A read of "xx" after one of
        // "xxx" would count as shrunk, and any character other than x as torn.
        window.settle();
        const std::string now = message.text(&pavo_state::Message::content);
        if (now.find_first_not_of('x') != std::string::npos) ++torn;
        if (now.size() < seen) ++shrunk;
        seen = std::max(seen, now.size());
        ++reads;
    }
    turn.join();
    EXPECT_EQ(status, "completed");
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(shrunk, 0) << "of " << reads << " reads";
    // content() settles once more: the loop may have ended before the last deltas were applied.
    EXPECT_EQ(content(), std::string(deltas, 'x'));
    EXPECT_EQ(pavo_base::text_form(item("msg-1").get("status")), "completed");
}

TEST_F(ClientFixture, CompletedItemsKeepTheirOwnFailedOrDeclinedStatus) {
    auto c = client();
    // The items are read after the turn has ended, so closing the turn must not overwrite their
    // statuses either.
    run_turn(*c, "DECLINED-ITEM");
    EXPECT_EQ(pavo_base::text_form(item("cmd-1").get("status")), "declined");
    EXPECT_EQ(pavo_base::text_form(item("cmd-2").get("status")), "failed");
}

TEST_F(ClientFixture, TokenTotalsOfUsageShapes) {
    struct Case {
        const char* usage;
        std::optional<std::int64_t> total;
    };
    // Worked rows: "100" and 20 give 120; " -7 " is trimmed and 2.9 cut to 2, giving -5. One
    // unreadable part, "1x", voids the sum instead of leaving 20. A bare number counts, a bare
    // string does not. At the upper edge 9223372036854775806 + 1 still fits, while
    // 9223372036854775807 + 1 gives no count.
    const Case cases[] = {
        {R"({"inputTokens": 1200, "outputTokens": 300})", 1500},
        {R"({"totalTokens": 900})", 900},
        {R"({"total": {"totalTokens": 5000}})", 5000},
        {R"({"inputTokens": 0, "outputTokens": 0})", std::nullopt}, // zeros count as absent
        {R"({"input_tokens": "100", "completion_tokens": 20})", 120},
        {R"({"input_tokens": "1x", "completion_tokens": 20})", std::nullopt},
        {R"({"input_tokens": " -7 ", "completion_tokens": 2.9})", -5},
        {R"({"other": 1})", std::nullopt},
        {R"(42.9)", 42},
        {R"("42")", std::nullopt},
        // Counts no 64-bit figure holds are no counts, never wrapped ones.
        {R"({"input_tokens": "99999999999999999999", "output_tokens": 1})", std::nullopt},
        {R"({"input_tokens": 9223372036854775807, "output_tokens": 1})", std::nullopt},
        {R"({"inputTokens": 1e300, "outputTokens": 1})", std::nullopt},
        {R"({"totalTokens": -1e19})", std::nullopt},
        {R"({"input_tokens": "9223372036854775806", "output_tokens": 1})", 9223372036854775807},
    };
    for (const auto& c : cases) {
        // The parse result is dereferenced unchecked, so each usage text in the table must be
        // valid JSON.
        EXPECT_EQ(pavo_runtime::codex::app_server::app_server_token_total(*pavo_base::parse_json(c.usage)), c.total)
            << c.usage;
    }
}

TEST_F(ClientFixture, ApprovalsGoThroughTheCallbackAndLegacyOnesTakeReviewWords) {
    struct Case {
        const char* prompt;
        const char* decision;
        const char* expected;
    };
    const Case cases[] = {
        {"APPROVAL", "accept", "decision=accept"},
        {"APPROVAL", "decline", "decision=decline"},
        {"LEGACY-APPROVAL", "accept", "legacy=approved"},
        {"LEGACY-APPROVAL", "decline", "legacy={'denied': {'rejection': '用户拒绝了此操作。'}}"},
    };
    for (const auto& k : cases) {
        // The answer, the decision and the empty list must be in place before client() is called,
        // because its options bind the message and its callback reads the other two.
        message = next_answer();
        decision = k.decision;
        clear_approvals();
        auto c = client();
        run_turn(*c, k.prompt);
        EXPECT_EQ(content(), k.expected) << k.prompt << " " << k.decision;
        const std::vector<Dict> made = approvals_made();
        // One question to the user per request, and a guard for made[0] below.
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(pavo_base::text_form(made[0].get("method")), std::string(k.prompt) == "APPROVAL"
                                                                   ? "item/commandExecution/requestApproval"
                                                                   : "execCommandApproval");
        if (std::string(k.prompt) == "APPROVAL") {
            EXPECT_EQ(pavo_base::text_form(made[0].get("command")), "touch approved.txt");
            // The user's word ends up on the item itself: accept leaves it completed, decline
            // leaves it declined.
            EXPECT_EQ(pavo_base::text_form(item("call-1").get("status")),
                      std::string(k.decision) == "accept" ? "completed" : "declined");
        }
    }
    // The answer echoes the request id exactly: 0 as a number, a text id as text.
    bool numeric = false, text = false;
    // The log covers the four runs above, so both forms of id can be looked for in one pass.
    for (const auto& d : fake_app_server::received(dir.path() / "in.log")) {
        if (d.contains("result") && d.get("id") == Value(0)) numeric = true;
        if (d.contains("result") && d.get("id") == Value("legacy-1")) text = true;
    }
    EXPECT_TRUE(numeric);
    EXPECT_TRUE(text);
}

TEST_F(ClientFixture, UnsupportedAndFailingRequestsGetErrorAnswers) {
    struct Case {
        const char* prompt;
        bool tool_throws;
        const char* expected;
    };
    // The codes are those of JSON-RPC: -32601 for a method the client does not offer, -32603 for a
    // handler that failed. TOOLCALL appears twice because the outcome depends on the handler:
    // without one the method is unsupported, with a throwing one the exception's text is passed
    // on.
    const Case cases[] = {
        {"TOOLCALL", false, "error=-32601 Unsupported Pavo client request: item/tool/call"},
        {"UNKNOWN-REQUEST", false, "error=-32601 Unsupported Pavo client request: account/chatgptAuthTokens/refresh"},
        {"TOOLCALL", true, "error=-32603 Pavo client request failed: bridge down"},
        {"APPROVAL-THROWS APPROVAL", false, "error=-32603 Pavo client request failed: banner gone"},
    };
    for (const auto& k : cases) {
        message = next_answer();
        auto o = options();
        if (k.tool_throws) o.dynamic_tool_call = [](const Dict&) -> Value { throw std::runtime_error("bridge down"); };
        if (std::string(k.prompt).starts_with("APPROVAL-THROWS"))
            o.approval = [](const Dict&) -> std::string { throw std::runtime_error("banner gone"); };
        auto c = client(std::move(o));
        if (std::string(k.prompt).starts_with("APPROVAL-THROWS")) {
            // The fake treats an error answer like a refusal of the command.
            run_turn(*c, k.prompt);
            bool answered = false;
            // The answer's text does not show the error here, so the client's own reply to request
            // 0 is looked up in the log.
            for (const auto& d : sent())
                if (d.get("id") == Value(0) &&
                    pavo_base::text_form(d.get("error").get("message")) == "Pavo client request failed: banner gone")
                    answered = true;
            EXPECT_TRUE(answered);
            continue;
        }
        run_turn(*c, k.prompt);
        EXPECT_EQ(content(), k.expected) << k.prompt;
    }
}

TEST_F(ClientFixture, GarbageLinesAreSkipped) {
    auto c = client();
    // The text expected below comes after the bad lines, so the reader has to go on past them and
    // still finish the turn.
    run_turn(*c, "GARBAGE");
    EXPECT_EQ(content(), "after garbage");
}

TEST_F(ClientFixture, ChildDyingMidTurnFailsTheWaitWithItsErrorTextAtOnce) {
    auto c = client();
    try {
        run_turn(*c, "DIE");
        FAIL() << "no error";
    } catch (const AppServerError& e) {
        // The child's error text is passed on byte for byte, colour codes included.
        EXPECT_EQ(std::string(e.what()), "\x1b[31mfatal: 502 Bad Gateway\x1b[0m from upstream");
    }
    // A request to the child once it is gone fails at once, not after its
    // time-out, and as the app-server's own error, which the turn reports:
    // its line cannot be written.
    c->process()->wait(30);
    const auto began = std::chrono::steady_clock::now();
    try {
        c->request("thread/list", Dict(), 90);
        ADD_FAILURE() << "no error";
    } catch (const AppServerError& e) {
        // This is the system's text for EPIPE. Getting it as an exception also shows that the
        // failed write did not end the process with SIGPIPE.
        EXPECT_EQ(std::string(e.what()), "write to Codex app-server: Broken pipe");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not the app-server's own error: " << e.what();
    }
    // The request was given 90 seconds, so finishing in under 60 cannot be its time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));

    // A child that leaves no error text gets the client's own sentence instead.
    auto quiet = client();
    try {
        run_turn(*quiet, "QUIET-EXIT");
        FAIL() << "no error";
    } catch (const AppServerError& e) {
        EXPECT_EQ(std::string(e.what()), "Codex app-server exited before turn completion");
    }
}

// At the program's end a client whose child never ends (a turn that runs)
// has its readers stopped and joined within the bound: the child is ended,
// and the request the turn waits on fails at once.
TEST_F(ClientFixture, TheReadersOfAClientStillOpenAreStoppedAndJoinedAtTheProgramsEnd) {
    CodexAppServerClient::Options o = options();
    o.executable = "sh";
    // The client adds app-server and --stdio after these, which sh takes as $0 and $1 and the
    // script ignores. exec replaces the shell with sleep, so ending the child leaves no second
    // process holding the output open.
    o.extra_args = {"-c", "exec sleep 600"};
    auto c = client(std::move(o));
    ASSERT_GE(pavo_jobs::background_running(), 2u) << "the readers are the program's background loops";
    std::string failure;
    auto turn = pavo_jobs::start_thread([&] {
        try {
            // 600 seconds is far beyond the 20 allowed below, so the request can end in time only
            // because the child's output ended.
            c->request("initialize", Dict(), 600);
        } catch (const AppServerError& e) {
            failure = e.what();
        }
    });
    EXPECT_TRUE(pavo_jobs::end_background_for(std::chrono::seconds(20))) << "a background loop still ran";
    EXPECT_EQ(pavo_jobs::background_running(), 0u);
    turn.join();
    EXPECT_FALSE(failure.empty()) << "the request ended with the child's output";
    // close() must still work after the readers were stopped from outside.
    c->close();
}

TEST_F(ClientFixture, ErrorAnswersAndFailedTurnsReachTheCaller) {
    auto c = client();
    c->initialize();
    try {
        c->start_turn({.prompt = "REJECT-TURN", .model = "m", .model_provider = "custom", .workspace = "/"});
        FAIL() << "no error";
    } catch (const AppServerError& e) {
        EXPECT_NE(std::string(e.what()).find("429 Too Many Requests"), std::string::npos);
    }
    // The thread was started before the turn was refused, so its id stays while the turn id
    // remains empty.
    EXPECT_EQ(c->thread_id(), "thread-new");
    EXPECT_EQ(c->turn_id(), "");

    message = next_answer();
    auto failed = client();
    // Unlike a refused turn/start, a turn that fails while running is no exception: wait() returns
    // it, and its status carries the failure, as does the item's.
    Dict turn = run_turn(*failed, "FAILED");
    EXPECT_EQ(pavo_base::text_form(turn.get("status")), "failed");
    EXPECT_EQ(pavo_base::text_form(item("msg-1").get("status")), "failed");
}

TEST_F(ClientFixture, StopSendsOneInterruptAndSteerReachesTheTurn) {
    auto c = client();
    c->initialize();
    EXPECT_FALSE(c->interrupt()); // nothing started yet
    EXPECT_EQ(c->steer("more").second, "Codex 当前没有可补充的运行任务。");
    c->start_turn({.prompt = "STALL", .model = "m", .model_provider = "custom", .workspace = "/"});
    std::atomic<int> asked{0};
    // Says no on the first two calls and yes from the third on. As it keeps saying yes, the single
    // interrupt counted below shows that the wait remembers having asked.
    Dict turn = c->wait([&] { return ++asked > 2; }, 60);
    EXPECT_EQ(pavo_base::text_form(turn.get("status")), "interrupted");
    EXPECT_EQ(with_method(sent(), "turn/interrupt").size(), 1u) << "the wait asks once";
    // The stop action asks on its own, every time it is called.
    EXPECT_TRUE(c->interrupt());
    EXPECT_EQ(with_method(sent(), "turn/interrupt").size(), 2u);

    message = next_answer();
    auto steered = client();
    steered->initialize();
    steered->start_turn({.prompt = "STEER", .model = "m", .model_provider = "custom", .workspace = "/"});
    // Blank text gets the same refusal as having no turn at all, and nothing is sent: the log must
    // hold one turn/steer, the one from the next call, with its outer spaces trimmed.
    EXPECT_EQ(steered->steer("   ").second, "Codex 当前没有可补充的运行任务。");
    EXPECT_EQ(steered->steer("  go left  "), (std::pair<bool, std::string>{true, ""}));
    steered->wait([] { return false; }, 60);
    EXPECT_EQ(content(), "steered:go left");
    const auto steer = with_method(sent(), "turn/steer");
    ASSERT_EQ(steer.size(), 1u);
    // The request names the turn it is meant for.
    EXPECT_EQ(pavo_base::text_form(steer[0].get("params").get("expectedTurnId")), "turn-1");
}

TEST_F(ClientFixture, InterruptIgnoredThenChildKilledEndsTheWaitAsInterrupted) {
    auto c = client();
    c->initialize();
    c->start_turn({.prompt = "DEAF", .model = "m", .model_provider = "custom", .workspace = "/"});
    // Looks at the log every 10 ms, up to 3000 times, so for about 30 seconds. That stays within
    // the 120 seconds of the wait. Killing before the interrupt was sent would test a plain child
    // death instead.
    std::thread killer([&] {
        // Kill once the interrupt is on its way.
        for (int i = 0; i < 3000 && with_method(sent(), "turn/interrupt").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(c->process()->pid(), SIGKILL);
    });
    Dict turn = c->wait([] { return true; }, 120);
    killer.join();
    // After an interrupt, the child's death counts as the turn being stopped, where without one it
    // raises an AppServerError.
    EXPECT_EQ(pavo_base::text_form(turn.get("status")), "interrupted");
    EXPECT_EQ(pavo_base::text_form(turn.get("id")), "turn-1");
}

TEST_F(ClientFixture, CloseStopsTheChildAndIsRepeatable) {
    auto c = client();
    c->initialize();
    // Taken before close(), so the check below looks for the same process.
    const pid_t pid = c->process()->pid();
    c->close();
    c->close();
    EXPECT_TRUE(c->process()->poll().has_value());
    // Signal 0 delivers nothing and just asks whether the process exists. An exited child that
    // nobody had waited for would still be found, so this also shows it was reaped.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_THROW(c->notify("initialized"), AppServerError);
    // A program that cannot be started fails in the constructor, as the system's error and not as
    // an AppServerError.
    EXPECT_THROW(CodexAppServerClient({.executable = (dir.path() / "missing").string(), .env = own_env()}),
                 std::system_error);
}

namespace {

// Threads of this test process, from /proc.
int live_threads() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

} // namespace

TEST_F(ClientFixture, AFloodOfAgentRequestsIsAnsweredWithABoundedNumberOfThreads) {
    // 20,000 requests written before the agent reads a single answer: 18,000
    // of unknown methods, 2,000 approvals.
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread sampler([&] {
        while (!done) {
            // The sampler is the one writer of most, so loading and then storing the larger value
            // loses nothing.
            most = std::max(most.load(), live_threads());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Give the sampler its first reading before the client starts.
    while (most.load() == 0) std::this_thread::yield();
    // Counted with the sampler already running, so the sampler cancels out of the difference
    // checked at the end.
    const int before = live_threads();
    {
        auto c = client();
        run_turn(*c, "REQUEST-FLOOD:20000");
        // Unknown methods are refused; each approval is decided, or refused as
        // one too many while MAX_QUEUED_REQUESTS others wait for the user.
        const std::string answer = content();
        EXPECT_EQ(answer.substr(0, answer.find(" approved=")), "answered=20000 refused=18000 approved+busy=2000");
        const size_t approved = approvals_made().size();
        // The search text is 10 characters long, so + 10 lands on the number. Its closing = keeps
        // it from matching " approved+busy=". The fake's count of approvals must equal the
        // callback's.
        EXPECT_EQ(answer.substr(answer.find(" approved=") + 10), std::to_string(approved));
        // At least a full queue must reach the user, so refusing every approval as busy would not
        // pass.
        EXPECT_GE(approved, CodexAppServerClient::MAX_QUEUED_REQUESTS);
    }
    done = true;
    sampler.join();
    // The client's own threads and its request workers, and the program's
    // one child reaper, which starts with the first child (the agent here).
    const int bound = 3 + 1 + static_cast<int>(CodexAppServerClient::MAX_REQUEST_WORKERS);
    EXPECT_LE(most.load() - before, bound) << "threads at most " << most.load() << ", before " << before;
}

TEST_F(ClientFixture, AChildThatStillRunsIsNeverSaidToHaveExited) {
    struct Case {
        const char* prompt;
        double timeout;
        const char* expected;
    };
    // STALL runs into its short limit of 1 second. CLOSE-OUTPUT gets 60 because there the closed
    // output has to end the wait, not the clock.
    const Case cases[] = {
        {"STALL", 1, "Codex app-server did not complete the turn within 1 s"},
        {"CLOSE-OUTPUT", 60, "Codex app-server closed its output before turn completion"},
    };
    for (const auto& k : cases) {
        message = next_answer();
        auto c = client();
        c->initialize();
        c->start_turn({.prompt = k.prompt, .model = "m", .model_provider = "custom", .workspace = "/"});
        try {
            c->wait([] { return false; }, k.timeout);
            ADD_FAILURE() << "no error for " << k.prompt;
        } catch (const AppServerError& e) {
            EXPECT_EQ(std::string(e.what()), k.expected) << k.prompt;
        }
        // An empty poll() means no exit status yet: a failed wait leaves the child alone, and
        // ending it is up to close().
        EXPECT_FALSE(c->process()->poll().has_value()) << k.prompt << ": the child runs on until close()";
        c->close();
    }
}

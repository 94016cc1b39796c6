// The window with the Codex agent under a real Tk on Xvfb: text typed into the
// composer with xdotool runs a real Codex turn, straight to a loopback
// Responses server and through the brindle bridge to a loopback Chat
// Completions server; the answer, the command row and the tokens are shown;
// the next turn resumes the thread; the approval banner decides an escalated
// command and the pause button stops a stalled turn; a parsed document reaches
// the model. Screenshots go to the build folder's screenshots/.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/agent_providers.h"
#include "pavo_app/app.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "pavo_runtime/codex/codex_agent.h"
#include "pavo_runtime/codex/codex_route.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/agent_process_check.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
namespace ca = pavo_runtime::codex_agent;
namespace cr = pavo_runtime::codex_route;
using namespace pavo_app;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

namespace {

// The pinned CLI that scripts/install-deps puts into the account's cache. The
// fixture points HOME at a temporary folder, so the account's home comes from
// the password database.
const fs::path& codex_cli() {
    static const fs::path cli = [] {
        const char* dir = std::getenv("BRINDLE_PEER_NPM_DIR");
        const passwd* pw = ::getpwuid(::getuid());
        const fs::path npm =
            dir && *dir ? fs::path(dir) : fs::path(pw ? pw->pw_dir : "/root") / ".cache/pavo-brindle/npm";
        return npm / "node_modules/.bin/codex";
    }();
    return cli;
}

std::string sse(const std::string& type, const std::string& json) {
    return "event: " + type + "\ndata: " + json + "\n\n";
}

std::string completed(const std::string& id) {
    return sse(
        "response.completed",
        R"({"type":"response.completed","response":{"id":")" + id +
            R"(","usage":{"input_tokens":30,"input_tokens_details":null,"output_tokens":12,"output_tokens_details":null,"total_tokens":42}}})");
}

ScriptedResponse responses_answer(const std::string& text) {
    return ScriptedResponse::sse(
        {{sse("response.created", R"({"type":"response.created","response":{"id":"resp_1"}})")},
         {sse(
             "response.output_item.done",
             R"({"type":"response.output_item.done","output_index":0,"item":{"type":"message","role":"assistant","id":"msg_1","content":[{"type":"output_text","text":")" +
                 text + R"("}]}})")},
         {completed("resp_1")}});
}

// A command that runs in the sandbox without asking.
ScriptedResponse a_command() {
    const std::string args = pavo_base::to_json(Value(pavo_base::to_json(Value(Dict{{"cmd", "echo listed"}}))));
    return ScriptedResponse::sse(
        {{sse("response.created", R"({"type":"response.created","response":{"id":"resp_c"}})")},
         {sse(
             "response.output_item.done",
             R"({"type":"response.output_item.done","output_index":0,"item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"exec_command","arguments":)" +
                 args + "}}")},
         {completed("resp_c")}});
}

// A command that must leave the sandbox: the agent asks first.
ScriptedResponse an_escalated_command(const std::string& command) {
    const std::string args = pavo_base::to_json(Value(pavo_base::to_json(
        Value(Dict{{"cmd", command}, {"sandbox_permissions", "require_escalated"}, {"justification", "needs it"}}))));
    return ScriptedResponse::sse(
        {{sse("response.created", R"({"type":"response.created","response":{"id":"resp_e"}})")},
         {sse(
             "response.output_item.done",
             R"({"type":"response.output_item.done","output_index":0,"item":{"type":"function_call","id":"fc_e","call_id":"call_e","name":"exec_command","arguments":)" +
                 args + "}}")},
         {completed("resp_e")}});
}

ScriptedResponse chat_answer(const std::string& text) {
    auto chunk = [](const std::string& delta, const std::string& finish) {
        return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"kimi-k3\","
               "\"choices\":[{\"index\":0,\"delta\":" +
               delta + ",\"finish_reason\":" + finish + "}]}\n\n";
    };
    return ScriptedResponse::sse({{chunk(R"({"role":"assistant","content":")" + text + "\"}", "null")},
                                  {chunk("{}", "\"stop\"")},
                                  {"data: [DONE]\n\n"}});
}

struct QuietDialogs : tk::Dialogs {
    std::vector<std::string> messages;
    std::vector<std::string> files; // what the file picker answers
    std::optional<std::string> open_file(const tk::FileDialogOptions&) override { return std::nullopt; }
    std::vector<std::string> open_files(const tk::FileDialogOptions&) override { return files; }
    std::optional<std::string> save_file(const tk::FileDialogOptions&) override { return std::nullopt; }
    std::optional<std::string> choose_folder(const tk::FileDialogOptions&) override { return std::nullopt; }
    std::string message_box(const std::string&, const std::string& message, tk::MessageIcon, tk::MessageButtons,
                            const std::string&) override {
        messages.push_back(message);
        return "ok";
    }
};

class CodexWindow : public testing_support::GuiTest {
protected:
    test_support::AgentProcessCheck processes; // first: checked last
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    testing_support::HttpServer billing;
    QuietDialogs* dialogs = new QuietDialogs;
    std::unique_ptr<tk::Dialogs> previous_dialogs;
    pavo_data::PavoDataPaths paths = pavo_data::PavoDataPaths::defaults();

    void SetUp() override {
        if (!fs::exists(codex_cli())) GTEST_SKIP() << "scripts/install-deps installs the Codex CLI";
        previous_dialogs = tk::set_dialogs(std::unique_ptr<tk::Dialogs>(dialogs));
        billing_client::reload_data_paths();
        testing_support::write_file(paths.settings / "billing_settings.json",
                                    R"({"billing_api_url": ")" + billing.base_url() + "\"}");
        env.set("PAVO_MEDIA_MCP_ROOT", (home.home() / "media").string());
        env.set("PAVO_ALLOW_LOOPBACK_MODEL_UPSTREAM", "1");
        env.set("PAVO_SUB2API_SWITCH_URL", "");
        cr::set_brindle_exe(BRINDLE_EXE);
        ca::set_codex_exe(codex_cli().string());
        register_builtin_agents();
        billing_client::save_auth(Dict{{"access_token", "t"}, {"user", Dict{{"id", 5}}}});
    }
    void TearDown() override {
        if (previous_dialogs) tk::set_dialogs(std::move(previous_dialogs));
        register_agent_provider("codex", nullptr);
        ca::set_route_preparer({});
        ca::set_codex_exe("");
    }
    App::Options options() {
        App::Options o;
        o.paths = paths;
        o.app_dir = home.home() / "program";
        o.log = [](const std::string&) {};
        return o;
    }
    static bool pump_until(const std::function<bool()>& done, int limit_ms = 120000) {
        for (int i = 0; i < limit_ms / 10; ++i) {
            if (done()) return true;
            tk::pump(10);
        }
        return done();
    }
    // Types into the composer with xdotool and presses Return.
    static void type_and_send(App& app, const std::string& text) {
        const std::string input = app.composer().input()->textbox_path();
        tk::call({"focus", "-force", input});
        tk::update();
        testing_support::run_process({.argv = {"xdotool", "type", "--delay", "15", text}});
        ASSERT_TRUE(pump_until([&] { return app.composer().input()->get("1.0", "end-1c") == text; }, 20000))
            << app.composer().input()->get("1.0", "end-1c");
        testing_support::run_process({.argv = {"xdotool", "key", "Return"}});
    }
    // Clicks the middle of a widget with xdotool.
    static void click(const std::string& path) {
        tk::settle();
        const auto x = tk::call({"winfo", "rootx", path}).to_int() + tk::call({"winfo", "width", path}).to_int() / 2;
        const auto y = tk::call({"winfo", "rooty", path}).to_int() + tk::call({"winfo", "height", path}).to_int() / 2;
        testing_support::run_process(
            {.argv = {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}});
    }
    static Dict last_message(App& app) {
        pavo_runtime::AppStateLock lock;
        auto messages = app.session().get("messages").as_list();
        return messages[messages.size() - 1].as_dict();
    }
    static std::size_t message_count(App& app) {
        pavo_runtime::AppStateLock lock;
        return app.session().get("messages").as_list().size();
    }
    // The turn sent after `before` messages has its answer.
    static bool finished(App& app, std::size_t before) {
        if (message_count(app) < before + 2) return false;
        const Dict m = last_message(app);
        return m.get("role") == Value("assistant") && !pavo_base::truthy(m.get("_running"));
    }
    static void screenshot(const std::string& name) {
        for (int i = 0; i < 20; ++i) tk::pump(25);
        tk::update();
        testing_support::take_screenshot(testing_support::screenshot_dir() / name);
    }
    void route(cr::RouteRequest request) {
        ca::set_route_preparer([request](const std::string&) { return cr::prepare_codex_route(request); });
    }
};

} // namespace

TEST_F(CodexWindow, TypedTextRunsARealCodexTurnStraightToResponsesAndTheNextTurnResumes) {
    testing_support::HttpServer upstream;
    // Answers in order: a command, the first answer, then every later request.
    upstream.on("POST", "/v1/responses", a_command());
    upstream.on("POST", "/v1/responses", responses_answer("PONG-DIRECT"));
    upstream.on("POST", "/v1/responses", responses_answer("PONG-AGAIN"));
    route({.model = "deepseek-v4-pro", .key = "sk-gui-direct", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App app(options());
    app.build();
    ASSERT_TRUE(pump_until([&] { return app.agent_bootstrap_started() && app.revealed(); }, 20000));
    std::size_t before = message_count(app);
    type_and_send(app, "Say pong");
    ASSERT_TRUE(pump_until([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    Dict answer = last_message(app);
    EXPECT_EQ(answer.get("content"), Value("PONG-DIRECT")) << pavo_base::text_form(answer.get("content"));
    EXPECT_EQ(answer.get("token_usage"), Value("42"));
    screenshot("codex-turn-direct.png");

    before = message_count(app);
    type_and_send(app, "second question");
    ASSERT_TRUE(pump_until([&] { return finished(app, before); }));
    EXPECT_EQ(last_message(app).get("content"), Value("PONG-AGAIN"));
    // The second turn resumed the first one's thread: the model saw the first answer.
    bool resumed = false;
    for (const auto& r : upstream.requests())
        if (r.body.find("second question") != std::string::npos)
            resumed = r.body.find("PONG-DIRECT") != std::string::npos;
    EXPECT_TRUE(resumed);
    screenshot("codex-turn-resumed.png");
    app.destroy();
    app.wait_turns();
}

TEST_F(CodexWindow, TypedTextRunsARealCodexTurnThroughTheBrindleBridge) {
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/chat/completions", chat_answer("PONG-BRIDGE"));
    env.set("PAVO_BRINDLE_SUB2API_BASE_URL", upstream.url("/v1"));
    route({.model = "kimi-k3", .key = "sk-gui-bridge", .base_url = "https://gw.example.com/v1"});
    tk::Interp interp;
    App app(options());
    app.build();
    ASSERT_TRUE(pump_until([&] { return app.agent_bootstrap_started() && app.revealed(); }, 20000));
    {
        pavo_runtime::AppStateLock lock;
        app.app_state().set("active_model", "kimi-k3");
    }
    const std::size_t before = message_count(app);
    type_and_send(app, "Say pong");
    ASSERT_TRUE(pump_until([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    EXPECT_EQ(last_message(app).get("content"), Value("PONG-BRIDGE"))
        << pavo_base::text_form(last_message(app).get("content"));
    screenshot("codex-turn-bridge.png");
    app.destroy();
    app.wait_turns();
}

TEST_F(CodexWindow, TheBannerDecidesAnEscalatedCommandAndPauseStopsAStalledTurn) {
    testing_support::HttpServer upstream;
    const fs::path allowed = home.home() / "allowed.txt";
    const fs::path refused = home.home() / "refused.txt";
    // In order: each command and the answer after it, then a stream that stalls.
    upstream.on("POST", "/v1/responses", an_escalated_command("touch " + allowed.string()));
    upstream.on("POST", "/v1/responses", responses_answer("RAN"));
    upstream.on("POST", "/v1/responses", an_escalated_command("touch " + refused.string()));
    upstream.on("POST", "/v1/responses", responses_answer("DECLINED"));
    upstream.on("POST", "/v1/responses", ScriptedResponse::stall());
    route({.model = "deepseek-v4-pro", .key = "sk-gui-banner", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App app(options());
    app.build();
    ASSERT_TRUE(pump_until([&] { return app.agent_bootstrap_started() && app.revealed(); }, 20000));
    Composer& composer = app.composer();

    struct Step {
        const char* prompt;
        bool yes;
        const char* answer;
        fs::path file;
    };
    for (const Step& step :
         {Step{"make the file", true, "RAN", allowed}, Step{"make another", false, "DECLINED", refused}}) {
        SCOPED_TRACE(step.prompt);
        const std::size_t before = message_count(app);
        type_and_send(app, step.prompt);
        ASSERT_TRUE(pump_until([&] { return composer.banner_visible() && composer.banner_yes(); }))
            << pavo_base::to_json(Value(last_message(app)));
        EXPECT_NE(composer.banner_text().find("touch"), std::string::npos) << composer.banner_text();
        if (step.yes) screenshot("codex-approval-banner.png");
        click(step.yes ? composer.banner_yes()->path() : composer.banner_no()->path());
        ASSERT_TRUE(pump_until([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
        EXPECT_EQ(last_message(app).get("content"), Value(step.answer))
            << pavo_base::text_form(last_message(app).get("content"));
        EXPECT_EQ(fs::exists(step.file), step.yes);
    }

    // Pause while the model's stream stalls: the turn is interrupted.
    const std::size_t before = message_count(app);
    type_and_send(app, "wait for it");
    ASSERT_TRUE(pump_until([&] { return upstream.request_count() >= 5 && composer.action_state() == "pause"; }));
    click(composer.send_button()->path());
    ASSERT_TRUE(pump_until([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    // An English question gets the English text.
    EXPECT_EQ(last_message(app).get("content"), Value("Generation stopped."))
        << pavo_base::to_json(Value(last_message(app)));
    ASSERT_TRUE(pump_until([&] { return composer.action_state() == "send"; }));
    screenshot("codex-turn-stopped.png");
    app.destroy();
    app.wait_turns();
}

TEST_F(CodexWindow, AParsedDocumentReachesTheModelWhileTheBubbleShowsTheQuestion) {
    const fs::path notes = home.home() / "notes.txt";
    testing_support::write_file(notes, "First part: the warehouse key is in the blue drawer.\n\nSecond part: the "
                                       "meeting moved to Thursday.\n");
    dialogs->files = {notes.string()};
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/responses", responses_answer("IN-THE-DRAWER"));
    route({.model = "deepseek-v4-pro", .key = "sk-gui-doc", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App app(options());
    app.build();
    ASSERT_TRUE(pump_until([&] { return app.agent_bootstrap_started() && app.revealed(); }, 20000));
    app.add_file();
    ASSERT_TRUE(pump_until([&] {
        pavo_runtime::AppStateLock lock;
        List records = app.attachment_records();
        return !records.empty() && records[0].get("status") == Value("parsed");
    }));
    const std::size_t before = message_count(app);
    type_and_send(app, "Where is the key");
    ASSERT_TRUE(pump_until([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    EXPECT_EQ(last_message(app).get("content"), Value("IN-THE-DRAWER"));
    {
        pavo_runtime::AppStateLock lock;
        List messages = app.session().get("messages").as_list();
        EXPECT_EQ(messages[messages.size() - 2].get("content"), Value("Where is the key"));
    }
    ASSERT_GE(upstream.request_count(), 1u);
    const std::string body = upstream.requests().back().body;
    EXPECT_NE(body.find("Where is the key"), std::string::npos);
    EXPECT_NE(body.find("blue drawer"), std::string::npos) << body.substr(0, 3000);
    screenshot("codex-turn-document.png");
    app.destroy();
    app.wait_turns();
}

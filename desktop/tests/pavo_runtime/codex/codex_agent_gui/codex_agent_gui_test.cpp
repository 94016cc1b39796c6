// The window with the Codex agent under a real Tk on Xvfb: text typed into the
// composer with xdotool runs a real Codex turn, straight to a loopback
// Responses server and through the brindle bridge to a loopback Chat
// Completions server; the answer, the command row and the tokens are shown;
// the next turn resumes the thread; the approval banner decides an escalated
// command and the pause button stops a stalled turn; a parsed document reaches
// the model. Screenshots go to the build folder's screenshots/.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "billing_client/auth.h"
#include "git_fixture.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/skills_page/store/install.h"
#include "pavo_app/skills_page/store/skills_page.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_base/json.h"
#include "pavo_runtime/codex/codex_agent.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "testing/child_process.h"
#include "tests/support/agent_process_check.h"
#include "tests/support/small_disk.h"
#include "tests/support/peer_model_streams.h"
#include "tests/support/runtime_codex_window.h"

namespace fs = std::filesystem;
using namespace pavo_app;
using pavo_app::composer::Composer;
using pavo_app::main_window::App;
using pavo_base::Dict, pavo_base::List, pavo_base::Value;
using testing_support::ScriptedResponse;

namespace {

using namespace runtime_window;
using namespace test_support::gui;

class CodexWindow : public test_support::AgentProcessCheck, public runtime_window::CodexWindowTest {
protected:
    // Every Codex turn of kimi-k3 goes through the brindle bridge to
    // `upstream`, which answers "PONG-BRIDGE".
    void route_through_bridge(testing_support::HttpServer& upstream) {
        upstream.on("POST", "/v1/chat/completions", peer_model::chat_answer("PONG-BRIDGE"));
        route_every_turn({.model = "kimi-k3", .key = "sk-gui-bridge", .base_url = upstream.url("/v1")});
    }
    // Builds the window with the access composer and waits until it shows.
    static void reveal(App& app) {
        use_program_composer(app);
        app.build();
        ASSERT_TRUE(wait_until([&] { return app.accounts().bootstrap_started() && app.chrome().revealed(); }));
    }
};

// A process below this test as `ps` shows it.
struct Descendant {
    pid_t pid = 0;
    char state = '?';
    std::string exe;     // the file it runs ("" once it is a zombie)
    std::string command; // its command line, words joined by spaces
};

// "" for a process that went meanwhile.
std::string read_proc(pid_t pid, const char* what) {
    try {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return "";
    }
}

// Every process below this one, however deep.
std::vector<Descendant> descendants() {
    std::map<pid_t, std::pair<pid_t, char>> parent_and_state;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        const std::string stat = read_proc(pid, "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = '?';
        pid_t ppid = 0;
        rest >> state >> ppid;
        parent_and_state[pid] = {ppid, state};
    }
    std::vector<Descendant> out;
    std::vector<pid_t> frontier{::getpid()};
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, ps] : parent_and_state) {
            if (ps.first != parent) continue;
            std::error_code ec;
            std::string command = read_proc(pid, "cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            out.push_back(
                {pid, ps.second, fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string(), command});
            frontier.push_back(pid);
        }
    }
    return out;
}

// What the window shows in words: its text boxes and labels, one a line.
std::string text_on_screen(App& app) {
    std::string out;
    for (const std::string& w : widget_paths(app.chrome().root()->path())) {
        const std::string kind = tk::call({"winfo", "class", w}).str();
        if (kind == "Text") out += tk::call({w, "get", "1.0", "end-1c"}).str() + "\n";
        else if (kind == "Label") out += tk::call({w, "cget", "-text"}).str() + "\n";
    }
    return out;
}

std::string listed(const std::vector<Descendant>& processes) {
    std::string out;
    for (const auto& p : processes) out += "\n  " + std::to_string(p.pid) + " " + p.state + " " + p.command;
    return out;
}

} // namespace

TEST_F(CodexWindow, TypedTextRunsARealCodexTurnStraightToResponsesAndTheNextTurnResumes) {
    testing_support::HttpServer upstream;
    // Answers in order: a command, the first answer, then every later request.
    upstream.on("POST", "/v1/responses", peer_model::exec_command("echo listed", false, "c"));
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("PONG-DIRECT"));
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("PONG-AGAIN"));
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-gui-direct", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App app(options());
    ASSERT_NO_FATAL_FAILURE(reveal(app));
    std::size_t before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "Say pong"));
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    Dict answer = last_message(app);
    EXPECT_EQ(answer.get("content"), Value("PONG-DIRECT")) << pavo_base::text_form(answer.get("content"));
    EXPECT_EQ(answer.get("token_usage"), Value("42"));
    screenshot(app, "codex-turn-direct.png");
    const std::string conversation = app.conversation().app_state().text(&pavo_state::AccountState::active_session_id);
    const auto first_manager = app.conversation().agent_runtime()->conversation_manager(conversation);
    ASSERT_TRUE(first_manager);

    before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "second question"));
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); }));
    // The second turn ran on a manager, host and agents of its own; the first
    // one's were shut down (off the window) before it began.
    const auto second_manager = app.conversation().agent_runtime()->conversation_manager(conversation);
    ASSERT_TRUE(second_manager);
    EXPECT_NE(second_manager, first_manager);
    EXPECT_TRUE(first_manager->shutting_down());
    EXPECT_NE(&second_manager->app(), &first_manager->app());
    EXPECT_EQ(last_message_record(app).text(&pavo_state::Message::content), std::string("PONG-AGAIN"));
    // The second turn resumed the first one's thread: the model saw the first answer.
    bool resumed = false;
    for (const auto& r : upstream.requests())
        if (r.body.find("second question") != std::string::npos)
            resumed = r.body.find("PONG-DIRECT") != std::string::npos;
    EXPECT_TRUE(resumed);
    screenshot(app, "codex-turn-resumed.png");
    app.destroy();
    app.wait_turns();
}

// Signed out with a developer's key (the environment's), a model address that
// answers 404 fails the turn with the fixed text: signing in would not help,
// so the answer does not send the user there, and the model service's own
// words stay out of it.
TEST_F(CodexWindow, ASignedOutTurnWithADevelopersKeyShowsTheFixedTextNotTheSignInNorTheServicesWords) {
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/responses",
                ScriptedResponse::json(404, R"({"error":{"message":"no route for this model","type":"not_found"}})"));
    billing_client::clear_auth(); // nobody signed in
    env.set("PAVO_API_KEY", "sk-developer-key-for-the-window-test");
    env.set("PAVO_MODEL_BASE_URL", upstream.url("/v1"));
    tk::Interp interp;
    App app(options());
    use_program_composer(app);
    app.build();
    ASSERT_TRUE(wait_until([&] { return app.chrome().revealed(); })); // signed out, no agent starts before a send
    const std::size_t before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "Say pong"));
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    const std::string content = last_message_record(app).text(&pavo_state::Message::content);
    EXPECT_FALSE(upstream.requests().empty()) << "the turn reached the model address";
    EXPECT_EQ(content.find("尚未登录"), std::string::npos) << content;
    EXPECT_NE(content.find("模型调用失败。"), std::string::npos) << content;
    for (const char* raw : {"404", "no route for this model", "原因："})
        EXPECT_EQ(content.find(raw), std::string::npos) << raw << " in " << content;
    EXPECT_TRUE(wait_until([&] { return text_on_screen(app).find("模型调用失败。") != std::string::npos; }))
        << text_on_screen(app);
    // The live panel, which showed the agent's own error row, gives way to
    // the answer once the answer is drawn.
    EXPECT_TRUE(wait_until([&] { return text_on_screen(app).find("no route for this model") == std::string::npos; }))
        << text_on_screen(app);
    screenshot(app, "codex-turn-signed-out-404.png");
    app.destroy();
    app.wait_turns();
}

TEST_F(CodexWindow, TypedTextRunsARealCodexTurnThroughTheBrindleBridge) {
    testing_support::HttpServer upstream;
    route_through_bridge(upstream);
    tk::Interp interp;
    App app(options());
    ASSERT_NO_FATAL_FAILURE(reveal(app));
    app.conversation().app_state().set(&pavo_state::AccountState::active_model, "kimi-k3");
    const std::size_t before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "Say pong"));
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    EXPECT_EQ(last_message_record(app).text(&pavo_state::Message::content), std::string("PONG-BRIDGE"))
        << last_message_record(app).text(&pavo_state::Message::content);
    screenshot(app, "codex-turn-bridge.png");
    app.destroy();
    app.wait_turns();
}

// After turns in many conversations through the bridge, `ps` shows no copy
// of the window (each child's guardian is the small guardian program), no
// zombie, and, once the reader stays in one, only its bridge: those of the
// conversations left behind go (none for the window's own manager, whose
// model choice runs no turn). A conversation shown again starts its bridge
// again with its next turn, as every turn does: the previous one's goes.
TEST_F(CodexWindow, ManyConversationsLeaveNoCopyOfTheWindowNoZombieAndOnlyTheShownOnesBridge) {
    testing_support::HttpServer upstream;
    route_through_bridge(upstream);
    tk::Interp interp;
    App app(options());
    ASSERT_NO_FATAL_FAILURE(reveal(app));
    // The model chosen as the user chooses it, in the window.
    app.conversation().model_changed("kimi-k3");
    app.conversation().agent_runtime()->wait_idle();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    auto bridges = [](const std::vector<Descendant>& processes) {
        return std::count_if(processes.begin(), processes.end(), [](const Descendant& p) {
            return p.command.find(" proxy serve --takeover codex ") != std::string::npos && p.state != 'Z';
        });
    };
    auto ask = [&](const std::string& question) {
        const std::size_t before = message_count(app);
        ASSERT_NO_FATAL_FAILURE(type_and_send(app, question));
        ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); }))
            << pavo_base::to_json(Value(last_message(app)));
        EXPECT_EQ(last_message_record(app).text(&pavo_state::Message::content), std::string("PONG-BRIDGE")) << question;
    };
    constexpr int kConversations = 5;
    std::string first;
    for (int i = 0; i < kConversations; ++i) {
        if (i > 0) app.sessions().new_task();
        ASSERT_NO_FATAL_FAILURE(ask("Say pong " + std::to_string(i)));
        if (i == 0) {
            first = app.conversation().session().text(&pavo_state::Conversation::id);
            EXPECT_EQ(bridges(descendants()), 1) << "the conversation's, not the window's" << listed(descendants());
        }
    }
    const std::string last = app.conversation().session().text(&pavo_state::Conversation::id);
    // The bridges of conversations left behind go while the window waits, and
    // the window reaps them (with their guardians) once they have ended.
    auto settled = [](const std::vector<Descendant>& processes) {
        return std::none_of(processes.begin(), processes.end(), [](const Descendant& p) { return p.state == 'Z'; });
    };
    std::vector<Descendant> now;
    ASSERT_TRUE(wait_until([&] {
        now = descendants();
        return bridges(now) == 1 && settled(now);
    })) << listed(now);
    for (const Descendant& p : now) {
        EXPECT_NE(p.state, 'Z') << "a child nobody reaped:" << listed(now);
        EXPECT_NE(p.exe, self) << "a copy of the window:" << listed(now);
    }
    const auto guardians = std::count_if(
        now.begin(), now.end(), [](const Descendant& p) { return fs::path(p.exe).filename() == "pavo-guardian"; });
    EXPECT_EQ(guardians, 1) << "one beside the bridge:" << listed(now);
    // Back in the first conversation, whose bridge has gone: its next turn
    // starts one again and answers; the one just left goes in its turn.
    app.sessions().select(first);
    ASSERT_NO_FATAL_FAILURE(ask("Once more"));
    ASSERT_TRUE(wait_until([&] {
        now = descendants();
        return bridges(now) == 1;
    })) << listed(now);
    auto bridge_pid = [&] {
        for (const Descendant& p : descendants())
            if (p.command.find(" proxy serve --takeover codex ") != std::string::npos && p.state != 'Z') return p.pid;
        return pid_t{0};
    };
    const pid_t previous = bridge_pid();
    // The next turn runs on a host and agents of its own: the previous turn's
    // bridge is stopped with its manager, and the new turn's own answers.
    app.sessions().select(last);
    app.sessions().select(first);
    ASSERT_NO_FATAL_FAILURE(ask("And again"));
    ASSERT_TRUE(wait_until([&] {
        now = descendants();
        return bridges(now) == 1 && settled(now);
    })) << listed(now);
    EXPECT_NE(bridge_pid(), previous) << "the previous turn's bridge answered:" << listed(descendants());
    app.destroy();
    app.wait_turns();
}

TEST_F(CodexWindow, TheBannerDecidesAnEscalatedCommandAndPauseStopsAStalledTurn) {
    testing_support::HttpServer upstream;
    const fs::path allowed = home.home() / "allowed.txt";
    const fs::path refused = home.home() / "refused.txt";
    // In order: each command and the answer after it, then a stream that stalls.
    upstream.on("POST", "/v1/responses", peer_model::exec_command("touch " + allowed.string(), true, "e"));
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("RAN"));
    upstream.on("POST", "/v1/responses", peer_model::exec_command("touch " + refused.string(), true, "e"));
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("DECLINED"));
    upstream.on("POST", "/v1/responses", ScriptedResponse::stall());
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-gui-banner", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App app(options());
    ASSERT_NO_FATAL_FAILURE(reveal(app));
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
        ASSERT_NO_FATAL_FAILURE(type_and_send(app, step.prompt));
        ASSERT_TRUE(wait_for_turn([&] { return composer.banner_visible() && composer.banner_yes(); }))
            << pavo_base::to_json(Value(last_message(app)));
        EXPECT_NE(composer.banner_text().find("touch"), std::string::npos) << composer.banner_text();
        if (step.yes) screenshot(app, "codex-approval-banner.png");
        click(step.yes ? composer.banner_yes()->path() : composer.banner_no()->path());
        ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); }))
            << pavo_base::to_json(Value(last_message(app)));
        EXPECT_EQ(last_message_record(app).text(&pavo_state::Message::content), std::string(step.answer))
            << last_message_record(app).text(&pavo_state::Message::content);
        EXPECT_EQ(fs::exists(step.file), step.yes);
    }

    // Pause while the model's stream stalls: the turn is interrupted.
    const std::size_t before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "wait for it"));
    ASSERT_TRUE(wait_for_turn([&] { return upstream.request_count() >= 5 && composer.action_state() == "pause"; }));
    click(composer.send_button()->path());
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    // An English question gets the English text.
    EXPECT_EQ(last_message_record(app).text(&pavo_state::Message::content), std::string("Generation stopped."))
        << pavo_base::to_json(Value(last_message(app)));
    ASSERT_TRUE(wait_for_turn([&] { return composer.action_state() == "send"; }));
    screenshot(app, "codex-turn-stopped.png");
    app.destroy();
    app.wait_turns();
}

// Codex asks before it runs a command with escalated rights: while 是/否
// waits in the banner, the command's row says that it waits for the answer,
// not that it runs; once 是 is given the row reads as running (the command
// holds until the test lets it end), and a command refused with 否 is never
// left reading as waiting.
TEST_F(CodexWindow, ACommandWaitingForTheAnswerReadsAsWaitingUntilItIsGiven) {
    testing_support::HttpServer upstream;
    const fs::path go = home.home() / "go";
    const fs::path refused = home.home() / "refused.txt";
    const std::string held = "until [ -e " + go.string() + " ]; do sleep 0.05; done";
    upstream.on("POST", "/v1/responses", peer_model::exec_command(held, true, "e"));
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("RAN"));
    upstream.on("POST", "/v1/responses", peer_model::exec_command("touch " + refused.string(), true, "e"));
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("DECLINED"));
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-gui-waiting", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App app(options());
    ASSERT_NO_FATAL_FAILURE(reveal(app));
    Composer& composer = app.composer();
    // Whether the page shows `words`; the banner's own texts name the command
    // but never say either of these.
    auto shows = [&](const std::string& words) { return text_on_screen(app).find(words) != std::string::npos; };

    const std::size_t before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "hold on"));
    ASSERT_TRUE(wait_for_turn([&] { return composer.banner_visible() && composer.banner_yes(); }))
        << pavo_base::to_json(Value(last_message(app)));
    ASSERT_TRUE(wait_for_turn([&] { return shows("等待确认命令："); })) << text_on_screen(app);
    EXPECT_FALSE(shows("正在运行命令")) << text_on_screen(app);
    screenshot(app, "codex-command-waiting.png");
    click(composer.banner_yes()->path());
    ASSERT_TRUE(wait_for_turn([&] { return shows("正在运行命令："); })) << text_on_screen(app);
    EXPECT_FALSE(shows("等待确认命令")) << text_on_screen(app);
    { std::ofstream{go}; }
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    EXPECT_EQ(last_message_record(app).text(&pavo_state::Message::content), std::string("RAN"));

    const std::size_t second = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "and this"));
    ASSERT_TRUE(wait_for_turn([&] { return composer.banner_visible() && composer.banner_no(); }));
    ASSERT_TRUE(wait_for_turn([&] { return shows("等待确认命令："); })) << text_on_screen(app);
    click(composer.banner_no()->path());
    ASSERT_TRUE(wait_for_turn([&] { return !composer.banner_visible(); }));
    tk::settle();
    EXPECT_FALSE(shows("等待确认命令")) << text_on_screen(app);
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, second); })) << pavo_base::to_json(Value(last_message(app)));
    EXPECT_EQ(last_message_record(app).text(&pavo_state::Message::content), std::string("DECLINED"));
    EXPECT_FALSE(fs::exists(refused));
    app.destroy();
    app.wait_turns();
}

// Codex asks to run a long command with escalated rights before it starts
// it: the row above the banner shows no command yet and the banner's reason
// only sums it up, so the banner shows the command itself, whole, before
// "是" is pressed.
TEST_F(CodexWindow, TheBannerShowsALongCommandWholeBeforeItIsApproved) {
    testing_support::HttpServer upstream;
    const fs::path out = home.home() / "out.txt";
    std::string command = "echo";
    for (int i = 0; i < 40; ++i) command += fmt::format(" part{:02}-word", i);
    command += " > " + out.string();
    upstream.on("POST", "/v1/responses", peer_model::exec_command(command, true, "e"));
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("WRITTEN"));
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-gui-long-command", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App app(options());
    ASSERT_NO_FATAL_FAILURE(reveal(app));
    Composer& composer = app.composer();
    const std::size_t before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "approve please"));
    ASSERT_TRUE(wait_for_turn([&] { return composer.banner_visible() && composer.banner_yes(); }))
        << pavo_base::to_json(Value(last_message(app)));
    tk::settle();
    const std::string label = ctk::opt_text("text", composer.banner_label()->cget("text"));
    EXPECT_EQ(label.find("part39-word"), std::string::npos) << "the reason sums it up: " << label;
    const auto boxes = widgets_in<ctk::CTkTextbox>(composer.permission_host()->path());
    ASSERT_EQ(boxes.size(), 1U) << "the command's box";
    const std::string box = boxes.front()->textbox_path();
    ASSERT_TRUE(wait_until([&] { return tk::call({"winfo", "ismapped", box}).to_bool(); }));
    // The command as Codex runs it (its shell around it).
    EXPECT_NE(tk::call({box, "get", "1.0", "end-1c"}).str().find(command), std::string::npos);
    // Every word of it on the screen, inside the window.
    for (int i = 0; i < 40; ++i) {
        const std::string word = fmt::format("part{:02}-word", i);
        const std::string at = tk::call({box, "search", "-exact", "--", word, "1.0", "end"}).str();
        ASSERT_FALSE(at.empty()) << word;
        EXPECT_EQ(tk::call({box, "bbox", at}).list().size(), 4U) << "on the screen: " << word;
    }
    const std::string top = tk::call({"winfo", "toplevel", box}).str();
    EXPECT_LE(root_y(box) + height(box), root_y(top) + height(top)) << "inside the window";
    screenshot(app, "codex-approval-long-command.png");
    click(composer.banner_yes()->path());
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    EXPECT_EQ(last_message_record(app).text(&pavo_state::Message::content), std::string("WRITTEN"));
    EXPECT_TRUE(fs::exists(out));
    app.destroy();
    app.wait_turns();
}

// A message pasted that is shorter than Codex takes in one input but longer
// once the program's own context is added to it (counted in characters, most
// of these of three bytes) is refused before anything is sent, saying why and
// what the bound is; the text stays in the box.
TEST_F(CodexWindow, AMessageLongerThanCodexTakesIsRefusedBeforeItIsSentAndStaysInTheBox) {
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("SENT"));
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-gui-too-long", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App app(options());
    ASSERT_NO_FATAL_FAILURE(reveal(app));
    std::string text;
    std::string line;
    for (int i = 0; i < 99; ++i) line += "字";
    line += "\n";
    for (int i = 0; i < 10469; ++i) text += line;  // 100 characters a line
    text += line.substr(0, line.size() - 1) + "a"; // and the last without its break: 1,047,000
    // Copied in another program.
    const fs::path copied = home.home() / "copied.txt";
    testing_support::write_file(copied, text);
    testing_support::ChildProcess owner(
        {.argv = {"xclip", "-quiet", "-selection", "clipboard", "-i", copied.string()}});
    ASSERT_TRUE(wait_until([] {
        testing_support::ChildProcess look({.argv = {"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}});
        const auto status = look.wait(std::chrono::seconds(10));
        return status && status->code == 0;
    }));
    const std::size_t before = message_count(app);
    focus(app.composer().input()->textbox_path());
    xdotool({"key", "ctrl+v"});
    ASSERT_TRUE(wait_until([&] { return app.composer().text().size() == text.size(); }, std::chrono::seconds(60)))
        << app.composer().text().size() << " of " << text.size();
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return !dialogs->boxes.empty(); }));
    const std::string said = dialogs->texts().back();
    EXPECT_NE(said.find("消息过长"), std::string::npos) << said;
    EXPECT_NE(said.find("1,048,576 个字符"), std::string::npos) << "the bound: " << said;
    EXPECT_NE(said.find("这条消息有 1,047,000 个字符"), std::string::npos) << "the message's own count: " << said;
    EXPECT_NE(said.find("因此消息最多可有 "), std::string::npos) << "what the user may type: " << said;
    tk::pump(500);
    EXPECT_EQ(app.composer().text(), text) << "the text stays in the box";
    EXPECT_EQ(message_count(app), before) << "nothing shown as sent";
    EXPECT_EQ(upstream.request_count(), 0U) << "nothing sent";
    app.destroy();
    app.wait_turns();
}

TEST_F(CodexWindow, AParsedDocumentReachesTheModelWhileTheBubbleShowsTheQuestion) {
    const fs::path notes = home.home() / "notes.txt";
    testing_support::write_file(notes, "First part: the warehouse key is in the blue drawer.\n\nSecond part: the "
                                       "meeting moved to Thursday.\n");
    dialogs->files = {notes.string()};
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("IN-THE-DRAWER"));
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-gui-doc", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App app(options());
    ASSERT_NO_FATAL_FAILURE(reveal(app));
    app.attachment_input().pick_files();
    ASSERT_TRUE(wait_for_turn([&] {
        const auto records = app.sessions().attachments();
        return !records.empty() && records.at(0).text(&pavo_state::Attachment::status) == "parsed";
    }));
    const std::size_t before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "Where is the key"));
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    EXPECT_EQ(last_message_record(app).text(&pavo_state::Message::content), std::string("IN-THE-DRAWER"));
    {
        List messages = app.conversation().session().tree().get("messages").as_list();
        EXPECT_EQ(messages[messages.size() - 2].get("content"), Value("Where is the key"));
    }
    ASSERT_GE(upstream.request_count(), 1u);
    const std::string body = upstream.requests().back().body;
    EXPECT_NE(body.find("Where is the key"), std::string::npos);
    EXPECT_NE(body.find("blue drawer"), std::string::npos) << body.substr(0, 3000);
    screenshot(app, "codex-turn-document.png");
    app.destroy();
    app.wait_turns();
}

// A new user's skill: the shipped catalog's "humanizer" card downloads from a
// loopback git mirror that git's url.<base>.insteadOf in the home puts in
// place of GitHub; selected, its SKILL.md reaches the model in the next turn.
TEST_F(CodexWindow, ASkillDownloadedFromTheShippedCatalogReachesTheModelOnceSelected) {
    skills_testing::GitServer mirror;
    mirror.commit("blader/humanizer",
                  {{"SKILL.md", "---\nname: humanizer\n---\nPAVO-SKILL-MARKER-7731: write plainly.\n"}});
    testing_support::write_file(home.home() / ".gitconfig",
                                "[url \"" + mirror.base_url() + "/\"]\n\tinsteadOf = https://github.com/\n");
    fs::create_directories(program);
    fs::copy_file(fs::path(PAVO_BIN_DIR) / "skill_catalog.json", program / "skill_catalog.json",
                  fs::copy_options::overwrite_existing);
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("PLAIN-ANSWER"));
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-gui-skill", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App::Options with_store = options();
    with_store.skill_store.folders = {program, pavo_data::PavoDataPaths::defaults().skills};
    App app(with_store);
    skills_page::store::install_skills_page(app.faces());
    skills_page::store::install_skills_page_transition(app.faces());
    ASSERT_NO_FATAL_FAILURE(reveal(app));
    auto* page = skills_page::store::skills_catalog_page(app.extensions());
    ASSERT_TRUE(page);
    app.pages().show_skills();
    for (const char* category : {"academic", "writing_optimization", "design", "style_modeling", "academic_tools"})
        EXPECT_TRUE(page->nav_rows().contains(category)) << category;
    click(page->nav_rows().at("writing_optimization")->path());
    auto download = find_text<ctk::CTkButton>(page->current_frame()->path(), "下载");
    ASSERT_TRUE(download);
    click(download->path());
    ASSERT_TRUE(wait_until([&] { return download->text() == "选择"; }, std::chrono::seconds(60)));
    EXPECT_TRUE(fs::exists(pavo_data::PavoDataPaths::defaults().skills / "humanizer" / "SKILL.md"));
    screenshot(app, "skill-downloaded-from-mirror.png");
    click(download->path());
    ASSERT_TRUE(wait_until([&] { return download->text() == "✓ 已选择"; }));
    app.pages().show_chat();
    const std::size_t before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "Polish this line"));
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); })) << pavo_base::to_json(Value(last_message(app)));
    EXPECT_EQ(last_message_record(app).text(&pavo_state::Message::content), std::string("PLAIN-ANSWER"));
    ASSERT_GE(upstream.request_count(), 1u);
    const std::string body = upstream.requests().back().body;
    EXPECT_NE(body.find("PAVO-SKILL-MARKER-7731: write plainly."), std::string::npos) << body.substr(0, 3000);
    EXPECT_NE(body.find("Polish this line"), std::string::npos);
    app.destroy();
    app.wait_turns();
}

using test_support::SmallDisk;

// A disk that fills while the model answers keeps the answer: whatever of
// the turn then fails to be written, the answer the model gave is shown; a
// turn that failed on it says the disk and gives the message back to the
// composer; once there is room the conversation, answer and all, is saved
// without a restart.
TEST_F(CodexWindow, ADiskThatFillsDuringATurnKeepsTheAnswerThatCame) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small disk takes root";
    SmallDisk disk(home.local_app_data(), "16m");
    ASSERT_TRUE(disk.mounted());
    testing_support::HttpServer upstream;
    // The disk fills as the answer leaves the model.
    upstream.on("POST", "/v1/responses", [&disk](const testing_support::RecordedRequest&) {
        disk.fill(0);
        return peer_model::responses_answer("ANSWER-BEFORE-THE-DISK-FILLED");
    });
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-gui-filling-disk", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App::Options opts = options();
    opts.save_retry_interval = std::chrono::milliseconds(100);
    App app(std::move(opts));
    ASSERT_NO_FATAL_FAILURE(reveal(app));
    const std::size_t before = message_count(app);
    const std::string message = "answer while the disk fills";
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, message));
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); }));
    const pavo_state::MessageRef answer = last_message_record(app);
    const std::string shown = answer.text(&pavo_state::Message::content);
    EXPECT_NE(shown.find("ANSWER-BEFORE-THE-DISK-FILLED"), std::string::npos) << shown;
    if (!answer.get(&pavo_state::Message::ok).value_or(true)) {
        EXPECT_NE(shown.find("磁盘空间已满"), std::string::npos) << shown;
        EXPECT_EQ(app.composer().input()->get("1.0", "end-1c"), message);
    }
    disk.make_room();
    const fs::path file = *app.conversation().state_file();
    EXPECT_TRUE(wait_for_turn([&] {
        return testing_support::read_file(file).find("ANSWER-BEFORE-THE-DISK-FILLED") != std::string::npos;
    })) << "the answer was not saved once there was room";
    app.destroy();
    app.wait_turns();
}

// The data folder on a small disk that fills up: the send that cannot be
// written says in Chinese that the disk is full, never the storage's "disk I/O
// error"; once there is room the next send goes through, no restart needed.
TEST_F(CodexWindow, AFullDiskIsSaidAsOneAndTheNextSendWorksOnceThereIsRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small disk takes root";
    SmallDisk disk(home.local_app_data(), "16m");
    ASSERT_TRUE(disk.mounted());
    testing_support::HttpServer upstream;
    upstream.on("POST", "/v1/responses", peer_model::responses_answer("PONG-WITH-ROOM"));
    route_every_turn({.model = "deepseek-v4-pro", .key = "sk-gui-full-disk", .base_url = upstream.url("/v1")});
    tk::Interp interp;
    App app(options());
    ASSERT_NO_FATAL_FAILURE(reveal(app));
    std::size_t before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "Say pong"));
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); }));
    ASSERT_EQ(last_message_record(app).text(&pavo_state::Message::content), std::string("PONG-WITH-ROOM"));

    // Full to the last byte: refused before its turn (a box, the text back in
    // the composer) or failed in it (the answer), in words that say the disk is full.
    // Filled once the first answer is saved, and again while a write still
    // in flight (a file replaced) gives room back: a disk with room is not full.
    const fs::path saved = *app.conversation().state_file();
    ASSERT_TRUE(
        wait_for_turn([&] { return testing_support::read_file(saved).find("PONG-WITH-ROOM") != std::string::npos; }));
    for (int tries = 0; tries < 20; ++tries) {
        disk.fill(0);
        tk::pump(250);
        if (disk.free_bytes() == 0) break;
    }
    ASSERT_EQ(disk.free_bytes(), 0u) << "the disk did not stay full";
    before = message_count(app);
    const std::size_t boxes = dialogs->boxes.size();
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "while the disk is full"));
    std::string said;
    ASSERT_TRUE(wait_for_turn([&] {
        if (dialogs->boxes.size() > boxes) said = dialogs->boxes.back().text;
        else if (finished(app, before)) said = last_message_record(app).text(&pavo_state::Message::content);
        return !said.empty();
    }));
    EXPECT_NE(said.find("磁盘空间已满"), std::string::npos) << said;
    EXPECT_NE(said.find(home.local_app_data().string()), std::string::npos) << said;
    EXPECT_EQ(said.find("disk I/O error"), std::string::npos) << said;
    if (dialogs->boxes.size() > boxes) {
        EXPECT_EQ(app.composer().input()->get("1.0", "end-1c"), "while the disk is full");
    }

    disk.make_room();
    before = message_count(app);
    ASSERT_NO_FATAL_FAILURE(type_and_send(app, "with room again"));
    ASSERT_TRUE(wait_for_turn([&] { return finished(app, before); }));
    EXPECT_EQ(last_message_record(app).text(&pavo_state::Message::content), std::string("PONG-WITH-ROOM"))
        << last_message_record(app).text(&pavo_state::Message::content);
    app.destroy();
    app.wait_turns();
}

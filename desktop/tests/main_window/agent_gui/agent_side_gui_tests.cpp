// The window's agent side under a real Tk on Xvfb: sign-in and sign-out
// switching with the once-per-sign-in bootstrap, the profile refresh moving to
// the profile's account, composer turns through the runtime manager (no
// runtime, a streaming one, a stopped one), the start-up update check, the
// files section's add button, the skills page's search field and the brand mark.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "billing_client/auth.h"
#include "billing_client/codex_home.h"
#include "billing_client/local_data.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/agent_picker/install_dialog.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/main_window/startup_wiring.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/core/conversation_state.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_stand_in_agent.h"
#include "tests/support/gui_window.h"
#include "tk/dialogs.h"
#include "tk/tk.h"
#include "tests/support/temp_names.h"
#include "tests/support/value_names.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::main_window::wire_process;
using pavo_app::window::register_agent_provider;
using pavo_app::window_state::account_key;
using namespace test_support::gui;

namespace {

// A Codex stand-in: streams two overlapping deltas, or waits until stopped.
class ScriptedCodex : public test_support::StandInAgent {
public:
    // With `wait_for_stop` set when a turn starts, the turn waits until stopped.
    ScriptedCodex(pavo_runtime::core::ConversationApp& app, const std::atomic<bool>* wait_for_stop = nullptr)
        : StandInAgent(app), wait_(wait_for_stop) {}
    // Takes the same path as the send button's stop: the id passed is empty because abort() here
    // ignores its argument and releases whatever turn is waiting.
    void stop() override { abort(""); }
    std::string create_or_restore_session(const std::string&, const pavo_runtime::core::TurnContext&) override {
        return "native-1";
    }
    // Runs on a turn's worker thread, so blocking here leaves the test's thread free to drive the
    // window. The message is recorded first, which makes it readable however the turn ends. Then
    // the turn either blocks and returns a failed result, or streams and returns the full text as
    // a success.
    pavo_runtime::core::AgentResult send_message(const std::string&, const std::string& message,
                                                 const pavo_runtime::core::TurnRequest&,
                                                 pavo_runtime::core::AgentEventCallback emit) override {
        prompt = message;
        // The flag is read once, as the turn starts. Changing it later neither blocks a streaming
        // turn nor releases a waiting one; only abort() ends the wait.
        if (wait_ && wait_->load()) {
            std::unique_lock lock(mutex_);
            // The predicate covers a stop that arrives before the wait begins and wake-ups without
            // a notify: the turn returns only once stopped_ is true.
            stopped_cv_.wait(lock, [&] { return stopped_; });
            return {false, "interrupted", "log"};
        }
        emit(pavo_runtime::core::AgentEvent::message("你好，这是第一段内容"));
        // The second event repeats all 10 characters of the first and adds 6 more. A reader that
        // appended events would show 26 characters, while the reply must hold the 16 of the final
        // text.
        emit(pavo_runtime::core::AgentEvent::message("你好，这是第一段内容，然后结束。")); // cumulative resend
        return {true, "你好，这是第一段内容，然后结束。", ""};
    }
    // The flag is set under the mutex the waiting turn holds while it tests the predicate, so the
    // notify cannot fall between that test and the start of the wait.
    bool abort(const std::string&) override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        stopped_cv_.notify_all();
        return true;
    }
    // What the agent was last sent. The worker writes it without taking mutex_, so a test reads it
    // after wait_turns().
    std::string prompt;

private:
    // Not owned, and null when the agent should simply stream. The atomic pointed to must outlive
    // the agent, so a test declares it ahead of its App.
    const std::atomic<bool>* wait_;
    std::mutex mutex_;
    std::condition_variable stopped_cv_;
    // Nothing sets this back to false: an agent stopped once would return at once from any later
    // waiting turn. A test that needs another wait needs another agent.
    bool stopped_ = false;
};

// Fixture for a window whose account requests are answered by a local server and whose dialogs are
// recorded instead of shown. GoogleTest builds a new one for each test, so scripted responses and
// recorded boxes do not carry over.
class AgentSide : public test_support::PavoWindowTest {
protected:
    testing_support::HttpServer server;
    test_support::ScopedDialogs dialogs;
    pavo_data::PavoDataPaths paths = pavo_data::PavoDataPaths::defaults();

    void SetUp() override {
        PavoWindowTest::SetUp();                // this test's home
        wire_process();                         // the process-wide hooks, as the program's start-up sets them
        use_account_service(server.base_url()); // every request of the window goes to this test's server
    }
    // Factories are registered by name before an App exists, and some capture a test's local
    // variables by reference. Replacing the entry here keeps the next test from being handed a
    // factory whose captures are gone.
    void TearDown() override { register_agent_provider("codex", nullptr); }

    // Builds the window with the program's composer and waits until the
    // signed-in account's start-up has begun.
    static void build_signed_in(App& app) {
        // The composer is chosen before build(), the order every test in this file follows.
        use_program_composer(app);
        app.build();
        wait_until([&] { return app.accounts().bootstrap_started(); });
    }
    static void type_and_send(App& app, const std::string& text) {
        app.composer().input()->insert("1.0", text);
        app.turns().submit();
    }
    // Reads the newest message out of the conversation's tree. The conversation must hold at least
    // one message, since the index is size() - 1 and an empty list would wrap it round.
    static Dict last_message(App& app) {
        auto messages = app.conversation().session().tree().get("messages").as_list();
        return messages[messages.size() - 1].as_dict();
    }
};

} // namespace

TEST_F(AgentSide, SignInMovesToTheAccountDocumentAndSignOutBackWithTheAgentStoppedAndRearmed) {
    tk::Interp interp;
    App app(options());
    use_program_composer(app);
    app.build();
    EXPECT_FALSE(app.conversation().state_file().has_value());
    EXPECT_EQ(app.sidebar().row_count(), 0u);
    // Kept so that the manager in force before sign-in can still be questioned after the account
    // switch has put another in its place.
    auto first_manager = app.conversation().agent_runtime();
    ASSERT_TRUE(first_manager);
    EXPECT_FALSE(app.accounts().bootstrap_agent_if_authenticated()) << "no token, no bootstrap";
    EXPECT_FALSE(app.accounts().activate()) << "nobody to switch to";

    sign_in(42);
    ASSERT_TRUE(app.accounts().activate());
    ASSERT_TRUE(app.conversation().state_file().has_value());
    // The expected path is worked out separately from the saved sign-in, so the check covers which
    // account's document was opened, not just that one was.
    EXPECT_EQ(*app.conversation().state_file(),
              *account_state_file(app.conversation().state_paths(), account_key(Value(billing_client::load_auth()))));
    EXPECT_GE(app.sidebar().row_count(), 1u);
    EXPECT_NE(app.conversation().agent_runtime(), first_manager) << "a fresh manager for the account";
    EXPECT_TRUE(first_manager->shutting_down());
    EXPECT_FALSE(app.accounts().activate()) << "same account: nothing reloaded";
    EXPECT_TRUE(app.accounts().bootstrap_agent_if_authenticated());
    EXPECT_FALSE(app.accounts().bootstrap_agent_if_authenticated()) << "once per signed-in period";
    // Saves may still be pending, so they are flushed before the file is looked for on disk.
    app.conversation().flush_saves();
    EXPECT_TRUE(fs::exists(*app.conversation().state_file()));

    auto signed_in_manager = app.conversation().agent_runtime();
    // The stored sign-in is cleared first, and only then is the window told to leave the account.
    billing_client::clear_auth();
    EXPECT_TRUE(app.accounts().deactivate());
    EXPECT_FALSE(app.conversation().state_file().has_value());
    EXPECT_EQ(app.sidebar().row_count(), 0u);
    EXPECT_TRUE(signed_in_manager->shutting_down());
    // Asks for the manager anew: the signed-in one is shutting down, and the window must already
    // hold a replacement that can run turns.
    EXPECT_FALSE(app.conversation().agent_runtime()->shutting_down());
    EXPECT_EQ(app.pages().page(), "chat");
    EXPECT_TRUE(app.conversation().app_state().shown_texts(&pavo_state::AccountState::files).empty());

    sign_in(42);
    // The bootstrap already ran once in this process, so a true value here shows that signing out
    // re-armed it.
    app.accounts().signed_in(Value(Dict{{"id", 42}}));
    EXPECT_TRUE(app.accounts().bootstrap_started()) << "the next sign-in bootstraps again";
    app.destroy();
    // destroy() closes the window, but the App object lives on to the end of the scope, so its
    // conversation can still be asked.
    EXPECT_TRUE(app.conversation().agent_runtime()->shutting_down()) << "closing stops the runtimes";
}

TEST_F(AgentSide, SignOutTakesTheAccountKeyOutOfTheCodexHomeAndForgetsThePreparedRoute) {
    tk::Interp interp;
    App app(options());
    use_program_composer(app);
    app.build();
    const fs::path auth = billing_client::get_pavo_codex_home() / "auth.json";
    write_file(auth, "{\n  \"auth_mode\": \"apikey\",\n  \"OPENAI_API_KEY\": \"sk-account-key\"\n}");
    // A non-empty signature is planted by hand; without it the empty value expected after sign-out
    // would prove nothing.
    pavo_runtime::core::process_wide_state()->update([](pavo_runtime::core::RuntimeValues& v) {
        v.ACTIVE_ROUTE_SIGNATURE = "direct-responses|0123456789ab|deepseek-v4-pro|https://gw.example.com/v1";
    });
    app.accounts().signed_out();
    // The whole text is compared: only the key's value is emptied, while the other field, the
    // order and the indentation stay as they were.
    EXPECT_EQ(read_file(auth), "{\n  \"auth_mode\": \"apikey\",\n  \"OPENAI_API_KEY\": \"\"\n}");
    EXPECT_EQ(pavo_runtime::core::process_wide_state()->values().ACTIVE_ROUTE_SIGNATURE, "")
        << "the next sign-in writes the route again";
    app.destroy();
}

TEST_F(AgentSide, AnAgentThatIsNotInstalledLeavesTheMenuOnTheAgentInForce) {
    testing_support::RefusedPort refused;
    testing_support::ScopedEnv mirror;
    // The mirror points at a local port that refuses connections, so the install cannot succeed
    // and the dialog does not depend on the network. It is set before the window is built.
    mirror.set("PAVO_NPM_MIRROR_REGISTRY", "https://127.0.0.1:" + std::to_string(refused.port()));
    register_agent_provider("codex",
                            [](pavo_runtime::core::ConversationApp& a) { return std::make_shared<ScriptedCodex>(a); });
    sign_in(1);
    tk::Interp interp;
    App app(options());
    build_signed_in(app);
    auto menu = app.composer().agent_menu();
    ASSERT_TRUE(menu);
    // The user picks OpenCode in the menu, which this machine does not have:
    // its install dialog opens (against a mirror that refuses), Codex still answers.
    menu->set("OpenCode");
    EXPECT_FALSE(app.conversation().agent_changed("OpenCode"));
    // Both conditions are awaited together: the dialog has to exist and the menu, set to OpenCode
    // above, has to have gone back to Codex.
    wait_until([&] { return agent_picker::download_controller().dialog("opencode") && menu->get() == "Codex"; });
    auto dialog = agent_picker::download_controller().dialog("opencode");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(tk::call({"wm", "title", dialog->window()->path()}).str(), "安装 OpenCode");
    EXPECT_EQ(menu->get(), "Codex") << "Codex still answers";
    EXPECT_EQ(app.conversation().agent_runtime()->current_agent(), "codex");
    app.destroy();
}

TEST_F(AgentSide, ProfileRefreshMovesToTheAccountTheProfileNames) {
    // Scripted before the window is built, because the profile request follows from the build and
    // not from a call in this test.
    server.on("GET", "/me", testing_support::ScriptedResponse::json(200, R"({"id": 7, "phone": "13800000000"})"));
    // The saved user has a phone but no id, so the first document is keyed without one. The
    // profile then brings id 7, which gives another key and so another file.
    billing_client::save_auth(Dict{{"access_token", "t"}, {"user", Dict{{"phone", "13800000000"}}}});
    tk::Interp interp;
    App app(options());
    use_program_composer(app);
    app.build();
    const auto by_phone = app.conversation().state_file();
    ASSERT_TRUE(by_phone.has_value());
    wait_until([&] { return app.accounts().me().contains("id"); });
    EXPECT_EQ(app.accounts().me().get("id"), Value(7));
    ASSERT_TRUE(app.conversation().state_file().has_value());
    EXPECT_NE(*app.conversation().state_file(), *by_phone);
    EXPECT_EQ(*app.conversation().state_file(),
              *account_state_file(app.conversation().state_paths(),
                                  account_key(Value(billing_client::load_auth()), Value(Dict{{"id", 7}}))));
    bool bearer = false;
    // Each /me request overwrites the result, so with several of them the last one decides. With
    // none, the flag stays false and the check fails.
    for (const auto& r : server.requests())
        if (r.path() == "/me") bearer = r.header("authorization") == "Bearer t";
    EXPECT_TRUE(bearer);
    app.destroy();
}

TEST_F(AgentSide, ATurnWithoutAnyRuntimeEndsWithTheReasonInTheReply) {
    sign_in(1);
    tk::Interp interp;
    App app(options());
    build_signed_in(app);
    EXPECT_TRUE(dialogs->boxes.empty()) << "an absent Codex runtime shows no start-up notice";
    type_and_send(app, "帮我整理需求");
    // A Tk text widget ends its content with a newline of its own, so an emptied input reads as
    // "\n" and not as an empty string.
    EXPECT_EQ(app.composer().input()->get("1.0", "end"), "\n");
    app.wait_turns();
    wait_until([&] { return app.composer().action_state() == "send"; });
    Dict reply = last_message(app);
    EXPECT_EQ(reply.get("role"), Value("assistant"));
    EXPECT_EQ(reply.get("content"), Value("执行失败：\nCodex 运行时尚未安装，暂时无法运行任务。"));
    EXPECT_FALSE(reply.contains("_running"));
    auto messages = app.conversation().session().tree().get("messages").as_list();
    // The reply is the last message, so the user's own text sits one before it, at size() - 2.
    EXPECT_EQ(messages[messages.size() - 2].get("content"), Value("帮我整理需求"));
    EXPECT_EQ(app.conversation().session().tree().get("title"), Value("帮我整理需求"));
    app.destroy();
    // The conversation outlives the closed window, so its saves can be flushed here, and the
    // failure text must be found in the file itself.
    ASSERT_TRUE(app.conversation().flush_saves());
    EXPECT_NE(read_file(*app.conversation().state_file()).find("运行时尚未安装"), std::string::npos);
}

TEST_F(AgentSide, AStreamedAnswerLandsInTheReplyOnceAndTheSendButtonStopsARunningTurn) {
    std::atomic<bool> wait_for_stop{false};
    std::vector<std::shared_ptr<ScriptedCodex>> built;
    std::mutex built_mutex;
    // Every agent built shares the one flag and is kept in the list for counting later. The lock
    // is there because turns build agents while the test's thread may be reading the list.
    register_agent_provider("codex", [&](pavo_runtime::core::ConversationApp& a) {
        auto p = std::make_shared<ScriptedCodex>(a, &wait_for_stop);
        std::lock_guard lock(built_mutex);
        built.push_back(p);
        return p;
    });
    sign_in(2);
    tk::Interp interp;
    App app(options());
    use_program_composer(app);
    app.build();
    type_and_send(app, "问候一下");
    wait_until([&] { return app.composer().action_state() == "send"; });
    wait_until([&] { return app.turns().worker_count() == 0; });
    EXPECT_EQ(app.turns().worker_count(), 0u) << "finished workers are joined, not kept";
    Dict reply = last_message(app);
    EXPECT_EQ(reply.get("content"), Value("你好，这是第一段内容，然后结束。")) << "the resent prefix is not doubled";
    EXPECT_EQ(reply.get("agent_name"), Value("Codex"));
    EXPECT_FALSE(reply.contains("_running"));

    // Set before sending, since the agent looks at the flag only as its turn starts.
    wait_for_stop = true;
    type_and_send(app, "写一篇长文");
    // The button showing "pause" means the turn is running. Text sent earlier than that could
    // start a turn instead of being guidance.
    wait_until([&] { return app.composer().action_state() == "pause"; });
    ASSERT_EQ(app.composer().action_state(), "pause");
    // More text while the turn runs is guidance for it, not a second turn.
    type_and_send(app, "再短一点");
    wait_until([&] { return !dialogs->boxes.empty(); });
    ASSERT_FALSE(dialogs->boxes.empty());
    EXPECT_EQ(dialogs->boxes.back().text, "Codex 当前运行不支持补充消息。");
    bool steered = false;
    // All rows are searched, because the guidance is not necessarily the last message: the running
    // turn has its reply there too.
    for (const pavo_state::MessageRef m : app.conversation().session().rows(&pavo_state::Conversation::messages))
        steered |= m.get(&pavo_state::Message::content) == "再短一点" && m.get(&pavo_state::Message::steered) == true;
    EXPECT_TRUE(steered);
    app.composer().send_button()->invoke(); // the running turn's stop
    app.wait_turns();
    wait_until([&] { return app.composer().action_state() == "send"; });
    reply = last_message(app);
    // The agent returned "interrupted", yet the reply carries the window's own words for a stop.
    EXPECT_EQ(reply.get("content"), Value("已停止生成。"));
    EXPECT_EQ(reply.get("ok"), Value(false));
    EXPECT_EQ(reply.get("codex_events"), Value(List())) << "the completed answer keeps no live rows";
    EXPECT_EQ(app.composer().action_state(), "send");
    {
        std::lock_guard lock(built_mutex);
        // Agents hosted by the conversation itself are left out, leaving those built for a turn.
        // Three texts were sent, but the second went to the running turn as guidance, so the count
        // is 2.
        const auto for_conversation = std::count_if(built.begin(), built.end(), [&](const auto& p) {
            return &p->app() != static_cast<pavo_runtime::core::ConversationApp*>(&app.conversation());
        });
        EXPECT_EQ(for_conversation, 2) << "each turn of the conversation has a host and agent of its own";
    }
    app.destroy();
}

TEST_F(AgentSide, SendingWhileTheAgentSwitchesOnlyAsksToWait) {
    sign_in(4);
    tk::Interp interp;
    App app(options());
    use_program_composer(app);
    app.build();
    size_t before = app.conversation().session().tree().get("messages").as_list().size();
    // The switching state is set by hand, so the test needs no real switch and no timing.
    app.conversation().agent_window()->agent_switching = true;
    type_and_send(app, "先别发");
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].text, "Agent 正在切换，请稍候。");
    EXPECT_EQ(app.conversation().session().tree().get("messages").as_list().size(), before);
    EXPECT_EQ(app.composer().input()->get("1.0", "end"), "先别发\n") << "the text stays for later";
    app.conversation().agent_window()->agent_switching = false;
    app.destroy();
}

TEST_F(AgentSide, PickedFilesBecomeTheConversationsAttachmentsAndTheWorkspaceFolderIsKept) {
    sign_in(3);
    tk::Interp interp;
    App app(options());
    use_program_composer(app);
    app.build();
    dialogs->files = {(home.home() / "报告.txt").string(), (home.home() / "笔记.md").string()};
    testing_support::write_file(dialogs->files[0], "本周的会议纪要");
    testing_support::write_file(dialogs->files[1], "# 待办\n- 整理附件\n");
    auto attached = [&] {
        std::vector<std::string> names;
        for (const pavo_state::AttachmentRef r :
             app.conversation().session().rows(&pavo_state::Conversation::attachments))
            names.push_back(r.text(&pavo_state::Attachment::file_name));
        return names;
    };
    app.attachment_input().pick_files();
    EXPECT_EQ(attached(), (std::vector<std::string>{"报告.txt", "笔记.md"}));
    EXPECT_TRUE(app.conversation().app_state().shown_texts(&pavo_state::AccountState::files).empty())
        << "the window's list of picked files is not written: the files are the conversation's";
    // The same two files are picked a second time, and the account's list must still be empty.
    app.attachment_input().pick_files();
    EXPECT_TRUE(app.conversation().app_state().shown_texts(&pavo_state::AccountState::files).empty());

    dialogs->folder = "/";
    app.pick_workspace();
    EXPECT_EQ(app.conversation().app_state().tree().get("workspace_name"), Value("Workspace"))
        << "a root folder has no name";
    EXPECT_EQ(app.conversation().app_state().tree().get("workspace_path"), Value("/"));
    app.destroy();
}

TEST_F(AgentSide, SidebarShowsTheBrandMarkFromTheTrademarkPicture) {
    // The round without a picture comes first: the file written in the second round stays in this
    // test's home, so the reverse order would find it in both.
    for (bool with_picture : {false, true}) {
        if (with_picture) {
            fs::create_directories(home.home() / "program" / "assets");
            // Uses ImageMagick's convert to draw a black block on a white 120 by 60 ground,
            // leaving a margin of about 10 pixels for the mark to be told from. The machine
            // running the test needs that tool.
            std::string cmd = "convert -size 120x60 xc:white -fill black -draw 'rectangle 10,10 110,50' '" +
                              (home.home() / "program" / "assets" / "pavo-trademark.png").string() + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
        }
        tk::Interp interp;
        App app(options());
        use_program_composer(app);
        app.build();
        EXPECT_EQ(app.sidebar().brand_image_shown(), with_picture);
        app.destroy();
    }
}

TEST_F(AgentSide, AnAttachedDocumentReachesTheAgentWhileTheBubbleShowsOnlyTheQuestion) {
    std::vector<std::shared_ptr<ScriptedCodex>> built;
    std::mutex built_mutex;
    register_agent_provider("codex", [&](pavo_runtime::core::ConversationApp& a) {
        auto p = std::make_shared<ScriptedCodex>(a);
        std::lock_guard lock(built_mutex);
        built.push_back(p);
        return p;
    });
    sign_in(3);
    const auto notes = home.home() / "notes.txt";
    write_file(notes, "第一段：仓库的钥匙放在蓝色抽屉里。\n\n第二段：会议改到周四下午三点。\n");
    tk::Interp interp;
    App app(options());
    use_program_composer(app);
    app.build();
    app.extensions().slots.ingest_chat_paths({notes.string()});
    // Parsing goes on after the ingest call returns. The wait ends on any status other than
    // "parsing", and the check below then tells success from failure and prints the record.
    wait_until([&] {
        const auto records = app.sessions().attachments();
        return !records.empty() && records.at(0).text(&pavo_state::Attachment::status) != "parsing";
    });
    ASSERT_EQ(app.sessions().attachments().at(0).text(&pavo_state::Attachment::status), "parsed")
        << pavo_base::to_str(pavo_base::Value(app.sessions().attachments().at(0).tree()));
    type_and_send(app, "钥匙放在哪里？");
    app.wait_turns();
    wait_until([&] { return app.composer().action_state() == "send"; });
    std::string prompt;
    {
        std::lock_guard lock(built_mutex);
        // Agents that were built but never ran a turn have an empty prompt and are skipped, so the
        // text found is the one that was really sent.
        for (const auto& p : built)
            if (!p->prompt.empty()) prompt = p->prompt;
    }
    EXPECT_NE(prompt.find("钥匙放在哪里？\n\n<pavo-document-context>"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("蓝色抽屉"), std::string::npos) << prompt;
    auto messages = app.conversation().session().tree().get("messages").as_list();
    EXPECT_EQ(messages[messages.size() - 2].get("content"), Value("钥匙放在哪里？"));
    EXPECT_TRUE(app.sessions().attachments().empty()) << "the send takes the attachments";
    app.destroy();
}

namespace {

// An agent whose turn streams its answer, then fails on a write of its own
// that found no room, as the agents say it (an English message, or the
// system's number for it).
class AnswerThenFullDisk : public test_support::StandInAgent {
public:
    AnswerThenFullDisk(pavo_runtime::core::ConversationApp& app, std::string failure)
        : StandInAgent(app), failure_(std::move(failure)) {}
    pavo_runtime::core::AgentResult send_message(const std::string&, const std::string&,
                                                 const pavo_runtime::core::TurnRequest&,
                                                 pavo_runtime::core::AgentEventCallback emit) override {
        // The answer is emitted before the failure is returned, so the reply already has text when
        // the turn ends badly.
        emit(pavo_runtime::core::AgentEvent::message("THE-ANSWER-THAT-CAME"));
        return {false, failure_, ""};
    }

private:
    std::string failure_;
};

} // namespace

// A turn that failed on a full disk after the model answered keeps the
// answer, says the disk under it (in Chinese, never the agent's English),
// and gives the message back to the composer to send again. A turn that
// failed for another reason says its own failure, and the disk not at all.
TEST_F(AgentSide, ATurnThatFailsOnAFullDiskKeepsTheAnswerThatCameAndGivesTheMessageBack) {
    struct Case {
        std::string failure;
        bool full_disk;
    };
    const Case cases[] = {
        {"failed to write rollout: No space left on device (os error 28)", true},
        {"Error: ENOSPC: no space left on device, write", true},
        {"database or disk is full", true},
        {"模型调用失败。", false},
    };
    sign_in(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        // The failure text is copied into the factory, which stays registered beyond this round of
        // the loop and must not refer to the loop's variable.
        register_agent_provider("codex", [failure = c.failure](pavo_runtime::core::ConversationApp& a) {
            return std::make_shared<AnswerThenFullDisk>(a, failure);
        });
        tk::Interp interp;
        App app(options());
        use_program_composer(app);
        app.build();
        type_and_send(app, "my question");
        // The button alone does not show that the worker has been joined, so both are awaited
        // before the reply is read.
        wait_until([&] { return app.composer().action_state() == "send" && app.turns().worker_count() == 0; });
        const std::string shown = last_message(app).get("content").as_string();
        if (c.full_disk) {
            EXPECT_TRUE(shown.starts_with("THE-ANSWER-THAT-CAME")) << shown;
            EXPECT_NE(shown.find("磁盘空间已满"), std::string::npos) << shown;
            EXPECT_EQ(shown.find("No space left"), std::string::npos) << shown;
            EXPECT_EQ(app.composer().text(), "my question");
        } else {
            EXPECT_EQ(shown.find("磁盘空间已满"), std::string::npos) << shown;
            // For an ordinary failure the composer stays empty: the message counts as sent and is
            // not handed back.
            EXPECT_EQ(app.composer().text(), "");
        }
        app.destroy();
        // Waits out any turn left over before this round's App goes, so the next round's provider
        // and window start without it.
        app.wait_turns();
    }
}

// The composer under a real Tk on Xvfb, driven by xdotool where a user's keys
// and clicks matter: Enter and Alt+Enter, the input-method guard, dead keys
// through the program's input method (desktop/app/input_method.cpp), send and
// pause around a running turn, the approval banner, the confirmation of full
// control, a picked file that becomes a chip and reaches the turn; and
// the composer and the search and skills pages whole in the window.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_app/attachments/attachments.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/search/search.h"
#include "pavo_app/search/search_page.h"
#include "pavo_app/skills_page/store/install.h"
#include "pavo_app/skills_page/store/skills_page.h"
#include "pavo_runtime/core/native_approval.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_stand_in_agent.h"
#include "tests/support/gui_window.h"
#include "tk/dialogs.h"
#include "tk/clipboard.h"
#include "tk/tk.h"
#include "tests/support/value_names.h"

using namespace pavo_app;
using pavo_app::composer::Composer;
using pavo_app::main_window::App;
using pavo_app::search::search_hint_rows;
using pavo_app::window::register_agent_provider;
using pavo_app::window_state::account_key, pavo_app::window_state::StatePaths;
using namespace test_support::gui;

namespace {

// A Codex stand-in: answers at once, or waits until stopped while `hold` is set.
class HeldCodex : public test_support::StandInAgent {
public:
    HeldCodex(pavo_runtime::core::ConversationApp& app, std::atomic<bool>* hold) : StandInAgent(app), hold_(hold) {}
    void stop() override { abort(""); }
    pavo_runtime::core::AgentResult send_message(const std::string&, const std::string& message,
                                                 const pavo_runtime::core::TurnRequest&,
                                                 pavo_runtime::core::AgentEventCallback emit) override {
        {
            std::lock_guard lock(mutex_);
            prompts.push_back(message);
            stopped_ = false;
        }
        if (hold_ && hold_->load()) {
            emit(pavo_runtime::core::AgentEvent::of(pavo_runtime::core::AgentEventKind::tool_started,
                                                    Dict{{"tool", "shell"}}));
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopped_; });
            return {false, "interrupted", ""};
        }
        emit(pavo_runtime::core::AgentEvent::message("好的。"));
        return {true, "好的。", ""};
    }
    bool abort(const std::string&) override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        cv_.notify_all();
        return true;
    }
    std::vector<std::string> prompt_list() {
        std::lock_guard lock(mutex_);
        return prompts;
    }

private:
    std::atomic<bool>* hold_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    std::vector<std::string> prompts;
};

// Standard error goes to the file `path` while this lives, so that a test
// can wait for a line the program writes there.
class StderrToFile {
public:
    explicit StderrToFile(fs::path path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;
    std::string text() const {
        std::fflush(stderr);
        return testing_support::read_file(path_);
    }

private:
    fs::path path_;
    int saved_ = -1;
};

class ComposerGui : public test_support::PavoWindowTest {
protected:
    testing_support::HttpServer server;
    test_support::ScopedDialogs dialogs;
    std::atomic<bool> hold{false};
    std::mutex built_mutex;
    std::vector<std::shared_ptr<HeldCodex>> built;

    void SetUp() override {
        PavoWindowTest::SetUp();
        use_account_service(server.base_url());
        sign_in(9);
        register_agent_provider("codex", [this](pavo_runtime::core::ConversationApp& a) {
            auto p = std::make_shared<HeldCodex>(a, &hold);
            std::lock_guard lock(built_mutex);
            built.push_back(p);
            return p;
        });
        install_composer_icons();
    }
    void TearDown() override { register_agent_provider("codex", nullptr); }
    // A send in a conversation whose documents' passages cannot be read,
    // with a window manager running or on the bare server.
    void a_failing_document_service_sends_nothing(bool with_manager);
    // Sends `text` with Enter as the `nth` message of the user, and waits
    // until its turn is over.
    static void send_and_finish(App& app, const std::string& text, std::size_t nth) {
        focus_box(app);
        app.composer().set_text(text);
        xdotool({"key", "Return"});
        wait_until([&] { return user_messages(app) == nth; });
        app.wait_turns();
        wait_until([&] { return app.composer().action_state() == "send" && !last_message(app).contains("_running"); });
    }
    // The last prompt an agent of this test was given.
    std::string last_prompt() {
        std::lock_guard lock(built_mutex);
        std::string prompt;
        for (const auto& p : built)
            for (const std::string& text : p->prompt_list()) prompt = text;
        return prompt;
    }
    // Picks the files the dialogs give; whether the first was then parsed.
    static bool pick_and_parse(App& app) {
        app.attachment_input().pick_files();
        return wait_until([&] {
            const auto records = app.sessions().attachments();
            return !records.empty() && records.at(0).text(&pavo_state::Attachment::status) == "parsed";
        });
    }
    static std::string focus_box(App& app) {
        const std::string box = app.composer().input()->textbox_path();
        focus(box);
        return box;
    }
    static std::size_t user_messages(App& app) {
        std::size_t n = 0;
        for (const pavo_state::MessageRef m : app.conversation().session().rows(&pavo_state::Conversation::messages))
            n += m.get(&pavo_state::Message::role) == "user";
        return n;
    }
    static Dict last_message(App& app) {
        List messages = app.conversation().session().tree().get("messages").as_list();
        return messages[messages.size() - 1].as_dict();
    }
    static void screenshot(App& app, const std::string& name) {
        tk::settle();
        const auto shot =
            testing_support::take_screenshot(fs::path(::testing::TempDir()) / name, app.chrome().root()->winfo_id());
        std::printf("screenshot: %s\n", shot.png().c_str());
    }
};

} // namespace

TEST_F(ComposerGui, EnterSendsOnceAltEnterBreaksTheLineAndAnInputMethodKeepsItsEnter) {
    bool composing = false;
    App::Options opts = options();
    opts.ime_probe = [&composing](const std::string&) { return composing; };
    test_support::ShownWindow on_screen(std::move(opts));
    App& app = on_screen.app;
    Composer& composer = app.composer();
    const std::string box = focus_box(app);

    xdotool({"type", "--delay", "20", "first"});
    xdotool({"key", "alt+Return"});
    xdotool({"type", "--delay", "20", "line"});
    EXPECT_EQ(composer.input()->get("1.0", "end-1c"), "first\nline") << "Alt+Enter breaks the line";
    EXPECT_EQ(user_messages(app), 0u) << "and sends nothing";
    xdotool({"key", "Return"});
    wait_until([&] { return user_messages(app) == 1; });
    ASSERT_EQ(user_messages(app), 1u);
    EXPECT_EQ(composer.input()->get("1.0", "end-1c"), "") << "no line break from Enter";
    app.wait_turns();
    wait_until([&] { return composer.action_state() == "send"; });

    // Two presses before the check ran: only the second one's check sends.
    composer.set_text("twice");
    const int before = composer.return_generation();
    tk::call({"event", "generate", box, "<Return>"});
    tk::call({"event", "generate", box, "<Return>"});
    EXPECT_EQ(composer.return_generation(), before + 2);
    wait_until([&] { return user_messages(app) == 2; });
    for (int i = 0; i < 20; ++i) tk::pump(10);
    EXPECT_EQ(user_messages(app), 2u);
    app.wait_turns();
    wait_until([&] { return composer.action_state() == "send"; });

    // Text committed by an input method during the delay cancels the send.
    composer.set_text("你");
    tk::call({"event", "generate", box, "<Return>"});
    composer.input()->insert("end", "好");
    for (int i = 0; i < 20; ++i) tk::pump(10);
    EXPECT_EQ(user_messages(app), 2u);
    EXPECT_EQ(composer.input()->get("1.0", "end-1c"), "你好");
    // An open composition keeps its Enter: no send, no line break.
    composing = true;
    xdotool({"key", "Return"});
    for (int i = 0; i < 20; ++i) tk::pump(10);
    EXPECT_EQ(user_messages(app), 2u);
    EXPECT_EQ(composer.input()->get("1.0", "end-1c"), "你好");
    composing = false;
    app.destroy();
}

// The input method's own key processing: a dead key and the letter after it
// type one accented letter, as on a keyboard layout with dead keys (the display
// gets one for the test and its own keymap back afterwards).
TEST_F(ComposerGui, DeadKeysComposeAccentedLettersInTheBox) {
    struct Keymap {
        std::string saved = (fs::path(::testing::TempDir()) / "composer_keymap.xkb").string();
        static void set(std::vector<std::string> args) {
            testing_support::ChildProcess p({.argv = std::move(args)});
            auto st = p.wait(std::chrono::seconds(10));
            EXPECT_TRUE(st && st->code == 0) << p.stderr_text();
        }
        Keymap() {
            set({"xkbcomp", "-w", "0", "-xkb", display(), saved});
            set({"setxkbmap", "-layout", "us", "-variant", "intl"});
        }
        ~Keymap() { set({"xkbcomp", "-w", "0", saved, display()}); }
    } keymap;
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    EXPECT_TRUE(tk::call({"tk", "useinputmethods"}).to_bool());
    focus_box(app);
    xdotool({"key", "--delay", "20", "dead_acute", "e", "dead_diaeresis", "u", "dead_grave", "a", "n"});
    EXPECT_EQ(app.composer().input()->get("1.0", "end-1c"), "éüàn");
    app.destroy();
}

TEST_F(ComposerGui, PauseShowsWhileTheTurnRunsWithAnEmptyBoxAndStopsTheTurn) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    Composer& composer = app.composer();
    EXPECT_EQ(composer.action_state(), "send");
    ASSERT_TRUE(composer.shown_icon()) << "the send icon is drawn";
    hold = true;
    focus_box(app);
    app.composer().set_text("写一篇长文"); // Chinese texts follow a Chinese question
    xdotool({"key", "Return"});
    wait_until([&] { return composer.action_state() == "pause"; });
    ASSERT_EQ(composer.action_state(), "pause");
    Dict running = last_message(app);
    EXPECT_EQ(running.get("_running"), Value(true));
    EXPECT_NE(pavo_base::text_form(running.get("task_analysis")).find("用户输入：写一篇长文"), std::string::npos);
    // The running answer carries the turn's media context; no media kind is forced.
    const Value media_context = running.get("media_context");
    ASSERT_TRUE(media_context.is_dict());
    EXPECT_EQ(media_context.get("turn_id"), running.get("run_id"));
    EXPECT_EQ(media_context.get("prompt"), Value("写一篇长文"));
    EXPECT_EQ(media_context.get("forced_media_intent"), Value(""));
    screenshot(app, "composer_running.png");

    // Typing during the turn offers to send again; clearing the box brings pause back.
    xdotool({"type", "--delay", "20", "a"});
    wait_until([&] { return composer.action_state() == "send"; });
    EXPECT_EQ(composer.action_state(), "send");
    xdotool({"key", "BackSpace"});
    wait_until([&] { return composer.action_state() == "pause"; });
    EXPECT_EQ(composer.action_state(), "pause");

    click(composer.send_button()->path());
    wait_until([&] { return composer.action_state() == "send" && app.turns().worker_count() == 0; });
    app.wait_turns();
    wait_until([&] { return !last_message(app).contains("_running"); });
    EXPECT_EQ(pavo_base::text_form(last_message(app).get("content")), "已停止生成。");
    EXPECT_EQ(composer.action_state(), "send");
    app.destroy();
}

// The window closes while an agent waits on its approval: the request is
// answered "no" at once, so the agent's worker (and the program's end,
// which waits for the workers) does not wait on a banner that is gone.
TEST_F(ComposerGui, AnApprovalStillOnShowWhenTheWindowClosesIsAnsweredNoAtOnce) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    // A worker with no way of its own to stop waiting within the test's time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<bool> done{false}, approved{true};
    std::chrono::steady_clock::time_point answered_at;
    std::thread worker([&] {
        approved = pavo_runtime::core::request_native_approval(
            *app.conversation().agent_window(), Dict{{"id", "close-1"}, {"title", "运行命令"}, {"reason", "make"}},
            false, [deadline] { return std::chrono::steady_clock::now() > deadline; });
        answered_at = std::chrono::steady_clock::now();
        done = true;
    });
    wait_until([&] { return app.composer().banner_visible(); });
    ASSERT_TRUE(app.composer().banner_visible());
    const auto closed_at = std::chrono::steady_clock::now();
    app.destroy();
    worker.join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(approved.load()) << "answered no";
    EXPECT_LT(answered_at - closed_at, std::chrono::seconds(10)) << "answered when the window closed";
}

TEST_F(ComposerGui, AWorkersApprovalShowsTheBannerWithItsSummaryAndYesAnswersOnce) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    Composer& composer = app.composer();
    std::string command = "rm -rf build && cmake -S . -B build && cmake --build build";
    for (int i = 0; i < 40; ++i) command += " --target t" + std::to_string(i);
    std::atomic<int> answers{0};
    std::atomic<bool> approved{false};
    std::thread worker([&] {
        approved = pavo_runtime::core::request_native_approval(
            *app.conversation().agent_window(), Dict{{"id", "req-1"}, {"title", "运行命令"}, {"command", command}});
        ++answers;
    });
    wait_until([&] { return composer.banner_visible() && composer.banner_yes(); });
    ASSERT_TRUE(composer.banner_visible());
    tk::settle();
    EXPECT_TRUE(tk::call({"winfo", "ismapped", composer.permission_host()->path()}).to_bool());
    // The title and the summary, and under them the whole command in a box
    // of its own, its first and its last words on the screen (the row
    // above may not show it: the agent asks before it runs); "否" and "是"
    // beside the text.
    const std::string shown = ctk::opt_text("text", composer.banner_label()->cget("text"));
    EXPECT_EQ(shown.find(command), std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("运行命令\n", 0), 0U) << shown;
    const auto boxes = widgets_in<ctk::CTkTextbox>(composer.permission_host()->path());
    ASSERT_EQ(boxes.size(), 1U) << "the command's box";
    const std::string box = boxes.front()->textbox_path();
    EXPECT_EQ(tk::call({box, "get", "1.0", "end-1c"}).str(), command);
    for (const char* words : {"rm -rf build", "--target t39"}) {
        const std::string at = tk::call({box, "search", "-exact", "--", words, "1.0", "end"}).str();
        ASSERT_FALSE(at.empty()) << words;
        EXPECT_EQ(tk::call({box, "bbox", at}).list().size(), 4U) << "on the screen: " << words;
    }
    EXPECT_TRUE(tk::call({"winfo", "ismapped", box}).to_bool());
    std::vector<std::string> buttons;
    for (const auto& b : widgets_in<ctk::CTkButton>(composer.permission_host()->path())) buttons.push_back(b->text());
    EXPECT_EQ(buttons, (std::vector<std::string>{"否", "是"}));
    EXPECT_EQ(ctk::opt_int("wraplength", composer.banner_label()->cget("wraplength")), 680);
    auto column = [](const std::shared_ptr<ctk::CTkButton>& b) {
        const std::vector<std::string> info = tk::call({"grid", "info", b->path()}).str_list();
        const auto at = std::find(info.begin(), info.end(), "-column");
        return at == info.end() || at + 1 == info.end() ? -1 : std::stoi(*(at + 1));
    };
    EXPECT_EQ(column(composer.banner_no()), 1);
    EXPECT_EQ(column(composer.banner_yes()), 2);
    screenshot(app, "composer_banner.png");

    auto yes = composer.banner_yes();
    click(yes->path());
    yes->invoke(); // a second press counts for nothing
    wait_until([&] { return answers.load() == 1; });
    worker.join();
    EXPECT_TRUE(approved.load());
    EXPECT_EQ(answers.load(), 1);
    EXPECT_FALSE(composer.banner_visible());
    tk::settle();
    EXPECT_FALSE(tk::call({"winfo", "ismapped", composer.permission_host()->path()}).to_bool());

    // A request displaced by a newer one, and a duplicate of the one on show,
    // are declined rather than left waiting.
    std::atomic<int> declined{0};
    std::thread first([&] {
        if (!pavo_runtime::core::request_native_approval(*app.conversation().agent_window(),
                                                         Dict{{"id", "a"}, {"reason", "one"}}))
            ++declined;
    });
    wait_until([&] { return composer.banner_visible(); });
    std::thread duplicate([&] {
        if (!pavo_runtime::core::request_native_approval(*app.conversation().agent_window(),
                                                         Dict{{"id", "a"}, {"reason", "one"}}))
            ++declined;
    });
    wait_until([&] { return declined.load() == 1; });
    std::thread second([&] {
        if (!pavo_runtime::core::request_native_approval(*app.conversation().agent_window(),
                                                         Dict{{"id", "b"}, {"reason", "two"}}))
            ++declined;
    });
    wait_until([&] { return declined.load() == 2; });
    duplicate.join();
    first.join();
    EXPECT_NE(composer.banner_text().find("two"), std::string::npos);
    click(composer.banner_no()->path());
    wait_until([&] { return declined.load() == 3; });
    second.join();
    EXPECT_EQ(declined.load(), 3);
    app.destroy();
}

// A click on either button hides the banner, and its widgets are gone by the
// time the requester hears the answer. The banner goes on the press, so the
// box moves under the held pointer: a drag begun on the banner neither
// selects in the box nor keeps selecting after its release elsewhere, and
// what is typed next stands whole (it once replaced Tk's selection key after
// key). Bare, then under openbox (one suite: the binary's Tk stays on the
// suite's X server).
TEST_F(ComposerGui, AClickedAnswerHidesTheBannerBeforeTheRequesterHearsItAndLeavesTheBoxTypingWhole) {
    for (const bool openbox : {false, true}) {
        const test_support::BareOrOpenbox desktop(openbox);
        test_support::ShownWindow on_screen(options());
        App& app = on_screen.app;
        Composer& composer = app.composer();
        const std::string host = composer.permission_host()->path();
        for (const bool yes : {true, false}) {
            SCOPED_TRACE(yes ? "是" : "否");
            std::vector<std::string> heard; // the answer, then what the host held and whether it showed
            auto hear = [&](const char* answer) {
                return [&, answer] {
                    heard.push_back(answer);
                    heard.push_back(tk::call({"winfo", "children", host}).str());
                    heard.push_back(tk::call({"winfo", "ismapped", host}).str());
                };
            };
            ASSERT_EQ(composer.show_permission_banner(Dict{{"id", yes ? "y" : "n"}, {"reason", "写入文件"}},
                                                      hear("yes"), hear("no")),
                      pavo_runtime::core::AgentWindow::Presented::shown);
            tk::settle();
            ASSERT_TRUE(tk::call({"winfo", "ismapped", host}).to_bool());
            click((yes ? composer.banner_yes() : composer.banner_no())->path());
            ASSERT_TRUE(wait_until([&] { return !heard.empty(); }));
            EXPECT_EQ(heard, (std::vector<std::string>{yes ? "yes" : "no", "", "0"}));
            EXPECT_FALSE(composer.banner_visible());
        }
        bool answered = false;
        ASSERT_EQ(composer.show_permission_banner(
                      Dict{{"id", "held"}, {"reason", "写入文件"}}, [&] { answered = true; }, [&] { answered = true; }),
                  pavo_runtime::core::AgentWindow::Presented::shown);
        tk::settle();
        move_to(composer.banner_no()->path());
        xdotool({"mousedown", "1"});
        ASSERT_TRUE(wait_until([&] { return answered && !composer.banner_visible(); }));
        // The held pointer crosses the box and leaves it, as the box does
        // when the layout moves it under the pointer and on.
        const std::string box = composer.input()->textbox_path();
        const Point in_box = centre(box);
        move_pointer(in_box);
        move_pointer({in_box.x, root_y(box) - 30});
        xdotool({"mouseup", "1"});
        tk::settle();
        EXPECT_TRUE(tk::call({box, "tag", "ranges", "sel"}).str_list().empty());
        const std::string text = "wait for it";
        focus(box);
        xdotool({"type", "--delay", "60", text});
        EXPECT_TRUE(wait_until([&] { return composer.input()->get("1.0", "end-1c") == text; }))
            << composer.input()->get("1.0", "end-1c");
        app.destroy();
    }
}

TEST_F(ComposerGui, FullControlNeedsAConfirmationThatNamesTheUnsandboxedCommands) {
    tk::Interp interp;
    App app(options());
    app.conversation().app_state().set(&pavo_state::AccountState::access_mode, "完全访问");
    use_program_composer(app);
    app.build();
    reveal(app);
    Composer& composer = app.composer();
    EXPECT_EQ(composer.access_menu()->get(), "请求批准") << "an old full-access name needs a new confirmation";
    EXPECT_EQ(app.conversation().app_state().tree().get("access_mode"), Value("请求批准"));

    dialogs->answer = "cancel";
    composer.access_menu()->choose(0);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_NE(dialogs->boxes[0].text.find("danger-full-access"), std::string::npos);
    EXPECT_EQ(composer.access_menu()->get(), "请求批准");
    EXPECT_EQ(composer.current_access_mode(), "请求批准");

    dialogs->answer = "ok";
    composer.access_menu()->choose(0);
    EXPECT_EQ(dialogs->boxes.size(), 2u);
    EXPECT_EQ(composer.access_menu()->get(), "完全控制");
    EXPECT_EQ(composer.current_access_mode(), "完全控制");
    ASSERT_TRUE(app.conversation().flush_saves());
    EXPECT_NE(testing_support::read_file(*app.conversation().state_file()).find("\"access_mode\": \"完全控制\""),
              std::string::npos);
    composer.access_menu()->choose(1);
    EXPECT_EQ(dialogs->boxes.size(), 2u) << "going back asks nothing";
    EXPECT_EQ(composer.current_access_mode(), "请求批准");
    app.destroy();
}

// A mode chosen by a name of an earlier edition stands for its mode (full
// control still asks first); any other name keeps the mode there was.
TEST_F(ComposerGui, AChosenNameOfAnEarlierEditionStandsForItsMode) {
    tk::Interp interp;
    App app(options());
    use_program_composer(app);
    app.build();
    reveal(app);
    Composer& composer = app.composer();
    struct Case {
        const char* chosen;
        const char* answer;
        const char* mode;
        std::size_t questions; // confirmations asked so far
    };
    dialogs->answer = "ok";
    for (const Case& c : std::vector<Case>{
             {"自动编辑", "ok", "完全控制", 1},
             {"计划模式", "ok", "请求批准", 1},
             {"完全访问", "cancel", "请求批准", 2},
             {"完全访问", "ok", "完全控制", 3},
             {"no such mode", "ok", "完全控制", 3},
             {"请求审批", "ok", "请求批准", 3},
             {"", "ok", "请求批准", 3},
         }) {
        SCOPED_TRACE(c.chosen);
        dialogs->answer = c.answer;
        composer.access_changed(c.chosen);
        EXPECT_EQ(dialogs->boxes.size(), c.questions);
        EXPECT_EQ(composer.access_menu()->get(), c.mode);
        EXPECT_EQ(app.conversation().app_state().tree().get("access_mode"), Value(c.mode));
    }
    app.destroy();
}

// A composer build settles the stored agent and reasoning level once and
// shows them: an agent spelled in any case shows and is stored as its display
// name, one the menu does not offer as Codex (an unset one stays unset); a
// level the menu does not offer shows and is stored as 中 under both keys. A
// later redraw of the selectors writes nothing.
TEST_F(ComposerGui, ABuildShowsAndStoresTheSettledAgentAndLevel) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    Composer& composer = app.composer();
    using pavo_state::AccountState;
    struct Case {
        std::optional<std::string> agent, requested, older; // none: the key is unset
        std::string shown_agent;
        std::optional<std::string> stored_agent;
        std::string level;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt, "Codex", std::nullopt, "中"},
        {"hermes", "", "高", "Hermes", "Hermes", "高"},
        {" OPENCODE ", "max", "低", "OpenCode", "OpenCode", "中"},
        {"CODEX", "低", "高", "Codex", "Codex", "低"},
        {"Claude", std::nullopt, "medium", "Codex", "Codex", "中"},
        {"Hermes", "高", std::nullopt, "Hermes", "Hermes", "高"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent.value_or("no agent") + " / " + c.requested.value_or("none") + " / " +
                     c.older.value_or("none"));
        pavo_state::StateRef state = app.conversation().app_state();
        state.set(&AccountState::active_model, std::string("deepseek-v4-pro"));
        state.set_or_erase(&AccountState::active_agent, c.agent);
        state.set_or_erase(&AccountState::requested_reasoning_level, c.requested);
        state.set_or_erase(&AccountState::thinking_depth, c.older);
        app.pages().reload_chat_page();
        tk::settle();
        EXPECT_EQ(composer.agent_menu()->get(), c.shown_agent);
        EXPECT_EQ(composer.thinking_menu()->get(), c.level);
        EXPECT_EQ(state.get(&AccountState::active_agent), c.stored_agent);
        EXPECT_EQ(state.text(&AccountState::requested_reasoning_level), c.level);
        EXPECT_EQ(state.text(&AccountState::thinking_depth), c.level);
        // The selectors' redraw shows the level as settled and stores nothing.
        state.set(&AccountState::thinking_depth, std::string("max"));
        composer.refresh_agent_controls(c.shown_agent, "deepseek-v4-pro");
        EXPECT_EQ(composer.thinking_menu()->get(), c.level);
        EXPECT_EQ(state.text(&AccountState::thinking_depth), "max");
    }
    app.destroy();
}

// A new account's composer shows no file chips. Names in "files" are what
// the next turn takes and show as chips: three placeholder names in a new
// document would stand there as files the user never attached.
TEST_F(ComposerGui, ANewAccountShowsNoFileChipsAndNamesInFilesShowAsChips) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    Composer& composer = app.composer();
    auto chip_texts = [&] {
        tk::settle();
        std::vector<std::string> shown;
        for (const std::string& text : label_texts(composer.chips()->path()))
            if (text != "×") shown.push_back(text);
        return shown;
    };
    EXPECT_TRUE(chip_texts().empty()) << ::testing::PrintToString(chip_texts());
    EXPECT_TRUE(tk::call({"winfo", "manager", composer.chips()->path()}).str().empty()) << "no chips, no row";

    const std::vector<std::string> placeholders = {"app_brindle_skills_billing", "provider_config", "runtime_manager"};
    app.conversation().app_state().set(&pavo_state::AccountState::files, placeholders);
    composer.render_file_chips();
    const std::vector<std::string> shown = chip_texts();
    ASSERT_EQ(shown.size(), 3u) << ::testing::PrintToString(shown);
    for (std::size_t i = 0; i < shown.size(); ++i) // a long name is shortened in its middle
        EXPECT_TRUE(shown[i].starts_with(placeholders[i].substr(0, 10))) << shown[i];
    app.destroy();
}

TEST_F(ComposerGui, APickedFileBecomesAChipAndReachesTheTurnWhileTheMessageHoldsOnlyTheQuestion) {
    const fs::path notes = home.home() / "会议 [记录].txt";
    testing_support::write_file(notes, "第一段：仓库的钥匙放在蓝色抽屉里。\n\n第二段：会议改到周四下午三点。\n");
    dialogs->files = {notes.string()};
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    Composer& composer = app.composer();
    ASSERT_TRUE(pick_and_parse(app));
    ASSERT_EQ(composer.chip_texts(), (std::vector<std::string>{"TXT · 会议 [记录].txt"}));
    screenshot(app, "composer_chip.png");
    send_and_finish(app, "钥匙在哪里", 1);
    const std::string prompt = last_prompt();
    EXPECT_NE(prompt.find("钥匙在哪里\n\n<pavo-document-context>"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("蓝色抽屉"), std::string::npos);
    List messages = app.conversation().session().tree().get("messages").as_list();
    EXPECT_EQ(messages[messages.size() - 2].get("content"), Value("钥匙在哪里"));
    EXPECT_TRUE(app.sessions().attachments().empty()) << "the send takes the attachments";
    EXPECT_TRUE(composer.chip_texts().empty());
    EXPECT_FALSE(tk::call({"winfo", "ismapped", composer.chips()->path()}).to_bool());
    app.destroy();
}

// An attached document's chip in the window's own composer: its kind and
// name with "×" on the first line, its size and status (in the status's
// colour) with "摘要" on the second; "摘要" opens the document's summary and
// "×" takes the attachment away with its chip. Bare, then under openbox.
TEST_F(ComposerGui, AnAttachedDocumentsChipReadsOnTwoLinesAndItsCrossRemovesIt) {
    const fs::path notes = home.home() / "notes.txt";
    testing_support::write_file(notes, "第一段：仓库的钥匙放在蓝色抽屉里。\n");
    // Where a widget stands in its chip's grid: row and column.
    auto cell = [](const std::shared_ptr<ctk::Widget>& w) {
        const std::vector<std::string> info = tk::call({"grid", "info", w->path()}).str_list();
        std::pair<std::string, std::string> at;
        for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
            if (info[i] == "-row") at.first = info[i + 1];
            if (info[i] == "-column") at.second = info[i + 1];
        }
        return at;
    };
    for (const bool openbox : {false, true}) {
        const test_support::BareOrOpenbox desktop(openbox);
        dialogs->boxes.clear();
        dialogs->files = {notes.string()};
        test_support::ShownWindow on_screen(options());
        App& app = on_screen.app;
        Composer& composer = app.composer();
        ASSERT_FALSE(composer.plain());
        const std::string bar = composer.chips()->path();
        ASSERT_TRUE(pick_and_parse(app));
        tk::settle();
        ASSERT_EQ(composer.chip_texts(), (std::vector<std::string>{"TXT · notes.txt"}));
        const auto name = widgets_showing(bar, "TXT · notes.txt");
        const auto cross = widgets_showing(bar, "×");
        const std::string size = attachments::size_text(static_cast<long long>(fs::file_size(notes)));
        const auto detail = widgets_showing(bar, size + " · 已解析");
        const auto summary = widgets_showing(bar, "摘要");
        ASSERT_EQ(name.size(), 1u);
        ASSERT_EQ(cross.size(), 1u);
        ASSERT_EQ(detail.size(), 1u);
        ASSERT_EQ(summary.size(), 1u);
        EXPECT_EQ(cell(name[0]), std::make_pair(std::string("0"), std::string("0")));
        EXPECT_EQ(cell(cross[0]), std::make_pair(std::string("0"), std::string("2")));
        EXPECT_EQ(cell(detail[0]), std::make_pair(std::string("1"), std::string("0")));
        EXPECT_EQ(cell(summary[0]), std::make_pair(std::string("1"), std::string("1")));
        // The colour Tk draws the second line in.
        std::string drawn;
        for (const std::string& w : widget_paths(detail[0]->path()))
            if (tk::call({"winfo", "class", w}).str() == "Label") drawn = tk::call({w, "cget", "-foreground"}).str();
        EXPECT_EQ(drawn, std::string(attachments::GREEN));
        for (const auto& w : {name[0], cross[0], detail[0], summary[0]}) EXPECT_TRUE(w->winfo_ismapped()) << w->path();
        // The second line stands below the first.
        EXPECT_GE(detail[0]->winfo_rooty(), name[0]->winfo_rooty() + name[0]->winfo_height());
        screenshot(app, openbox ? "composer_document_chip_openbox.png" : "composer_document_chip.png");

        click(summary[0]->path());
        ASSERT_TRUE(wait_until([&] { return !dialogs->boxes.empty(); }));
        EXPECT_EQ(dialogs->boxes.at(0).title, "附件解析摘要");
        EXPECT_EQ(dialogs->boxes.at(0).text.rfind("文件：notes.txt\n状态：parsed\n", 0), 0u)
            << dialogs->boxes.at(0).text;

        click(cross[0]->path());
        ASSERT_TRUE(wait_until([&] { return app.sessions().attachments().empty(); }));
        tk::settle();
        EXPECT_TRUE(composer.chip_texts().empty());
        EXPECT_FALSE(tk::call({"winfo", "ismapped", bar}).to_bool()) << "no attachment, no row";
        EXPECT_TRUE(fs::exists(notes)) << "the user's own file stays";
        app.destroy();
    }
}

// A short question sent with a parsed document: the agent reads it with the
// passages after it, while the bubble and the conversation's title (taken
// from the message) hold the question alone, for this turn and the next.
TEST_F(ComposerGui, TheTitleAndTheBubbleOfADocumentQuestionHoldTheQuestionAlone) {
    const fs::path notes = home.home() / "notes.txt";
    testing_support::write_file(notes, "第一段：仓库的钥匙放在蓝色抽屉里。\n\n第二段：会议改到周四下午三点。\n");
    dialogs->files = {notes.string()};
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    Composer& composer = app.composer();
    ASSERT_TRUE(pick_and_parse(app));
    ASSERT_EQ(composer.chip_texts(), (std::vector<std::string>{"TXT · notes.txt"}));
    send_and_finish(app, "钥匙在哪里", 1);
    const std::string prompt = last_prompt();
    EXPECT_NE(prompt.find("钥匙在哪里\n\n<pavo-document-context>"), std::string::npos) << prompt;
    List messages = app.conversation().session().tree().get("messages").as_list();
    const std::size_t before = messages.size();
    ASSERT_GE(before, 2u);
    EXPECT_EQ(messages[before - 2].get("content"), Value("钥匙在哪里"));
    EXPECT_EQ(app.conversation().session().text(&pavo_state::Conversation::title), "钥匙在哪里");
    // A later message of the conversation keeps only what comes before a
    // context marker, here one the user typed.
    send_and_finish(app, "再问一次  <pavo-document-context> 其余", 2);
    messages = app.conversation().session().tree().get("messages").as_list();
    ASSERT_EQ(messages.size(), before + 2);
    EXPECT_EQ(messages[before].get("content"), Value("再问一次"));
    app.destroy();
}

// A conversation whose id gives the document service no folder of its own
// (no letter or digit in it, as a state written by another program may
// hold) with a parsed document: reading the question's passages fails, so
// the send sends nothing, the conversation stays as it was and the question
// stays in the composer with its document.
void ComposerGui::a_failing_document_service_sends_nothing(bool with_manager) {
    std::optional<testing_support::WindowManager> wm;
    if (with_manager) wm.emplace();
    auto paths = pavo_data::PavoDataPaths::defaults();
    const StatePaths state_paths{paths.data, paths.settings, program, paths.projects};
    testing_support::write_file(
        *account_state_file(state_paths, account_key(Value(billing_client::load_auth()))),
        R"({"active_session_id": "资料", "sessions": [{"id": "资料", "title": "资料", "updated_at": 2, "messages": [],
            "attachments": [{"file_id": "d1", "file_name": "notes.txt", "file_type": "txt", "media_kind": "document",
                             "status": "parsed"}]}]})");
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    Composer& composer = app.composer();
    ASSERT_EQ(app.conversation().session().text(&pavo_state::Conversation::id), "资料");
    const std::vector<std::string> chips = composer.chip_texts();
    ASSERT_EQ(chips.size(), 1u);
    focus_box(app);
    composer.set_text("钥匙在哪里");
    // The failure goes where an error of a key's handler goes: a line on
    // standard error, which says the send was handled.
    const StderrToFile errors(home.home() / "stderr.txt");
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return errors.text().find("invalid document scope") != std::string::npos; }))
        << errors.text();
    tk::settle();
    EXPECT_EQ(composer.text(), "钥匙在哪里");
    EXPECT_EQ(user_messages(app), 0u);
    EXPECT_TRUE(app.conversation().session().tree().get("messages").as_list().empty());
    EXPECT_TRUE(app.chat_page().drawn_keys().empty()) << "no bubble in the conversation";
    EXPECT_EQ(composer.action_state(), "send");
    EXPECT_EQ(composer.chip_texts(), chips) << "the document stays with the question";
    {
        std::lock_guard lock(built_mutex);
        for (const auto& p : built) EXPECT_TRUE(p->prompt_list().empty()) << "nothing reached the agent";
    }
    screenshot(app,
               with_manager ? "composer_document_service_failed_openbox.png" : "composer_document_service_failed.png");
    app.destroy();
}

TEST_F(ComposerGui, ADocumentServiceThatFailsSendsNothingAndLeavesTheQuestionInTheComposer) {
    a_failing_document_service_sends_nothing(false);
}

TEST_F(ComposerGui, ADocumentServiceThatFailsSendsNothingAndLeavesTheQuestionInTheComposerUnderOpenbox) {
    a_failing_document_service_sends_nothing(true);
}

// The composer, the search page and the skills page as a user first sees
// them: each one's texts on screen and every part of it whole inside the
// window (pictures of each are kept for a person to look at).
TEST_F(ComposerGui, TheComposerAndTheSearchAndSkillsPagesShowTheirTextsWholeInTheWindow) {
    test_support::ShownWindow on_screen(options(), [](App& a) { skills_page::store::install_skills_page(a.faces()); });
    App& app = on_screen.app;
    const std::string root = app.chrome().root()->path();
    // Mapped, and no edge of it outside the window's client area.
    auto whole_in_window = [&](const std::string& path) {
        if (!tk::call({"winfo", "ismapped", path}).to_bool()) return false;
        const int x = root_x(path) - root_x(root), y = root_y(path) - root_y(root);
        return x >= 0 && y >= 0 && x + width(path) <= width(root) && y + height(path) <= height(root);
    };

    app.composer().set_text("帮我整理一下本周的会议纪要");
    tk::settle();
    EXPECT_EQ(app.composer().text(), "帮我整理一下本周的会议纪要");
    EXPECT_TRUE(whole_in_window(app.composer().input()->textbox_path()));
    for (const auto& menu : {app.composer().model_menu(), app.composer().agent_menu()}) {
        EXPECT_TRUE(whole_in_window(menu->path())) << menu->path();
        EXPECT_FALSE(ctk::opt_text("text", menu->cget("text")).empty()) << "a menu shows its choice";
    }
    screenshot(app, "composer.png");

    app.pages().show_search();
    tk::settle();
    EXPECT_EQ(app.pages().page(), "search");
    EXPECT_EQ(app.search_page().rows(), search_hint_rows());
    EXPECT_TRUE(whole_in_window(app.search_page().entry()->entry_path()));
    ASSERT_EQ(app.search_page().row_frames().size(), search_hint_rows().size());
    const auto shown = label_texts(app.search_page().row_frames().front()->path());
    EXPECT_TRUE(contains(shown, search_hint_rows().front().title)) << "the first hint's title is on screen";
    for (const auto& row : app.search_page().row_frames()) EXPECT_TRUE(whole_in_window(row->path()));
    screenshot(app, "search_page.png");

    app.pages().show_skills();
    tk::settle();
    EXPECT_EQ(app.pages().page(), "skills");
    auto* page = skills_page::store::skills_catalog_page(app.extensions());
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->current_frame());
    EXPECT_TRUE(whole_in_window(page->current_frame()->path()));
    EXPECT_FALSE(label_texts(page->current_frame()->path()).empty()) << "the section shows its cards or its empty text";
    ASSERT_FALSE(page->nav_order().empty());
    EXPECT_EQ(page->nav_order().front(), "__back__");
    EXPECT_TRUE(find_text(root, "返回工作区")) << "the way back to the conversation is on screen";
    EXPECT_FALSE(tk::call({"winfo", "ismapped", app.composer().input()->textbox_path()}).to_bool())
        << "the skills page stands in the conversation's place";
    screenshot(app, "skills_page.png");
    app.destroy();
}

// The box keeps taking text: what is typed during a switch is kept, and a
// send meanwhile is refused with the text left in place.
TEST_F(ComposerGui, AnAgentSwitchLocksTheMenusAndCaptionedSendButtonsButNotTheBox) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    Composer& composer = app.composer();
    const std::string content =
        tk::call({"winfo", "parent", tk::call({"winfo", "parent", composer.permission_host()->path()}).str()}).str();
    auto arrow = ctk::CTkButton::create(ctk::Parent(content), {{"text", " ↑ "}});
    auto other = ctk::CTkButton::create(ctk::Parent(content), {{"text", "发送到"}});
    const auto walked = composer::walk_widgets(content);
    EXPECT_EQ(walked.front(), content);
    EXPECT_LT(std::find(walked.begin(), walked.end(), other->path()),
              std::find(walked.begin(), walked.end(), arrow->path()))
        << "the last child comes first";
    EXPECT_TRUE(composer::walk_widgets("").empty());
    auto state_of = [](const std::shared_ptr<ctk::Widget>& w) { return ctk::opt_text("state", w->cget("state")); };
    app.conversation().agent_window()->set_switch_controls(true);
    EXPECT_EQ(state_of(composer.model_menu()), "disabled");
    EXPECT_EQ(state_of(composer.agent_menu()), "disabled");
    EXPECT_EQ(state_of(composer.input()), "normal");
    EXPECT_EQ(state_of(arrow), "disabled");
    EXPECT_EQ(state_of(other), "normal");
    app.conversation().agent_window()->set_switch_controls(false);
    for (const std::shared_ptr<ctk::Widget>& w : std::vector<std::shared_ptr<ctk::Widget>>{
             composer.model_menu(), composer.agent_menu(), composer.input(), arrow})
        EXPECT_EQ(state_of(w), "normal");
    app.destroy();
}

TEST_F(ComposerGui, ClosingTheWindowDeclinesTheRequestOnShow) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    std::atomic<int> answered{0};
    std::atomic<bool> approved{true};
    std::thread worker([&] {
        approved = pavo_runtime::core::request_native_approval(*app.conversation().agent_window(),
                                                               Dict{{"id", "q"}, {"reason", "写入文件"}});
        ++answered;
    });
    wait_until([&] { return app.composer().banner_visible(); });
    ASSERT_TRUE(app.composer().banner_visible());
    app.destroy();
    worker.join();
    EXPECT_EQ(answered.load(), 1);
    EXPECT_FALSE(approved.load());
}

// A text the window itself copied (a message's copy button) pastes into the
// box at once: the window holds it, and asking the X server for it would have
// the window wait on itself and fail with an error box.
TEST_F(ComposerGui, ATextTheWindowCopiedItselfPastesIntoTheBox) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    Composer& composer = app.composer();
    focus_box(app);
    composer.set_text("");
    tk::clipboard_set("copied in this window 中文");
    xdotool({"key", "ctrl+v"});
    ASSERT_TRUE(wait_until([&] { return composer.input()->get("1.0", "end-1c") == "copied in this window 中文"; }))
        << composer.input()->get("1.0", "end-1c");
    EXPECT_TRUE(dialogs->boxes.empty());
    app.destroy();
}

// Tk alone reads a clipboard text handed over in one piece only up to a few
// hundred kilobytes and lets a longer paste do nothing: the box takes every
// size a user copies from an editor, the whole text as copied.
TEST_F(ComposerGui, APastedTextOfAnySizeReachesTheBoxWhole) {
    test_support::ShownWindow on_screen(options());
    App& app = on_screen.app;
    Composer& composer = app.composer();
    focus_box(app);
    for (std::size_t bytes : {std::size_t{2000}, std::size_t{800} * 1024, std::size_t{4} << 20}) {
        SCOPED_TRACE(bytes);
        composer.set_text("");
        std::string text;
        while (text.size() < bytes) text += "段落 paragraph of pasted text\n";
        text += "end";
        const fs::path file = fs::path(::testing::TempDir()) / "pasted.txt";
        testing_support::write_file(file, text);
        // -quiet keeps xclip in the foreground, owning the clipboard until it ends.
        testing_support::ChildProcess owner(
            {.argv = {"xclip", "-quiet", "-selection", "clipboard", "-i", file.string()}});
        ASSERT_TRUE(wait_until([] {
            return testing_support::run_process({.argv = {"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}})
                .out.starts_with("TARGETS");
        }));
        xdotool({"key", "ctrl+v"});
        ASSERT_TRUE(wait_until([&] { return composer.input()->get("end-4c", "end-1c") == "end"; }));
        EXPECT_TRUE(composer.input()->get("1.0", "end-1c") == text) << "the whole text, as copied";
        EXPECT_TRUE(dialogs->boxes.empty());
    }
    app.destroy();
}

namespace {

// Without the composer extension the window's own composer stands, complete
// on its own: its controls and menus, Return breaking the line, the access
// button's notice and the send button sending; the extension, installed
// afterwards, puts the full composer in place at the next chat page.
TEST_F(ComposerGui, ThePlainComposerStandsWithoutTheExtensionAndSendsByItsButton) {
    tk::Interp interp;
    App app(options());
    app.build();
    reveal(app);
    Composer& composer = app.composer();
    ASSERT_TRUE(composer.plain());
    const std::string page = app.chrome().content().path();
    for (const char* caption : {"＋", "🛡  请求批准⌄", "↑"})
        EXPECT_EQ(widgets_showing(page, caption).size(), 1u) << caption;
    EXPECT_EQ(composer.access_menu(), nullptr) << "no access menu, no reasoning menu";
    EXPECT_EQ(composer.thinking_menu(), nullptr);
    EXPECT_EQ(composer.model_menu()->values(), (std::vector<std::string>{"DeepSeek", "GLM-5.3", "Qwen", "Kimi"}));
    EXPECT_EQ(composer.agent_menu()->values(), (std::vector<std::string>{"Codex", "OpenCode", "Hermes"}));
    EXPECT_EQ(composer.agent_menu()->get(), "Codex");

    click(widgets_showing(page, "🛡  请求批准⌄").at(0)->path());
    ASSERT_TRUE(wait_until([&] { return !dialogs->boxes.empty(); }));
    EXPECT_EQ(dialogs->texts(), (std::vector<std::string>{"权限设置将在菜单中打开"}));

    focus_box(app);
    xdotool({"type", "--delay", "20", "plain"});
    xdotool({"key", "Return"});
    xdotool({"type", "--delay", "20", "box"});
    for (int i = 0; i < 20; ++i) tk::pump(10);
    EXPECT_EQ(composer.input()->get("1.0", "end-1c"), "plain\nbox") << "Return breaks the line";
    EXPECT_EQ(user_messages(app), 0u) << "and sends nothing";
    click(widgets_showing(page, "↑").at(0)->path());
    ASSERT_TRUE(wait_until([&] { return user_messages(app) == 1; }));
    app.wait_turns();
    {
        bool sent = false;
        for (const pavo_state::MessageRef m : app.conversation().session().rows(&pavo_state::Conversation::messages))
            sent = sent || (m.get(&pavo_state::Message::role) == "user" &&
                            m.get(&pavo_state::Message::content) == "plain\nbox");
        EXPECT_TRUE(sent) << "the box's text is the user's message";
    }
    EXPECT_EQ(composer.input()->get("1.0", "end-1c"), "");

    use_program_composer(app);
    app.pages().reload_chat_page();
    tk::settle();
    EXPECT_FALSE(composer.plain());
    ASSERT_NE(composer.access_menu(), nullptr);
    EXPECT_EQ(composer.access_menu()->get(), "请求批准");
    EXPECT_TRUE(widgets_showing(page, "🛡  请求批准⌄").empty());
    app.destroy();
}

// The plain composer shows the conversation's attachments as cards of its
// own above the input card: the name (24 characters at most), kind, size and
// status on the next line, and the summary and remove buttons; the row leaves
// the composer with the last attachment. Bare, then under openbox.
TEST_F(ComposerGui, ThePlainComposerShowsAttachmentCardsWithSummaryAndRemove) {
    const fs::path picture = home.home() / "参考.png";
    testing_support::write_file(picture, std::string(2048, 'p'));
    const fs::path notes = home.home() / "一份名字很长很长很长很长很长很长的会议记录文件.txt";
    testing_support::write_file(notes, "仓库的钥匙放在蓝色抽屉里。\n");
    const std::vector<std::string> both{"参考.png", "一份名字很长很长很长很长很长很长的会议记录文件."};
    for (const bool openbox : {false, true}) {
        const test_support::BareOrOpenbox desktop(openbox);
        dialogs->boxes.clear();
        tk::Interp interp;
        App app(options());
        app.build();
        reveal(app);
        Composer& composer = app.composer();
        ASSERT_TRUE(composer.plain());
        const std::string bar = composer.chips()->path();
        EXPECT_FALSE(tk::call({"winfo", "ismapped", bar}).to_bool()) << "no attachment, no row";

        app.sessions().ingest({picture.string(), notes.string()});
        ASSERT_TRUE(wait_until([&] {
            const auto records = app.sessions().attachments();
            return records.size() == 2 && records.at(1).text(&pavo_state::Attachment::status) == "parsed";
        }));
        tk::settle();
        EXPECT_TRUE(tk::call({"winfo", "ismapped", bar}).to_bool());
        EXPECT_EQ(composer.chip_texts(), both);
        EXPECT_EQ(widgets_showing(bar, "参考图片 · 2.0 KB · 已添加").size(), 1u);
        for (const char* caption : {"信息", "摘要"}) EXPECT_EQ(widgets_showing(bar, caption).size(), 1u) << caption;
        ASSERT_EQ(widgets_showing(bar, "删除").size(), 2u);
        screenshot(app, openbox ? "plain_composer_cards_openbox.png" : "plain_composer_cards.png");

        click(widgets_showing(bar, "信息").at(0)->path());
        ASSERT_TRUE(wait_until([&] { return !dialogs->boxes.empty(); }));
        EXPECT_EQ(dialogs->boxes.at(0).title, "参考图片");
        EXPECT_EQ(dialogs->boxes.at(0).text.rfind("文件：参考.png\n大小：0.0 MB\n路径：", 0), 0u)
            << dialogs->boxes.at(0).text;

        click(widgets_showing(bar, "删除").at(0)->path());
        ASSERT_TRUE(wait_until([&] { return app.sessions().attachments().size() == 1; }));
        tk::settle();
        EXPECT_EQ(composer.chip_texts(), std::vector<std::string>{both[1]});
        EXPECT_TRUE(fs::exists(picture)) << "the user's own file stays";
        click(widgets_showing(bar, "删除").at(0)->path());
        ASSERT_TRUE(wait_until([&] { return app.sessions().attachments().size() == 0; }));
        tk::settle();
        EXPECT_TRUE(composer.chip_texts().empty());
        EXPECT_FALSE(tk::call({"winfo", "ismapped", bar}).to_bool());
        app.destroy();
    }
}

} // namespace

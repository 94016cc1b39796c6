// The keyboard around the window's pop-ups and dialogs, each test on a bare X
// server and under openbox: after an agent is chosen in the picker with the
// mouse, typed text and Return reach the composer and send; a message sent
// while the agent chosen earlier still starts waits for it (the composer says
// so) and goes once it runs; clicks and typing around a long streaming answer
// open no folder chooser; every dialog names itself (title and the program's
// class) to the window list.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Status
#undef Bool

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "billing_client/auth.h"
#include "ctk/ctk.h"
#include "pavo_app/account/auth_panel.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_app/agent_picker/agent_popup.h"
#include "pavo_app/agent_picker/agent_selector.h"
#include "pavo_app/agent_picker/install_dialog.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_app/web_chat/web_chat.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_ui/web_view/view.h"
#include "platform_window/desktop.h"
#include "platform_window/window.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_stand_in_agent.h"
#include "tests/support/gui_window.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
namespace dm = pavo_runtime::installs::agents;
using namespace pavo_app;
using pavo_app::main_window::App, pavo_app::main_window::install_extensions;
using pavo_app::window::register_agent_provider;
using pavo_app::window_state::account_key, pavo_app::window_state::serialize_state, pavo_app::window_state::StatePaths;
using namespace std::chrono_literals;
using namespace test_support::gui;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

bool page_files_built() {
    return fs::exists(fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "pavo_ui" / "web_markdown_assets" /
                      "marked.umd.js");
}

// A start that waits until the test lets it through (the first `held` starts).
struct StartGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        --waiting;
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    bool someone_waits() {
        std::lock_guard lock(mutex);
        return waiting > 0;
    }
};

// What the stand-in agents share with the test: the prompts they were sent,
// the start gate, and how long an answer streams.
struct AgentScript {
    std::mutex mutex;
    std::vector<std::string> prompts;
    StartGate gate;
    bool gate_starts = false;
    int answer_pieces = 0; // >0: the answer streams that many pieces, one each 40 ms
    std::atomic<bool> stop{false};
    std::vector<std::string> prompt_list() {
        std::lock_guard lock(mutex);
        return prompts;
    }
};
AgentScript* script = nullptr;

class ScriptedAgent : public test_support::StandInAgent {
public:
    ScriptedAgent(pavo_runtime::core::ConversationApp& app, std::string id, std::string name)
        : StandInAgent(app, std::move(id), std::move(name)) {}
    std::pair<bool, std::string> start(const pavo_runtime::core::TurnContext&) override {
        if (script && script->gate_starts && agent_id() != "codex") script->gate.pass();
        return {true, ""};
    }
    pavo_runtime::core::AgentResult send_message(const std::string&, const std::string& prompt,
                                                 const pavo_runtime::core::TurnRequest&,
                                                 pavo_runtime::core::AgentEventCallback emit) override {
        if (!script) return {true, "", ""};
        {
            std::lock_guard lock(script->mutex);
            script->prompts.push_back(prompt);
        }
        std::string answer;
        for (int i = 0; i < script->answer_pieces && !script->stop.load(); ++i) {
            answer += "这是一段很长的回答，第 " + std::to_string(i) + " 句，long streaming answer text.\n\n";
            emit(pavo_runtime::core::AgentEvent::message(answer));
            std::this_thread::sleep_for(40ms);
        }
        return {true, answer.empty() ? std::string("好的") : answer, ""};
    }
    bool abort(const std::string&) override {
        if (script) script->stop = true;
        return true;
    }
};

// Dialogs as a user would answer them, and the folder chooser counted (it
// must never open here).
struct CountingDialogs : test_support::RecordingDialogs {
    int folder_choosers = 0;
    std::optional<std::string> choose_folder(const tk::FileDialogOptions& o) override {
        ++folder_choosers;
        return RecordingDialogs::choose_folder(o);
    }
};

class KeyboardAfterDialogs : public test_support::PavoWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    std::unique_ptr<testing_support::WindowManager> wm;
    testing_support::HttpServer service;
    AgentScript agents;

    bool with_manager() const { return GetParam(); }

    void SetUp() override {
        PavoWindowTest::SetUp();
        script = &agents;
        use_account_service(service.base_url());
        for (auto [id, name] : {std::pair{"codex", "Codex"}, {"opencode", "OpenCode"}, {"hermes", "Hermes"}})
            register_agent_provider(
                id, [id = std::string(id), name = std::string(name)](pavo_runtime::core::ConversationApp& a) {
                    return std::make_shared<ScriptedAgent>(a, id, name);
                });
        if (with_manager()) wm = std::make_unique<testing_support::WindowManager>();
    }
    void TearDown() override {
        agents.stop = true;
        agents.gate.release();
        for (const char* id : {"codex", "opencode", "hermes"}) register_agent_provider(id, nullptr);
        script = nullptr;
        wm.reset();
    }

    App::Options options() const {
        App::Options o = PavoWindowTest::options();
        if (page_files_built()) o.program_folder = fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin";
        return o;
    }

    // The signed-in account's state file before the window opens: one empty
    // conversation, `agent` chosen.
    void seed_account_state(const std::string& agent) const {
        const Dict state{
            {"active_agent", agent},
            {"active_session_id", "c"},
            {"sessions", List{Dict{{"id", "c"}, {"title", "对话"}, {"updated_at", 1}, {"messages", List()}}}}};
        sign_in(7, "token");
        auto paths = pavo_data::PavoDataPaths::defaults();
        StatePaths sp{paths.data, paths.settings, program, paths.projects};
        testing_support::write_file(*account_state_file(sp, account_key(Value(billing_client::load_auth()))),
                                    serialize_state(state));
    }

    // OpenCode installed as the picker finds it: its current.json naming a
    // folder and a program that exist.
    void install_opencode() const {
        const fs::path dir = home.home() / "agents" / "opencode-1.0.0";
        testing_support::write_file(dir / "opencode", "#!/bin/sh\necho 1.0.0\n");
        testing_support::write_file(dm::current_manifest_path("opencode"),
                                    pavo_base::to_json(Dict{{"version", "1.0.0"},
                                                            {"install_dir", dir.string()},
                                                            {"executable", (dir / "opencode").string()}}));
        ASSERT_TRUE(dm::is_agent_installed("opencode"));
    }

    // The window as the program builds it: an empty task, which runs no
    // page in the web view yet.
    void open(App& app) {
        install_extensions(app.faces());
        build_and_reveal(app);
        if (!page_files_built()) return;
        auto* chat = dynamic_cast<web_chat::WebChat*>(app.extensions().component(web_chat::COMPONENT));
        ASSERT_NE(chat, nullptr);
        ASSERT_TRUE(wait_until([&] { return chat->view() != nullptr; }));
        tk::settle();
    }
    // `open` with a conversation to show, so the web view's page runs; waits
    // for the page's "ready".
    void open_with_page(App& app) {
        open(app);
        if (HasFatalFailure() || !page_files_built()) return;
        show_question_and_answer(app);
        auto* chat = dynamic_cast<web_chat::WebChat*>(app.extensions().component(web_chat::COMPONENT));
        ASSERT_TRUE(wait_until([&] { return chat->view()->bridge().ready(); }));
        tk::settle();
    }
    static std::string composer_text(App& app) { return app.composer().text(); }
    // The composer's agent menu once the agent picker's selector stands in
    // its place: a plain menu that an extension builds as the chat shows
    // gives way to it a moment later, and a click on that one opens no pop-up.
    static std::string agent_selector_path(App& app) {
        std::shared_ptr<ctk::CTkOptionMenu> menu;
        EXPECT_TRUE(wait_until([&] {
            menu = app.composer().agent_menu();
            return std::dynamic_pointer_cast<agent_picker::AgentSelectorMenu>(menu) && menu->exists() &&
                   menu->winfo_ismapped();
        })) << "the agent picker's selector is in the composer";
        return menu ? menu->path() : std::string();
    }
    static void click_at(Point at) {
        move_pointer(at);
        xdotool({"click", "1"});
    }
    static std::vector<std::string> user_messages(App& app) {
        std::vector<std::string> out;
        for (const pavo_state::MessageRef m : app.conversation().session().rows(&pavo_state::Conversation::messages))
            if (m.get(&pavo_state::Message::role) == "user") out.push_back(m.text(&pavo_state::Message::content));
        return out;
    }
    std::string name(const std::string& what) const { return what + (with_manager() ? "_openbox" : "_bare") + ".png"; }
};

// The user types, picks another agent in the picker with the mouse, and goes
// on typing without a click: the keys reach the composer and Return sends.
TEST_P(KeyboardAfterDialogs, AfterChoosingAnAgentWithTheMouseTypingAndReturnReachTheComposer) {
    install_opencode();
    seed_account_state("Codex");
    tk::Interp interp;
    App app(options());
    open(app);
    app.composer().input()->focus_set();
    move_pointer(centre(app.composer().input()->textbox_path()));
    xdotool({"type", "--delay", "20", "hello "});
    ASSERT_TRUE(wait_until([&] { return composer_text(app) == "hello"; }, 10s)) << composer_text(app);

    click(agent_selector_path(app));
    ASSERT_TRUE(wait_until([] {
        auto p = agent_picker::open_agent_popup();
        return p && p->exists() && p->winfo_ismapped();
    }));
    tk::settle();
    auto rows = widgets_showing(agent_picker::open_agent_popup()->path(), "OpenCode");
    ASSERT_FALSE(rows.empty());
    click(rows.front()->path());
    ASSERT_TRUE(wait_until([&] {
        return !agent_picker::open_agent_popup() && app.conversation().agent_runtime()->current_agent() == "opencode" &&
               !app.conversation().agent_window()->agent_switching.load();
    }));
    tk::settle();
    // The pointer rests over the conversation (the page's surface lies
    // there); no click anywhere.
    move_pointer(centre(app.chat_page().messages_frame() ? app.chat_page().messages_frame()->path()
                                                         : app.chrome().root()->path()));
    xdotool({"type", "--delay", "20", "agent"});
    ASSERT_TRUE(wait_until([&] { return composer_text(app) == "hello agent"; }, 10s))
        << "typed after the picker closed: \"" << composer_text(app) << "\"";
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return agents.prompt_list().size() == 1; }, 30s)) << "Return sent nothing";
    EXPECT_EQ(user_messages(app), (std::vector<std::string>{"hello agent"}));
    EXPECT_EQ(composer_text(app), "");
    save_screenshot(name("keyboard_after_picker"));
    app.wait_turns();
    app.destroy();
}

// Escape on the picker, and the media pop-up closed by Escape, give the
// keyboard back to the composer too (the same return for every pop-up).
TEST_P(KeyboardAfterDialogs, EscapeOnAPopUpGivesTheKeyboardBackToTheComposer) {
    tk::Interp interp;
    App app(options());
    open(app);
    app.composer().input()->focus_set();
    move_pointer(centre(app.composer().input()->textbox_path()));
    xdotool({"type", "--delay", "20", "a"});
    ASSERT_TRUE(wait_until([&] { return composer_text(app) == "a"; }, 10s)) << composer_text(app);
    click(agent_selector_path(app));
    ASSERT_TRUE(wait_until([] {
        auto p = agent_picker::open_agent_popup();
        return p && p->exists() && p->winfo_ismapped();
    }));
    const std::string popup = agent_picker::open_agent_popup()->path();
    EXPECT_EQ(platform_window::keyboard_return_place(popup), app.composer().input()->textbox_path());
    tk::settle();
    xdotool({"key", "Escape"});
    ASSERT_TRUE(wait_until([] { return !agent_picker::open_agent_popup(); }, 10s));
    xdotool({"type", "--delay", "20", "b"});
    EXPECT_TRUE(wait_until([&] { return composer_text(app) == "ab"; }, 10s)) << composer_text(app);
    EXPECT_EQ(tk::call({"focus"}).str(), app.composer().input()->textbox_path());
    app.destroy();
}

// The agent pop-up over the web conversation: a click in the page closes it,
// and the window's own keys (the search, a new task) work after the click,
// though the page then holds the keyboard. Opened while the page holds it,
// the pop-up opens at the first click and takes the keyboard: Escape closes it.
TEST_P(KeyboardAfterDialogs, AClickInThePageClosesTheAgentPopUpAndTheWindowsKeysWorkAfterIt) {
    if (!page_files_built()) GTEST_SKIP() << "the conversation page is not built";
    seed_account_state("Codex");
    tk::Interp interp;
    App app(options());
    open_with_page(app);
    auto* chat = dynamic_cast<web_chat::WebChat*>(app.extensions().component(web_chat::COMPONENT));
    ASSERT_TRUE(chat && chat->view());
    const Point in_page = centre(chat->view()->path());
    auto popup_shown = [] {
        auto p = agent_picker::open_agent_popup();
        return p && p->exists() && p->winfo_ismapped();
    };

    click(agent_selector_path(app));
    ASSERT_TRUE(wait_until(popup_shown));
    tk::settle();
    click_at(in_page);
    ASSERT_TRUE(wait_until([] { return !agent_picker::open_agent_popup(); }, 10s)) << "a click in the page";
    EXPECT_EQ(agent_picker::popup_binding_count(), 0u);
    tk::pump(300); // the page takes the keyboard after the click
    xdotool({"key", "ctrl+k"});
    ASSERT_TRUE(wait_until([&] { return app.pages().page() == "search"; }, 10s)) << "Ctrl+K after the click";
    save_screenshot(name("search_after_page_click"));

    app.extensions().slots.show_chat();
    tk::settle();
    const std::size_t before = app.conversation().app_state().rows(&pavo_state::AccountState::sessions).size();
    click_at(in_page);
    tk::pump(300);
    xdotool({"key", "ctrl+n"});
    ASSERT_TRUE(wait_until(
        [&] { return app.conversation().app_state().rows(&pavo_state::AccountState::sessions).size() == before + 1; },
        10s))
        << "Ctrl+N after a click in the page";

    // In the new task the page holds the keyboard after a click: the pop-up
    // opens at the first click on the selector and takes the keyboard.
    click_at(in_page);
    tk::pump(300);
    click(agent_selector_path(app));
    ASSERT_TRUE(wait_until(popup_shown));
    tk::settle();
    xdotool({"key", "Escape"});
    EXPECT_TRUE(wait_until([] { return !agent_picker::open_agent_popup(); }, 10s)) << "Escape on the pop-up";
    app.destroy();
}

// After a restart with OpenCode chosen, the agent starts slowly. A message
// sent meanwhile is not refused as a switch: the composer says it waits, the
// text stays, and it is sent once the agent runs.
TEST_P(KeyboardAfterDialogs, AMessageSentWhileTheChosenAgentStartsWaitsAndIsSent) {
    agents.gate_starts = true;
    install_opencode();
    seed_account_state("OpenCode");
    test_support::ScopedDialogs boxes; // a notice would be recorded here
    tk::Interp interp;
    App app(options());
    open(app);
    ASSERT_TRUE(wait_until([&] { return agents.gate.someone_waits(); }, 30s)) << "the agent's start runs";
    EXPECT_TRUE(app.conversation().agent_window()->agent_starting.load());
    EXPECT_FALSE(app.conversation().agent_window()->agent_switching.load()) << "the start at launch is no switch";
    app.composer().input()->focus_set();
    move_pointer(centre(app.composer().input()->textbox_path()));
    xdotool({"type", "--delay", "20", "first words"});
    ASSERT_TRUE(wait_until([&] { return composer_text(app) == "first words"; }, 10s)) << composer_text(app);
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return app.composer().waiting_text() == composer::WAITING_FOR_START; }, 10s))
        << "the composer shows that the message waits: \"" << app.composer().waiting_text() << "\"";
    tk::pump(300);
    EXPECT_EQ(composer_text(app), "first words") << "the text is kept while it waits";
    EXPECT_TRUE(user_messages(app).empty());
    EXPECT_TRUE(boxes->texts().empty()) << ::testing::PrintToString(boxes->texts());
    save_screenshot(name("message_waits_for_start"));

    agents.gate.release();
    ASSERT_TRUE(wait_until([&] { return agents.prompt_list().size() == 1; }, 30s)) << "sent once the agent runs";
    EXPECT_EQ(user_messages(app), (std::vector<std::string>{"first words"}));
    EXPECT_EQ(composer_text(app), "");
    EXPECT_EQ(app.composer().waiting_text(), "");
    EXPECT_FALSE(app.conversation().agent_window()->agent_starting.load());
    EXPECT_TRUE(boxes->texts().empty()) << ::testing::PrintToString(boxes->texts());
    app.wait_turns();
    app.destroy();
}

// While a long answer streams, the user clicks into the composer and into
// the chat's margin, types and presses keys: the workspace folder chooser
// never opens.
TEST_P(KeyboardAfterDialogs, ClicksAndTypingAroundALongStreamingAnswerOpenNoFolderChooser) {
    agents.answer_pieces = 150;
    seed_account_state("Codex");
    CountingDialogs dialogs;
    tk::Interp interp;
    App::Options o = options();
    o.dialogs = test_support::dialogs_of(dialogs);
    App app(std::move(o));
    open(app);
    app.composer().input()->focus_set();
    move_pointer(centre(app.composer().input()->textbox_path()));
    xdotool({"type", "--delay", "10", "write a long answer"});
    ASSERT_TRUE(wait_until([&] { return composer_text(app) == "write a long answer"; }, 10s));
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return agents.prompt_list().size() == 1; }, 30s));

    const std::string box = app.composer().input()->path();
    const Point in_composer = centre(box);
    // The margin between the conversation and the composer, and the
    // conversation column's left edge beside the sidebar.
    const Point above_composer{in_composer.x, root_y(box) - 14};
    const Point left_margin{root_x(app.composer().input()->path()) - 30, root_y(box) - 120};
    std::string typed;
    for (int round = 0; round < 8; ++round) {
        for (Point at : {in_composer, above_composer, left_margin, in_composer}) {
            click_at(at);
            tk::pump(60);
        }
        xdotool({"type", "--delay", "5", "x "});
        xdotool({"key", "space", "Tab", "Return"});
        tk::pump(80);
    }
    ASSERT_TRUE(wait_until([&] { return !app.composer().running(); }, 60s));
    tk::settle();
    EXPECT_EQ(dialogs.folder_choosers, 0) << "the folder chooser opened without a click on its button";
    save_screenshot(name("long_answer_no_folder_chooser"));

    // A press that reaches the workspace button while the pointer is on the
    // composer (as one delivered after a redraw does) opens nothing; the
    // user's own click on the button opens the chooser.
    auto buttons = widgets_showing(app.chrome().root()->path(), "▱  Pavo");
    ASSERT_EQ(buttons.size(), 1u);
    const auto workspace = std::dynamic_pointer_cast<ctk::CTkLabel>(buttons.front());
    ASSERT_TRUE(workspace);
    move_pointer(in_composer);
    tk::call({"event", "generate", workspace->text_path(), "<Button-1>"});
    tk::settle();
    EXPECT_EQ(dialogs.folder_choosers, 0);
    click(workspace->path());
    EXPECT_TRUE(wait_until([&] { return dialogs.folder_choosers == 1; }, 10s));
    app.wait_turns();
    app.destroy();
}

// _NET_WM_NAME (UTF-8) and WM_CLASS of a window as the window list reads them.
struct WindowNames {
    std::string title, res_name, res_class;
};
WindowNames names_of(unsigned long window) {
    WindowNames out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data) {
        out.title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint)) {
        if (hint.res_name) out.res_name = hint.res_name;
        if (hint.res_class) out.res_class = hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XCloseDisplay(d);
    return out;
}

// Runs `blocking` (a call that waits in a nested event loop) and, inside
// that loop, `meanwhile`.
void while_waiting(const std::function<void()>& blocking, const std::function<void()>& meanwhile) {
    bool returned = false;
    tk::after(0, [&] {
        tk::after(20, meanwhile);
        blocking();
        returned = true;
    });
    ASSERT_TRUE(wait_until([&] { return returned; }));
}

// The modal dialog over the window, once one is mapped.
std::shared_ptr<dialog::ModalDialog> shown_modal(App& app) {
    std::shared_ptr<dialog::ModalDialog> found;
    wait_until([&] {
        found = dialog::active_modal(app.chrome().root()->path());
        return found && found->exists() && found->window->winfo_ismapped();
    });
    return found && found->exists() ? found : nullptr;
}

// Every dialog says what it is in its title, never Tk's widget name, and
// carries the program's class: the window list, the taskbar and wmctrl name
// and group it.
TEST_P(KeyboardAfterDialogs, EveryDialogCarriesItsOwnTitleAndTheProgramsClass) {
    testing_support::ScopedEnv env;
    env.set("PAVO_NPM_MIRROR_REGISTRY", service.base_url()); // the install fails at once, on loopback
    tk::Interp interp;
    App app(options());
    open(app);
    std::vector<std::pair<std::string, WindowNames>> seen;
    auto read = [&](const std::string& title, const std::string& path) {
        ASSERT_TRUE(wait_until([&] { return platform_window::managed_window(path) != 0; })) << title;
        tk::settle();
        seen.emplace_back(title, names_of(platform_window::managed_window(path)));
        if (with_manager()) {
            std::string listed;
            wait_until([&] {
                listed = testing_support::run_process({.argv = {"wmctrl", "-l"}}).out;
                return listed.find(title) != std::string::npos;
            });
            EXPECT_NE(listed.find(title), std::string::npos) << title << " in\n" << listed;
            EXPECT_EQ(listed.find("ctktoplevel"), std::string::npos) << listed;
        }
    };

    click(account::auth_panel(app.extensions())->account_button()->path());
    auto sign_in = shown_modal(app);
    ASSERT_TRUE(sign_in);
    EXPECT_EQ(sign_in->title_label->text(), "登录 / 注册");
    read("登录 / 注册", sign_in->path());
    sign_in->destroy();

    app.sessions().new_task();
    const std::string doomed = app.conversation().session().tree().get("id").as_string();
    while_waiting([&] { app.sessions().remove(doomed); },
                  [&] {
                      auto box = shown_modal(app);
                      ASSERT_TRUE(box);
                      EXPECT_EQ(box->title_label->text(), "删除会话");
                      read("删除会话", box->path());
                      xdotool({"key", "Escape"});
                      if (!wait_until([&] { return !box->exists(); }, 10s)) box->destroy();
                  });

    while_waiting([&] { app.chrome().toast("通知的内容"); },
                  [&] {
                      auto box = shown_modal(app);
                      ASSERT_TRUE(box);
                      EXPECT_EQ(box->title_label->text(), "Pavo");
                      read("Pavo", box->path());
                      xdotool({"key", "Return"});
                      if (!wait_until([&] { return !box->exists(); }, 10s)) box->destroy();
                  });

    agent_picker::download_controller().open_install_dialog(app.faces(), "opencode");
    auto install = agent_picker::download_controller().dialog("opencode");
    ASSERT_TRUE(install);
    read("安装 OpenCode", install->window()->path());
    ASSERT_TRUE(wait_until([&] { return install->finished(); }, 180s));
    install->cancel_or_close();

    for (const auto& [title, names] : seen) {
        EXPECT_EQ(names.title, title);
        EXPECT_EQ(names.res_name, platform_window::TASKBAR_RES_NAME) << title;
        EXPECT_EQ(names.res_class, platform_window::TASKBAR_RES_CLASS) << title;
    }
    EXPECT_EQ(seen.size(), 4u);
    app.destroy();
}

std::string desktop_name(const ::testing::TestParamInfo<bool>& param) {
    return param.param ? std::string("UnderOpenbox") : std::string("OnABareServer");
}

INSTANTIATE_TEST_SUITE_P(Desktop, KeyboardAfterDialogs, ::testing::Values(false, true), desktop_name);

} // namespace

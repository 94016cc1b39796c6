// The window as a user meets it on a Linux desktop: each test runs on a bare
// X server and under openbox. Typed keys reach the composer from the start,
// also with the pointer over the embedded web view and after clicks into the
// page; the sign-in dialog stands above the window and its fields take text;
// another program's window raised by the window manager covers the window;
// minimise and restore keep the window usable.
#include <X11/Xlib.h>
#undef None
#undef Status
#undef Bool

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "billing_client/auth.h"
#include "billing_client/settings.h"
#include "pavo_base/text.h"
#include "ctk/ctk.h"
#include "pavo_app/account/auth_panel.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_app/window/agent_providers.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/main_window/message_box.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/web_chat/web_chat.h"
#include "pavo_app/media_selector/selector.h"
#include "pavo_app/main_window/startup.h"
#include "pavo_app/frameless_restore/frameless_restore.h"
#include "pavo_ui/web_view/view.h"
#include "platform_window/desktop.h"
#include "platform_window/file_chooser.h"
#include "pavo_runtime/core/message_model.h"
#include "tk/fonts.h"
#include "tk/timers.h"
#include "platform_window/window.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tests/support/peer_codex.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using namespace pavo_app;
using pavo_app::main_window::App, pavo_app::main_window::install_extensions, pavo_app::main_window::show_message_box;
using pavo_state::Conversation, pavo_state::Message;
using namespace std::chrono_literals;
using namespace test_support::gui;

namespace {

bool page_files_built() {
    return fs::exists(fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "pavo_ui" / "web_markdown_assets" /
                      "marked.umd.js");
}

std::string hex(unsigned long id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", id);
    return buf;
}

// The child of the root window that holds `w` (the manager's frame, or the
// window itself on a bare server), and where it stands in the stacking order
// (bottom first).
int stacking_place(unsigned long w) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return -1;
    const ::Window root_window = DefaultRootWindow(d);
    ::Window top = w;
    for (int depth = 0; depth < 32; ++depth) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, top, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root_window) break;
        top = parent;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int place = -1;
    if (XQueryTree(d, root_window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            if (children[i] == top) place = static_cast<int>(i);
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return place;
}

class DesktopSession : public test_support::PavoWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    std::unique_ptr<testing_support::WindowManager> wm;

    bool with_manager() const { return GetParam(); }

    void SetUp() override {
        PavoWindowTest::SetUp();
        billing_client::detail::set_session_auth(pavo_base::Dict());
        if (with_manager()) wm = std::make_unique<testing_support::WindowManager>();
    }
    void TearDown() override { wm.reset(); }

    // The window finds the web view's helper and page files in the build's program folder.
    App::Options options() const {
        App::Options o = PavoWindowTest::options();
        if (page_files_built()) o.program_folder = fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin";
        return o;
    }

    // The window as the program builds it, its conversation in the web view
    // when the page's files are built: an empty task, which runs no page yet.
    void open(App& app) {
        install_extensions(app.faces());
        build_and_reveal(app);
        if (!page_files_built()) return;
        auto* chat = dynamic_cast<web_chat::WebChat*>(app.extensions().component(web_chat::COMPONENT));
        ASSERT_NE(chat, nullptr);
        ASSERT_TRUE(wait_until([&] { return chat->view() != nullptr; }));
        tk::settle();
    }
    // The conversation shown gets a question and its answer, so the web
    // view's page runs; waits for the page's "ready".
    static void show_page(App& app) {
        if (!page_files_built()) return;
        show_question_and_answer(app);
        auto* chat = dynamic_cast<web_chat::WebChat*>(app.extensions().component(web_chat::COMPONENT));
        ASSERT_TRUE(chat && chat->view());
        ASSERT_TRUE(wait_until([&] { return chat->view()->bridge().ready(); }));
        tk::settle();
    }
    // The window with a conversation whose page runs.
    void open_with_page(App& app) {
        open(app);
        if (::testing::Test::HasFatalFailure()) return;
        show_page(app);
    }
    static std::string composer_text(App& app) { return app.composer().text(); }
    // Types `text` wherever the keyboard is and waits until the composer shows `expected`.
    static bool typed_reaches_composer(App& app, const std::string& text, const std::string& expected) {
        xdotool({"type", "--delay", "20", text});
        return wait_until([&] { return composer_text(app) == expected; }, 10s);
    }
    // Types `text` into the composer, sends it by Return and waits until the
    // answer is complete; its text, or nothing when no answer came.
    static std::optional<std::string> send_and_read_answer(App& app, const std::string& text) {
        app.composer().input()->focus_set();
        move_pointer({640, 300});
        if (!typed_reaches_composer(app, text, text)) return std::nullopt;
        xdotool({"key", "Return"});
        auto last_answer = [&] { return app.conversation().session().rows(&Conversation::messages).last(); };
        const bool answered = wait_until(
            [&] {
                const pavo_state::MessageRef answer = last_answer();
                return answer.get(&Message::role) == "assistant" && !answer.has(&Message::_running);
            },
            60s);
        if (!answered) return std::nullopt;
        return last_answer().text(&Message::content);
    }
    static void click_at(int x, int y) {
        move_pointer({x, y});
        xdotool({"click", "1"});
    }
    static std::string web_view_path(App& app) {
        auto* chat = dynamic_cast<web_chat::WebChat*>(app.extensions().component(web_chat::COMPONENT));
        return chat && chat->view() ? chat->view()->path() : std::string();
    }
};

// The user starts typing as soon as the window shows, the pointer resting
// over the conversation (the web view's surface lies there): the keys go to
// the composer. A click into the page gives it the keyboard; a click into the
// composer takes it back.
TEST_P(DesktopSession, KeysTypedAtStartAndAfterClicksReachTheComposer) {
    testing_support::run_process({.argv = {"xdotool", "mousemove", "640", "300"}});
    tk::Interp interp;
    App app(options());
    open(app);
    ASSERT_TRUE(typed_reaches_composer(app, "hello", "hello")) << composer_text(app);

    show_page(app);
    ASSERT_FALSE(HasFatalFailure());
    const std::string page = web_view_path(app);
    if (!page.empty()) {
        const Point inside = centre(page);
        click_at(inside.x, inside.y);
        tk::pump(300);
    }
    const Point box = centre(app.composer().input()->textbox_path());
    click_at(box.x, box.y);
    EXPECT_TRUE(platform_window::holds_keyboard(app.chrome().root()->path()));
    move_pointer({640, 300});
    ASSERT_TRUE(typed_reaches_composer(app, " world", "hello world")) << composer_text(app);
    app.destroy();
}

// The sign-in dialog opens above the window with the keyboard in it, and
// its fields take what the user types.
TEST_P(DesktopSession, TheSignInDialogStandsAboveTheWindowAndItsFieldsTakeText) {
    tk::Interp interp;
    App app(options());
    open(app);
    auto* panel = account::auth_panel(app.extensions());
    ASSERT_NE(panel, nullptr);
    click(panel->account_button()->path());
    std::shared_ptr<dialog::ModalDialog> dialog;
    ASSERT_TRUE(wait_until([&] {
        dialog = dialog::active_modal(app.chrome().root()->path());
        return dialog && dialog->exists() && dialog->window->winfo_ismapped();
    }));
    tk::settle();
    EXPECT_FALSE(tk::call({"wm", "overrideredirect", dialog->path()}).to_bool());
    EXPECT_EQ(tk::call({"wm", "transient", dialog->path()}).str(), app.chrome().root()->path());
    EXPECT_TRUE(platform_window::dialog_modal(dialog->path()));
    EXPECT_TRUE(wait_until([&] { return platform_window::holds_keyboard(dialog->path()); }, 10s));
    const unsigned long main_window = platform_window::managed_window(app.chrome().root()->path());
    const unsigned long dialog_window = platform_window::managed_window(dialog->path());
    EXPECT_GT(stacking_place(dialog_window), stacking_place(main_window));

    auto entries = widgets_in<ctk::CTkEntry>(dialog->path());
    ASSERT_EQ(entries.size(), 2u);
    type_into(entries[0], "13800000000");
    type_into(entries[1], "secret");
    EXPECT_TRUE(wait_until([&] { return entries[1]->get() == "secret"; }, 10s));
    EXPECT_EQ(entries[0]->get(), "13800000000");
    save_screenshot(std::string("session_sign_in_") + (with_manager() ? "openbox" : "bare") + ".png");
    dialog->destroy();
    app.destroy();
}

// A loopback account service that signs "13800000000" in, with the window's
// account requests pointed at it.
struct AccountService {
    testing_support::HttpServer server;
    AccountService() {
        using testing_support::ScriptedResponse;
        billing_client::save_billing_settings({.billing_api_url = server.base_url(),
                                               .payment_api_url = server.base_url(),
                                               .model_api_url = "https://gateway.example.com/v1"});
        server.on("POST", "/auth/login",
                  ScriptedResponse::json(200, R"({"access_token": "tok-1", "user": {"phone": "13800000000"}})"));
        server.on("GET", "/me",
                  ScriptedResponse::json(200, R"({"data": {"user": {"phone": "13800000000"}, "balance_cny": "3"}})"));
        server.on("GET", "/me/wallets", ScriptedResponse::json(200, R"({"total_balance_cny": "3"})"));
    }
    std::size_t logins() {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.target == "/auth/login";
        return n;
    }
};

// The dialog titled `title` over the window, mapped, once it is there.
std::shared_ptr<dialog::ModalDialog> shown_dialog(App& app, const std::string& title) {
    std::shared_ptr<dialog::ModalDialog> found;
    wait_until([&] {
        found = dialog::active_modal(app.chrome().root()->path());
        return found && found->exists() && found->window->winfo_ismapped() && found->title_label->text() == title;
    });
    return found && found->exists() && found->title_label->text() == title ? found : nullptr;
}

// Opens the sign-in dialog from the sidebar, types the phone number and the
// password into its fields and presses Return; the dialog, or nothing when a
// step did not land.
std::shared_ptr<dialog::ModalDialog> sign_in_by_return(App& app) {
    click(account::auth_panel(app.extensions())->account_button()->path());
    auto sign_in = shown_dialog(app, "登录 / 注册");
    if (!sign_in || !wait_until([&] { return platform_window::holds_keyboard(sign_in->path()); }, 10s)) return nullptr;
    auto entries = widgets_in<ctk::CTkEntry>(sign_in->path());
    if (entries.size() != 2u) return nullptr;
    type_into(entries[0], "13800000000");
    type_into(entries[1], "secret");
    if (!wait_until([&] { return entries[1]->get() == "secret"; }, 10s)) return nullptr;
    xdotool({"key", "Return"});
    return sign_in;
}

// A new user types a first message, signs in from the sidebar by typing the
// password and pressing Return, and finds the message in the composer of the
// window that comes up; the account panel that opens closes by its red dot
// and gives the keyboard back to the window.
TEST_P(DesktopSession, ADraftTypedBeforeSigningInSurvivesSignInByReturnAndTheAccountPanelClosesByItsDot) {
    AccountService service;
    tk::Interp interp;
    App app(options());
    open(app);
    app.composer().input()->focus_set();
    move_pointer({640, 300});
    ASSERT_TRUE(typed_reaches_composer(app, "draft one", "draft one")) << composer_text(app);
    const std::string composer_before = app.composer().input()->path();

    auto sign_in = sign_in_by_return(app);
    ASSERT_TRUE(sign_in);
    auto account_panel = shown_dialog(app, "账户");
    ASSERT_TRUE(account_panel) << "Return in the password field signs in";
    EXPECT_EQ(service.logins(), 1u);
    EXPECT_FALSE(sign_in->exists());
    EXPECT_NE(app.composer().input()->path(), composer_before) << "the window came up anew for the account";
    EXPECT_EQ(composer_text(app), "draft one");
    save_screenshot(std::string("session_account_panel_") + (with_manager() ? "openbox" : "bare") + ".png");

    EXPECT_TRUE(wait_until([&] { return platform_window::holds_keyboard(account_panel->path()); }, 10s));
    // The title bar's dots, red first.
    const auto dots = widgets_in<ctk::CTkButton>(account_panel->title_bar->path());
    ASSERT_FALSE(dots.empty());
    click(dots.front()->path());
    EXPECT_TRUE(wait_until([&] { return !account_panel->exists(); }, 10s)) << "the red dot closes the account panel";
    EXPECT_TRUE(wait_until([&] { return platform_window::holds_keyboard(app.chrome().root()->path()); }, 10s));
    app.composer().input()->focus_set();
    move_pointer({640, 300});
    EXPECT_TRUE(typed_reaches_composer(app, " more", "draft one more")) << composer_text(app);
    app.destroy();
}

// A new user sends a first message before signing in: the answer keeps the
// failure's own text and says that signing in is the way on; the message
// stays in the conversation and is back in the composer to send again.
TEST_P(DesktopSession, ASignedOutFirstMessageSaysToSignInAndIsReadyToSendAgain) {
    tk::Interp interp;
    App app(options());
    open(app);
    const std::optional<std::string> answer = send_and_read_answer(app, "hello there");
    ASSERT_TRUE(answer);
    const std::string& content = *answer;
    {
        const auto messages = app.conversation().session().rows(&Conversation::messages);
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages.at(messages.size() - 2).get(&Message::content), "hello there");
    }
    // The failure's own text first (here the program folder has no Codex;
    // on a user's machine it names the missing API key), then the way on.
    EXPECT_TRUE(content.starts_with("Execution failed:\n")) << content;
    EXPECT_NE(content.find("\n\n尚未登录：请点击左下角的“登录/注册”"), std::string::npos) << content;
    EXPECT_TRUE(wait_until([&] { return composer_text(app) == "hello there"; }, 10s)) << composer_text(app);
    save_screenshot(std::string("session_signed_out_answer_") + (with_manager() ? "openbox" : "bare") + ".png");
    app.wait_turns();
    app.destroy();
}

// Signed out, a developer key of another form than the service's is named in
// the answer, with the form that is taken, instead of a bare "no key found".
TEST_P(DesktopSession, ASignedOutTurnWithAKeyOfAnotherFormSaysWhichFormIsTaken) {
    if (!fs::exists(peer_cli::codex())) GTEST_SKIP() << "scripts/install-deps installs the Codex CLI";
    // The program's Codex is the real CLI; the turn ends before it is started.
    pavo_app::window::register_builtin_agents(peer_codex::peer_options());
    struct Unregister {
        ~Unregister() { pavo_app::window::register_agent_provider("codex", nullptr); }
    } unregister;
    testing_support::ScopedEnv env;
    env.set("PAVO_API_KEY", "x");
    env.set("PAVO_MODEL_BASE_URL", "https://models.example.com/v1");
    tk::Interp interp;
    App app(options());
    open(app);
    const std::optional<std::string> answer = send_and_read_answer(app, "hello there");
    ASSERT_TRUE(answer);
    const std::string& content = *answer;
    EXPECT_NE(content.find("PAVO_API_KEY 不是可用的 API Key：只接受以 sk- 开头的 Key。"), std::string::npos) << content;
    EXPECT_EQ(content.find("没有找到可用的 API Key。"), std::string::npos) << content;
    save_screenshot(std::string("session_refused_key_answer_") + (with_manager() ? "openbox" : "bare") + ".png");
    app.wait_turns();
    app.destroy();
}

// The sign-in dialog closes by its red dot only: Escape leaves it open
// with what the user typed, and signs nobody in.
TEST_P(DesktopSession, EscapeLeavesTheSignInDialogOpen) {
    AccountService service;
    tk::Interp interp;
    App app(options());
    open(app);
    click(account::auth_panel(app.extensions())->account_button()->path());
    auto sign_in = shown_dialog(app, "登录 / 注册");
    ASSERT_TRUE(sign_in);
    EXPECT_TRUE(wait_until([&] { return platform_window::holds_keyboard(sign_in->path()); }, 10s));
    auto entries = widgets_in<ctk::CTkEntry>(sign_in->path());
    ASSERT_EQ(entries.size(), 2u);
    type_into(entries[0], "138");
    ASSERT_TRUE(wait_until([&] { return entries[0]->get() == "138"; }, 10s));
    xdotool({"key", "Escape"});
    // Keys land in order: once the next one is in the field, Escape was handled.
    xdotool({"type", "0"});
    EXPECT_TRUE(wait_until([&] { return entries[0]->get() == "1380"; }, 10s)) << entries[0]->get();
    EXPECT_TRUE(sign_in->exists());
    EXPECT_EQ(service.logins(), 0u);
    sign_in->destroy();
    app.destroy();
}

// The window of another program embedded in `container` (the page's surface), 0 when none.
unsigned long embedded_window(const std::string& container) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    unsigned long out = 0;
    const ::Window host = std::stoul(tk::call({"winfo", "id", container}).str(), nullptr, 0);
    if (XQueryTree(d, host, &root, &parent, &children, &count) && count > 0) out = children[0];
    if (children) XFree(children);
    XCloseDisplay(d);
    return out;
}

// The media pop-up opened from the composer while the page holds the
// keyboard takes it: Escape closes it; so does the model pop-up's.
TEST_P(DesktopSession, APopUpOpenedWhileThePageHoldsTheKeyboardClosesOnEscape) {
    tk::Interp interp;
    App app(options());
    open_with_page(app);
    const std::string page = web_view_path(app);
    if (page.empty()) GTEST_SKIP() << "the page's files are not built";
    auto* selector = dynamic_cast<media_selector::Selector*>(app.extensions().component(media_selector::COMPONENT));
    ASSERT_NE(selector, nullptr);
    for (media_selector::PopupKind kind : {media_selector::PopupKind::media, media_selector::PopupKind::model}) {
        const Point inside = centre(page);
        click_at(inside.x, inside.y);
        // The page's surface holds the keyboard (as a click into it gives it).
        const unsigned long surface = embedded_window(page);
        ASSERT_NE(surface, 0u);
        xdotool({"windowfocus", "--sync", hex(surface)});
        ASSERT_TRUE(wait_until([&] { return !platform_window::holds_keyboard(app.chrome().root()->path()); }, 10s));
        auto button = kind == media_selector::PopupKind::media ? selector->media_button() : selector->model_button();
        ASSERT_TRUE(button);
        const Point at = centre(button->path());
        click_at(at.x, at.y);
        ASSERT_TRUE(wait_until([&] { return selector->popups().is_open(kind); }, 10s));
        tk::pump(300);
        save_screenshot(std::string("session_popup_") +
                        (kind == media_selector::PopupKind::media ? "media_" : "model_") +
                        (with_manager() ? "openbox" : "bare") + ".png");
        xdotool({"key", "Escape"});
        EXPECT_TRUE(wait_until([&] { return !selector->popups().is_open(kind); }, 10s)) << "Escape closes it";
        // The keyboard is back in the window: typing reaches the composer.
        EXPECT_TRUE(wait_until([&] { return platform_window::holds_keyboard(app.chrome().root()->path()); }, 10s));
        selector->popups().close_all();
        tk::pump(700); // past the double-click time
    }
    app.composer().input()->focus_set();
    move_pointer({640, 300});
    EXPECT_TRUE(typed_reaches_composer(app, "ok", "ok")) << composer_text(app);
    app.destroy();
}

// The window that holds the X keyboard focus, 0 when none.
unsigned long focused_window() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    XCloseDisplay(d);
    return focus;
}

// Clicks move the keyboard between the page and the composer, round after
// round: a click into the page leaves the keyboard there after the window
// manager's own focus change on that click has come and gone.
TEST_P(DesktopSession, ClicksMoveTheKeyboardBetweenThePageAndTheComposer) {
    tk::Interp interp;
    App app(options());
    open_with_page(app);
    const std::string page = web_view_path(app);
    if (page.empty()) GTEST_SKIP() << "the page's files are not built";
    const unsigned long surface = embedded_window(page);
    ASSERT_NE(surface, 0u);
    const Point in_page = centre(page);
    const Point in_composer = centre(app.composer().input()->path());
    for (int round = 0; round < 8; ++round) {
        click_at(in_composer.x, in_composer.y);
        EXPECT_TRUE(wait_until([&] { return platform_window::holds_keyboard(app.chrome().root()->path()); }, 10s))
            << round;
        tk::pump(700); // past the double-click time
        click_at(in_page.x, in_page.y);
        EXPECT_TRUE(wait_until([&] { return focused_window() == surface; }, 10s)) << round;
        tk::pump(700);
        EXPECT_EQ(focused_window(), surface) << "the page lost the keyboard after the click of round " << round;
    }
    click_at(in_composer.x, in_composer.y);
    EXPECT_TRUE(wait_until([&] { return platform_window::holds_keyboard(app.chrome().root()->path()); }, 10s));
    EXPECT_TRUE(typed_reaches_composer(app, "ok", "ok")) << composer_text(app);
    app.destroy();
}

// A click into the page gives it the keyboard; what the user types then
// (fast, with Backspace among it) reaches the composer whole and in order,
// and the keyboard follows it there. The page keeps its own keys.
TEST_P(DesktopSession, TextTypedAfterAClickOnThePageReachesTheComposerWhole) {
    tk::Interp interp;
    App app(options());
    open_with_page(app);
    const std::string page = web_view_path(app);
    if (page.empty()) GTEST_SKIP() << "the page's files are not built";
    const unsigned long surface = embedded_window(page);
    ASSERT_NE(surface, 0u);
    const Point in_page = centre(page);
    for (int round = 0; round < 2; ++round) {
        click_at(in_page.x, in_page.y);
        ASSERT_TRUE(wait_until([&] { return focused_window() == surface; }, 10s)) << round;
        tk::pump(700); // the manager's focus change for the click has come and gone
        ASSERT_EQ(focused_window(), surface) << round;
        xdotool({"key", "ctrl+a", "Escape", "Page_Down", "Home"}); // the page's own keys
        tk::pump(200);
        EXPECT_EQ(composer_text(app), round == 0 ? "" : "Hi, \"page\" \\ 12 ok") << round;
        if (round == 0) {
            xdotool({"type", "--delay", "1", "Hi, \"page\" \\ 12 okx"});
            xdotool({"key", "--delay", "1", "BackSpace"});
            EXPECT_TRUE(wait_until([&] { return composer_text(app) == "Hi, \"page\" \\ 12 ok"; }, 10s))
                << composer_text(app);
        } else {
            xdotool({"type", "--delay", "1", " more"});
            EXPECT_TRUE(wait_until([&] { return composer_text(app) == "Hi, \"page\" \\ 12 ok more"; }, 10s))
                << composer_text(app);
        }
        EXPECT_TRUE(wait_until([&] { return platform_window::holds_keyboard(app.chrome().root()->path()); }, 10s));
        tk::pump(300);
        EXPECT_FALSE(app.composer().holding_keys());
    }
    const std::string box = app.composer().input()->textbox_path();
    EXPECT_EQ(tk::call({box, "index", "insert"}).str(), tk::call({box, "index", "end-1c"}).str());
    app.destroy();
}

// The widget view (no page files): a click into a message's read-only box
// leaves the keyboard there; what is typed then reaches the composer.
TEST_P(DesktopSession, TextTypedAfterAClickOnAMessageOfTheWidgetViewReachesTheComposer) {
    tk::Interp interp;
    App app(PavoWindowTest::options());
    install_extensions(app.faces());
    build_and_reveal(app);
    show_question_and_answer(app);
    tk::settle();
    ASSERT_TRUE(app.chat_page().shown());
    auto boxes = widgets_in<ctk::CTkTextbox>(app.chat_page().messages_frame()->path());
    ASSERT_FALSE(boxes.empty());
    const std::string message = boxes.front()->textbox_path();
    const Point at = centre(message);
    click_at(at.x, at.y);
    ASSERT_TRUE(wait_until([&] { return tk::call({"focus"}).str() == message; }, 10s))
        << "the click leaves the keyboard in the message: " << tk::call({"focus"}).str();
    xdotool({"key", "ctrl+a"}); // the message's own key
    xdotool({"type", "--delay", "1", "abcx"});
    xdotool({"key", "BackSpace"});
    EXPECT_TRUE(wait_until([&] { return composer_text(app) == "abc"; }, 10s)) << composer_text(app);
    EXPECT_EQ(tk::call({"focus"}).str(), app.composer().input()->textbox_path());
    app.destroy();
}

// The page shown owns the keyboard: on the search page (Ctrl+K) what the
// user types goes into its query field and Return searches; on the skills
// page (a click on 技能) typing and Return reach no hidden composer. No
// message is sent, and back on the chat page typing reaches the composer.
TEST_P(DesktopSession, TextTypedOnTheSearchAndSkillsPagesStaysThereAndSendsNothing) {
    tk::Interp interp;
    App app(options());
    open_with_page(app);
    auto message_count = [&] { return app.conversation().session().tree().get("messages").as_list().size(); };
    const std::size_t before = message_count();
    app.composer().input()->focus_set();
    move_pointer({640, 300});
    ASSERT_TRUE(typed_reaches_composer(app, "a", "a")) << composer_text(app);
    xdotool({"key", "BackSpace"});
    ASSERT_TRUE(wait_until([&] { return composer_text(app).empty(); }, 10s));
    // The user has clicked into the conversation's page: the keyboard is with
    // the page's own window when Ctrl+K changes the page.
    if (const std::string page = web_view_path(app); !page.empty()) {
        const unsigned long surface = embedded_window(page);
        ASSERT_NE(surface, 0u);
        const Point inside = centre(page);
        click_at(inside.x, inside.y);
        ASSERT_TRUE(wait_until([&] { return focused_window() == surface; }, 10s));
        tk::pump(700); // the manager's focus change for the click has come and gone
    }

    xdotool({"key", "ctrl+k"});
    std::shared_ptr<ctk::CTkEntry> query;
    ASSERT_TRUE(wait_until(
        [&] {
            query = app.search_page().entry();
            if (app.pages().page() != "search" || !query || !query->exists() || !query->winfo_ismapped()) return false;
            // The field's own frame holds the keyboard while its placeholder shows;
            // the first key moves it into the field.
            const std::string focus = tk::call({"focus", "-lastfor", app.chrome().root()->path()}).str();
            return focus == query->path() || focus == query->entry_path();
        },
        10s))
        << "the query field takes the keyboard when the page shows: page " << app.pages().page() << ", focus "
        << tk::call({"focus", "-lastfor", app.chrome().root()->path()}).str();
    xdotool({"type", "--delay", "20", "unseen"});
    ASSERT_TRUE(wait_until([&] { return query->get() == "unseen"; }, 10s)) << query->get();
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_until(
        [&] {
            const auto& rows = app.search_page().rows();
            return rows.size() == 1 && rows.front().title == "无结果";
        },
        10s))
        << "Return searches";
    save_screenshot(std::string("session_search_typed_") + (with_manager() ? "openbox" : "bare") + ".png");
    EXPECT_EQ(composer_text(app), "");

    auto skills = find_text<ctk::CTkLabel>(app.chrome().root()->path(), "技能");
    ASSERT_TRUE(skills);
    click(skills->path());
    ASSERT_TRUE(wait_until([&] { return app.pages().page() == "skills"; }, 10s));
    tk::settle();
    move_pointer({640, 300});
    xdotool({"type", "--delay", "20", "fromskills"});
    xdotool({"key", "Return"});
    tk::settle();
    save_screenshot(std::string("session_skills_typed_") + (with_manager() ? "openbox" : "bare") + ".png");
    // The keys went in order: once Ctrl+K after them has shown the search
    // page, the ones before it were taken by the skills page.
    xdotool({"key", "ctrl+k"});
    ASSERT_TRUE(wait_until([&] { return app.pages().page() == "search"; }, 10s));
    EXPECT_EQ(composer_text(app), "");
    EXPECT_EQ(message_count(), before) << "nothing was sent from a hidden composer";

    app.pages().show_chat();
    // (Tk gives the keyboard to the box once it is mapped again.)
    EXPECT_TRUE(wait_until(
        [&] {
            return tk::call({"focus", "-lastfor", app.chrome().root()->path()}).str() ==
                   app.composer().input()->textbox_path();
        },
        10s))
        << "the chat page gives the composer the keyboard";
    ASSERT_TRUE(wait_until([&] { return platform_window::holds_keyboard(app.chrome().root()->path()); }, 10s));
    move_pointer({640, 300});
    EXPECT_TRUE(typed_reaches_composer(app, "back", "back")) << composer_text(app);
    EXPECT_EQ(message_count(), before);
    app.destroy();
}

// Enter while the agent switches shows the notice; the refused text stays
// in the composer, the cursor at its end, and typing goes on there.
TEST_P(DesktopSession, TheMessageRefusedWhileTheAgentSwitchesStaysInTheComposer) {
    tk::Interp interp;
    App app(options());
    open(app);
    app.composer().input()->focus_set();
    move_pointer({640, 300});
    ASSERT_TRUE(typed_reaches_composer(app, "hello", "hello")) << composer_text(app);
    app.conversation().agent_window()->agent_switching = true; // as choosing another agent does
    app.conversation().agent_window()->set_switch_controls(true);
    tk::settle();
    ASSERT_TRUE(typed_reaches_composer(app, " agent", "hello agent")) << "the box takes text during a switch";
    const std::size_t before = app.conversation().session().tree().get("messages").as_list().size();
    // The notice is a modal box with a loop of its own: it is read and
    // answered from inside that loop.
    bool seen = false, closed = false;
    int ticks = 0;
    std::vector<std::string> texts;
    std::function<void()> watch = [&] {
        auto box = dialog::active_modal(app.chrome().root()->path());
        const bool shown = box && box->exists() && box->window->winfo_ismapped();
        if (shown && !seen) {
            seen = true;
            tk::settle();
            texts = label_texts(box->path());
            save_screenshot(std::string("session_switch_notice_") + (with_manager() ? "openbox" : "bare") + ".png");
            wait_until([&] { return platform_window::holds_keyboard(box->path()); }, 10s);
            xdotool({"key", "Return"});
        } else if (shown && ++ticks > 500) {
            box->destroy(); // a box that missed the key goes its own way
        } else if (!shown && seen) {
            closed = true;
            return;
        }
        tk::after(20, watch);
    };
    tk::after(0, watch);
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return closed; }, 30s));
    EXPECT_TRUE(contains(texts, "Agent 正在切换，请稍候。")) << ::testing::PrintToString(texts);
    EXPECT_EQ(composer_text(app), "hello agent");
    EXPECT_EQ(app.conversation().session().tree().get("messages").as_list().size(), before);
    const std::string box = app.composer().input()->textbox_path();
    EXPECT_EQ(tk::call({box, "index", "insert"}).str(), tk::call({box, "index", "end-1c"}).str());
    app.conversation().agent_window()->agent_switching = false;
    app.conversation().agent_window()->set_switch_controls(false);
    tk::settle();
    move_pointer({640, 300});
    EXPECT_TRUE(typed_reaches_composer(app, "!", "hello agent!")) << composer_text(app);
    app.destroy();
}

// Another program's window that the window manager raises covers the
// window; raised again, the window covers it. (Without a manager nothing
// stacks windows on a click: only the manager's stacking is asked here.)
TEST_P(DesktopSession, AnotherProgramsWindowRaisedByTheManagerCoversTheWindow) {
    if (!with_manager()) GTEST_SKIP() << "stacking among programs is the window manager's";
    tk::Interp interp;
    App app(options());
    open(app);
    testing_support::ChildProcess other(
        {.argv = {"xmessage", "-geometry", "400x200+300+250", "-bg", "#FFFFFF", "另一个程序"}});
    std::string other_id;
    ASSERT_TRUE(wait_until([&] {
        auto found = testing_support::run_process({.argv = {"xdotool", "search", "--class", "Xmessage"}});
        other_id = found.out.substr(0, found.out.find('\n'));
        return !other_id.empty();
    }));
    const unsigned long main_window = platform_window::managed_window(app.chrome().root()->path());
    xdotool({"windowactivate", "--sync", other_id});
    ASSERT_TRUE(wait_until([&] { return stacking_place(std::stoul(other_id)) > stacking_place(main_window); }, 10s));
    auto covered = testing_support::take_screenshot(testing_support::screenshot_dir() / "session_covered.png");
    EXPECT_EQ(covered.pixel(500, 400), (testing_support::Rgb{255, 255, 255})) << covered.png();

    xdotool({"windowactivate", "--sync", hex(main_window)});
    ASSERT_TRUE(wait_until([&] { return stacking_place(main_window) > stacking_place(std::stoul(other_id)); }, 10s));
    auto on_top = testing_support::take_screenshot(testing_support::screenshot_dir() / "session_on_top.png");
    EXPECT_NE(on_top.pixel(500, 400), (testing_support::Rgb{255, 255, 255})) << on_top.png();
    other.kill_and_wait();
    app.destroy();
}

// The minimise dot sends the window to the manager's taskbar entry, from
// where it comes back whole and takes typing again; without a manager (no
// taskbar to bring it back from) the window stays and stays usable.
TEST_P(DesktopSession, MinimiseAndRestoreLeaveTheWindowUsable) {
    tk::Interp interp;
    App app(options());
    open(app);
    const std::string root = app.chrome().root()->path();
    auto dot = app.chrome().dot("#FFBD2E");
    ASSERT_TRUE(dot);
    click(dot->path());
    if (with_manager()) {
        ASSERT_TRUE(wait_until([&] { return platform_window::is_iconic(root); }, 10s));
        xdotool({"windowactivate", hex(platform_window::managed_window(root))});
        ASSERT_TRUE(wait_until([&] { return !frameless_restore::restore_state(app.faces()).pending; }, 20s));
    } else {
        tk::pump(300);
        EXPECT_FALSE(frameless_restore::restore_state(app.faces()).pending);
    }
    EXPECT_FALSE(platform_window::is_iconic(root));
    EXPECT_TRUE(platform_window::frameless(root));
    EXPECT_EQ(tk::call({"wm", "attributes", root, "-alpha"}).to_double(), 1.0);
    move_pointer({640, 300});
    ASSERT_TRUE(typed_reaches_composer(app, "back", "back")) << composer_text(app);
    app.destroy();
}

// Runs `blocking` (a call that waits for the user in a nested event loop)
// and, inside that loop, `meanwhile` (which answers it); returns once
// `blocking` returned (the test fails when it did not within the step limit).
void while_waiting(const std::function<void()>& blocking, const std::function<void()>& meanwhile) {
    bool returned = false, started = false;
    tk::after(0, [&] {
        tk::after(20, [&] {
            started = true;
            meanwhile();
        });
        blocking();
        returned = true;
    });
    ASSERT_TRUE(wait_until([&] { return returned; }));
    EXPECT_TRUE(started);
}

// The box or dialog shown over the window once it is mapped (nothing when
// none came), laid out.
std::shared_ptr<dialog::ModalDialog> mapped_box(App& app) {
    std::shared_ptr<dialog::ModalDialog> box;
    const bool shown = wait_until([&] {
        box = dialog::active_modal(app.chrome().root()->path());
        return box && box->exists() && box->window->winfo_ismapped();
    });
    tk::settle();
    return shown ? box : nullptr;
}

// The delete confirmation is the window's own themed modal box, above the
// window with the keyboard in it. Its default answer is "否": × on a row, then
// Enter, keeps the conversation and sends no deletion of its cloud memory.
TEST_P(DesktopSession, TheDeleteConfirmationIsAThemedBoxAboveTheWindowWhoseEnterKeepsTheConversation) {
    AccountService service;
    service.server.on("POST", "/memory/delete-conversation", testing_support::ScriptedResponse::json(200, "{}"));
    sign_in(7, "tok-1");
    tk::Interp interp;
    App app(options());
    open(app);
    // The start-up profile read has moved the window to the account's own document.
    ASSERT_TRUE(wait_until([&] { return !app.accounts().me().empty(); }));
    tk::settle();
    app.sessions().new_task();
    const std::string kept = app.conversation().session().tree().get("id").as_string();
    tk::settle();
    const auto crosses = widgets_showing(app.sidebar().session_list_path(), "×");
    ASSERT_FALSE(crosses.empty());
    // The box waits for its answer in a loop of its own: the answer comes
    // from a timer that runs in it, once the box holds the keyboard.
    std::shared_ptr<dialog::ModalDialog> box;
    bool answered = false;
    int tries = 0;
    std::function<void()> answer = [&] {
        box = dialog::active_modal(app.chrome().root()->path());
        const bool ready =
            box && box->exists() && box->window->winfo_ismapped() && platform_window::holds_keyboard(box->path());
        if (!ready) {
            if (++tries < 1500) tk::after(20, answer);
            else if (box && box->exists()) box->destroy(); // the test fails below
            return;
        }
        tk::settle();
        EXPECT_EQ(box->title_label->text(), "删除会话");
        const auto texts = label_texts(box->path());
        EXPECT_TRUE(contains(texts, "确定删除“新建任务”吗？\n\n该会话对应的云端记忆也会一并删除。"))
            << ::testing::PrintToString(texts);
        EXPECT_TRUE(contains(texts, "是"));
        EXPECT_TRUE(contains(texts, "否"));
        EXPECT_TRUE(platform_window::dialog_modal(box->path()));
        EXPECT_GT(stacking_place(platform_window::managed_window(box->path())),
                  stacking_place(platform_window::managed_window(app.chrome().root()->path())));
        save_screenshot(std::string("session_confirmation_") + (GetParam() ? "openbox" : "bare") + ".png");
        xdotool({"key", "Return"});
        answered = true;
    };
    tk::after(20, answer);
    click(crosses.front()->path());
    ASSERT_TRUE(wait_until([&] { return answered && box && !box->exists(); })) << "Enter answered the box";
    tk::settle();
    for (const auto& r : service.server.requests()) EXPECT_NE(r.target, "/memory/delete-conversation");
    EXPECT_FALSE(app.sidebar().deleting(kept));
    bool listed = false;
    for (const pavo_state::ConversationRef s : app.conversation().app_state().rows(&pavo_state::AccountState::sessions))
        listed = listed || s.text(&Conversation::id) == kept;
    EXPECT_TRUE(listed);
    EXPECT_FALSE(widgets_showing(app.sidebar().session_list_path(), "新建任务").empty()) << "still in the sidebar";
    app.destroy();
}

// The full-control confirmation reads as Chinese text does: its lines are
// broken between characters, so none stops short before a run of Chinese
// that would not fit after it (as breaking only at blanks did: "完全控制允许
// Agent" alone on the first line).
TEST_P(DesktopSession, TheThemedMessageBoxBreaksChineseTextBetweenCharacters) {
    tk::Interp interp;
    App app(options());
    open(app);
    while_waiting(
        [&] {
            show_message_box("启用完全控制", composer::full_control_confirmation(), tk::MessageIcon::Warning,
                             tk::MessageButtons::OkCancel, "");
        },
        [&] {
            const std::shared_ptr<dialog::ModalDialog> box = mapped_box(app);
            ASSERT_TRUE(box);
            std::string shown;
            for (const std::string& text : label_texts(box->path()))
                if (text.starts_with("完全控制允许")) shown = text;
            ASSERT_FALSE(shown.empty()) << ::testing::PrintToString(label_texts(box->path()));
            auto label = find_text<ctk::CTkLabel>(box->path(), shown);
            ASSERT_TRUE(label);
            // What the label draws, line by line, as Tk lays it out.
            const std::string font = tk::call({label->text_path(), "cget", "-font"}).str();
            const int width = static_cast<int>(320 * ctk::widget_scaling());
            std::vector<std::string> lines(1);
            for (char c : shown)
                if (c == '\n') lines.emplace_back();
                else lines.back() += c;
            ASSERT_GE(lines.size(), 4u) << shown;
            EXPECT_TRUE(lines[0].starts_with("完全控制允许 Agent 在")) << shown;
            std::string joined;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const int used = tk::font_measure(font, lines[i]);
                EXPECT_LE(used, width) << lines[i];
                // A line followed by a Chinese character is too full to take it.
                if (!lines[i].empty() && i + 1 < lines.size() && !lines[i + 1].empty()) {
                    std::size_t pos = 0;
                    const char32_t next = pavo_base::decode_utf8(lines[i + 1], pos);
                    if (next >= 0x4E00 && next <= 0x9FFF) {
                        EXPECT_GT(tk::font_measure(font, lines[i] + lines[i + 1].substr(0, pos)), width) << lines[i];
                    }
                }
                joined += lines[i];
            }
            EXPECT_NE(joined.find("（danger-full-access）"), std::string::npos) << "Latin words stay whole";
            save_screenshot(std::string("session_full_control_box_") + (GetParam() ? "openbox" : "bare") + ".png");
            box->destroy();
        });
    app.destroy();
}

// The sign-in failure the dialog shows, read as one line (the label wraps it),
// once it is there; "" when none came.
std::string sign_in_failure(dialog::ModalDialog& sign_in) {
    std::string failure;
    wait_until(
        [&] {
            for (const std::string& text : label_texts(sign_in.path()))
                if (text.find("登录失败") != std::string::npos) failure = text;
            return !failure.empty();
        },
        30s);
    std::string one_line;
    for (char c : failure)
        if (c != '\n') one_line += c;
    return one_line;
}

// A sign-in whose account service address the program cannot use says so in
// the window's own words: the refusal names the address, no English reason.
TEST_P(DesktopSession, ASignInToAnUnusableAddressFailsInChinese) {
    const std::string address =
        "ftp://account-service-with-a-rather-long-host-name.pavo-desktop.example/api/v1/authentication/endpoint";
    billing_client::save_billing_settings(
        {.billing_api_url = address, .payment_api_url = address, .model_api_url = "https://gateway.example.com/v1"});
    tk::Interp interp;
    App app(options());
    open(app);
    auto sign_in = sign_in_by_return(app);
    ASSERT_TRUE(sign_in);
    const std::string one_line = sign_in_failure(*sign_in);
    ASSERT_FALSE(one_line.empty());
    tk::settle();
    save_screenshot(std::string("session_sign_in_refused_") + (with_manager() ? "openbox" : "bare") + ".png");
    const std::string& failure = one_line;
    EXPECT_TRUE(one_line.starts_with("登录失败：账户服务地址不可用（只支持 http 和 https 地址）：ftp://")) << failure;
    EXPECT_EQ(one_line.find("refused"), std::string::npos) << failure;
    EXPECT_EQ(one_line.find("only https"), std::string::npos) << failure;
    sign_in->destroy();
    app.destroy();
}

// A sign-in whose connection breaks after the request went out says what
// happened in the window's own words alone: no English reason of the HTTP
// client after them, whichever way the connection broke.
TEST_P(DesktopSession, ASignInWhoseConnectionBreaksFailsInChineseAlone) {
    using testing_support::ScriptedResponse;
    struct Case {
        const char* what;
        ScriptedResponse answer;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"read and closed", ScriptedResponse::close(), "登录失败：账户服务没有返回完整的应答。"},
        {"read and reset", ScriptedResponse::reset(), "登录失败：与账户服务的连接被重置。"},
        {"a broken chunk", ScriptedResponse::raw_bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
         "登录失败：暂时无法连接账户服务。"},
    };
    tk::Interp interp;
    App app(options());
    open(app);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::HttpServer service;
        service.on("POST", "/auth/login", c.answer);
        billing_client::save_billing_settings({.billing_api_url = service.base_url(),
                                               .payment_api_url = service.base_url(),
                                               .model_api_url = "https://gateway.example.com/v1"});
        auto sign_in = sign_in_by_return(app);
        ASSERT_TRUE(sign_in);
        EXPECT_EQ(sign_in_failure(*sign_in), c.shown);
        EXPECT_GE(service.request_count(), 1u) << "the request reached the service";
        save_screenshot(std::string("session_sign_in_broken_") + (with_manager() ? "openbox" : "bare") + ".png");
        sign_in->destroy();
        tk::settle();
    }
    app.destroy();
}

// "+" in the composer opens GTK's file chooser above the window, in the home
// folder, with the keyboard in it: a typed name and Return attach the file.
TEST_P(DesktopSession, TheFileChooserIsTheDesktopsOwnAboveTheWindowAndTakesTheKeyboard) {
    testing_support::write_file(home.home() / "notes.txt", "for the chooser\n");
    tk::Interp interp;
    App::Options o = options();
    o.program_folder = fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin"; // pavo-file-chooser is there
    App app(std::move(o));
    open(app);
    while_waiting([&] { app.attachment_input().pick_files(); },
                  [&] {
                      std::string chooser;
                      ASSERT_TRUE(wait_until([&] {
                          auto found = testing_support::run_process(
                              {.argv = {"xdotool", "search", "--onlyvisible", "--class", "Pavo-file-chooser"}});
                          chooser = found.out.substr(0, found.out.find('\n'));
                          return !chooser.empty();
                      }));
                      tk::pump(800);
                      const unsigned long main_window = platform_window::managed_window(app.chrome().root()->path());
                      EXPECT_GT(stacking_place(std::stoul(chooser)), stacking_place(main_window));
                      EXPECT_NE(testing_support::run_process({.argv = {"xprop", "-id", chooser, "WM_TRANSIENT_FOR"}})
                                    .out.find(hex(main_window)),
                                std::string::npos);
                      EXPECT_EQ(tk::call({"tk", "busy", "status", app.chrome().root()->path()}).str(), "1");
                      save_screenshot(std::string("session_file_chooser_") + (GetParam() ? "openbox" : "bare") +
                                      ".png");
                      xdotool({"type", "--delay", "30", "notes.txt"});
                      tk::pump(400);
                      xdotool({"key", "Return"});
                  });
    ASSERT_TRUE(wait_until([&] { return app.sessions().attachments().size() == 1; }, 20s));
    EXPECT_EQ(app.sessions().attachments().at(0).text(&pavo_state::Attachment::file_name), "notes.txt");
    app.destroy();
    app.wait_turns();
}

std::string desktop_name(const ::testing::TestParamInfo<bool>& param) {
    return param.param ? std::string("UnderOpenbox") : std::string("OnABareServer");
}

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopSession, ::testing::Values(false, true), desktop_name);

} // namespace

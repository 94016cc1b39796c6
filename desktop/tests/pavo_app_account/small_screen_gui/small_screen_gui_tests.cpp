// The account dialogs made for a larger screen (注册 520 x 720, 账户 540 x 650,
// 找回密码 520 x 650) on a 1024 x 600 screen, on a bare X server and under
// openbox: each lies in the work area with a margin on every side, and each of
// its buttons can be brought whole into view (the body scrolls with the
// wheel) and pressed. The settings sidebar's footer stays on that screen too.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "../account_dialogs.h"
#include "billing_client/auth.h"
#include "billing_client/settings.h"
#include "ctk/ctk.h"
#include "pavo_app/account/auth_panel.h"
#include "pavo_app/account/wallets_dialog.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_app/settings/settings_page.h"
#include "pavo_pricing_catalog/pricing_catalog.h"
#include "platform_window/window.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tk/tk.h"

using account_test::Box;
using account_test::box_of;
using account_test::inside;
using pavo_app::account::AuthPanel;
using pavo_app::main_window::App;
using pavo_base::Dict;
using namespace test_support::gui;
namespace dialog = pavo_app::dialog;
namespace settings = pavo_app::settings;

namespace {

[[maybe_unused]] ::testing::Environment* const small_display =
    ::testing::AddGlobalTestEnvironment(new account_test::SizedDisplays);

class SmallScreen : public test_support::PavoWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    testing_support::ScopedEnv display;
    std::unique_ptr<testing_support::WindowManager> wm;
    testing_support::HttpServer server;
    test_support::ScopedDialogs dialogs;

    App::Options options() const {
        App::Options o = PavoWindowTest::options();
        o.account.timings.signed_out_close_ms = 20;
        return o;
    }
    void SetUp() override {
        PavoWindowTest::SetUp();
        display.set("DISPLAY", account_test::SizedDisplays::of("1024x600x24"));
        if (GetParam()) wm = std::make_unique<testing_support::WindowManager>();
        billing_client::detail::set_session_auth(Dict());
        billing_client::save_billing_settings({.billing_api_url = server.base_url(),
                                               .payment_api_url = server.base_url(),
                                               .model_api_url = "https://gateway.example.com/v1"});
        server.on("GET", "/me",
                  testing_support::ScriptedResponse::json(
                      200, R"({"data": {"user": {"phone": "13800000000"}, "balance_cny": "3"}})"));
        server.on("GET", "/me/wallets", testing_support::ScriptedResponse::json(200, R"({"total_balance_cny": "3"})"));
    }
    void TearDown() override {
        billing_client::detail::set_session_auth(Dict());
        wm.reset();
    }

    static void settle_window_manager() {
        // The window manager's answer to the dialog's size comes back as events.
        for (int i = 0; i < 40; ++i) tk::pump(10);
        tk::settle();
    }
    // The dialog lies in the work area with the margin on every side.
    static void expect_in_work_area(const std::shared_ptr<dialog::ModalDialog>& d) {
        const platform_window::Rect work = platform_window::work_area();
        const Box room{work.left + dialog::WORK_AREA_MARGIN, work.top + dialog::WORK_AREA_MARGIN,
                       work.left + work.width - dialog::WORK_AREA_MARGIN,
                       work.top + work.height - dialog::WORK_AREA_MARGIN};
        const Box box = box_of(d->path());
        EXPECT_TRUE(inside(box, room)) << d->title_label->text() << " " << ::testing::PrintToString(box) << " in "
                                       << ::testing::PrintToString(room);
    }
    // The button of `text`, brought whole into the part of the dialog on
    // screen by turning the wheel over the dialog's body, as a user would.
    static std::shared_ptr<ctk::CTkButton> reachable(const std::shared_ptr<dialog::ModalDialog>& d,
                                                     const std::string& text) {
        std::shared_ptr<ctk::CTkButton> button = find_text<ctk::CTkButton>(d->path(), text);
        if (!button) {
            ADD_FAILURE() << "no button " << text;
            return nullptr;
        }
        // What of the dialog shows: its body's scrolling view, else the body.
        const std::string view = d->scroller ? d->scroller->parent_canvas_path() : d->body->path();
        auto whole_in_view = [&] {
            tk::settle();
            return button->winfo_ismapped() && inside(box_of(button->path()), box_of(view)) &&
                   inside(box_of(button->path()), box_of(d->path()));
        };
        for (int turn = 0; turn < 40 && !whole_in_view(); ++turn) {
            move_to(view); // its middle
            xdotool({"click", root_y(button->path()) < root_y(view) ? "4" : "5"});
            tk::pump(20);
        }
        EXPECT_TRUE(whole_in_view()) << text << " " << ::testing::PrintToString(box_of(button->path())) << " in "
                                     << ::testing::PrintToString(box_of(view));
        return button;
    }
};

} // namespace

// The registration and the password reset: in the work area, their buttons
// brought into view and pressed (the press is answered in the dialog), and
// "返回登录" leads back to the sign-in dialog, which fits as well.
TEST_P(SmallScreen, RegistrationAndPasswordResetFitAndTheirButtonsArePressed) {
    const struct {
        void (AuthPanel::*open)();
        const char* title;
        const char* send;
        const char* submit;
        const char* answer; // to a submit with nothing typed
        const char* shot;
    } dialogs_of_sign_in[] = {
        {&AuthPanel::show_register_dialog, "注册", "发送邮箱验证码", "注册", "请输入账号和密码。", "register"},
        {&AuthPanel::show_reset_password_dialog, "找回密码", "发送找回密码验证码", "重置密码", "请输入有效的邮箱地址。",
         "reset"},
    };
    tk::Interp interp;
    App app(options());
    build_and_reveal(app);
    for (const auto& c : dialogs_of_sign_in) {
        (pavo_app::account::auth_panel(app.extensions())->*c.open)();
        auto d = account_test::shown_dialog(app, c.title);
        ASSERT_TRUE(d);
        settle_window_manager();
        expect_in_work_area(d);
        ASSERT_TRUE(reachable(d, c.send)) << c.title;
        auto submit = reachable(d, c.submit);
        ASSERT_TRUE(submit) << c.title;
        click(submit->path());
        ASSERT_TRUE(wait_until([&] { return find_text<ctk::CTkLabel>(d->path(), c.answer) != nullptr; }))
            << c.title << ": the press reached the button";
        testing_support::take_screenshot(
            testing_support::screenshot_dir() /
            fmt::format("small_screen_{}_{}.png", c.shot, GetParam() ? "openbox" : "bare"));
        auto back = reachable(d, "返回登录");
        ASSERT_TRUE(back) << c.title;
        click(back->path());
        auto login = account_test::shown_dialog(app, "登录 / 注册");
        ASSERT_TRUE(login) << c.title;
        EXPECT_FALSE(d->exists()) << c.title;
        settle_window_manager();
        expect_in_work_area(login);
        login->destroy();
    }
    app.destroy();
}

TEST_P(SmallScreen, TheAccountDialogFitsAndSignsOut) {
    billing_client::detail::set_session_auth(Dict{{"access_token", "tok-1"}, {"user", Dict{{"phone", "13800000000"}}}});
    tk::Interp interp;
    App app(options());
    pavo_app::account::install_recharge_entry(
        app.extensions()); // the two-wallet dialog, as the program's own window has
    build_and_reveal(app);
    auto* panel = pavo_app::account::auth_panel(app.extensions());
    panel->open_account_panel();
    auto d = account_test::shown_dialog(app, "账户");
    ASSERT_TRUE(d);
    settle_window_manager();
    expect_in_work_area(d);
    ASSERT_TRUE(reachable(d, "刷新余额"));
    auto sign_out = reachable(d, "退出登录");
    ASSERT_TRUE(sign_out);
    testing_support::take_screenshot(testing_support::screenshot_dir() / (std::string("small_screen_account_") +
                                                                          (GetParam() ? "openbox" : "bare") + ".png"));
    click(sign_out->path());
    EXPECT_TRUE(wait_until([&] { return panel->account_button()->text() == "●  登录/注册"; }))
        << panel->account_button()->text();
    app.destroy();
}

// The settings sidebar keeps its footer, the date the prices were checked,
// whole on the short screen: the rows above it give up their room first.
TEST_P(SmallScreen, TheSettingsSidebarKeepsItsFooter) {
    tk::Interp interp;
    App app(options());
    build_and_reveal(app);
    app.pages().show_settings();
    auto* page = settings::settings_page(app.extensions());
    ASSERT_TRUE(page && page->built());
    settle_window_manager();
    const std::string text = "价格核验日期  " + std::string(pavo_pricing_catalog::PRICE_LAST_VERIFIED);
    auto footer = find_text<ctk::CTkLabel>(page->sidebar()->path(), text);
    ASSERT_TRUE(footer) << text;
    EXPECT_TRUE(footer->winfo_ismapped());
    EXPECT_GE(height(footer->path()), 10);
    EXPECT_TRUE(inside(box_of(footer->path()), box_of(page->sidebar()->path())))
        << ::testing::PrintToString(box_of(footer->path())) << " in "
        << ::testing::PrintToString(box_of(page->sidebar()->path()));
    EXPECT_TRUE(inside(box_of(footer->path()), box_of(app.chrome().root()->path()))) << "inside the window";
    app.destroy();
}

INSTANTIATE_TEST_SUITE_P(Screen1024x600, SmallScreen, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "UnderOpenbox" : "OnABareServer");
                         });

// The account panel under a real Tk on Xvfb, driven with xdotool against a
// scripted loopback account service: sign-in with and without "保持登录"
// across a restart, the registration code's countdown, the password reset,
// sign-out, the rounded outlines, dragging and the modal grab.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <set>

#include "../account_dialogs.h"
#include "billing_client/account.h"
#include "billing_client/auth.h"
#include "platform/secret_protection.h"
#include "billing_client/local_data.h"
#include "billing_client/settings.h"
#include "ctk/ctk.h"
#include "pavo_app/account/auth_panel.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_app/account/palette.h"
#include "pavo_app/account/recharge_dialog.h"
#include "pavo_app/account/wallets_dialog.h"
#include "pavo_app/main_window/message_box.h"
#include "pavo_app/update_panel/update_panel.h"
#include "pavo_runtime/bridge/brindle_folders.h"
#include "pavo_runtime/codex_route/codex_route_schedule.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_update/version_config.h"
#include "platform_window/desktop.h"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include "pavo_app/main_window/app.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_data/data_paths.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "pavo_base/decimal.h"
#include "pavo_base/json.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/quiet_stderr.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tk/dialogs.h"
#include "tk/fonts.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using namespace pavo_app;
using pavo_app::main_window::App;
using pavo_app::window_state::account_key;
using pavo_app::window_state::account_state_file;
using pavo_app::window_state::StatePaths;
using namespace pavo_app::account;
using pavo_base::Dict;
using pavo_base::Value;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;
using namespace test_support::gui;

namespace {

constexpr const char* PHONE = "13800000000";

class AccountGui : public test_support::PavoWindowTest {
protected:
    HttpServer server;

    std::mutex reply_mutex;
    std::string wallets_reply = R"({"total_balance_cny": "12.5"})";
    testing_support::RequestHandler me_reply;
    testing_support::RequestHandler login_reply; // set before the window starts
    test_support::ScopedDialogs dialogs;         // message boxes the window opens, answered at once
    // The account panel's delays for the windows this test builds: the dialog
    // a sign-out closes goes at once.
    AuthPanel::Options panel_options = [] {
        AuthPanel::Options o;
        o.timings.signed_out_close_ms = 20;
        return o;
    }();

    App::Options options() const {
        App::Options o = PavoWindowTest::options();
        o.account = panel_options;
        return o;
    }

    void SetUp() override {
        PavoWindowTest::SetUp();
        billing_client::detail::set_session_auth(Dict());
        billing_client::save_billing_settings({.billing_api_url = server.base_url(),
                                               .payment_api_url = server.base_url(),
                                               .model_api_url = "https://gateway.example.com/v1"});
        server.on("POST", "/auth/login", [this](const testing_support::RecordedRequest& r) {
            if (login_reply) return login_reply(r);
            return ScriptedResponse::json(200, R"({"access_token": "tok-1", "user": {"phone": "13800000000"}})");
        });
        // A test that needs another answer to the profile read sets `me_reply`
        // before the window starts.
        server.on("GET", "/me", [this](const testing_support::RecordedRequest& r) {
            if (me_reply) return me_reply(r);
            return ScriptedResponse::json(200, R"({"data": {"user": {"phone": "13800000000"}, "balance_cny": "3"}})");
        });
        // One answer for every read of the wallets, whichever request comes
        // first (the window's start-up refresh and the dialog's race): a test
        // that needs other figures sets `wallets_reply` before the window starts.
        server.on("GET", "/me/wallets", [this](const testing_support::RecordedRequest&) {
            std::lock_guard lock(reply_mutex);
            return ScriptedResponse::json(200, wallets_reply);
        });
    }
    void TearDown() override {
        billing_client::detail::set_session_auth(Dict());
        for (const auto& b : dialogs->boxes) std::printf("message box: %s: %s\n", b.title.c_str(), b.text.c_str());
    }

    static void reveal(App& app) {
        tk::call({"proc", "bgerror", "msg", "puts stderr \"BGERROR: $msg $::errorInfo\""});
        PavoWindowTest::reveal(app);
    }

    static std::shared_ptr<ctk::CTkButton> button(const std::shared_ptr<dialog::ModalDialog>& d,
                                                  const std::string& text) {
        for (auto& b : widgets_in<ctk::CTkButton>(d->path()))
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text;
        return nullptr;
    }
    static std::shared_ptr<ctk::CTkLabel> label(const std::shared_ptr<dialog::ModalDialog>& d,
                                                const std::string& text) {
        for (auto& l : widgets_in<ctk::CTkLabel>(d->path()))
            if (l->text() == text && !std::dynamic_pointer_cast<ctk::CTkButton>(l)) return l;
        return nullptr;
    }
    void sign_in_dialog_is_drawn_whole(bool with_manager);
    void register_back_link_stands_under_the_buttons();
    void success_after_close_opens_the_next_dialog();
    void a_credited_payment_keeps_the_countdown();
    void every_dialog_has_plain_edges();
    void bordered_boxes_show_both_sides();
    void a_retyped_wrong_password_is_told_as_wrong();
    void a_damaged_key_is_told_at_the_sign_in_and_the_next_sign_in_holds();
    static std::shared_ptr<dialog::ModalDialog> dialog(App& app, const std::string& title) {
        return account_test::shown_dialog(app, title);
    }
    static std::shared_ptr<ctk::CTkButton> send_button(const std::shared_ptr<dialog::ModalDialog>& d) {
        for (auto& b : widgets_in<ctk::CTkButton>(d->path()))
            if (b->text().starts_with("重新发送（") || b->text().starts_with("发送")) return b;
        return nullptr;
    }
    // Opens the account dialog from the panel, as the sidebar's entry does.
    static std::shared_ptr<dialog::ModalDialog> open_account_dialog(App& app) {
        auth_panel(app.extensions())->open_account_panel();
        return dialog(app, "账户");
    }
    // The payment service offers WeChat Pay.
    void serve_wxpay_checkout() {
        server.on("GET", "/payment/checkout-info", ScriptedResponse::json(200, R"({"wxpay": true})"));
    }
    std::size_t requests_to(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.target == path;
        return n;
    }

    // The window as the program builds it, shown.
    struct ShownWindow {
        tk::Interp interp;
        App app;
        explicit ShownWindow(App::Options o) : app(std::move(o)) { build_and_reveal(app); }
    };

    // A window signed in for this run, with the recharge extension, as the
    // program builds it.
    struct SignedInWindow {
        tk::Interp interp;
        App app;
        explicit SignedInWindow(AccountGui& test) : app(signed_in(test.options())) {
            install_recharge_entry(app.extensions());
            build_and_reveal(app);
        }
        static App::Options signed_in(App::Options o) {
            billing_client::detail::set_session_auth(Dict{{"access_token", "tok-1"}, {"user", Dict{{"phone", PHONE}}}});
            return o;
        }
    };

    // Opens the sign-in dialog from the sidebar entry and signs in by typing
    // and pressing "登录"; returns the account dialog that opens.
    std::shared_ptr<dialog::ModalDialog> sign_in_by_hand(App& app, bool remember) {
        AuthPanel& panel = *auth_panel(app.extensions());
        EXPECT_EQ(panel.account_button()->text(), "●  登录/注册");
        click(panel.account_button()->path());
        auto d = dialog(app, "登录 / 注册");
        if (!d) return nullptr;
        auto entries = widgets_in<ctk::CTkEntry>(d->path());
        EXPECT_EQ(entries.size(), 2u);
        if (entries.size() != 2) return nullptr;
        type_into(entries[0], PHONE);
        type_into(entries[1], " Pa55 word ");
        // The main window taking the focus brings the dialog back with the
        // focus in the field the user was typing in.
        tk::call({"focus", "-force", app.chrome().root()->path()});
        tk::call({"event", "generate", app.chrome().root()->path(), "<FocusIn>"});
        tk::settle();
        EXPECT_EQ(tk::call({"focus"}).str(), entries[1]->entry_path());
        if (remember) click(widgets_in<ctk::CTkCheckBox>(d->path()).at(0)->path());
        click(button(d, "登录")->path());
        auto account = dialog(app, "账户");
        EXPECT_FALSE(d->exists()) << "the sign-in window is gone";
        return account;
    }
};

} // namespace

TEST_F(AccountGui, SigningInByTheButtonShowsTheAccountAndARememberedLoginSurvivesARestart) {
    {
        ShownWindow on_screen(options());
        App& app = on_screen.app;
        auto account = sign_in_by_hand(app, true);
        ASSERT_TRUE(account);
        testing_support::RecordedRequest login;
        for (const auto& r : server.requests())
            if (r.target == "/auth/login") login = r;
        EXPECT_EQ(login.body, R"({"phone": "13800000000", "password": " Pa55 word "})") << "the password as typed";
        AuthPanel& panel = *auth_panel(app.extensions());
        EXPECT_EQ(panel.account_button()->text(), "●  13800000000    ¥3.00");
        EXPECT_TRUE(label(account, PHONE));
        EXPECT_TRUE(label(account, "¥3.00"));
        EXPECT_TRUE(label(account, server.base_url()));
        EXPECT_TRUE(app.conversation().state_file().has_value()) << "the window switched to the account's own state";
        app.destroy();
    }
    // The program starts again: only what was stored is left.
    billing_client::detail::set_session_auth(Dict());
    EXPECT_EQ(billing_client::load_auth().get("access_token"), Value("tok-1"));
    ShownWindow on_screen(options());
    App& app = on_screen.app;
    AuthPanel& panel = *auth_panel(app.extensions());
    EXPECT_TRUE(wait_until([&] { return panel.account_button()->text() == "●  13800000000    ¥12.50"; }))
        << panel.account_button()->text() << " " << pavo_base::to_json(Value(app.accounts().me()));
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer tok-1");
    app.destroy();
}

TEST_F(AccountGui, AnUnrememberedLoginLastsOnlyThisRun) {
    {
        ShownWindow on_screen(options());
        App& app = on_screen.app;
        ASSERT_TRUE(sign_in_by_hand(app, false));
        EXPECT_EQ(auth_panel(app.extensions())->account_button()->text(), "●  13800000000    ¥3.00");
        EXPECT_TRUE(billing_client::load_auth().contains("access_token"));
        app.destroy();
    }
    billing_client::detail::set_session_auth(Dict());
    EXPECT_TRUE(billing_client::load_auth().empty());
    ShownWindow on_screen(options());
    App& app = on_screen.app;
    EXPECT_EQ(auth_panel(app.extensions())->account_button()->text(), "●  登录/注册");
    app.destroy();
}

TEST_F(AccountGui, SigningOutReturnsTheWindowToItsSignedOutState) {
    ShownWindow on_screen(options());
    App& app = on_screen.app;
    auto account = sign_in_by_hand(app, true);
    ASSERT_TRUE(account);
    AuthPanel& panel = *auth_panel(app.extensions());
    panel.set_wallets(*pavo_base::parse_json(R"({"total_balance_cny": "12.5"})"));
    panel.options().timings.signed_out_close_ms = 3000;
    click(button(account, "退出登录")->path());
    EXPECT_EQ(panel.account_button()->text(), "●  登录/注册");
    EXPECT_TRUE(label(account, "已退出登录。"));
    EXPECT_TRUE(wait_until([&] { return !account->exists(); }));
    EXPECT_TRUE(app.accounts().me().empty());
    EXPECT_TRUE(panel.wallets().is_null()) << "the next account starts without these figures";
    EXPECT_FALSE(app.conversation().state_file().has_value()) << "the account's conversations left with it";
    EXPECT_TRUE(billing_client::load_auth().empty());
    app.destroy();
}

// An account with more conversations than the sidebar shows has its list
// scrolled by a bar; signing out empties the list, and the bar goes from
// the screen with the rows: no thumb is left drawn over the empty list.
TEST_F(AccountGui, SigningOutTakesTheSessionListsScrollbarWithItsRows) {
    billing_client::detail::set_session_auth(Dict{{"access_token", "tok-1"}, {"user", Dict{{"phone", PHONE}}}});
    const auto data = pavo_data::PavoDataPaths::defaults();
    const StatePaths paths{data.data, data.settings, program, data.projects / "Pavo"};
    const auto state_file = account_state_file(paths, account_key(Value(billing_client::load_auth())));
    ASSERT_TRUE(state_file);
    std::string sessions;
    for (int i = 0; i < 24; ++i)
        sessions += (i ? "," : "") + fmt::format(R"({{"id": "s{}", "title": "会话 {}", "updated_at": {}}})", i, i, i);
    testing_support::write_file(*state_file, R"({"active_session_id": "s23", "sessions": [)" + sessions + "]}");
    tk::Interp interp;
    App app(options());
    install_recharge_entry(app.extensions());
    build_and_reveal(app);
    ASSERT_TRUE(wait_until([&] { return app.sidebar().row_count() == 24; }));
    const auto bars = widgets_in<ctk::CTkScrollbar>(app.sidebar().session_list_path());
    ASSERT_EQ(bars.size(), 1u);
    const std::string bar = bars.front()->path();
    // The pixels of the bar unlike the list's own colour beside it: the thumb.
    auto thumb_pixels = [&](const std::string& name) {
        tk::settle();
        const auto shot = testing_support::take_screenshot(testing_support::screenshot_dir() / (name + ".png"));
        const int x = root_x(bar), y = root_y(bar), w = width(bar), h = height(bar);
        const testing_support::Rgb list = shot.pixel(x - 4, y + h / 2);
        int count = 0;
        for (int px = x; px < x + w; ++px)
            for (int py = y; py < y + h; ++py)
                if (shot.pixel(px, py) != list) ++count;
        return count;
    };
    ASSERT_TRUE(wait_until([&] { return bars.front()->get().second < 1.0; }));
    ASSERT_GT(thumb_pixels("session_bar_signed_in"), 0) << "24 conversations are scrolled by the bar";

    auto account = open_account_dialog(app);
    ASSERT_TRUE(account);
    click(button(account, "退出登录")->path());
    ASSERT_TRUE(wait_until([&] { return !account->exists(); }));
    EXPECT_EQ(app.sidebar().row_count(), 0u);
    EXPECT_EQ(bars.front()->get(), (std::pair<double, double>{0.0, 1.0})) << "the empty list has nothing to scroll";
    EXPECT_EQ(thumb_pixels("session_bar_signed_out"), 0) << "the thumb is still drawn";
    // Signed in again, the account's rows come back with their bar.
    ASSERT_TRUE(sign_in_by_hand(app, false));
    ASSERT_TRUE(wait_until([&] { return app.sidebar().row_count() == 24; }));
    EXPECT_TRUE(wait_until([&] { return bars.front()->get().second < 1.0; }));
    EXPECT_GT(thumb_pixels("session_bar_signed_in_again"), 0);
    app.destroy();
}

TEST_F(AccountGui, ARefusedStartUpReadRedrawsTheEntryAndKeepsTheLogin) {
    std::atomic<int> reads{0};
    std::promise<void> release;
    auto released = release.get_future().share();
    me_reply = [&](const testing_support::RecordedRequest&) {
        ++reads;
        released.wait_for(std::chrono::seconds(20)); // bounded: a failed check does not hang the server
        return ScriptedResponse::json(401, R"({"code": "UNAUTHORIZED"})");
    };
    SignedInWindow window(*this);
    App& app = window.app;
    AuthPanel& panel = *auth_panel(app.extensions());
    ASSERT_TRUE(wait_until([&] { return reads.load() == 1; }));
    // A label drawn from an older state: the refused read draws the entry again.
    panel.account_button()->configure({{"text", ""}});
    release.set_value();
    EXPECT_TRUE(wait_until([&] { return panel.account_button()->text() == "●  已登录，点击刷新"; }))
        << panel.account_button()->text();
    EXPECT_TRUE(app.accounts().me().empty());
    EXPECT_EQ(billing_client::load_auth().get("access_token"), Value("tok-1")) << "the login stays stored";
    EXPECT_TRUE(dialogs->boxes.empty()) << "nothing is shown";
    app.destroy();
}

TEST_F(AccountGui, ARegistrationCodesCountdownSurvivesClosingTheDialogAndARestart) {
    server.on("POST", "/auth/send-email-code", ScriptedResponse::json(200, R"({"ok": true})"));
    auto open_and_type = [&](App& app, const std::string& address) {
        auth_panel(app.extensions())->show_register_dialog();
        auto d = dialog(app, "注册");
        auto entries = widgets_in<ctk::CTkEntry>(d->path());
        EXPECT_EQ(entries.size(), 5u);
        type_into(entries.at(3), address);
        return d;
    };
    {
        ShownWindow on_screen(options());
        App& app = on_screen.app;
        auto d = open_and_type(app, "li@example.com");
        auto send = button(d, "发送邮箱验证码");
        click(send->path());
        EXPECT_TRUE(wait_until([&] { return send->text().starts_with("重新发送（"); })) << send->text();
        std::string sent;
        for (const auto& r : server.requests())
            if (r.target == "/auth/send-email-code") sent = r.body;
        EXPECT_EQ(sent.find(R"("email": "li@example.com", "purpose": "register")"), 1u) << sent;
        d->destroy();
        auto again = open_and_type(app, " LI@example.com ");
        EXPECT_TRUE(wait_until([&] { return send_button(again)->text().starts_with("重新发送（"); }));
        app.destroy();
    }
    ShownWindow on_screen(options());
    App& app = on_screen.app;
    auto d = open_and_type(app, "li@example.com");
    auto send = send_button(d);
    ASSERT_TRUE(send);
    EXPECT_TRUE(wait_until([&] { return send->text().starts_with("重新发送（"); })) << send->text();
    EXPECT_EQ(requests_to("/auth/send-email-code"), 1u);
    app.destroy();
}

class AccountGuiUnderOpenbox : public test_support::UnderOpenbox<AccountGui> {};

// The registration view's "返回登录" stands at the left under the row of its
// two buttons, whole inside the dialog, and leads back to the sign-in dialog.
void AccountGui::register_back_link_stands_under_the_buttons() {
    ShownWindow on_screen(options());
    App& app = on_screen.app;
    auto* panel = auth_panel(app.extensions());
    panel->show_register_dialog();
    auto d = dialog(app, "注册");
    ASSERT_TRUE(d);
    tk::settle();
    auto back = button(d, "返回登录");
    auto registering = button(d, "注册");
    auto send = button(d, "发送邮箱验证码");
    ASSERT_TRUE(back && registering && send);
    const auto shot =
        testing_support::take_screenshot(testing_support::screenshot_dir() / "account_register_back_link.png");
    const double scale = ctk::widget_scaling();
    const int body_left = d->body->winfo_rootx();
    EXPECT_EQ(back->winfo_rootx() - body_left, static_cast<int>(std::lround(24 * scale))) << "at the left";
    const int row_bottom = send->winfo_rooty() + send->winfo_height();
    EXPECT_EQ(back->winfo_rooty() - row_bottom, static_cast<int>(std::lround(16 * scale))) << "16 under the row";
    EXPECT_GE(back->winfo_rooty(), registering->winfo_rooty() + registering->winfo_height());
    const int window_top = tk::call({"winfo", "rooty", d->path()}).to_int();
    const int window_height = tk::call({"winfo", "height", d->path()}).to_int();
    EXPECT_LE(back->winfo_rooty() + back->winfo_height(), window_top + window_height) << "whole inside the dialog";
    EXPECT_TRUE(back->winfo_ismapped());
    click(back->path());
    EXPECT_TRUE(dialog(app, "登录 / 注册"));
    EXPECT_FALSE(d->exists()) << "the registration view went first";
    app.destroy();
}

TEST_F(AccountGui, TheRegistrationViewsBackLinkStandsUnderItsButtonsAtTheLeft) {
    register_back_link_stands_under_the_buttons();
}
TEST_F(AccountGuiUnderOpenbox, TheRegistrationViewsBackLinkStandsUnderItsButtonsAtTheLeft) {
    register_back_link_stands_under_the_buttons();
}

// The user types a password, takes it back with Ctrl+A and types another:
// the field holds the new one alone, and the service's refusal of it reads as
// a wrong account or password, not as an outage.
void AccountGui::a_retyped_wrong_password_is_told_as_wrong() {
    login_reply = [](const testing_support::RecordedRequest&) {
        return ScriptedResponse::json(401,
                                      R"({"ok": false, "code": "INVALID_CREDENTIALS", "message": "账号或密码错误"})");
    };
    ShownWindow on_screen(options());
    App& app = on_screen.app;
    AuthPanel& panel = *auth_panel(app.extensions());
    click(panel.account_button()->path());
    auto d = dialog(app, "登录 / 注册");
    ASSERT_TRUE(d);
    auto entries = widgets_in<ctk::CTkEntry>(d->path());
    ASSERT_EQ(entries.size(), 2u);
    type_into(entries[0], PHONE);
    type_into(entries[1], "old-password");
    ASSERT_EQ(entries[1]->get(), "old-password");
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "15", "new-password"});
    EXPECT_EQ(entries[1]->get(), "new-password");
    click(button(d, "登录")->path());
    EXPECT_TRUE(wait_until([&] { return label(d, "登录失败：账号或密码不正确。") != nullptr; }));
    std::string sent;
    for (const auto& r : server.requests())
        if (r.target == "/auth/login") sent = r.body;
    EXPECT_EQ(sent, R"({"phone": "13800000000", "password": "new-password"})");
    app.destroy();
}

TEST_F(AccountGui, ARetypedWrongPasswordIsToldAsWrong) {
    a_retyped_wrong_password_is_told_as_wrong();
}

TEST_F(AccountGuiUnderOpenbox, ARetypedWrongPasswordIsToldAsWrong) {
    a_retyped_wrong_password_is_told_as_wrong();
}

TEST_F(AccountGui, AResetReturnsToSignInWithTheGreenNotice) {
    server.on("POST", "/auth/reset-password", ScriptedResponse::json(200, R"({"ok": true})"));
    ShownWindow on_screen(options());
    App& app = on_screen.app;
    auth_panel(app.extensions())->show_reset_password_dialog();
    auto d = dialog(app, "找回密码");
    auto entries = widgets_in<ctk::CTkEntry>(d->path());
    ASSERT_EQ(entries.size(), 4u);
    type_into(entries[0], "li@example.com");
    type_into(entries[1], "123456");
    type_into(entries[2], "Abcdef12 ");
    type_into(entries[3], "Abcdef12");
    click(button(d, "重置密码")->path());
    EXPECT_TRUE(label(d, "两次输入的密码不一致。")) << "the blank counts";
    type_into(entries[3], " ");
    click(button(d, "重置密码")->path());
    auto login = dialog(app, "登录 / 注册");
    ASSERT_TRUE(login);
    auto notice = label(login, "密码重置成功，请使用新密码登录。");
    ASSERT_TRUE(notice);
    auto colour = notice->cget("text_color");
    const std::string shown = std::holds_alternative<ctk::Color>(colour)    ? std::get<ctk::Color>(colour).light
                              : std::holds_alternative<std::string>(colour) ? std::get<std::string>(colour)
                                                                            : std::string("?");
    EXPECT_EQ(shown, C(GREEN));
    EXPECT_EQ(server.requests().back().body.find(R"("new_password": "Abcdef12 ")") != std::string::npos, true)
        << server.requests().back().body;
    app.destroy();
}

// The reset dialog opened from "忘记密码？" takes what the user types at once
// in its first field, 邮箱, as the sign-in dialog does in its own.
TEST_F(AccountGuiUnderOpenbox, WhatIsTypedAtOnceIntoTheResetDialogLandsInItsEmailField) {
    ShownWindow on_screen(options());
    App& app = on_screen.app;
    click(auth_panel(app.extensions())->account_button()->path());
    auto login = dialog(app, "登录 / 注册");
    ASSERT_TRUE(login);
    click(button(login, "忘记密码？")->path());
    auto d = dialog(app, "找回密码");
    ASSERT_TRUE(d);
    auto entries = widgets_in<ctk::CTkEntry>(d->path());
    ASSERT_EQ(entries.size(), 4u);
    // The keys land once the dialog holds the keyboard; the test gives no
    // field the focus of its own.
    ASSERT_TRUE(wait_until([&] { return platform_window::holds_keyboard(d->path()); }, std::chrono::seconds(20)));
    EXPECT_TRUE(
        wait_until([&] { return tk::call({"focus"}).str() == entries[0]->entry_path(); }, std::chrono::seconds(10)))
        << "focus: " << tk::call({"focus"}).str();
    xdotool({"type", "--delay", "20", "li123"});
    EXPECT_TRUE(wait_until([&] { return entries[0]->get() == "li123"; }, std::chrono::seconds(10)))
        << "邮箱 holds \"" << entries[0]->get() << "\"";
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i]->get(), "") << i;
    app.destroy();
}

// A profile read that brings no record leaves the account without one: the
// entry reads as a stored login whose profile is not loaded.
TEST_F(AccountGui, AProfileOfNullLeavesTheAccountWithoutARecord) {
    SignedInWindow window(*this);
    App& app = window.app;
    AuthPanel& panel = *auth_panel(app.extensions());
    ASSERT_TRUE(
        panel.apply_account_read(panel.begin_account_read(), Value(Dict{{"user", Dict{{"phone", PHONE}}}}), Value()));
    EXPECT_FALSE(app.accounts().me().empty());
    ASSERT_TRUE(panel.apply_account_read(panel.begin_account_read(), Value(), Value()));
    EXPECT_TRUE(app.accounts().me().empty());
    EXPECT_EQ(panel.account_button()->text(), "●  已登录，点击刷新");
    app.destroy();
}

// A reload or a reset that succeeds after the user closed its dialog still
// ends where a success leads: a fresh account dialog, the sign-in dialog.
// While the reset runs its status line keeps what it said.
void AccountGui::success_after_close_opens_the_next_dialog() {
    std::atomic<bool> hold{false};
    std::promise<void> release_me, release_reset;
    auto me_released = release_me.get_future().share();
    auto reset_released = release_reset.get_future().share();
    server.on("GET", "/me", [&](const testing_support::RecordedRequest&) {
        if (hold) me_released.wait();
        return ScriptedResponse::json(200, R"({"data": {"user": {"phone": "13800000000"}, "balance_cny": "7"}})");
    });
    server.on("POST", "/auth/reset-password", [&](const testing_support::RecordedRequest&) {
        reset_released.wait();
        return ScriptedResponse::json(200, R"({"ok": true})");
    });
    ShownWindow on_screen(SignedInWindow::signed_in(options()));
    App& app = on_screen.app;
    // The fixture's first answer goes here, so every read the window makes
    // from now on meets the one above.
    billing_client::get_me();

    auto account = open_account_dialog(app);
    ASSERT_TRUE(account);
    hold = true;
    click(button(account, "刷新")->path());
    ASSERT_TRUE(wait_until([&] { return label(account, "正在刷新...") != nullptr; })) << [&] {
        std::string all = account->exists() ? "open:" : "gone:";
        if (account->exists())
            for (auto& l : widgets_in<ctk::CTkLabel>(account->path())) all += " [" + l->text() + "]";
        for (const auto& r : server.requests()) all += " " + r.method + " " + r.target;
        return all;
    }();
    account->destroy();
    release_me.set_value();
    auto fresh = dialog(app, "账户");
    ASSERT_TRUE(fresh && fresh != account);
    EXPECT_TRUE(wait_until([&] { return label(fresh, "¥7.00") != nullptr; }));
    fresh->destroy();

    auth_panel(app.extensions())->show_reset_password_dialog();
    auto d = dialog(app, "找回密码");
    ASSERT_TRUE(d);
    auto entries = widgets_in<ctk::CTkEntry>(d->path());
    ASSERT_EQ(entries.size(), 4u);
    type_into(entries[0], "li@example.com");
    type_into(entries[1], "123456");
    type_into(entries[2], "Abcdef12");
    click(button(d, "重置密码")->path());
    ASSERT_TRUE(label(d, "两次输入的密码不一致。"));
    type_into(entries[3], "Abcdef12");
    click(button(d, "重置密码")->path());
    ASSERT_TRUE(wait_until([&] {
        for (auto& b : widgets_in<ctk::CTkButton>(d->path()))
            if (b->text() == "正在重置...") return true;
        return false;
    }));
    EXPECT_TRUE(label(d, "两次输入的密码不一致。")) << "a check that passes leaves the status line";
    d->destroy();
    release_reset.set_value();
    auto login = dialog(app, "登录 / 注册");
    ASSERT_TRUE(login);
    EXPECT_TRUE(label(login, "密码重置成功，请使用新密码登录。"));
    app.destroy();
}

TEST_F(AccountGui, ASuccessAfterTheUserClosedTheDialogStillOpensTheNextOne) {
    success_after_close_opens_the_next_dialog();
}

TEST_F(AccountGuiUnderOpenbox, ASuccessAfterTheUserClosedTheDialogStillOpensTheNextOne) {
    success_after_close_opens_the_next_dialog();
}

TEST_F(AccountGui, WindowsAreRoundedDragsKeepThePressedPointAndTheModalDialogHoldsTheGrab) {
    using testing_support::Rgb;
    ShownWindow on_screen(options());
    App& app = on_screen.app;
    AuthPanel& panel = *auth_panel(app.extensions());
    const std::string root = app.chrome().root()->path();
    ASSERT_TRUE(wait_until([&] { return panel.outline_updates() >= 1; }));
    tk::settle();
    const int wx = static_cast<int>(tk::call({"winfo", "rootx", root}).to_int());
    const int wy = static_cast<int>(tk::call({"winfo", "rooty", root}).to_int());
    const int wh = static_cast<int>(tk::call({"winfo", "height", root}).to_int());
    auto shot = testing_support::take_screenshot(testing_support::screenshot_dir() / "account_rounded_main.png");
    EXPECT_EQ(shot.pixel(wx, wy), (Rgb{0, 0, 0})) << "the root shows through the corner";
    EXPECT_EQ(shot.pixel(wx + 4, wy + wh / 2), (Rgb{0x2B, 0x2B, 0x2D})) << "the sidebar is drawn";

    panel.inline_notice("提示文字");
    auto d = dialog(app, "提示");
    ASSERT_TRUE(d);
    EXPECT_TRUE(wait_until([&] { return tk::call({"grab", "current"}).str() == d->path(); }));
    tk::pump(100);
    tk::settle();
    int dx = d->window->winfo_rootx(), dy = d->window->winfo_rooty();
    shot = testing_support::take_screenshot(testing_support::screenshot_dir() / "account_rounded_dialog.png");
    const Rgb panel_colour{0x20, 0x20, 0x22};
    EXPECT_NE(shot.pixel(dx, dy), panel_colour) << "the window behind shows through the dialog's corner";
    EXPECT_EQ(shot.pixel(dx + 40, dy + 4), panel_colour) << "the title bar is drawn";

    // A drag that starts on the title text.
    auto [lx, ly] = centre(d->title_label->path());
    const int grip_x = lx - dx, grip_y = ly - dy;
    xdotool({"mousemove", "--sync", std::to_string(lx), std::to_string(ly), "mousedown", "1"});
    xdotool({"mousemove", "--sync", std::to_string(lx + 60), std::to_string(ly + 30)});
    xdotool({"mousemove", "--sync", std::to_string(lx + 120), std::to_string(ly + 60), "mouseup", "1"});
    EXPECT_EQ(d->window->winfo_rootx(), lx + 120 - grip_x);
    EXPECT_EQ(d->window->winfo_rooty(), ly + 60 - grip_y);

    // The main window comes to the front; activating it brings the dialog back.
    tk::call({"raise", root});
    tk::settle();
    EXPECT_EQ(tk::call({"wm", "stackorder", root, "isabove", d->path()}).to_int(), 1);
    tk::call({"event", "generate", root, "<FocusIn>"});
    tk::settle();
    EXPECT_EQ(tk::call({"wm", "stackorder", d->path(), "isabove", root}).to_int(), 1);
    // A focus-in of a widget inside the window does not count.
    tk::call({"raise", root});
    tk::call({"event", "generate", panel.account_button()->path(), "<FocusIn>"});
    tk::settle();
    EXPECT_EQ(tk::call({"wm", "stackorder", root, "isabove", d->path()}).to_int(), 1);

    const auto tags_with = tk::call({"bindtags", root}).str_list();
    d->destroy();
    tk::settle();
    EXPECT_EQ(tk::call({"grab", "current"}).str(), "");
    EXPECT_EQ(tk::call({"bindtags", root}).str_list().size() + 1, tags_with.size()) << "the dialog's tag left";
    EXPECT_FALSE(dialog::active_modal(root));
    app.destroy();
}

// The sign-in dialog as the user sees it: every field and button drawn whole,
// its rounded border and corners on the right and at the bottom too, and the
// enabled "登录" written in a colour that no disabled button uses.
void AccountGui::sign_in_dialog_is_drawn_whole(bool with_manager) {
    using testing_support::Rgb;
    std::optional<testing_support::WindowManager> wm;
    if (with_manager) wm.emplace();
    ShownWindow on_screen(options());
    App& app = on_screen.app;
    click(auth_panel(app.extensions())->account_button()->path());
    auto d = dialog(app, "登录 / 注册");
    ASSERT_TRUE(d);
    tk::pump(100);
    tk::settle();
    const auto shot =
        testing_support::take_screenshot(testing_support::screenshot_dir() /
                                         (with_manager ? "account_sign_in_openbox.png" : "account_sign_in_bare.png"));
    auto rgb = [](std::string_view hex) {
        const auto part = [&](int at) {
            return static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
        };
        return Rgb{part(1), part(3), part(5)};
    };
    struct Drawn {
        std::string name;
        ctk::Widget* widget;
        Rgb edge; // the colour of its right and bottom edges
    };
    auto entries = widgets_in<ctk::CTkEntry>(d->path());
    ASSERT_EQ(entries.size(), 2u);
    auto show = button(d, "显示"), signin = button(d, "登录"), register_ = button(d, "注册");
    ASSERT_TRUE(show && signin && register_);
    const std::vector<Drawn> drawn{{"account field", entries[0].get(), rgb(BORDER)},
                                   {"password field", entries[1].get(), rgb(BORDER)},
                                   {"显示", show.get(), rgb(CARD3)},
                                   {"注册", register_.get(), rgb(CARD3)},
                                   {"登录", signin.get(), rgb(ACCENT)}};
    for (const Drawn& w : drawn) {
        const int x = w.widget->winfo_rootx(), y = w.widget->winfo_rooty();
        const int right = x + w.widget->winfo_width() - 1, bottom = y + w.widget->winfo_height() - 1;
        const int mid_x = x + w.widget->winfo_width() / 2, mid_y = y + w.widget->winfo_height() / 2;
        EXPECT_EQ(shot.pixel(right, mid_y), w.edge) << w.name << ": the right edge is drawn";
        EXPECT_EQ(shot.pixel(mid_x, bottom), w.edge) << w.name << ": the bottom edge is drawn";
        EXPECT_NE(shot.pixel(right, bottom), w.edge) << w.name << ": the bottom right corner is round";
        EXPECT_NE(shot.pixel(right, y), w.edge) << w.name << ": the top right corner is round";
    }
    // "登录" is enabled, and its text is drawn in the dark colour, not in the
    // light grey of a disabled button.
    EXPECT_EQ(ctk::opt_text("state", signin->cget("state")), "normal");
    int dark = 0, light = 0;
    for (int x = signin->winfo_rootx(); x < signin->winfo_rootx() + signin->winfo_width(); ++x)
        for (int y = signin->winfo_rooty(); y < signin->winfo_rooty() + signin->winfo_height(); ++y) {
            const Rgb p = shot.pixel(x, y);
            dark += p == rgb(PANEL);
            light += p.r > 0xC8 && p.g > 0xC8 && p.b > 0xC8;
        }
    EXPECT_GT(dark, 10) << "the text is written in the panel's dark colour";
    EXPECT_EQ(light, 0) << "no light text on the pale accent";

    // "忘记密码？" stands whole above the dialog's bottom edge, and so does a
    // long failure, wrapped between the body's margins, with it.
    const std::string top = d->path();
    auto forgot = button(d, "忘记密码？");
    ASSERT_TRUE(forgot);
    auto inside_dialog = [&](const std::string& path) {
        return root_x(path) >= root_x(top) && root_x(path) + width(path) <= root_x(top) + width(top) &&
               root_y(path) >= root_y(top) && root_y(path) + height(path) <= root_y(top) + height(top);
    };
    auto forgot_whole = [&] {
        tk::settle();
        return height(forgot->path()) >= 32 && inside_dialog(forgot->path()) &&
               root_y(forgot->path()) + height(forgot->path()) <= root_y(d->body->path()) + height(d->body->path());
    };
    EXPECT_TRUE(wait_until(forgot_whole)) << "height " << height(forgot->path());
    // An account service address the client cannot use: the refusal names the
    // long address after the client's own words.
    const std::string unusable = "ftp://account-service-with-a-rather-long-host-name.pavo-desktop.example/api/v1";
    billing_client::save_billing_settings(
        {.billing_api_url = unusable, .payment_api_url = unusable, .model_api_url = "https://gateway.example.com/v1"});
    type_into(entries[0], PHONE);
    type_into(entries[1], "Pa55word");
    click(signin->path());
    std::shared_ptr<ctk::CTkLabel> failure;
    ASSERT_TRUE(wait_until([&] {
        for (auto& l : widgets_in<ctk::CTkLabel>(top))
            if (l->text().starts_with("登录失败：账户服务地址不可用")) failure = l;
        return failure != nullptr;
    }));
    const std::string text = failure->text_path();
    EXPECT_TRUE(wait_until([&] {
        tk::settle();
        return width(text) >= tk::call({"winfo", "reqwidth", text}).to_int() &&
               height(text) >= tk::call({"winfo", "reqheight", text}).to_int() && root_x(text) >= root_x(top) + 24 &&
               root_x(text) + width(text) <= root_x(top) + width(top) - 24 && inside_dialog(text) && forgot_whole();
    })) << failure->text()
        << ": x " << root_x(text) << " w " << width(text) << " of " << tk::call({"winfo", "reqwidth", text}).to_int();
    EXPECT_GE(tk::call({"winfo", "reqheight", text}).to_int(),
              2 * tk::font_linespace(tk::call({text, "cget", "-font"}).str()))
        << "the message wraps";
    save_screenshot(with_manager ? "account_sign_in_failure_openbox.png" : "account_sign_in_failure_bare.png");
    app.destroy();
}

TEST_F(AccountGui, TheSignInDialogDrawsItsFieldsAndButtonsWholeAndSignInReadsAsEnabled) {
    sign_in_dialog_is_drawn_whole(false);
}

TEST_F(AccountGui, UnderAWindowManagerTheSignInDialogDrawsItsFieldsAndButtonsWhole) {
    sign_in_dialog_is_drawn_whole(true);
}

TEST_F(AccountGui, TheTwoWalletDialogIsInstalledOnceAndSaysSo) {
    ::testing::internal::CaptureStdout();
    SignedInWindow window(*this);
    install_recharge_entry(window.app.extensions());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string line = "[pavo-recharge-entry-v15-payment-qr] installed\n";
    const auto first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(line, first + 1), std::string::npos) << out;
    // The sidebar entry opens the two-wallet dialog with its recharge button.
    auto d = open_account_dialog(window.app);
    ASSERT_TRUE(d);
    EXPECT_TRUE(button(d, "充值到 AI 模型余额"));
}

TEST_F(AccountGui, TransfersCarryFreshKeysKeepTheAmountOnFailureAndHoldOffRefreshes) {
    wallets_reply =
        R"({"total_balance_cny": "12.5", "wallets": {"ai": {"balance_cny": 10}, "media": {"balance_cny": "2.5"}}})";
    std::atomic<int> transfers{0};
    std::promise<void> release;
    auto released = release.get_future().share();
    server.on("POST", "/wallet/bridge/transfer", [&](const testing_support::RecordedRequest&) {
        const int n = ++transfers;
        if (n == 1) return ScriptedResponse::json(500, R"({"code": "SERVICE_ERROR"})");
        if (n == 2) released.wait();
        return ScriptedResponse::json(
            200,
            R"({"wallets": {"ai": {"balance_cny": "-2.345"}, "media": {"balance_cny": "14.845"}}, "total_balance_cny": "12.5"})");
    });
    SignedInWindow window(*this);
    App& app = window.app;
    AuthPanel& panel = *auth_panel(app.extensions());
    auto d = open_account_dialog(app);
    ASSERT_TRUE(d);
    // The notice and the figures come from the same answer, drawn one after the other.
    EXPECT_TRUE(wait_until(
        [&] { return label(d, "余额已刷新。") && label(d, "¥10.00") && label(d, "¥2.50") && label(d, "¥12.50"); }));
    for (const char* shown : {"¥10.00", "¥2.50", "¥12.50"}) EXPECT_TRUE(label(d, shown)) << shown;
    EXPECT_EQ(panel.account_button()->text(), "●  13800000000    ¥12.50");

    auto entry = widgets_in<ctk::CTkEntry>(d->path()).at(0);
    type_into(entry, "12.345");
    click(button(d, "转到媒体模型")->path());
    EXPECT_TRUE(wait_until([&] { return label(d, "划转失败：服务暂时不可用，请稍后重试。") != nullptr; }));
    EXPECT_EQ(entry->get(), "12.345") << "a failure keeps the amount";

    click(button(d, "转到媒体模型")->path());
    ASSERT_TRUE(wait_until([&] { return transfers.load() == 2; }));
    // The window's start-up refresh reads the wallets too: it is over by now.
    ASSERT_TRUE(wait_until([&] { return requests_to("/me/wallets") >= 2; }));
    const auto before = requests_to("/me/wallets");
    click(button(d, "刷新余额")->path());
    for (int i = 0; i < 40; ++i) tk::pump(5);
    EXPECT_EQ(requests_to("/me/wallets"), before) << "no refresh while a transfer runs";
    release.set_value();
    EXPECT_TRUE(wait_until([&] { return label(d, "转到媒体模型余额成功。") != nullptr; }));
    EXPECT_EQ(entry->get(), "");
    // Rounded from their doubles, which lie just past the halves.
    EXPECT_TRUE(label(d, "¥-2.35"));
    EXPECT_TRUE(label(d, "¥14.85"));

    type_into(entry, "1");
    click(button(d, "转回 AI 模型")->path());
    EXPECT_TRUE(wait_until([&] { return label(d, "转回 AI 模型余额成功。") != nullptr; }));
    std::vector<pavo_base::Dict> bodies;
    for (const auto& r : server.requests())
        if (r.target == "/wallet/bridge/transfer") bodies.push_back(pavo_base::parse_json(r.body)->as_dict());
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(pavo_base::to_json(bodies[1].get("amount_cny")), "12.345") << "sent as typed";
    EXPECT_EQ(bodies[2].get("direction"), Value("new_to_sub2"));
    std::set<std::string> keys;
    for (auto& b : bodies) {
        const std::string key = b.get("idempotency_key").as_string();
        EXPECT_EQ(key.size(), std::string("pavo-desktop-").size() + b.get("direction").as_string().size() + 1 + 32);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 3u) << "every click a fresh key";

    click(button(d, "退出登录")->path());
    EXPECT_FALSE(d->exists());
    EXPECT_EQ(panel.account_button()->text(), "●  登录/注册");
    EXPECT_TRUE(panel.wallets().is_null());
    EXPECT_FALSE(app.conversation().state_file().has_value()) << "the window left the account";
    app.destroy();
}

// The two-wallet dialog's sign-out takes the account away as every sign-out
// does: its conversations, its agent and its key. After it, no turn finds the
// account's model key, neither from the service nor left in the Codex home.
TEST_F(AccountGui, TheWalletDialogsSignOutLeavesNoTurnTheAccountsKey) {
    constexpr const char* kKey = "sk-account-bound-key-0123456789abcdef";
    server.on("GET", "/me/api-key", ScriptedResponse::json(200, fmt::format(R"({{"api_key": "{}"}})", kKey)));
    testing_support::ScopedEnv env;
    for (const auto& name : pavo_runtime::codex_route::KEY_VARIABLES) env.set(std::string(name), std::nullopt);
    SignedInWindow window(*this);
    App& app = window.app;
    pavo_runtime::core::ConversationRuntimeState& runtime = *pavo_runtime::core::process_wide_state();
    const auto before = pavo_runtime::codex_route::resolve_route_request(runtime, "kimi-k3");
    ASSERT_TRUE(before.ok) << before.detail;
    ASSERT_EQ(before.request.key, kKey);
    // A route prepared for the account left its key in the Codex home.
    const fs::path codex_auth = pavo_runtime::bridge::get_pavo_codex_home() / "auth.json";
    fs::create_directories(codex_auth.parent_path());
    testing_support::write_file(codex_auth, fmt::format("{{\n  \"OPENAI_API_KEY\": \"{}\"\n}}", kKey));

    // ... and its route stands prepared: a turn would reuse it, bridge and key.
    runtime.update(
        [](pavo_runtime::core::RuntimeValues& v) { v.ACTIVE_ROUTE_SIGNATURE = "brindle-chat-bridge|account"; });

    auto d = open_account_dialog(app);
    ASSERT_TRUE(d);
    click(button(d, "退出登录")->path());
    EXPECT_FALSE(d->exists());
    EXPECT_FALSE(app.conversation().state_file().has_value()) << "the account's conversations left with it";
    EXPECT_EQ(runtime.values().ACTIVE_ROUTE_SIGNATURE, "") << "the next turn prepares its route anew";
    const auto after = pavo_runtime::codex_route::resolve_route_request(runtime, "kimi-k3");
    EXPECT_FALSE(after.ok) << after.request.key;
    EXPECT_NE(after.request.key, kKey);
    EXPECT_TRUE(!fs::exists(codex_auth) || testing_support::read_file(codex_auth).find(kKey) == std::string::npos);
    app.destroy();
}

TEST_F(AccountGui, AnAnswerOvertakenByALaterReadOrASignOutChangesNothing) {
    SignedInWindow window(*this);
    App& app = window.app;
    AuthPanel& panel = *auth_panel(app.extensions());
    const auto total = [](const char* figure) { return Value(Dict{{"total_balance_cny", figure}}); };
    const Value me(Dict{{"user", Dict{{"phone", PHONE}}}});
    // Two reads finish in the other order than they started.
    const int first = panel.begin_account_read(), second = panel.begin_account_read();
    EXPECT_TRUE(panel.apply_account_read(second, me, total("20")));
    EXPECT_FALSE(panel.apply_account_read(first, me, total("1")));
    EXPECT_FALSE(panel.apply_account_read(0, me, total("2"))) << "the start-up refresh is older still";
    EXPECT_EQ(panel.account_button()->text(), "●  13800000000    ¥20.00");
    // A read under way when the user signs out does not sign the account back in.
    const int before_sign_out = panel.begin_account_read();
    panel.sign_out();
    EXPECT_FALSE(panel.apply_account_read(before_sign_out, me, total("20")));
    EXPECT_EQ(panel.account_button()->text(), "●  登录/注册");
    EXPECT_FALSE(app.conversation().state_file().has_value());
    EXPECT_TRUE(panel.wallets().is_null());
    app.destroy();
}

namespace {

using account_test::decoded_qr;

// A button of the dialog with this text that is in its layout (a button
// taken out of it is not shown).
bool has_button(const std::shared_ptr<dialog::ModalDialog>& d, const std::string& text) {
    bool found = false;
    std::function<void(const std::string&)> walk = [&](const std::string& p) {
        if (auto b = std::dynamic_pointer_cast<ctk::CTkButton>(ctk::Widget::find(p));
            b && b->path() == p && b->text() == text && !b->winfo_manager().empty())
            found = true;
        if (auto children = tk::try_call({"winfo", "children", p}))
            for (const auto& child : children->str_list()) walk(child);
    };
    walk(d->path());
    return found;
}

// The recharge dialog opened from the window's panel, once its create button is ready.
std::shared_ptr<dialog::ModalDialog> ready_recharge_dialog(App& app) {
    open_recharge_dialog(*auth_panel(app.extensions()));
    auto d = account_test::shown_dialog(app, "充值");
    if (d) {
        EXPECT_TRUE(wait_until([&] { return has_button(d, "生成 ¥10.00 微信支付二维码"); }));
    }
    return d;
}

// Short recharge delays for the windows built after it; with `poll_limit_ms`,
// an order is followed that long at the most.
void short_recharge(AuthPanel::Options& account, std::optional<int> poll_limit_ms = std::nullopt) {
    account.recharge.poll_interval_ms = 20;
    account.recharge.cancel_watchdog_ms = 300;
    if (poll_limit_ms) account.recharge.poll_limit_ms = *poll_limit_ms;
}

} // namespace

TEST_F(AccountGui, ARechargeShowsAScannableCodeAndFollowsTheOrderUntilPaid) {
    short_recharge(panel_options);
    constexpr const char* CODE_URL = "weixin://wxpay/bizpayurl?pr=Pavo30Test";
    server.on("GET", "/payment/checkout-info",
              ScriptedResponse::json(
                  200, R"({"data": {"methods": [{"type": "alipay"}, {"type": "wxpay", "enabled": true}]}})"));
    server.on("POST", "/payment/orders",
              ScriptedResponse::json(200, std::string(R"({"data": {"order": {"order_id": "o-1", "code_url": ")") +
                                              CODE_URL +
                                              R"(", "expires_at": "2099-01-01T00:00:00Z", "pay_amount": "30"}}})"));
    std::atomic<int> phase{0}; // 0 pending, 1 recharging, 2 paid
    server.on("GET", "/payment/orders/o-1", [&](const testing_support::RecordedRequest&) {
        static const char* statuses[] = {"PENDING", "RECHARGING", "PAID"};
        return ScriptedResponse::json(200, std::string(R"({"data": {"id": "o-1", "status": ")") +
                                               statuses[phase.load()] + "\"}}");
    });
    server.on("GET", "/me", [&](const testing_support::RecordedRequest&) {
        return ScriptedResponse::json(
            200, phase.load() == 2 ? R"({"data": {"user": {"phone": "13800000000"}, "balance_cny": "42.5"}})"
                                   : R"({"data": {"user": {"phone": "13800000000"}, "balance_cny": "12.5"}})");
    });
    SignedInWindow window(*this);
    App& app = window.app;
    AuthPanel& panel = *auth_panel(app.extensions());
    auto account = open_account_dialog(app);
    ASSERT_TRUE(account);
    click(button(account, "充值到 AI 模型余额")->path());
    auto d = dialog(app, "充值");
    ASSERT_TRUE(d);
    EXPECT_FALSE(account->exists()) << "the account dialog closes first";
    EXPECT_TRUE(wait_until([&] { return label(d, "微信支付服务已连接。") != nullptr; }));
    EXPECT_TRUE(button(d, "生成 ¥10.00 微信支付二维码"));
    click(button(d, "¥30")->path());
    // The chosen amount alone wears the accent look.
    auto colour = [&](const char* text, const char* option) {
        return ctk::opt_color(option, button(d, text)->cget(option)).light;
    };
    EXPECT_EQ(colour("¥30", "fg_color"), "#9699B3");
    EXPECT_EQ(colour("¥30", "text_color"), "#161619");
    EXPECT_EQ(colour("¥10", "fg_color"), "#303034");
    EXPECT_EQ(colour("¥10", "text_color"), "#D8D8DC");
    // A typed amount is shown as its double rounds: 12.345 lies just above
    // and reads ¥12.35, 2.675 just below and reads ¥2.67.
    auto custom = widgets_in<ctk::CTkEntry>(d->path());
    ASSERT_EQ(custom.size(), 1u);
    for (const auto& [typed, shown] : std::vector<std::pair<std::string, std::string>>{
             {"12.345", "生成 ¥12.35 微信支付二维码"}, {"2.675", "生成 ¥2.67 微信支付二维码"}}) {
        custom[0]->delete_text(0);
        type_into(custom[0], typed);
        EXPECT_TRUE(wait_until([&] { return has_button(d, shown); })) << typed;
    }
    click(button(d, "¥30")->path());
    auto pay = button(d, "生成 ¥30.00 微信支付二维码");
    ASSERT_TRUE(pay);
    click(pay->path());
    ASSERT_TRUE(wait_until([&] { return label(d, "微信扫码支付  ¥30.00") != nullptr; }));
    EXPECT_TRUE(wait_until([&] { return has_button(d, "取消订单"); }));
    EXPECT_TRUE(label(d, "等待微信支付 · 二维码剩余 05:00") || label(d, "等待微信支付 · 二维码剩余 04:59"));
    tk::settle();
    auto shot = testing_support::take_screenshot(testing_support::screenshot_dir() / "recharge_qr.png");
    EXPECT_EQ(decoded_qr(shot.png()), CODE_URL) << "the code on screen is the order's";
    // The cancel button's row does not push the code's caption or the hint off the dialog.
    const int dialog_bottom = root_y(d->window->path()) + height(d->window->path());
    for (const char* text : {"微信扫码支付  ¥30.00", "二维码有效期 5 分钟；支付成功后会自动刷新余额。"}) {
        auto shown = label(d, text);
        ASSERT_TRUE(shown) << text;
        EXPECT_TRUE(tk::call({"winfo", "ismapped", shown->path()}).to_int()) << text;
        EXPECT_LE(root_y(shown->path()) + height(shown->path()), dialog_bottom) << text;
        EXPECT_GE(height(shown->path()), 10) << text;
    }
    std::vector<pavo_base::Dict> orders;
    for (const auto& r : server.requests())
        if (r.target == "/payment/orders") orders.push_back(pavo_base::parse_json(r.body)->as_dict());
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(pavo_base::Decimal::from_value(orders[0].get("amount_cny")), pavo_base::Decimal::from_int(30));
    EXPECT_EQ(orders[0].get("payment_type"), Value("wxpay"));

    phase = 1;
    EXPECT_TRUE(wait_until([&] { return has_button(d, "支付已确认 · 正在入账"); }));
    EXPECT_TRUE(wait_until([&] { return label(d, "微信已确认付款，正在入账…") != nullptr; }));
    {
        std::lock_guard lock(reply_mutex);
        wallets_reply = R"({"total_balance_cny": "42.5"})";
    }
    phase = 2;
    EXPECT_TRUE(wait_until([&] { return label(d, "支付成功，余额已到账。") != nullptr; }));
    EXPECT_TRUE(wait_until([&] { return label(d, "当前服务余额  ¥42.50") != nullptr; }));
    EXPECT_TRUE(button(d, "支付成功"));
    EXPECT_EQ(app.accounts().me().get("balance_cny"), Value("42.5"));
    // The sidebar shows the wallets' total: the one from before the payment is gone.
    EXPECT_TRUE(wait_until([&] { return panel.account_button()->text() == "●  13800000000    ¥42.50"; }))
        << panel.account_button()->text();
    app.destroy();
}

TEST_F(AccountGui, ExpiryCancellationAndItsWatchdogReturnTheCreateButtonAndAClosedDialogIgnoresLateAnswers) {
    short_recharge(panel_options, 150);
    serve_wxpay_checkout();
    std::atomic<int> created{0};
    server.on("POST", "/payment/orders", [&](const testing_support::RecordedRequest&) {
        const std::string id = "o-" + std::to_string(++created);
        return ScriptedResponse::json(200, R"({"order_id": ")" + id + R"(", "qr_code": "weixin://pay/)" + id + "\"}");
    });
    std::atomic<const char*> status{"PENDING"};
    for (const char* id : {"o-1", "o-2", "o-3"})
        server.on("GET", std::string("/payment/orders/") + id, [&](const testing_support::RecordedRequest&) {
            return ScriptedResponse::json(200, std::string(R"({"status": ")") + status.load() + "\"}");
        });
    std::atomic<int> cancels{0};
    std::promise<void> release;
    auto released = release.get_future().share();
    auto cancel = [&](const testing_support::RecordedRequest&) {
        const int n = ++cancels;
        if (n == 1) return ScriptedResponse::json(500, R"({"code": "SERVICE_ERROR"})");
        if (n == 2) released.wait();
        return ScriptedResponse::json(200, R"({"ok": true})");
    };
    for (const char* id : {"o-2", "o-3"}) server.on("POST", std::string("/payment/orders/") + id + "/cancel", cancel);
    SignedInWindow window(*this);
    App& app = window.app;
    AuthPanel& panel = *auth_panel(app.extensions());
    open_recharge_dialog(panel);
    auto d = dialog(app, "充值");
    ASSERT_TRUE(d);
    ASSERT_TRUE(wait_until([&] { return has_button(d, "生成 ¥10.00 微信支付二维码"); }));

    // Polling ends at its limit without a final status: the code expired.
    click(button(d, "生成 ¥10.00 微信支付二维码")->path());
    EXPECT_TRUE(wait_until([&] { return label(d, "二维码已过期，原订单不能继续支付。") != nullptr; }));
    EXPECT_TRUE(label(d, "二维码已过期\n请重新生成二维码"));
    EXPECT_FALSE(has_button(d, "取消订单"));

    // A failed cancel returns the order; a slow one hands back the controls
    // after the watchdog, and its late success still cancels.
    panel.options().recharge.poll_limit_ms = 60000;
    click(button(d, "重新生成微信支付二维码")->path());
    ASSERT_TRUE(wait_until([&] { return has_button(d, "取消订单"); }));
    click(button(d, "取消订单")->path());
    EXPECT_TRUE(wait_until([&] { return label(d, "取消订单失败：服务暂时不可用，请稍后重试。") != nullptr; }));

    EXPECT_TRUE(has_button(d, "取消订单"));
    click(button(d, "取消订单")->path());
    EXPECT_TRUE(wait_until([&] { return label(d, "取消请求响应较慢，正在重新检查订单状态…") != nullptr; }));
    EXPECT_TRUE(has_button(d, "取消订单"));
    release.set_value();
    EXPECT_TRUE(wait_until([&] { return label(d, "订单已取消，可立即重新生成。") != nullptr; }));
    EXPECT_TRUE(has_button(d, "生成 ¥10.00 微信支付二维码"));

    // A payment being credited is a passing state: the status line and the
    // cancel button say so, the countdown comes back at its next tick, and
    // the polling limit still ends the order as expired.
    panel.options().recharge.poll_limit_ms = 2500;
    status = "RECHARGING";
    click(button(d, "生成 ¥10.00 微信支付二维码")->path());
    EXPECT_TRUE(wait_until([&] { return label(d, "微信已确认付款，正在入账…") != nullptr; }));
    EXPECT_TRUE(wait_until([&] { return has_button(d, "支付已确认 · 正在入账"); }));
    status = "PENDING";
    EXPECT_TRUE(wait_until([&] {
        for (auto& l : widgets_in<ctk::CTkLabel>(d->path()))
            if (l->text().starts_with("等待微信支付 · 二维码剩余 04:5")) return true;
        return false;
    }));
    EXPECT_TRUE(wait_until([&] { return label(d, "二维码已过期，原订单不能继续支付。") != nullptr; }));
    EXPECT_TRUE(has_button(d, "重新生成微信支付二维码"));

    // Closed while the service is still answering: the late answer changes nothing.
    std::promise<void> checkout_release;
    auto checkout_released = checkout_release.get_future().share();
    server.on("GET", "/payment/checkout-info", [&](const testing_support::RecordedRequest&) {
        checkout_released.wait();
        return ScriptedResponse::json(200, R"({"wxpay": true})");
    });
    open_recharge_dialog(panel);
    auto late = dialog(app, "充值");
    ASSERT_TRUE(late && late != d);
    late->destroy();
    checkout_release.set_value();
    for (int i = 0; i < 40; ++i) tk::pump(5);
    EXPECT_FALSE(late->exists());
    EXPECT_TRUE(d->exists()) << "the other dialog is independent";
    app.destroy();
}

// "RECHARGING" is a passing state: the status line and the cancel button say
// so, the countdown comes back at its next tick and still ends the code.
void AccountGui::a_credited_payment_keeps_the_countdown() {
    short_recharge(panel_options, 60000);
    serve_wxpay_checkout();
    // The code lives 15 seconds: the countdown, not the polling limit, ends
    // it, and a loaded machine still sees the crediting and the countdown
    // back before that.
    server.on("POST", "/payment/orders", [&](const testing_support::RecordedRequest&) {
        const auto soon = std::chrono::system_clock::now() + std::chrono::seconds(15);
        const std::time_t t = std::chrono::system_clock::to_time_t(soon);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
        return ScriptedResponse::json(200, std::string(R"({"order_id": "o-1", "qr_code": "weixin://pay/o-1", )") +
                                               R"("expires_at": ")" + when + "\"}");
    });
    // The payment is being credited until the dialog has been seen saying so.
    std::atomic<bool> credited{false};
    server.on("GET", "/payment/orders/o-1", [&](const testing_support::RecordedRequest&) {
        return ScriptedResponse::json(200, credited ? R"({"status": "PENDING"})" : R"({"status": "RECHARGING"})");
    });
    SignedInWindow window(*this);
    App& app = window.app;
    auto d = ready_recharge_dialog(app);
    ASSERT_TRUE(d);
    click(button(d, "生成 ¥10.00 微信支付二维码")->path());
    EXPECT_TRUE(wait_until([&] { return label(d, "微信已确认付款，正在入账…") != nullptr; }));
    EXPECT_TRUE(wait_until([&] { return has_button(d, "支付已确认 · 正在入账"); }));
    credited = true;
    EXPECT_TRUE(wait_until([&] {
        for (auto& l : widgets_in<ctk::CTkLabel>(d->path()))
            if (l->text().starts_with("等待微信支付 · 二维码剩余 00:")) return true;
        return false;
    })) << "the countdown is back";
    EXPECT_TRUE(wait_until([&] { return label(d, "二维码已过期，原订单不能继续支付。") != nullptr; }));
    EXPECT_TRUE(label(d, "二维码已过期\n请重新生成二维码"));
    EXPECT_TRUE(has_button(d, "重新生成微信支付二维码"));
    app.destroy();
}

TEST_F(AccountGui, ACreditedPaymentKeepsTheCountdownAndTheCodeStillExpires) {
    a_credited_payment_keeps_the_countdown();
}

TEST_F(AccountGuiUnderOpenbox, ACreditedPaymentKeepsTheCountdownAndTheCodeStillExpires) {
    a_credited_payment_keeps_the_countdown();
}

TEST_F(AccountGui, AnExpiredOrderIsLeftToTheServiceAndACodeThatCannotBeShownSaysSo) {
    short_recharge(panel_options, 150);
    serve_wxpay_checkout();
    std::atomic<int> created{0};
    const std::string too_long(4000, 'x'); // more than any QR code version holds
    server.on("POST", "/payment/orders", [&](const testing_support::RecordedRequest&) {
        const int n = ++created;
        const std::string id = "o-" + std::to_string(n);
        const std::string code = n == 3 ? "weixin://pay/" + too_long : "weixin://pay/" + id;
        return ScriptedResponse::json(200, R"({"order_id": ")" + id + R"(", "qr_code": ")" + code + "\"}");
    });
    for (const char* id : {"o-1", "o-2", "o-3", "o-4"}) {
        server.on("GET", std::string("/payment/orders/") + id, ScriptedResponse::json(200, R"({"status": "PENDING"})"));
        server.on("POST", std::string("/payment/orders/") + id + "/cancel", ScriptedResponse::json(200, "{}"));
    }
    SignedInWindow window(*this);
    App& app = window.app;
    auto d = ready_recharge_dialog(app);
    ASSERT_TRUE(d);

    // The code expires: the panel and the status line say so, the create
    // button offers a new code, the cancel button is gone, and the order is
    // left to the service (no cancellation is sent, now or with the next order).
    click(button(d, "生成 ¥10.00 微信支付二维码")->path());
    ASSERT_TRUE(wait_until([&] { return label(d, "二维码已过期，原订单不能继续支付。") != nullptr; }));
    EXPECT_TRUE(label(d, "二维码已过期\n请重新生成二维码"));
    EXPECT_TRUE(has_button(d, "重新生成微信支付二维码"));
    EXPECT_FALSE(has_button(d, "取消订单"));
    EXPECT_EQ(requests_to("/payment/orders/o-1/cancel"), 0u);
    auth_panel(app.extensions())->options().recharge.poll_limit_ms = 60000;
    click(button(d, "重新生成微信支付二维码")->path());
    ASSERT_TRUE(wait_until([&] { return has_button(d, "取消订单"); }));
    EXPECT_TRUE(label(d, "微信扫码支付  ¥10.00"));
    EXPECT_EQ(requests_to("/payment/orders/o-1/cancel"), 0u);
    click(button(d, "取消订单")->path());
    ASSERT_TRUE(wait_until([&] { return label(d, "订单已取消，可立即重新生成。") != nullptr; }));

    // A code that cannot be encoded, then one that Tk cannot show: each says so,
    // offers a new order and cancels its own on the service.
    struct Failure {
        const char* order;
        const char* shown;
        std::function<void()> before, after;
    };
    const std::vector<Failure> failures{
        {"o-3", "二维码生成失败\n请重新生成订单", [] {}, [] {}},
        {"o-4", "二维码显示失败\n请重新生成订单",
         [] {
             tk::call({"rename", "label", "::account_test_label"});
             tk::call({"proc", "label", "args", "error {no label today}"});
         },
         [] {
             tk::call({"rename", "label", ""});
             tk::call({"rename", "::account_test_label", "label"});
         }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.order);
        f.before();
        click(
            button(d, has_button(d, "重新生成微信支付二维码") ? "重新生成微信支付二维码" : "生成 ¥10.00 微信支付二维码")
                ->path());
        EXPECT_TRUE(wait_until([&] { return label(d, f.shown) != nullptr; }));
        f.after();
        EXPECT_TRUE(label(d, "订单已创建，但二维码显示失败，请重新生成。"));
        EXPECT_TRUE(has_button(d, "重新生成微信支付二维码"));
        EXPECT_FALSE(has_button(d, "取消订单"));
        EXPECT_TRUE(
            wait_until([&] { return requests_to(std::string("/payment/orders/") + f.order + "/cancel") == 1; }));
    }
    app.destroy();
}

// Every dialog the user meets, read along its four edges between the rounded
// corners: the same panel colour all round, with no grey line along the
// bottom alone.
void AccountGui::every_dialog_has_plain_edges() {
    serve_wxpay_checkout();
    std::vector<std::string> faults;
    auto read_edges = [&](const std::shared_ptr<dialog::ModalDialog>& d, const std::string& name) {
        ASSERT_TRUE(d) << name;
        tk::pump(100);
        for (const std::string& f :
             test_support::edge_pixels_unlike(d->path(), std::string(dialog::PANEL), dialog::DIALOG_RADIUS))
            faults.push_back(name + ": " + f);
        d->destroy();
        tk::settle();
    };
    SignedInWindow window(*this);
    App& app = window.app;
    AuthPanel& panel = *auth_panel(app.extensions());
    panel.show_login_dialog();
    read_edges(account_test::shown_dialog(app, "登录 / 注册"), "sign-in");
    panel.inline_notice("提示文字");
    read_edges(account_test::shown_dialog(app, "提示"), "notice");
    panel.open_account_panel();
    read_edges(account_test::shown_dialog(app, "账户"), "account");
    read_edges(ready_recharge_dialog(app), "recharge");
    auto* updates = update_panel::update_panel(app.extensions());
    ASSERT_TRUE(updates);
    pavo_update::VersionConfig release;
    release.latest_version = "9.9.9";
    release.title = "Pavo 9.9.9 更新";
    release.release_notes = {"修复了若干问题"};
    updates->show_update_page(release, pavo_update::UpdateKind::NONE);
    read_edges(updates->announcement(), "announcement");
    // A message box waits for its answer: its edges are read while it is up,
    // then its button is pressed.
    const std::string root = app.chrome().root()->path();
    bool read = false;
    std::function<void()> look = [&] {
        auto box = dialog::active_modal(root);
        if (!box || !box->exists() || !box->window->winfo_ismapped()) {
            tk::after(50, look);
            return;
        }
        tk::pump(100);
        for (const std::string& f :
             test_support::edge_pixels_unlike(box->path(), std::string(dialog::PANEL), dialog::DIALOG_RADIUS))
            faults.push_back("message box: " + f);
        read = true;
        box->destroy();
    };
    tk::after(50, look);
    pavo_app::main_window::show_message_box("切换 Agent", "切换后当前对话会使用新的 Agent。", tk::MessageIcon::Info,
                                            tk::MessageButtons::Ok, root);
    EXPECT_TRUE(read) << "the message box was shown";
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    app.destroy();
}

TEST_F(AccountGui, EveryDialogIsDrawnAlikeAlongAllFourEdges) {
    every_dialog_has_plain_edges();
}

TEST_F(AccountGuiUnderOpenbox, EveryDialogIsDrawnAlikeAlongAllFourEdges) {
    every_dialog_has_plain_edges();
}

// The account dialog's transfer card and amount field and the recharge
// dialog's amount buttons as the user sees them: each bordered box shows its
// border on its right side as on its left (a shape drawn past the canvas's
// right edge pushes a 1-px border off it).
void AccountGui::bordered_boxes_show_both_sides() {
    serve_wxpay_checkout();
    SignedInWindow window(*this);
    App& app = window.app;
    std::vector<std::string> faults;
    auto read_sides = [&](const std::shared_ptr<dialog::ModalDialog>& d, const std::string& name,
                          std::size_t expected) {
        ASSERT_TRUE(d) << name;
        tk::pump(100);
        tk::settle();
        const auto shot = testing_support::take_screenshot(testing_support::screenshot_dir() /
                                                           ("account_bordered_boxes_" + name + ".png"));
        std::size_t read = 0;
        for (const auto& box : widgets_in<ctk::BoxWidget>(d->path())) {
            int border = 0;
            try {
                border = ctk::opt_int("border_width", box->cget("border_width"));
            } catch (const ctk::OptionError&) {
                continue; // a plain label draws no border
            }
            if (border < 1 || !box->winfo_ismapped()) continue;
            const int left = box->winfo_rootx(), right = left + box->winfo_width() - 1;
            const int mid_y = box->winfo_rooty() + box->winfo_height() / 2;
            ++read;
            const auto label = std::dynamic_pointer_cast<ctk::CTkLabel>(box);
            const std::string what = name + " " + box->path() + (label ? " \"" + label->text() + "\"" : "");
            // Each side in the border's own colour: a border lost on both sides
            // (or drawn in the fill) is as wrong as one lost on the right.
            const std::string colour =
                ctk::opt_color("border_color", box->cget("border_color")).in_mode(ctk::dark_mode());
            const auto rgb = tk::call({"winfo", "rgb", ".", colour}).list();
            const testing_support::Rgb want{static_cast<uint8_t>(rgb[0].to_int() >> 8),
                                            static_cast<uint8_t>(rgb[1].to_int() >> 8),
                                            static_cast<uint8_t>(rgb[2].to_int() >> 8)};
            auto is_border = [&](const testing_support::Rgb& got) {
                return std::abs(got.r - want.r) <= 6 && std::abs(got.g - want.g) <= 6 && std::abs(got.b - want.b) <= 6;
            };
            if (!is_border(shot.pixel(right, mid_y)) || !is_border(shot.pixel(left, mid_y)))
                faults.push_back(what + ": right side " + ::testing::PrintToString(shot.pixel(right, mid_y)) +
                                 ", left side " + ::testing::PrintToString(shot.pixel(left, mid_y)) + ", border " +
                                 ::testing::PrintToString(want));
        }
        EXPECT_GE(read, expected) << name << ": the bordered boxes were found, " << shot.png();
    };
    AuthPanel& panel = *auth_panel(app.extensions());
    panel.open_account_panel();
    auto account = account_test::shown_dialog(app, "账户");
    read_sides(account, "account", 2); // the transfer card and its amount field, at least
    account->destroy();
    tk::settle();
    auto recharge = ready_recharge_dialog(app);
    read_sides(recharge, "recharge", 6); // the six amounts, at least
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    app.destroy();
}

TEST_F(AccountGui, BorderedCardsFieldsAndAmountButtonsShowTheirRightSide) {
    bordered_boxes_show_both_sides();
}

TEST_F(AccountGuiUnderOpenbox, BorderedCardsFieldsAndAmountButtonsShowTheirRightSide) {
    bordered_boxes_show_both_sides();
}

// A remembered login whose key was cut short: the window starts signed out,
// the sign-in dialog says in Chinese that the key was damaged and set aside
// and to sign in again, and signing in again works and is remembered.
void AccountGui::a_damaged_key_is_told_at_the_sign_in_and_the_next_sign_in_holds() {
    billing_client::save_auth(Dict{{"access_token", "tok-old"}, {"user", Dict{{"phone", PHONE}}}});
    billing_client::detail::set_session_auth(Dict());
    std::filesystem::resize_file(platform::secret_key_file(), 10);
    ShownWindow on_screen(options());
    App& app = on_screen.app;
    AuthPanel& panel = *auth_panel(app.extensions());
    EXPECT_EQ(panel.account_button()->text(), "●  登录/注册");
    click(panel.account_button()->path());
    auto d = dialog(app, "登录 / 注册");
    ASSERT_TRUE(d);
    std::string shown;
    for (auto& l : widgets_in<ctk::CTkLabel>(d->path())) shown += "[" + l->text() + "]";
    EXPECT_NE(shown.find(platform::secret_key_file().string()), std::string::npos) << shown;
    EXPECT_NE(shown.find("已损坏"), std::string::npos) << shown;
    EXPECT_NE(shown.find("请重新登录"), std::string::npos) << shown;
    d->destroy();
    tk::settle();
    EXPECT_TRUE(sign_in_by_hand(app, true));
    billing_client::detail::set_session_auth(Dict());
    EXPECT_EQ(pavo_base::text_form(billing_client::load_auth().get("access_token")), "tok-1");
    EXPECT_EQ(billing_client::stored_login_problem(), "");
    app.destroy();
}

TEST_F(AccountGui, ADamagedKeyIsToldAtTheSignInAndTheNextSignInHolds) {
    a_damaged_key_is_told_at_the_sign_in_and_the_next_sign_in_holds();
}

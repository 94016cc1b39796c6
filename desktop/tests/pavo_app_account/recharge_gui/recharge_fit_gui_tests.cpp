// The recharge dialog on the short screens of common laptops (1280x800 and
// 1366x768), on a bare X server and under openbox: once an order's code shows,
// the whole dialog lies in the work area with a margin on every side, and the code (whole and scannable),
// its caption, the status line, the cancel button and the hint are on screen
// inside it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "../account_dialogs.h"
#include "billing_client/auth.h"
#include "billing_client/settings.h"
#include "ctk/ctk.h"
#include "pavo_app/account/auth_panel.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_app/account/recharge_dialog.h"
#include "pavo_app/account/wallets_dialog.h"
#include "pavo_app/main_window/app.h"
#include "pavo_app/composer/composer_install.h"
#include "pavo_app/page_host/page_host.h"
#include "platform_window/window.h"
#include "testing/child_process.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tests/support/gui_driver.h"
#include "tests/support/gui_window.h"
#include "tk/timers.h"
#include "tk/tk.h"

using namespace pavo_app;
using pavo_app::main_window::App;
using namespace pavo_app::account;
using pavo_base::Dict;
using testing_support::ScriptedResponse;
using namespace test_support::gui;
using account_test::Box;
using account_test::box_of;
using account_test::inside;

namespace {

// The fake server hands this text out as the order's code_url, and the last check compares it with
// what is decoded from the screenshot, so one constant ties both ends of the path together.
constexpr const char* CODE_URL = "weixin://wxpay/bizpayurl?pr=PavoFit10";

struct Screen {
    const char* size;  // the X screen, WIDTHxHEIGHTxDEPTH
    bool with_manager; // openbox manages the windows
};

void PrintTo(const Screen& s, std::ostream* os) {
    *os << s.size << (s.with_manager ? " under openbox" : " bare");
}

// Cuts the depth off at the last 'x' and adds the window manager: "1280x800x24" with openbox
// becomes "1280x800_openbox". The result is both a test name, which googletest limits to letters,
// digits and underscores, and part of the screenshot's file name.
std::string screen_name(const ::testing::TestParamInfo<Screen>& info) {
    std::string size = info.param.size;
    return size.substr(0, size.rfind('x')) + (info.param.with_manager ? "_openbox" : "_bare");
}

// The plain Tk label under `path` that shows an image (the order's code).
std::string image_label(const std::string& path) {
    // The class is tested first because Tk answers cget with an error for an option the widget
    // lacks, and a frame, for one, has no -image.
    for (const std::string& p : widget_paths(path))
        if (tk::call({"winfo", "class", p}).str() == "Label" && !tk::call({p, "cget", "-image"}).str().empty())
            return p;
    // Empty means that no code is drawn yet; the test's wait loop polls for this to change.
    return "";
}

// Registering during static initialisation puts the environment in place before the tests run.
// googletest owns the object and deletes it, and the variable exists just to make the call happen.
[[maybe_unused]] ::testing::Environment* const sized_displays =
    ::testing::AddGlobalTestEnvironment(new account_test::SizedDisplays);

class RechargeFit : public test_support::PavoWindowTest, public ::testing::WithParamInterface<Screen> {
protected:
    testing_support::ScopedEnv display;
    std::unique_ptr<testing_support::WindowManager> wm;
    testing_support::HttpServer server;
    test_support::ScopedDialogs dialogs;

    void SetUp() override {
        PavoWindowTest::SetUp();
        // DISPLAY comes before the window manager and before the test's Tk interpreter, since an X
        // client picks its server when it connects.
        display.set("DISPLAY", account_test::SizedDisplays::of(GetParam().size));
        if (GetParam().with_manager) wm = std::make_unique<testing_support::WindowManager>();
        billing_client::save_billing_settings({.billing_api_url = server.base_url(),
                                               .payment_api_url = server.base_url(),
                                               .model_api_url = "https://gateway.example.com/v1"});
        // The session is set by a free function and so is not tied to this fixture's lifetime;
        // TearDown puts an empty one back for the next test.
        billing_client::detail::set_session_auth(
            Dict{{"access_token", "tok-1"}, {"user", Dict{{"phone", "13800000000"}}}});
        server.on("GET", "/me",
                  ScriptedResponse::json(200, R"({"data": {"user": {"phone": "13800000000"}, "balance_cny": "3"}})"));
        server.on("GET", "/me/wallets", ScriptedResponse::json(200, R"({"total_balance_cny": "3"})"));
        server.on("GET", "/payment/checkout-info",
                  ScriptedResponse::json(200, R"({"data": {"methods": [{"type": "wxpay", "enabled": true}]}})"));
        // An expiry in 2099 is far beyond the countdown's cap, so the dialog starts at the full
        // 05:00 whatever the clock of the machine says.
        server.on("POST", "/payment/orders",
                  ScriptedResponse::json(200, std::string(R"({"data": {"order": {"order_id": "o-1", "code_url": ")") +
                                                  CODE_URL + R"(", "expires_at": "2099-01-01T00:00:00Z"}}})"));
        // The order stays PENDING however often it is asked for, which keeps the code and the
        // waiting line on screen while they are measured.
        server.on("GET", "/payment/orders/o-1", ScriptedResponse::json(200, R"({"data": {"status": "PENDING"}})"));
    }
    void TearDown() override {
        billing_client::detail::set_session_auth(Dict());
        wm.reset();
    }
};

} // namespace

TEST_P(RechargeFit, TheDialogWithItsCodeFitsTheWorkArea) {
    // Declared before the app so that it is destroyed after it: the app's widgets need a live
    // interpreter.
    tk::Interp interp;
    App app(options());
    install_recharge_entry(app.extensions());
    build_and_reveal(app);
    auth_panel(app.extensions())->open_account_panel();
    auto account = account_test::shown_dialog(app, "账户");
    ASSERT_TRUE(account);
    click(find_text<ctk::CTkButton>(account->path(), "充值到 AI 模型余额")->path());
    auto d = account_test::shown_dialog(app, "充值");
    ASSERT_TRUE(d);
    std::shared_ptr<ctk::CTkButton> pay;
    // The pay button is looked up again on each poll, and the assignment inside the condition
    // keeps the one found for the click below.
    ASSERT_TRUE(wait_until(
        [&] { return (pay = find_text<ctk::CTkButton>(d->path(), "生成 ¥10.00 微信支付二维码")) != nullptr; }));
    click(pay->path());
    std::shared_ptr<ctk::CTkButton> cancel;
    // Finding the cancel button is not enough, as a widget can exist without being laid out. An
    // empty winfo_manager means that no geometry manager has placed it, so the wait asks for a
    // placed button and a drawn code together.
    ASSERT_TRUE(wait_until([&] {
        cancel = find_text<ctk::CTkButton>(d->path(), "取消订单");
        return cancel && !cancel->winfo_manager().empty() && !image_label(d->path()).empty();
    }));
    // The window manager's answer to the new size comes back as events.
    for (int i = 0; i < 40; ++i) tk::pump(10);
    tk::settle();

    const platform_window::Rect work = platform_window::work_area();
    // Rect holds a corner and a size, Box holds four edges. A work area of 1280x800 at 0,0 gives
    // the edges 0, 0, 1280, 800, and the margin then moves each edge inwards.
    const Box area{work.left, work.top, work.left + work.width, work.top + work.height};
    const Box dialog_box = box_of(d->window->path());
    // Inside the work area with a margin all round: never touching a screen edge.
    const Box room{area.left + WORK_AREA_MARGIN, area.top + WORK_AREA_MARGIN, area.right - WORK_AREA_MARGIN,
                   area.bottom - WORK_AREA_MARGIN};
    EXPECT_TRUE(inside(dialog_box, room))
        << ::testing::PrintToString(dialog_box) << " in " << ::testing::PrintToString(room);
    const std::string code = image_label(d->path());
    ASSERT_FALSE(code.empty());
    EXPECT_GE(height(code), 160) << "the code stays large enough to scan";
    // Tk clips a child to its parent, so a code taller than its panel would be cut off even though
    // its own height passes the check above.
    EXPECT_TRUE(inside(box_of(code), box_of(tk::call({"winfo", "parent", code}).str())))
        << "the code is whole inside its panel";
    std::vector<std::pair<std::string, std::string>> shown{{"code", code}, {"cancel", cancel->path()}};
    for (const char* text : {"微信扫码支付  ¥10.00", "等待微信支付 · 二维码剩余 05:00",
                             "二维码有效期 5 分钟；支付成功后会自动刷新余额。"}) {
        auto label = find_text(d->path(), text);
        // The countdown runs while the test looks, so the status line may already have lost its
        // first second. Just this line gets a second try, with 04:59.
        if (!label && std::string(text).starts_with("等待"))
            label = find_text(d->path(), "等待微信支付 · 二维码剩余 04:59");
        ASSERT_TRUE(label) << text;
        shown.emplace_back(text, label->path());
    }
    for (const auto& [what, path] : shown) {
        // Being mapped does not prove a widget can be seen: it may be squeezed to a sliver or lie
        // beyond the dialog's edge, hence the height and the box checks as well.
        EXPECT_TRUE(tk::call({"winfo", "ismapped", path}).to_int()) << what;
        EXPECT_GE(height(path), 10) << what;
        EXPECT_TRUE(inside(box_of(path), dialog_box)) << what << " " << ::testing::PrintToString(box_of(path));
    }
    // screen_name expects googletest's parameter record; the index 0 is a filler that it does not
    // read.
    const std::string name = std::string("recharge_fit_") + screen_name({GetParam(), 0}) + ".png";
    auto shot = testing_support::take_screenshot(testing_support::screenshot_dir() / name);
    // Decoding the pixels of the screen, not the label's image, also catches a code that is
    // covered or cut.
    EXPECT_EQ(account_test::decoded_qr(shot.png()), CODE_URL) << "the code on screen is whole and scannable";
    app.destroy();
}

INSTANTIATE_TEST_SUITE_P(Laptops, RechargeFit,
                         ::testing::Values(Screen{"1280x800x24", false}, Screen{"1280x800x24", true},
                                           Screen{"1366x768x24", false}, Screen{"1366x768x24", true}),
                         screen_name);

// Account dialogs under Xvfb while the account service is stalled: every
// request it gets waits 10 s before it is answered. Each dialog must be drawn
// within 100 ms of being opened and the main window must handle a click within
// 20 ms, whatever the requests under way; a version-10 payment QR code must be
// drawn within 10 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "billing_client/auth.h"
#include "billing_client/local_data.h"
#include "billing_client/settings.h"
#include "pavo_app/account/auth_panel.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_app/account/qr.h"
#include "pavo_app/account/recharge_dialog.h"
#include "pavo_app/account/wallets_dialog.h"
#include "pavo_app/main_window/app.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

// Xlib's macros (Bool, True, ...) come after every header that names such words.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace pavo_app;
using pavo_app::main_window::App;
using namespace pavo_app::account;
using pavo_base::Dict;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto STALL = std::chrono::seconds(10);

testing_support::XvfbDisplay& display() {
    static testing_support::XvfbDisplay d(true);
    return d;
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// An account service that answers every request only after 10 s (or when
// released), counting the requests it holds.
class StalledService {
public:
    StalledService() {
        server_.enqueue([this](const testing_support::RecordedRequest&) {
            std::unique_lock lock(m_);
            ++held_;
            cv_.wait_for(lock, STALL, [this] { return released_; });
            --held_;
            return testing_support::ScriptedResponse::json(503, R"({"code": "SERVICE_ERROR"})");
        });
    }
    // Lets every held request go and waits (the window still running) until
    // none is held, so no worker outlives the window it reports to.
    void release() {
        {
            std::lock_guard lock(m_);
            released_ = true;
        }
        cv_.notify_all();
        for (int i = 0; i < 400 && held() > 0; ++i) tk::pump(5);
        tk::pump(200);
    }
    int held() {
        std::lock_guard lock(m_);
        return held_;
    }
    std::string base_url() const { return server_.base_url(); }

private:
    testing_support::HttpServer server_;
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
    int held_ = 0;
};

// A signed-in window whose account service is stalled.
struct StalledWindow {
    bool on_display = (display(), true); // before the interpreter starts
    testing_support::TempHome home;
    StalledService service;
    tk::Interp interp;
    std::unique_ptr<App> app;

    StalledWindow() {
        billing_client::reload_data_paths();
        billing_client::save_billing_settings({.billing_api_url = service.base_url(),
                                               .payment_api_url = service.base_url(),
                                               .model_api_url = "https://gateway.example.com/v1"});
        billing_client::save_auth(Dict{{"access_token", "token"}, {"user", Dict{{"phone", "13800000000"}}}});
        App::Options o;
        o.app_dir = home.home() / "program";
        o.log = [](const std::string&) {};
        app = std::make_unique<App>(o);
        install_recharge_entry(app->extensions());
        app->build();
        for (int i = 0; i < 2000 && !app->chrome().revealed(); ++i) tk::pump(5);
        tk::settle();
    }
    ~StalledWindow() {
        service.release();
        app->destroy();
    }
    AuthPanel& panel() { return *auth_panel(app->extensions()); }
};

struct DialogCase {
    const char* name;
    std::function<void(AuthPanel&)> open;
};
const std::vector<DialogCase>& dialog_cases() {
    static const std::vector<DialogCase> cases{
        {"sign-in", [](AuthPanel& p) { p.show_login_dialog(); }},
        {"registration", [](AuthPanel& p) { p.show_register_dialog(); }},
        {"password reset", [](AuthPanel& p) { p.show_reset_password_dialog(); }},
        {"account and wallets", [](AuthPanel& p) { p.open_account_panel(); }},
        {"recharge", [](AuthPanel& p) { open_recharge_dialog(p); }},
        {"notice", [](AuthPanel& p) { p.inline_notice("提示文字"); }},
    };
    return cases;
}

void report(benchmark::State& state, const std::vector<double>& figures, double budget_ms) {
    if (figures.empty()) return;
    const double worst = *std::max_element(figures.begin(), figures.end());
    state.counters["worst_ms"] = worst;
    state.counters["budget_ms"] = budget_ms;
    state.counters["met"] = worst <= budget_ms ? 1 : 0;
}

} // namespace

// From the call that opens the dialog to its window laid out and drawn (Tk's
// idle work done), while the requests it starts hang on the stalled service.
static void BM_DialogDrawn_ServiceStalled(benchmark::State& state) {
    const DialogCase& c = dialog_cases().at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(c.name);
    StalledWindow w;
    const std::string root = w.app->chrome().root()->path();
    std::vector<double> figures;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        c.open(w.panel());
        tk::update_idletasks();
        const double drawn = ms_since(t0);
        state.SetIterationTime(drawn / 1000.0);
        figures.push_back(drawn);
        auto d = dialog::active_modal(root);
        if (!d) {
            state.SkipWithError("no dialog was opened");
            break;
        }
        d->destroy();
        tk::settle();
    }
    state.counters["held_requests"] = w.service.held();
    report(state, figures, 100);
}
BENCHMARK(BM_DialogDrawn_ServiceStalled)
    ->DenseRange(0, 5)
    ->ArgName("dialog")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// A real click (XTest) on the sidebar's account entry, from the moment the X
// server has it to the entry's command running, while the window's start-up
// refresh and an account dialog's refresh hang on the stalled service.
static void BM_MainWindowClick_ServiceStalled(benchmark::State& state) {
    StalledWindow w;
    AuthPanel& panel = w.panel();
    panel.open_account_panel(); // its refresh starts 80 ms later and hangs
    for (int i = 0; i < 40; ++i) tk::pump(5);
    if (auto d = dialog::active_modal(w.app->chrome().root()->path())) d->destroy();
    tk::settle();
    Clock::time_point handled;
    bool ran = false;
    panel.slots.show_account_dialog = [&] {
        handled = Clock::now();
        ran = true;
    };
    Display* input = XOpenDisplay(display().display().c_str());
    if (!input) {
        state.SkipWithError("no X display for the input");
        return;
    }
    const std::string entry = panel.account_button()->path();
    const int x = panel.account_button()->winfo_rootx() + panel.account_button()->winfo_width() / 2;
    const int y = panel.account_button()->winfo_rooty() + panel.account_button()->winfo_height() / 2;
    XTestFakeMotionEvent(input, -1, x, y, CurrentTime);
    XSync(input, False);
    tk::settle();
    std::vector<double> figures;
    for (auto _ : state) {
        ran = false;
        XTestFakeButtonEvent(input, 1, True, CurrentTime);
        XTestFakeButtonEvent(input, 1, False, CurrentTime);
        XSync(input, False); // the server has the click
        const auto t0 = Clock::now();
        while (!ran && ms_since(t0) < 5000) tk::pump(1);
        if (!ran) {
            state.SkipWithError("the click was not handled within 5 s");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(handled - t0).count();
        state.SetIterationTime(std::max(ms, 0.0) / 1000.0);
        figures.push_back(std::max(ms, 0.0));
        tk::settle();
    }
    XCloseDisplay(input);
    state.counters["held_requests"] = w.service.held();
    report(state, figures, 20);
}
BENCHMARK(BM_MainWindowClick_ServiceStalled)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// A payment address long enough for version 10 at level M (57 modules, 63
// with the quiet zone), encoded and drawn into a 232-pixel photo image.
static void BM_QrCodeVersion10_Drawn(benchmark::State& state) {
    display();
    tk::Interp interp;
    std::string address = "weixin://wxpay/bizpayurl?pr=";
    while (address.size() < 200) address += "Pavo0123456789";
    if (qr_matrix(address).modules != 57 + 2 * kQrQuietZone) {
        state.SkipWithError("the address does not make a version-10 code");
        return;
    }
    std::vector<double> figures;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto image = make_qr_photo(address, 232);
        const double ms = ms_since(t0);
        if (!image) {
            state.SkipWithError("the code was not drawn");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        figures.push_back(ms);
        state.PauseTiming();
        tk::call({"image", "delete", *image});
        state.ResumeTiming();
    }
    report(state, figures, 10);
}
BENCHMARK(BM_QrCodeVersion10_Drawn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

BENCHMARK_MAIN();

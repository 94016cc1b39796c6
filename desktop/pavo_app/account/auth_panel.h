// The account side of the main window: who is signed in, the sidebar account
// entry ("●  <account>    <balance>" and the gear), the sign-in, registration
// and password-reset dialogs, and the account dialog with its refresh and
// sign-out.
//
// The window builds it as one of its components. It keeps the last two-wallet
// record; the profile itself is the window's (`AccountAccess::me`), set through
// `AccountAccess::signed_in` and cleared by `signed_out`. Requests to the account
// service run on worker threads of their own, which touch no widget and post
// one outcome to the UI thread; an outcome that arrives after its dialog was
// closed changes nothing there.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ctk/ctk.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_app/window/window_parts.h"
#include "pavo_base/value.h"
#include "platform_window/window.h"
#include "tk/timers.h"

namespace pavo_app::account {

// Delays of the panel and the dialogs it opens: the window passes these, a
// test its own shorter ones.
struct AuthTimings {
    int signed_out_close_ms = 450; // the account dialog closes this long after "已退出登录。"
    int first_outline_ms = 80;     // the main window's first rounded outline after it is built
    int outline_coalesce_ms = 24;  // a storm of configure events ends in one outline update
};
struct RechargeTimings {
    int tick_ms = 1000;             // countdown step
    int poll_interval_ms = 3000;    // pause between two status reads
    int poll_limit_ms = 310000;     // polling of an unpaid order ends here
    int cancel_watchdog_ms = 15000; // a cancel request slower than this returns the controls
};
struct WalletTimings {
    int first_refresh_ms = 80; // the dialog reads the wallets this long after it is built
};
// Corner radius of the main window.
inline constexpr int WINDOW_RADIUS = 24;

inline constexpr const char* AUTH_PANEL = "pavo_auth_panel";

// What the panel works with of the window: the profile slot it sets, the
// window as the owner of its entry, dialogs and outline, the settings page it
// opens, and the signed-in account.
using AuthPanelWindow =
    window::WindowFaces<window::WindowExtensions, window::WindowPages, window::OwnerWindow, window::AccountAccess>;

class AuthPanel : public window::WindowComponent {
public:
    // Behaviour an extension replaces: the account dialog in force.
    struct Slots {
        std::function<void()> show_account_dialog;
        // Set once the two-wallet dialog took over the account dialog.
        bool recharge_entry = false;
    };

    struct Options {
        AuthTimings timings;
        RechargeTimings recharge;
        WalletTimings wallets;
    };

    explicit AuthPanel(AuthPanelWindow app, Options options = {});
    ~AuthPanel() override;
    void build() override;
    void close() override;

    Slots slots;

    // The delays in force, read afresh at each use: a dialog opened later, a
    // poll started later takes what the panel holds then.
    const Options& options() const { return options_; }
    Options& options() { return options_; }

    // ---- state ----
    // Stores the profile (switching the window to its account) and, when it is
    // a mapping, the two-wallet record; redraws the entry.
    void set_me(const pavo_base::Value& me, const pavo_base::Value& wallets = {});
    const pavo_base::Value& wallets() const { return wallets_; }
    // Keeps a new two-wallet record (or drops it with null) and redraws the entry.
    void set_wallets(const pavo_base::Value& wallets);
    // Several requests read the account at once (the window's start-up
    // refresh, the account dialog's refresh, a transfer) and finish in any
    // order. Each takes a number when it starts; its answer is kept only when
    // no later-started one was kept before it and no sign-out came since
    // (`read` 0: the start-up refresh, older than any numbered read). Returns
    // whether the answer was kept; called on the UI thread.
    int begin_account_read() { return ++reads_started_; }
    bool apply_account_read(int read, const pavo_base::Value& me, const pavo_base::Value& wallets = {});
    // Signs out on this machine: the stored login goes, the window returns to
    // its signed-out state, the wallet snapshot is dropped. An error removing
    // the stored login ends it there, unless `stored_login` says to go on.
    enum class StoredLogin { must_go, may_resist };
    void sign_out(StoredLogin stored_login = StoredLogin::must_go);
    void update_account_button();
    std::string account_button_text() const;

    // ---- what the entry and the dialogs open ----
    void open_account_panel();
    void show_login_dialog(const std::string& notice = "");
    void show_register_dialog();
    void show_reset_password_dialog();
    void show_account_dialog() { slots.show_account_dialog(); }
    // The main window's rounded outline: one update once configure events
    // pause, and only for a window or size not rounded yet.
    void schedule_round_region(int delay_ms);
    void apply_round_region();
    int outline_updates() const { return outline_updates_; }
    void inline_notice(const std::string& text, const std::string& kind = "info");
    // A labelled entry packed into `parent`; with `reveal`, a "显示"/"隐藏" switch.
    std::shared_ptr<ctk::CTkEntry> field(ctk::Widget& parent, const std::string& label, const std::string& show = "",
                                         bool reveal = false);

    AuthPanelWindow app() { return app_; }
    std::string owner_path() const;
    std::shared_ptr<ctk::CTkButton> account_button() const { return user_btn_; }
    std::shared_ptr<ctk::CTkButton> settings_button() const { return settings_btn_; }
    // Runs `body` on a worker thread; the thread posts its outcome itself.
    void run_worker(std::function<void()> body);
    // Posts `fn` to the UI thread; dropped when the panel is gone by then.
    void post(std::function<void()> fn);
    // Runs `fn` on the UI thread after `ms`; dropped when the panel is gone by then.
    void later(int ms, std::function<void()> fn);

private:
    void mixin_account_dialog();
    // What the window does once a sign-in or registration succeeded: the
    // profile shown, the agent started, the account dialog in place of `dialog`.
    std::function<void()> signed_in(const std::weak_ptr<dialog::ModalDialog>& dialog, const pavo_base::Value& me);

    AuthPanelWindow app_;
    Options options_;
    pavo_base::Value wallets_;
    std::atomic<int> reads_started_{0}; // workers may start a read too
    int newest_read_kept_ = 0;          // UI thread only
    std::shared_ptr<ctk::CTkFrame> bottom_;
    std::shared_ptr<ctk::CTkButton> user_btn_, settings_btn_;
    tk::TimerId outline_timer_ = 0;
    std::optional<platform_window::ShapedWindow> last_outline_;
    int outline_updates_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The sign-in dialogs' buttons and fields paint their whole canvas, the last
// column and row included. The widget layer's rounded shapes already do: a
// shape drawn past the right and bottom edges (as a toolkit that leaves
// those pixels unpainted needs) would cut its border and corners there, so
// the widget is left as it draws itself.
template <class W>
std::shared_ptr<W> use_full_ctk_canvas(std::shared_ptr<W> widget) {
    return widget;
}

// The window's panel (null before the window made it).
AuthPanel* auth_panel(const window::WindowExtensions& window);
// True when a login with a non-empty access token is stored.
bool login_stored();

} // namespace pavo_app::account

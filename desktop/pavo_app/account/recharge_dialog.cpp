/*
 * Runs the recharge dialog: pick an amount, create a WeChat Pay order, show its QR code, count
 * down, poll for the payment, and cancel or expire the order. Service calls run on workers started
 * by spawn, and their results return to the UI thread through ui, which drops them once the dialog
 * is closed. Both sides share RechargeState, where order_generation ties a result to the attempt
 * it belongs to. An order goes from create_order to order_created, which starts tick and
 * poll_order, and ends in paid, mark_expired or finish_cancelled_state. open_recharge_dialog must
 * set win before it calls build.
 */
#include "pavo_app/account/recharge_dialog.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <typeinfo>

#include <fmt/format.h>

#include "billing_client/account.h"
#include "pavo_base/errors.h"
#include "billing_client/errors.h"
#include "billing_client/wallets.h"
#include "ctk/ctk.h"
#include "pavo_app/account/auth_panel.h"
#include "pavo_app/account/display.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_app/account/palette.h"
#include "pavo_app/account/qr.h"
#include "pavo_app/account/recharge_helpers.h"
#include "pavo_app/account/recharge_qr_panel.h"
#include "pavo_app/window/window_parts.h"
#include "pavo_base/decimal.h"
#include "pavo_base/text.h"
#include "pavo_ui/palette.h"
#include "platform_window/window.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::account {

using pavo_base::Decimal;
using pavo_base::Dict;
using pavo_base::Value;

namespace {

constexpr const char* REGENERATE = "重新生成微信支付二维码";

// Flushes after the line, so it shows at once even when stdout is a buffered pipe or file.
void log_line(const std::string& text) {
    std::printf("[pavo-recharge] %s\n", text.c_str());
    std::fflush(stdout);
}

// An error as a log line names it: its kind (the type, with the service's
// code when it has one) and its text, "ClientAPIError(NETWORK_ERROR): …".
std::string error_description(const std::exception& e) {
    int status = 0;
    // __cxa_demangle hands out a malloc'ed buffer, hence std::free as the deleter. It is null when
    // demangling fails, and the raw type name serves instead.
    const std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
    std::string kind = readable ? readable.get() : typeid(e).name();
    // An error that keeps its cause (std::throw_with_nested) is of a wrapper
    // type around the thrown one: the thrown one is its kind.
    if (constexpr std::string_view nested = "std::_Nested_exception<"; kind.starts_with(nested) && kind.ends_with('>'))
        kind = kind.substr(nested.size(), kind.size() - nested.size() - 1);
    // Keeps what follows the last "::", so "billing_client::ClientAPIError" becomes
    // "ClientAPIError". This has to come after the unwrapping above: cut first, a nested type
    // would lose its prefix but keep the closing ">".
    if (const auto at = kind.rfind("::"); at != std::string::npos) kind.erase(0, at + 2);
    if (const auto* api = dynamic_cast<const billing_client::ClientAPIError*>(&e)) kind += "(" + api->code() + ")";
    return kind + ": " + e.what();
}

// A field read and written by the UI thread and workers: each single access
// is atomic; no sequence of them is.
template <class T>
class Shared {
public:
    Shared() = default;
    explicit Shared(T v) : v_(std::move(v)) {}
    // Returns a copy made under the lock, so the caller's value stays as it is when another thread
    // calls set.
    T get() const {
        std::lock_guard lock(m_);
        return v_;
    }
    void set(T v) {
        std::lock_guard lock(m_);
        v_ = std::move(v);
    }

private:
    mutable std::mutex m_;
    T v_{};
};

// State of the current order attempt, shared by the UI thread and the workers. An empty order_id
// means there is no order to poll, count down or cancel, and tick, poll_order and
// cancel_current_order return early on it.
struct RechargeState {
    std::atomic<bool> closed = false;
    // Set by poll_order; clearing it asks the poll worker to stop at its next check.
    std::atomic<bool> polling = false;
    // False until the checkout information has arrived; refresh_action_label leaves the pay
    // button's text alone until then.
    std::atomic<bool> service_ready = false;
    Shared<std::string> order_id;
    Shared<Value> out_trade_no;
    Shared<Value> expires_at;
    // Number of the attempt. Workers and callbacks capture it and drop out when it has moved on,
    // so an answer to an old order does not change the view of a newer one.
    std::atomic<int> order_generation = 0;
    std::atomic<bool> cancelling = false;
    std::atomic<bool> creating = false;
    // Number of the cancel request. It tells two requests for the same order apart, which the
    // generation cannot.
    std::atomic<int> cancel_serial = 0;
    // UI thread only.
    tk::TimerId countdown_job = 0;
};

// Written by load_checkout's worker. create_order reads the method; "wxpay" stands until the one
// found by method_info is stored.
struct CheckoutState {
    Shared<Value> data;
    Shared<std::string> method{std::string("wxpay")};
    Shared<Value> info;
};

// Returns the first truthy field among the keys, given in order of preference: with an empty
// "order_id" and an "id" of "42" the result is "42". An empty result means that no key had a
// value, which create_order treats as a malformed answer.
std::string order_text(const Dict& order, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const Value* v = order.find(key);
        if (v != nullptr && pavo_base::truthy(*v)) return pavo_base::to_str(*v);
    }
    return "";
}

// The dialog and its order logic. Its methods call shared_from_this, so an instance must be owned
// by a shared_ptr before they run. Widgets are touched on the UI thread; worker code goes through
// ui for that. panel is a plain pointer and is not owned.
struct RechargeDialog : std::enable_shared_from_this<RechargeDialog> {
    AuthPanel* panel = nullptr;
    std::shared_ptr<dialog::ModalDialog> win;
    RechargeState state;
    CheckoutState checkout;
    // The chosen amount as text, either a preset or what was typed. It stays unparsed until
    // create_order checks it, so no digit is lost through a double.
    std::string selected = "10";
    std::shared_ptr<ctk::CTkLabel> balance_head, status;
    std::vector<std::pair<std::shared_ptr<ctk::CTkButton>, std::string>> amount_buttons;
    std::shared_ptr<ctk::CTkEntry> custom_entry;
    std::shared_ptr<ctk::CTkButton> pay_button, cancel_button;
    RechargeQrPanel qr{log_line};

    // ---- guards ----
    void ui(std::function<void()> callback) {
        // The posted closure holds its own share, so the dialog object is still there when the
        // callback runs, even if the window has been closed meanwhile.
        auto self = shared_from_this();
        try {
            panel->post([self, callback = std::move(callback)] {
                try {
                    // Checked when the callback runs, not when it is queued: the user can close
                    // the dialog in between, and the callbacks write to widgets that are gone by
                    // then.
                    if (self->state.closed || !self->win->exists()) return;
                    callback();
                } catch (const std::exception& e) {
                    pavo_base::report_error(e, [&](const std::exception& error) {
                        log_line("UI callback failed: " + error_description(error));
                    });
                }
            });
        } catch (const std::exception& e) {
            pavo_base::report_error(e, [&](const std::exception& error) {
                log_line("failed to queue UI callback: " + error_description(error));
            });
        }
    }
    // For widget changes whose failure must not cut off the steps after them. A gone widget is
    // logged and gives false, and the caller goes on with its state changes.
    bool safe_configure(const std::shared_ptr<ctk::Widget>& w, const ctk::Options& o) {
        try {
            w->configure(o);
            return true;
        } catch (const std::exception& e) {
            pavo_base::report_error(
                e, [&](const std::exception& error) { log_line("configure failed: " + error_description(error)); });
            return false;
        }
    }
    bool safe_pack_forget(const std::shared_ptr<ctk::Widget>& w) {
        try {
            w->pack_forget();
            return true;
        } catch (const std::exception& e) {
            pavo_base::report_error(
                e, [&](const std::exception& error) { log_line("pack_forget failed: " + error_description(error)); });
            return false;
        }
    }
    // Lets a widget error out to the caller, unlike safe_configure. Inside a ui callback such an
    // error ends the rest of that callback, so steps that must still happen should not depend on
    // it.
    void say(const std::string& text, std::string_view colour) {
        status->configure({{"text", text}, {"text_color", C(colour)}});
    }
    // True while the attempt with this number is the latest one and the dialog is open.
    bool current(int generation) const { return generation == state.order_generation && !state.closed; }
    void spawn(std::function<void()> body) { panel->run_worker(std::move(body)); }

    // An id of 0 means that no timer is pending, so the call is harmless at any time. The id is
    // cleared before the timer is cancelled, so the state does not keep a dead id if after_cancel
    // throws.
    void cancel_countdown() {
        const tk::TimerId job = state.countdown_job;
        state.countdown_job = 0;
        if (job != 0) tk::after_cancel(job);
    }
    void close_dialog() {
        // Set before the window is destroyed, so that queued callbacks, the timer and the workers
        // see a closed dialog at their next check and leave its widgets alone.
        state.closed = true;
        state.polling = false;
        cancel_countdown();
        qr.clear();
        try {
            win->destroy();
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }

    // ---- amounts ----
    // The amount as shown: the typed number as a double, rounded to cents
    // (12.345 shows as ¥12.35); the order itself carries the exact text.
    std::string selected_amount_text() const {
        // A text that is no number, such as "abc", gives the neutral wording instead of a sum;
        // create_order refuses it later.
        auto amount = money_figure(std::string_view(selected));
        return amount ? money_text(*amount) : "所选金额";
    }
    void refresh_action_label() {
        // With an order id set, the button tells that order's progress, and a change of amount
        // must not write over it. Before the service is ready it keeps its connecting text.
        if (!state.service_ready || !state.order_id.get().empty()) return;
        try {
            pay_button->configure({{"text", "生成 " + selected_amount_text() + " 微信支付二维码"}});
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }
    void paint_amounts(const std::string& value) {
        for (auto& [button, amount] : amount_buttons) {
            // Compares texts, not numbers. The empty string that custom_changed passes equals no
            // preset, so it clears the highlight from all the buttons.
            const bool on = amount == value;
            button->configure({{"fg_color", C(on ? ACCENT : CARD2)},
                               {"hover_color", C(on ? ACCENT_HOVER : CARD4)},
                               {"border_color", C(on ? ACCENT : BORDER)},
                               {"text_color", on ? std::string(C(AMOUNT_INK)) : C(TEXT2)}});
        }
    }
    void choose_amount(const std::string& value) {
        selected = value;
        // Empties the typed amount, so the field does not show one sum while a preset button is
        // lit for another.
        custom_entry->delete_text(0);
        paint_amounts(value);
        refresh_action_label();
    }
    void custom_changed() {
        const std::string value(pavo_base::strip(custom_entry->get()));
        // An emptied field leaves selected as it was, so the button label and create_order still
        // have an amount text to work with.
        if (value.empty()) return;
        selected = value;
        paint_amounts("");
        refresh_action_label();
    }

    // ---- buttons ----
    void set_action_ready(const std::string& label = "") {
        // Brings the dialog back to a state where an order can be started. create_order returns at
        // once while creating or cancelling is set, so both are cleared before the button is
        // enabled. The first call, from load_checkout, also opens refresh_action_label through
        // service_ready.
        state.service_ready = true;
        state.creating = false;
        state.cancelling = false;
        // Kept apart from the text and colours below: if those fail, the button is still enabled.
        safe_configure(pay_button, {{"state", "normal"}});
        safe_configure(pay_button,
                       {{"text", label.empty() ? "生成 " + selected_amount_text() + " 微信支付二维码" : label},
                        {"fg_color", C(PAY_GREEN)},
                        {"hover_color", C(PAY_GREEN_HOVER)},
                        {"text_color", pavo_ui::palette::WHITE}});
    }
    void pack_above_qr(const std::shared_ptr<ctk::CTkButton>& button) {
        // winfo_manager is empty while the button is not packed, so a repeated call changes
        // nothing. "-before" is needed because a plain pack would append the row after the QR
        // panel.
        if (!button->winfo_manager().empty()) return;
        tk::call({"pack", button->path(), "-fill", "x", "-padx", 24, "-pady", std::vector<std::string>{"0", "10"},
                  "-before", qr.frame()->path()});
    }
    // Keeps the window in the work area: grown to what its rows ask for where
    // there is room (the cancel button's row would otherwise take the code's
    // caption off the bottom of the QR panel), never taller than the work
    // area, and moved back into it where it would run off. A screen too short
    // for every row (a 768-pixel laptop screen) squeezes the QR panel, the
    // last row packed: the code then gives up its surroundings (see RechargeQrPanel::fit).
    void fit_to_work_area() {
        const std::string top = win->window->path();
        // Tk works out requested sizes when idle. Without this, reqheight below could miss a row
        // that was packed just before.
        tk::call({"update", "idletasks"});
        const platform_window::Rect work = platform_window::work_area();
        int w = 0, h = 0, x = 0, y = 0;
        // Tk describes the window as, say, "570x760+100+50"; %d reads "+100" as a signed number,
        // so four values must come out. Without them or a usable work area the window is left as
        // it is.
        if (work.width <= 0 || work.height <= 0 ||
            std::sscanf(tk::call({"wm", "geometry", top}).str().c_str(), "%dx%d%d%d", &w, &h, &x, &y) != 4)
            return;
        // A margin inside the work area: a dialog touching both screen edges
        // looks cut off and leaves nothing of the desktop to click.
        const platform_window::Rect room{work.left + WORK_AREA_MARGIN, work.top + WORK_AREA_MARGIN,
                                         work.width - 2 * WORK_AREA_MARGIN, work.height - 2 * WORK_AREA_MARGIN};
        const int wanted = static_cast<int>(tk::call({"winfo", "reqheight", top}).to_int());
        // With a room of 1000 pixels from top 20, a window 760 high at y 100 that asks for 800
        // gets target 800 and moves up to 100 - 40 / 2 = 80. A window already taller than its rows
        // need keeps its height if the room allows it.
        const int target = std::min(std::max(wanted, h), room.height);
        // Grown about its middle, so it stays centred over the main window.
        const int ny = std::clamp(y - (target - h) / 2, room.top, std::max(room.top, room.top + room.height - target));
        // std::clamp requires an upper bound that is not below the lower one. The inner std::max
        // ensures this when the window is wider than the room; the window then sits at the room's
        // left edge.
        const int nx = std::clamp(x, room.left, std::max(room.left, room.left + room.width - w));
        if (target != h || nx != x || ny != y)
            tk::call({"wm", "geometry", top, fmt::format("{}x{}+{}+{}", w, target, nx, ny)});
        // Hands the panel the height that the rows lack: 800 wanted in a target of 700 passes 100.
        // Zero or less means that all rows fit.
        qr.fit(wanted - target);
    }
    void show_cancel_button() {
        try {
            // Packed before the fitting, because fit_to_work_area measures the rows that are in
            // place and has to count this one.
            pack_above_qr(cancel_button);
            fit_to_work_area();
            // Sets every look option again, since cancel_current_order and recharging turn the
            // same button into a grey, disabled progress line.
            cancel_button->configure({{"text", "取消订单"},
                                      {"state", "normal"},
                                      {"fg_color", C(CARD2)},
                                      {"hover_color", C(CARD4)},
                                      {"border_color", C(BORDER)},
                                      {"text_color", C(TEXT2)}});
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }
    void hide_cancel_button() {
        state.cancelling = false;
        safe_configure(cancel_button, {{"state", "disabled"}, {"text", "取消订单"}});
        safe_pack_forget(cancel_button);
    }

    // ---- order episodes ----
    void clear_order_state(bool increment_generation = true) {
        // Moving the number on comes first: workers and callbacks of the old attempt then find a
        // different generation at their next check and stop, while the fields below are being
        // emptied.
        if (increment_generation) ++state.order_generation;
        state.polling = false;
        state.cancelling = false;
        state.creating = false;
        cancel_countdown();
        state.order_id.set("");
        state.out_trade_no.set(Value());
        state.expires_at.set(Value());
        hide_cancel_button();
    }
    // Takes the id alone and no dialog, so the request can finish on its worker after the dialog
    // has closed or moved on to another order. A failure goes to the log and is not shown.
    static void cancel_quietly(const std::string& order_id) {
        try {
            billing_client::cancel_payment_order(Value(order_id));
        } catch (const std::exception& e) {
            pavo_base::report_error(e, [&](const std::exception& error) {
                log_line("background order cancellation failed: " + error_description(error));
            });
        }
    }
    void reset_previous_order() {
        // Reads the id before clear_order_state empties it. The cancel request runs on a worker,
        // so the new order does not wait for it.
        const std::string previous = state.order_id.get();
        clear_order_state(true);
        if (!previous.empty()) spawn([previous] { cancel_quietly(previous); });
    }

    // Checks the amount on the UI thread, retires the previous order and then asks the service on
    // a worker. The result comes back as order_created or order_failed, with the generation taken
    // here.
    void create_order() {
        // Ignores a click while an order is being created or cancelled, so two requests do not
        // compete for the same state.
        if (state.creating || state.cancelling) return;
        // An exact decimal: "nan", "inf" and out-of-range texts are refused,
        // and the bounds compare exactly.
        auto amount = Decimal::parse(std::string(pavo_base::strip(selected)));
        if (!amount) return say("请输入正确的充值金额。", RED);
        // Both bounds are inclusive: 0.01 and 100000 pass, 0.009 and 100000.01 are refused. A
        // refusal returns before the previous order is touched, so a code on show stays valid.
        if (*amount < *Decimal::parse("0.01")) return say("最低充值金额为 ¥0.01。", YELLOW);
        if (*amount > Decimal::from_int(100000)) return say("单笔充值金额过大。", YELLOW);
        reset_previous_order();
        // Must be read after reset_previous_order, which moves the number on. Read earlier, it
        // would make the new order's own answer look outdated and be dropped.
        const int generation = state.order_generation;
        state.creating = true;
        pay_button->configure({{"text", "正在创建微信支付订单…"},
                               {"state", "disabled"},
                               {"fg_color", C(CARD3)},
                               {"text_color", C(TEXT2)}});
        say("正在请求微信支付订单…", MUTED);
        qr.show_message("正在生成二维码…", DIM, palette::font(11));
        auto self = shared_from_this();
        // Copies for the worker. selected is a plain string that the UI thread may change while
        // the request runs, so the worker must not read it; the text comes from the parsed decimal
        // that passed the checks.
        const std::string amount_text = amount->to_string();
        const std::string method = checkout.method.get();
        spawn([self, amount_text, method, generation] {
            try {
                Value payload = billing_client::create_payment_order(Value(amount_text), Value(method), "balance");
                Value order = unwrap_order(payload);
                const Dict& record = *order.if_dict();
                if (record.empty()) throw std::runtime_error("支付接口返回格式异常");
                // The keys stand in order of preference, so "pay_url" is used when the other two
                // are empty. A missing code or id throws, and the handler below turns that into
                // order_failed.
                const std::string qr_value = order_text(record, {"qr_code", "code_url", "pay_url"});
                if (qr_value.empty()) throw std::runtime_error("订单已创建，但服务器没有返回二维码内容");
                const std::string order_id = order_text(record, {"order_id", "id"});
                if (order_id.empty()) throw std::runtime_error("订单已创建，但服务器没有返回订单编号");
                // The request may have taken long enough for the dialog to close or another
                // attempt to begin. Storing this order's ids then would overwrite those of the
                // newer attempt.
                if (self->state.closed || generation != self->state.order_generation) return;
                // Stored before the callback is queued: order_created starts the countdown and the
                // polling, and both return at once on an empty id.
                self->state.order_id.set(order_id);
                Value trade = record.get("out_trade_no");
                self->state.out_trade_no.set(pavo_base::truthy(trade) ? trade : record.get("trade_no"));
                self->state.expires_at.set(record.get("expires_at"));
                self->state.polling = false;
                // The sum that the service reports comes before the one asked for, since it is
                // what the user will pay. A falsy or unreadable figure counts as missing: for a
                // request of 10, a "pay_amount" of 0 and no "pavo_amount_cny", the dialog shows
                // ¥10.00.
                Value shown = record.get("pay_amount");
                if (!pavo_base::truthy(shown)) shown = record.get("pavo_amount_cny");
                auto shown_amount = money_figure(shown);
                if (!pavo_base::truthy(shown) || !shown_amount)
                    shown_amount = money_figure(std::string_view(amount_text));
                const std::string pay_amount = money_text(shown_amount.value_or(0.0));
                self->ui([self, generation, qr_value, pay_amount] {
                    self->order_created(generation, qr_value, pay_amount);
                });
            } catch (const std::exception& e) {
                pavo_base::report_error(e, [&](const std::exception& error) {
                    // Copies the message, because the exception is gone by the time the UI thread
                    // runs the callback.
                    self->ui([self, generation, message = std::string(error.what())] {
                        self->order_failed(generation, message);
                    });
                });
            }
        });
    }
    void order_created(int generation, const std::string& qr_value, const std::string& pay_amount) {
        if (generation != state.order_generation) return;
        state.creating = false;
        // Without a visible code the order cannot be paid here, so it is given up. The id is saved
        // before the state is cleared, the button offers a new attempt, and the order is cancelled
        // on a worker.
        if (!qr.show_code(qr_value, pay_amount)) {
            safe_configure(status, {{"text", "订单已创建，但二维码显示失败，请重新生成。"}, {"text_color", C(RED)}});
            const std::string failed_order = state.order_id.get();
            clear_order_state(true);
            set_action_ready(REGENERATE);
            if (!failed_order.empty()) spawn([failed_order] { cancel_quietly(failed_order); });
            return;
        }
        safe_configure(pay_button, {{"text", "二维码已生成 · 等待支付"},
                                    {"state", "disabled"},
                                    {"fg_color", C(CARD3)},
                                    {"text_color", C(TEXT2)}});
        show_cancel_button();
        // The countdown is only a display. A failure to start it is caught here so that poll_order
        // below still runs, because polling is what notices the payment.
        try {
            start_countdown(generation);
        } catch (const std::exception& e) {
            pavo_base::report_error(e, [&](const std::exception& error) {
                log_line(std::string("countdown start failed: ") + error.what());
            });
            safe_configure(status, {{"text", "二维码已生成，请在微信中完成支付。"}, {"text_color", C(GREEN)}});
        }
        poll_order(generation);
    }
    void order_failed(int generation, const std::string& message) {
        // The failure of a replaced attempt says nothing: the widgets already belong to the newer
        // one.
        if (generation != state.order_generation) return;
        state.creating = false;
        say("创建订单失败：" + message, RED);
        hide_cancel_button();
        qr.show_message("二维码生成失败\n请检查支付服务后重试", RED, palette::font(12, "bold"));
        set_action_ready(REGENERATE);
    }

    // ---- countdown ----
    void start_countdown(int generation) {
        cancel_countdown();
        // Counts down five minutes at most, even if the order's expiry lies further ahead. A
        // result of zero or less means the order is over, and the dialog goes straight to the
        // expired state.
        const int remaining = std::min(300, seconds_until(state.expires_at.get(), 300));
        if (remaining <= 0) return mark_expired(generation);
        tick(generation, remaining);
    }
    void tick(int generation, int remaining) {
        // Ends the chain of ticks without a message once the order has been replaced, paid,
        // cancelled or expired, or the dialog closed.
        if (!current(generation) || state.order_id.get().empty()) return;
        if (remaining <= 0) return mark_expired(generation);
        char text[16];
        // Minutes and seconds with two digits: 125 seconds left show as 02:05.
        std::snprintf(text, sizeof text, "%02d:%02d", remaining / 60, remaining % 60);
        say(std::string("等待微信支付 · 二维码剩余 ") + text, GREEN);
        // Weak, so that a waiting timer does not keep a closed dialog alive.
        std::weak_ptr<RechargeDialog> weak = shared_from_this();
        state.countdown_job = win->window->after(panel->options().recharge.tick_ms, [weak, generation, remaining] {
            if (auto self = weak.lock()) {
                // This timer has fired, so its id is no longer one to cancel. tick stores the id
                // of the next one.
                self->state.countdown_job = 0;
                self->tick(generation, remaining - 1);
            }
        });
    }
    void mark_expired(int generation) {
        // Reached from the countdown, from a FAILED or EXPIRED answer and from the poll limit, so
        // it can come twice for one order; the second call just sets the same state again. The
        // generation stays the same, and the emptied order id is what stops tick and poll_order.
        if (!current(generation)) return;
        state.polling = false;
        state.creating = false;
        state.cancelling = false;
        // A timer still pending when the poll worker leads here is not cancelled. When it fires,
        // tick finds the order id empty or the generation changed and returns.
        state.countdown_job = 0;
        state.order_id.set("");
        state.out_trade_no.set(Value());
        state.expires_at.set(Value());
        hide_cancel_button();
        qr.show_message("二维码已过期\n请重新生成二维码", YELLOW, palette::font(16, "bold"));
        say("二维码已过期，原订单不能继续支付。", YELLOW);
        set_action_ready(REGENERATE);
    }

    // ---- polling ----
    void poll_order(int generation) {
        // A set flag means that a worker is already asking, and an empty id means there is nothing
        // to ask about.
        if (state.polling || state.order_id.get().empty()) return;
        state.polling = true;
        auto self = shared_from_this();
        // The worker gets a copy of the delays in force: it reads nothing of the panel from its thread.
        spawn([self, generation, t = panel->options().recharge] { self->poll_worker(generation, t); });
    }
    void poll_worker(int generation, const RechargeTimings& t) {
        using clock = std::chrono::steady_clock;
        const auto started = clock::now();
        const auto limit = std::chrono::milliseconds(t.poll_limit_ms);
        // Tested before each request, so closing the dialog, clearing polling or starting another
        // attempt takes effect after the request and pause in progress. The steady clock keeps the
        // limit right when the system time is changed.
        auto running = [&] {
            return !state.closed && state.polling && generation == state.order_generation &&
                   clock::now() - started < limit;
        };
        auto self = shared_from_this();
        while (running()) {
            try {
                Value order = unwrap_order(billing_client::get_payment_order(Value(state.order_id.get())));
                std::string status_text = pavo_base::text_form(order.get("status"));
                // Makes the comparison independent of case: "paid" matches "PAID". The cast is
                // needed because std::toupper is undefined for negative char values.
                for (char& c : status_text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (status_text == "COMPLETED" || status_text == "PAID") {
                    state.polling = false;
                    ui([self, generation] { self->paid(generation); });
                    // Runs on this worker after the success message has been queued, so a slow
                    // balance request does not delay the message.
                    refresh_balance_after_paid();
                    return;
                }
                // Paid but not yet credited. This is no final state, so the loop goes on until
                // another status arrives or the limit is reached.
                if (status_text == "RECHARGING") {
                    ui([self, generation] { self->recharging(generation); });
                } else if (status_text == "CANCELLED") {
                    state.polling = false;
                    ui([self, generation] { self->finish_cancelled_state(generation); });
                    return;
                } else if (status_text == "FAILED" || status_text == "EXPIRED") {
                    state.polling = false;
                    ui([self, generation] { self->mark_expired(generation); });
                    return;
                }
            } catch (const pavo_base::RuntimeError&) {
                // No connection or a service error: this cycle changes nothing, unsaid.
            } catch (const pavo_base::TypeError&) {
                // An answer of the wrong shape: this cycle changes nothing, unsaid.
            } catch (const std::exception& caught) {
                pavo_base::drop_error(caught, "a poll that fails changes nothing and says nothing");
            }
            // Also reached after a failed request, so a lost connection is retried at the usual
            // interval and not in a tight loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(t.poll_interval_ms));
        }
        // All three conditions still hold when the time limit ended the loop. If one fails,
        // another step has already ended or replaced this poll, and it decides what the dialog
        // shows.
        if (!state.closed && generation == state.order_generation && state.polling) {
            state.polling = false;
            ui([self, generation] { self->mark_expired(generation); });
        }
    }
    void paid(int generation) {
        if (generation != state.order_generation) return;
        cancel_countdown();
        state.creating = false;
        state.cancelling = false;
        // With the id empty, tick stops, and a later create_order finds no previous order to
        // cancel; a paid order must not be sent to cancel_quietly.
        state.order_id.set("");
        state.out_trade_no.set(Value());
        state.expires_at.set(Value());
        hide_cancel_button();
        qr.show_message("支付成功\n余额已到账", GREEN, palette::font(18, "bold"));
        say("支付成功，余额已到账。", GREEN);
        pay_button->configure(
            {{"text", "支付成功"}, {"state", "disabled"}, {"fg_color", C(CARD3)}, {"text_color", C(TEXT2)}});
    }
    void recharging(int generation) {
        if (generation != state.order_generation) return;
        // The countdown goes on: its next tick writes over this line, and
        // the next poll writes it again.
        safe_configure(status, {{"text", "微信已确认付款，正在入账…"}, {"text_color", C(YELLOW)}});
        // Takes the cancel action away once the payment is confirmed; the disabled button serves
        // as a progress line.
        safe_configure(cancel_button, {{"text", "支付已确认 · 正在入账"},
                                       {"state", "disabled"},
                                       {"fg_color", C(CARD3)},
                                       {"text_color", C(MUTED)}});
    }
    void refresh_balance_after_paid() {
        try {
            // Taken before the requests start and handed back with their result. The answer of
            // apply_account_read then decides whether the wallets may be touched.
            const int read = panel->begin_account_read();
            Value me(billing_client::get_me());
            // The sidebar shows the wallets' total: the record from before the
            // payment goes too, or the entry would keep the old figure.
            Value wallets;
            try {
                wallets = Value(billing_client::get_wallets());
            } catch (const pavo_base::RuntimeError&) {
                // The total then comes from the account record alone.
            }
            auto self = shared_from_this();
            // Runs only while the dialog is open: a payment confirmed after
            // the user closed it changes nothing through this dialog.
            ui([self, read, me, wallets] {
                AuthPanel* p = self->panel;
                // If the wallets could not be read, the stored record is replaced by an empty one.
                // wallet_total_cny gives nothing for that, so the account label falls back on the
                // profile's balance.
                if (p->apply_account_read(read, me, wallets) && !wallets.is_dict()) p->set_wallets(Value());
                self->balance_head->configure({{"text", "当前服务余额  " + money(me)}});
            });
        } catch (const pavo_base::RuntimeError&) {
            // No account record: the success state stays with the old figures.
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "the success state stays with the old figures, unsaid");
        }
    }

    // ---- cancellation ----
    void cancel_current_order() {
        const std::string order_id = state.order_id.get();
        const int generation = state.order_generation;
        if (order_id.empty() || state.cancelling) return;
        // A new number outdates the answers and timers of earlier requests for the same order:
        // once it is 2, a late failure that carries 1 is ignored by stale.
        const int serial = ++state.cancel_serial;
        state.cancelling = true;
        // Polling and countdown rest while the request runs. The failure path below starts both
        // again.
        state.polling = false;
        cancel_countdown();
        safe_configure(
            cancel_button,
            {{"text", "正在取消订单…"}, {"state", "disabled"}, {"fg_color", C(CARD3)}, {"text_color", C(MUTED)}});
        safe_configure(status, {{"text", "正在取消当前微信支付订单…"}, {"text_color", C(MUTED)}});
        auto self = shared_from_this();
        try {
            // Gives the user the button back when the service is slow to answer. The timer does
            // not stop the request itself.
            win->window->after(panel->options().recharge.cancel_watchdog_ms,
                               [self, generation, serial] { self->cancel_timeout(generation, serial); });
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
        spawn([self, order_id, generation, serial] {
            try {
                billing_client::cancel_payment_order(Value(order_id));
                self->ui([self, generation, serial] {
                    if (self->stale(generation, serial)) return;
                    self->finish_cancelled_state(generation);
                });
            } catch (const std::exception& e) {
                pavo_base::report_error(e, [&](const std::exception& error) {
                    self->ui([self, generation, serial, message = std::string(error.what())] {
                        if (self->stale(generation, serial)) return;
                        // Has to be cleared before the button comes back, because
                        // cancel_current_order returns at once while it is set.
                        self->state.cancelling = false;
                        self->show_cancel_button();
                        // The countdown's first tick writes the status line at
                        // once; the failure goes over it until the next tick.
                        self->start_countdown(generation);
                        self->safe_configure(self->status,
                                             {{"text", "取消订单失败：" + message}, {"text_color", C(RED)}});
                        // The order is still open, and polling was stopped for the request.
                        // Without this call a payment made now would go unnoticed.
                        self->poll_order(generation);
                    });
                });
            }
        });
    }
    // Stricter than current: the answer must also belong to the latest cancel request of the
    // attempt.
    bool stale(int generation, int serial) const {
        return state.closed || generation != state.order_generation || serial != state.cancel_serial;
    }
    void cancel_timeout(int generation, int serial) {
        if (stale(generation, serial) || !state.cancelling) return;
        // Frees the button but leaves the serial as it is, so the late answer still passes stale
        // and a success still ends in finish_cancelled_state.
        state.cancelling = false;
        show_cancel_button();
        safe_configure(status, {{"text", "取消请求响应较慢，正在重新检查订单状态…"}, {"text_color", C(YELLOW)}});
        // poll_order does nothing while the flag is set, so it is cleared first to get a new
        // worker.
        state.polling = false;
        poll_order(generation);
    }
    void finish_cancelled_state(int expected_generation) {
        // Can be reached twice for one order: from the poll worker's CANCELLED answer and from the
        // reply to the cancel request. The first call moves the generation on, so the second one
        // returns here.
        if (state.closed || expected_generation != state.order_generation) return;
        clear_order_state(true);
        set_action_ready();
        qr.show_message("订单已取消\n可重新生成二维码", MUTED, palette::font(15, "bold"));
        safe_configure(status, {{"text", "订单已取消，可立即重新生成。"}, {"text_color", C(MUTED)}});
        try {
            win->window->update_idletasks();
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }

    // ---- checkout ----
    void load_checkout() {
        auto self = shared_from_this();
        spawn([self] {
            try {
                Value result = billing_client::get_checkout_info();
                if (!result.is_dict()) throw std::runtime_error("支付配置返回格式异常");
                MethodInfo found = method_info(result);
                if (!found.info) throw std::runtime_error("后台尚未开放微信支付");
                // Stored before the callback below enables the pay button, so the first order
                // already uses the method that was found.
                self->checkout.data.set(result);
                self->checkout.method.set(found.method);
                self->checkout.info.set(*found.info);
                self->ui([self] {
                    self->say("微信支付服务已连接。", GREEN);
                    self->set_action_ready();
                });
            } catch (const std::exception& e) {
                pavo_base::report_error(e, [&](const std::exception& error) {
                    self->ui([self, message = std::string(error.what())] {
                        self->say("支付配置加载失败：" + message, RED);
                    });
                });
                // A callback of its own, so the button is still marked unavailable if writing the
                // status line fails in the one before.
                self->ui([self] {
                    self->pay_button->configure(
                        {{"text", "支付服务不可用"}, {"state", "disabled"}, {"fg_color", C(CARD3)}});
                });
            }
        });
    }

    void build();
};

std::shared_ptr<ctk::CTkButton> neutral_button(ctk::Widget& parent, const std::string& text, int height, int radius,
                                               const ctk::Font& font) {
    return ctk::CTkButton::create(parent, {{"text", text},
                                           {"height", height},
                                           {"corner_radius", radius},
                                           {"fg_color", C(CARD2)},
                                           {"hover_color", C(CARD4)},
                                           {"border_width", 1},
                                           {"border_color", C(BORDER)},
                                           {"text_color", C(TEXT2)},
                                           {"font", font}});
}

void RechargeDialog::build() {
    auto& body = *win->body;
    body.grid_columnconfigure(0, {{"weight", 1}});
    // The dialog owns its widgets, so a command holding a strong share of the dialog would form a
    // cycle and neither would be freed. The with helper locks the weak pointer per call and does
    // nothing once the dialog is gone.
    std::weak_ptr<RechargeDialog> weak = shared_from_this();
    auto with = [weak](auto fn) {
        return [weak, fn] {
            if (auto self = weak.lock()) fn(*self);
        };
    };
    // Sends the window's own close button through close_dialog, so the flags are set and the timer
    // is cancelled before the window is destroyed.
    win->window->protocol("WM_DELETE_WINDOW", with([](RechargeDialog& d) { d.close_dialog(); }));
    ctk::CTkLabel::create(body, {{"text", "账户充值"}, {"font", palette::font(20, "bold")}, {"text_color", C(TEXT)}})
        ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{10, 4}}});
    const Value me = panel->app().account().me().empty() ? Value() : Value(panel->app().account().me());
    balance_head = ctk::CTkLabel::create(
        body, {{"text", "当前 AI 模型余额  " + money(me)}, {"font", palette::font(11)}, {"text_color", C(MUTED)}});
    balance_head->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{0, 14}}});
    ctk::CTkLabel::create(body,
                          {{"text", "选择充值金额"}, {"font", palette::font(11, "bold")}, {"text_color", C(TEXT2)}})
        ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{0, 8}}});
    auto amount_box = ctk::CTkFrame::create(body, {{"fg_color", "transparent"}});
    amount_box->pack({{"fill", "x"}, {"padx", 24}});
    for (int c = 0; c < 3; ++c) amount_box->grid_columnconfigure(c, {{"weight", 1}});
    const char* amounts[] = {"0.01", "10", "30", "50", "100", "200"};
    for (int i = 0; i < 6; ++i) {
        const std::string amount = amounts[i];
        auto button = use_full_ctk_canvas(ctk::CTkButton::create(
            *amount_box, {{"text", "¥" + amount},
                          {"height", 42},
                          {"corner_radius", 12},
                          {"fg_color", C(CARD2)},
                          {"hover_color", C(CARD4)},
                          {"border_width", 1},
                          {"border_color", C(BORDER)},
                          {"text_color", C(TEXT2)},
                          {"font", palette::font(11, "bold")},
                          {"command", ctk::Command(with([amount](RechargeDialog& d) { d.choose_amount(amount); }))}}));
        // Six presets make two rows of three: index 4, ¥100, lands in row 1, column 1.
        button->grid({{"row", i / 3}, {"column", i % 3}, {"sticky", "ew"}, {"padx", 4}, {"pady", 4}});
        amount_buttons.emplace_back(button, amount);
    }
    auto custom_row = ctk::CTkFrame::create(body, {{"fg_color", "transparent"}});
    custom_row->pack({{"fill", "x"}, {"padx", 24}, {"pady", ctk::Pad{10, 12}}});
    ctk::CTkLabel::create(
        *custom_row,
        {{"text", "自定义"}, {"width", 70}, {"anchor", "w"}, {"font", palette::font(10)}, {"text_color", C(MUTED)}})
        ->pack({{"side", "left"}});
    custom_entry = ctk::CTkEntry::create(*custom_row, {{"height", 38},
                                                       {"corner_radius", 11},
                                                       {"fg_color", C(CARD2)},
                                                       {"border_color", C(BORDER)},
                                                       {"text_color", C(TEXT)},
                                                       {"placeholder_text", "输入人民币充值金额"},
                                                       {"font", palette::font(11)}});
    custom_entry->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}});
    // Key release comes after the entry has taken the key, so get() in custom_changed returns the
    // new text.
    custom_entry->bind("<KeyRelease>",
                       [on_key = with([](RechargeDialog& d) { d.custom_changed(); })](const tk::Event&) { on_key(); });
    status = ctk::CTkLabel::create(body, {{"text", "正在连接微信支付服务…"},
                                          {"font", palette::font(10)},
                                          {"text_color", C(MUTED)},
                                          {"wraplength", 515},
                                          {"justify", "left"}});
    status->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{0, 8}}});
    pay_button = ctk::CTkButton::create(body, {{"text", "正在连接支付服务…"},
                                               {"height", 48},
                                               {"corner_radius", 14},
                                               {"fg_color", C(CARD3)},
                                               {"hover_color", C(CARD4)},
                                               {"text_color", C(TEXT2)},
                                               {"font", palette::font(12, "bold")},
                                               {"state", "disabled"}});
    pay_button->pack({{"fill", "x"}, {"padx", 24}, {"pady", ctk::Pad{0, 12}}});
    // Must be built before the hint and the cancel button are packed, because both are placed
    // relative to its frame.
    qr.build(body);
    qr.show_message("生成后可使用微信扫码支付", DIM, palette::font(11));
    // Created but not packed: its row appears when show_cancel_button puts it above the QR panel.
    cancel_button = neutral_button(body, "取消订单", 40, 12, palette::font(10, "bold"));
    cancel_button->configure({{"state", "disabled"}});
    // The hint is packed from the bottom ahead of the QR panel, so it keeps
    // its line when the panel has less room than it asks for.
    auto hint = ctk::CTkLabel::create(body, {{"text", "二维码有效期 5 分钟；支付成功后会自动刷新余额。"},
                                             {"font", palette::font(9)},
                                             {"text_color", C(DIM)}});
    tk::call({"pack", hint->path(), "-side", "bottom", "-anchor", "w", "-padx", 24, "-pady",
              std::vector<std::string>{"0", "8"}, "-before", qr.frame()->path()});
    cancel_button->configure({{"command", ctk::Command(with([](RechargeDialog& d) { d.cancel_current_order(); }))}});
    pay_button->configure({{"command", ctk::Command(with([](RechargeDialog& d) { d.create_order(); }))}});
    // Sets the default and lights its button. The pay button keeps its connecting text, because
    // service_ready is still false here.
    choose_amount("10");
    // A work area shorter than the dialog's size (a panel, a small screen).
    fit_to_work_area();
    // Comes last, so the widgets its callbacks write to are complete and fitted.
    load_checkout();
}

} // namespace

void open_recharge_dialog(AuthPanel& panel) {
    auto d = std::make_shared<RechargeDialog>();
    d->panel = &panel;
    // It fits itself to the work area (the QR panel gives up its margins).
    d->win = dialog::make_modal(panel.owner_path(), "充值", "570x760", {}, false, {}, dialog::Overflow::caller_fits);
    // The window keeps its dialog alive; workers and posted callbacks hold
    // their own share.
    static std::set<std::shared_ptr<RechargeDialog>> open;
    open.insert(d);
    // Erasing the entry can release the last share and with it the widgets, so it waits until Tk
    // is idle and the destroy handling has returned. The handler holds a weak pointer, so it does
    // not keep the dialog alive itself.
    d->win->window->handle().on_destroy([weak = std::weak_ptr<RechargeDialog>(d)] {
        tk::after_idle([weak] {
            if (auto self = weak.lock()) open.erase(self);
        });
    });
    // Needs the shared_ptr and win in place: build calls shared_from_this and packs its rows into
    // win's body.
    d->build();
}

} // namespace pavo_app::account

/*
 * Shows the account's two wallet balances, moves money between them, and leads on to recharge and
 * sign-out. One WalletsDialog record is shared by the button commands, the workers and the
 * closures they post, so it stays valid after the window closes. Workers make the network calls
 * and hand results back through panel.post, where the widgets are changed. Each refresh or
 * transfer takes a read number before its worker starts, and its figures are drawn only if
 * apply_account_read accepts that number. install_recharge_entry hooks the dialog into the account
 * panel.
 */
#include "pavo_app/account/wallets_dialog.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <openssl/rand.h>

#include <cstdio>

#include "billing_client/account.h"
#include "billing_client/auth.h"
#include "billing_client/wallets.h"
#include "pavo_app/account/auth_panel.h"
#include "pavo_app/account/display.h"
#include "pavo_app/dialog/modal.h"
#include "pavo_app/account/palette.h"
#include "pavo_app/account/recharge_dialog.h"
#include "pavo_base/decimal.h"
#include "pavo_base/text.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::account {

using pavo_base::Decimal;
using pavo_base::Dict;
using pavo_base::Value;

namespace {

// The widgets and state one dialog's callbacks and workers share.
struct WalletsDialog {
    std::shared_ptr<dialog::ModalDialog> win;
    std::shared_ptr<ctk::CTkLabel> ai_label, media_label, total_label, status;
    std::shared_ptr<ctk::CTkEntry> amount_entry;
    std::vector<std::shared_ptr<ctk::CTkButton>> transfer_buttons;
    // True while a transfer is running; refresh and transfer both return at once then. A refresh
    // does not set it, so a transfer may start while a refresh is still being read.
    bool busy = false;

    // Needs win to be set; a widget that was not built yet (null) counts as not alive, so
    // configure skips it.
    bool alive(const std::shared_ptr<ctk::Widget>& w) const { return win->exists() && w && w->exists(); }
    void configure(const std::shared_ptr<ctk::Widget>& w, const ctk::Options& o) const {
        if (!alive(w)) return;
        try {
            w->configure(o);
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }
    void say(const std::string& text, std::string_view colour) const {
        configure(status, {{"text", text}, {"text_color", C(colour)}});
    }
    // The flag changes even when the window is gone, since configure then passes over the buttons.
    void set_busy(bool value) {
        busy = value;
        for (auto& b : transfer_buttons) configure(b, {{"state", value ? "disabled" : "normal"}});
    }
};

std::string cny(const Value& v) {
    return money_value(v);
}

// The reply's own total wins whenever the key is present, whatever it holds. Without it, an AI
// balance of 12.5 and a missing media wallet give 12.5.
Value total_of(const Value& payload) {
    if (const auto* d = payload.if_dict(); d && d->contains("total_balance_cny")) return d->get("total_balance_cny");
    // The sum of what each wallet shows (an unreadable one shows ¥0.00).
    return Value(money_figure(wallet_value(payload, "ai")).value_or(0.0) +
                 money_figure(wallet_value(payload, "media")).value_or(0.0));
}

// The dialog's figures, all three from one answer.
void draw_wallets(const std::shared_ptr<WalletsDialog>& d, const Value& payload) {
    // An answer that is no object leaves the figures already on screen.
    if (!payload.is_dict()) return;
    d->configure(d->ai_label, {{"text", cny(wallet_value(payload, "ai"))}});
    d->configure(d->media_label, {{"text", cny(wallet_value(payload, "media"))}});
    d->configure(d->total_label, {{"text", cny(total_of(payload))}});
}

// Reads both wallets and the profile on a worker, then draws them in a posted closure. The panel
// is captured by reference and must outlive that work; d is shared and keeps itself alive. With
// the dialog closed the panel still gets the new figures, and only the widget updates are skipped.
void refresh(AuthPanel& panel, const std::shared_ptr<WalletsDialog>& d, const std::string& success = "余额已刷新。") {
    if (d->busy) return;
    d->say("正在刷新双钱包余额…", MUTED);
    // Taken before the worker starts, so the number follows the order in which reads were begun,
    // not the order in which they finish.
    const int read = panel.begin_account_read();
    panel.run_worker([&panel, d, success, read] {
        try {
            // Both calls must succeed: if the profile read throws, the wallets just read are
            // dropped too and the old figures stay.
            Value wallets(billing_client::get_wallets());
            Value me(billing_client::get_me());
            panel.post([&panel, d, wallets, me, success, read] {
                // A transfer that started later and finished first shows newer figures.
                if (!panel.apply_account_read(read, me, wallets)) return;
                draw_wallets(d, wallets);
                d->say(success, GREEN);
            });
        } catch (const std::exception& e) {
            pavo_base::report_error(e, [&](const std::exception& error) {
                // The text is copied into the closure because the exception is gone by the time
                // the closure runs.
                panel.post([d, text = std::string(error.what())] { d->say("刷新失败：" + text, RED); });
            });
        }
    });
}

// What the user typed in its compatibility form (NFKC): a Chinese input
// method's full-width digits, point and signs ("１０．５") are the ASCII ones.
std::string compatibility_form(const std::string& typed) {
    // ICU calls do nothing when handed a status that already holds a failure, so it has to start
    // at U_ZERO_ERROR. On a failure the typed text goes on unchanged and the decimal parser judges
    // it.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || !nfkc) return typed;
    const icu::UnicodeString normal = nfkc->normalize(icu::UnicodeString::fromUTF8(typed), status);
    if (U_FAILURE(status)) return typed;
    std::string out;
    normal.toUTF8String(out);
    return out;
}

// Checks the amount first, while nothing is locked, then sends it from a worker. The direction
// string goes to the billing call as it is and also picks the label used in the progress and
// success messages; any value other than "sub2_to_new" is worded as a move back to the AI balance.
void transfer(AuthPanel& panel, const std::shared_ptr<WalletsDialog>& d, const std::string& direction) {
    if (d->busy) return;
    // The amount is an exact decimal: what the user typed is what is sent.
    auto amount = Decimal::parse(compatibility_form(d->amount_entry->get()));
    // Unreadable text, an empty field, 0 and -5 all end here with the same hint, before the
    // buttons are disabled.
    if (!amount || *amount <= Decimal()) return d->say("请输入大于 0 的划转金额。", YELLOW);
    // The limit itself is allowed: 1000000 passes and 1000000.01 is refused.
    if (*amount > Decimal::from_int(1000000)) return d->say("单笔划转金额过大。", YELLOW);
    const std::string label = direction == "sub2_to_new" ? "转到媒体模型余额" : "转回 AI 模型余额";
    d->set_busy(true);
    d->say("正在" + label + "…", MUTED);
    const std::string key = transfer_idempotency_key(direction);
    const std::string amount_text = amount->to_string();
    const int read = panel.begin_account_read();
    panel.run_worker([&panel, d, direction, amount_text, key, label, read] {
        try {
            Value result(billing_client::transfer_wallet_balance(direction, amount_text, key));
            Value me(billing_client::get_me());
            // A transfer reply that carries the wallets saves a second request. The whole reply is
            // kept, not its inner object, because wallet_value and total_of look for "wallets" and
            // the total at the top level.
            Value wallets = result.get("wallets").is_dict() ? result : Value(billing_client::get_wallets());
            panel.post([&panel, d, me, wallets, label, read] {
                // Unlocking the buttons and reporting success do not depend on the read number;
                // only the figures are held back when a newer read has already been applied.
                d->set_busy(false);
                if (d->alive(d->amount_entry)) d->amount_entry->delete_text(0);
                if (panel.apply_account_read(read, me, wallets)) draw_wallets(d, wallets);
                d->say(label + "成功。", GREEN);
            });
        } catch (const std::exception& e) {
            pavo_base::report_error(e, [&](const std::exception& error) {
                panel.post([d, text = std::string(error.what())] {
                    d->set_busy(false);
                    d->say("划转失败：" + text, RED);
                    // The amount stays for another try.
                    if (d->alive(d->amount_entry)) d->amount_entry->focus_set();
                });
            });
        }
    });
}

} // namespace

// For {"wallets": {"ai": {"balance_cny": 12.5}}} the name "ai" gives 12.5. A wallet that is
// missing, is no object or lacks the key gives 0.0; a balance that is present is returned as it
// stands, even when unreadable, and callers format or parse it.
Value wallet_value(const Value& payload, const std::string& name) {
    Value wallet = payload.get("wallets").get(name);
    if (!wallet.is_dict()) return 0.0;
    const auto* d = wallet.if_dict();
    return d->contains("balance_cny") ? d->get("balance_cny") : Value(0.0);
}

// Builds a fixed prefix, the direction and 16 random bytes as 32 lower-case hex digits without
// dashes. Throws when the random generator fails, so callers get no key at all then.
std::string transfer_idempotency_key(const std::string& direction) {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("随机数不可用");
    // Keeps the low four bits and sets the high four to 4: 0xAB becomes 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    // Keeps the low six bits and sets the top two to binary 10: 0xC5 becomes 0x85.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // variant 1
    std::string hex;
    // Two hex digits and the terminating zero.
    char buf[3];
    for (unsigned char c : b) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    return "pavo-desktop-" + direction + "-" + hex;
}

namespace {

// The dialog's figures: the account, the two balances and their total, the
// cached ones at once (the AI balance from the profile while none is cached).
void build_balances(AuthPanel& panel, const std::shared_ptr<WalletsDialog>& d, ctk::CTkFrame& body) {
    auto box = ctk::CTkFrame::create(
        body, {{"fg_color", C(CARD)}, {"corner_radius", 14}, {"border_width", 1}, {"border_color", C(BORDER)}});
    box->pack({{"fill", "x"}, {"padx", 24}, {"pady", ctk::Pad{0, 14}}});
    box->grid_columnconfigure(1, {{"weight", 1}});
    // Adds one line and returns its value label, so that the caller can keep the ones draw_wallets
    // rewrites later. The account line is not kept, as no refresh changes it.
    auto row = [&](int index, const std::string& label, const std::string& value, std::string_view colour) {
        ctk::CTkLabel::create(
            *box,
            {{"text", label}, {"width", 104}, {"anchor", "w"}, {"font", palette::font(10)}, {"text_color", C(MUTED)}})
            ->grid({{"row", index}, {"column", 0}, {"sticky", "w"}, {"padx", ctk::Pad{16, 8}}, {"pady", 8}});
        auto v = ctk::CTkLabel::create(
            *box, {{"text", value}, {"anchor", "e"}, {"font", palette::font(11, "bold")}, {"text_color", C(colour)}});
        v->grid({{"row", index}, {"column", 1}, {"sticky", "ew"}, {"padx", ctk::Pad{0, 16}}, {"pady", 8}});
        return v;
    };
    const window::AccountAccess& access = panel.app().account();
    const Value me = access.me().empty() ? Value(Dict()) : Value(access.me());
    const Value cached = panel.wallets();
    const bool has_cached = cached.is_dict();
    Value initial_ai = has_cached ? wallet_value(cached, "ai") : Value(0.0);
    // Without cached wallets the profile's balance stands in, but only if it can be read as money;
    // an empty or unreadable one leaves the AI figure at zero until the first refresh.
    if (!has_cached) {
        Value own = me.get("balance_cny");
        if (pavo_base::truthy(own) && money_figure(own)) initial_ai = own;
    }
    row(0, "账号", phone_text(me), TEXT2);
    d->ai_label = row(1, "AI 模型余额", cny(initial_ai), GREEN);
    d->media_label = row(2, "媒体模型余额", has_cached ? cny(wallet_value(cached, "media")) : "读取中…", MEDIA_BLUE);
    d->total_label = row(3, "总余额", has_cached ? cny(total_of(cached)) : "读取中…", TEXT);
}

// The transfer card: the amount and the two directions; the status line under it.
void build_transfer(AuthPanel& panel, const std::shared_ptr<WalletsDialog>& d, ctk::CTkFrame& body) {
    // The commands run long after this function returns, so they copy this pointer; the panel has
    // to outlive the dialog.
    AuthPanel* p = &panel;
    auto transfer_box = wallet::use_full_ctk_canvas(ctk::CTkFrame::create(
        body, {{"fg_color", C(CARD)}, {"corner_radius", 14}, {"border_width", 1}, {"border_color", C(BORDER)}}));
    transfer_box->pack({{"fill", "x"}, {"padx", 24}, {"pady", ctk::Pad{0, 12}}});
    transfer_box->grid_columnconfigure(0, {{"weight", 1}});
    transfer_box->grid_columnconfigure(1, {{"weight", 1}});
    ctk::CTkLabel::create(*transfer_box,
                          {{"text", "余额划转"}, {"font", palette::font(11, "bold")}, {"text_color", C(TEXT2)}})
        ->grid(
            {{"row", 0}, {"column", 0}, {"columnspan", 2}, {"sticky", "w"}, {"padx", 16}, {"pady", ctk::Pad{14, 8}}});
    d->amount_entry = wallet::use_full_ctk_canvas(
        ctk::CTkEntry::create(*transfer_box, {{"height", 38},
                                              {"corner_radius", 11},
                                              {"fg_color", C(CARD2)},
                                              {"border_color", C(BORDER)},
                                              {"placeholder_text", "输入人民币金额，例如 10"}}));
    d->amount_entry->grid(
        {{"row", 1}, {"column", 0}, {"columnspan", 2}, {"sticky", "ew"}, {"padx", 16}, {"pady", ctk::Pad{0, 10}}});
    // Created here but packed at the end of the function: pack order puts it below the transfer
    // card and above the buttons that build_actions adds next.
    d->status = ctk::CTkLabel::create(body, {{"text", "正在读取双钱包余额…"},
                                             {"font", palette::font(10)},
                                             {"text_color", C(MUTED)},
                                             {"wraplength", 480},
                                             {"justify", "left"}});
    auto to_media =
        ctk::CTkButton::create(*transfer_box, {{"text", "转到媒体模型"},
                                               {"height", 36},
                                               {"corner_radius", 11},
                                               {"fg_color", C(ACCENT)},
                                               {"hover_color", C(ACCENT_HOVER)},
                                               {"text_color", C(INK)},
                                               {"font", palette::font(10, "bold")},
                                               {"command", ctk::Command([p, d] { transfer(*p, d, "sub2_to_new"); })}});
    to_media->grid({{"row", 2}, {"column", 0}, {"sticky", "ew"}, {"padx", ctk::Pad{16, 5}}, {"pady", ctk::Pad{0, 14}}});
    auto to_ai =
        ctk::CTkButton::create(*transfer_box, {{"text", "转回 AI 模型"},
                                               {"height", 36},
                                               {"corner_radius", 11},
                                               {"fg_color", C(CARD3)},
                                               {"hover_color", C(CARD4)},
                                               {"font", palette::font(10, "bold")},
                                               {"command", ctk::Command([p, d] { transfer(*p, d, "new_to_sub2"); })}});
    to_ai->grid({{"row", 2}, {"column", 1}, {"sticky", "ew"}, {"padx", ctk::Pad{5, 16}}, {"pady", ctk::Pad{0, 14}}});
    wallet::use_full_ctk_canvas(to_media);
    wallet::use_full_ctk_canvas(to_ai);
    // set_busy disables exactly the buttons in this list, so a further transfer button has to be
    // added here too.
    d->transfer_buttons = {to_media, to_ai};
    d->status->pack({{"anchor", "w"}, {"padx", 24}});
}

// Recharge, refresh and sign-out.
void build_actions(AuthPanel& panel, const std::shared_ptr<WalletsDialog>& d, ctk::CTkFrame& body) {
    AuthPanel* p = &panel;
    auto actions = ctk::CTkFrame::create(body, {{"fg_color", "transparent"}});
    actions->pack({{"fill", "x"}, {"padx", 24}, {"pady", ctk::Pad{12, 0}}});
    ctk::CTkButton::create(*actions, {{"text", "充值到 AI 模型余额"},
                                      {"height", 36},
                                      {"corner_radius", 12},
                                      {"fg_color", C(ACCENT)},
                                      {"hover_color", C(ACCENT_HOVER)},
                                      {"text_color", C(INK)},
                                      {"font", palette::font(10, "bold")},
                                      {"command", ctk::Command([p, d] {
                                           // The recharge dialog is opened from the panel and
                                           // needs nothing from this window, which can therefore
                                           // close first.
                                           d->win->destroy();
                                           open_recharge_dialog(*p);
                                       })}})
        ->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", ctk::Pad{0, 8}}});
    // This button stays enabled during a transfer; a press then has no effect because refresh
    // returns while busy is set.
    ctk::CTkButton::create(*actions, {{"text", "刷新余额"},
                                      {"height", 36},
                                      {"corner_radius", 12},
                                      {"fg_color", C(CARD3)},
                                      {"hover_color", C(CARD4)},
                                      {"command", ctk::Command([p, d] { refresh(*p, d); })}})
        ->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}});
    ctk::CTkButton::create(body, {{"text", "退出登录"},
                                  {"height", 34},
                                  {"corner_radius", 12},
                                  {"fg_color", C(DANGER)},
                                  {"hover_color", C(DANGER_HOVER)},
                                  {"text_color", C(DANGER_TEXT)},
                                  {"command", ctk::Command([p, d] {
                                       // The window leaves the account even if the stored login resists.
                                       p->sign_out(AuthPanel::StoredLogin::may_resist);
                                       // Reached only once sign_out has returned; an exception
                                       // from it would leave this window open.
                                       d->win->destroy();
                                   })}})
        ->pack({{"fill", "x"}, {"padx", 24}, {"pady", ctk::Pad{12, 0}}});
}

} // namespace

// The window must exist before the build steps, because they place their widgets in its body and
// WalletsDialog::alive looks through win. The steps pack from top to bottom, so their order is the
// order on screen.
void show_wallets_dialog(AuthPanel& panel) {
    auto d = std::make_shared<WalletsDialog>();
    d->win = dialog::make_modal(panel.owner_path(), "账户", "540x650", {}, false);
    auto& body = *d->win->body;
    ctk::CTkLabel::create(body, {{"text", "账户与余额"}, {"font", palette::font(20, "bold")}, {"text_color", C(TEXT)}})
        ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{10, 4}}});
    ctk::CTkLabel::create(
        body,
        {{"text", "充值先进入 AI 模型余额，可随时双向划转。"}, {"font", palette::font(10)}, {"text_color", C(MUTED)}})
        ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{0, 12}}});
    build_balances(panel, d, body);
    build_transfer(panel, d, body);
    build_actions(panel, d, body);
    // The first refresh comes after a configurable delay and replaces the cached figures. If the
    // user has started a transfer by then, it returns without reading, and the transfer brings the
    // new figures itself.
    AuthPanel* p = &panel;
    // Runs even when the dialog was closed: the window's figures still update.
    panel.later(panel.options().wallets.first_refresh_ms, [p, d] { refresh(*p, d); });
}

void install_recharge_entry(window::WindowExtensions& window) {
    AuthPanel* panel = auth_panel(window);
    // Needs the account panel to be attached to the window already.
    if (!panel) throw std::runtime_error("no account panel");
    // A second installation changes nothing and says nothing.
    if (panel->slots.recharge_entry) return;
    panel->slots.recharge_entry = true;
    // The slot belongs to the panel that the closure points to. Each call builds a new dialog with
    // its own record.
    panel->slots.show_account_dialog = [panel] { show_wallets_dialog(*panel); };
    std::printf("[pavo-recharge-entry-v15-payment-qr] installed\n");
    // Flushed so that the line appears at once even when stdout is a pipe or a file and is
    // buffered.
    std::fflush(stdout);
}

} // namespace pavo_app::account

/*
 * Draws the account entry in the sidebar and the dialogs for sign-in, registration, password reset
 * and account details. A dialog reads its fields on the window thread, hands copies to a worker
 * through run_worker, and the worker sends its outcome back through post(), which drops it once
 * the panel is closed. Sign-in and registration both end in signed_in(), which stores the profile
 * and swaps the dialog for the account's. Profile reads carry numbers, so an answer that arrives
 * late can't replace a newer one or bring back an account that has signed out.
 */
#include "pavo_app/account/auth_panel.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "pavo_jobs/executor.h"
#include "billing_client/account.h"
#include "billing_client/auth.h"
#include "billing_client/settings.h"
#include "billing_client/wallets.h"
#include "pavo_app/account/display.h"
#include "pavo_app/window/chrome.h"
#include "pavo_app/account/palette.h"
#include "pavo_base/text.h"
#include "pavo_security/auth_validation.h"
#include "pavo_security/secret_store.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "tk/ui.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::account {

using pavo_base::Dict;
using pavo_base::trimmed;
using pavo_base::Value;

namespace {

// Strips a copy for the test alone; callers go on with the text as typed, which matters for
// passwords.
bool blank(const std::string& text) {
    return pavo_base::strip(text).empty();
}

void set_status(const std::shared_ptr<ctk::CTkLabel>& status, const std::string& text, std::string_view colour) {
    // Outcomes can arrive after the dialog was closed, when the label object still exists but its
    // widget doesn't.
    if (!status || !status->exists()) return;
    status->configure({{"text", text}, {"text_color", C(colour)}});
    // A message that wraps to more lines makes the dialog taller rather than
    // push its last row off the bottom.
    dialog::grow_to_content(tk::call({"winfo", "toplevel", status->path()}).str());
}

// A dialog's status line: it wraps at the width between the body's margins
// of 24, so a long message (a service's error) is read whole, never cut at
// either side.
std::shared_ptr<ctk::CTkLabel> status_line(ctk::Widget& body, const std::string& text, std::string_view colour) {
    auto status = ctk::CTkLabel::create(
        body,
        {{"text", text}, {"font", palette::font(10)}, {"text_color", C(colour)}, {"anchor", "w"}, {"justify", "left"}});
    status->pack({{"anchor", "w"}, {"padx", 24}});
    // The handler belongs to the body, so it holds the label weakly and does nothing once the
    // label is gone.
    std::weak_ptr<ctk::CTkLabel> weak = status;
    body.bind(
        "<Configure>",
        [weak](const tk::Event& e) {
            auto label = weak.lock();
            if (!label || !label->exists()) return;
            // The event gives real pixels, while wraplength is set in unscaled units. At a scaling
            // of 1.5 a body 660 pixels wide gives 440, less the two margins 392. The result is at
            // least 1, because Tk takes 0 to mean no wrapping.
            const double scale = ctk::widget_scaling() > 0 ? ctk::widget_scaling() : 1.0;
            const int wrap = std::max(1, static_cast<int>(e.width / scale) - 2 * 24);
            // A new wrap length can change the layout and raise this event again; setting it just
            // when it differs lets that settle.
            if (ctk::opt_int("wraplength", label->cget("wraplength")) != wrap) label->configure({{"wraplength", wrap}});
        },
        true);
    return status;
}

// The store's own words are English and name no file: its failures are said
// in the store's Chinese sentence, with the cause and what to do.
std::string error_text(const std::exception& e) {
    return pavo_security::secret_store_error_text(e);
}

// The account's dialogs share these buttons' looks.
ctk::Options action_button(const std::string& text, std::string_view fill, std::string_view hover,
                           std::function<void()> command, int height = 36) {
    ctk::Options options{
        {"text", text},        {"height", height},        {"corner_radius", 12},
        {"fg_color", C(fill)}, {"hover_color", C(hover)}, {"command", ctk::Command(std::move(command))}};
    // The widget layer's light text on the pale accent reads like a disabled
    // button (hardly more contrast than its disabled grey): the accent
    // buttons write in the panel's dark colour, and only a disabled one is light.
    if (fill == ACCENT) {
        options.emplace_back("text_color", C(PANEL));
        options.emplace_back("text_color_disabled", C(TEXT2));
    }
    return options;
}

// A link of height 32 gets the smaller corner radius 10, any other height gets 12.
ctk::Options link_button(const std::string& text, std::function<void()> command, int height) {
    return {{"text", text},
            {"height", height},
            {"corner_radius", height == 32 ? 10 : 12},
            {"fg_color", "transparent"},
            {"hover_color", C(CARD3)},
            {"text_color", C(MUTED)},
            {"command", ctk::Command(std::move(command))}};
}

// A send-code button that follows the resend cooldown of the address typed.
struct CodeSender {
    // Sent to the service with the request and, together with the address, the key of the
    // cooldown: a code sent for registration doesn't hold up one for a password reset.
    std::string purpose;
    std::string idle_text;
    std::string sent_text;
    std::string sending_text; // the status line while a code request runs; empty leaves it
    std::shared_ptr<dialog::ModalDialog> dialog;
    std::shared_ptr<ctk::CTkEntry> email, code;
    std::shared_ptr<ctk::CTkButton> button;
    std::shared_ptr<ctk::CTkLabel> status;
    // Atomic, because the worker clears it while the window thread reads it.
    std::shared_ptr<std::atomic<bool>> sending = std::make_shared<std::atomic<bool>>(false);
    pavo_security::VerificationCooldownStore cooldowns;

    // Shows the first state that applies: a request under way, then a running cooldown, then idle.
    // With 42 seconds left the button reads "重新发送（42s）". The address is read afresh from the
    // field, so typing another one can free the button at the next tick.
    void refresh() {
        if (!dialog->exists() || !button->exists()) return;
        const auto left = cooldowns.remaining(purpose, email->get());
        if (*sending) button->configure({{"text", "正在发送..."}, {"state", "disabled"}});
        else if (left > 0)
            button->configure({{"text", "重新发送（" + std::to_string(left) + "s）"}, {"state", "disabled"}});
        else button->configure({{"text", idle_text}, {"state", "normal"}});
    }
    // Calls itself again every second until the dialog is gone. It needs the button to exist, and
    // one call per dialog is enough, since each call starts a chain of its own.
    void keep_refreshing(const std::shared_ptr<CodeSender>& self) {
        if (!dialog->exists()) return;
        refresh();
        // The waiting timer must not keep the sender alive, and with it the dialog it holds.
        std::weak_ptr<CodeSender> weak = self;
        dialog->window->after(1000, [weak] {
            if (auto s = weak.lock()) s->keep_refreshing(s);
        });
    }
    void send(AuthPanel& panel, const std::shared_ptr<CodeSender>& self) {
        const std::string address = trimmed(email->get());
        // Repeats what the button's disabled state expresses, because that state is refreshed once
        // a second: right after the address changes, the button can still look free although the
        // new address is cooling down.
        if (*sending || cooldowns.remaining(purpose, address) > 0) return;
        if (!pavo_security::is_email(address)) return set_status(status, "请输入有效的邮箱地址。", YELLOW);
        *sending = true;
        // Shows the sending state at once instead of at the next tick.
        refresh();
        if (!sending_text.empty()) set_status(status, sending_text, MUTED);
        // The address goes along by value, so the code is requested and the cooldown started for
        // the address that was checked, whatever is typed meanwhile.
        panel.run_worker([&panel, self, address] {
            try {
                billing_client::send_email_code(address, self->purpose);
                // Comes after the request succeeded; a failed one starts no cooldown and can be
                // repeated at once.
                self->cooldowns.start(self->purpose, address);
                panel.post([self] {
                    if (!self->dialog->exists()) return;
                    // Empties the code field, so that a code from an earlier message isn't
                    // submitted by mistake.
                    self->code->delete_text(0);
                    set_status(self->status, self->sent_text, GREEN);
                });
            } catch (const std::exception& e) {
                pavo_base::report_error(e, [&](const std::exception& error) {
                    // The message is made into text here, on the worker, because the exception no
                    // longer exists when the posted function runs.
                    panel.post(
                        [self, text = error_text(error)] { set_status(self->status, "发送失败：" + text, RED); });
                });
            }
            *self->sending = false;
            // The flag is cleared on success and failure alike before this, so the button goes
            // straight to the countdown or back to its idle text.
            panel.post([self] { self->refresh(); });
        });
    }
};

std::shared_ptr<CodeSender> code_sender(AuthPanel& panel, const std::string& purpose, const std::string& idle_text,
                                        const std::string& sent_text, const std::shared_ptr<dialog::ModalDialog>& d,
                                        const std::shared_ptr<ctk::CTkEntry>& email,
                                        const std::shared_ptr<ctk::CTkEntry>& code,
                                        const std::shared_ptr<ctk::CTkLabel>& status, ctk::Widget& row) {
    // The sender is filled before its button is made, since the button's command captures it.
    // Texts that differ between dialogs are passed in; sending_text stays empty unless the caller
    // sets it afterwards.
    auto sender = std::make_shared<CodeSender>();
    sender->purpose = purpose;
    sender->idle_text = idle_text;
    sender->sent_text = sent_text;
    sender->dialog = d;
    sender->email = email;
    sender->code = code;
    sender->status = status;
    AuthPanel* p = &panel;
    // The button's command holds the sender until the button goes with its dialog.
    sender->button =
        ctk::CTkButton::create(row, action_button(idle_text, CARD3, CARD4, [p, sender] { sender->send(*p, sender); }));
    sender->button->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", ctk::Pad{0, 8}}});
    return sender;
}

// A dialog's heading and the frame its fields go in.
std::shared_ptr<ctk::CTkFrame> heading_and_form(ctk::Widget& body, const std::string& heading) {
    ctk::CTkLabel::create(body, {{"text", heading}, {"font", palette::font(20, "bold")}, {"text_color", C(TEXT)}})
        ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{10, 10}}});
    auto form = ctk::CTkFrame::create(body, {{"fg_color", C(PANEL)}});
    form->pack({{"fill", "x"}, {"padx", 24}});
    return form;
}

// The status line under the fields and the row of the dialog's two buttons.
std::pair<std::shared_ptr<ctk::CTkLabel>, std::shared_ptr<ctk::CTkFrame>> status_and_row(ctk::Widget& body) {
    auto status = status_line(body, "", MUTED);
    // Packed below the status line, so a message that wraps moves the buttons down, and set_status
    // then lets the dialog grow to keep them visible.
    auto row = ctk::CTkFrame::create(body, {{"fg_color", "transparent"}});
    row->pack({{"fill", "x"}, {"padx", 24}, {"pady", ctk::Pad{18, 0}}});
    return {status, row};
}

// A command that closes this dialog and opens another in its place.
std::function<void()> replacing(const std::weak_ptr<dialog::ModalDialog>& weak, std::function<void()> open_next) {
    // Closes first and opens second, so the two modal dialogs are never up together. The command
    // sits on a button of the dialog it closes; a strong pointer here would make the dialog keep
    // itself alive.
    return [weak, open_next = std::move(open_next)] {
        if (auto s = weak.lock()) s->destroy();
        open_next();
    };
}

// The "back to sign-in" link under a dialog's buttons.
void back_to_login_link(AuthPanel& panel, ctk::Widget& body, const std::weak_ptr<dialog::ModalDialog>& weak) {
    ctk::CTkButton::create(body, link_button("返回登录", replacing(weak, [&panel] { panel.show_login_dialog(); }), 34))
        ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{16, 0}}});
}

// A dialog's main button whose request runs off the window thread: one at a
// time, the button reads its busy text meanwhile and gets its own look back
// after (nothing when the dialog is gone); a failure shows in the status line
// after `failure`.
struct SubmitButton {
    // Weak for the same reason: the button's command holds this state, and the button belongs to
    // the dialog.
    std::weak_ptr<dialog::ModalDialog> dialog;
    std::shared_ptr<ctk::CTkLabel> status;
    // An empty progress_text leaves the status line as it is while the request runs.
    std::string idle_text, busy_text, progress_text, failure;
    std::shared_ptr<ctk::CTkButton> button;
    // Set on the window thread and cleared on the worker. The button's command tests it before
    // validating; run() itself doesn't test it.
    std::atomic<bool> submitting{false};

    // The button in the dialog's button row; the command holds the submit
    // state until the button goes with its dialog.
    void create(ctk::Widget& row, std::function<void()> command) {
        button = ctk::CTkButton::create(row, action_button(idle_text, ACCENT, ACCENT_HOVER, std::move(command)));
        button->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}});
    }
    // `request` runs on a worker and hands back what the window does once it succeeded.
    void run(AuthPanel& panel, const std::shared_ptr<SubmitButton>& self,
             std::function<std::function<void()>()> request) {
        // Set before the worker starts, so a second click handled in the meantime already finds
        // it.
        submitting = true;
        button->configure({{"text", busy_text}, {"state", "disabled"}});
        if (!progress_text.empty()) set_status(status, progress_text, MUTED);
        panel.run_worker([&panel, self, request = std::move(request)] {
            try {
                // request() is called here, on the worker, and may block on the network; what gets
                // posted is the function it returns. If it throws, nothing is posted from this
                // line and the handler below reports the failure.
                panel.post(request());
            } catch (const std::exception& e) {
                pavo_base::report_error(e, [&](const std::exception& error) {
                    // The text is copied into the posted function, which outlives the exception.
                    panel.post(
                        [self, text = error_text(error)] { set_status(self->status, self->failure + text, RED); });
                });
            }
            // Done after success and failure alike, so a failed request can be submitted again
            // with the same dialog.
            self->submitting = false;
            panel.post([self] {
                // After a success the dialog has usually been closed by the function posted before
                // this one, and there is no button left to restore.
                auto s = self->dialog.lock();
                if (s && s->exists() && self->button->exists())
                    self->button->configure({{"text", self->idle_text}, {"state", "normal"}});
            });
        });
    }
};

std::shared_ptr<SubmitButton> submit_button(const std::shared_ptr<dialog::ModalDialog>& d,
                                            const std::shared_ptr<ctk::CTkLabel>& status, std::string idle_text,
                                            std::string busy_text, std::string progress_text, std::string failure) {
    // Returned without its button: the command given to create() captures this pointer, so the
    // state has to exist first.
    auto b = std::make_shared<SubmitButton>();
    b->dialog = d;
    b->status = status;
    b->idle_text = std::move(idle_text);
    b->busy_text = std::move(busy_text);
    b->progress_text = std::move(progress_text);
    b->failure = std::move(failure);
    return b;
}

// Once the dialog is drawn, its first field takes the keys: what the user
// types at once lands there.
void focus_first_field(const std::shared_ptr<dialog::ModalDialog>& d, const std::shared_ptr<ctk::CTkEntry>& first) {
    // The force option takes the focus even when another application has it. The dialog may be
    // closed before the idle moment comes, hence the check and the call that tolerates an error.
    d->window->after_idle([first] {
        if (first->exists()) tk::try_call({"focus", "-force", first->entry_path()});
    });
}

} // namespace

// Tells whether a token that isn't blank is stored on this machine. It asks no service, so an
// expired login still counts as stored.
bool login_stored() {
    try {
        return !blank(pavo_base::text_form(billing_client::load_auth().get("access_token")));
    } catch (...) {
        // A login that cannot be read is none.
        pavo_base::drop_error(std::current_exception(), "an unreadable login counts as signed out");
        return false;
    }
}

// Null when the window has no such component or when it is of another type; callers have to check.
AuthPanel* auth_panel(const window::WindowExtensions& window) {
    return dynamic_cast<AuthPanel*>(window.component(AUTH_PANEL));
}

AuthPanel::AuthPanel(AuthPanelWindow app, Options options) : app_(app), options_(options) {
    slots.show_account_dialog = [this] { mixin_account_dialog(); };
    // The window's silent profile refresh hands its profile and wallets here;
    // an answer the dialogs have overtaken, or one from before a sign-out, is dropped.
    app_.extensions().slots.set_me = [this](const Value& me, const Value& wallets) {
        // Read number 0 marks the silent refresh. It is accepted while newest_read_kept_ is still
        // 0; once a dialog's read has been kept or a sign-out has raised the number, 0 is too old
        // and the answer is dropped.
        apply_account_read(0, me, wallets);
    };
}

AuthPanel::~AuthPanel() {
    *alive_ = false;
}

void AuthPanel::close() {
    *alive_ = false;
    // Functions given to post() and later() find alive_ false and do nothing, so they need no
    // cancelling. The outline timer is cancelled outright.
    if (outline_timer_) tk::after_cancel(outline_timer_);
    outline_timer_ = 0;
}

std::string AuthPanel::owner_path() const {
    // "." is Tk's path for the main window, used while the owner has no root widget.
    return app_.owner().root() ? app_.owner().root()->path() : std::string(".");
}

// The body runs off the window thread: it must not touch widgets, and needs copies of their
// contents made before the call. Results go back through post().
void AuthPanel::run_worker(std::function<void()> body) {
    // A daemon worker: it holds only what it reports through post(), which
    // drops the outcome once the panel is gone.
    pavo_jobs::run([body = std::move(body)] {
        try {
            body();
        } catch (const std::exception& caught) {
            // Each worker shows its own outcome; what escapes one is dropped unsaid.
            pavo_base::drop_error(caught, "an account worker's failure is shown by the worker or by nothing");
        }
    });
}

// The flag is shared, so it can still be read after the panel is destroyed, and it is tested when
// the function runs, not when it is posted. That is what lets callers capture `this` as a plain
// pointer.
void AuthPanel::post(std::function<void()> fn) {
    tk::post([alive = alive_, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

// The same guard as post(), for a function that runs after a delay.
void AuthPanel::later(int ms, std::function<void()> fn) {
    tk::after(ms, [alive = alive_, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

// Needs the window's sidebar to exist. Call it once per panel, as each call adds another set of
// widgets and another resize handler.
void AuthPanel::build() {
    auto& sidebar = app_.owner().chrome().sidebar_frame();
    bottom_ = ctk::CTkFrame::create(sidebar, {{"fg_color", "transparent"}});
    bottom_->pack({{"side", "bottom"}, {"fill", "x"}, {"padx", 10}, {"pady", ctk::Pad{0, 14}}});
    // The first column takes the spare width, so the account button stretches and the gear keeps
    // its size at the right edge.
    bottom_->grid_columnconfigure(0, {{"weight", 1}});
    user_btn_ = ctk::CTkButton::create(*bottom_, {{"text", "●  登录/注册"},
                                                  {"anchor", "w"},
                                                  {"height", 32},
                                                  {"corner_radius", 10},
                                                  {"fg_color", "transparent"},
                                                  {"hover_color", C(SIDEBAR_CARD3)},
                                                  {"text_color", C(SIDEBAR_TEXT)},
                                                  {"font", palette::font(10, "bold")},
                                                  {"command", ctk::Command([this] { open_account_panel(); })}});
    user_btn_->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}});
    settings_btn_ = ctk::CTkButton::create(
        *bottom_, {{"text", "⚙"},
                   {"width", 32},
                   {"height", 30},
                   {"corner_radius", 10},
                   {"fg_color", "transparent"},
                   {"hover_color", C(SIDEBAR_CARD3)},
                   {"text_color", C(SIDEBAR_MUTED)},
                   {"command", ctk::Command([this] { app_.pages().show_settings("pricing"); })}});
    settings_btn_->grid({{"row", 0}, {"column", 1}, {"padx", ctk::Pad{6, 0}}});
    // Gives the button its proper text at once, from the stored login and whatever profile is
    // known.
    update_account_button();

    const std::string root = owner_path();
    // The first outline has no resize to start it, so a timer does; from there it takes the same
    // path as the resizes.
    tk::after(options_.timings.first_outline_ms, [this, alive = alive_] {
        if (*alive) schedule_round_region(options_.timings.outline_coalesce_ms);
    });
    // Tk delivers this event at a toplevel for the widgets inside it too, so it can come in
    // bursts. The handler therefore just restarts a timer.
    tk::bind(
        root, "<Configure>",
        [this, alive = alive_](const tk::Event&) {
            if (*alive) schedule_round_region(options_.timings.outline_coalesce_ms);
        },
        true);
}

// Every call cancels the waiting timer and starts a new one, so a burst ends in one update. With a
// delay of 80 ms and events at 0, 50 and 100 ms, the outline is applied once, at 180 ms.
void AuthPanel::schedule_round_region(int delay_ms) {
    if (outline_timer_) tk::after_cancel(outline_timer_);
    outline_timer_ = tk::after(delay_ms, [this, alive = alive_] {
        if (!*alive) return;
        // Forgotten before the work, because a timer that has fired must not be cancelled by the
        // next call.
        outline_timer_ = 0;
        apply_round_region();
    });
}

void AuthPanel::apply_round_region() {
    // Keyed by the outer window and its size: a window made anew is rounded
    // again even at the same size, an unchanged one is left alone.
    auto now = platform_window::outer_window_size(owner_path());
    // Without a size nothing is remembered, so the next event tries again.
    if (!now || now == last_outline_) return;
    last_outline_ = now;
    ++outline_updates_;
    platform_window::apply_round_shape(owner_path(), WINDOW_RADIUS);
}

std::string AuthPanel::account_button_text() const {
    // An empty profile is passed as null rather than as an empty record.
    return account::account_button_text(app_.account().me().empty() ? Value() : Value(app_.account().me()), wallets_,
                                        login_stored());
}

void AuthPanel::update_account_button() {
    try {
        // This can be called before build() has made the button and after the sidebar was
        // destroyed.
        if (user_btn_ && user_btn_->exists()) user_btn_->configure({{"text", account_button_text()}});
    } catch (const std::exception& caught) {
        // The entry keeps its previous text, and nothing is reported.
        pavo_base::drop_error(caught, "the account button keeps its previous text");
    }
}

void AuthPanel::set_me(const Value& me, const Value& wallets) {
    app_.account().signed_in(me);
    // A caller that passes just a profile leaves the known wallet figures in place. Both values
    // are stored before the button is updated, because its text is made from them.
    if (wallets.is_dict()) wallets_ = wallets;
    update_account_button();
}

// Unlike set_me(), this takes any value as it is, so null clears the figures.
void AuthPanel::set_wallets(const Value& wallets) {
    wallets_ = wallets;
    update_account_button();
}

// Keeps an answer if it is newer than the last one kept, and returns whether it did. If reads 1
// and 2 are under way and 2 answers first, 2 is kept; 1 then compares as not newer and is dropped.
// The same number is not accepted twice once it is above 0.
bool AuthPanel::apply_account_read(int read, const Value& me, const Value& wallets) {
    if (newest_read_kept_ > 0 && read <= newest_read_kept_) return false;
    newest_read_kept_ = read;
    set_me(me, wallets);
    return true;
}

void AuthPanel::sign_out(StoredLogin stored_login) {
    // Reads still under way belong to the account that leaves.
    newest_read_kept_ = ++reads_started_;
    // With must_go a failure to clear the stored login leaves the function here, before the
    // account, the wallets and the button change. Otherwise the failure is logged as dropped and
    // the sign-out goes on.
    if (stored_login == StoredLogin::must_go) {
        billing_client::clear_auth();
    } else {
        try {
            billing_client::clear_auth();
        } catch (...) {
            pavo_base::drop_error(std::current_exception(),
                                  "the two-wallet dialog signs out on this machine whatever the stored login does");
        }
    }
    // The window leaves the account with it: its conversations and agent go,
    // and the next account starts without this one's wallet figures.
    app_.account().signed_out();
    // Cleared before the button is updated, whose text would otherwise still use the old figures.
    wallets_ = Value();
    update_account_button();
}

void AuthPanel::open_account_panel() {
    if (login_stored()) show_account_dialog();
    else show_login_dialog();
}

// Adds a label and an entry to the parent and returns the entry. With `reveal` the entry shares
// its line with a button that shows or hides what was typed.
std::shared_ptr<ctk::CTkEntry> AuthPanel::field(ctk::Widget& parent, const std::string& label, const std::string& show,
                                                bool reveal) {
    ctk::CTkLabel::create(parent, {{"text", label}, {"font", palette::font(10)}, {"text_color", C(MUTED)}})
        ->pack({{"anchor", "w"}, {"pady", ctk::Pad{8, 4}}});
    // Stays null without `reveal`, and the entry then goes straight into the parent. Otherwise a
    // frame holds entry and button, so the two can be packed side by side under the label.
    std::shared_ptr<ctk::Widget> holder;
    if (reveal) {
        auto frame = ctk::CTkFrame::create(parent, {{"fg_color", "transparent"}});
        frame->pack({{"fill", "x"}, {"pady", ctk::Pad{0, 8}}});
        holder = frame;
    }
    auto entry = ctk::CTkEntry::create(holder ? *holder : parent, {{"height", 38},
                                                                   {"bg_color", C(PANEL)},
                                                                   {"fg_color", C(CARD2)},
                                                                   {"border_color", C(BORDER)},
                                                                   {"text_color", C(TEXT)},
                                                                   {"font", palette::font(12)},
                                                                   {"corner_radius", 11},
                                                                   {"show", show}});
    use_full_ctk_canvas(entry);
    if (!reveal) {
        entry->pack({{"fill", "x"}, {"pady", ctk::Pad{0, 8}}});
        return entry;
    }
    entry->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}});
    // Shared, because the command must remember the state from one click to the next.
    auto visible = std::make_shared<bool>(false);
    auto toggle = ctk::CTkButton::create(*holder, {{"text", "显示"},
                                                   {"width", 58},
                                                   {"height", 38},
                                                   {"corner_radius", 11},
                                                   {"bg_color", C(PANEL)},
                                                   {"fg_color", C(CARD3)},
                                                   {"hover_color", C(CARD4)},
                                                   {"text_color", C(TEXT2)}});
    // The command is stored in the button; a strong pointer to the button inside it would keep the
    // button alive for good.
    std::weak_ptr<ctk::CTkEntry> weak_entry = entry;
    std::weak_ptr<ctk::CTkButton> weak_toggle = toggle;
    // Set after creation, since the command needs a pointer to the button it belongs to.
    toggle->configure({{"command", ctk::Command([visible, weak_entry, weak_toggle] {
                            auto e = weak_entry.lock();
                            auto t = weak_toggle.lock();
                            if (!e || !t) return;
                            *visible = !*visible;
                            // An empty `show` displays the text itself. Hiding restores "*" and
                            // not the `show` passed in, so a field with `reveal` should be made
                            // with "*".
                            e->configure({{"show", *visible ? "" : "*"}});
                            t->configure({{"text", *visible ? "隐藏" : "显示"}});
                        })}});
    use_full_ctk_canvas(toggle);
    toggle->pack({{"side", "right"}, {"padx", ctk::Pad{8, 0}}});
    return entry;
}

void AuthPanel::inline_notice(const std::string& text, const std::string& kind) {
    auto d = dialog::make_modal(owner_path(), "提示", "360x180");
    // Any kind other than "success" and "error" gets the neutral colour.
    std::string_view colour = kind == "success" ? GREEN : kind == "error" ? RED : TEXT2;
    ctk::CTkLabel::create(*d->body, {{"text", text},
                                     {"font", palette::font(13, "bold")},
                                     {"text_color", C(colour)},
                                     {"wraplength", 300},
                                     {"justify", "left"}})
        ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{28, 18}}});
    std::weak_ptr<dialog::ModalDialog> weak = d;
    ctk::CTkButton::create(*d->body, {{"text", "确定"},
                                      {"height", 34},
                                      {"corner_radius", 12},
                                      {"fg_color", C(ACCENT)},
                                      {"hover_color", C(ACCENT_HOVER)},
                                      {"command", ctk::Command([weak] {
                                           if (auto s = weak.lock()) s->destroy();
                                       })}})
        ->pack({{"fill", "x"}, {"padx", 24}});
}

// Makes the step that completes a sign-in but doesn't run it: workers call this and post the
// result, so the widgets are touched on the window thread.
std::function<void()> AuthPanel::signed_in(const std::weak_ptr<dialog::ModalDialog>& dialog, const Value& me) {
    return [this, dialog, me] {
        // The profile comes first, so that the agent starts with the account known. The old dialog
        // goes before the new one opens; if the user has closed it already, the sign-in is
        // completed all the same.
        set_me(me);
        app_.account().bootstrap_agent_if_authenticated();
        if (auto s = dialog.lock()) s->destroy();
        show_account_dialog();
    };
}

// `notice` is a message of success from a previous step, such as a finished password reset. It
// takes precedence over a problem with the stored login.
void AuthPanel::show_login_dialog(const std::string& notice) {
    auto d = dialog::make_modal(owner_path(), "登录 / 注册", "440x430");
    auto& body = *d->body;
    ctk::CTkLabel::create(body, {{"text", "账号登录"}, {"font", palette::font(20, "bold")}, {"text_color", C(TEXT)}})
        ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{10, 10}}});
    auto form = ctk::CTkFrame::create(body, {{"fg_color", C(PANEL)}});
    form->pack({{"fill", "x"}, {"padx", 24}});
    auto phone = field(*form, "手机号 / 账号");
    auto password = field(*form, "密码", "*", true);
    auto remember = ctk::CTkCheckBox::create(body, {{"text", "保持登录"},
                                                    {"width", 110},
                                                    {"height", 28},
                                                    {"corner_radius", 6},
                                                    {"border_width", 2},
                                                    {"fg_color", C(ACCENT)},
                                                    {"hover_color", C(ACCENT_HOVER)},
                                                    {"border_color", C(BORDER)},
                                                    {"text_color", C(TEXT2)},
                                                    {"font", palette::font(11)}});
    remember->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{4, 2}}});
    // A remembered login that could not be taken up says why where the user signs in again.
    const std::string told = notice.empty() ? billing_client::stored_login_problem() : notice;
    // Green for a notice, yellow for a problem with the stored login; with neither, the line
    // starts empty and muted.
    auto status = status_line(body, told, !notice.empty() ? GREEN : told.empty() ? MUTED : YELLOW);
    auto row = ctk::CTkFrame::create(body, {{"fg_color", "transparent"}});
    row->pack({{"fill", "x"}, {"padx", 24}, {"pady", ctk::Pad{18, 0}}});
    std::weak_ptr<dialog::ModalDialog> weak = d;
    auto busy = std::make_shared<bool>(false); // one sign-in at a time, by button or by Return
    auto do_login = [this, weak, phone, password, remember, status, busy] {
        // A plain bool is enough here, as it is read and written on the window thread alone. It is
        // set once the input has passed the checks and cleared by a failure; after a success the
        // dialog closes, so it stays set.
        if (*busy) return;
        // The password goes as typed: registration and reset keep its blanks,
        // so trimming it here would lock such an account out.
        const std::string phone_value = trimmed(phone->get());
        const std::string password_value = password->get();
        // The checkbox gives 1 when ticked.
        const bool keep = remember->get() == 1;
        if (phone_value.empty() || blank(password_value)) return set_status(status, "请输入账号和密码。", YELLOW);
        set_status(status, "正在登录...", MUTED);
        *busy = true;
        run_worker([this, weak, status, phone_value, password_value, keep, busy] {
            try {
                billing_client::login(phone_value, password_value, keep);
                // The profile is fetched on the same worker, so the window changes to the
                // signed-in state in one step. The fields were copied beforehand and the worker
                // touches no widget.
                post(signed_in(weak, Value(billing_client::get_me())));
            } catch (const std::exception& e) {
                pavo_base::report_error(e, [&](const std::exception& error) {
                    // Clears `busy` together with showing the message, so another attempt becomes
                    // possible when the user can read why the last one failed.
                    post([status, busy, text = error_text(error)] {
                        *busy = false;
                        set_status(status, "登录失败：" + text, RED);
                    });
                });
            }
        });
    };
    auto login_btn = ctk::CTkButton::create(*row, action_button("登录", ACCENT, ACCENT_HOVER, do_login));
    login_btn->configure({{"bg_color", C(PANEL)}});
    use_full_ctk_canvas(login_btn);
    login_btn->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", ctk::Pad{0, 8}}});
    auto register_btn = ctk::CTkButton::create(
        *row, action_button("注册", CARD3, CARD4, replacing(weak, [this] { show_register_dialog(); })));
    register_btn->configure({{"bg_color", C(PANEL)}});
    use_full_ctk_canvas(register_btn);
    register_btn->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}});
    ctk::CTkButton::create(body,
                           link_button("忘记密码？", replacing(weak, [this] { show_reset_password_dialog(); }), 32))
        ->pack({{"anchor", "e"}, {"padx", 24}, {"pady", ctk::Pad{12, 0}}});
    // The rows ask for a little more than the dialog's 430: it grows to them,
    // so "忘记密码？" stands whole above the bottom edge.
    dialog::grow_to_content(d->path());
    // Return in the password field signs in, as the button does (it goes
    // through the button, so a sign-in under way is not started twice).
    std::weak_ptr<ctk::CTkButton> weak_login = login_btn;
    // Tk reports the keypad's Enter as a key of its own, so both are bound. Break keeps the key
    // from reaching further bindings.
    for (const char* sequence : {"<Return>", "<KP_Enter>"})
        tk::bind_flow(password->entry_path(), sequence, [weak_login](const tk::Event&) {
            if (auto b = weak_login.lock(); b && b->exists()) b->invoke();
            return tk::Flow::Break;
        });
    focus_first_field(d, phone);
}

// Builds the fields first, then the status line and button row that the code sender and the submit
// button both need.
void AuthPanel::show_register_dialog() {
    auto d = dialog::make_modal(owner_path(), "注册", "520x720");
    auto& body = *d->body;
    auto form = heading_and_form(body, "账号注册");
    auto phone = field(*form, "手机号 / 账号");
    auto password = field(*form, "密码（至少 8 位，包含大小写字母和数字）", "*", true);
    auto confirm = field(*form, "确认密码", "*", true);
    auto email = field(*form, "邮箱");
    auto code = field(*form, "邮箱验证码（6 位数字）");
    focus_first_field(d, phone);
    auto [status, row] = status_and_row(body);
    // Made before the submit button, and so packed to its left.
    auto sender =
        code_sender(*this, "register", "发送邮箱验证码", "验证码已发送，请查看邮箱。", d, email, code, status, *row);
    sender->sending_text = "正在发送验证码...";

    std::weak_ptr<dialog::ModalDialog> weak = d;
    auto submit = submit_button(d, status, "注册", "正在注册...", "正在注册...", "注册失败：");
    submit->create(*row, [this, weak, phone, password, confirm, email, code, status, submit] {
        // Stops a second submission before any check can overwrite the progress text.
        if (submit->submitting) return;
        // Account, email and code are trimmed, as blanks around them come from pasting. The two
        // passwords are taken exactly as typed.
        const std::string phone_value = trimmed(phone->get()), password_value = password->get(),
                          confirm_value = confirm->get(), email_value = trimmed(email->get()),
                          code_value = trimmed(code->get());
        // The checks run on the window thread and the first that fails ends the attempt with its
        // message, so no request is sent for input that is incomplete here.
        if (phone_value.empty() || blank(password_value)) return set_status(status, "请输入账号和密码。", YELLOW);
        if (auto [ok, message] = pavo_security::validate_password(password_value); !ok)
            return set_status(status, message, YELLOW);
        if (password_value != confirm_value) return set_status(status, "两次输入的密码不一致。", YELLOW);
        if (!pavo_security::is_email(email_value)) return set_status(status, "请输入有效的邮箱地址。", YELLOW);
        if (!pavo_security::is_verification_code(code_value))
            return set_status(status, "请输入 6 位数字验证码。", YELLOW);
        // The request captures plain strings instead of the entries, because it runs on the
        // worker.
        submit->run(*this, submit, [this, weak, phone_value, password_value, email_value, code_value] {
            billing_client::register_account(phone_value, password_value, email_value, code_value);
            // Registration leads directly into the signed-in state, without a sign-in dialog in
            // between.
            return signed_in(weak, Value(billing_client::get_me()));
        });
    });
    back_to_login_link(*this, body, weak);
    // Last, since the first refresh happens at once and needs the button in place.
    sender->keep_refreshing(sender);
}

void AuthPanel::show_reset_password_dialog() {
    auto d = dialog::make_modal(owner_path(), "找回密码", "520x650");
    auto& body = *d->body;
    auto form = heading_and_form(body, "根据邮箱重置密码");
    auto email = field(*form, "邮箱");
    auto code = field(*form, "找回密码验证码（6 位数字）");
    auto password = field(*form, "新密码（至少 8 位，包含大小写字母和数字）", "*", true);
    auto confirm = field(*form, "确认新密码", "*", true);
    focus_first_field(d, email);
    auto [status, row] = status_and_row(body);
    // No sending_text is set here, so the status line keeps its content until the request is over.
    // The sent text is conditional and doesn't say whether the address belongs to an account.
    auto sender = code_sender(*this, "reset_password", "发送找回密码验证码",
                              "如该邮箱可用于找回密码，验证码将发送到该邮箱。", d, email, code, status, *row);

    std::weak_ptr<dialog::ModalDialog> weak = d;
    // The empty progress text leaves the busy state to the button alone.
    auto submit = submit_button(d, status, "重置密码", "正在重置...", "", "重置失败：");
    submit->create(*row, [this, weak, email, code, password, confirm, status, submit] {
        if (submit->submitting) return;
        const std::string email_value = trimmed(email->get()), code_value = trimmed(code->get()),
                          password_value = password->get(), confirm_value = confirm->get();
        // The same checks as in registration, but in the order of this dialog's fields: email and
        // code first, then the password.
        if (!pavo_security::is_email(email_value)) return set_status(status, "请输入有效的邮箱地址。", YELLOW);
        if (!pavo_security::is_verification_code(code_value))
            return set_status(status, "请输入 6 位数字验证码。", YELLOW);
        if (auto [ok, message] = pavo_security::validate_password(password_value); !ok)
            return set_status(status, message, YELLOW);
        if (password_value != confirm_value) return set_status(status, "两次输入的密码不一致。", YELLOW);
        submit->run(
            *this, submit,
            [this, weak, code, password, confirm, email_value, code_value, password_value]() -> std::function<void()> {
                // Runs on the worker. The entries are captured just to be handed to the function
                // returned below, which empties them on the window thread.
                billing_client::reset_password(email_value, code_value, password_value);
                return [this, weak, code, password, confirm] {
                    // The password changed even when the user closed the
                    // dialog meanwhile: the sign-in dialog opens all the same.
                    if (auto s = weak.lock(); s && s->exists()) {
                        // The code is used up and the passwords are no longer needed, so the
                        // fields are emptied before the dialog goes.
                        for (const auto& e : {code, password, confirm}) e->delete_text(0);
                        s->destroy();
                    }
                    show_login_dialog("密码重置成功，请使用新密码登录。");
                };
            });
    });
    back_to_login_link(*this, body, weak);
    sender->keep_refreshing(sender);
}

// Shows the profile as it is known now, without asking the service; the refresh button does that.
void AuthPanel::mixin_account_dialog() {
    auto d = dialog::make_modal(owner_path(), "账户", "460x420");
    auto& body = *d->body;
    ctk::CTkLabel::create(body, {{"text", "账户信息"}, {"font", palette::font(20, "bold")}, {"text_color", C(TEXT)}})
        ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{10, 12}}});
    auto card = ctk::CTkFrame::create(
        body, {{"fg_color", C(CARD)}, {"corner_radius", 14}, {"border_width", 1}, {"border_color", C(BORDER)}});
    card->pack({{"fill", "x"}, {"padx", 24}, {"pady", ctk::Pad{0, 14}}});
    // Adds one line to the card, label left and value right. It captures local variables by
    // reference, so it must not be kept beyond this function.
    auto add_row = [&](const std::string& label, const std::string& value, std::string_view colour = TEXT2) {
        auto r = ctk::CTkFrame::create(*card, {{"fg_color", "transparent"}});
        r->pack({{"fill", "x"}, {"padx", 16}, {"pady", 8}});
        ctk::CTkLabel::create(
            *r,
            {{"text", label}, {"width", 82}, {"anchor", "w"}, {"font", palette::font(10)}, {"text_color", C(MUTED)}})
            ->pack({{"side", "left"}});
        ctk::CTkLabel::create(
            *r, {{"text", value}, {"anchor", "e"}, {"font", palette::font(11, "bold")}, {"text_color", C(colour)}})
            ->pack({{"side", "right"}, {"fill", "x"}, {"expand", true}});
    };
    // Before a profile has arrived, the rows are made from an empty record instead of null.
    Value record = app_.account().me().empty() ? Value(Dict()) : Value(app_.account().me());
    add_row("账号", phone_text(record));
    add_row("服务余额", money(record), GREEN);
    std::string address;
    // Unreadable billing settings cost the dialog this one value; it still opens, and the user can
    // still sign out.
    try {
        address = billing_client::load_billing_settings().billing_api_url;
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the address row is shown empty");
    }
    add_row("服务地址", address);
    auto status = ctk::CTkLabel::create(body, {{"text", ""}, {"font", palette::font(10)}, {"text_color", C(MUTED)}});
    status->pack({{"anchor", "w"}, {"padx", 24}});
    std::weak_ptr<dialog::ModalDialog> weak = d;
    auto refresh = [this, weak, status] {
        set_status(status, "正在刷新...", MUTED);
        // Taken on the window thread before the worker starts, so the numbers follow the order of
        // the requests and not that of the answers.
        const int read = begin_account_read();
        run_worker([this, weak, status, read] {
            try {
                Value me(billing_client::get_me());
                // Three outcomes are possible. A record that is kept reopens the dialog with it. A
                // record that is dropped while a login is stored reopens it with the newer one. A
                // record dropped after a sign-out does nothing.
                post([this, weak, me, read] {
                    // A record older than one already kept is dropped; a read
                    // that outlived a sign-out opens nothing.
                    if (!apply_account_read(read, me) && !login_stored()) return;
                    // Closed meanwhile or not, the reload ends in a fresh dialog.
                    if (auto s = weak.lock(); s && s->exists()) s->destroy();
                    // The rows are filled once, when a dialog is built, so showing new figures
                    // takes a new dialog.
                    show_account_dialog();
                });
            } catch (const std::exception& e) {
                pavo_base::report_error(e, [&](const std::exception& error) {
                    post([status, text = error_text(error)] { set_status(status, "刷新失败：" + text, RED); });
                });
            }
        });
    };
    // Signs out first and confirms afterwards, so the message doesn't appear if sign_out() throws.
    auto logout = [this, weak, status] {
        sign_out();
        set_status(status, "已退出登录。", GREEN);
        // The confirmation stays readable for signed_out_close_ms before the dialog closes. The
        // timer holds the dialog weakly, because the user may close it sooner.
        if (auto s = weak.lock())
            s->window->after(options_.timings.signed_out_close_ms, [weak] {
                if (auto t = weak.lock()) t->destroy();
            });
    };
    auto actions = ctk::CTkFrame::create(body, {{"fg_color", "transparent"}});
    actions->pack({{"fill", "x"}, {"padx", 24}, {"pady", ctk::Pad{20, 0}}});
    ctk::CTkButton::create(*actions, action_button("刷新", CARD3, CARD4, refresh))
        ->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", ctk::Pad{0, 8}}});
    auto out = action_button("退出登录", C(DANGER), C(DANGER_HOVER), logout);
    // action_button() sets text colours for the accent fill alone, so this button brings its own.
    out.push_back({"text_color", C(DANGER_TEXT)});
    ctk::CTkButton::create(*actions, out)->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}});
}

} // namespace pavo_app::account

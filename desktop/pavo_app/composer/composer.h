// The composer under the chat page: the approval banner's slot, the card with
// the file chips, the input box, and the control row (attach, access mode,
// reasoning level, model, agent, send/pause).
//
// File chips: an attachment's chip shows its kind and name, its size and
// status in the status colour, a control that opens its summary and one that
// removes it; under the chips, each shown attachment's first warning and the
// parsers its documents need that cannot run, so that a failed or incomplete
// document is never silent.
//
// Keys: Enter (with any modifier but Alt) sends 35 ms later, unless an input
// method holds a composition or the text changed meanwhile, and of several
// presses within 35 ms only the last sends; Alt+Enter breaks the line; Ctrl+N
// makes a new task. The action button shows pause exactly while the shown
// conversation runs and the box holds no text, send otherwise.
//
// Access modes: "完全控制" and "请求批准" (the default). Names of earlier
// editions are read as "请求批准", also the two that once meant full control:
// full control is only ever switched on by a confirmed choice in the menu.
//
// Approval banner (approval_banner.h): one request at a time above the card. A
// request the banner cannot take (displaced, duplicate, no slot) is declined
// by the caller, never left waiting.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/composer/approval_banner.h"
#include "pavo_app/window/window_services.h"
#include "pavo_runtime/core/agent_window.h"
#include "pavo_runtime/core/conversation_observer.h"
#include "pavo_state/choices.h"
#include "pavo_runtime/core/native_approval.h"
#include "pavo_state/refs.h"
#include "tk/commands.h"
#include "tk/timers.h"

namespace pavo_app::composer {

inline constexpr std::string_view ACCESS_FULL = "完全控制";
inline constexpr std::string_view ACCESS_ASK = "请求批准";
// The access mode that a stored mode's text stands for (empty: asking).
std::string normalize_access_mode(std::string_view stored);
// The model id that a stored or chosen value stands for: an alias translated,
// anything outside the catalog gives the catalog's first model.
std::string normalize_model(std::string_view value, std::string_view agent = "Codex");
// The label of one chip: at most 24 characters, else 10 + "…" + 10.
std::string shorten_label(std::string_view label);
// "PDF · report.pdf", "视频 · clip.mp4", "文件 · 附件", ...
std::string attachment_label(const pavo_state::AttachmentRef& record);
// The last component of a path (both separators), or the whole text.
std::string legacy_file_label(std::string_view path);
// A widget and every widget below it, depth first, each once.
std::vector<std::string> walk_widgets(const std::string& root);
// What full control means, in the confirmation before it is switched on.
std::string full_control_confirmation();
// Beside the controls while a sent message waits for the agent's start.
inline constexpr std::string_view WAITING_FOR_START = "Agent 正在启动，就绪后自动发送…";
// A key's part in typing (Tk's keysym, the character it types, the modifier
// state): "BackSpace" or "Return" with no text, "" with the text it types,
// nothing for a key that does not type (one held with Control, Alt or Super
// is a command).
std::optional<std::pair<std::string, std::string>> typing_key(const std::string& keysym, const std::string& chr,
                                                              int state);
// The widget is on screen: it and every window above it are mapped.
bool on_screen(const std::string& widget);

// The composer hears the shown conversation's turn through the window's view:
// running or not, the send action, the picked files.
class Composer final : public pavo_runtime::core::ConversationObserver {
public:
    struct Actions {
        std::function<void()> send;
        // Stops the shown conversation's turn; true when something was stopped.
        std::function<bool()> stop;
        std::function<void()> add_file;
        std::function<void()> new_task;
        std::function<void(const std::string&)> model_changed;
        std::function<void(const std::string&)> agent_changed;
        // The shown conversation's attachment records, and removing one by id.
        std::function<pavo_state::RefList<pavo_state::Attachment>()> attachment_records;
        std::function<void(const std::string& file_id)> delete_attachment;
        // The box about one attachment (its "摘要" or "信息" control).
        std::function<void(const std::string& file_id)> show_attachment_summary;
    };
    // Answers "does this input box hold an unfinished input-method
    // composition". X11's input methods commit before the key event reaches
    // the box, so the window's probe says no.
    using ImeProbe = std::function<bool(const std::string& widget_path)>;
    static ImeProbe x11_ime_probe();

    // `icon_dir` holds pavo_send_button.png and pavo_pause_button.png.
    Composer(window::WindowServices services, Actions actions, std::filesystem::path icon_dir,
             ImeProbe ime_probe = x11_ime_probe());
    ~Composer() {
        *alive_ = false;
        decline_pending_approval();
    }

    // Fills row 1 of the content frame; settles and saves the selections.
    void build(ctk::CTkFrame& content);
    // The window's plain composer in row 1 instead (composer_plain.cpp): the
    // box, attach, an access notice, model and agent menus, send; no keys.
    void build_plain(ctk::CTkFrame& content);
    // Whether the plain composer is the one built.
    bool plain() const { return plain_; }
    // The widgets went with the content frame's children.
    void forget();
    bool shown() const { return input_ != nullptr; }

    // The text as typed, trimmed.
    std::string text() const;
    void clear();
    void set_text(const std::string& text);
    // Puts pasted text at the insert mark in place of the selection, as the
    // box's own paste does.
    void insert_pasted_text(const std::string& text);
    // Gives the input box the keyboard focus (kept for the window until it
    // is focused, so typing lands in the box without a click).
    void focus_input();

    // ---- keys typed elsewhere in the chat window ----
    // A key typed where nothing takes text (the conversation page holds the
    // keyboard): the keyboard comes to the box and the key acts there. `key`
    // is "BackSpace" or "Return", or empty with the text the key types.
    // `settle`, when given, asks the page to call back once every key it
    // still holds has been handed over; keys typed into the box meanwhile
    // wait behind those, so the text arrives in the order it was typed.
    using Settle = std::function<bool(std::function<void()> done)>;
    void take_typed(const std::string& key, const std::string& text, const Settle& settle = {});
    // Keys held back until the page has handed over all of its own.
    bool holding_keys() const { return !held_keys_.empty() || holding_; }

    // ---- send and pause ----
    void set_send_running(bool running);
    void refresh_send_action();

    // ---- ConversationObserver ----
    void message_added(const pavo_state::MessageRef&) override {}
    void message_changed(const pavo_state::MessageRef&, pavo_runtime::core::MessageChange) override {}
    void turn_state_changed(const pavo_runtime::core::TurnState& state) override;
    // "send" or "pause": what the button shows.
    const std::string& action_state() const { return action_state_; }
    bool running() const { return action_state_ == "pause"; }
    void pause_current_task();
    // Accepted Enter presses so far (each supersedes the pending one).
    int return_generation() const { return return_generation_; }
    // An Enter still in its input-method check sends now, to the conversation
    // on show: called before another conversation is shown, so that a message
    // sent just before never lands in the next one.
    void send_pending_enter();

    // Locks the menus and every button captioned as a send or stop button
    // while an agent starts or switches (the box keeps taking text: a send
    // meanwhile is refused and its text stays); unlocking refreshes the
    // reasoning selector.
    void set_switch_controls(bool switching);
    // The line beside the controls that says a sent message waits ("" hides it).
    void show_waiting(const std::string& text);
    std::string waiting_text() const;
    void refresh_agent_controls(const std::string& display_name, const std::string& model_id);

    // ---- access mode and reasoning ----
    // The stored mode, normalised and written back (not saved).
    std::string current_access_mode();
    // The access menu's command: full control after a confirmation only.
    void access_changed(const std::string& value);
    void thinking_changed(const std::string& value);
    void refresh_reasoning_selector();

    // ---- file chips ----
    void render_file_chips();
    // Paths of the state's "files" list: trimmed, without blanks or repeats.
    std::vector<std::string> current_files();
    void remove_file_chip(const std::string& path);
    // Texts of the chips shown (and the overflow label last, when there is one).
    const std::vector<std::string>& chip_texts() const { return chip_texts_; }
    // The lines under the chips: attachments' warnings, then the parsers that
    // the attached documents need and that cannot run.
    const std::vector<std::string>& notice_lines() const { return notice_lines_; }
    void set_media_intent(const std::string& kind);
    const std::string& media_intent() const { return media_intent_; }

    // ---- approval banner ----
    pavo_runtime::core::AgentWindow::Presented
    show_permission_banner(const pavo_base::Dict& request, std::function<void()> on_yes, std::function<void()> on_no);
    // Declines the request on show at once (the window closes).
    void decline_pending_approval();
    // Runs when the rows waiting for the banner's answer change.
    void set_on_approval_waiting_changed(std::function<void()> fn) { approval_.set_on_waiting_changed(std::move(fn)); }
    bool banner_visible() const { return approval_.visible(); }
    std::string banner_text() const { return approval_.text(); }
    std::shared_ptr<ctk::CTkButton> banner_yes() const { return approval_.yes(); }
    std::shared_ptr<ctk::CTkButton> banner_no() const { return approval_.no(); }
    std::shared_ptr<ctk::CTkLabel> banner_label() const { return approval_.label(); }

    // ---- widgets ----
    std::shared_ptr<ctk::CTkTextbox> input() const { return input_; }
    std::shared_ptr<ctk::CTkOptionMenu> model_menu() const { return model_menu_; }
    // A control that takes the model menu's place (it is driven as the menu was).
    void set_model_menu(std::shared_ptr<ctk::CTkOptionMenu> menu) { model_menu_ = std::move(menu); }
    std::shared_ptr<ctk::CTkOptionMenu> agent_menu() const { return agent_menu_; }
    // The agent picker puts its selector in the agent menu's place, the
    // model selector its own agent and reasoning menus.
    void set_agent_menu(std::shared_ptr<ctk::CTkOptionMenu> menu) { agent_menu_ = std::move(menu); }
    std::shared_ptr<ctk::CTkOptionMenu> thinking_menu() const { return thinking_menu_; }
    void set_thinking_menu(std::shared_ptr<ctk::CTkOptionMenu> menu) { thinking_menu_ = std::move(menu); }
    // The model control the row shows: the model selector's button once it
    // took the row over (the composer's own menu stays, hidden), else the menu.
    std::shared_ptr<ctk::CTkOptionMenu> shown_model_menu() const {
        return shown_model_menu_ ? shown_model_menu_ : model_menu_;
    }
    void set_shown_model_menu(std::shared_ptr<ctk::CTkOptionMenu> menu) { shown_model_menu_ = std::move(menu); }
    // The agent menu's command: the chosen agent goes to the window.
    void agent_changed(const std::string& value);
    std::shared_ptr<ctk::CTkOptionMenu> access_menu() const { return access_menu_; }
    std::shared_ptr<ctk::CTkButton> send_button() const { return send_btn_; }
    std::shared_ptr<ctk::CTkFrame> permission_host() const { return approval_.host(); }
    // The file chip bar of the card (gridded only while it has chips).
    std::shared_ptr<ctk::CTkFrame> chips() const { return file_bar_; }
    // The surfaces of the card that take dropped files: the card, its chip
    // bar and its input box, each with its drawing canvas.
    std::vector<std::string> drop_surfaces() const;
    std::shared_ptr<ctk::CTkImage> shown_icon() const { return shown_icon_; }

    // How often the input box changed its height to fit its text.
    int fit_changes() const { return fit_changes_; }
    static constexpr int kInputMinHeight = 68;
    static constexpr int kInputMaxHeight = 220;

private:
    // The plain composer's attachment cards (render_file_chips hands over).
    void render_plain_chips();
    // The stages of render_file_chips: the conversation's attachment records,
    // the files an earlier version listed that are no conversation's
    // attachment, and each kind of chip drawn into its frame.
    pavo_state::RefList<pavo_state::Attachment> chip_records();
    std::vector<std::string> legacy_picked_files();
    void draw_attachment_chip(ctk::CTkFrame& chip, const std::string& id, const pavo_state::AttachmentRef& record);
    void draw_removable_chip(ctk::CTkFrame& chip, bool intent, const std::string& path);
    // The steps of build: the card, the input box with its keys, the row's
    // controls, the selectors, the kept draft.
    ctk::CTkFrame& build_card(ctk::CTkFrame& content);
    void build_input(ctk::CTkFrame& card);
    void build_attach_button(ctk::CTkFrame& card);
    void build_access_menu(ctk::CTkFrame& card);
    void build_selectors(ctk::CTkFrame& card, const pavo_state::ComposerChoices& choices);
    void build_send_button(ctk::CTkFrame& card);
    void restore_kept_draft();
    void enter_send(const tk::Event& e);
    // Sends the pending Enter's text when no input method holds it and the
    // box still shows what it showed at the key.
    void run_pending_enter();
    void insert_newline();
    // The keys of the chat page's own widgets that type text go to the box.
    void bind_page_keys();
    // Keys that reach the box while it is not on screen (another page shows
    // in the content area) are dropped: nothing is typed or sent unseen.
    void refuse_keys_while_hidden();
    // The box selects by dragging only for a press that landed in it: a
    // button pressed elsewhere that made the layout move the box under the
    // held pointer (the approval banner goes on the press of its buttons)
    // would start Tk's drag selection, which no release of the box ever
    // ends, and every key typed after would replace what it selected.
    void select_only_drags_begun_in_box();
    void hold_keys();
    void release_keys();
    void ask_when_keyboard_settled(const Settle& settle, const std::function<void()>& done, unsigned long generation,
                                   int tries);
    // Applies a typed key to the box; false for a key it does not type.
    bool apply_typed(const std::string& key, const std::string& text);
    void style_send_button(bool running);
    std::string active_session_id() const;
    // Narrows the card's side margins while the panel is too narrow for its
    // row of controls (kept up to date through the panel's and the controls' sizes).
    void keep_controls_inside();
    void fit_side_margins();
    // Refits the margins whenever `control` (one of the row's) changes size.
    void refit_on_resize(const std::string& control);
    // At most one fit of the input box per idle moment.
    void schedule_fit();
    void fit_input();

    window::WindowServices services_;
    Actions actions_;
    std::filesystem::path icon_dir_;
    ImeProbe ime_probe_;
    std::string content_path_;
    std::shared_ptr<ctk::CTkFrame> holder_, card_, file_bar_;
    int full_margin_ = 0, shown_margin_ = -1; // the card's side margins in pixels
    std::string margins_bound_to_;            // the panel whose size narrows them
    std::set<std::string> row_bound_;         // the row's controls whose size refits it
    bool send_compact_ = false;               // the send button without its room beside the circle
    int send_full_width_ = 0;                 // its width with that room
    std::shared_ptr<ctk::CTkTextbox> input_;
    std::shared_ptr<ctk::CTkOptionMenu> access_menu_, thinking_menu_, model_menu_, agent_menu_, shown_model_menu_;
    std::shared_ptr<ctk::CTkButton> send_btn_;
    std::shared_ptr<ctk::CTkLabel> waiting_label_;
    std::shared_ptr<ctk::CTkImage> send_icon_, stop_icon_, shown_icon_;
    std::string action_state_ = "send";
    bool plain_ = false;
    bool send_running_ = false;
    int return_generation_ = 0;
    struct PendingEnter {
        std::string widget, snapshot;
    };
    std::optional<PendingEnter> pending_enter_;
    std::string media_intent_;
    std::vector<std::string> chip_texts_;
    std::vector<std::string> notice_lines_;
    ApprovalBanner approval_;
    tk::TimerId fit_timer_ = 0;
    int fit_changes_ = 0;
    // What the box held when its widgets went (a new page keeps the draft).
    std::string kept_draft_;
    struct HeldKey {
        std::string keysym, chr;
        int state = 0;
    };
    bool holding_ = false;
    bool drag_began_in_box_ = false;
    std::vector<HeldKey> held_keys_;
    tk::TimerId hold_timer_ = 0;
    unsigned long hold_generation_ = 0;
    bool page_keys_bound_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace pavo_app::composer

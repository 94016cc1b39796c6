#include "pavo_app/composer/composer.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <initializer_list>
#include <set>

#include "pavo_app/attachments/attachments.h"
#include "pavo_app/composer/composer_look.h"
#include "pavo_app/look/internal.h"
#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agent_runtime_manager.h"
#include "pavo_state/choices.h"
#include "pavo_state/refs.h"
#include "pavo_ui/palette.h"
#include "tk/commands.h"
#include "tk/dialogs.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"

using pavo_runtime::core::AgentWindow;
using pavo_state::AccountState;
using pavo_state::Attachment;
using pavo_state::StateRef;

namespace palette = pavo_ui::palette;

namespace pavo_app::composer {
using pavo_app::look::S;

namespace {

constexpr int SEND_SIZE = 32;
constexpr int SEND_RADIUS = SEND_SIZE / 2;
constexpr int ACTION_ICON_SIZE = SEND_SIZE;
constexpr int kEnterCheckMs = 35;

bool ime_has_composition(const Composer::ImeProbe& probe, const std::string& widget) {
    try {
        return !widget.empty() && probe && probe(widget);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "a failing input-method probe means no composition: Enter still sends");
        return false;
    }
}

std::string textbox_value(const std::string& widget) {
    auto v = tk::try_call({widget, "get", "1.0", "end-1c"});
    return v ? v->str() : std::string();
}

std::shared_ptr<ctk::CTkImage> load_action_icon(const std::filesystem::path& file) {
    try {
        ctk::Pixmap pixels = ctk::Pixmap::load(file.string());
        if (pixels.empty()) return nullptr;
        return ctk::CTkImage::create(pixels, {}, ACTION_ICON_SIZE, ACTION_ICON_SIZE);
    } catch (...) {
        // Tried again at the next styling; the button answers its click without it.
        pavo_base::drop_error(std::current_exception(), "an icon that cannot be read leaves the button blank");
        return nullptr;
    }
}

} // namespace

// ---- module functions ----

std::string normalize_access_mode(std::string_view stored) {
    std::string name = stored.empty() ? std::string(ACCESS_ASK) : std::string(stored);
    // Names of earlier editions. Those that meant full control are read as
    // asking: full control needs the user's confirmation in this edition.
    for (std::string_view legacy : {"完全访问", "自动编辑", "变更前确认", "请求审批", "确认后访问", "计划模式"})
        if (name == legacy) name = std::string(ACCESS_ASK);
    if (name != ACCESS_FULL && name != ACCESS_ASK) name = std::string(ACCESS_ASK);
    return name;
}

std::string normalize_model(std::string_view value, std::string_view) {
    std::string text(pavo_base::strip(value));
    if (auto mapped = pavo_model_catalog::lookup(pavo_model_catalog::MODEL_ALIASES, text)) text = std::string(*mapped);
    if (pavo_model_catalog::is_supported_model(text)) return text;
    return std::string(pavo_model_catalog::MODEL_OPTIONS.front());
}

std::string shorten_label(std::string_view label) {
    if (pavo_base::cp_length(label) <= 24) return std::string(label);
    return std::string(pavo_base::cp_slice(label, 0, 10)) + "…" + std::string(pavo_base::cp_slice(label, -10, {}));
}

std::string attachment_label(const pavo_state::AttachmentRef& record) {
    std::string name = record.text(&Attachment::file_name);
    if (name.empty()) name = "附件";
    std::string kind;
    if (const std::string* media = record.string(&Attachment::media_kind); media && *media == "video") kind = "视频";
    else kind = pavo_base::upper(record.text(&Attachment::file_type));
    if (kind.empty()) kind = "文件";
    return kind + " · " + name;
}

std::string legacy_file_label(std::string_view path) {
    std::string_view p = path;
    while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
    const std::size_t cut = p.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? p : p.substr(cut + 1);
    // A drive or share root has no last component of its own.
    if (last.empty() || (last.size() == 2 && last[1] == ':')) return std::string(path);
    return std::string(last);
}

std::string full_control_confirmation() {
    return "完全控制允许 Agent 在授权工作区内直接执行变更，不再逐项询问。\n\n"
           "对 Codex 而言，命令将在沙箱之外运行（danger-full-access），执行前也不再请求批准（never），"
           "可以读写工作区以外的文件。\n\n"
           "请确认你了解可能发生文件修改、命令执行和外部调用。是否继续？";
}

Composer::ImeProbe Composer::x11_ime_probe() {
    // X11 input methods hand over committed text: there is never a pending
    // composition in the box when Return reaches it.
    return [](const std::string&) { return false; };
}

Composer::Composer(window::WindowServices services, Actions actions, std::filesystem::path icon_dir, ImeProbe ime_probe)
    : services_(std::move(services)), actions_(std::move(actions)), icon_dir_(std::move(icon_dir)),
      ime_probe_(std::move(ime_probe)) {}

// ---- layout ----

void Composer::build(ctk::CTkFrame& content) {
    plain_ = false;
    content_path_ = content.path();
    ctk::CTkFrame& card = build_card(content);
    build_input(card);
    build_attach_button(card);
    build_access_menu(card);
    // Under the controls, the whole card wide, only while a sent message waits.
    waiting_label_ = ctk::CTkLabel::create(
        card,
        {{"text", ""}, {"anchor", "w"}, {"height", 18}, {"font", palette::font(11)}, {"text_color", S(look::MUTED)}});
    const pavo_state::ComposerChoices choices = pavo_state::settle_composer_choices(services_.state());
    build_selectors(card, choices);
    build_send_button(card);
    render_file_chips();
    refresh_reasoning_selector();
    bind_page_keys();
    keep_controls_inside();
    restore_kept_draft();
    try {
        services_.save();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the next save writes the whole state again");
    }
}

// The holder under the conversation with the approval banner's slot, and in
// it the card with the file bar.
ctk::CTkFrame& Composer::build_card(ctk::CTkFrame& content) {
    auto holder = ctk::CTkFrame::create(content, {{"fg_color", "transparent"}});
    holder->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}, {"padx", 78}, {"pady", ctk::Pad{0, 0}}});
    holder->grid_columnconfigure(0, {{"weight", 1}});
    holder_ = holder;
    approval_.build(*holder);

    auto card = ctk::CTkFrame::create(
        *holder,
        {{"fg_color", S(look::CARD)}, {"corner_radius", 16}, {"border_width", 1}, {"border_color", palette::BORDER}});
    card->grid({{"row", 1}, {"column", 0}, {"sticky", "ew"}});
    card_ = card;
    card->grid_columnconfigure(2, {{"weight", 1}});
    file_bar_ = ctk::CTkFrame::create(*card, {{"fg_color", "transparent"}});
    file_bar_->grid(
        {{"row", 0}, {"column", 0}, {"columnspan", 7}, {"sticky", "ew"}, {"padx", 14}, {"pady", ctk::Pad{10, 0}}});
    return *card;
}

void Composer::build_attach_button(ctk::CTkFrame& card) {
    ctk::CTkButton::create(card, {{"text", "＋"},
                                  {"width", 32},
                                  {"height", 32},
                                  {"corner_radius", 9},
                                  {"fg_color", "transparent"},
                                  {"hover_color", S(look::CARD3)},
                                  {"text_color", S(look::TEXT2)},
                                  {"command", ctk::Command([this] {
                                       if (actions_.add_file) actions_.add_file();
                                       render_file_chips(); // also after a cancelled picker
                                   })}})
        ->grid({{"row", 2}, {"column", 0}, {"padx", ctk::Pad{12, 4}}, {"pady", ctk::Pad{0, 10}}, {"sticky", "sw"}});
}

// The access-mode menu, showing the stored mode as settled, and the spacer
// that takes the row's spare width beside it.
void Composer::build_access_menu(ctk::CTkFrame& card) {
    access_menu_ = ctk::CTkOptionMenu::create(
        card, {{"values", std::vector<std::string>{S(composer::ACCESS_FULL), S(composer::ACCESS_ASK)}},
               {"width", 122},
               {"height", 32},
               {"corner_radius", 8},
               {"fg_color", S(look::CARD2)},
               {"button_color", S(look::CARD2)},
               {"button_hover_color", S(look::CARD3)},
               {"dropdown_fg_color", S(look::CARD)},
               {"text_color", S(look::ORANGE)},
               {"font", palette::font(13, "bold")},
               {"dropdown_font", palette::font(13)},
               {"command", ctk::ValueCommand([this](const std::string& v) { access_changed(v); })}});
    access_menu_->set(current_access_mode());
    access_menu_->grid({{"row", 2}, {"column", 1}, {"padx", 4}, {"pady", ctk::Pad{0, 10}}, {"sticky", "sw"}});
    ctk::CTkLabel::create(card, {{"text", ""}, {"width", 1}})->grid({{"row", 2}, {"column", 2}, {"sticky", "ew"}});
}

void Composer::build_send_button(ctk::CTkFrame& card) {
    send_btn_ = ctk::CTkButton::create(card, {{"text", ""},
                                              {"width", SEND_SIZE},
                                              {"height", SEND_SIZE},
                                              {"corner_radius", SEND_RADIUS},
                                              {"hover", false},
                                              {"text_color", S(look::SEND_TEXT)},
                                              {"border_width", 0}});
    send_btn_->grid(
        {{"row", 2}, {"column", 6}, {"padx", ctk::Pad{8, 12}}, {"pady", ctk::Pad{0, 10}}, {"sticky", "se"}});
    send_icon_.reset();
    stop_icon_.reset();
    send_running_ = false;
    style_send_button(false);
}

// The draft of the page that went (the window was rebuilt for a sign-in,
// say) is typed on here.
void Composer::restore_kept_draft() {
    if (kept_draft_.empty()) return;
    input_->insert("1.0", std::exchange(kept_draft_, {}));
    tk::call({input_->textbox_path(), "mark", "set", "insert", "end-1c"});
    schedule_fit();
}

// The input box and its keys: Enter sends, Alt+Enter breaks the line, the
// send button and the box's height follow the text.
void Composer::build_input(ctk::CTkFrame& card) {
    input_ = ctk::CTkTextbox::create(card, {{"height", kInputMinHeight},
                                            {"fg_color", S(look::CARD)},
                                            {"text_color", S(look::TEXT)},
                                            {"border_width", 0},
                                            {"corner_radius", 0},
                                            {"font", palette::font(14)},
                                            {"wrap", "word"},
                                            // The box grows with its text up to a bound, then
                                            // scrolls; no scrollbar comes and goes to re-wrap it.
                                            {"activate_scrollbars", false}});
    input_->grid(
        {{"row", 1}, {"column", 0}, {"columnspan", 7}, {"sticky", "ew"}, {"padx", 14}, {"pady", ctk::Pad{8, 2}}});
    const std::string box = input_->textbox_path();
    refuse_keys_while_hidden();
    select_only_drags_begun_in_box();
    tk::bind_flow(box, "<Return>", [this](const tk::Event& e) {
        enter_send(e);
        return tk::Flow::Break;
    });
    tk::bind_flow(box, "<KeyRelease-Return>", [](const tk::Event&) { return tk::Flow::Break; });
    for (const char* sequence : {"<Alt-Return>", "<Option-Return>"})
        tk::bind_flow(box, sequence, [this](const tk::Event&) {
            insert_newline();
            return tk::Flow::Break;
        });
    auto refresh_at_idle = [this](const tk::Event&) {
        tk::after_idle([this, alive = alive_] {
            if (*alive) refresh_send_action();
        });
        return tk::Flow::Continue;
    };
    for (const char* sequence : {"<KeyRelease>", "<<Paste>>", "<<Cut>>"})
        tk::bind_flow(box, sequence, refresh_at_idle, true);
    for (const char* sequence : {"<KeyRelease>", "<Configure>", "<<Paste>>"})
        tk::bind(
            box, sequence, [this](const tk::Event&) { schedule_fit(); }, true);
    tk::bind_flow(box, "<Control-n>", [this](const tk::Event&) {
        actions_.new_task();
        return tk::Flow::Break;
    });
}

void Composer::forget() {
    if (input_ && tk::has_interp() && input_->exists()) {
        if (holding_ || !held_keys_.empty()) release_keys(); // what waited goes into the draft first
        std::string draft = input_->get("1.0", "end-1c");
        if (!pavo_base::strip(draft).empty()) kept_draft_ = std::move(draft);
    }
    if (fit_timer_ && tk::has_interp()) tk::after_cancel(fit_timer_);
    fit_timer_ = 0;
    file_bar_.reset();
    card_.reset();
    approval_.forget();
    input_.reset();
    send_btn_.reset();
    access_menu_.reset();
    thinking_menu_.reset();
    model_menu_.reset();
    agent_menu_.reset();
    shown_model_menu_.reset();
}

// ---- text ----

std::string Composer::text() const {
    return input_ ? std::string(pavo_base::strip(input_->get("1.0", "end"))) : std::string();
}

void Composer::clear() {
    if (!input_) return;
    input_->delete_text("1.0", "end");
    schedule_fit();
}

void Composer::focus_input() {
    if (input_ && input_->exists()) input_->focus_set();
}

void Composer::set_text(const std::string& text) {
    if (!input_) return;
    input_->delete_text("1.0", "end");
    input_->insert("1.0", text);
    schedule_fit();
}

void Composer::insert_pasted_text(const std::string& text) {
    if (!input_) return;
    const std::string box = input_->textbox_path();
    if (!tk::call({box, "tag", "ranges", "sel"}).str_list().empty()) tk::call({box, "delete", "sel.first", "sel.last"});
    tk::call({box, "insert", "insert", text});
    tk::call({box, "see", "insert"});
    schedule_fit();
    refresh_send_action();
}

namespace {

// The space a gridded widget keeps at its left and its right, in pixels.
std::pair<int, int> grid_padx(const std::string& path) {
    const std::vector<std::string> info = tk::call({"grid", "info", path}).str_list();
    for (size_t i = 0; i + 1 < info.size(); i += 2) {
        if (info[i] != "-padx") continue;
        const std::vector<std::string_view> sides = pavo_base::split_whitespace(info[i + 1]);
        if (sides.empty()) break;
        const int left = std::atoi(std::string(sides.front()).c_str());
        return {left, sides.size() > 1 ? std::atoi(std::string(sides[1]).c_str()) : left};
    }
    return {0, 0};
}

} // namespace

// A panel too narrow for the card's margins and its row of controls (a
// window held to a small screen) narrows the margins first, so the selectors
// and the send button stay inside the window.
void Composer::keep_controls_inside() {
    if (!holder_ || !card_) return;
    // The margins in place are the full ones: nothing is laid out anew
    // while they fit.
    full_margin_ = grid_padx(holder_->path()).first;
    shown_margin_ = full_margin_;
    send_compact_ = false;
    row_bound_.clear();
    // The panel outlives a rebuilt composer: it is bound once.
    if (std::exchange(margins_bound_to_, content_path_) != content_path_)
        tk::bind(
            content_path_, "<Configure>",
            [this, alive = alive_](const tk::Event&) {
                if (*alive) fit_side_margins();
            },
            true);
    for (const std::string& control : tk::call({"grid", "slaves", card_->path(), "-row", 2}).str_list())
        refit_on_resize(control);
}

void Composer::refit_on_resize(const std::string& control) {
    if (!row_bound_.insert(control).second) return;
    tk::bind(
        control, "<Configure>",
        [this, alive = alive_](const tk::Event&) {
            if (*alive) fit_side_margins();
        },
        true);
}

void Composer::fit_side_margins() {
    if (!holder_ || !holder_->exists() || !card_ || !card_->exists() || full_margin_ <= 0) return;
    const int room = static_cast<int>(tk::call({"winfo", "width", content_path_}).to_int());
    if (room <= 1) return; // its Configure comes
    // What the row of controls asks for, with each one's own spacing, the
    // send button as wide as it is with its room beside the circle.
    const std::string send = send_btn_ && send_btn_->exists() ? send_btn_->path() : std::string();
    int needed = 0, send_now = 0;
    for (const std::string& control : tk::call({"grid", "slaves", card_->path(), "-row", 2}).str_list()) {
        refit_on_resize(control); // a control the selectors put in the row later
        const auto [left, right] = grid_padx(control);
        int asked = static_cast<int>(tk::call({"winfo", "reqwidth", control}).to_int());
        if (control == send) {
            send_now = asked;
            if (!send_compact_) send_full_width_ = asked;
            asked = std::max(asked, send_full_width_);
        }
        needed += asked + left + right;
    }
    // The card's border on both sides: the row stands inside it.
    needed += 2 * static_cast<int>(
                      std::lround(ctk::opt_int("border_width", card_->cget("border_width")) * ctk::widget_scaling()));
    const int least = std::min(full_margin_, static_cast<int>(12 * ctk::widget_scaling()));
    // A row too wide even at the least margins first takes the send button's
    // room beside its circle (its face is transparent: that room draws
    // nothing), then the margins give what is still missing.
    const bool compact = !plain_ && !send.empty() && room - needed < 2 * least;
    if (compact != send_compact_) {
        send_compact_ = compact;
        style_send_button(action_state_ == "pause");
        send_now = static_cast<int>(tk::call({"winfo", "reqwidth", send}).to_int());
    }
    if (compact && send_now < send_full_width_) needed -= send_full_width_ - send_now;
    const int margin = std::clamp((room - needed) / 2, compact ? 0 : least, full_margin_);
    if (margin != shown_margin_) {
        shown_margin_ = margin;
        tk::call({"grid", "configure", holder_->path(), "-padx", margin});
    }
}

void Composer::schedule_fit() {
    if (plain_) return; // the plain composer's box keeps its height
    if (fit_timer_) return;
    fit_timer_ = tk::after_idle([this, alive = alive_] {
        if (!*alive) return;
        fit_timer_ = 0;
        fit_input();
    });
}

void Composer::fit_input() {
    if (!input_ || !input_->exists()) return;
    const std::string box = input_->textbox_path();
    if (tk::call({"winfo", "width", box}).to_int() <= 1) return; // its Configure comes
    const int text_px = static_cast<int>(tk::call({box, "count", "-update", "-ypixels", "1.0", "end"}).to_int());
    const int want = std::clamp(text_px + 8, kInputMinHeight, kInputMaxHeight);
    // The height follows the text only; the width never follows the height,
    // so one pass reaches the fixed point.
    if (want != std::get<int>(input_->cget("height"))) {
        input_->configure({{"height", want}});
        ++fit_changes_;
    }
    input_->see("insert");
}

// ---- keys ----

void Composer::enter_send(const tk::Event& e) {
    const std::string widget = e.widget.empty() && input_ ? input_->textbox_path() : e.widget;
    // A box behind another page sends nothing the user cannot see.
    if (!composer::on_screen(widget)) return;
    // 229: a key that an input method is processing.
    if (e.keycode == 229 || ime_has_composition(ime_probe_, widget)) return;
    pending_enter_ = PendingEnter{widget, textbox_value(widget)};
    const int generation = ++return_generation_;
    tk::after(kEnterCheckMs, [this, alive = alive_, generation] {
        if (!*alive || return_generation_ != generation) return; // a later Enter took over
        run_pending_enter();
    });
}

void Composer::run_pending_enter() {
    if (!pending_enter_) return;
    const PendingEnter pending = std::move(*pending_enter_);
    pending_enter_.reset();
    if (ime_has_composition(ime_probe_, pending.widget)) return;
    if (textbox_value(pending.widget) != pending.snapshot) return; // the input method committed text
    if (actions_.send) actions_.send();
}

void Composer::send_pending_enter() {
    if (!pending_enter_) return;
    ++return_generation_; // the check's timer finds it done
    run_pending_enter();
}

void Composer::insert_newline() {
    if (!input_) return;
    try {
        input_->insert("insert", "\n");
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    schedule_fit();
}

// ---- send and pause ----

std::string Composer::active_session_id() const {
    return services_.state().text(&AccountState::active_session_id);
}

void Composer::refresh_send_action() {
    if (!send_btn_ || !send_btn_->exists()) return;
    bool running = send_running_;
    if (auto runtime = services_.agent_runtime ? services_.agent_runtime() : nullptr)
        running = runtime->is_conversation_running(active_session_id());
    const bool pause = running && text().empty();
    style_send_button(pause);
}

void Composer::set_send_running(bool running) {
    send_running_ = running;
    refresh_send_action();
}

void Composer::style_send_button(bool running) {
    if (!send_btn_) return;
    if (plain_) return; // the plain composer's button only sends
    try {
        send_btn_->configure(
            {{"text", ""},
             {"width", SEND_SIZE},
             {"height", SEND_SIZE},
             // A compact button keeps its circle and loses the room
             // its round corners would need.
             {"corner_radius", send_compact_ ? 0 : SEND_RADIUS},
             {"fg_color", "transparent"},
             {"hover", false},
             {"text_color", S(look::SEND_TEXT)},
             {"border_width", 0},
             {"command", running ? ctk::Command([this] { pause_current_task(); }) : ctk::Command([this] {
                  if (actions_.send) actions_.send();
              })}});
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "each step of the button's look is tried on its own");
    }
    try {
        // Both icons are read on the first styling and kept on the button; a
        // file that could not be read is tried again at the next styling.
        if (!send_icon_) send_icon_ = load_action_icon(icon_dir_ / "pavo_send_button.png");
        if (!stop_icon_) stop_icon_ = load_action_icon(icon_dir_ / "pavo_pause_button.png");
        shown_icon_ = running ? stop_icon_ : send_icon_;
        send_btn_->configure({{"image", shown_icon_},
                              {"text", ""},
                              {"font", palette::font(20)},
                              {"compound", "left"},
                              {"anchor", "center"}});
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a button without its icon still answers its click");
    }
    action_state_ = running ? "pause" : "send";
    try {
        // The spacing holds wherever the selectors moved the button; row and
        // column stay as they are.
        send_btn_->grid({{"sticky", "se"}, {"padx", ctk::Pad{8, 12}}, {"pady", ctk::Pad{0, 10}}});
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "each step of the button's look is tried on its own");
    }
}

void Composer::pause_current_task() {
    // The window's stop hooks in order, its pause hook and then its own stop,
    // until one reports that it stopped something: both reach the agent
    // manager's abort, so an abort that stopped nothing is asked once more.
    for (int hook = 0; hook < 2 && actions_.stop; ++hook) {
        try {
            if (actions_.stop()) break;
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "a stop hook that fails leaves the next one to try");
        }
    }
    try {
        set_send_running(false);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the button is drawn again at the next refresh");
    }
}

std::vector<std::string> walk_widgets(const std::string& root) {
    std::vector<std::string> out;
    if (root.empty()) return out;
    std::vector<std::string> stack{root};
    std::set<std::string> seen;
    while (!stack.empty()) {
        std::string w = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(w).second) continue;
        out.push_back(w);
        if (auto kids = tk::try_call({"winfo", "children", w}))
            for (std::string& k : kids->str_list()) stack.push_back(std::move(k));
    }
    return out;
}

void Composer::set_switch_controls(bool switching) {
    const std::string state = switching ? "disabled" : "normal";
    for (const auto& menu : {model_menu_, shown_model_menu_, agent_menu_}) {
        try {
            if (menu && menu->exists()) menu->configure({{"state", state}});
        } catch (const tk::Error&) {
            // The widget went meanwhile (closed or redrawn): nothing is left to change.
        }
    }
    // Send and stop buttons that carry a caption anywhere on the page.
    for (const std::string& root : {input_ ? input_->path() : std::string(), content_path_})
        for (const std::string& path : composer::walk_widgets(root)) {
            auto widget = ctk::Widget::find(path);
            if (!widget) continue;
            try {
                if (pavo_runtime::core::is_locked_caption(ctk::opt_text("text", widget->cget("text"))))
                    widget->configure({{"state", state}});
            } catch (const ctk::OptionError&) {
                // A widget without a caption is no send or stop button.
            }
        }
}

void Composer::show_waiting(const std::string& text) {
    try {
        if (!waiting_label_ || !waiting_label_->exists()) return;
        waiting_label_->configure({{"text", text}});
        if (text.empty()) {
            tk::call({"grid", "remove", waiting_label_->path()});
        } else {
            waiting_label_->grid({{"row", 3},
                                  {"column", 0},
                                  {"columnspan", 7},
                                  {"sticky", "ew"},
                                  {"padx", 16},
                                  {"pady", ctk::Pad{0, 10}}});
        }
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

std::string Composer::waiting_text() const {
    return waiting_label_ && waiting_label_->exists() ? waiting_label_->text() : std::string();
}

// ---- access mode ----

std::string Composer::current_access_mode() {
    StateRef state = services_.state();
    const std::string mode = composer::normalize_access_mode(state.text(&AccountState::access_mode));
    state.set(&AccountState::access_mode, mode);
    return mode;
}

void Composer::access_changed(const std::string& value) {
    const std::string previous = current_access_mode();
    // A name of an earlier edition chosen here stands for its mode (full
    // control still asks below); anything else keeps the previous mode.
    std::string selected = value;
    for (const auto& [legacy, mode] :
         std::initializer_list<std::pair<std::string_view, std::string_view>>{{"完全访问", composer::ACCESS_FULL},
                                                                              {"自动编辑", composer::ACCESS_FULL},
                                                                              {"变更前确认", composer::ACCESS_ASK},
                                                                              {"请求审批", composer::ACCESS_ASK},
                                                                              {"确认后访问", composer::ACCESS_ASK},
                                                                              {"计划模式", composer::ACCESS_ASK}})
        if (selected == legacy) selected = std::string(mode);
    if (selected != composer::ACCESS_FULL && selected != composer::ACCESS_ASK) selected = previous;
    if (selected == composer::ACCESS_FULL && previous != composer::ACCESS_FULL) {
        const std::string answer = tk::dialogs().message_box("启用完全控制", composer::full_control_confirmation(),
                                                             tk::MessageIcon::Question, tk::MessageButtons::OkCancel,
                                                             services_.window_path ? services_.window_path() : "");
        if (answer != "ok") {
            try {
                if (access_menu_ && access_menu_->exists()) access_menu_->set(previous);
            } catch (const tk::Error&) {
                // The widget went meanwhile (closed or redrawn): nothing is left to change.
            }
            return;
        }
    }
    services_.state().set(&AccountState::access_mode, selected);
    try {
        services_.save();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the chosen mode holds in memory and the next save writes it");
    }
    try {
        if (access_menu_ && access_menu_->exists()) access_menu_->set(selected);
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

// ---- approval banner ----

AgentWindow::Presented Composer::show_permission_banner(const pavo_base::Dict& request, std::function<void()> on_yes,
                                                        std::function<void()> on_no) {
    return approval_.show(request, std::move(on_yes), std::move(on_no));
}

void Composer::decline_pending_approval() {
    approval_.decline_pending();
}

void Composer::turn_state_changed(const pavo_runtime::core::TurnState& state) {
    using pavo_runtime::core::TurnChange;
    switch (state.change) {
        case TurnChange::running: set_send_running(state.running); break;
        case TurnChange::send_action: refresh_send_action(); break;
        case TurnChange::composer_files: render_file_chips(); break;
        case TurnChange::scroll_to_end: break;
    }
}

} // namespace pavo_app::composer

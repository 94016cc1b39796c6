/*
 * Replaces the composer's plain model menu with a button that opens a categorised popup, adds a
 * media button beside it and remakes the thinking and agent menus in the same look. install()
 * hooks the show_chat slot: each time the chat is shown, open popups are closed, the chat is built
 * and reshape() fits the row again. A chosen row reaches select_model(), which updates the button
 * and passes the id to the conversation. The Agnes rows also open a key dialog, whose save runs as
 * a background job and reports back on the Tk thread.
 */
#include "pavo_app/media_selector/selector.h"
#include "pavo_app/media_selector/model_button.h"

#include <utility>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "pavo_jobs/executor.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/look/internal.h"
#include "pavo_base/text.h"
#include "pavo_model_catalog/model_catalog.h"
#include "pavo_runtime/core/agnes_provider.h"
#include "pavo_runtime/media/media_preferences.h"
#include "pavo_ui/palette.h"
#include "platform/link_opener.h"
#include "tk/ui.h"
#include "pavo_base/errors.h"

namespace pavo_app::media_selector {

using pavo_state::AccountState;
namespace catalog = pavo_model_catalog;

namespace {

// The catalogue's options are copied into a vector because the menu's "values" option takes one.
std::vector<std::string> display_options() {
    return {catalog::MODEL_DISPLAY_OPTIONS.begin(), catalog::MODEL_DISPLAY_OPTIONS.end()};
}

// A click on the button runs `fn` instead of opening its drop-down.
void take_click(const std::shared_ptr<ctk::CTkOptionMenu>& button, std::function<void()> fn) {
    // The handler hangs on the button itself, so it holds the button weakly; a strong pointer
    // there would make the widget keep itself alive.
    std::weak_ptr<ctk::CTkOptionMenu> weak = button;
    button->bind(
        "<Button-1>",
        [weak, fn](const tk::Event&) {
            // A click can still be delivered when the button is gone or disabled, so both are
            // checked before `fn` runs. Break is returned in either case, which keeps the
            // drop-down shut even when nothing is run.
            auto b = weak.lock();
            if (b && b->exists() && ctk::opt_text("state", b->cget("state")) != "disabled") fn();
            return tk::Flow::Break;
        },
        true);
}

// The row lights while the pointer is over it or its name, and goes back to
// its own fill when the pointer leaves it or moves onto `controls` (the key
// button, its mark and note). Each crossing asks where the pointer is and
// repaints only when that changed: a repaint redraws the row's children,
// which sends crossings again, and repainting on each of them ping-ponged
// (the window stopped answering while the pointer rested on the key button).
void hover(const std::vector<std::shared_ptr<ctk::Widget>>& targets, const std::shared_ptr<ctk::CTkFrame>& row,
           bool active, std::function<void()> command, const std::shared_ptr<ctk::Widget>& controls = nullptr) {
    // This must stay the same fill that row_with_name gives the row for the same `active`;
    // otherwise the row would change colour for good after the first time the pointer leaves it.
    const std::string rest = active ? pavo_ui::palette::CARD3 : "transparent";
    // `follow` is copied into every binding below, so the lit state is shared through a pointer:
    // all copies must agree on what was painted last.
    auto lit = std::make_shared<bool>(false);
    std::weak_ptr<ctk::CTkFrame> weak = row;
    std::weak_ptr<ctk::Widget> weak_controls = controls;
    auto follow = [weak, weak_controls, rest, lit](const tk::Event& e) {
        auto r = weak.lock();
        if (!r || !r->exists()) return;
        auto c = weak_controls.lock();
        // Screen coordinates are used because the event may come from the row, its label or a
        // control, each with its own local origin.
        const bool on_controls = c && c->exists() && point_inside(c->path(), e.x_root, e.y_root);
        const bool inside = point_inside(r->path(), e.x_root, e.y_root) && !on_controls;
        // For example, moving from the name onto the key button gives inside = false while lit is
        // true: one repaint to the resting fill. The crossings that repaint sends find false ==
        // false and stop here.
        if (inside == *lit) return;
        *lit = inside;
        r->configure({{"fg_color", inside ? std::string(pavo_ui::palette::CARD4) : rest}});
    };
    // The row's children lie inside its canvas, and Tk shows a parent no
    // crossing into or out of its children: the controls' own crossings say
    // when the pointer moves between them and the row's face.
    if (controls) {
        // Collects the controls frame and everything below it, level by level. Only widgets that
        // exist now are found, so the caller must fill `controls` before calling hover().
        std::vector<std::string> inside{controls->path()};
        // An index is used because the loop appends to the vector it walks; iterators would not
        // survive its growth.
        for (std::size_t i = 0; i < inside.size(); ++i) {
            tk::bind(inside[i], "<Enter>", follow, true);
            tk::bind(inside[i], "<Leave>", follow, true);
            if (auto children = tk::try_call({"winfo", "children", inside[i]}))
                for (const std::string& child : children->str_list()) inside.push_back(child);
        }
    }
    // Only the targets take the click that chooses the row. The controls get crossings but no
    // click binding, so pressing the key button does not also choose the model.
    for (const auto& t : targets) {
        t->bind("<Enter>", follow, true);
        t->bind("<Leave>", follow, true);
        // The command is put off until Tk is idle because it may close the popup, and so destroy
        // the very widget whose click is still being handled.
        t->bind(
            "<Button-1>", [command](const tk::Event&) { tk::after_idle(command); }, true);
    }
}

// A popup row of a fixed height with the model's name at its left.
std::pair<std::shared_ptr<ctk::CTkFrame>, std::shared_ptr<ctk::CTkLabel>>
row_with_name(ctk::Widget& parent, int height, const std::string& text, bool active) {
    // The fill given here is the resting one that hover() goes back to; change both together.
    auto row = ctk::CTkFrame::create(
        parent,
        {{"height", height}, {"corner_radius", 8}, {"fg_color", active ? pavo_ui::palette::CARD3 : "transparent"}});
    row->pack({{"fill", "x"}, {"padx", 8}, {"pady", 1}});
    // Without this the frame would shrink or grow to fit its children, and the given height would
    // have no effect.
    row->pack_propagate(false);
    auto label = ctk::CTkLabel::create(row, {{"text", text},
                                             {"anchor", "w"},
                                             {"font", pavo_ui::palette::font(11, active ? "bold" : "normal")},
                                             {"text_color", pavo_ui::palette::TEXT2}});
    label->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", ctk::Pad{12, 6}}});
    return {row, label};
}

// The Agnes service's public website: a setting, the service's own by default.
std::string agnes_website() {
    // A variable that is set but empty counts as not set.
    const char* configured = std::getenv("PAVO_AGNES_WEBSITE");
    return configured && *configured ? configured : "https://agnes-ai.cn";
}

} // namespace

// The media popup borrows this selector's row builders, so its rows look and behave like the model
// popup's. The callbacks capture `this`, so a Selector must stay at one address for its whole
// life; install() keeps it on the heap. The media button is handed over as a getter, not a
// pointer, because reshape() makes a new one for each new composer row.
Selector::Selector(window::ConversationAccess& conversation, window::ComposerAccess& composer)
    : conversation_(conversation), composer_(composer),
      media_popup_(
          conversation, popups_,
          MediaPopup::Rows{
              .selectable =
                  [this](ctk::Widget& parent, const std::string& text, bool active, std::function<void()> command) {
                      selectable_row(parent, text, active, std::move(command));
                  },
              .agnes =
                  [this](ctk::Widget& parent, const std::string& text, bool active, std::function<void()> command,
                         std::function<void()> on_saved, const std::string& note_text, const std::string& note_color) {
                      agnes_row(parent, text, active, std::move(command), std::move(on_saved), note_text, note_color);
                  }},
          [this] { return media_button_; }) {}

void Selector::show_media_popup() {
    media_popup_.toggle();
}

std::shared_ptr<ctk::CTkOptionMenu> Selector::menu(const ctk::Parent& parent, int width, const ctk::Options& extra) {
    return ctk::CTkOptionMenu::create(parent, menu_options(width, extra));
}

// The options shared by the menus of the row. `extra` goes after the defaults, so a name given in
// both stands in the list twice, the extra one later; model_menu_look's fg_color and text_color
// arrive this way.
ctk::Options Selector::menu_options(int width, const ctk::Options& extra) {
    ctk::Options o = {{"width", width},
                      {"height", COMPOSER_MENU_HEIGHT},
                      {"corner_radius", COMPOSER_MENU_RADIUS},
                      {"fg_color", pavo_ui::palette::CARD3},
                      {"button_color", pavo_ui::palette::CARD3},
                      {"button_hover_color", pavo_ui::palette::CARD4},
                      {"dropdown_fg_color", pavo_ui::palette::CARD2},
                      {"text_color", pavo_ui::palette::TEXT2},
                      {"font", pavo_ui::palette::font(13)},
                      {"dropdown_font", pavo_ui::palette::font(13)},
                      {"anchor", "w"},
                      {"dynamic_resizing", false}};
    o.insert(o.end(), extra.begin(), extra.end());
    return o;
}

void Selector::close() {
    popups_.close_all();
}

namespace {

// Where the row's menus stand: row 2 of the composer card, in `column`.
void place_in_row(ctk::Widget& w, int column) {
    // The row's columns as used in this code: 3 media, 4 thinking, 5 model, 6 agent, 7 the send
    // button. The bottom padding of 10 matches the send button's, so all of them stand on one
    // line.
    w.grid({{"row", 2}, {"padx", 4}, {"pady", ctk::Pad{0, 10}}, {"sticky", "se"}, {"column", column}});
}

// The composer's model menu's colours and anchor, where it has them.
ctk::Options model_menu_look(const std::shared_ptr<ctk::CTkOptionMenu>& old_model) {
    // Reads the options from the live menu, so it has to run before that menu is destroyed. A
    // colour or anchor the old menu does not give falls back to the palette's.
    ctk::Options look;
    for (const auto& [name, fallback] :
         std::vector<std::pair<std::string, std::string>>{{"fg_color", std::string(pavo_ui::palette::CARD3)},
                                                          {"button_color", std::string(pavo_ui::palette::CARD3)},
                                                          {"button_hover_color", std::string(pavo_ui::palette::CARD4)},
                                                          {"dropdown_fg_color", std::string(pavo_ui::palette::CARD2)},
                                                          {"text_color", std::string(pavo_ui::palette::TEXT2)},
                                                          {"anchor", "w"}})
        look.emplace_back(name, pavo_app::look::option_or(old_model, name, fallback));
    return look;
}

// Each of the layout steps ends on its own failure; the next still runs.
void guarded(const std::function<void()>& step) {
    // Catches everything, not only std::exception, so a failure in one cosmetic step cannot stop
    // the ones after it or the caller.
    try {
        step();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a composer layout step that fails is left out");
    }
}

} // namespace

// Returns false when the composer is not ready to be fitted, and true when the row is fitted now
// or was already. Calling it again on the same row changes nothing.
bool Selector::reshape() {
    composer::Composer& composer = composer_.composer();
    auto old_model = composer.model_menu();
    auto thinking = composer.thinking_menu();
    auto agent = composer.agent_menu();
    auto send = composer.send_button();
    // All the parts are checked before anything is destroyed, so an incomplete composer is left as
    // it was and not half replaced.
    if (!old_model || !thinking || !agent || !send || !old_model->exists()) return false;
    // install_model_button makes our own button the composer's model menu and records it here.
    // Finding it again means this row is done; a different pointer means the composer built a new
    // row, which has to be fitted anew.
    if (old_model == shaped_for_) return true;
    shaped_for_ = old_model;
    // The card is taken by path from the old menu now, because that menu is destroyed further down
    // while the new widgets still need their parent.
    const ctk::Parent card(old_model->parent_path());
    normalize_stored_choices();
    install_model_button(card, old_model);
    media_button_ = menu(card, 74, {{"values", std::vector<std::string>{"媒体"}}});
    media_button_->set("媒体");
    take_click(media_button_, [this] { show_media_popup(); });
    place_in_row(*media_button_, 3);
    // The command holds the composer by reference, so it relies on the composer outliving the menu
    // made here.
    auto new_thinking = remake_menu(card, thinking, 78, "低", {"低", "中", "高"},
                                    [&composer](const std::string& v) { composer.thinking_changed(v); });
    place_in_row(*new_thinking, 4);
    composer.set_thinking_menu(new_thinking);
    // The agent picker's selector in the cell gives way to a plain menu of its
    // choices; the picker's next refresh puts its selector back in this cell.
    auto new_agent = remake_menu(card, agent, 126, "Codex", {"Codex", "OpenCode", "Hermes"},
                                 [&composer](const std::string& v) { composer.agent_changed(v); });
    place_in_row(*new_agent, 6);
    composer.set_agent_menu(new_agent);
    send->grid({{"row", 2}, {"column", 7}, {"padx", ctk::Pad{8, 12}}, {"pady", ctk::Pad{0, 10}}, {"sticky", "se"}});
    // The send button shows what the composer is doing now, and again once idle.
    const bool running = composer.running();
    composer.set_send_running(running);
    tk::after_idle([this, running] { composer_.composer().set_send_running(running); });
    fit_input_and_files(card);
    // The media and model buttons are not in this list: take_click has already taken their clicks,
    // and they open popups, not drop-downs.
    for (const auto& m : {composer.access_menu(), new_thinking, new_agent})
        force_dropdown_upward(m, popups_.main_window());
    // A state that cannot be saved does not undo the layout; reshape() still reports success.
    guarded([&] { conversation_.save_state(); });
    return true;
}

void Selector::normalize_stored_choices() {
    pavo_runtime::media::preferences::normalize_media_models(conversation_.app_state());
}

// Our model button takes the composer's menu's place (and its colours where
// it has them): what sets the composer's model sets it.
void Selector::install_model_button(const ctk::Parent& card, const std::shared_ptr<ctk::CTkOptionMenu>& old_model) {
    // The order matters: the look is read while the old menu lives, the new button is made, and
    // only then does the old menu go and free column 5.
    ctk::Options look = model_menu_look(old_model);
    look.emplace_back("values", display_options());
    model_button_ = CategorizedModelMenu::create(card, menu_options(178, look));
    take_click(model_button_, [this] { show_model_popup(); });
    old_model->destroy();
    place_in_row(*model_button_, 5);
    // The button is given a model id, as in select_model, not the display text.
    model_button_->set(conversation_.app_state().text(&AccountState::active_model));
    composer_.composer().set_model_menu(model_button_);
    // Without this the next reshape() would take our own button for a fresh composer menu and
    // rebuild the whole row.
    shaped_for_ = model_button_;
}

// A menu made anew with the old one's choices and shown value, in the row's
// size and colours; the old one goes first.
std::shared_ptr<ctk::CTkOptionMenu> Selector::remake_menu(const ctk::Parent& card,
                                                          const std::shared_ptr<ctk::CTkOptionMenu>& old, int width,
                                                          const std::string& fallback_value,
                                                          const std::vector<std::string>& fallback_values,
                                                          std::function<void(const std::string&)> command) {
    // The shown value and the choices are both read before the old menu is destroyed. An empty
    // value gives way to the fallback: a thinking menu showing nothing comes back as "低".
    std::string value = old->get();
    if (value.empty()) value = fallback_value;
    std::vector<std::string> values = fallback_values;
    const ctk::Opt listed = look::option_or(old, "values", std::monostate{});
    // The old choices are kept whenever the option holds a list of strings; the fallback list
    // serves only when it is absent or of another type.
    if (const auto* choices = std::get_if<std::vector<std::string>>(&listed)) values = *choices;
    old->destroy();
    auto fresh = menu(card, width, {{"values", values}, {"command", ctk::ValueCommand(std::move(command))}});
    fresh->set(value);
    return fresh;
}

// The input box and the file bar span the row's eight columns; the file bar
// takes its row only while it has chips.
void Selector::fit_input_and_files(const ctk::Parent& card) {
    composer::Composer& composer = composer_.composer();
    // Each step is guarded by itself, so an input box that cannot be changed does not keep the
    // file bar from being fitted.
    guarded([&] {
        if (auto input = composer.input()) {
            input->configure({{"height", 68}});
            // Eight columns are 0 to 7, which reaches as far as the send button in column 7.
            // Adding a column to the row means raising this span, and the file bar's below.
            tk::call({"grid", "configure", input->path(), "-columnspan", 8});
        }
    });
    guarded([&] {
        if (auto bar = composer.chips(); bar && bar->exists()) {
            bar->configure({{"height", 30}});
            // Asked first because "grid configure" on a widget that is not gridded would put it on
            // the grid, and so bring a hidden bar back.
            if (bar->winfo_manager() == "grid") tk::call({"grid", "configure", bar->path(), "-columnspan", 8});
            // "grid remove", unlike "grid forget", remembers the widget's grid options, so the bar
            // returns to its old cell with the new span when it is gridded again.
            if (bar->winfo_children().empty()) tk::call({"grid", "remove", bar->path()});
        }
    });
    // With no minimum height and no weight, row 0 is only as high as what stands in it, and closes
    // up when it is empty.
    guarded([&] { tk::call({"grid", "rowconfigure", card.path, 0, "-minsize", 0, "-weight", 0}); });
}

// The popup is closed first. That is possible because hover() runs the row's command from an idle
// callback, after the click on the row has been dealt with.
void Selector::select_model(const std::string& model_id) {
    popups_.close(PopupKind::model);
    // The button shows the choice first; a button that cannot take it does
    // not keep the model from changing.
    try {
        if (model_button_ && model_button_->exists()) model_button_->set(model_id);
    } catch (const tk::Error&) {
        // The button went meanwhile; the composer's next build shows the model in use.
    }
    // Reached also when the button is missing or gone, since the conversation, not the button,
    // holds the choice.
    conversation_.model_changed(model_id);
}

void Selector::selectable_row(ctk::Widget& parent, const std::string& text, bool active,
                              std::function<void()> command) {
    auto [row, label] = row_with_name(parent, 32, text, active);
    // The marker is made for inactive rows too, with empty text, so all these rows are built
    // alike.
    auto marker = ctk::CTkLabel::create(row, {{"text", active ? "当前" : ""},
                                              {"anchor", "e"},
                                              {"font", pavo_ui::palette::font(9)},
                                              {"text_color", pavo_ui::palette::ACCENT}});
    marker->pack({{"side", "right"}, {"padx", ctk::Pad{6, 12}}});
    // The marker is a target as well: it covers part of the row, and a click on it would otherwise
    // do nothing.
    hover({row, label, marker}, row, active, std::move(command));
}

void Selector::agnes_row(ctk::Widget& parent, const std::string& text, bool active, std::function<void()> command,
                         std::function<void()> on_saved, const std::string& note_text, const std::string& note_color) {
    // Six pixels higher than a plain row, to leave room for the 28-pixel key button.
    auto [row, label] = row_with_name(parent, 38, text, active);
    auto controls = ctk::CTkFrame::create(row, {{"fg_color", "transparent"}});
    controls->pack({{"side", "right"}, {"padx", ctk::Pad{0, 8}}});
    ctk::CTkLabel::create(
        controls, {{"text", "免费"}, {"font", pavo_ui::palette::font(9, "bold")}, {"text_color", palette::FREE}})
        ->pack({{"side", "left"}, {"padx", ctk::Pad{2, 7}}});
    // With no callback given, a saved key rebuilds the model popup so that the "已配置" mark is read
    // anew. The popup is closed first because show_model_popup is a toggle: called while the popup
    // is shown, it would only close it.
    if (!on_saved)
        on_saved = [this] {
            popups_.close(PopupKind::model);
            show_model_popup();
        };
    ctk::CTkButton::create(controls, {{"text", "输入 API Key"},
                                      {"width", 88},
                                      {"height", 28},
                                      {"corner_radius", 8},
                                      {"fg_color", pavo_ui::palette::CARD3},
                                      {"hover_color", pavo_ui::palette::CARD4},
                                      {"text_color", pavo_ui::palette::TEXT2},
                                      {"font", pavo_ui::palette::font(9)},
                                      {"command", ctk::Command([this, on_saved] { show_agnes_key_dialog(on_saved); })}})
        ->pack({{"side", "left"}, {"padx", ctk::Pad{0, 7}}});
    // Whether a key exists is asked once, as the row is built; a row already on screen does not
    // follow later changes.
    ctk::CTkLabel::create(controls, {{"text", pavo_runtime::core::has_agnes_api_key() ? "已配置" : ""},
                                     {"font", pavo_ui::palette::font(9)},
                                     {"text_color", palette::FREE}})
        ->pack({{"side", "left"}, {"padx", ctk::Pad{0, 6}}});
    // A note of nothing but spaces makes no label, and a note without a colour gets the muted one.
    if (!pavo_base::strip(note_text).empty())
        ctk::CTkLabel::create(controls,
                              {{"text", note_text},
                               {"font", pavo_ui::palette::font(8)},
                               {"text_color", note_color.empty() ? std::string(pavo_ui::palette::MUTED) : note_color}})
            ->pack({{"side", "left"}, {"padx", ctk::Pad{4, 0}}});
    // Called last, because hover() binds the crossings of the controls' children and finds only
    // those already made. The controls are not targets, so clicks on them leave the model as it
    // is.
    hover({row, label}, row, active, std::move(command), controls);
}

void Selector::show_model_popup() {
    // A second click on the button closes the popup. The test is is_shown, not is_open: a popup
    // hidden under a dialog is not on the screen, so the click builds it again instead of closing
    // it unseen.
    if (popups_.is_shown(PopupKind::model)) {
        popups_.close(PopupKind::model);
        return;
    }
    popups_.close(PopupKind::media);
    // The popup is placed against this button, so without it there is nothing to open.
    if (!model_button_ || !model_button_->exists()) return;
    // The stored id is normalised before it is compared with the catalogue's ids below; a raw one
    // might match no row, and none would be marked as current.
    std::string current = catalog::normalize_model(conversation_.app_state().text(&AccountState::active_model));
    auto popup = popups_.open(PopupKind::model);
    // The corner radius of 15 is repeated in the shape_and_focus call below. The two must change
    // together, or the window's outline and the drawn corners no longer meet.
    auto shell = ctk::CTkFrame::create(popup, {{"fg_color", pavo_ui::palette::CARD},
                                               {"corner_radius", 15},
                                               {"border_width", 1},
                                               {"border_color", pavo_ui::palette::BORDER}});
    shell->pack({{"fill", "both"}, {"expand", true}, {"padx", 1}, {"pady", 1}});
    ctk::CTkLabel::create(shell, {{"text", "选择 AI 模型"},
                                  {"anchor", "w"},
                                  {"font", pavo_ui::palette::font(13, "bold")},
                                  {"text_color", pavo_ui::palette::TEXT}})
        ->pack({{"fill", "x"}, {"padx", 18}, {"pady", ctk::Pad{14, 3}}});
    ctk::CTkLabel::create(shell, {{"text", "目前只有qwen支持联网搜索（用户超过1w以后会开放全模型联网搜索）"},
                                  {"anchor", "w"},
                                  {"font", pavo_ui::palette::font(8)},
                                  {"text_color", pavo_ui::palette::DIM}})
        ->pack({{"fill", "x"}, {"padx", 18}, {"pady", ctk::Pad{0, 7}}});
    auto list = ctk::CTkScrollableFrame::create(shell, {{"width", 330},
                                                        {"height", 420},
                                                        {"fg_color", "transparent"},
                                                        {"corner_radius", 0},
                                                        {"scrollbar_button_color", palette::SCROLL},
                                                        {"scrollbar_button_hover_color", palette::SCROLL_HOVER}});
    // The list takes the space left under the title and the note, and scrolls when the catalogue
    // is longer than that.
    list->pack({{"fill", "both"}, {"expand", true}, {"padx", ctk::Pad{6, 3}}, {"pady", ctk::Pad{0, 8}}});
    for (const catalog::ModelCategory& category : catalog::MODEL_CATEGORIES) {
        ctk::CTkLabel::create(*list, {{"text", std::string(category.label)},
                                      {"anchor", "w"},
                                      {"font", pavo_ui::palette::font(9, "bold")},
                                      {"text_color", pavo_ui::palette::DIM}})
            ->pack({{"fill", "x"}, {"padx", 20}, {"pady", ctk::Pad{5, 1}}});
        for (std::string_view id : category.model_ids) {
            // The catalogue gives string views; the row's command outlives this loop, so it
            // captures a string of its own.
            const std::string model(id);
            auto choose = [this, model] { select_model(model); };
            const std::string text = catalog::display_model_name(model);
            // The Agnes chat model gets the row with the key button. The empty on_saved makes
            // agnes_row use its default, which rebuilds this popup after a save.
            if (id == pavo_runtime::core::AGNES_CHAT_MODEL)
                agnes_row(*list, text, model == current, choose, {}, "目前不支持 Codex", palette::UNSUPPORTED_NOTE);
            else selectable_row(*list, text, model == current, choose);
        }
    }
    // A popup that could not be placed, shaped or bound is closed at once: left open, it might
    // stand in the wrong place or have no way to be dismissed.
    try {
        popups_.position(*popup, *model_button_, 540, 560);
        popups_.shape_and_focus(*popup, 15);
        // The button's path is passed so that a click on it is not treated as an outside click.
        // Otherwise the popup would be closed by that click and then opened again by the button's
        // own handler.
        popups_.bind_dismiss(PopupKind::model, model_button_->path());
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the popup closes and nothing is reported");
        popups_.close(PopupKind::model);
    }
}

// The key dialog's texts, its field, the website's guide and the status line.
void Selector::build_key_fields(KeyDialog& state) {
    // Fills in state.entry and state.status, which build_key_actions reads and binds to, so this
    // has to run first and the dialog's body must already exist.
    ctk::CTkFrame& body = *state.dialog->body;
    ctk::CTkLabel::create(body, {{"text", "Agnes API Key"},
                                 {"anchor", "w"},
                                 {"font", pavo_ui::palette::font(17, "bold")},
                                 {"text_color", pavo_ui::palette::TEXT}})
        ->pack({{"fill", "x"}, {"padx", 26}, {"pady", ctk::Pad{18, 5}}});
    ctk::CTkLabel::create(body, {{"text", "一个 Key 同时用于 Agnes 对话、图片和视频模型。"},
                                 {"anchor", "w"},
                                 {"font", pavo_ui::palette::font(10)},
                                 {"text_color", pavo_ui::palette::MUTED}})
        ->pack({{"fill", "x"}, {"padx", 26}, {"pady", ctk::Pad{0, 12}}});
    state.entry = ctk::CTkEntry::create(body, {{"height", 42},
                                               {"corner_radius", 11},
                                               {"border_width", 2},
                                               {"show", "•"},
                                               {"placeholder_text", "请输入中国官网 Agnes API Key"},
                                               {"fg_color", pavo_ui::palette::CARD2},
                                               {"border_color", pavo_ui::palette::BORDER},
                                               {"text_color", pavo_ui::palette::TEXT2},
                                               {"font", pavo_ui::palette::font(11)}});
    state.entry->pack({{"fill", "x"}, {"padx", 26}});
    auto guide = ctk::CTkFrame::create(body, {{"fg_color", "transparent"}});
    guide->pack({{"fill", "x"}, {"padx", 26}, {"pady", ctk::Pad{11, 2}}});
    // The website is looked up when the button is pressed, not when the dialog is built.
    ctk::CTkButton::create(guide, {{"text", "打开官网"},
                                   {"width", 84},
                                   {"height", 30},
                                   {"corner_radius", 9},
                                   {"fg_color", pavo_ui::palette::CARD3},
                                   {"hover_color", pavo_ui::palette::CARD4},
                                   {"text_color", pavo_ui::palette::TEXT2},
                                   {"font", pavo_ui::palette::font(10)},
                                   {"command", ctk::Command([] { platform::open_link(agnes_website()); })}})
        ->pack({{"side", "left"}});
    ctk::CTkLabel::create(guide, {{"text", "注册后点击右上角 API 平台，点击 API 密钥，创建后复制到 Pavo 里"},
                                  {"anchor", "w"},
                                  {"font", pavo_ui::palette::font(10)},
                                  {"text_color", pavo_ui::palette::MUTED}})
        ->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", ctk::Pad{10, 0}}});
    // Asked once, while the dialog is built. The hint stays until a save attempt writes its own
    // text into the same label.
    const bool signed_in = pavo_runtime::core::pavo_logged_in();
    state.status = ctk::CTkLabel::create(
        body, {{"text", signed_in ? "" : "请先登录 Pavo，再配置和使用 Agnes 模型。"},
               {"anchor", "w"},
               {"font", pavo_ui::palette::font(9)},
               {"text_color", signed_in ? std::string(pavo_ui::palette::MUTED) : std::string(palette::FAILED)}});
    state.status->pack({{"fill", "x"}, {"padx", 26}, {"pady", ctk::Pad{6, 2}}});
}

// "取消" and "保存": a save validates the key off the window and shows the
// outcome; Return in the field saves too.
void Selector::build_key_actions(const std::shared_ptr<KeyDialog>& state, std::function<void()> on_saved,
                                 const std::function<void()>& close_dialog) {
    // The state owns the widgets, and the widgets' commands hold the lambdas below. Those lambdas
    // keep the state weakly, or the two would keep each other alive after the dialog closes.
    std::weak_ptr<KeyDialog> weak = state;
    ctk::CTkFrame& body = *state->dialog->body;
    auto actions = ctk::CTkFrame::create(body, {{"fg_color", "transparent"}});
    actions->pack({{"fill", "x"}, {"padx", 26}, {"pady", ctk::Pad{4, 16}}});
    ctk::CTkButton::create(actions, {{"text", "取消"},
                                     {"width", 90},
                                     {"height", 34},
                                     {"fg_color", pavo_ui::palette::CARD3},
                                     {"hover_color", pavo_ui::palette::CARD4},
                                     {"text_color", pavo_ui::palette::TEXT2},
                                     {"font", pavo_ui::palette::font(10)},
                                     {"command", ctk::Command(close_dialog)}})
        ->pack({{"side", "right"}});
    // Runs on the Tk thread once the job has ended. A failure puts its message in the status line
    // and leaves the dialog open with the button enabled for another try; a success also runs
    // on_saved and then closes the dialog.
    auto finish = [weak, on_saved, close_dialog](bool ok, const std::string& message) {
        auto s = weak.lock();
        // If the dialog was closed during the validation, the answer is dropped and on_saved is
        // not run.
        if (!s || !s->dialog || !s->dialog->exists()) return;
        try {
            // Reset before the widgets are touched, so a new attempt is possible whatever happens
            // to the lines after it.
            s->validating = false;
            s->status->configure({{"text", message}, {"text_color", ok ? palette::SAVED : palette::FAILED}});
            s->save_button->configure({{"state", "normal"}, {"text", "保存"}});
            if (!ok) return;
            if (on_saved) on_saved();
            // Half a second leaves the success message on the screen long enough to be seen.
            tk::after(500, close_dialog);
        } catch (const std::exception& caught) {
            // The dialog went while the answer came: nothing is left to show it in.
            pavo_base::drop_error(caught, "a dialog that went needs no update");
        }
    };
    auto save = [weak, finish] {
        auto s = weak.lock();
        if (!s || s->validating) return; // Return during a validation starts no second one
        // Spaces and line ends picked up when pasting are cut off: " abc " is saved as "abc", and
        // a field of spaces alone counts as empty and starts no job.
        const std::string value(pavo_base::strip(s->entry->get()));
        if (value.empty()) {
            s->status->configure({{"text", "请输入 Agnes API Key。"}, {"text_color", palette::FAILED}});
            return;
        }
        // Set on the Tk thread before the job starts, so a second Return already finds it true.
        // Disabling the button stops only clicks, not the key binding.
        s->validating = true;
        s->save_button->configure({{"state", "disabled"}, {"text", "验证中…"}});
        // The job works on its own copy of the key and touches no widget; the outcome goes through
        // tk::post, because the widgets belong to the Tk thread.
        pavo_jobs::run([value, finish] {
            bool ok = true;
            std::string message = "已配置";
            try {
                pavo_runtime::core::save_agnes_api_key(value, true);
            } catch (const std::exception& e) {
                ok = false;
                // The exception's own text is what the user reads in the status line.
                message = e.what();
            }
            tk::post([finish, ok, message] { finish(ok, message); });
        });
    };
    state->save_button = ctk::CTkButton::create(actions, {{"text", "保存"},
                                                          {"width", 100},
                                                          {"height", 34},
                                                          {"fg_color", palette::SAVE},
                                                          {"hover_color", palette::SAVE_HOVER},
                                                          {"text_color", pavo_ui::palette::WHITE},
                                                          {"font", pavo_ui::palette::font(10, "bold")},
                                                          {"command", ctk::Command(save)}});
    // Packed to the right after "取消", so it stands to the left of that button.
    state->save_button->pack({{"side", "right"}, {"padx", ctk::Pad{0, 10}}});
    // Return runs the same `save` as the button, with the same checks for an empty field and a
    // running validation.
    state->entry->bind(
        "<Return>", [save](const tk::Event&) { save(); }, true);
}

void Selector::show_agnes_key_dialog(std::function<void()> on_saved) {
    // At most one key dialog exists. A second request raises the open one, hiding any popup opened
    // since; the on_saved passed with it is not used, and the first one stays in force. A state
    // whose dialog was not made or is gone counts as no dialog.
    if (key_dialog_ && key_dialog_->dialog && key_dialog_->dialog->exists()) {
        popups_.hide_for_dialog();
        tk::try_call({"raise", key_dialog_->dialog->path()});
        return;
    }
    auto state = std::make_shared<KeyDialog>();
    key_dialog_ = state;
    std::weak_ptr<KeyDialog> weak = state;
    // Closes whichever key dialog is open when it runs.
    auto close_dialog = [this] {
        // The member is emptied before the dialog is destroyed, so a second call finds nothing
        // left to destroy. `s` keeps the state alive until this function ends; after that the weak
        // pointers in the callbacks fail to lock.
        auto s = std::exchange(key_dialog_, nullptr);
        if (s && s->dialog && s->dialog->exists()) s->dialog->destroy();
        popups_.show_after_dialog();
    };
    // The same close_dialog serves the modal window, the cancel button and the delayed close after
    // a save, so the hidden popups come back whichever way the dialog ends.
    state->dialog = dialog::make_modal(popups_.main_window(), "配置 Agnes API Key", "620x360", close_dialog, false);
    // Comes after make_modal: if the dialog cannot be made, the popups have not been hidden with
    // nothing to bring them back.
    popups_.hide_for_dialog();
    // Fields before actions: the Return binding needs the entry that the first call creates.
    build_key_fields(*state);
    build_key_actions(state, std::move(on_saved), close_dialog);
    // The keyboard goes to the field once the dialog is up: it was in the
    // pop-up the dialog hid, and a plain focus request made while the pop-up
    // held it leaves the typing nowhere on a server without a window manager.
    state->dialog->window->after_idle([weak] {
        // The dialog may be closed before Tk is idle, so the state and the entry are both checked
        // again.
        if (auto s = weak.lock(); s && s->entry && s->entry->exists())
            tk::try_call({"focus", "-force", s->entry->entry_path()});
    });
}

void install(window::WindowFaces<window::WindowExtensions, window::ConversationAccess, window::ComposerAccess> window) {
    // A second install on the same window does nothing; otherwise show_chat would be wrapped
    // twice.
    if (window.extensions().component(COMPONENT)) return;
    auto owned = std::make_unique<Selector>(window.conversation(), window.get<window::ComposerAccess>());
    // The raw pointer stays good after the move below: only ownership passes to the window's
    // extensions, and the object keeps its address. The wrapper relies on the component living as
    // long as the slot can be called.
    Selector* selector = owned.get();
    window.extensions().add_component(COMPONENT, std::move(owned));
    // Popups are closed before the chat is built, since they hang on buttons that may be replaced.
    // reshape() comes after `inner`, when the composer's menus are there to be fitted; if it
    // returns false, the next show_chat tries again.
    window.extensions().slots.show_chat.wrap("media_selector", [selector](const std::function<void()>& inner) {
        selector->popups().close_all();
        inner();
        selector->reshape();
    });
    std::printf("[model-media-selector] installed\n");
    // Flushed at once so that the line also appears promptly when the output goes to a file or a
    // pipe.
    std::fflush(stdout);
}

std::string media_intent_kind(std::string_view value) {
    // Case and surrounding spaces do not matter in the input, but the comparison is exact, so an
    // alias added to the table must be in lower case and without outer spaces.
    const std::string word = pavo_base::lower(pavo_base::strip(value));
    for (const auto& [alias, kind] : MEDIA_INTENT_ALIASES)
        if (alias == word) return std::string(kind);
    // An unknown word is not an error: it gives an empty kind, which callers can test for.
    return "";
}

std::string set_composer_media_intent(window::ComposerAccess& composer, std::string_view value) {
    const std::string kind = media_intent_kind(value);
    // The kind is set even when the word was not recognised, so an unknown word replaces an
    // earlier intent with an empty one instead of keeping it. The returned kind tells the caller
    // which of the two happened.
    composer.composer().set_media_intent(kind);
    return kind;
}

void clear_composer_media_intent(window::ComposerAccess& composer) {
    set_composer_media_intent(composer, "");
}

} // namespace pavo_app::media_selector

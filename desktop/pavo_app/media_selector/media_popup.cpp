/*
 * Builds the popup where the default video, music and image models and their parameters are
 * picked. toggle lays out one row per kind through build_row; a press on a row's model menu opens
 * show_model_choices, and the pick travels back through the row's callback into choose_model,
 * which refills that row's parameter menus. What is shown is read from app_state through the
 * preferences functions, and a pick is written there before save_choices asks the conversation to
 * save. The windows belong to PopupRegistry, under the kinds media and media_model.
 */
#include "pavo_app/media_selector/media_popup.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "pavo_base/text.h"
#include "pavo_runtime/media/media_preferences.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

namespace pavo_app::media_selector {

using pavo_base::Dict;
using pavo_base::List;
namespace prefs = pavo_runtime::media::preferences;

namespace {

// Returns a reference, so the empty list for an unknown kind is static and outlives the call;
// callers then loop zero times.
const prefs::TextList& models_of(std::string_view kind) {
    static const prefs::TextList none;
    for (const auto& [k, list] : prefs::MEDIA_MODEL_OPTIONS)
        if (k == kind) return list;
    return none;
}

// A value without a display name is shown as it is. The parameter menus find a value again by
// comparing these labels, so the allowed values of one field need distinct labels.
std::string parameter_label(std::string_view value) {
    for (const auto& [v, label] : prefs::MEDIA_PARAMETER_DISPLAY_NAMES)
        if (v == value) return std::string(label);
    return std::string(value);
}

std::string title_of(std::string_view kind) {
    return kind == "video" ? "选择视频模型" : kind == "music" ? "选择音乐模型" : "选择图片模型";
}

// The look common to model and parameter menus, returned by value so each caller can append its
// own "values" and "command". With dynamic_resizing off a menu keeps its width when a longer label
// is set.
ctk::Options menu_look(int width, int size) {
    return {{"width", width},
            {"height", 32},
            {"fg_color", pavo_ui::palette::CARD3},
            {"button_color", pavo_ui::palette::CARD3},
            {"button_hover_color", pavo_ui::palette::CARD4},
            {"dropdown_fg_color", pavo_ui::palette::CARD2},
            {"text_color", pavo_ui::palette::TEXT2},
            {"font", pavo_ui::palette::font(size)},
            {"dropdown_font", pavo_ui::palette::font(size)},
            {"dynamic_resizing", false}};
}

} // namespace

void MediaPopup::build_row(ctk::Widget& shell, const std::string& label, const std::string& kind) {
    auto row = ctk::CTkFrame::create(shell, {{"fg_color", "transparent"}, {"height", 42}});
    row->pack({{"fill", "x"}, {"padx", 14}, {"pady", 3}});
    // Without this the frame would shrink to fit its children and the height of 42 would be lost.
    row->pack_propagate(false);
    ctk::CTkLabel::create(row, {{"text", label},
                                {"width", 48},
                                {"anchor", "w"},
                                {"font", pavo_ui::palette::font(11, "bold")},
                                {"text_color", pavo_ui::palette::TEXT2}})
        ->pack({{"side", "left"}, {"padx", ctk::Pad{4, 8}}});
    const std::string model = prefs::normalize_media_models(app_state()).get(kind).as_string();
    const Dict params = prefs::normalize_media_parameters(app_state()).get(kind).as_dict();
    std::vector<std::string> names;
    for (std::string_view id : models_of(kind)) names.emplace_back(prefs::media_model_display_name(id));
    ctk::Options look = menu_look(240, 11);
    look.emplace_back("values", names);
    auto model_menu = ctk::CTkOptionMenu::create(row, look);
    model_menu->set(std::string(prefs::media_model_display_name(model)));
    model_menu->pack({{"side", "left"}, {"padx", ctk::Pad{0, 8}}});
    // Shared because the callback below is made while the list is still empty: the loop at the end
    // of this method fills the same vector, so the callback sees the menus by the time a model is
    // picked.
    auto parameter_menus = std::make_shared<ParameterMenus>();
    auto changed = [this, kind, model_menu, parameter_menus](const std::string& value) {
        choose_model(kind, value, *model_menu, *parameter_menus);
    };
    std::weak_ptr<ctk::CTkOptionMenu> weak_menu = model_menu;
    model_menu->bind(
        "<Button-1>",
        [this, weak_menu, kind, changed](const tk::Event&) {
            if (auto m = weak_menu.lock(); m && m->exists() && ctk::opt_text("state", m->cget("state")) != "disabled")
                show_model_choices(m, kind, changed);
            // Ends the handling of the press here, for a disabled menu as well, so later bindings
            // do not act on it.
            return tk::Flow::Break;
        },
        true);
    // The row gets menus for the fields of the model stored at this moment; choose_model later
    // refills these menus and adds none.
    for (auto [field, allowed] : prefs::media_parameter_options(kind, model)) {
        // Video and image rows show no menu for the aspect ratio. As choose_model walks only the
        // menus made here, it leaves that field alone too.
        if ((kind == "video" || kind == "image") && field == "aspect_ratio") continue;
        parameter_menus->emplace_back(field, parameter_menu(*row, kind, field, allowed.as_list(), params.get(field)));
    }
}

// A model chosen from the list of `kind`, by its id (the choices popup) or its
// display name: stored, shown, and each parameter menu refilled with what the
// new model allows and showing the value now stored, so no menu offers (or
// shows) a choice the model refuses. A field the new model lacks is left empty.
void MediaPopup::choose_model(const std::string& kind, const std::string& value, ctk::CTkOptionMenu& model_menu,
                              const ParameterMenus& parameter_menus) {
    // Stays empty when `value` is neither an id nor a display name of this kind; the method then
    // returns without touching the state or the menus.
    std::string model_id;
    for (std::string_view id : models_of(kind))
        if (id == value || prefs::media_model_display_name(id) == value) model_id = std::string(id);
    if (model_id.empty()) return;
    // The model is stored first because the parameters are read back from the state just after:
    // read earlier, they would be those that held for the previous model.
    prefs::set_media_model(app_state(), kind, model_id);
    const Dict now = prefs::normalize_media_parameters(app_state()).get(kind).as_dict();
    const Dict options = prefs::media_parameter_options(kind, model_id);
    if (model_menu.exists()) model_menu.set(std::string(prefs::media_model_display_name(model_id)));
    for (const auto& [field, m] : parameter_menus) {
        // The callback can outlive the popup's widgets. A destroyed menu is skipped, while the
        // choice itself is still stored and saved.
        if (!m->exists()) continue;
        std::vector<std::string> labels;
        const pavo_base::Value allowed_value = options.get(field);
        // A field the new model lacks gives no list here, so `labels` stays empty and the menu has
        // nothing to offer.
        if (const pavo_base::List* allowed = allowed_value.if_list())
            for (const auto& v : *allowed) labels.push_back(parameter_label(pavo_base::text_form(v)));
        std::string current = pavo_base::text_form(now.get(field));
        // Null counts as nothing stored, whatever text text_form makes of it, so the fallback
        // below applies.
        if (now.get(field).is_null()) current.clear();
        m->configure({{"values", labels}});
        // The stored value wins, then the first allowed one, then an empty text. With labels A and
        // B and nothing stored the menu shows A; with B's value stored it shows B.
        m->set(current.empty() ? (labels.empty() ? std::string() : labels.front()) : parameter_label(current));
    }
    save_choices();
}

// The menu of one parameter of `kind`: the values allowed, showing the stored
// one (the first allowed one while none is stored); a choice is stored when
// the model now chosen allows it.
std::shared_ptr<ctk::CTkOptionMenu> MediaPopup::parameter_menu(ctk::Widget& row, const std::string& kind,
                                                               const std::string& field, const List& allowed,
                                                               const pavo_base::Value& stored_value) {
    std::vector<std::string> labels;
    for (const auto& v : allowed) labels.push_back(parameter_label(v.as_string()));
    ctk::Options p = menu_look(84, 10);
    p.emplace_back("values", labels);
    p.emplace_back("command", ctk::ValueCommand([this, kind, field](const std::string& shown) {
                       // The model is looked up when the choice is made, not captured when the
                       // menu is built: choose_model may have changed it since, and with it the
                       // allowed values.
                       const std::string current = prefs::normalize_media_models(app_state()).get(kind).as_string();
                       const Dict choices = prefs::media_parameter_options(kind, current);
                       // Turns the label shown back into its value by labelling each allowed value
                       // again. The first match is stored and saved; a label the present model
                       // does not offer changes nothing.
                       for (const auto& v : choices.get(field).as_list())
                           if (parameter_label(v.as_string()) == shown) {
                               prefs::set_media_parameter(app_state(), kind, field, v.as_string());
                               save_choices();
                               return;
                           }
                   }));
    auto m = ctk::CTkOptionMenu::create(row, p);
    const std::string stored = stored_value.is_null() ? "" : pavo_base::text_form(stored_value);
    m->set(stored.empty() ? (labels.empty() ? std::string() : labels.front()) : parameter_label(stored));
    m->pack({{"side", "left"}, {"padx", ctk::Pad{0, 8}}});
    // Done once the menu exists, since it binds the press on it: the list then opens above the
    // button.
    force_dropdown_upward(m, popups_.main_window());
    return m;
}

// A standard exception from saving ends here, so the menu callbacks that call this carry on with
// the choice kept in the state.
void MediaPopup::save_choices() {
    try {
        conversation_.save_state();
    } catch (const std::exception& caught) {
        // The popup shows the new choice; it reaches the disk with the next save.
        pavo_base::drop_error(caught, "the choice goes out with the next save");
    }
}

void MediaPopup::toggle() {
    // Tests for shown, not merely open: a popup that exists but is withdrawn is replaced by a new
    // one below instead of being closed.
    if (popups_.is_shown(PopupKind::media)) {
        popups_.close(PopupKind::media);
        return;
    }
    popups_.close(PopupKind::model);
    const std::shared_ptr<ctk::CTkOptionMenu> button = button_();
    // Checked before anything is opened, because without the button there is nothing to place the
    // popup against.
    if (!button || !button->exists()) return;
    auto popup = popups_.open(PopupKind::media);
    auto shell = ctk::CTkFrame::create(popup, {{"fg_color", pavo_ui::palette::CARD},
                                               {"corner_radius", 15},
                                               {"border_width", 1},
                                               {"border_color", pavo_ui::palette::BORDER}});
    shell->pack({{"fill", "both"}, {"expand", true}, {"padx", 1}, {"pady", 1}});
    ctk::CTkLabel::create(shell, {{"text", "媒体模型"},
                                  {"anchor", "w"},
                                  {"font", pavo_ui::palette::font(13, "bold")},
                                  {"text_color", pavo_ui::palette::TEXT}})
        ->pack({{"fill", "x"}, {"padx", 18}, {"pady", ctk::Pad{14, 5}}});
    ctk::CTkLabel::create(shell, {{"text", "设置默认生成模型；媒体类型由 Codex 根据任务自主判断"},
                                  {"anchor", "w"},
                                  {"font", pavo_ui::palette::font(9)},
                                  {"text_color", pavo_ui::palette::MUTED}})
        ->pack({{"fill", "x"}, {"padx", 18}, {"pady", ctk::Pad{0, 8}}});
    for (const auto& [label, kind] : {std::pair{"视频", "video"}, {"音乐", "music"}, {"图片", "image"}})
        build_row(*shell, label, kind);
    try {
        // The rows must be in place by now, since position works from the size they request. The
        // width is at least 760 and at most 780, but a narrower main window reduces it further.
        popups_.position(*popup, *button, 760, 780);
        popups_.shape_and_focus(*popup, 15);
        // The button's path is passed so that a press on it does not count as outside; otherwise
        // the press would close the popup and a toggle from the same press would open it anew.
        popups_.bind_dismiss(PopupKind::media, button->path());
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the popup closes and nothing is reported");
        // A popup that failed on the way may lack its dismiss bindings, so it is closed and not
        // left standing.
        popups_.close(PopupKind::media);
    }
}

void MediaPopup::show_model_choices(const std::shared_ptr<ctk::CTkOptionMenu>& selector, const std::string& kind,
                                    std::function<void(const std::string&)> on_changed) {
    popups_.close(PopupKind::media_model);
    auto popup = popups_.open(PopupKind::media_model);
    auto shell = ctk::CTkFrame::create(popup, {{"fg_color", pavo_ui::palette::CARD},
                                               {"corner_radius", 15},
                                               {"border_width", 1},
                                               {"border_color", pavo_ui::palette::BORDER}});
    shell->pack({{"fill", "both"}, {"expand", true}, {"padx", 1}, {"pady", 1}});
    ctk::CTkLabel::create(shell, {{"text", title_of(kind)},
                                  {"anchor", "w"},
                                  {"font", pavo_ui::palette::font(12, "bold")},
                                  {"text_color", pavo_ui::palette::TEXT}})
        ->pack({{"fill", "x"}, {"padx", 16}, {"pady", ctk::Pad{12, 5}}});
    std::string current = prefs::normalize_media_models(app_state()).get(kind).as_string();
    // Both popups are closed first because toggle would merely close a media popup that is still
    // shown. Called after that, it builds the rows again from the current state.
    auto reopen = [this] {
        popups_.close(PopupKind::media_model);
        popups_.close(PopupKind::media);
        toggle();
    };
    for (std::string_view id : models_of(kind)) {
        const std::string model(id);
        // Holds copies, as the loop's variables are gone when a row is pressed. It hands over the
        // model's id, which choose_model accepts as well as a display name, and closes the list
        // after the choice is applied.
        auto choose = [this, model, on_changed] {
            if (on_changed) on_changed(model);
            popups_.close(PopupKind::media_model);
        };
        const std::string text(prefs::media_model_display_name(model));
        // The rows of these two models also take a callback for when something has been saved; it
        // is `reopen`, so the whole media popup is rebuilt then.
        if (id == prefs::AGNES_VIDEO_MODEL)
            rows_.agnes(*shell, text, model == current, choose, reopen, "此模型可能需要排队较久时间",
                        palette::QUEUE_NOTE);
        else if (id == prefs::AGNES_IMAGE_MODEL) rows_.agnes(*shell, text, model == current, choose, reopen, "", "");
        else rows_.selectable(*shell, text, model == current, choose);
    }
    popup->update_idletasks();
    // Unlike position, this keeps the list within the screen and not within the main window, so it
    // can extend past the window's edges.
    popups_.position_full(*popup, *selector);
    popups_.shape_and_focus(*popup, 15);
    popups_.bind_dismiss(PopupKind::media_model, selector->path());
}

} // namespace pavo_app::media_selector

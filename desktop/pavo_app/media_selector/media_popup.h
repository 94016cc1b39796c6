// The composer's media popup: the default video, music and image models with
// their parameters, and the per-kind model list a model menu opens. A chosen
// model or parameter goes through the media preferences into the state, which
// is then saved.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_state/refs.h"
#include "pavo_app/media_selector/popups.h"
#include "pavo_app/window/window_parts.h"

namespace pavo_app::media_selector {

class MediaPopup final {
public:
    // The popup rows the selector's popups share (see Selector).
    struct Rows {
        std::function<void(ctk::Widget& parent, const std::string& text, bool active, std::function<void()> command)>
            selectable;
        std::function<void(ctk::Widget& parent, const std::string& text, bool active, std::function<void()> command,
                           std::function<void()> on_saved, const std::string& note_text, const std::string& note_color)>
            agnes;
    };
    // `button` gives the composer's media button the popup opens above.
    MediaPopup(window::ConversationAccess& conversation, PopupRegistry& popups, Rows rows,
               std::function<std::shared_ptr<ctk::CTkOptionMenu>()> button)
        : conversation_(conversation), popups_(popups), rows_(std::move(rows)), button_(std::move(button)) {}

    // Opens the popup above the media button, or closes it when it is open.
    void toggle();
    // The model list of `kind` beside `selector` (a model menu of the popup);
    // a choice goes to `on_changed`.
    void show_model_choices(const std::shared_ptr<ctk::CTkOptionMenu>& selector, const std::string& kind,
                            std::function<void(const std::string&)> on_changed);

private:
    // A row's parameter menus, by field.
    using ParameterMenus = std::vector<std::pair<std::string, std::shared_ptr<ctk::CTkOptionMenu>>>;
    void build_row(ctk::Widget& shell, const std::string& label, const std::string& kind);
    void choose_model(const std::string& kind, const std::string& value, ctk::CTkOptionMenu& model_menu,
                      const ParameterMenus& parameter_menus);
    std::shared_ptr<ctk::CTkOptionMenu> parameter_menu(ctk::Widget& row, const std::string& kind,
                                                       const std::string& field, const pavo_base::List& allowed,
                                                       const pavo_base::Value& stored_value);
    void save_choices();
    // The window's state, whose media choices the popup shows and sets.
    pavo_state::StateRef app_state() { return conversation_.app_state(); }

    window::ConversationAccess& conversation_;
    PopupRegistry& popups_;
    Rows rows_;
    std::function<std::shared_ptr<ctk::CTkOptionMenu>()> button_;
};

} // namespace pavo_app::media_selector

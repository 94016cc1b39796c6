#include "pavo_app/agent_picker/agent_selector.h"

#include <algorithm>
#include <utility>
#include <set>

#include "pavo_app/agent_picker/agent_choice.h"
#include "pavo_app/agent_picker/agent_popup.h"
#include "pavo_app/agent_picker/picker_look.h"
#include "ctk/options.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/look/internal.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::agent_picker {

namespace {
const std::vector<std::string>& agent_names() {
    static const std::vector<std::string> names{"Codex", "OpenCode", "Hermes"};
    return names;
}
} // namespace

std::shared_ptr<AgentSelectorMenu> AgentSelectorMenu::create(PickerWindow app, const ctk::Parent& parent,
                                                             const ctk::Options& o) {
    ctk::Options options;
    for (const auto& [k, v] : o)
        if (k != "text" && k != "values" && k != "command") options.emplace_back(k, v);
    options.emplace_back("values", agent_names());
    auto menu = make<AgentSelectorMenu>(options, parent, app);
    menu->call_ = {}; // the construction's options are no configure call
    menu->CTkOptionMenu::set(active_agent_name(app));
    return menu;
}

void AgentSelectorMenu::set(const std::string& value) {
    std::string name = value.empty() ? "Codex" : value;
    if (std::find(agent_names().begin(), agent_names().end(), name) == agent_names().end()) name = "Codex";
    CTkOptionMenu::set(name);
}

void AgentSelectorMenu::open_dropdown() {
    std::string state = "normal";
    try {
        state = ctk::opt_text("state", cget("state"));
    } catch (const ctk::OptionError&) {
        // A menu without a state counts as enabled.
    }
    if (state == "disabled") return;
    show_agent_popup(app_, [app = app_] { refresh_agent_selector(app); });
}

bool AgentSelectorMenu::set_option(const std::string& name, const ctk::Opt& value) {
    if (name == "text" || name == "command") return true;
    if (name == "values") {
        call_.values = true;
        return CTkOptionMenu::set_option(name, agent_names());
    }
    if (name == "width") {
        if (const int* width = std::get_if<int>(&value)) {
            call_.width = *width;
            call_.width_before = std::get<int>(*get_option("width"));
        }
        return CTkOptionMenu::set_option(name, value);
    }
    if (name == "hover_color" || name == "button_hover_color") {
        if (name == "hover_color") call_.hover = value;
        else call_.button_hover = true;
        if (call_.hover && call_.button_hover) {
            // Both spellings: the button's own is meant, the plain one is not an option here.
            call_ = {};
            throw ctk::OptionError("optionmenu: unknown option \"hover_color\"");
        }
        return name == "hover_color" || CTkOptionMenu::set_option(name, value);
    }
    // An unknown name ends the call before it is settled: nothing of it stays.
    const bool known = CTkOptionMenu::set_option(name, value);
    if (!known) call_ = {};
    return known;
}

void AgentSelectorMenu::options_changed() {
    const Call call = std::exchange(call_, {});
    if (call.hover) CTkOptionMenu::set_option("button_hover_color", *call.hover);
    // The plain agent menu's width: the selector keeps its own.
    if (call.values && call.width == 88 && call.width_before) CTkOptionMenu::set_option("width", *call.width_before);
    CTkOptionMenu::options_changed();
}

namespace {

// `grid info` as key/value pairs (Tk's own pixels).
std::vector<std::pair<std::string, std::string>> grid_info(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    auto words = tk::call({"grid", "info", path}).str_list();
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) out.emplace_back(words[i].substr(1), words[i + 1]);
    return out;
}

} // namespace

void refresh_agent_selector(PickerWindow app) {
    fix_state(app);
    const std::string active = active_agent_name(app);
    composer::Composer& composer = app.composer();
    auto menu = composer.agent_menu();
    try {
        if (auto sel = std::dynamic_pointer_cast<AgentSelectorMenu>(menu); sel && sel->exists()) {
            sel->set(active);
            return;
        }
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    if (!menu) return;
    std::shared_ptr<ctk::Widget> master;
    std::vector<std::pair<std::string, std::string>> placement;
    try {
        master = menu->master();
        placement = grid_info(menu->path());
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "a menu whose parent or placement cannot be read stays as it is");
        return;
    }
    // A menu that is not in the grid (yet) is replaced all the same: its
    // placement comes from the model menu and the defaults below.
    if (!master) return;
    static const std::set<std::string> allowed{"row",  "column", "rowspan", "columnspan", "padx",
                                               "pady", "ipadx",  "ipady",   "sticky"};
    std::map<std::string, std::string> grid;
    for (const auto& [k, v] : placement)
        if (allowed.contains(k) && !v.empty()) grid[k] = v;
    // The model button the row shows, which the selector's row may have put in place.
    const std::shared_ptr<ctk::Widget> model = composer.shown_model_menu();
    std::map<std::string, std::string> model_grid;
    try {
        if (model && model->exists())
            for (const auto& [k, v] : grid_info(model->path())) model_grid[k] = v;
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    for (const char* key : {"row", "pady", "ipady", "sticky"})
        if (auto it = model_grid.find(key); it != model_grid.end() && !it->second.empty()) grid[key] = it->second;
    try {
        menu->destroy();
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
    auto selector = AgentSelectorMenu::create(
        app, master,
        {{"width", 126},
         {"height", look::option_or(model, "height", 30)},
         {"corner_radius", look::option_or(model, "corner_radius", 8)},
         {"fg_color", look::option_or(model, "fg_color", std::string(palette::CARD3))},
         {"button_color", look::option_or(model, "button_color", std::string(palette::CARD3))},
         {"button_hover_color", look::option_or(model, "button_hover_color", std::string(palette::CARD4))},
         {"dropdown_fg_color", look::option_or(model, "dropdown_fg_color", std::string(palette::CARD2))},
         {"text_color", look::option_or(model, "text_color", std::string(palette::TEXT2))},
         {"font", look::option_or(model, "font", palette::font(11))},
         {"dropdown_font", look::option_or(model, "dropdown_font", palette::font(11))},
         {"anchor", look::option_or(model, "anchor", std::string("w"))},
         {"dynamic_resizing", false}});
    // Placed with Tk's own pixel values (already scaled).
    tk::Args words{"grid", selector->path()};
    for (const auto& [k, v] : grid) {
        words.emplace_back("-" + k);
        words.emplace_back(v);
    }
    tk::call(words);
    try {
        selector->configure({{"height", look::option_or(model, "height", 30)}});
        // The model menu's alignment wins, even an empty one; then the old
        // menu's; then the composer's own place for it.
        const auto aligned = [&](const char* key, const char* fallback) {
            if (auto it = model_grid.find(key); it != model_grid.end()) return it->second;
            if (auto it = grid.find(key); it != grid.end()) return it->second;
            return std::string(fallback);
        };
        tk::call({"grid", "configure", selector->path(), "-row", aligned("row", "2"), "-pady", aligned("pady", "0 10"),
                  "-ipady", aligned("ipady", "0"), "-sticky", aligned("sticky", "e")});
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "the selector keeps its own height and place beside the model menu");
    }
    selector->set(active);
    composer.set_agent_menu(selector);
}

} // namespace pavo_app::agent_picker

// What stays in force of the skills-page actions extension once the catalog
// page has replaced its page: the sidebar's fonts (scheduled by the skills
// page's action version, pavo_app/skills_page/actions/).
#include "ctk/ctk.h"
#include "pavo_app/skills_page/store/install.h"
#include "pavo_app/skills_page/store/palette.h"
#include "pavo_base/text.h"
#include "tk/tk.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::skills_page::store {

void bump_left_sidebar_fonts(const std::string& root) {
    try {
        for (const std::string& child : tk::call({"winfo", "children", root}).str_list()) {
            try {
                auto w = ctk::Widget::find(child);
                // Buttons are labels of the widget layer too: the kind tells them apart.
                if (auto* button = dynamic_cast<ctk::CTkButton*>(w.get())) {
                    button->configure({{"font", palette::font(13)}});
                } else if (auto* label = dynamic_cast<ctk::CTkLabel*>(w.get())) {
                    const bool brand = pavo_base::strip(label->text()) == "Pavo";
                    label->configure({{"font", brand ? palette::font(16, "bold") : palette::font(13)}});
                }
            } catch (const ctk::OptionError&) {
                // A child of another kind (an icon, a frame) has no such option: it keeps its look.
            } catch (const tk::Error&) {
                // The widget went meanwhile (closed or redrawn): nothing is left to change.
            }
            bump_left_sidebar_fonts(child);
        }
    } catch (const tk::Error&) {
        // The widget went meanwhile (closed or redrawn): nothing is left to change.
    }
}

} // namespace pavo_app::skills_page::store

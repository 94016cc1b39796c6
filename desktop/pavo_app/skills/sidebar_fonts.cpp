// What stays in force of the skills-page actions extension once the catalog
// page has replaced its page: the sidebar's fonts.
#include "ctk/ctk.h"
#include "pavo_app/app.h"
#include "pavo_app/skills/install.h"
#include "pavo_app/skills/palette.h"
#include "pavo_base/text.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace pavo_app::skills {
namespace {

class SidebarFonts : public WindowComponent {
public:
    void build(App& app) override {
        const std::string root = app.chrome().sidebar_frame().path();
        after_ = tk::after(20, [root] { bump_left_sidebar_fonts(root); });
    }
    void close() override { tk::after_cancel(after_); }

private:
    tk::TimerId after_{};
};

} // namespace

void install_sidebar_fonts(App& app) {
    app.add_component("pavo_skill_ui_actions_patch", std::make_unique<SidebarFonts>());
}

void bump_left_sidebar_fonts(const std::string& root) {
    try {
        for (const std::string& child : tk::call({"winfo", "children", root}).str_list()) {
            try {
                auto w = ctk::Widget::find(child);
                // Buttons are labels of the widget layer too: the kind tells them apart.
                if (auto* button = dynamic_cast<ctk::CTkButton*>(w.get())) {
                    button->configure({{"font", ctk::Font{std::string(FONT), 13}}});
                } else if (auto* label = dynamic_cast<ctk::CTkLabel*>(w.get())) {
                    const bool brand = pavo_base::strip(label->text()) == "Pavo";
                    label->configure({{"font", brand ? ctk::Font{std::string(FONT), 16, "bold"}
                                                     : ctk::Font{std::string(FONT), 13}}});
                }
            } catch (const std::exception&) {}
            bump_left_sidebar_fonts(child);
        }
    } catch (const std::exception&) {}
}

} // namespace pavo_app::skills

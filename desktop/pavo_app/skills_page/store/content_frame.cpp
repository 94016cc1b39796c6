#include "pavo_app/skills_page/store/content_frame.h"

#include <map>

#include "pavo_base/text.h"
#include "tk/commands.h"
#include "tk/tk.h"

namespace pavo_app::skills_page::store {
namespace {

// The pin commands by canvas. A command goes with the next frame made after
// its canvas is gone (a <Destroy> binding would race the binding layer's own
// clean-up), so at most the pages built since hold one each.
std::map<std::string, std::string>& pins() {
    static std::map<std::string, std::string> m;
    return m;
}

void drop_stale_pins() {
    for (auto it = pins().begin(); it != pins().end();) {
        if (tk::call({"winfo", "exists", it->first}).to_int() != 0) {
            ++it;
            continue;
        }
        tk::delete_command(it->second);
        it = pins().erase(it);
    }
}

} // namespace

std::shared_ptr<ctk::CTkScrollableFrame> fixed_skill_content_frame(ctk::Widget& parent, const ctk::Options& options) {
    drop_stale_pins();
    auto frame = ctk::CTkScrollableFrame::create(parent, options);
    const std::string canvas = frame->parent_canvas_path();
    // The canvas reports every change of its view here: one that leaves the
    // top is turned back before the screen shows it, whoever moved it.
    const std::string pin = tk::create_command([canvas](const std::vector<tk::Value>& args) {
        if (!args.empty())
            if (const auto top = pavo_base::whole_double(args[0].str()); top && *top > 0.0)
                tk::try_call({canvas, "yview", "moveto", 0});
        return tk::Value();
    });
    tk::call({canvas, "configure", "-yscrollcommand", pin});
    pins()[canvas] = pin;
    return frame;
}

} // namespace pavo_app::skills_page::store

// The progress-only run: a small window over the installation under way. It
// reads install-state.json four times a second and closes once the state no
// longer says "waiting", "installing" or "rollback" (or the file is gone).
#include "pavo_base/errors.h"
#include <exception>

#include "pavo_base/value.h"
#include "pavo_update/background.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "updater/run.h"

namespace fs = std::filesystem;

namespace updater {
namespace {

void poll(const fs::path& state_root) {
    auto state = pavo_update::read_install_state(state_root);
    if (!state || !pavo_update::installation_under_way(pavo_base::to_str(state->get("status")))) {
        tk::try_call({"destroy", "."});
        return;
    }
    pavo_base::Value progress = state->get("progress");
    tk::try_call({".bar", "configure", "-value", progress.is_number() ? progress.as_double() : 0.0});
    tk::after(250, [state_root] { poll(state_root); });
}

} // namespace

int show_progress(const fs::path& state_root) {
    try {
        tk::Interp interp;
        tk::call({"wm", "title", ".", "Pavo 更新"});
        tk::call({"wm", "resizable", ".", 0, 0});
        tk::call({"label", ".text", "-text", "正在安装 Pavo 更新，请稍候…", "-padx", 24, "-pady", 16});
        tk::call({"ttk::progressbar", ".bar", "-length", 320, "-maximum", 100, "-mode", "determinate"});
        tk::call({"pack", ".text"});
        tk::call({"pack", ".bar", "-padx", 24, "-pady", "0 20"});
        poll(state_root);
        tk::mainloop();
        return 0;
    } catch (const std::exception& caught) {
        // The exit status tells the program that started the window.
        pavo_base::drop_error(caught, "the updater writes nothing on its standard streams");
        return 1;
    }
}

} // namespace updater

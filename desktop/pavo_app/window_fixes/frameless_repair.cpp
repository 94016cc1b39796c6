#include <algorithm>

#include "pavo_app/window_fixes/restore_common.h"
#include "pavo_app/window_fixes/window_fixes.h"
#include "platform_window/desktop.h"
#include "platform_window/window.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace pavo_app::window_fixes {
namespace detail {

std::string root_path(const OwnerWindow& window) {
    return window.root()->path();
}

void later(const tk::Handle& window, int ms, std::function<void(tk::Handle)> fn) {
    auto run = [window, fn = std::move(fn)] {
        if (window.alive()) fn(window);
    };
    try {
        if (ms < 0) tk::after_idle(run);
        else tk::after(ms, run);
    } catch (const std::exception&) {
        run();
    }
}

void restore_frameless(const tk::Handle& window) {
    const std::string& path = window.path();
    try {
        if (!platform_window::frameless(path)) platform_window::set_frameless(path, true);
    } catch (const std::exception&) {}
    tk::Handle(window).set(RESTORE_FRAMELESS_AFTER_MAP, false);
    platform_window::apply_taskbar_identity(path);
}

bool pending(const tk::Handle& window) {
    return window.get_or(ATOMIC_RESTORE_PENDING, false);
}

void bind_own(const tk::Handle& window, const std::string& sequence, std::function<void(tk::Handle)> fn) {
    // A tag of the root alone: bound to the root's own name, the handler would
    // also run for the map and visibility events of every widget inside it
    // (they carry the root's name among their tags), hundreds at each page
    // change.
    const std::string tag = "PavoRootEvents";
    auto tags = tk::try_call({"bindtags", window.path()});
    if (!tags) return;
    auto list = tags->str_list();
    if (std::find(list.begin(), list.end(), tag) == list.end()) {
        list.insert(list.begin() + (list.empty() ? 0 : 1), tag);
        tk::call({"bindtags", window.path(), tk::Arg(list)});
    }
    tk::bind(
        tag, sequence,
        [window, fn = std::move(fn)](const tk::Event& e) {
            if (e.widget == window.path() && window.alive()) fn(window);
        },
        true);
}

} // namespace detail

using namespace detail;

namespace {

// The repair, at most one queued per window: a window the window manager
// holds minimised is left alone, and so is one whose restore series is
// running (the series gives the frame back itself).
void repair(tk::Handle window) {
    if (window.get_or("_pavo_frameless_repair_queued", false)) return;
    window.set("_pavo_frameless_repair_queued", true);
    later(window, -1, [](tk::Handle w) {
        w.set("_pavo_frameless_repair_queued", false);
        if (platform_window::is_iconic(w.path()) || pending(w)) return;
        restore_frameless(w);
    });
}

// The restore of a minimise that switched the frameless flag off: once the
// window manager shows the window again (checked every 15 ms, at most 20
// times), the flag comes back and the window is raised and focused.
void check_restored(tk::Handle window, int attempt) {
    auto state = tk::try_call({"wm", "state", window.path()});
    const bool normal = !state || state->str() == "normal";
    if (!normal) {
        if (attempt < 20) later(window, 15, [attempt](tk::Handle w) { check_restored(w, attempt + 1); });
        return;
    }
    restore_frameless(window);
    tk::try_call({"raise", window.path()});
    // The keyboard to the widget that had it (the composer), not to the window itself.
    platform_window::take_keyboard(window.path());
}

void restore_after_map(tk::Handle window) {
    // The minimise in force never sets the flag, so this stands by.
    if (!window.get_or(RESTORE_FRAMELESS_AFTER_MAP, false) || pending(window)) return;
    later(window, -1, [](tk::Handle w) { check_restored(w, 0); });
}

class TransitionTaskbar final : public WindowComponent {
public:
    explicit TransitionTaskbar(const OwnerWindow& owner) : owner_(owner) {}
    void build() override {
        tk::Handle window = tk::Handle::of(root_path(owner_));
        window.set(RESTORE_FRAMELESS_AFTER_MAP, false);
        for (const char* sequence : {"<Map>", "<FocusIn>"}) bind_own(window, sequence, restore_after_map);
        for (int ms : {40, 250})
            later(window, ms, [](tk::Handle w) { platform_window::apply_taskbar_identity(w.path()); });
    }

private:
    const OwnerWindow& owner_;
};

class FramelessRepair final : public WindowComponent {
public:
    explicit FramelessRepair(const OwnerWindow& owner) : owner_(owner) {}
    void build() override {
        tk::Handle window = tk::Handle::of(root_path(owner_));
        window.set(RESTORE_FRAMELESS_AFTER_MAP, false);
        for (const char* sequence : {"<Map>", "<FocusIn>", "<Visibility>"}) bind_own(window, sequence, repair);
        for (int ms : {0, 40, 180}) later(window, ms, repair);
    }

private:
    const OwnerWindow& owner_;
};

} // namespace

void install_transition_taskbar(WindowFaces<WindowExtensions, OwnerWindow> window) {
    window.extensions().add_component("window_fixes.transition_taskbar",
                                      std::make_unique<TransitionTaskbar>(window.owner()));
}

void install_frameless_repair(WindowFaces<WindowExtensions, OwnerWindow> window) {
    window.extensions().add_component("window_fixes.frameless_repair",
                                      std::make_unique<FramelessRepair>(window.owner()));
    std::printf("[pavo-native-minimize-frameless-v7] installed\n");
    std::fflush(stdout);
}

} // namespace pavo_app::window_fixes

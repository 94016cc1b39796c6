#include <algorithm>

#include "pavo_app/window_fixes/restore_common.h"
#include "pavo_app/window_fixes/window_fixes.h"
#include "pavo_runtime/core/runtime_log.h"
#include "platform_window/desktop.h"
#include "platform_window/window.h"
#include "tk/tk.h"

namespace pavo_app::window_fixes {
using namespace detail;

const RestoreTimings& restore_timings() {
    static const RestoreTimings timings;
    return timings;
}

namespace {

constexpr const char* SERIES_RUNNING = "_pavo_atomic_restore_series";

std::string cover_path(const tk::Handle& window) {
    return (window.path() == "." ? std::string() : window.path()) + "._pavo_restore_cover";
}

bool exists(const std::string& path) {
    auto v = tk::try_call({"winfo", "exists", path});
    return v && v->to_bool();
}

long token_of(const tk::Handle& window) {
    return window.get_or(ATOMIC_RESTORE_TOKEN, 0L);
}

void set_alpha(const tk::Handle& window, double alpha) {
    tk::try_call({"wm", "attributes", window.path(), "-alpha", std::clamp(alpha, 0.0, 1.0)});
}

// A plain frame of the panel colour over the whole window, made once and
// then only placed and taken away.
bool ensure_cover(const tk::Handle& window) {
    const std::string cover = cover_path(window);
    if (!exists(cover) && !tk::try_call({"frame", cover, "-background", RESTORE_COVER_COLOR, "-borderwidth", 0,
                                         "-highlightthickness", 0, "-takefocus", 0}))
        return false;
    tk::try_call({"place", cover, "-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1});
    tk::try_call({"raise", cover});
    return true;
}

void hide_cover(const tk::Handle& window) {
    const std::string cover = cover_path(window);
    if (exists(cover)) tk::try_call({"place", "forget", cover});
}

void force_full_redraw(const tk::Handle& window) {
    platform_window::flush_redraw(window.path());
}

bool still_current(const tk::Handle& window, long token) {
    return window.alive() && pending(window) && token_of(window) == token && !platform_window::is_iconic(window.path());
}

void redraw(const tk::Handle& window, long token) {
    if (!still_current(window, token)) return;
    if (exists(cover_path(window))) tk::try_call({"raise", cover_path(window)});
    restore_frameless(window);
    force_full_redraw(window);
}

void reveal(const tk::Handle& window, long token) {
    if (!still_current(window, token)) return;
    redraw(window, token);
    set_alpha(window, 1.0);
    tk::try_call({"raise", window.path()});
    // The keyboard to the widget that had it (the composer), not to the window itself.
    platform_window::take_keyboard(window.path());
}

void uncover(tk::Handle window, long token) {
    if (!still_current(window, token)) {
        window.set(SERIES_RUNNING, false);
        return;
    }
    force_full_redraw(window);
    // The restore is over before the cover goes: the map and visibility events painted
    // while it goes (and the idle work they queue) must not start another series, which
    // would put the cover back for good.
    window.set(ATOMIC_RESTORE_PENDING, false);
    platform_window::uncover_and_repaint([&] { hide_cover(window); });
    window.set(SERIES_RUNNING, false);
    set_alpha(window, 1.0);
}

// The window is back on the screen: it is made frameless and redrawn whole
// while transparent under the cover, turns opaque at once (still covered), and
// the cover goes after one more full redraw. One series runs at a time.
void finish_restore(tk::Handle window) {
    if (!pending(window) || platform_window::is_iconic(window.path())) return;
    if (window.get_or(SERIES_RUNNING, false)) return;
    window.set(SERIES_RUNNING, true);
    const long token = token_of(window);
    ensure_cover(window);
    restore_frameless(window);
    const auto& t = restore_timings().series;
    try {
        tk::after(t[0], [window, token] { redraw(window, token); });
        tk::after(t[1], [window, token] { redraw(window, token); });
        tk::after(t[2], [window, token] { reveal(window, token); });
        tk::after(t[3], [window, token] { uncover(window, token); });
    } catch (const std::exception&) {
        reveal(window, token);
        uncover(window, token);
    }
}

// Waits for the window manager to show the window again.
void watch_restore(tk::Handle window, long token) {
    if (!pending(window) || token_of(window) != token) return;
    if (!platform_window::is_iconic(window.path())) {
        finish_restore(window);
        return;
    }
    later(window, restore_timings().watch_ms, [token](tk::Handle w) { watch_restore(w, token); });
}

void on_restore_event(tk::Handle window) {
    if (pending(window)) later(window, -1, finish_restore);
}

class AtomicRestore final : public WindowComponent {
public:
    explicit AtomicRestore(const OwnerWindow& owner) : owner_(owner) {}
    void build() override {
        tk::Handle window = tk::Handle::of(root_path(owner_));
        window.set(ATOMIC_RESTORE_PENDING, false);
        window.set(ATOMIC_RESTORE_TOKEN, 0L);
        for (const char* sequence : {"<Map>", "<Visibility>", "<FocusIn>"})
            bind_own(window, sequence, on_restore_event);
    }

private:
    const OwnerWindow& owner_;
};

} // namespace

void minimize_atomic(const OwnerWindow& owner) {
    tk::Handle window = tk::Handle::of(root_path(owner));
    const std::string& path = window.path();
    if (platform_window::is_iconic(path)) return;
    const long token = token_of(window) + 1;
    window.set(ATOMIC_RESTORE_TOKEN, token);
    window.set(ATOMIC_RESTORE_PENDING, true);
    // A series of an earlier minimise still running ends on its next step.
    window.set(SERIES_RUNNING, false);
    ensure_cover(window);
    tk::try_call({"update", "idletasks"});
    set_alpha(window, 0.0);
    restore_frameless(window);
    // Without a window manager nothing could give the window back: it stays.
    bool iconified = false;
    try {
        iconified = platform_window::iconify_frameless(path);
    } catch (const std::exception& caught) {
        pavo_runtime::runtime_log_failure("window not iconified", caught);
    }
    if (!iconified) {
        window.set(ATOMIC_RESTORE_PENDING, false);
        hide_cover(window);
        set_alpha(window, 1.0);
        return;
    }
    // The window manager may not have taken the request: it is asked once more.
    later(window, restore_timings().verify_ms, [token](tk::Handle w) {
        if (pending(w) && token_of(w) == token && !platform_window::is_iconic(w.path()))
            platform_window::request_iconify(w.path());
    });
    watch_restore(window, token);
}

RestoreState restore_state(const OwnerWindow& owner) {
    tk::Handle window = tk::Handle::of(root_path(owner));
    auto manager = tk::try_call({"winfo", "manager", cover_path(window)});
    return {pending(window), token_of(window), exists(cover_path(window)) && manager && manager->str() == "place"};
}

void install_atomic_restore(WindowFaces<WindowExtensions, OwnerWindow> window) {
    window.extensions().add_component("window_fixes.atomic_restore", std::make_unique<AtomicRestore>(window.owner()));
    // The minimise in force: replaces the window's own, which it never calls.
    window.extensions().slots.minimize = [&owner = window.owner()] { minimize_atomic(owner); };
    std::printf("[pavo-restore-atomic-redraw-v8] installed\n");
    std::fflush(stdout);
}

} // namespace pavo_app::window_fixes

#include <algorithm>

#include "pavo_app/frameless_restore/restore_common.h"
#include "pavo_app/frameless_restore/frameless_restore.h"
#include "platform_window/desktop.h"
#include "platform_window/window.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"

namespace pavo_app::frameless_restore {
using namespace detail;

const RestoreTimings& restore_timings() {
    static const RestoreTimings timings;
    return timings;
}

namespace {

using Flags = std::shared_ptr<FramelessFlags>;

std::string cover_path(const tk::Handle& window) {
    return (window.path() == "." ? std::string() : window.path()) + "._pavo_restore_cover";
}

bool exists(const std::string& path) {
    auto v = tk::try_call({"winfo", "exists", path});
    return v && v->to_bool();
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

bool still_current(const tk::Handle& window, const FramelessFlags& flags, long token) {
    return window.alive() && flags.restore_pending && flags.restore_token == token &&
           !platform_window::is_iconic(window.path());
}

void redraw(const tk::Handle& window, FramelessFlags& flags, long token) {
    if (!still_current(window, flags, token)) return;
    if (exists(cover_path(window))) tk::try_call({"raise", cover_path(window)});
    restore_frameless(window, flags);
    force_full_redraw(window);
}

void reveal(const tk::Handle& window, FramelessFlags& flags, long token) {
    if (!still_current(window, flags, token)) return;
    redraw(window, flags, token);
    set_alpha(window, 1.0);
    tk::try_call({"raise", window.path()});
    // The keyboard to the widget that had it (the composer), not to the window itself.
    platform_window::take_keyboard(window.path());
}

void uncover(tk::Handle window, FramelessFlags& flags, long token) {
    if (!still_current(window, flags, token)) {
        flags.series_running = false;
        return;
    }
    force_full_redraw(window);
    // The restore is over before the cover goes: the map and visibility events painted
    // while it goes (and the idle work they queue) must not start another series, which
    // would put the cover back for good.
    flags.restore_pending = false;
    platform_window::uncover_and_repaint([&] { hide_cover(window); });
    flags.series_running = false;
    set_alpha(window, 1.0);
}

// The window is back on the screen: it is made frameless and redrawn whole
// while transparent under the cover, turns opaque at once (still covered), and
// the cover goes after one more full redraw. One series runs at a time.
void finish_restore(tk::Handle window, const Flags& flags) {
    if (!flags->restore_pending || platform_window::is_iconic(window.path())) return;
    if (flags->series_running) return;
    flags->series_running = true;
    const long token = flags->restore_token;
    ensure_cover(window);
    restore_frameless(window, *flags);
    const auto& t = restore_timings().series;
    try {
        tk::after(t[0], [window, flags, token] { redraw(window, *flags, token); });
        tk::after(t[1], [window, flags, token] { redraw(window, *flags, token); });
        tk::after(t[2], [window, flags, token] { reveal(window, *flags, token); });
        tk::after(t[3], [window, flags, token] { uncover(window, *flags, token); });
    } catch (const std::exception& caught) {
        // Without its timers the window is shown at once.
        pavo_base::drop_error(caught, "without its timers the window is shown at once");
        reveal(window, *flags, token);
        uncover(window, *flags, token);
    }
}

// Waits for the window manager to show the window again.
void watch_restore(tk::Handle window, const Flags& flags, long token) {
    if (!flags->restore_pending || flags->restore_token != token) return;
    if (!platform_window::is_iconic(window.path())) {
        finish_restore(window, flags);
        return;
    }
    later(window, restore_timings().watch_ms, [flags, token](tk::Handle w) { watch_restore(w, flags, token); });
}

class AtomicRestore final : public window::WindowComponent {
public:
    AtomicRestore(const window::OwnerWindow& owner, Flags flags) : owner_(owner), flags_(std::move(flags)) {}
    void build() override {
        tk::Handle window = tk::Handle::of(root_path(owner_));
        flags_->restore_pending = false;
        flags_->restore_token = 0;
        auto on_restore_event = [flags = flags_](tk::Handle w) {
            if (flags->restore_pending) later(w, -1, [flags](tk::Handle v) { finish_restore(v, flags); });
        };
        for (const char* sequence : {"<Map>", "<Visibility>", "<FocusIn>"})
            bind_own(window, sequence, on_restore_event);
    }

private:
    const window::OwnerWindow& owner_;
    const Flags flags_;
};

} // namespace

void minimize_atomic(const window::OwnerWindow& owner, const std::shared_ptr<FramelessFlags>& flags) {
    tk::Handle window = tk::Handle::of(root_path(owner));
    const std::string& path = window.path();
    if (platform_window::is_iconic(path)) return;
    const long token = flags->restore_token + 1;
    flags->restore_token = token;
    flags->restore_pending = true;
    // A series of an earlier minimise still running ends on its next step.
    flags->series_running = false;
    ensure_cover(window);
    tk::try_call({"update", "idletasks"});
    set_alpha(window, 0.0);
    restore_frameless(window, *flags);
    // Without a window manager nothing could give the window back: it stays.
    bool iconified = false;
    try {
        iconified = platform_window::iconify_frameless(path);
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the window fixes swallow their calls' errors");
    }
    if (!iconified) {
        flags->restore_pending = false;
        hide_cover(window);
        set_alpha(window, 1.0);
        return;
    }
    // The window manager may not have taken the request: it is asked once more.
    later(window, restore_timings().verify_ms, [flags, token](tk::Handle w) {
        if (flags->restore_pending && flags->restore_token == token && !platform_window::is_iconic(w.path()))
            platform_window::request_iconify(w.path());
    });
    watch_restore(window, flags, token);
}

RestoreState restore_state(window::WindowFaces<window::WindowExtensions, window::OwnerWindow> window) {
    const tk::Handle root = tk::Handle::of(root_path(window.owner()));
    const FramelessFlags& flags = *frameless_flags(window.extensions());
    auto manager = tk::try_call({"winfo", "manager", cover_path(root)});
    return {flags.restore_pending, flags.restore_token,
            exists(cover_path(root)) && manager && manager->str() == "place"};
}

void install_atomic_restore(window::WindowFaces<window::WindowExtensions, window::OwnerWindow> window) {
    auto flags = frameless_flags(window.extensions());
    window.extensions().add_component("frameless_restore.atomic_restore",
                                      std::make_unique<AtomicRestore>(window.owner(), flags));
    // The minimise in force: replaces the window's own, which it never calls.
    window.extensions().slots.minimize = [&owner = window.owner(), flags] { minimize_atomic(owner, flags); };
    std::printf("[pavo-restore-atomic-redraw-v8] installed\n");
    std::fflush(stdout);
}

} // namespace pavo_app::frameless_restore

#include <algorithm>

#include "pavo_app/frameless_restore/restore_common.h"
#include "pavo_app/frameless_restore/frameless_restore.h"
#include "platform_window/desktop.h"
#include "platform_window/window.h"
#include "tk/timers.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"

namespace pavo_app::frameless_restore {
namespace detail {

std::string root_path(const window::OwnerWindow& window) {
    return window.root()->path();
}

void later(const tk::Handle& window, int ms, std::function<void(tk::Handle)> fn) {
    auto run = [window, fn = std::move(fn)] {
        if (window.alive()) fn(window);
    };
    try {
        if (ms < 0) tk::after_idle(run);
        else tk::after(ms, run);
    } catch (const std::exception& caught) {
        // Swallowed, as every Tk call of the window fixes: the step runs now.
        pavo_base::drop_error(caught, "without its timer the step runs at once");
        run();
    }
}

void restore_frameless(const tk::Handle& window, FramelessFlags& flags) {
    const std::string& path = window.path();
    try {
        if (!platform_window::frameless(path)) platform_window::set_frameless(path, true);
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the window fixes swallow their calls' errors");
    }
    flags.restore_after_map = false;
    platform_window::apply_taskbar_identity(path);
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

// The holder of a window's shared flags among its components.
class FlagsHolder final : public window::WindowComponent {
public:
    void build() override {}
    const std::shared_ptr<FramelessFlags> flags = std::make_shared<FramelessFlags>();
};
constexpr const char* FLAGS_COMPONENT = "frameless_restore.flags";

using Flags = std::shared_ptr<FramelessFlags>;

// The repair, at most one queued per window: a window the window manager
// holds minimised is left alone, and so is one whose restore series is
// running (the series gives the frame back itself).
void repair(tk::Handle window, const Flags& flags) {
    if (flags->repair_queued) return;
    flags->repair_queued = true;
    later(window, -1, [flags](tk::Handle w) {
        flags->repair_queued = false;
        if (platform_window::is_iconic(w.path()) || flags->restore_pending) return;
        restore_frameless(w, *flags);
    });
}

// The restore of a minimise that switched the frameless flag off: once the
// window manager shows the window again (checked every 15 ms, at most 20
// times), the flag comes back and the window is raised and focused.
void check_restored(tk::Handle window, const Flags& flags, int attempt) {
    auto state = tk::try_call({"wm", "state", window.path()});
    const bool normal = !state || state->str() == "normal";
    if (!normal) {
        if (attempt < 20) later(window, 15, [flags, attempt](tk::Handle w) { check_restored(w, flags, attempt + 1); });
        return;
    }
    restore_frameless(window, *flags);
    tk::try_call({"raise", window.path()});
    // The keyboard to the widget that had it (the composer), not to the window itself.
    platform_window::take_keyboard(window.path());
}

void restore_after_map(tk::Handle window, const Flags& flags) {
    // The minimise in force never sets the flag, so this stands by.
    if (!flags->restore_after_map || flags->restore_pending) return;
    later(window, -1, [flags](tk::Handle w) { check_restored(w, flags, 0); });
}

class TransitionTaskbar final : public window::WindowComponent {
public:
    TransitionTaskbar(const window::OwnerWindow& owner, Flags flags) : owner_(owner), flags_(std::move(flags)) {}
    void build() override {
        tk::Handle window = tk::Handle::of(root_path(owner_));
        flags_->restore_after_map = false;
        for (const char* sequence : {"<Map>", "<FocusIn>"})
            bind_own(window, sequence, [flags = flags_](tk::Handle w) { restore_after_map(w, flags); });
        for (int ms : {40, 250})
            later(window, ms, [](tk::Handle w) { platform_window::apply_taskbar_identity(w.path()); });
    }

private:
    const window::OwnerWindow& owner_;
    const Flags flags_;
};

class FramelessRepair final : public window::WindowComponent {
public:
    FramelessRepair(const window::OwnerWindow& owner, Flags flags) : owner_(owner), flags_(std::move(flags)) {}
    void build() override {
        tk::Handle window = tk::Handle::of(root_path(owner_));
        flags_->restore_after_map = false;
        auto run = [flags = flags_](tk::Handle w) { repair(w, flags); };
        for (const char* sequence : {"<Map>", "<FocusIn>", "<Visibility>"}) bind_own(window, sequence, run);
        for (int ms : {0, 40, 180}) later(window, ms, run);
    }

private:
    const window::OwnerWindow& owner_;
    const Flags flags_;
};

} // namespace

std::shared_ptr<FramelessFlags> frameless_flags(window::WindowExtensions& window) {
    if (auto* holder = dynamic_cast<FlagsHolder*>(window.component(FLAGS_COMPONENT))) return holder->flags;
    auto holder = std::make_unique<FlagsHolder>();
    auto flags = holder->flags;
    window.add_component(FLAGS_COMPONENT, std::move(holder));
    return flags;
}

void install_transition_taskbar(window::WindowFaces<window::WindowExtensions, window::OwnerWindow> window) {
    window.extensions().add_component(
        "frameless_restore.transition_taskbar",
        std::make_unique<TransitionTaskbar>(window.owner(), frameless_flags(window.extensions())));
}

void install_frameless_repair(window::WindowFaces<window::WindowExtensions, window::OwnerWindow> window) {
    window.extensions().add_component(
        "frameless_restore.frameless_repair",
        std::make_unique<FramelessRepair>(window.owner(), frameless_flags(window.extensions())));
    std::printf("[pavo-native-minimize-frameless-v7] installed\n");
    std::fflush(stdout);
}

} // namespace pavo_app::frameless_restore

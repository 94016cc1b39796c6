// The frameless main window's minimise and restore, each installed as a window
// extension in its place of the start-up list: the transition half's taskbar
// style and restore bindings (thirteenth), the frame repair with the taskbar
// identity (fifteenth) and the minimise that restores the window in one step
// behind a cover (sixteenth, the minimise in force).
//
// The one path that gives a minimised window its frame back is the restore
// series of the atomic restore (restore_frameless below): the repair and the
// transition's restore stand back while a restore is pending, and the flag
// `FramelessFlags::restore_after_map` is never set by the minimise in force.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "pavo_app/window/window_parts.h"
#include "pavo_ui/palette.h"

namespace pavo_app::frameless_restore {

// ---- the window's members these installs share ----
// One set per window, held by a component of the window that the first of the
// installs registers; the others find it there.
struct FramelessFlags {
    // The transition's restore waits for the next map (the minimise in force never sets it).
    bool restore_after_map = false;
    bool repair_queued = false; // at most one frame repair is queued
    // From a minimise until its restore series has taken the cover away (or
    // the minimise has given up).
    bool restore_pending = false;
    // The generation of accepted minimise requests: a step of a restore series
    // does nothing once another minimise has come.
    long restore_token = 0;
    bool series_running = false; // one restore series at a time
};
std::shared_ptr<FramelessFlags> frameless_flags(window::WindowExtensions& window);

// ---- transition half: taskbar style after construction, restore bindings ----
void install_transition_taskbar(window::WindowFaces<window::WindowExtensions, window::OwnerWindow> window);

void install_frameless_repair(window::WindowFaces<window::WindowExtensions, window::OwnerWindow> window);

// ---- atomic restore ----
inline constexpr const char* RESTORE_COVER_COLOR = pavo_ui::palette::PANEL;
struct RestoreTimings {
    int verify_ms = 35;                       // the check after the minimise
    int watch_ms = 80;                        // the restore watch polls this often
    std::array<int, 4> series{0, 18, 42, 76}; // redraw, redraw, reveal, uncover
};
const RestoreTimings& restore_timings();
struct RestoreState {
    bool pending = false;
    long token = 0;
    bool covered = false; // the cover is placed over the window
};
RestoreState restore_state(window::WindowFaces<window::WindowExtensions, window::OwnerWindow> window);
// The minimise in force: the window goes transparent under its cover, is
// minimised, and comes back opaque and whole.
void minimize_atomic(const window::OwnerWindow& window, const std::shared_ptr<FramelessFlags>& flags);
void install_atomic_restore(window::WindowFaces<window::WindowExtensions, window::OwnerWindow> window);

} // namespace pavo_app::frameless_restore

// Native window placement on X11 (Xlib, XRandR), standing in for the Windows
// user-interface calls the main window was designed against: the work area of the
// primary monitor, the monitors, centring the real top-level window on its
// monitor's work area, the frameless window, its minimise, and keeping a window
// hidden until its layout is ready. Every function runs on the UI thread and takes
// the Tk path of a top-level window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform_window {

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    std::string name;
    Rect area; // the whole monitor, in screen pixels
    Rect work; // without panels and docks (the desktop's _NET_WORKAREA inside it)
    bool primary = false;
};

// The monitors XRandR reports (the primary one first); one monitor covering the
// screen when XRandR reports none.
std::vector<Monitor> monitors();

// The work area of the primary monitor (left, top, width, height), or all zeros
// when the display cannot be asked. Callers treat a width or height <= 0 as unknown.
Rect work_area();

// Where a window of size w x h lands when centred in `work`: halved surplus
// rounded down (an odd pixel goes right/bottom), never left of or above the work
// area (a window larger than the work area sits at its top-left corner).
std::pair<int, int> centred_position(const Rect& work, int w, int h);

// Centres the real top-level window (with any window-manager frame) on the work
// area of the monitor it overlaps most (the nearest when none), keeping its size.
// Returns false when the window or the monitors cannot be read; never throws.
bool center_native_window(const std::string& toplevel);

// The window's frame rectangle on the screen (outermost frame, as the user sees it).
bool native_window_rect(const std::string& toplevel, Rect& out);

// Frameless: a window the window manager manages (it gives it the keyboard and
// stacks it among other programs' windows) but draws no frame around
// (_MOTIF_WM_HINTS without decorations). A window that was override-redirect
// is handed to the manager (unmapped and mapped again when it was mapped).
void set_frameless(const std::string& toplevel, bool on);
// Asks the window manager once more to iconify the window (WM_CHANGE_STATE).
void request_iconify(const std::string& toplevel);
// The window is minimised: the window manager's WM_STATE says Iconic, or Tk
// holds it iconic (from its own iconify until the window is mapped again).
bool is_iconic(const std::string& toplevel);
// Whether the window asks for no frame (true when it cannot be read).
bool frameless(const std::string& toplevel);
// The identity a taskbar groups and names the window by: WM_CLASS ("pavo",
// "Pavo.Desktop"), an ordinary application window (_NET_WM_WINDOW_TYPE_NORMAL)
// and the owning process (_NET_WM_PID). Never throws.
inline constexpr const char* TASKBAR_RES_NAME = "pavo";
inline constexpr const char* TASKBAR_RES_CLASS = "Pavo.Desktop";
void apply_taskbar_identity(const std::string& toplevel);
// The program's WM_CLASS ("pavo", "Pavo.Desktop") on a window of its own
// that is no taskbar entry of its own (a dialog): the window list groups it
// with the program. Tk writes its own class at the first map, so this comes
// once Tk's wrapper exists (ensure_wrapper). Never throws.
void apply_program_class(const std::string& toplevel);
// The X window the window manager manages for a Tk top-level (Tk's wrapper),
// 0 when it does not exist yet.
// Makes Tk's wrapper of a top-level that was never mapped (it is then made
// at the first map, too late for what the manager reads then); false when
// it cannot.
bool ensure_wrapper(const std::string& toplevel);
unsigned long managed_window(const std::string& toplevel);
// Draws everything Tk has pending for the window and waits until the X server
// has taken it.
void flush_redraw(const std::string& toplevel);
// Runs `uncover` (which takes away a cover over part of the window) and
// repaints what that exposes before any other client, a compositor or a
// screen grab, sees the screen again: the X server serves only this client
// while Tk handles the exposures and draws, for at most `limit_ms`. Windows
// under a cover get no exposure and draw nothing, so without this the page
// would be painted piece by piece once the cover went. Other events wait
// for the next turn of the event loop. Plain `uncover` when no display is up.
// `layout_first`: Tk's pending layout runs before the server is held.
void uncover_and_repaint(const std::function<void()>& uncover, int limit_ms = 150, bool layout_first = true);
// Runs Tk's pending layout and drawing (windows moved and mapped among them)
// and the drawing of what that exposes while the X server serves only this
// client, for at most `limit_ms`: a window Tk maps or moves into view shows
// undrawn until Tk has read its exposure and drawn it, a few milliseconds a
// screen grab or a compositor sees otherwise. Plain `update idletasks`
// without a display.
void redraw_held(int limit_ms = 60);
// Runs `show` (which maps the top-level: a reveal) so that the screen shows the
// window drawn or not at all. The X server paints a newly shown window's
// background before Tk draws it, which the screen would show for as long as
// Tk takes (a grey panel without its text): the window's X windows paint no
// background of their own while it is shown (the screen keeps what it showed
// there), and once the window is viewable the server serves only this client
// while Tk draws it whole, for at most `limit_ms`; then the backgrounds are
// the widgets' again. `drawn` (may be empty) runs then, before the server is
// let go: what it does (taking the keyboard) holds from the first frame on.
// Plain `show` and `drawn` when no display is up.
void show_drawn(const std::string& toplevel, const std::function<void()>& show, const std::function<void()>& drawn = {},
                int limit_ms = 400);

// Hidden until revealed: the window stays mapped, so its layout is computed and
// measurable, but is invisible: alpha 0 (which a compositor honours) and, because
// plain X11 ignores alpha, moved off every monitor. A window concealed before its
// first map is also kept from the window manager (override-redirect) until the
// reveal, since a manager pulls a window it maps back onto the screen.
// reveal_window puts it back where it was (unless it was moved meanwhile, e.g.
// centred), hands it to the manager there and makes it opaque.
void conceal_window(const std::string& toplevel);
void reveal_window(const std::string& toplevel);
bool window_concealed(const std::string& toplevel);

} // namespace platform_window

namespace platform_window {

// Clips the window the window manager manages for `toplevel` (Tk's wrapper;
// a manager shapes its frame after it) to a rounded rectangle of `radius` pixels over its current
// size, with the X SHAPE extension, so the screen behind shows through the
// corners. Returns the (window id, width, height) it shaped, or nothing when
// it could not (no SHAPE extension, no such window); never throws.
struct ShapedWindow {
    unsigned long window = 0;
    int width = 0, height = 0;
    bool operator==(const ShapedWindow&) const = default;
};
std::optional<ShapedWindow> outer_window_size(const std::string& toplevel);
bool apply_round_shape(const std::string& toplevel, int radius);
// The rows of a rounded rectangle w x h with corner radius r, as the
// horizontal runs (x, y, width) the SHAPE region is made of: one run per row
// inside the corners, one block for the straight middle (height h - 2r, given
// as its first row with `rows` set).
struct ShapeRun {
    int x = 0, y = 0, width = 0, rows = 1;
    bool operator==(const ShapeRun&) const = default;
};
std::vector<ShapeRun> rounded_runs(int width, int height, int radius);

} // namespace platform_window

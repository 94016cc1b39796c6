// The borderless dialog every account window is made of: a rounded shell with
// a title bar (title and the three coloured dots), a body frame for the
// caller's content, dragging by the title bar, an input grab while it is
// open, coming back to the front when the owner window is activated, and a
// rounded outline (X SHAPE) that follows its size.
//
// What the dialog attaches to its owner (a bind tag on the owner's own
// bindtags, so the owner's other bindings stay untouched) is removed when it
// is destroyed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ctk/ctk.h"
#include "platform_window/window.h"

namespace pavo_app::dialog {

// Corner radius of dialogs (the main window's is 24).
inline constexpr int DIALOG_RADIUS = 26;
// Corner radius of the dialog's drawn frame and title bar.
inline constexpr int FRAME_RADIUS = 20;

// The margin a dialog keeps inside the work area: one touching both screen
// edges looks cut off and leaves nothing of the desktop to click.
inline constexpr int WORK_AREA_MARGIN = 16;

// What a dialog of a fixed size does on a screen too short for it: its body
// scrolls (the default), or the caller fits its content itself.
enum class Overflow { scroll, caller_fits };

struct ModalTimings {
    int first_outline_ms = 60; // the first rounded outline after creation
};

class ModalDialog {
public:
    std::shared_ptr<ctk::CTkToplevel> window;
    std::shared_ptr<ctk::CTkFrame> title_bar;
    std::shared_ptr<ctk::CTkLabel> title_label;
    std::shared_ptr<ctk::CTkFrame> body; // the caller's content goes here
    // Set when the dialog's size did not fit the work area: the body stands
    // in it and scrolls.
    std::shared_ptr<ctk::CTkScrollableFrame> scroller;
    bool exists() const;
    void destroy();
    const std::string& path() const { return window->path(); }

    // Handlers, public for the window's own use and for tests.
    void bring_to_front();
    void owner_activated(const std::string& widget);
    void drag_start(int pointer_x, int pointer_y);
    void drag_move(int pointer_x, int pointer_y);
    void apply_region();
    bool modal() const { return modal_; }

private:
    friend std::shared_ptr<ModalDialog> make_modal(const std::string&, const std::string&, const std::string&,
                                                   std::function<void()>, bool, ModalTimings, Overflow);
    struct Stages;
    void activate();
    void cleanup();
    std::string owner_;
    std::string owner_tag_; // the bind tag put on the owner; "" for a non-modal dialog
    bool modal_ = true;
    int drag_x_ = 0, drag_y_ = 0;
    std::optional<platform_window::ShapedWindow> last_region_;
    bool cleaned_ = false;
};

// The dialog most recently made over `owner` while it is open.
std::shared_ptr<ModalDialog> active_modal(const std::string& owner);

// Makes, wires and returns one dialog owned by the top-level `owner` (a Tk
// path). `size` is "WxH"; the dialog is centred over the owner and kept
// inside the work area with a margin: on a screen too short (or narrow) for
// that size it is made as large as the work area allows, and its body
// scrolls unless `overflow` says the caller fits its content. The red dot
// runs `on_close` when given, else destroys the dialog; the green one brings
// it to the front; the yellow one iconifies it.
std::shared_ptr<ModalDialog> make_modal(const std::string& owner, const std::string& title,
                                        const std::string& size = "440x420", std::function<void()> on_close = {},
                                        bool modal = true, ModalTimings timings = {},
                                        Overflow overflow = Overflow::scroll);

// Makes the dialog `toplevel` as tall as its content asks when that is more
// than it is (it never shrinks): grown about its middle and kept inside the
// work area, so a line added to its content (a wrapped error) pushes nothing
// off its bottom edge. Nothing happens for a window that is gone.
void grow_to_content(const std::string& toplevel);

} // namespace pavo_app::dialog

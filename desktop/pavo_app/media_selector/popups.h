// The composer's popups: the model popup, the media popup and the media-model
// list (a child of the media popup), at most one of each. A popup is a
// borderless top-level window whose rounded shell is all that shows: the
// window is cut to the shell's outline with the X Shape extension, so the key
// colour behind the corners never reaches the screen. It opens above the
// button that called it, takes the keyboard focus (Escape closes it) and
// closes on a click outside it and its button; the click handlers it adds to
// the main window are removed again one by one, never other code's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_ui/palette.h"

namespace pavo_app::media_selector {

namespace palette {
// The selector's own colours; the window's shared ones it uses are named in
// pavo_ui::palette.
inline constexpr const char* FREE = "#76C99B";
inline constexpr const char* QUEUE_NOTE = "#D8B36A";
inline constexpr const char* UNSUPPORTED_NOTE = "#8FB5FF";
inline constexpr const char* SCROLL = "#5E6068";
inline constexpr const char* SCROLL_HOVER = "#787B85";
inline constexpr const char* FAILED = "#E8A0A0";
inline constexpr const char* SAVED = "#7FD8AA";
inline constexpr const char* SAVE = "#4F5D88";
inline constexpr const char* SAVE_HOVER = "#6170A1";
} // namespace palette

enum class PopupKind { model, media, media_model };

// The on-screen rectangle test; right and bottom edges exclusive; false for a
// window that is gone or not mapped.
bool point_inside(const std::string& window, int x_root, int y_root);

class PopupRegistry {
public:
    explicit PopupRegistry(std::string main_window = ".") : main_(std::move(main_window)) {}

    // A new borderless popup of `kind` (closing the one of that kind first).
    std::shared_ptr<ctk::CTkToplevel> open(PopupKind kind);
    std::shared_ptr<ctk::CTkToplevel> popup(PopupKind kind) const;
    bool is_open(PopupKind kind) const;
    // Open and on the screen (not hidden under a dialog).
    bool is_shown(PopupKind kind) const;

    // Model and media popups: right-aligned with `selector`, above it, inside the main window.
    void position(ctk::CTkToplevel& popup, ctk::Widget& selector, int minimum_width, std::optional<int> maximum_width);
    // The media-model list: its whole height, above the selector when the screen has room, else below.
    void position_full(ctk::CTkToplevel& popup, ctk::Widget& selector);
    // Cuts the popup to its rounded shell and gives it the focus.
    void shape_and_focus(ctk::CTkToplevel& popup, int radius);
    // Outside clicks on the main window (and, for the list, on the media
    // popup) and Escape in the popup close it; a click on `selector` is left to it.
    void bind_dismiss(PopupKind kind, const std::string& selector);
    void close(PopupKind kind);
    void close_all();
    // A dialog opened from a popup (the Agnes key) must not lie under it: an
    // override-redirect popup stays above every managed window. The open
    // popups are hidden while the dialog shows, and those still open come back.
    void hide_for_dialog();
    void show_after_dialog();

    const std::string& main_window() const { return main_; }

private:
    struct Binding {
        std::string window, sequence, command;
    };
    struct Slot {
        std::shared_ptr<ctk::CTkToplevel> window;
        std::vector<Binding> bindings;
    };
    Slot& slot(PopupKind kind) { return slots_[static_cast<int>(kind)]; }
    const Slot& slot(PopupKind kind) const { return slots_[static_cast<int>(kind)]; }
    void unbind(PopupKind kind);

    std::string main_;
    Slot slots_[3];
    std::vector<std::pair<PopupKind, std::string>> hidden_; // popups hidden under a dialog, by path
};

// Opens `menu`'s drop-down above it, kept inside the main window.
void open_dropdown_upward(ctk::CTkOptionMenu& menu, const std::string& main_window);
// Makes a click on `menu` open its drop-down upward instead of below.
void force_dropdown_upward(const std::shared_ptr<ctk::CTkOptionMenu>& menu, const std::string& main_window);

} // namespace pavo_app::media_selector

/*
 * Wraps a plain Tk entry in a rounded box and gives it a placeholder. The placeholder is real text
 * inside the Tk entry, and placeholder_shown_ is what tells it apart from typed text, so reading,
 * inserting and deleting all consult that flag. Focus and key bindings take the placeholder out
 * before an edit and put it back once the field is empty. Options are only stored when set;
 * refresh passes them on to Tk.
 */
#include "ctk/entry.h"

#include <algorithm>

#include "ctk/font.h"
#include "ctk/options.h"
#include "ctk/theme.h"
#include "tk/commands.h"
#include "tk/timers.h"

namespace ctk {

std::shared_ptr<CTkEntry> CTkEntry::create(const Parent& parent, const Options& o) {
    return make<CTkEntry>(o, parent);
}

CTkEntry::CTkEntry(const Parent& parent) : BoxWidget(parent, "entry", 140, 28) {
    const Theme& t = theme();
    fg_color_ = t.entry_fg;
    border_color_ = t.entry_border;
    corner_radius_ = t.entry_corner_radius;
    border_width_ = t.entry_border_width;
    text_color_ = t.entry_text;
    placeholder_color_ = t.entry_placeholder;
}

// Stores the value without calling Tk. A new option also needs its line in get_option, and names
// not known here go on to the base class.
bool CTkEntry::set_option(const std::string& name, const Opt& v) {
    if (name == "text_color") text_color_ = opt_color(name, v);
    else if (name == "placeholder_text_color") placeholder_color_ = opt_color(name, v);
    else if (name == "placeholder_text") placeholder_ = opt_text(name, v);
    else if (name == "font") font_ = v;
    else if (name == "justify") justify_ = opt_text(name, v);
    else if (name == "show") show_ = opt_text(name, v);
    else if (name == "state") state_ = opt_text(name, v);
    else if (name == "placeholder_while_focused") placeholder_while_focused_ = opt_bool(name, v);
    else return BoxWidget::set_option(name, v);
    return true;
}

std::optional<Opt> CTkEntry::get_option(const std::string& name) const {
    if (name == "text_color") return Opt(text_color_);
    if (name == "placeholder_text_color") return Opt(placeholder_color_);
    if (name == "placeholder_text") return Opt(placeholder_);
    if (name == "font") return font_;
    if (name == "justify") return Opt(justify_);
    if (name == "show") return Opt(show_);
    if (name == "state") return Opt(state_);
    if (name == "placeholder_while_focused") return Opt(placeholder_while_focused_);
    return BoxWidget::get_option(name);
}

// The bindings are made here rather than in the constructor because weak_from_this() is empty
// until a shared_ptr owns the object.
void CTkEntry::build() {
    build_box(false);
    tk::call({"entry", entry_path(), "-borderwidth", 0, "-highlightthickness", 0, "-relief", "flat", "-width", 1});
    tk::bind(entry_path(), "<FocusIn>",
             guarded(this,
                     [](CTkEntry* self, const tk::Event&) {
                         if (!self->placeholder_while_focused_) self->hide_placeholder();
                         else if (self->placeholder_shown_) tk::call({self->entry_path(), "icursor", 0});
                     }),
             true);
    // Tk runs a widget's own bindings before those of the Entry class, so the placeholder is gone
    // by the time the class inserts the typed character. Break stops the class binding, which
    // would otherwise delete characters of the placeholder itself.
    tk::bind_flow(entry_path(), "<KeyPress>", [weak = weak_from_this(), this](const tk::Event& e) {
        if (!weak.lock() || !placeholder_while_focused_) return tk::Flow::Continue;
        // Nothing typed yet: there is nothing to delete.
        if (placeholder_shown_ && (e.keysym == "BackSpace" || e.keysym == "Delete")) return tk::Flow::Break;
        key_over_placeholder(e.keysym);
        return tk::Flow::Continue;
    });
    tk::bind(entry_path(), "<FocusOut>",
             guarded(this, [](CTkEntry* self, const tk::Event&) { self->show_placeholder_if_empty(); }), true);
    // Clicking anywhere on the rounded field puts the caret in the text.
    tk::bind(canvas_path(), "<Button-1>", guarded(this, [](CTkEntry* self, const tk::Event&) { self->focus_set(); }));
}

void CTkEntry::refresh() {
    BoxWidget::refresh();
    std::string fill = surface_color();
    std::string fg = resolve(placeholder_shown_ ? placeholder_color_ : text_color_);
    // The text must clear the curve and the border. At height 28, corner radius 20 and border 2, r
    // is 14 and the padding is max(14, 6) = 14 before scaling.
    int r = std::min(corner_radius_, height_ / 2);
    int padx = scaled(std::max(r, border_width_ + 4));
    tk::call({entry_path(),
              "configure",
              "-background",
              fill,
              "-disabledbackground",
              fill,
              "-readonlybackground",
              fill,
              "-foreground",
              fg,
              "-disabledforeground",
              fg,
              "-insertbackground",
              resolve(text_color_),
              "-font",
              tk_font(font_),
              "-justify",
              justify_,
              "-show",
              placeholder_shown_ ? std::string() : show_});
    tk::call({"grid", entry_path(), "-row", 0, "-column", 0, "-sticky", "ew", "-padx", padx, "-pady",
              scaled(border_width_ + 1)});
    tk::call({entry_path(), "configure", "-state", state_});
    show_placeholder_if_empty();
}

// Does nothing if the field holds text, or if it has the focus and the placeholder is not meant to
// show then. The content test relies on the flag checked first: past it, whatever the entry holds
// was not put there as a placeholder.
void CTkEntry::show_placeholder_if_empty() {
    if (placeholder_.empty() || placeholder_shown_) return;
    const bool focused = tk::call({"focus"}).str() == entry_path();
    if (focused && !placeholder_while_focused_) return;
    if (!tk::call({entry_path(), "get"}).str().empty()) return;
    placeholder_shown_ = true;
    auto st = state_;
    // A disabled or readonly Tk entry ignores insertions, so the state is normal for the moment of
    // the insert and restored below. The empty -show keeps a password mask from covering the hint.
    tk::call({entry_path(), "configure", "-state", "normal", "-show", "", "-foreground", resolve(placeholder_color_)});
    tk::call({entry_path(), "insert", 0, placeholder_});
    // The caret waits before the placeholder, where the typing begins.
    if (focused) tk::call({entry_path(), "icursor", 0});
    tk::call({entry_path(), "configure", "-state", st});
}

// Runs before the key takes effect. For "a" the placeholder goes, Tk inserts the letter, and the
// idle callback finds text and leaves it. "Left" counts as an edit too: the placeholder goes,
// nothing is typed, and the callback puts it back.
void CTkEntry::key_over_placeholder(const std::string& keysym) {
    // A modifier, or a key that leaves the field, edits nothing.
    const bool edits = !keysym.ends_with("_L") && !keysym.ends_with("_R") && keysym != "Tab" &&
                       keysym != "ISO_Left_Tab" && keysym != "Escape" && keysym != "Caps_Lock";
    if (placeholder_shown_ && edits) hide_placeholder();
    // Once the key has done its work (a deletion, a cut), an empty field says
    // what it is for again.
    tk::after_idle([weak = weak_from_this(), this] {
        if (weak.lock() && exists()) show_placeholder_if_empty();
    });
}

// Empties the entry, so it may only act while the flag is set; without the first test it would
// erase typed text. Mask and text colour return together with the state.
void CTkEntry::hide_placeholder() {
    if (!placeholder_shown_) return;
    placeholder_shown_ = false;
    auto st = state_;
    tk::call({entry_path(), "configure", "-state", "normal"});
    tk::call({entry_path(), "delete", 0, "end"});
    tk::call({entry_path(), "configure", "-state", st, "-show", show_, "-foreground", resolve(text_color_)});
}

std::string CTkEntry::get() const {
    if (placeholder_shown_) return {};
    return tk::call({entry_path(), "get"}).str();
}

// The placeholder goes first, so the index counts in typed text: "end" is then position 0 instead
// of the end of the hint.
void CTkEntry::insert(const tk::Arg& index, const std::string& text) {
    hide_placeholder();
    tk::call({entry_path(), "insert", index, text});
}

// While the placeholder shows there is no typed text to delete, and going on would cut into the
// hint.
void CTkEntry::delete_text(const tk::Arg& first, const tk::Arg& last) {
    if (placeholder_shown_) return;
    tk::call({entry_path(), "delete", first, last});
    show_placeholder_if_empty();
}

void CTkEntry::focus_set() {
    tk::call({"focus", entry_path()});
}

} // namespace ctk

// The base of every themed widget.
//
// A widget is a Tk window (its `path`) plus, for most widgets, a canvas on which its
// rounded shape is drawn with anti-aliased corner images (draw.h). The C++ object
// stays alive while its Tk window exists: Tk's destruction of the window (directly,
// or with a parent) releases the layer's reference, so callers may hold a
// std::shared_ptr or simply forget the widget as Tk programs usually do.
// Widgets belong to the UI thread: workers keep a tk::Handle (safe to copy and
// test from any thread) and hand work over with tk::post, never a widget pointer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctk/options.h"
#include "tk/commands.h"
#include "tk/handle.h"
#include "tk/timers.h"
#include "tk/tk.h"

namespace ctk {

class Widget;

// Where a new widget goes: another themed widget, or any Tk window by path.
struct Parent {
    std::string path;
    Widget* widget = nullptr;
    Parent(Widget& w);
    template <class W>
    Parent(const std::shared_ptr<W>& w) : Parent(static_cast<Widget&>(*w)) {}
    Parent(std::string tk_path);
    // A themed widget, but placing the child in `tk_path` (one of its own windows).
    Parent(Widget& w, std::string tk_path) : path(std::move(tk_path)), widget(&w) {}
    Parent(const char* tk_path) : Parent(std::string(tk_path)) {}
};

class Widget : public std::enable_shared_from_this<Widget> {
public:
    virtual ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    // The Tk window that geometry managers place.
    const std::string& path() const { return path_; }
    // The Tk window new child widgets are created in (differs for scrollable frames).
    virtual const std::string& inner_path() const { return path_; }
    const std::string& parent_path() const { return parent_path_; }
    const tk::Handle& handle() const { return handle_; }
    bool exists() const { return handle_.alive(); }
    // The themed widget this one was created in, or null (a plain Tk parent, gone).
    std::shared_ptr<Widget> master() const;
    const char* kind() const { return kind_; }

    // Geometry managers. Padding, positions and (for place) sizes are scaled.
    void pack(const Options& o = {});
    void grid(const Options& o = {});
    void place(const Options& o = {});
    void pack_forget();
    void grid_forget();
    void place_forget();
    void grid_columnconfigure(int index, const Options& o);
    void grid_rowconfigure(int index, const Options& o);
    void grid_propagate(bool on);
    void pack_propagate(bool on);
    std::string winfo_manager() const;

    // Events: bound on every surface of the widget (its canvas and inner label or
    // text), so that a click anywhere on it arrives.
    template <class F>
    void bind(const std::string& sequence, F&& fn, bool add = false) {
        for (const auto& s : bind_surfaces()) tk::bind(s, sequence, fn, add);
    }

    void destroy();
    // Gives the keyboard focus to the widget's input window (its own window for
    // widgets without one).
    virtual void focus_set();
    void lift();
    tk::TimerId after(int ms, std::function<void()> fn);
    tk::TimerId after_idle(std::function<void()> fn);
    void update_idletasks();

    // Sizes in physical pixels as Tk reports them.
    int winfo_width() const;
    int winfo_height() const;
    int winfo_reqwidth() const;
    int winfo_reqheight() const;
    int winfo_rootx() const;
    int winfo_rooty() const;
    bool winfo_ismapped() const;
    // The X window id of the widget's window, as Tk writes it ("0x..." text).
    std::string winfo_id() const;
    // Child windows (Tk paths) of inner_path(), in Tk's order.
    std::vector<std::string> winfo_children() const;

    // Options: unknown names throw OptionError.
    void configure(const Options& o);
    Opt cget(const std::string& name) const;

    // The colour this widget's children see behind them.
    virtual std::string surface_color() const;
    // Re-resolves colours, sizes and fonts and redraws (appearance, scaling, parent).
    virtual void refresh() {}

    // The live themed widget whose path() or inner_path() is `path`.
    static std::shared_ptr<Widget> find(const std::string& path);
    // Refreshes every live widget, parents before children.
    static void refresh_all();
    // Refreshes the live widgets inside this one (after its colour changed).
    void refresh_descendants();
    static size_t live_count();

protected:
    Widget(const Parent& parent, const char* kind);
    // Called by create() once the Tk windows exist: registers the object, and
    // applies the constructor options.
    void finish_creation(const Options& o);
    // Handles one option; returns false for an unknown name.
    virtual bool set_option(const std::string& name, const Opt& value);
    virtual std::optional<Opt> get_option(const std::string& name) const;
    // Called after configure() handled all its options.
    virtual void options_changed() {
        refresh();
        refresh_descendants();
    }
    // Creates the Tk windows and bindings (the object is already shared-owned, so
    // handlers can hold weak references to it).
    virtual void build() = 0;
    // Shared bindings: `fn` is bound once per interpreter on the layer's bind tag
    // `tag`, and runs for the live widget that owns the event's window (a window
    // named "<widget>._something", or the widget's own window). Windows join a tag
    // with add_bindtag. Much cheaper than one command per widget and event.
    using ClassHandler = void (*)(Widget&, const tk::Event&);
    static void class_bind(const std::string& tag, const std::string& sequence, ClassHandler fn);
    static void add_bindtag(const std::string& window, const std::string& tag);
    // A handler that runs `fn` only while this object is alive, keeping it alive
    // for the duration of the call.
    template <class Self, class F>
    static auto guarded(Self* self, F fn) {
        std::weak_ptr<Widget> weak = self->weak_from_this();
        return [weak, self, fn](auto&&... args) {
            auto keep = weak.lock();
            if (!keep) return;
            fn(self, std::forward<decltype(args)>(args)...);
        };
    }
    virtual std::vector<std::string> bind_surfaces() const { return {path_}; }

    // The colour behind this widget: bg_color when set, else its parent's surface.
    std::string behind_color() const;
    std::string resolve(const Color& c) const; // for the mode in effect; "" for transparent

    std::string path_;
    std::string parent_path_;
    tk::Handle handle_;
    std::weak_ptr<Widget> master_;
    const char* kind_;
    Color bg_color_{"transparent"};
    std::string cursor_;

    template <class W, class... A>
    static std::shared_ptr<W> make(const Options& o, A&&... a) {
        std::shared_ptr<W> w(new W(std::forward<A>(a)...));
        w->finish_creation(o);
        return w;
    }
};

// Runs `hook` after every later creation of a widget of `kind` ("button", "entry",
// "textbox", ... as kind() names them), in the order the hooks were added. This is
// how a window extension changes every widget of a class (for example making text
// boxes take the focus when clicked) without replacing the class.
void add_creation_hook(const std::string& kind, std::function<void(Widget&)> hook);
void clear_creation_hooks();
// Runs `hook` on the options of every later creation of a widget of `kind`,
// before the widget takes them: once per construction, whatever class derives
// from it. How an extension changes what every widget of a class is built with.
void add_option_hook(const std::string& kind, std::function<void(Options&)> hook);

// Keeps Tk's default fonts (of plain labels, entry and text fields, menus)
// open for the widgets made outside the layer without a font of their own: a
// plain label opens its class's font when made even when it is given another,
// and Tk closes it again unless something keeps it. The layer's own widgets
// never open these. A window calls keep_default_fonts() once it is shown
// (opening a font is slow and nothing it shows uses them), and code that makes
// plain labels before calls keep_default_label_font() first.
void keep_default_label_font();
void keep_default_fonts();

// Tk words for geometry-manager options ("-side", "left", "-padx", {6 0}, ...).
tk::Args geometry_words(const Options& o);

} // namespace ctk

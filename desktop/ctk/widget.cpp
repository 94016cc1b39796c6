#include "ctk/widget.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "ctk/font.h"
#include "ctk/theme.h"

namespace ctk {

namespace {

std::map<std::string, std::shared_ptr<Widget>> g_widgets;                  // by path()
std::multimap<std::string, std::function<void(Widget&)>> g_creation_hooks; // by kind
std::multimap<std::string, std::function<void(Options&)>> g_option_hooks;  // by kind
std::map<std::string, std::weak_ptr<Widget>> g_inner;                      // by inner_path()
unsigned long long g_next_name = 0;

// The numbers a live themed parent gives its children. Tk keeps the last
// part of every window name it has seen for the program's life, so a parent
// that keeps replacing its children (the chat column's rows, the blocks of an
// answer drawn again as it streams) must name them from a small set: a
// number comes back once its child is gone for good (its window destroyed
// and nothing holding the object any more, so no method of the old widget can
// reach a new window by the old path), and the lowest free one goes first.
struct ChildNames {
    unsigned long long next = 0;
    std::set<unsigned long long> free;
    unsigned long long take() {
        if (free.empty()) return ++next;
        const unsigned long long n = *free.begin();
        free.erase(free.begin());
        return n;
    }
};
std::map<std::string, std::shared_ptr<ChildNames>> g_child_names; // by the parent's path
// The number each named child holds, given back when the object goes. Never
// destroyed: the last widgets go with the program's other statics.
using NamedChildren = std::map<const Widget*, std::pair<std::shared_ptr<ChildNames>, unsigned long long>>;
NamedChildren& named_children() {
    static auto* named = new NamedChildren;
    return *named;
}

const std::set<std::string> kScaledGeometry = {"padx", "pady", "ipadx", "ipady", "x", "y", "width", "height"};

tk::Arg scaled_word(const std::string& key, const Opt& v) {
    bool scale = kScaledGeometry.count(key) != 0;
    if (auto* p = std::get_if<Pad>(&v)) return tk::Arg(std::vector<tk::Arg>{scaled(p->first), scaled(p->second)});
    if (auto* i = std::get_if<int>(&v)) return scale ? tk::Arg(scaled(*i)) : tk::Arg(*i);
    if (auto* d = std::get_if<double>(&v)) return scale ? tk::Arg(scaled(*d)) : tk::Arg(*d);
    if (auto* b = std::get_if<bool>(&v)) return tk::Arg(*b);
    if (auto* s = std::get_if<std::string>(&v)) return tk::Arg(*s);
    if (auto* l = std::get_if<std::vector<std::string>>(&v)) return tk::Arg(*l);
    throw OptionError("option \"" + key + "\" has a value the geometry manager cannot take");
}

std::vector<std::shared_ptr<Widget>> sorted_live(const std::string& prefix) {
    std::vector<std::shared_ptr<Widget>> out;
    for (auto it = g_widgets.lower_bound(prefix); it != g_widgets.end() && it->first.rfind(prefix, 0) == 0; ++it)
        out.push_back(it->second);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a->path().size() < b->path().size(); });
    return out;
}

} // namespace

void Widget::class_bind(const std::string& tag, const std::string& sequence, ClassHandler fn) {
    static std::set<std::pair<unsigned long, std::string>> installed;
    auto key = std::make_pair(tk::interp_generation(), tag + '\n' + sequence);
    if (!installed.insert(key).second) return;
    tk::bind(tag, sequence, [fn](const tk::Event& e) {
        auto w = find(e.widget);
        if (!w) {
            auto dot = e.widget.rfind('.');
            if (dot != std::string::npos && dot > 0) w = find(e.widget.substr(0, dot));
        }
        if (w && w->exists()) fn(*w, e);
    });
}

void Widget::add_bindtag(const std::string& window, const std::string& tag) {
    auto tags = tk::call({"bindtags", window}).str_list();
    tags.insert(tags.begin() + (tags.empty() ? 0 : 1), tag);
    tk::call({"bindtags", window, tk::Arg(tags)});
}

void add_creation_hook(const std::string& kind, std::function<void(Widget&)> hook) {
    g_creation_hooks.emplace(kind, std::move(hook));
}

void clear_creation_hooks() {
    g_creation_hooks.clear();
    g_option_hooks.clear();
}

void add_option_hook(const std::string& kind, std::function<void(Options&)> hook) {
    g_option_hooks.emplace(kind, std::move(hook));
}

tk::Args geometry_words(const Options& o) {
    tk::Args words;
    for (const auto& [k, v] : o) {
        words.emplace_back("-" + k);
        words.push_back(scaled_word(k, v));
    }
    return words;
}

Parent::Parent(Widget& w) : path(w.inner_path()), widget(&w) {}
Parent::Parent(std::string tk_path) : path(std::move(tk_path)) {
    auto w = Widget::find(path);
    widget = w.get();
}

Widget::Widget(const Parent& parent, const char* kind) : parent_path_(parent.path), kind_(kind) {
    if (parent.widget) master_ = parent.widget->weak_from_this();
    // Tk keeps every window name it has seen for the program's life, so names
    // repeat wherever they can: a themed parent numbers its own children (a
    // row's children are named alike in every row) and takes back the number
    // of a child gone for good (ChildNames); only the children of other
    // windows (top-level windows among them) draw from the program's count,
    // which never goes back. Tk is given the name before the window, to keep
    // it among its lasting blocks (tk::keep_window_name).
    const std::string base = parent_path_ == "." ? "" : parent_path_;
    std::string name;
    if (parent.widget) {
        auto& names = g_child_names[parent_path_];
        if (!names) names = std::make_shared<ChildNames>();
        const unsigned long long n = names->take();
        name = fmt::format("!c{}{}", kind, n);
        named_children()[this] = {names, n};
    } else {
        name = fmt::format("!ctk{}{}", kind, ++g_next_name);
    }
    tk::keep_window_name(name);
    path_ = base + "." + name;
}

Widget::~Widget() {
    auto& named = named_children();
    auto it = named.find(this);
    if (it == named.end()) return;
    // A widget whose window was never registered may have left a window
    // behind under its name: that number is not given again.
    if (handle_ && !handle_.alive()) it->second.first->free.insert(it->second.second);
    named.erase(it);
}

namespace {
// Tk frees a font or a colour when nothing uses it any more and makes it again
// on the next use: a slow font match, a round trip to the display for a
// colour. Every widget is created with its class's default fonts and colours
// and then given the layer's own, so without a lasting user each creation
// would make them again. One unshown widget of each class holds the defaults;
// an unshown canvas holds an item of every colour the layer resolved.
// The default font of the layer's own labels, entries, text boxes and menus
// is the theme's font (which the window draws with anyway), through the
// option database: Tk's class defaults (four more fonts) are opened only for
// widgets made outside the layer, and kept on request (keep_default_fonts).
unsigned long g_kept_for = 0, g_font_kept_for = 0, g_fonts_kept_for = 0, g_label_font_kept_for = 0;
std::set<std::string, std::less<>> g_kept_colors;
const char* const kColorKeeper = "._pavo_color_keeper";

void keep_color(const std::string& color);

// `kind` is the kind of the widget being made: the theme's font is opened
// (slow) with the first widget that shows text, not with the window or its
// panels, which the window's reveal measures first.
void keep_defaults(std::string_view kind) {
    if (g_kept_for != tk::interp_generation()) {
        g_kept_for = tk::interp_generation();
        g_kept_colors.clear();
        for (const char* inner : {"*_text.font", "*_entry.font", "*_textbox.font", "*_menu.font"})
            tk::try_call({"option", "add", inner, tk_font(Font{"", 0}), "widgetDefault"});
        for (const char* keeper : {"frame", "canvas", "scrollbar"})
            tk::try_call({keeper, std::string("._pavo_default_keeper_") + keeper});
        tk::try_call({"canvas", kColorKeeper});
        // Tk looks up these two for every image it shows in a new place.
        for (const char* color : {"white", "black"}) keep_color(color);
    }
    if (g_font_kept_for == tk::interp_generation() || kind == "root" || kind == "frame") return;
    g_font_kept_for = tk::interp_generation();
    // Named as the layer's labels are: made with (and holding) the theme's font.
    tk::try_call({"frame", "._pavo_font_keeper"});
    tk::try_call({"label", "._pavo_font_keeper._text"});
}

void keep_color(const std::string& color) {
    if (color.empty() || g_kept_for != tk::interp_generation()) return;
    if (g_kept_colors.size() > 4096 || !g_kept_colors.insert(color).second) return;
    tk::try_call({kColorKeeper, "create", "line", 0, 0, 0, 0, "-fill", color});
}
} // namespace

void keep_default_label_font() {
    if (!tk::has_interp() || g_label_font_kept_for == tk::interp_generation()) return;
    g_label_font_kept_for = tk::interp_generation();
    tk::try_call({"label", "._pavo_font_keeper1", "-font", "TkDefaultFont"});
}

void keep_default_fonts() {
    keep_default_label_font();
    if (!tk::has_interp() || g_fonts_kept_for == tk::interp_generation()) return;
    g_fonts_kept_for = tk::interp_generation();
    int i = 1;
    for (const char* font : {"TkTextFont", "TkFixedFont"})
        tk::try_call({"label", "._pavo_font_keeper" + std::to_string(++i), "-font", font});
    for (const char* kind : {"text", "entry"}) tk::try_call({kind, std::string("._pavo_default_keeper_") + kind});
    tk::try_call({"menu", "._pavo_default_keeper_menu", "-tearoff", 0});
}

void Widget::finish_creation(const Options& given) {
    keep_defaults(kind_);
    auto [first_hook, hooks_end] = g_option_hooks.equal_range(kind_);
    const bool hooked = first_hook != hooks_end;
    Options changed;
    if (hooked) {
        changed = given;
        for (auto hook = first_hook; hook != hooks_end; ++hook) hook->second(changed);
    }
    const Options& o = hooked ? changed : given;
    for (const auto& [k, v] : o)
        if (!set_option(k, v)) throw OptionError(std::string(kind_) + ": unknown option \"" + k + "\"");
    build();
    handle_ = tk::Handle::of(path_);
    if (!cursor_.empty())
        for (const auto& s : bind_surfaces()) tk::try_call({s, "configure", "-cursor", cursor_});
    auto self = shared_from_this();
    g_widgets[path_] = self;
    g_inner[inner_path()] = self;
    std::string path = path_, inner = inner_path();
    handle_.on_destroy([path, inner, raw = this] {
        auto it = g_widgets.find(path);
        if (it != g_widgets.end() && it->second.get() == raw) {
            // Release after the current event: a handler of this widget may still run.
            auto keep = std::move(it->second);
            g_widgets.erase(it);
            // Its window has gone, and its children with it: no name is drawn
            // under it again.
            g_child_names.erase(path);
            g_child_names.erase(inner);
            auto in = g_inner.find(inner);
            if (in != g_inner.end() && in->second.lock().get() == raw) g_inner.erase(in);
            if (tk::has_interp()) tk::after_idle([keep] {});
        }
    });
    refresh();
    auto [first, last] = g_creation_hooks.equal_range(kind_);
    for (auto it = first; it != last; ++it) it->second(*this);
}

std::shared_ptr<Widget> Widget::master() const {
    return master_.lock();
}

std::shared_ptr<Widget> Widget::find(const std::string& path) {
    auto it = g_widgets.find(path);
    if (it != g_widgets.end()) return it->second;
    auto in = g_inner.find(path);
    if (in != g_inner.end()) return in->second.lock();
    return nullptr;
}

size_t Widget::live_count() {
    return g_widgets.size();
}

void Widget::refresh_all() {
    for (auto& w : sorted_live(""))
        if (w->exists()) w->refresh();
}

void Widget::refresh_descendants() {
    std::string prefix = inner_path() == "." ? "." : inner_path() + ".";
    for (auto& w : sorted_live(prefix))
        if (w.get() != this && w->exists()) w->refresh();
    if (inner_path() != path_) {
        for (auto& w : sorted_live(path_ + "."))
            if (w.get() != this && w->exists() && w->path().rfind(prefix, 0) != 0) w->refresh();
    }
}

namespace {
// `<manager> <words...> <geometry options>`, e.g. grid configure .w -row 0 ...
void manage(tk::Args words, const Options& o) {
    auto g = geometry_words(o);
    words.insert(words.end(), g.begin(), g.end());
    tk::call(words);
}
} // namespace

void Widget::pack(const Options& o) {
    manage({"pack", "configure", path_}, o);
}
void Widget::grid(const Options& o) {
    manage({"grid", "configure", path_}, o);
}
void Widget::place(const Options& o) {
    manage({"place", "configure", path_}, o);
}
void Widget::pack_forget() {
    tk::call({"pack", "forget", path_});
}
void Widget::grid_forget() {
    tk::call({"grid", "forget", path_});
}
void Widget::place_forget() {
    tk::call({"place", "forget", path_});
}
void Widget::grid_columnconfigure(int index, const Options& o) {
    manage({"grid", "columnconfigure", inner_path(), index}, o);
}
void Widget::grid_rowconfigure(int index, const Options& o) {
    manage({"grid", "rowconfigure", inner_path(), index}, o);
}
void Widget::grid_propagate(bool on) {
    tk::call({"grid", "propagate", inner_path(), on});
}
void Widget::pack_propagate(bool on) {
    tk::call({"pack", "propagate", inner_path(), on});
}
std::string Widget::winfo_manager() const {
    return tk::call({"winfo", "manager", path_}).str();
}

void Widget::destroy() {
    auto keep = shared_from_this();
    if (exists()) tk::call({"destroy", path_});
}
void Widget::focus_set() {
    tk::call({"focus", path_});
}
void Widget::lift() {
    tk::call({"raise", path_});
}
tk::TimerId Widget::after(int ms, std::function<void()> fn) {
    return tk::after(ms, std::move(fn));
}
tk::TimerId Widget::after_idle(std::function<void()> fn) {
    return tk::after_idle(std::move(fn));
}
void Widget::update_idletasks() {
    tk::update_idletasks();
}

int Widget::winfo_width() const {
    return static_cast<int>(tk::call({"winfo", "width", path_}).to_int());
}
int Widget::winfo_height() const {
    return static_cast<int>(tk::call({"winfo", "height", path_}).to_int());
}
int Widget::winfo_reqwidth() const {
    return static_cast<int>(tk::call({"winfo", "reqwidth", path_}).to_int());
}
int Widget::winfo_reqheight() const {
    return static_cast<int>(tk::call({"winfo", "reqheight", path_}).to_int());
}
int Widget::winfo_rootx() const {
    return static_cast<int>(tk::call({"winfo", "rootx", path_}).to_int());
}
int Widget::winfo_rooty() const {
    return static_cast<int>(tk::call({"winfo", "rooty", path_}).to_int());
}
std::string Widget::winfo_id() const {
    return tk::call({"winfo", "id", path_}).str();
}
bool Widget::winfo_ismapped() const {
    return tk::call({"winfo", "ismapped", path_}).to_bool();
}
std::vector<std::string> Widget::winfo_children() const {
    std::vector<std::string> out;
    for (auto& c : tk::call({"winfo", "children", inner_path()}).str_list()) {
        // The layer's own drawing windows (named "_canvas", "_text", ...) are not
        // children the caller made.
        auto dot = c.rfind('.');
        if (dot != std::string::npos && dot + 1 < c.size() && c[dot + 1] == '_') continue;
        out.push_back(c);
    }
    return out;
}

void Widget::configure(const Options& o) {
    for (const auto& [k, v] : o)
        if (!set_option(k, v)) throw OptionError(std::string(kind_) + ": unknown option \"" + k + "\"");
    if (exists()) options_changed();
}

Opt Widget::cget(const std::string& name) const {
    auto v = get_option(name);
    if (!v) throw OptionError(std::string(kind_) + ": unknown option \"" + name + "\"");
    return *v;
}

bool Widget::set_option(const std::string& name, const Opt& value) {
    if (name == "cursor") {
        cursor_ = opt_text(name, value);
        if (handle_.alive())
            for (const auto& s : bind_surfaces()) tk::try_call({s, "configure", "-cursor", cursor_});
        return true;
    }
    if (name == "bg_color") {
        bg_color_ = opt_color(name, value);
        if (bg_color_.empty()) bg_color_ = Color("transparent");
        return true;
    }
    return false;
}

std::optional<Opt> Widget::get_option(const std::string& name) const {
    if (name == "bg_color") return Opt(bg_color_);
    if (name == "cursor") return Opt(cursor_);
    return std::nullopt;
}

std::string Widget::resolve(const Color& c) const {
    if (c.transparent() || c.empty()) return {};
    std::string color = c.in_mode(dark_mode());
    keep_color(color);
    return color;
}

std::string Widget::behind_color() const {
    if (!bg_color_.transparent() && !bg_color_.empty()) return resolve(bg_color_);
    if (auto m = master()) return m->surface_color();
    if (auto v = tk::try_call({parent_path_, "cget", "-background"})) {
        auto s = v->str();
        if (!s.empty()) return s;
    }
    return theme().window_fg.in_mode(dark_mode());
}

std::string Widget::surface_color() const {
    return behind_color();
}

} // namespace ctk

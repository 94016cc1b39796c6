/*
 * Sets up a read-only markdown view on top of a Tk text widget and gives its renderer the shared
 * tools: theme colours, fonts, link clicks, wheel forwarding, reusable frame names and queued
 * text. Creation makes the object first and then runs init, which configures tags and bindings
 * before the first render. Inserted text waits in pending_ until it grows large or a step needs
 * the real text, so code that reads or embeds at the end must flush first. Callbacks from Tk hold
 * a weak reference and check it before touching the view.
 */
#include "ctk_markdown/ctk_markdown.h"

#include <algorithm>
#include <cmath>

#include "ctk/label.h"
#include "ctk/theme.h"
#include "ctk_markdown/picture.h"
#include "ctk_markdown/text.h"
#include "pavo_base/errors.h"
#include "tk/clipboard.h"
#include "tk/commands.h"
#include "tk/fonts.h"
#include "tk/timers.h"

namespace ctk_markdown {

namespace t = text;

// ---- colours ----

const ThemeColors& default_theme_colors() {
    // Built once, at the first call, and shared; each view takes its own copy in _setup_tags.
    static const ThemeColors table = [] {
        // key, light, dark
        static const char* const rows[][3] = {
            {"heading_1", "#1a1a2e", "#e6edf3"},
            {"heading_2", "#16213e", "#d1d9e0"},
            {"heading_3", "#1f4068", "#b6c2cf"},
            {"heading_4", "#1b1b2f", "#9fb0c2"},
            {"heading_5", "#464866", "#8b9bb0"},
            {"heading_6", "#6b778d", "#778899"},
            {"muted", "#6c757d", "#9aa0a6"},
            {"link", "#0d6efd", "#4da3ff"},
            {"code_inline_fg", "#d63384", "#ff7aa8"},
            {"code_inline_bg", "#f6f8fa", "#2b2b2b"},
            {"code_block_fg", "#1f2328", "#f0f6fc"},
            {"code_block_bg", "#EEEEEE", "#212121"},
            {"code_keyword", "#0550ae", "#569cd6"},
            {"code_string", "#0a3069", "#ce9178"},
            {"code_comment", "#6e7781", "#6a9955"},
            {"code_number", "#953800", "#b5cea8"},
            {"code_function", "#8250df", "#dcdcaa"},
            {"code_class", "#1f6feb", "#4ec9b0"},
            {"code_decorator", "#a371f7", "#c586c0"},
            {"code_operator", "#24292f", "#d4d4d4"},
            {"blockquote_fg", "#6c757d", "#9aa0a6"},
            {"blockquote_bg", "#f8f9fa", "#20242a"},
            {"list_bullet", "#6c757d", "#9aa0a6"},
            {"list_number", "#0d6efd", "#4da3ff"},
            {"hr", "#dee2e6", "#30363d"},
            {"table_border", "#dee2e6", "#30363d"},
            {"table_header_bg", "#e9ecef", "#30363d"},
            {"table_header_fg", "#212529", "#e6edf3"},
            {"table_cell_bg", "#ffffff", "#0d1117"},
            {"table_cell_fg", "#212529", "#c9d1d9"},
            {"table_row_alt_bg", "#f8f9fa", "#161b22"},
            {"checkbox_done", "#198754", "#3fb950"},
            {"checkbox_pending", "#dc3545", "#ff7b72"},
            {"copy_btn_bg", "#e9ecef", "#30363d"},
            {"copy_btn_fg", "#495057", "#8b949e"},
            {"copy_btn_active_bg", "#198754", "#238636"},
            {"copy_btn_active_fg", "#ffffff", "#ffffff"},
        };
        ThemeColors out;
        // Each row fills one key in both modes, so the two tables have the same keys: "link"
        // becomes #0d6efd under light and #4da3ff under dark. A key given here is therefore found
        // in either mode.
        for (auto& r : rows) {
            out["light"][r[0]] = r[1];
            out["dark"][r[0]] = r[2];
        }
        return out;
    }();
    return table;
}

// ---- fonts ----

std::string shared_font(const std::string& family, int size, const std::vector<std::string>& styles) {
    // Maps a font description to the name of a Tk font already made, so equal requests share one
    // font instead of making a new one for each label.
    static std::map<std::string, std::string> names;
    static unsigned long generation = 0;
    // Named fonts belong to one interpreter. When a new one has replaced it, the old names mean
    // nothing there, so the cache starts again from empty.
    if (generation != tk::interp_generation()) {
        names.clear();
        generation = tk::interp_generation();
    }
    std::string desc = tk::font_description(family, size, styles);
    auto it = names.find(desc);
    if (it != names.end()) return it->second;
    // The map grows by one for each font and is emptied just with a change of interpreter, so its
    // size is a number not yet in use: the first font ends in 0, the next in 1.
    std::string name = "ctk_markdown_font" + std::to_string(names.size());
    bool bold = std::find(styles.begin(), styles.end(), "bold") != styles.end();
    bool italic = std::find(styles.begin(), styles.end(), "italic") != styles.end();
    {
        const tk::LastingBlocks lasting; // kept for the program's life
        tk::font_create(name, family, size, bold ? "bold" : "normal", italic ? "italic" : "roman");
    }
    // Recorded after the font exists, so a failed creation leaves no name that later calls would
    // trust.
    names.emplace(desc, name);
    return name;
}

// ---- opening links ----

namespace {
// A static inside a function is made at first use, so the opener can be set from other start-up
// code whatever the order of initialisation.
std::function<void(const std::string&)>& opener() {
    static std::function<void(const std::string&)> fn;
    return fn;
}
} // namespace

// One opener serves the whole program: a new one replaces the last, and an empty function takes it
// away, after which has_url_opener gives false.
void set_url_opener(std::function<void(const std::string&)> fn) {
    opener() = std::move(fn);
}
bool has_url_opener() {
    return static_cast<bool>(opener());
}
// Does nothing while no opener is set.
void open_url(const std::string& url) {
    if (opener()) opener()(url);
}

// ---- construction ----

const std::set<std::string> CTkMarkdown::PYTHON_KEYWORDS = {
    "False",    "None",     "True", "and",    "as",   "assert", "async",  "await",   "break",  "class",
    "continue", "def",      "del",  "dict",   "elif", "else",   "except", "finally", "float",  "for",
    "from",     "global",   "if",   "import", "in",   "input",  "int",    "is",      "lambda", "len",
    "list",     "nonlocal", "not",  "open",   "or",   "pass",   "print",  "raise",   "range",  "return",
    "set",      "str",      "try",  "tuple",  "type", "while",  "with",   "yield"};
// Matched as whole words and by exact case. The highlighter caches its pattern by the address of
// the set, so the words must not change while the program runs.
const std::set<std::string> CTkMarkdown::JS_KEYWORDS = {
    "async",    "await",     "break",  "case",   "catch",  "class",      "console", "const", "continue",
    "debugger", "default",   "delete", "do",     "else",   "export",     "extends", "false", "finally",
    "for",      "function",  "if",     "import", "in",     "instanceof", "let",     "log",   "new",
    "null",     "return",    "static", "super",  "switch", "this",       "throw",   "true",  "try",
    "typeof",   "undefined", "var",    "void",   "while",  "with",       "yield"};

// Just passes the parent on. The rest waits for init, because weak_from_this gives nothing until a
// shared pointer owns the object.
CTkMarkdown::CTkMarkdown(const ctk::Parent& parent) : ctk::CTkTextbox(parent) {}

// Turns options in plain Tk style into those of the base text box, over the defaults of an arrow
// cursor and word wrapping. relief and yscrollcommand are dropped.
ctk::Options CTkMarkdown::translate_options(ctk::Options options) {
    ctk::Options merged{{"cursor", std::string("arrow")}, {"wrap", std::string("word")}};
    // Replaces the value of a name already in the list or appends a new one, so each name ends up
    // there once and the last value put wins.
    auto put = [&](const std::string& name, const ctk::Opt& v) {
        for (auto& [n, val] : merged)
            if (n == name) {
                val = v;
                return;
            }
        merged.emplace_back(name, v);
    };
    ctk::Options renamed;
    for (auto& [name, v] : options) {
        if (name == "relief" || name == "yscrollcommand") continue;
        if (name == "bg" || name == "fg" || name == "borderwidth") continue;
        renamed.emplace_back(name, v);
    }
    // The plain Tk names win over the new names given alongside them.
    for (auto& [name, v] : options) {
        if (name == "bg") renamed.emplace_back("fg_color", v);
        if (name == "fg") renamed.emplace_back("text_color", v);
        if (name == "borderwidth") renamed.emplace_back("border_width", v);
    }
    for (auto& [name, v] : renamed) put(name, v);
    return merged;
}

// The way to make a view: make yields the shared owner that the weak references taken in init
// depend on, so init must come second.
std::shared_ptr<CTkMarkdown> CTkMarkdown::create(const ctk::Parent& parent, const std::string& markdown_text,
                                                 ctk::Options options) {
    auto view = make<CTkMarkdown>(translate_options(std::move(options)), parent);
    view->init(markdown_text);
    return view;
}

void CTkMarkdown::init(const std::string& markdown_text) {
    // A read-only view keeps no undo history: each render of a streamed
    // answer would otherwise keep the whole text it replaced.
    tk::call({tb(), "configure", "-undo", false});
    _link_counter = 0;
    _link_tags.clear();
    _anchors.clear();
    // Tags must exist before the render below inserts text that carries them, and before refresh
    // has colours to change.
    _setup_tags();
    // Remembered so that refresh can tell a real change of mode from its other calls.
    seen_dark_ = ctk::dark_mode();
    // A view following its end keeps it through every change of its size
    // (its height fitted, the page laid out again): Tk keeps the top line.
    std::weak_ptr<ctk::Widget> weak = weak_from_this();
    tk::bind(
        tb(), "<Configure>",
        [weak, this](const tk::Event&) {
            // The weak reference is tested first, since the event can arrive when the view is gone
            // and this would point at nothing.
            if (!weak.lock() || !following_end()) return;
            // The move drawn at once, held, its windows placed with it.
            keep_end();
            redraw_pending();
        },
        true);
    _render_markdown(markdown_text);
}

// Gives the name of one Tcl command that serves the whole view, made at first need. Its first
// argument says what happened: a click with a link's number, a click to be located by position, or
// the pointer entering or leaving.
const std::string& CTkMarkdown::view_command() {
    if (view_cmd_.empty()) {
        std::weak_ptr<ctk::Widget> weak = weak_from_this();
        view_cmd_ = tk::create_command([weak, this](const std::vector<tk::Value>& a) -> tk::Value {
            // The lock is held for the whole call, so the view survives even if the click's
            // handler lets go of its last other owner.
            auto keep = weak.lock();
            if (!keep || a.empty()) return tk::Value();
            std::string what = a[0].str();
            if (what == "click" && a.size() > 1) {
                // The number comes as text and may be malformed or past the end of the list; then
                // the click is ignored.
                auto n = a[1].try_int();
                if (n && *n >= 0 && *n < static_cast<long long>(link_urls_.size()))
                    _handle_link_click(link_urls_[static_cast<std::size_t>(*n)]);
            } else if (what == "click-shared") {
                // The links' places hold once the text has no dropped head.
                if (head_drop_) finish_head_drop(true);
                std::string idx = tk::call({tb(), "index", "current"}).str();
                const std::size_t dot = idx.find('.');
                // Tk writes a position as line.column, so "12.34" becomes {12, 34}. Comparing
                // numbers matters: as text, "12.9" would sort after "12.34".
                const std::pair<long, long> at{std::stol(idx.substr(0, dot)), std::stol(idx.substr(dot + 1))};
                // Links are made in document order: the last one that begins at
                // or before the click holds it when it ends after it.
                auto it = std::upper_bound(shared_links_.begin(), shared_links_.end(), at,
                                           [](const std::pair<long, long>& p, const SharedLink& l) {
                                               return p < std::pair<long, long>{l.line1, l.char1};
                                           });
                // At the beginning of the list there is no link that starts at or before the
                // click, and stepping back would leave the list.
                if (it != shared_links_.begin()) {
                    const SharedLink& l = *std::prev(it);
                    // The end is exclusive: a click on the character right after the link does not
                    // open it.
                    if (at < std::pair<long, long>{l.line2, l.char2}) _handle_link_click(l.url);
                }
            } else if (what == "enter") {
                tk::try_call({tb(), "configure", "-cursor", "hand2"});
            } else if (what == "leave") {
                tk::try_call({tb(), "configure", "-cursor", "arrow"});
            }
            return tk::Value();
        });
        // A copy of the name, so the clean-up does not read a member of a view that is being
        // destroyed.
        std::string cmd = view_cmd_;
        handle_.on_destroy([cmd] { tk::delete_command(cmd); });
    }
    return view_cmd_;
}

const std::string& CTkMarkdown::wheel_tag() {
    if (wheel_tag_.empty()) {
        // One binding tag per view carries the wheel forwarding of all its tables.
        wheel_tag_ = "MdWheel" + path_;
        std::weak_ptr<ctk::Widget> weak = weak_from_this();
        auto forward = [weak, this](const tk::Event& e) {
            if (!weak.lock()) return;
            if (e.delta != 0) {
                // Tk counts 120 per wheel notch, positive for up, while yview scrolls down for
                // positive numbers: 120 gives -1 and -240 gives 2. A delta of 60 is cut to 0 and
                // scrolls nothing.
                int n = static_cast<int>(std::trunc(-1.0 * (e.delta / 120.0)));
                if (n != 0) tk::try_call({tb(), "yview", "scroll", n, "units"});
            } else if (e.num == 5) {
                tk::try_call({tb(), "yview", "scroll", 1, "units"});
            } else if (e.num == 4) {
                tk::try_call({tb(), "yview", "scroll", -1, "units"});
            }
        };
        for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) tk::bind(wheel_tag_, seq, forward);
        // A tag's bindings outlive the windows that carry it: they go with the view.
        handle_.on_destroy([tag = wheel_tag_] {
            // At the program's end the interpreter may be gone before this runs, and its bindings
            // with it.
            if (!tk::has_interp()) return;
            for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) {
                try {
                    tk::unbind(tag, seq);
                } catch (const tk::Error& caught) {
                    pavo_base::drop_error(caught, "a binding the closing program could not clear goes with it");
                }
            }
        });
    }
    return wheel_tag_;
}

std::string CTkMarkdown::child_frame(const char* stem, tk::Args options) {
    // Tk keeps every window name it has seen for the program's life, and an
    // answer drawn again as it streams replaces its code headers and tables
    // many times over: a frame's number comes back when it goes with its
    // text, and the lowest free one is given first. No path of a frame is
    // kept past its window (the lists of them are cut with the text, the copy
    // button's acknowledgement holds the window's handle).
    unsigned long n = 0;
    if (free_seq_.empty()) {
        n = ++window_seq_;
    } else {
        // The set is ordered, so its first element is the lowest. After frames 1, 2 and 3, with 2
        // destroyed, the next frame gets 2 and the one after it 4.
        n = *free_seq_.begin();
        free_seq_.erase(free_seq_.begin());
    }
    // Code headers and tables draw on the same numbers, so a name is unique by its number whatever
    // its stem.
    const std::string name = stem + std::to_string(n);
    tk::keep_window_name(name);
    const std::string path = path_ + "." + name;
    tk::Args words{"frame", path};
    words.insert(words.end(), options.begin(), options.end());
    try {
        tk::call(words);
    } catch (const tk::Error&) {
        // No window was made, so no destroy callback will return the number; it must be given back
        // here before the error goes on.
        free_seq_.insert(n);
        throw;
    }
    std::weak_ptr<ctk::Widget> weak = weak_from_this();
    tk::Handle::of(path).on_destroy([weak, this, n] {
        // When the view itself is being torn down its set may be gone already, so the number is
        // returned just to a living view.
        if (weak.lock()) free_seq_.insert(n);
    });
    return path;
}

// Keeps state_ in step with the widget; changing the widget's state directly would leave the
// member stale.
void CTkMarkdown::set_text_state(const char* state) {
    state_ = state;
    tk::call({tb(), "configure", "-state", state});
}

// Configures fonts, margins and spacing of the text tags and leaves colours to _apply_theme. Tk
// ranks tags by the order they are first made, later ones on top, so moving a line here can change
// which tag wins where two overlap.
void CTkMarkdown::_setup_tags() {
    std::string font = tk::call({tb(), "cget", "-font"}).str();
    base_size_ = static_cast<int>(tk::call({"font", "actual", font, "-size"}).to_int());
    base_family_ = tk::call({"font", "actual", font, "-family"}).str();
    _theme_colors = default_theme_colors();
    // Sizes keep the unit of the base font (points, or pixels when negative).
    auto sz = [&](int delta) { return base_size_ < 0 ? base_size_ - delta : base_size_ + delta; };
    auto fnt = [&](const std::string& fam, int size, std::vector<std::string> styles = {}) {
        return tk::font_description(fam, size, styles);
    };
    const std::string ui = "Segoe UI", mono = "Consolas";
    auto tag = [&](const std::string& name, tk::Args opts) {
        tk::Args words{tb(), "tag", "configure", name};
        words.insert(words.end(), opts.begin(), opts.end());
        tk::call(words);
    };
    // Read side by side, one column per heading level: h1 has 20 above, 10 below and 12 added to
    // the base size, and h6 has 8, 3 and 1.
    const int h_sp1[] = {20, 18, 15, 12, 10, 8}, h_sp3[] = {10, 8, 6, 5, 4, 3}, h_add[] = {12, 8, 5, 3, 2, 1};
    for (int i = 0; i < 6; ++i)
        tag("h" + std::to_string(i + 1),
            {"-font", fnt(ui, sz(h_add[i]), {"bold"}), "-spacing1", h_sp1[i], "-spacing3", h_sp3[i]});
    tag("bold", {"-font", fnt(base_family_, base_size_, {"bold"})});
    tag("italic", {"-font", fnt(base_family_, base_size_, {"italic"})});
    tag("bold_italic", {"-font", fnt(base_family_, base_size_, {"bold", "italic"})});
    tag("strikethrough", {"-overstrike", 1});
    tag("underline", {"-underline", 1});
    tag("code_inline", {"-font", fnt(mono, base_size_), "-spacing1", 2});
    tag("code_block", {"-font", fnt(mono, base_size_), "-spacing1", 10, "-spacing3", 10, "-lmargin1", 20, "-lmargin2",
                       20, "-rmargin", 20});
    // These come after code_block because highlighted pieces carry both tags, and the token's font
    // and colour must win over the block's.
    for (const char* n : {"code_keyword", "code_string", "code_comment", "code_number", "code_function", "code_class",
                          "code_decorator", "code_operator"})
        tag(n, {"-font", fnt(mono, sz(-1))});
    tag("blockquote", {"-font", fnt(ui, base_size_, {"italic"}), "-lmargin1", 30, "-lmargin2", 30, "-spacing1", 8,
                       "-spacing3", 8, "-borderwidth", 3});
    tag("link", {"-underline", 1});
    tag("list_item", {"-lmargin1", 25, "-lmargin2", 40});
    // No options yet, but naming the tag here makes it and fixes its rank; its colour follows in
    // _apply_theme.
    tag("list_bullet", {});
    tag("list_number", {"-font", fnt(ui, base_size_, {"bold"})});
    tag("hr", {"-font", fnt(ui, 4), "-spacing1", 15, "-spacing3", 15, "-justify", "center"});
    tag("table_border", {"-font", fnt(mono, base_size_)});
    tag("table_header", {"-font", fnt(mono, base_size_, {"bold"})});
    tag("table_cell", {"-font", fnt(mono, base_size_)});
    tag("table_row_alt", {"-font", fnt(mono, base_size_)});
    tag("checkbox_done", {});
    tag("checkbox_pending", {});
    // From here on refresh may recolour; before this point it stops early, as the tags and the
    // colour table are not ready.
    tags_ready_ = true;
    _apply_theme();
}

// Reduces a mode name to one of the two keys of the colour table. Case is ignored, and what does
// not begin with "dark" counts as light, so the lookup finds a table for every name.
std::string CTkMarkdown::_get_mode(const std::optional<std::string>& mode) {
    std::string m = t::lower(mode ? *mode : ctk::get_appearance_mode());
    return t::starts_with(m, "dark") ? "dark" : "light";
}

// Follows the appearance mode at the moment of the call. The reference points into the view's own
// table, so a caller that keeps colours for later, as the copy button does, needs its own copies.
const ColorTable& CTkMarkdown::colors() const {
    return _theme_colors.at(_get_mode());
}

// Sets colours alone, so it can run again on a filled document: Tk redraws the text that carries
// the tags and nothing is inserted anew. Without a mode it takes the current one.
void CTkMarkdown::_apply_theme(const std::optional<std::string>& mode) {
    const ColorTable& c = _theme_colors.at(_get_mode(mode));
    auto fg = [&](const std::string& tag, const std::string& key) {
        tk::call({tb(), "tag", "configure", tag, "-foreground", c.at(key)});
    };
    auto fgbg = [&](const std::string& tag, const std::string& fkey, const std::string& bkey) {
        tk::call({tb(), "tag", "configure", tag, "-foreground", c.at(fkey), "-background", c.at(bkey)});
    };
    for (int i = 1; i <= 6; ++i) fg("h" + std::to_string(i), "heading_" + std::to_string(i));
    fg("strikethrough", "muted");
    fgbg("code_inline", "code_inline_fg", "code_inline_bg");
    fgbg("code_block", "code_block_fg", "code_block_bg");
    // For the code tokens the tag and the colour key have the same name, so one string serves as
    // both.
    for (const char* n : {"code_keyword", "code_string", "code_comment", "code_number", "code_function", "code_class",
                          "code_decorator", "code_operator"})
        fg(n, n);
    fgbg("blockquote", "blockquote_fg", "blockquote_bg");
    fg("link", "link");
    fg("list_bullet", "list_bullet");
    fg("list_number", "list_number");
    fg("hr", "hr");
    fg("table_border", "table_border");
    fgbg("table_header", "table_header_fg", "table_header_bg");
    fgbg("table_cell", "table_cell_fg", "table_cell_bg");
    fgbg("table_row_alt", "table_cell_fg", "table_row_alt_bg");
    fg("checkbox_done", "checkbox_done");
    fg("checkbox_pending", "checkbox_pending");
    // Links with tags of their own are not reached by the shared link tag's colour and have to be
    // set one by one.
    for (const auto& lt : _link_tags)
        tk::call({tb(), "tag", "configure", lt, "-foreground", c.at("link"), "-underline", 1});
}

// Runs the base class's refresh each time and does its own work just when dark has turned to light
// or back.
void CTkMarkdown::refresh() {
    ctk::CTkTextbox::refresh();
    if (!tags_ready_) return;
    bool dark = ctk::dark_mode();
    if (dark == seen_dark_) return;
    // The appearance mode changed: re-colour the tags and the tables of the current
    // document; header strips and pictures keep their look until the next render.
    seen_dark_ = dark;
    std::string mode = ctk::get_appearance_mode();
    _apply_theme(mode);
    const ColorTable& c = _theme_colors.at(_get_mode(mode));
    for (const auto& table : label_tables_) {
        // A table whose frame is already destroyed fails this call, and its labels went with it,
        // so they are passed over.
        if (!tk::try_call({table.frame, "configure", "-background", c.at("table_border")})) continue;
        for (const auto& [label, role] : table.cells) {
            // The roles were stored by _insert_table; a role other than header or alt gets the
            // plain cell's colours. Alternate rows differ in background alone.
            const char* bg = role == "header" ? "table_header_bg"
                             : role == "alt"  ? "table_row_alt_bg"
                                              : "table_cell_bg";
            const char* fgk = role == "header" ? "table_header_fg" : "table_cell_fg";
            tk::try_call({label, "configure", "-background", c.at(bg), "-foreground", c.at(fgk)});
        }
    }
}

// Repeats the render step of init but not its set-up, so tags and bindings are not made twice.
void CTkMarkdown::set_markdown(const std::string& markdown_text) {
    _render_markdown(markdown_text);
}

// Appends text with its tags to the queue, not yet to the widget. Whatever asks the widget for a
// position must call flush_inserts before it.
void CTkMarkdown::insert_end(const std::string& s, const std::vector<std::string>& tags) {
    // Pieces are gathered and appended by one `insert end text tags text tags ...`
    // call before anything that needs the text as it stands.
    if (pending_.empty()) pending_ = {tb(), "insert", "end"};
    pending_.emplace_back(s);
    pending_.emplace_back(tags);
    // Limits the length of one Tcl call. The queue has three opening words and two per piece, so
    // the 199th piece brings it to 401 and sends it.
    if (pending_.size() > 400) flush_inserts();
}

void CTkMarkdown::flush_inserts() {
    if (pending_.empty()) return;
    tk::Args words;
    // Emptied before the call, so a failing insert is not sent again and pieces queued while it
    // runs start a new batch.
    words.swap(pending_);
    tk::call(words);
}

// Makes sure that what follows starts in column 0. The queue goes first, or the position would be
// that of the text before the waiting pieces.
void CTkMarkdown::begin_own_line() {
    flush_inserts();
    // "end-1c" is the text's own last line feed: in column 0 the last line is empty.
    const std::string at = tk::call({tb(), "index", "end-1c"}).str();
    // At "5.0" the line is empty and nothing is added; at "5.12" a line feed is queued, which
    // reaches the widget with the next flush.
    if (at.substr(at.find('.') + 1) != "0") insert_end("\n");
}

// Compares where each embedded window really is with where the text has laid out its place, and
// has Tk place again those that differ. Windows can vanish between two calls, so each query may
// fail and the window is then skipped.
void CTkMarkdown::place_windows() {
    if (!exists()) return;
    auto text_top = tk::try_call({"winfo", "rooty", tb()});
    if (!text_top) return;
    // Tk maps only the windows of the lines it shows: those are looked at,
    // however many the document holds.
    for (const std::string& window : windows_in_view()) {
        auto mapped = tk::try_call({"winfo", "ismapped", window});
        if (!mapped || !mapped->to_bool()) continue;
        auto box = tk::try_call({tb(), "bbox", window});
        auto top = tk::try_call({"winfo", "rooty", window});
        if (!box || !top) continue;
        const auto edges = box->str_list();
        // Both tops are screen positions, and their difference is the window's place inside the
        // text widget, the same measure bbox uses.
        const long y = top->to_int() - text_top->to_int();
        // With the text at 300 and the window at 340, y is 40, and a bbox top of 39 to 41 counts
        // as in place. An empty bbox has no four edges and leads to a new placing.
        if (edges.size() == 4 && std::abs(y - std::stol(edges[1])) <= 1) continue;
        // Configured again as it is, the window's line is laid out and drawn
        // anew, and the window placed with it.
        if (auto align = tk::try_call({tb(), "window", "cget", window, "-align"}))
            tk::try_call({tb(), "window", "configure", window, "-align", align->str()});
    }
}

// Asks Tk to redraw the part of the text widget that lies within its top-level window, by sending
// it an Expose event. An unmapped widget shows nothing and is left alone.
void CTkMarkdown::redraw_shown_part() {
    if (!exists()) return;
    auto mapped = tk::try_call({"winfo", "ismapped", tb()});
    if (!mapped || !mapped->to_bool()) return;
    const std::string top = tk::call({"winfo", "toplevel", tb()}).str();
    const long text_y = tk::call({"winfo", "rooty", tb()}).to_int(),
               text_h = tk::call({"winfo", "height", tb()}).to_int(),
               top_y = tk::call({"winfo", "rooty", top}).to_int(), top_h = tk::call({"winfo", "height", top}).to_int();
    // For a text at 100 with height 2000 in a window at 50 with height 800, the strip runs from
    // 100 to 850, so the event covers 750 pixels rather than 2000.
    const long from = std::max(text_y, top_y), to = std::min(text_y + text_h, top_y + top_h);
    if (to <= from) return;
    // The event wants positions within the widget, so the widget's own top is taken off.
    tk::try_call({"event", "generate", tb(), "<Expose>", "-x", 0, "-y", from - text_y, "-width",
                  tk::call({"winfo", "width", tb()}).to_int(), "-height", to - from});
}

// Puts a window at the end of the text. The queued text must go first, or the window would land
// before words that were inserted ahead of it.
void CTkMarkdown::embed_window(const std::string& window, tk::Args options) {
    flush_inserts();
    tk::Args words{tb(), "window", "create", "end", "-window", window};
    words.insert(words.end(), options.begin(), options.end());
    tk::call(words);
    // Told after the window is part of the text, so the listener can already ask for its position.
    if (on_window_embedded) on_window_embedded(window);
}

} // namespace ctk_markdown

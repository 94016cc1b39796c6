#include "ctk_markdown/ctk_markdown.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "ctk/label.h"
#include "ctk/theme.h"
#include "ctk_markdown/picture.h"
#include "ctk_markdown/text.h"
#include "tk/clipboard.h"
#include "tk/commands.h"
#include "tk/fonts.h"
#include "tk/timers.h"

namespace ctk_markdown {

namespace t = text;

// ---- colours ----

const ThemeColors& default_theme_colors() {
    static const ThemeColors table = [] {
        // key, light, dark
        static const char* rows[][3] = {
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
    static std::map<std::string, std::string> names;
    static unsigned long generation = 0;
    if (generation != tk::interp_generation()) {
        names.clear();
        generation = tk::interp_generation();
    }
    std::string desc = tk::font_description(family, size, styles);
    auto it = names.find(desc);
    if (it != names.end()) return it->second;
    std::string name = "ctk_markdown_font" + std::to_string(names.size());
    bool bold = std::find(styles.begin(), styles.end(), "bold") != styles.end();
    bool italic = std::find(styles.begin(), styles.end(), "italic") != styles.end();
    tk::font_create(name, family, size, bold ? "bold" : "normal", italic ? "italic" : "roman");
    names.emplace(desc, name);
    return name;
}

// ---- opening links ----

namespace {
std::function<void(const std::string&)>& opener() {
    static std::function<void(const std::string&)> fn;
    return fn;
}
} // namespace

void set_url_opener(std::function<void(const std::string&)> fn) {
    opener() = std::move(fn);
}
bool has_url_opener() {
    return static_cast<bool>(opener());
}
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
const std::set<std::string> CTkMarkdown::JS_KEYWORDS = {
    "async",    "await",     "break",  "case",   "catch",  "class",      "console", "const", "continue",
    "debugger", "default",   "delete", "do",     "else",   "export",     "extends", "false", "finally",
    "for",      "function",  "if",     "import", "in",     "instanceof", "let",     "log",   "new",
    "null",     "return",    "static", "super",  "switch", "this",       "throw",   "true",  "try",
    "typeof",   "undefined", "var",    "void",   "while",  "with",       "yield"};

CTkMarkdown::CTkMarkdown(const ctk::Parent& parent) : ctk::CTkTextbox(parent) {}

ctk::Options CTkMarkdown::translate_options(ctk::Options options) {
    ctk::Options merged{{"cursor", std::string("arrow")}, {"wrap", std::string("word")}};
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

std::shared_ptr<CTkMarkdown> CTkMarkdown::create(const ctk::Parent& parent, const std::string& markdown_text,
                                                 ctk::Options options) {
    auto view = make<CTkMarkdown>(translate_options(std::move(options)), parent);
    view->init(markdown_text);
    return view;
}

void CTkMarkdown::init(const std::string& markdown_text) {
    _link_counter = 0;
    _link_tags.clear();
    _anchors.clear();
    _setup_tags();
    seen_dark_ = ctk::dark_mode();
    _render_markdown(markdown_text);
}

const std::string& CTkMarkdown::view_command() {
    if (view_cmd_.empty()) {
        std::weak_ptr<ctk::Widget> weak = weak_from_this();
        view_cmd_ = tk::create_command([weak, this](const std::vector<tk::Value>& a) -> tk::Value {
            auto keep = weak.lock();
            if (!keep || a.empty()) return tk::Value();
            std::string what = a[0].str();
            if (what == "click" && a.size() > 1) {
                auto n = a[1].try_int();
                if (n && *n >= 0 && *n < static_cast<long long>(link_urls_.size()))
                    _handle_link_click(link_urls_[static_cast<std::size_t>(*n)]);
            } else if (what == "click-shared") {
                std::string idx = tk::call({tb(), "index", "current"}).str();
                const std::size_t dot = idx.find('.');
                const std::pair<long, long> at{std::stol(idx.substr(0, dot)), std::stol(idx.substr(dot + 1))};
                // Links are made in document order: the last one that begins at
                // or before the click holds it when it ends after it.
                auto it = std::upper_bound(shared_links_.begin(), shared_links_.end(), at,
                                           [](const std::pair<long, long>& p, const SharedLink& l) {
                                               return p < std::pair<long, long>{l.line1, l.char1};
                                           });
                if (it != shared_links_.begin()) {
                    const SharedLink& l = *std::prev(it);
                    if (at < std::pair<long, long>{l.line2, l.char2}) _handle_link_click(l.url);
                }
            } else if (what == "enter") {
                tk::try_call({tb(), "configure", "-cursor", "hand2"});
            } else if (what == "leave") {
                tk::try_call({tb(), "configure", "-cursor", "arrow"});
            }
            return tk::Value();
        });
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
                int n = static_cast<int>(std::trunc(-1.0 * (e.delta / 120.0)));
                if (n != 0) tk::try_call({tb(), "yview", "scroll", n, "units"});
            } else if (e.num == 5) {
                tk::try_call({tb(), "yview", "scroll", 1, "units"});
            } else if (e.num == 4) {
                tk::try_call({tb(), "yview", "scroll", -1, "units"});
            }
        };
        for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) tk::bind(wheel_tag_, seq, forward);
    }
    return wheel_tag_;
}

std::string CTkMarkdown::child_path(const char* stem) {
    return path_ + "." + stem + std::to_string(++window_seq_);
}

void CTkMarkdown::set_text_state(const char* state) {
    state_ = state;
    tk::call({tb(), "configure", "-state", state});
}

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
    for (const char* n : {"code_keyword", "code_string", "code_comment", "code_number", "code_function", "code_class",
                          "code_decorator", "code_operator"})
        tag(n, {"-font", fnt(mono, sz(-1))});
    tag("blockquote", {"-font", fnt(ui, base_size_, {"italic"}), "-lmargin1", 30, "-lmargin2", 30, "-spacing1", 8,
                       "-spacing3", 8, "-borderwidth", 3});
    tag("link", {"-underline", 1});
    tag("list_item", {"-lmargin1", 25, "-lmargin2", 40});
    tag("list_bullet", {});
    tag("list_number", {"-font", fnt(ui, base_size_, {"bold"})});
    tag("hr", {"-font", fnt(ui, 4), "-spacing1", 15, "-spacing3", 15, "-justify", "center"});
    tag("table_border", {"-font", fnt(mono, base_size_)});
    tag("table_header", {"-font", fnt(mono, base_size_, {"bold"})});
    tag("table_cell", {"-font", fnt(mono, base_size_)});
    tag("table_row_alt", {"-font", fnt(mono, base_size_)});
    tag("checkbox_done", {});
    tag("checkbox_pending", {});
    tags_ready_ = true;
    _apply_theme();
}

std::string CTkMarkdown::_get_mode(const std::optional<std::string>& mode) {
    std::string m = t::lower(mode ? *mode : ctk::get_appearance_mode());
    return t::starts_with(m, "dark") ? "dark" : "light";
}

const ColorTable& CTkMarkdown::colors() const {
    return _theme_colors.at(_get_mode());
}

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
    for (const auto& lt : _link_tags)
        tk::call({tb(), "tag", "configure", lt, "-foreground", c.at("link"), "-underline", 1});
}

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
        if (!tk::try_call({table.frame, "configure", "-background", c.at("table_border")})) continue;
        for (const auto& [label, role] : table.cells) {
            const char* bg = role == "header" ? "table_header_bg"
                             : role == "alt"  ? "table_row_alt_bg"
                                              : "table_cell_bg";
            const char* fgk = role == "header" ? "table_header_fg" : "table_cell_fg";
            tk::try_call({label, "configure", "-background", c.at(bg), "-foreground", c.at(fgk)});
        }
    }
}

void CTkMarkdown::set_markdown(const std::string& markdown_text) {
    _render_markdown(markdown_text);
}

void CTkMarkdown::insert_end(const std::string& s, const std::vector<std::string>& tags) {
    // Pieces are gathered and appended by one `insert end text tags text tags ...`
    // call before anything that needs the text as it stands.
    if (pending_.empty()) pending_ = {tb(), "insert", "end"};
    pending_.emplace_back(s);
    pending_.emplace_back(tags);
    if (pending_.size() > 400) flush_inserts();
}

void CTkMarkdown::flush_inserts() {
    if (pending_.empty()) return;
    tk::Args words;
    words.swap(pending_);
    tk::call(words);
}

void CTkMarkdown::embed_window(const std::string& window, tk::Args options) {
    flush_inserts();
    tk::Args words{tb(), "window", "create", "end", "-window", window};
    words.insert(words.end(), options.begin(), options.end());
    tk::call(words);
}

// ---- block parser ----

namespace {
const Regex& rule_re() {
    static const Regex r(R"(^(-{3,}|\*{3,}|_{3,})\s*$)");
    return r;
}
const Regex& heading_re() {
    static const Regex r(R"(^\s*(#{1,6})\s+(.+)$)");
    return r;
}
const Regex& bullet_re() {
    static const Regex r(R"(^(\s*)([-*+])\s+(.+)$)");
    return r;
}
const Regex& task_re() {
    static const Regex r(R"(\[([ xX])\]\s*(.+))");
    return r;
}
const Regex& numbered_re() {
    static const Regex r(R"(^(\s*)(\d+)\.\s+(.+)$)");
    return r;
}
const Regex& separator_re() {
    static const Regex r(R"(^[\s|:-]+$)");
    return r;
}
std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}
} // namespace

struct CTkMarkdown::RenderJob {
    std::string text;
    std::size_t pos = 0;   // where the next line begins
    bool at_end = false;   // every line has been taken
    std::size_t taken = 0; // bytes of the text taken so far
    bool in_code_block = false;
    std::vector<std::string> code_block_content;
    std::size_t code_bytes = 0;
    bool code_streamed = false; // the open block is shown; its further lines follow it
    std::string code_language;
    std::size_t plain_table_lines = 0; // lines of an oversized table still to show as text
    long streamed_block = -1;          // its entry in code_blocks_, when it made one

    // The next line (split at line feeds only: n of them give n + 1 lines).
    bool next(std::string& line) {
        if (at_end) return false;
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            line.assign(text, pos, std::string::npos);
            at_end = true;
            taken = text.size();
        } else {
            line.assign(text, pos, nl - pos);
            pos = nl + 1;
            taken = pos;
        }
        return true;
    }
    std::optional<std::string_view> peek() const {
        if (at_end) return std::nullopt;
        const std::size_t nl = text.find('\n', pos);
        return std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    }
};

void CTkMarkdown::RenderJobDeleter::operator()(RenderJob* job) const {
    delete job;
}

CTkMarkdown::~CTkMarkdown() {
    if (step_timer_ && tk::has_interp() && tk::on_ui_thread()) tk::after_cancel(step_timer_);
}

void CTkMarkdown::_render_markdown(const std::string& text_in) {
    if (step_timer_) tk::after_cancel(step_timer_);
    step_timer_ = 0;
    job_.reset();
    _link_counter = 0;
    _link_tags.clear();
    _anchors.clear();
    _images.clear();
    slug_next_.clear();
    shared_links_.clear();
    streamed_code_.clear();
    link_urls_.clear();
    code_blocks_.clear();
    label_tables_.clear();
    // Pictures are looked up among those of the previous render before they are
    // fetched again: a streamed answer re-rendered many times fetches each once.
    for (auto& [k, v] : pictures_now_) pictures_prev_[k] = std::move(v);
    pictures_now_.clear();
    pending_.clear(); // pieces of a render that failed half-way
    set_text_state("normal");
    tk::call({tb(), "delete", "0.0", "end"});
    job_.reset(new RenderJob());
    job_->text = text_in;
    if (render_step(true)) finish_job();
    else schedule_step();
}

void CTkMarkdown::schedule_step() {
    // Idle work (the text's own redraw among it) runs before the next step.
    std::weak_ptr<ctk::Widget> weak = weak_from_this();
    step_timer_ = tk::after_idle([weak, this] {
        if (!weak.lock()) return;
        step_timer_ = tk::after(0, [weak, this] {
            if (!weak.lock()) return;
            step_timer_ = 0;
            if (!job_ || !exists()) return;
            if (render_step(false)) finish_job();
            else schedule_step();
        });
    });
}

void CTkMarkdown::finish_rendering() {
    if (!job_) return;
    if (step_timer_) tk::after_cancel(step_timer_);
    step_timer_ = 0;
    while (!render_step(true)) {}
    finish_job();
}

bool CTkMarkdown::render_step(bool first) {
    using Clock = std::chrono::steady_clock;
    RenderJob& job = *job_;
    set_text_state("normal");
    const auto deadline = Clock::now() + std::chrono::milliseconds(STEP_BUDGET_MS);
    const std::size_t must_take = first ? job.taken + FIRST_STEP_BYTES : 0;
    std::string line;
    bool done = false;
    while (true) {
        if (!job.next(line)) {
            done = true;
            break;
        }
        render_line(job, line);
        if (job.taken >= must_take && Clock::now() >= deadline) break;
    }
    if (!done && job.at_end) done = true;
    flush_streamed_code();
    flush_inserts();
    if (!done) set_text_state("disabled");
    return done;
}

void CTkMarkdown::finish_job() {
    RenderJob& job = *job_;
    // A fence left open (an answer cut off mid-block) still shows its code, as a
    // block that runs to the end of the text.
    if (job.in_code_block && !job.code_streamed)
        _insert_code_block(t::join(job.code_block_content, "\n"), job.code_language);
    flush_streamed_code();
    flush_inserts();
    job_.reset();
    set_text_state("disabled");
    on_render_finished();
}

void CTkMarkdown::append_to_streamed_code(const std::string& line) {
    if (job_ && job_->streamed_block >= 0) {
        std::string& code = *code_blocks_[static_cast<std::size_t>(job_->streamed_block)].text;
        code += '\n';
        code += line;
    }
    streamed_code_ += line;
    streamed_code_ += '\n';
    if (streamed_code_.size() > 64 * 1024) flush_streamed_code();
}

void CTkMarkdown::flush_streamed_code() {
    if (streamed_code_.empty()) return;
    std::string piece;
    piece.swap(streamed_code_);
    tk::call({tb(), "insert", "_code_more", piece, "code_block"});
}

namespace {
// A table's size from its header line and the count of its lines.
std::size_t header_columns(std::string_view header) {
    std::string s = t::strip(header);
    std::size_t a = 0, b = s.size();
    while (a < b && s[a] == '|') ++a;
    while (b > a && s[b - 1] == '|') --b;
    return static_cast<std::size_t>(
               std::count(s.begin() + static_cast<long>(a), s.begin() + static_cast<long>(b), '|')) +
           1;
}
} // namespace

void CTkMarkdown::render_line(RenderJob& job, const std::string& line) {
    if (job.plain_table_lines > 0) {
        // An oversized table: its lines as monospaced text.
        --job.plain_table_lines;
        insert_end(line + "\n", {"code_block"});
        return;
    }
    const std::string trimmed = t::strip(line);
    if (t::starts_with(trimmed, "```")) {
        if (!job.in_code_block) {
            job.code_language = t::lower(t::strip(trimmed.substr(3)));
            job.code_block_content.clear();
            job.code_bytes = 0;
            job.code_streamed = false;
            job.in_code_block = true;
        } else {
            if (!job.code_streamed) _insert_code_block(t::join(job.code_block_content, "\n"), job.code_language);
            flush_streamed_code();
            job.code_block_content.clear();
            job.code_language.clear();
            job.in_code_block = false;
            job.code_streamed = false;
        }
        return;
    }
    if (job.in_code_block) {
        if (job.code_streamed) {
            append_to_streamed_code(line);
            return;
        }
        job.code_block_content.push_back(line);
        job.code_bytes += line.size() + 1;
        if (job.code_bytes > CODE_BLOCK_STEP_BYTES) {
            // A long block is shown from here on and grows as its lines come.
            const std::size_t before = code_blocks_.size();
            _insert_code_block(t::join(job.code_block_content, "\n"), job.code_language);
            job.streamed_block = code_blocks_.size() > before ? static_cast<long>(code_blocks_.size()) - 1 : -1;
            flush_inserts();
            // Before the blank line that ends the block.
            tk::call({tb(), "mark", "set", "_code_more", "end-2c"});
            tk::call({tb(), "mark", "gravity", "_code_more", "right"});
            job.code_block_content.clear();
            job.code_streamed = true;
        }
        return;
    }
    if (rule_re().search(trimmed)) {
        std::string hr;
        for (int k = 0; k < 60; ++k) hr += "\u2500";
        insert_end(hr + "\n", {"hr"});
        return;
    }
    if (auto m = heading_re().search(line)) {
        std::string content(m->group(2));
        _register_heading_anchor(content);
        _insert_formatted_text(content, "h" + std::to_string(m->group(1).size()));
        insert_end("\n");
        return;
    }
    if (t::starts_with(trimmed, ">")) {
        std::vector<std::string> quote_lines{t::strip(trimmed.substr(1))};
        std::string next;
        while (quote_lines.size() < MAX_QUOTE_LINES) {
            auto peeked = job.peek();
            if (!peeked || !t::starts_with(t::strip(*peeked), ">")) break;
            job.next(next);
            quote_lines.push_back(t::strip(t::strip(next).substr(1)));
        }
        insert_end("\u2503 ", {"blockquote"});
        _insert_formatted_text(t::join(quote_lines, " ") + spaces(6), "blockquote");
        insert_end("\n\n");
        return;
    }
    if (auto m = bullet_re().search(line)) {
        std::size_t indent = t::cp_len(m->group(1)) / 2;
        std::string content(m->group(3));
        auto task = task_re().match(content);
        if (task) {
            bool checked = t::lower(task->group(1)) == "x";
            insert_end(spaces(indent * 2) + (checked ? "\u2611" : "\u2610") + " ",
                       {checked ? "checkbox_done" : "checkbox_pending"});
            _insert_formatted_text(std::string(task->group(2)), "list_item");
        } else {
            insert_end(spaces(indent * 2) + "\u2022 ", {"list_bullet"});
            _insert_formatted_text(content, "list_item");
        }
        insert_end("\n");
        return;
    }
    if (auto m = numbered_re().search(line)) {
        std::size_t indent = t::cp_len(m->group(1)) / 2;
        insert_end(spaces(indent * 2) + std::string(m->group(2)) + ". ", {"list_number"});
        _insert_formatted_text(std::string(m->group(3)), "list_item");
        insert_end("\n");
        return;
    }
    if (t::contains(line, "|")) {
        auto peeked = job.peek();
        if (peeked && separator_re().search(*peeked)) {
            // Count the table's lines before taking them: one past its bounds
            // is shown as text, line by line, in the steps that follow.
            auto bar_lines = [&](std::size_t limit) {
                std::size_t count = 0, at = job.pos;
                while (count < limit) {
                    const std::size_t nl = job.text.find('\n', at);
                    const std::string_view l =
                        std::string_view(job.text).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
                    if (l.find('|') == std::string_view::npos) break;
                    ++count;
                    if (nl == std::string::npos) break;
                    at = nl + 1;
                }
                return count;
            };
            const std::size_t body = bar_lines(MAX_TABLE_ROWS + 2); // the separator and the rows
            const std::size_t columns = header_columns(line);
            if (body > MAX_TABLE_ROWS + 1 || columns > MAX_TABLE_COLUMNS || columns * (body + 1) > MAX_TABLE_CELLS) {
                insert_end(line + "\n", {"code_block"});
                // Every following line with a bar belongs to the table.
                job.plain_table_lines = bar_lines(std::numeric_limits<std::size_t>::max());
                return;
            }
            std::vector<std::string> table_lines{line};
            std::string next;
            while (true) {
                auto p = job.peek();
                if (!p || p->find('|') == std::string_view::npos) break;
                job.next(next);
                table_lines.push_back(next);
            }
            _insert_table(table_lines);
            return;
        }
    }
    if (!trimmed.empty()) {
        _insert_formatted_text(line);
        insert_end("\n");
    } else {
        insert_end("\n");
    }
}

// ---- inline formatting ----

namespace {
const Regex& inline_re() {
    static const Regex r(
        R"((?P<bold_italic>\*\*\*(?P<bi_text>.+?)\*\*\*|___(?P<bi_text2>.+?)___)|(?P<bold>\*\*(?P<b_text>.+?)\*\*|__(?P<b_text2>.+?)__)|(?P<italic>\*(?P<i_text>.+?)\*|_(?P<i_text2>.+?)_)|(?P<strike>~~(?P<s_text>.+?)~~)|(?P<code>`(?P<c_text>[^`]+)`)|(?P<image>!\[(?P<img_alt>[^\]]*)\]\((?P<img_url>[^)]+)\))|(?P<link>\[(?P<l_text>[^\]]+)\]\((?P<l_url>[^)]+)\)))");
    return r;
}
} // namespace

void CTkMarkdown::_insert_formatted_text(const std::string& s, const std::string& base_tag) {
    const Regex& re = inline_re();
    static const int g_bi = re.group_index("bold_italic"), g_bi1 = re.group_index("bi_text"),
                     g_bi2 = re.group_index("bi_text2"), g_b = re.group_index("bold"), g_b1 = re.group_index("b_text"),
                     g_b2 = re.group_index("b_text2"), g_i = re.group_index("italic"), g_i1 = re.group_index("i_text"),
                     g_i2 = re.group_index("i_text2"), g_s = re.group_index("strike"), g_s1 = re.group_index("s_text"),
                     g_c = re.group_index("code"), g_c1 = re.group_index("c_text"), g_img = re.group_index("image"),
                     g_alt = re.group_index("img_alt"), g_url = re.group_index("img_url"), g_l = re.group_index("link"),
                     g_lt = re.group_index("l_text"), g_lu = re.group_index("l_url");
    auto plain_tags = [&]() -> std::vector<std::string> {
        if (base_tag.empty()) return {};
        return {base_tag};
    };
    auto styled = [&](const char* style) -> std::vector<std::string> {
        if (base_tag.empty()) return {style};
        return {style, base_tag};
    };
    // A long run is formatted in pieces cut at white space, each searched on
    // its own, so an opener without its closer rescans one piece at most; past
    // FORMATTED_BYTES or MAX_INLINE_SPANS spans the rest is plain text.
    constexpr std::size_t PIECE_BYTES = 2048, FORMATTED_BYTES = 64 * 1024;
    auto piece_end = [&](std::size_t from) {
        if (s.size() - from <= PIECE_BYTES) return s.size();
        std::size_t cut = s.rfind(' ', from + PIECE_BYTES);
        if (cut == std::string::npos || cut <= from + PIECE_BYTES / 2) {
            cut = from + PIECE_BYTES;
            while (cut > from && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        }
        return cut;
    };
    std::size_t spans = 0, from = 0, line_start = 0;
    while (from < s.size()) {
        if (from - line_start >= MAX_LINE_BYTES) {
            insert_end("\n", plain_tags());
            line_start = from;
        }
        const std::size_t to = piece_end(from);
        const std::string_view piece = std::string_view(s).substr(from, to - from);
        if (spans >= MAX_INLINE_SPANS || from >= FORMATTED_BYTES) {
            insert_end(std::string(piece), plain_tags());
            from = to;
            continue;
        }
        std::size_t last_end = 0;
        while (spans < MAX_INLINE_SPANS) {
            auto found = re.search(piece, last_end);
            if (!found) break;
            const auto& m = *found;
            if (m.start() > last_end)
                insert_end(std::string(piece.substr(last_end, m.start() - last_end)), plain_tags());
            auto pick = [&](int a, int b) { return std::string(m.matched(a) ? m.group(a) : m.group(b)); };
            if (m.matched(g_bi)) insert_end(pick(g_bi1, g_bi2), styled("bold_italic"));
            else if (m.matched(g_b)) insert_end(pick(g_b1, g_b2), styled("bold"));
            else if (m.matched(g_i)) insert_end(pick(g_i1, g_i2), styled("italic"));
            else if (m.matched(g_s)) insert_end(std::string(m.group(g_s1)), styled("strikethrough"));
            else if (m.matched(g_c)) insert_end(std::string(m.group(g_c1)), styled("code_inline"));
            else if (m.matched(g_img)) _insert_image(std::string(m.group(g_alt)), std::string(m.group(g_url)));
            else if (m.matched(g_l)) _insert_link(std::string(m.group(g_lt)), std::string(m.group(g_lu)), base_tag);
            last_end = m.end();
            ++spans;
        }
        if (last_end < piece.size()) insert_end(std::string(piece.substr(last_end)), plain_tags());
        from = to;
    }
}

// ---- links and anchors ----

void CTkMarkdown::_insert_link(const std::string& s, const std::string& url, const std::string& base_tag) {
    if (_link_counter >= LINK_TAG_LIMIT) {
        // Every tag costs the text widget on each layout: links past the limit
        // share one, and a click finds its link by the place it was made.
        const std::string& cmd = view_command();
        if (shared_links_.empty()) {
            tk::call({tb(), "tag", "configure", "_lnk_more", "-foreground", colors().at("link"), "-underline", 1});
            tk::call({tb(), "tag", "bind", "_lnk_more", "<Button-1>", std::vector<std::string>{cmd, "click-shared"}});
            tk::call({tb(), "tag", "bind", "_lnk_more", "<Enter>", std::vector<std::string>{cmd, "enter"}});
            tk::call({tb(), "tag", "bind", "_lnk_more", "<Leave>", std::vector<std::string>{cmd, "leave"}});
            _link_tags.push_back("_lnk_more");
        }
        flush_inserts();
        auto where = [&] {
            std::string idx = tk::call({tb(), "index", "end-1c"}).str();
            const std::size_t dot = idx.find('.');
            return std::pair<long, long>{std::stol(idx.substr(0, dot)), std::stol(idx.substr(dot + 1))};
        };
        auto [l1, c1] = where();
        if (base_tag.empty()) insert_end(s, {"_lnk_more"});
        else insert_end(s, {"_lnk_more", base_tag});
        flush_inserts();
        auto [l2, c2] = where();
        shared_links_.push_back({l1, c1, l2, c2, url});
        return;
    }
    int n = _link_counter++;
    std::string tag = "_lnk_" + std::to_string(n);
    _link_tags.push_back(tag);
    if (static_cast<int>(link_urls_.size()) <= n) link_urls_.resize(static_cast<std::size_t>(n) + 1);
    link_urls_[static_cast<std::size_t>(n)] = url;
    tk::call({tb(), "tag", "configure", tag, "-foreground", colors().at("link"), "-underline", 1});
    const std::string& cmd = view_command();
    // Binding scripts are Tcl lists of the view's command and fixed words.
    tk::call({tb(), "tag", "bind", tag, "<Button-1>", std::vector<std::string>{cmd, "click", std::to_string(n)}});
    tk::call({tb(), "tag", "bind", tag, "<Enter>", std::vector<std::string>{cmd, "enter"}});
    tk::call({tb(), "tag", "bind", tag, "<Leave>", std::vector<std::string>{cmd, "leave"}});
    if (base_tag.empty()) insert_end(s, {tag});
    else insert_end(s, {tag, base_tag});
}

void CTkMarkdown::_handle_link_click(const std::string& url) {
    if (t::starts_with(url, "#")) {
        std::string frag = url.substr(1);
        auto it = _anchors.find(frag);
        if (it == _anchors.end()) {
            std::string norm;
            for (char c : frag) norm += c == ' ' ? '-' : c;
            it = _anchors.find(t::lower(norm));
        }
        if (it == _anchors.end()) return;
        try {
            std::string index = tk::call({tb(), "index", it->second}).str();
            tk::call({tb(), "see", index});
            tk::call({"update", "idletasks"});
        } catch (const tk::Error&) {}
        return;
    }
    if (t::starts_with(url, "http://") || t::starts_with(url, "https://")) open_url(url);
}

void CTkMarkdown::_register_heading_anchor(const std::string& s) {
    std::string slug = _heading_slug(s), first = slug;
    if (_anchors.count(slug)) {
        // Suffixes already tried for this slug are taken: the search goes on
        // from the last one, so many equal headings cost no more than one each.
        int& suffix = slug_next_.try_emplace(first, 1).first->second;
        do slug = first + "-" + std::to_string(suffix++);
        while (_anchors.count(slug));
    }
    std::string mark = "_anc_" + std::to_string(_anchors.size());
    flush_inserts();
    std::string pos = tk::call({tb(), "index", "end-1c"}).str();
    tk::call({tb(), "mark", "set", mark, pos});
    tk::call({tb(), "mark", "gravity", mark, "left"});
    _anchors[slug] = mark;
}

std::string CTkMarkdown::_heading_slug(const std::string& s) const {
    static const Regex markers(R"([*_`~#\[\]])"), other(R"([^\w\s-])");
    std::string v = markers.sub(s, "");
    v = t::strip(t::lower(v));
    v = other.sub(v, "");
    std::string out;
    for (char c : v) out += c == ' ' ? '-' : c;
    return out;
}

// ---- code blocks ----

namespace {
std::shared_ptr<const Regex> re(const char* p) {
    return std::make_shared<const Regex>(p);
}
const std::vector<HighlightRule>& python_rules() {
    static const std::vector<HighlightRule> rules = {
        {re(R"(#.*$)"), "code_comment"},
        {re(R"(("""[\s\S]*?"""|'''[\s\S]*?'''))"), "code_string"},
        {re(R"((["'])(?:(?!\1|\\).|\\.)*\1)"), "code_string"},
        {re(R"(\b(\d+\.?\d*)\b)"), "code_number"},
        {re(R"(@\w+)"), "code_decorator"},
        {re(R"(\bdef\s+(\w+))"), "code_function"},
        {re(R"(\bclass\s+(\w+))"), "code_class"},
    };
    return rules;
}
const std::vector<HighlightRule>& js_rules() {
    static const std::vector<HighlightRule> rules = {
        {re(R"(//.*$)"), "code_comment"},
        {re(R"(/\*[\s\S]*?\*/)"), "code_comment"},
        {re(R"((["'])(?:(?!\1|\\).|\\.)*\1)"), "code_string"},
        {re(R"(`[^`]*`)"), "code_string"},
        {re(R"(\b(\d+\.?\d*)\b)"), "code_number"},
        {re(R"(\bfunction\s+(\w+))"), "code_function"},
        {re(R"(const\s+(\w+)\s*=\s*\([^)]*\)\s*=>)"), "code_function"},
    };
    return rules;
}
// One pattern per keyword set: "\b(?:w1|w2|...)\b" finds the same spans as one
// search per word (whole words cannot overlap).
const Regex& keyword_re(const std::set<std::string>& words) {
    static std::map<const std::set<std::string>*, std::unique_ptr<Regex>> cache;
    auto& slot = cache[&words];
    if (!slot) {
        std::string p = "\\b(?:";
        bool first = true;
        for (const auto& w : words) {
            if (!first) p += "|";
            p += Regex::escape(w);
            first = false;
        }
        slot = std::make_unique<Regex>(p + ")\\b");
    }
    return *slot;
}
} // namespace

void CTkMarkdown::_insert_code_block(const std::string& code, const std::string& language) {
    insert_end("\n");
    const ColorTable c = colors();
    std::string header = child_path("code");
    tk::call({"frame", header, "-background", c.at("code_block_bg")});
    std::string lang = header + ".lang";
    ctk::keep_default_label_font(); // plain label and button below
    tk::call({"label", lang, "-text", language.empty() ? std::string("CODE") : t::upper(language), "-font",
              shared_font("Consolas", 9), "-background", c.at("code_block_bg"), "-foreground", c.at("code_comment"),
              "-padx", 10, "-pady", 3, "-anchor", "w"});
    tk::call({"pack", lang, "-side", "left", "-fill", "x", "-expand", 1});
    std::string button = header + ".copy";
    std::string rest_bg = c.at("copy_btn_bg"), rest_fg = c.at("copy_btn_fg");
    std::string act_bg = c.at("copy_btn_active_bg"), act_fg = c.at("copy_btn_active_fg");
    auto text = std::make_shared<std::string>(code);
    std::string cmd = tk::create_command([text, button, rest_bg, rest_fg, act_bg,
                                          act_fg](const std::vector<tk::Value>&) {
        tk::clipboard_set(*text);
        tk::try_call({button, "configure", "-text", "\u2713 Copiado!", "-background", act_bg, "-foreground", act_fg});
        tk::Handle h = tk::Handle::find(button);
        tk::after(1500, [h, button, rest_bg, rest_fg] {
            if (h && h.alive())
                tk::try_call(
                    {button, "configure", "-text", "\u2398 Copiar", "-background", rest_bg, "-foreground", rest_fg});
        });
        return tk::Value();
    });
    tk::call({"button",
              button,
              "-text",
              "\u2398 Copiar",
              "-font",
              shared_font("Segoe UI", 9),
              "-background",
              rest_bg,
              "-foreground",
              rest_fg,
              "-activebackground",
              act_bg,
              "-activeforeground",
              act_fg,
              "-relief",
              "flat",
              "-padx",
              8,
              "-pady",
              3,
              "-cursor",
              "hand2",
              "-command",
              cmd});
    tk::Handle::of(button).on_destroy([cmd] { tk::delete_command(cmd); });
    tk::call({"pack", button, "-side", "right", "-padx", 6, "-pady", 3});
    embed_window(header);
    code_blocks_.push_back({header, button, text});
    insert_end("\n");
    if (language == "python" || language == "py") _highlight_python(code);
    else if (language == "javascript" || language == "js" || language == "typescript" || language == "ts")
        _highlight_javascript(code);
    else insert_end(code + "\n", {"code_block"});
    insert_end("\n");
}

void CTkMarkdown::_highlight_python(const std::string& code) {
    for (const auto& line : t::split_lf(code)) {
        _highlight_line(line, python_rules(), PYTHON_KEYWORDS);
        insert_end("\n", {"code_block"});
    }
}

void CTkMarkdown::_highlight_javascript(const std::string& code) {
    for (const auto& line : t::split_lf(code)) {
        _highlight_line(line, js_rules(), JS_KEYWORDS);
        insert_end("\n", {"code_block"});
    }
}

void CTkMarkdown::_highlight_line(const std::string& line, const std::vector<HighlightRule>& patterns,
                                  const std::set<std::string>& keywords) {
    if (line.empty()) return;
    struct Span {
        std::size_t start, end;
        std::string tag;
    };
    std::vector<Span> highlights;
    for (const auto& rule : patterns)
        for (const auto& m : rule.pattern->find_all(line)) highlights.push_back({m.start(), m.end(), rule.tag});
    if (!keywords.empty())
        for (const auto& m : keyword_re(keywords).find_all(line))
            highlights.push_back({m.start(), m.end(), "code_keyword"});
    std::stable_sort(highlights.begin(), highlights.end(), [](const Span& a, const Span& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.end > b.end;
    });
    std::size_t last_end = 0, last_pos = 0;
    for (const auto& h : highlights) {
        if (h.start < last_end) continue;
        last_end = h.end;
        if (h.start > last_pos) insert_end(line.substr(last_pos, h.start - last_pos), {"code_block"});
        insert_end(line.substr(h.start, h.end - h.start), {"code_block", h.tag});
        last_pos = h.end;
    }
    if (last_pos < line.size()) insert_end(line.substr(last_pos), {"code_block"});
}

// ---- tables ----

namespace {
std::vector<std::string> split_cells(const std::string& line) {
    std::string s = t::strip(line);
    std::size_t a = 0, b = s.size();
    while (a < b && s[a] == '|') ++a;
    while (b > a && s[b - 1] == '|') --b;
    std::vector<std::string> cells;
    for (const auto& piece : [&] {
             std::vector<std::string> parts;
             std::string cur;
             for (std::size_t i = a; i < b; ++i) {
                 if (s[i] == '|') {
                     parts.push_back(cur);
                     cur.clear();
                 } else cur += s[i];
             }
             parts.push_back(cur);
             return parts;
         }())
        cells.push_back(t::strip(piece));
    return cells;
}
} // namespace

void CTkMarkdown::_insert_table(const std::vector<std::string>& table_lines) {
    if (table_lines.size() < 2) return;
    auto headers = split_cells(table_lines[0]);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 2; i < table_lines.size(); ++i) {
        auto cells = split_cells(table_lines[i]);
        bool any = false;
        for (const auto& c : cells) any = any || !c.empty();
        if (any) rows.push_back(std::move(cells));
    }
    const ColorTable& c = colors();
    LabelTable table;
    table.frame = child_path("table");
    tk::call({"frame", table.frame, "-background", c.at("table_border"), "-padx", 0, "-pady", 0});
    const std::string& wheel = wheel_tag();
    auto add_wheel = [&](const std::string& w) {
        auto tags = tk::call({"bindtags", w}).str_list();
        tags.insert(tags.begin(), wheel);
        tk::call({"bindtags", w, tags});
    };
    add_wheel(table.frame);
    int n = 0;
    auto label = [&](const std::string& s, bool header, const char* bg, int row, int col, const char* role) {
        std::string path = table.frame + ".c" + std::to_string(n++);
        ctk::keep_default_label_font();
        tk::call({"label", path, "-text", s, "-font",
                  shared_font("Segoe UI", 10, header ? std::vector<std::string>{"bold"} : std::vector<std::string>{}),
                  "-background", c.at(bg), "-foreground", c.at(header ? "table_header_fg" : "table_cell_fg"), "-padx",
                  10, "-pady", 5, "-relief", "flat", "-anchor", "w"});
        tk::call({"grid", path, "-row", row, "-column", col, "-sticky", "nsew", "-padx", 1, "-pady", 1});
        add_wheel(path);
        table.cells.emplace_back(path, role);
    };
    for (std::size_t k = 0; k < headers.size(); ++k)
        label(headers[k], true, "table_header_bg", 0, static_cast<int>(k), "header");
    for (std::size_t p = 0; p < rows.size(); ++p) {
        bool alt = p % 2 == 1;
        for (std::size_t k = 0; k < headers.size(); ++k)
            label(k < rows[p].size() ? rows[p][k] : std::string(), false, alt ? "table_row_alt_bg" : "table_cell_bg",
                  static_cast<int>(p + 1), static_cast<int>(k), alt ? "alt" : "cell");
    }
    for (std::size_t k = 0; k < headers.size(); ++k)
        tk::call({"grid", "columnconfigure", table.frame, static_cast<int>(k), "-weight", 1});
    insert_end("\n");
    embed_window(table.frame, {"-padx", 25});
    insert_end("\n");
    label_tables_.push_back(std::move(table));
}

// ---- pictures ----

void CTkMarkdown::_insert_image(const std::string& alt_text, const std::string& url) {
    std::optional<ctk::Pixmap> picture;
    if (auto it = pictures_now_.find(url); it != pictures_now_.end()) picture = it->second;
    else if (auto prev = pictures_prev_.find(url); prev != pictures_prev_.end())
        picture = pictures_now_[url] = prev->second;
    else {
        ++picture_fetches_;
        if (auto bytes = fetch_picture_bytes(url)) picture = decode_picture(*bytes, 800, 600);
        pictures_now_[url] = picture;
    }
    bool shown = false;
    if (picture) {
        try {
            auto img = ctk::CTkImage::create(*picture, *picture, picture->width, picture->height);
            _images.push_back(img);
            auto label = ctk::CTkLabel::create(*this, {{"text", std::string()}, {"image", img}});
            embed_window(label->path());
            shown = true;
        } catch (const std::exception&) {}
    }
    if (!shown) insert_end("\U0001F5BC\uFE0F [" + alt_text + "]", {"italic"});
}

// ---- sample ----

void CTkMarkdown::_insert_sample() {
    _render_markdown(R"(# Demonstração do CTkMarkdown

Este texto mostra **negrito**, *itálico* e ***os dois juntos***, seguido de uma linha.

---

## Seção A — Formatação

- **Negrito**: `**texto**`
- *Itálico*: `*texto*`
- ~~Riscado~~: `~~texto~~`
- `Código`: `` `código` ``

## Seção B — Links

### Externos

Visite [Python](https://www.python.org) ou [Tcl/Tk](https://www.tcl.tk).

### Âncoras

- [Ir para a seção A](#seção-a--formatação)
- [Ir para a seção B](#seção-b--links)
- [Ir para a seção C](#seção-c--código)
- [Ir para a seção D](#seção-d--tabelas)

## Seção C — Código

```python
def fibonacci(n):
    if n < 2:
        return n
    return fibonacci(n - 1) + fibonacci(n - 2)

for i in range(10):
    print(fibonacci(i))
```

```javascript
const carregar = async (url) => {
    const resposta = await fetch(url);
    console.log(await resposta.json());
};
```

## Seção D — Tabelas

| Linguagem | Tipo | Popularidade |
|-----------|------|--------------|
| Python | Interpretada | ★★★★★ |
| JavaScript | Interpretada | ★★★★★ |
| C++ | Compilada | ★★★★☆ |

## Seção E — Imagens

Uma imagem da web:

![Logotipo](https://www.python.org/static/img/python-logo.png)

---

[Voltar ao início](#demonstração-do-ctkmarkdown)
)");
}

} // namespace ctk_markdown

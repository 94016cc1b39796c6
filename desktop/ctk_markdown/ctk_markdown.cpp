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
    // A read-only view keeps no undo history: each render of a streamed
    // answer would otherwise keep the whole text it replaced.
    tk::call({tb(), "configure", "-undo", false});
    _link_counter = 0;
    _link_tags.clear();
    _anchors.clear();
    _setup_tags();
    seen_dark_ = ctk::dark_mode();
    // A view following its end keeps it through every change of its size
    // (its height fitted, the page laid out again): Tk keeps the top line.
    std::weak_ptr<ctk::Widget> weak = weak_from_this();
    tk::bind(
        tb(), "<Configure>",
        [weak, this](const tk::Event&) {
            if (weak.lock()) keep_end();
        },
        true);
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
    if (on_window_embedded) on_window_embedded(window);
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
    std::string_view text; // the view's shown_text_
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
    std::chrono::steady_clock::time_point last_step_end{};
    bool after_blank = false; // the last line taken was blank and closed every block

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
    if (resume_from(text_in)) return;
    job_.reset();
    resume_points_.clear();
    anchor_log_.clear();
    slug_log_.clear();
    last_render_start_ = 0;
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
    shown_text_ = text_in;
    job_.reset(new RenderJob());
    job_->text = shown_text_;
    if (render_step(true)) finish_job();
    else schedule_step();
}

bool CTkMarkdown::resume_from(const std::string& text) {
    if (resume_points_.empty()) return false;
    // What was drawn for the text before a block boundary depends on that
    // text only (a block's look-ahead stops at the blank line that ends it).
    const std::size_t common = static_cast<std::size_t>(
        std::mismatch(shown_text_.begin(),
                      shown_text_.begin() + static_cast<long>(std::min(shown_text_.size(), text.size())), text.begin())
            .first -
        shown_text_.begin());
    auto after = std::upper_bound(resume_points_.begin(), resume_points_.end(), common,
                                  [](std::size_t at, const ResumePoint& p) { return at < p.text_pos; });
    if (after == resume_points_.begin()) return false;
    const ResumePoint point = *std::prev(after);
    resume_points_.erase(after, resume_points_.end());
    job_.reset();
    pending_.clear();
    streamed_code_.clear();
    set_text_state("normal");
    // Windows embedded after the point (tables, pictures, code headers) go
    // with their text. Up to the text's own last line feed: a range that
    // takes it in takes the line feed before the point instead.
    tk::call({tb(), "delete", point.index, "end-1c"});
    link_urls_.resize(std::min(link_urls_.size(), point.links));
    _link_tags.resize(std::min(_link_tags.size(), point.link_tags));
    shared_links_.resize(std::min(shared_links_.size(), point.shared_links));
    code_blocks_.resize(std::min(code_blocks_.size(), point.code_blocks));
    label_tables_.resize(std::min(label_tables_.size(), point.label_tables));
    _images.resize(std::min(_images.size(), point.images));
    _link_counter = point.link_counter;
    while (anchor_log_.size() > point.anchors) {
        _anchors.erase(anchor_log_.back());
        anchor_log_.pop_back();
    }
    while (slug_log_.size() > point.slug_changes) {
        auto& [slug, before] = slug_log_.back();
        if (before == 0) slug_next_.erase(slug);
        else slug_next_[slug] = before;
        slug_log_.pop_back();
    }
    shown_text_ = text;
    last_render_start_ = point.text_pos;
    job_.reset(new RenderJob());
    job_->text = shown_text_;
    job_->pos = job_->taken = point.text_pos;
    job_->after_blank = true;
    if (render_step(true)) finish_job();
    else schedule_step();
    return true;
}

void CTkMarkdown::take_resume_point(const RenderJob& job) {
    if (!job.after_blank || job.at_end || job.in_code_block || job.plain_table_lines > 0) return;
    if (!resume_points_.empty() && job.pos < resume_points_.back().text_pos + RESUME_SPACING_BYTES) return;
    flush_streamed_code();
    flush_inserts();
    resume_points_.push_back(ResumePoint{.text_pos = job.pos,
                                         .index = tk::call({tb(), "index", "end-1c"}).str(),
                                         .links = link_urls_.size(),
                                         .link_tags = _link_tags.size(),
                                         .shared_links = shared_links_.size(),
                                         .code_blocks = code_blocks_.size(),
                                         .label_tables = label_tables_.size(),
                                         .images = _images.size(),
                                         .anchors = anchor_log_.size(),
                                         .slug_changes = slug_log_.size(),
                                         .link_counter = _link_counter});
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

void CTkMarkdown::follow_end(bool on) {
    follow_end_ = on;
    keep_end();
}

void CTkMarkdown::keep_end() {
    if (!follow_end_) return;
    // The end is the last line with text: the empty line after it (the
    // text's own last line feed) may stay cut, and a text that fits whole
    // does not move for it. `see` lays out only the lines near it; moving to
    // the fraction 1.0 would measure every line of a long document.
    auto written = tk::try_call({tb(), "search", "-backwards", "-regexp", "--", "\\S", "end", "1.0"});
    if (!written || written->str().empty()) return;
    const std::string last_char = written->str();
    tk::try_call({tb(), "see", last_char});
    // `see` takes a line that shows in part for one in view: it is brought
    // in whole.
    auto last = tk::try_call({tb(), "dlineinfo", last_char});
    auto height = tk::try_call({"winfo", "height", tb()});
    if (!last || !height) return;
    const auto line = last->list();
    if (line.size() != 5) return;
    long inset = 0; // the text's own border, padding and focus ring below its lines
    for (const char* option : {"-borderwidth", "-pady", "-highlightthickness"})
        if (auto v = tk::try_call({tb(), "cget", option})) inset += v->try_int().value_or(0);
    const long below = line[1].to_int() + line[3].to_int() - (height->to_int() - inset);
    if (below > 0) tk::try_call({tb(), "yview", "scroll", below, "pixels"});
}

void CTkMarkdown::stop_rendering() {
    if (step_timer_) tk::after_cancel(step_timer_);
    step_timer_ = 0;
    job_.reset();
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
    // A later step may take as long as the window took since the last one
    // (its redraw and other work; long on a busy machine), up to
    // MAX_STEP_BUDGET_MS: the document then still gets half the time.
    const auto now = Clock::now();
    auto budget = std::chrono::milliseconds(STEP_BUDGET_MS);
    if (!first && job.last_step_end != Clock::time_point{})
        budget = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(now - job.last_step_end), budget,
                            std::chrono::milliseconds(MAX_STEP_BUDGET_MS));
    const auto deadline = now + budget;
    const std::size_t must_take = first ? job.taken + FIRST_STEP_BYTES : 0;
    std::string line;
    bool done = false;
    while (true) {
        take_resume_point(job);
        if (!job.next(line)) {
            done = true;
            break;
        }
        const std::size_t line_end = job.pos;
        render_line(job, line);
        job.after_blank =
            job.pos == line_end && !job.in_code_block && job.plain_table_lines == 0 && t::strip(line).empty();
        if (job.taken >= must_take && Clock::now() >= deadline) break;
    }
    if (!done && job.at_end) done = true;
    flush_streamed_code();
    flush_inserts();
    if (!done) set_text_state("disabled");
    keep_end();
    job.last_step_end = Clock::now();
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

} // namespace ctk_markdown

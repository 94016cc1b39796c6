#include "pavo_ui/markdown_message.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "ctk/button.h"
#include "ctk/font.h"
#include "ctk/scrollbar.h"
#include "ctk/theme.h"
#include "ctk_markdown/regex.h"
#include "ctk_markdown/text.h"
#include "pavo_ui/palette.h"
#include "tk/commands.h"
#include "tk/fonts.h"
#include "pavo_base/errors.h"

namespace palette = pavo_ui::palette;

namespace pavo_ui::markdown_message {

namespace t = ctk_markdown::text;

// ---- fonts ----

FontMeter::FontMeter(std::string font) : font_(std::move(font)), ascii_(128, -1) {
    Tcl_Interp* interp = tk::interp();
    Tk_Window main = Tk_MainWindow(interp);
    Tk_Font f = Tk_GetFont(interp, main, font_.c_str());
    if (!f) throw tk::Error("unknown font: " + font_);
    tk_font_ = f;
    generation_ = tk::interp_generation();
    Tk_FontMetrics fm;
    Tk_GetFontMetrics(f, &fm);
    linespace_ = fm.linespace;
}

FontMeter::~FontMeter() {
    // Tk frees every font itself when its main window goes.
    if (tk_font_ && tk::has_interp() && tk::interp_generation() == generation_ && tk::main_window_exists())
        Tk_FreeFont(static_cast<Tk_Font>(tk_font_));
}

int FontMeter::char_width(char32_t c) {
    if (c < 128 && ascii_[c] >= 0) return ascii_[c];
    if (c >= 128)
        for (const auto& [k, w] : other_)
            if (k == c) return w;
    std::string s = t::to_utf8(c);
    int w = Tk_TextWidth(static_cast<Tk_Font>(tk_font_), s.data(), static_cast<int>(s.size()));
    if (c < 128) ascii_[c] = w;
    else other_.emplace_back(c, w);
    return w;
}

int FontMeter::text_width(std::u32string_view s) {
    std::string u = t::to_utf8(s);
    return Tk_TextWidth(static_cast<Tk_Font>(tk_font_), u.data(), static_cast<int>(u.size()));
}

// ---- clipboard export ----

namespace {

// The window's font at `size` as a text tag takes it.
std::string tag_font(int size, bool bold = false, bool italic = false) {
    ctk::Font f = pavo_ui::palette::font(size, bold ? "bold" : "normal");
    if (italic) f.slant = "italic";
    return ctk::tk_font(f);
}

// Heights are measured in screen pixels; the themed widgets take theirs in
// units that the widget scaling multiplies.
int widget_units(int pixels) {
    const double scaling = ctk::widget_scaling();
    return scaling > 0 ? static_cast<int>(std::lround(pixels / scaling)) : pixels;
}
std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            case '\n': out += "<br>"; break;
            default: out += c;
        }
    }
    return out;
}
} // namespace

std::string _table_tsv(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    auto clean = [](const std::string& v) {
        std::string s = v;
        for (char& c : s)
            if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        return t::strip(s);
    };
    auto line = [&](const std::vector<std::string>& cells) {
        std::vector<std::string> out;
        for (const auto& c : cells) out.push_back(clean(c));
        return t::join(out, "\t");
    };
    std::vector<std::string> lines{line(headers)};
    for (const auto& r : rows) lines.push_back(line(r));
    return t::join(lines, "\r\n");
}

std::string _table_html(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
    const char* header_style = "border:1px solid #777;padding:6px 8px;background:#EDEDED;font-weight:bold;";
    const char* cell_style = "border:1px solid #999;padding:6px 8px;vertical-align:top;";
    std::string out = "<table border=\"1\" cellspacing=\"0\" cellpadding=\"0\" "
                      "style=\"border-collapse:collapse;font-family:Microsoft YaHei UI,Arial,sans-serif;\">"
                      "<thead><tr>";
    for (const auto& h : headers) out += std::string("<th style=\"") + header_style + "\">" + html_escape(h) + "</th>";
    out += "</tr></thead><tbody>";
    for (const auto& r : rows) {
        out += "<tr>";
        for (const auto& c : r) out += std::string("<td style=\"") + cell_style + "\">" + html_escape(c) + "</td>";
        out += "</tr>";
    }
    return out + "</tbody></table>";
}

std::string _build_cf_html_payload(const std::string& fragment) {
    const std::string prefix = "<html><body><!--StartFragment-->";
    const std::string suffix = "<!--EndFragment--></body></html>";
    auto header = [](std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
        char buf[160];
        std::snprintf(
            buf, sizeof buf,
            "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\nEndFragment:%010zu\r\n", a, b,
            c, d);
        return std::string(buf);
    };
    std::string document = prefix + fragment + suffix;
    std::size_t start_html = header(0, 0, 0, 0).size();
    std::size_t start_fragment = start_html + prefix.size();
    std::size_t end_fragment = start_fragment + fragment.size();
    std::size_t end_html = start_html + document.size();
    std::string payload = header(start_html, end_html, start_fragment, end_fragment) + document;
    payload.push_back('\0');
    return payload;
}

void _copy_table_to_clipboard(const std::string& widget, const std::vector<std::string>& headers,
                              const std::vector<std::vector<std::string>>& rows) {
    std::string plain_text = _table_tsv(headers, rows);
    std::string html =
        "<html><body><!--StartFragment-->" + _table_html(headers, rows) + "<!--EndFragment--></body></html>";
    // One ownership of the CLIPBOARD selection offering every target a program
    // may ask for; Tk answers TARGETS itself. The HTML and UTF8_STRING go out
    // in UTF-8; TEXT leaves the encoding to the owner, so it is UTF-8 too (the
    // reply's type says so) and nothing is lost. STRING is Latin-1 by
    // definition: Tk's default format converts to it, any other character a
    // "?", for the older programs that ask for nothing else. "--" keeps a text
    // that begins with "-" from being an option.
    tk::call({"clipboard", "clear", "-displayof", widget});
    tk::call({"clipboard", "append", "-displayof", widget, "-type", "text/html", "-format", "UTF8_STRING", "--", html});
    for (const char* target : {"UTF8_STRING", "TEXT"})
        tk::call(
            {"clipboard", "append", "-displayof", widget, "-type", target, "-format", "UTF8_STRING", "--", plain_text});
    tk::call({"clipboard", "append", "-displayof", widget, "-type", "STRING", "--", plain_text});
    tk::call({"update", "idletasks"});
}

// ---- assistant Markdown view ----

std::shared_ptr<PavoMarkdown> PavoMarkdown::create(const ctk::Parent& parent, const std::string& markdown_text,
                                                   ctk::Options options) {
    auto fill = [&](const char* name, ctk::Opt v) {
        if (!ctk::find_opt(options, name)) options.emplace_back(name, std::move(v));
    };
    fill("fg_color", std::string(BG));
    fill("text_color", std::string(TEXT));
    fill("border_width", 0);
    fill("corner_radius", 0);
    fill("font", palette::font(ASSISTANT_BODY_SIZE));
    fill("activate_scrollbars", false);
    fill("wrap", std::string("word"));
    auto view = make<PavoMarkdown>(translate_options(std::move(options)), parent);
    view->init("");
    view->_configure_pavo_theme();
    tk::try_call({view->textbox_path(), "configure", "-cursor", "arrow", "-selectbackground", SELECTION});
    std::weak_ptr<ctk::Widget> weak = view->weak_from_this();
    PavoMarkdown* raw = view.get();
    tk::bind(
        view->textbox_path(), "<Configure>",
        [weak, raw](const tk::Event& e) {
            if (weak.lock()) raw->_on_layout_configure(e.width, e.height);
        },
        true);
    view->set_markdown(markdown_text);
    return view;
}

PavoMarkdown::~PavoMarkdown() {
    if (_fit_job && tk::has_interp() && tk::on_ui_thread()) tk::after_cancel(_fit_job);
}

void PavoMarkdown::_configure_pavo_theme() {
    auto& dark = _theme_colors["dark"];
    const std::pair<const char*, const char*> palette[] = {{"heading_1", HEADING_1},
                                                           {"heading_2", HEADING_2},
                                                           {"heading_3", HEADING_3},
                                                           {"heading_4", HEADING_4},
                                                           {"heading_5", HEADING_5},
                                                           {"heading_6", HEADING_6},
                                                           {"muted", MUTED},
                                                           {"link", LINK},
                                                           {"code_inline_fg", CODE_TEXT},
                                                           {"code_inline_bg", pavo_ui::palette::HAIRLINE},
                                                           {"code_block_fg", CODE_BLOCK_TEXT},
                                                           {"code_block_bg", pavo_ui::palette::INSET},
                                                           {"blockquote_fg", QUOTE_TEXT},
                                                           {"blockquote_bg", QUOTE_BG},
                                                           {"list_bullet", MUTED},
                                                           {"list_number", LINK},
                                                           {"hr", RULE}};
    for (const auto& [k, v] : palette) dark[k] = v;
    _apply_theme("dark");
    const int base = ASSISTANT_BODY_SIZE;
    tk::Args spacing{"-spacing1", ASSISTANT_LINE_SPACING,     "-spacing2", ASSISTANT_LINE_SPACING,
                     "-spacing3", ASSISTANT_PARAGRAPH_SPACING};
    auto tag = [&](const std::string& name, tk::Args opts) {
        tk::Args words{tb(), "tag", "configure", name};
        words.insert(words.end(), opts.begin(), opts.end());
        tk::call(words);
    };
    auto with_spacing = [&](tk::Args a) {
        a.insert(a.end(), spacing.begin(), spacing.end());
        return a;
    };
    try {
        const int add[] = {10, 7, 4, 2, 1, 0};
        for (int i = 0; i < 6; ++i) tag("h" + std::to_string(i + 1), {"-font", tag_font(base + add[i], true)});
        tk::Args tb_words{tb(), "configure", "-font", tag_font(base)};
        tb_words.insert(tb_words.end(), spacing.begin(), spacing.end());
        tk::call(tb_words);
        tag("pavo_paragraph", with_spacing({"-font", tag_font(base), "-wrap", "char"}));
        tag("bold", {"-font", tag_font(base, true)});
        tag("italic", {"-font", tag_font(base, false, true)});
        tag("bold_italic", {"-font", tag_font(base, true, true)});
        tag("strikethrough", {"-font", tag_font(base)});
        tag("underline", {"-font", tag_font(base)});
        tag("list_item", with_spacing({"-font", tag_font(base), "-wrap", "char"}));
        tag("list_bullet", {"-font", tag_font(base)});
        tag("list_number", {"-font", tag_font(base, true)});
        tag("blockquote", with_spacing({"-font", tag_font(base, false, true)}));
        tag("link", {"-font", tag_font(base)});
        tag("checkbox_done", {"-font", tag_font(base)});
        tag("checkbox_pending", {"-font", tag_font(base)});
        tag("code_inline", {"-font", tag_font(base)});
        // The block tags' fonts are the runs' own only where no inline style
        // gives another: a tag made later wins, and these two come last.
        for (const char* block : {"list_item", "pavo_paragraph"}) tk::call({tb(), "tag", "lower", block});
    } catch (...) {
        // The tags set before keep their fonts, the rest the text view's.
        pavo_base::drop_error(std::current_exception(), "a text widget that went before its tags were set");
    }
}

void PavoMarkdown::_insert_formatted_text(const std::string& s, const std::string& base_tag) {
    CTkMarkdown::_insert_formatted_text(s, base_tag.empty() ? "pavo_paragraph" : base_tag);
}

void PavoMarkdown::_insert_table(const std::vector<std::string>& table_lines) {
    static const ctk_markdown::Regex separator_cell(R"(:?-{3,}:?)");
    if (table_lines.size() < 2) return;
    auto headers = _split_table_row(table_lines[0]);
    if (headers.empty()) return;
    auto norm = [](const std::vector<std::string>& cells) {
        std::vector<std::string> out;
        for (const auto& c : cells) out.push_back(t::casefold(t::strip(c)));
        return out;
    };
    auto normalized_header = norm(headers);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 2; i < table_lines.size(); ++i) {
        auto cells = _split_table_row(table_lines[i]);
        bool any = false, separator = true;
        for (const auto& c : cells) {
            any = any || !c.empty();
            std::string s = t::strip(c);
            if (!s.empty() && !separator_cell.fullmatch(s)) separator = false;
        }
        if (!any || separator || norm(cells) == normalized_header) continue;
        rows.push_back(std::move(cells));
    }
    int w = winfo_width();
    int viewport = std::max(320, (w == 0 ? 760 : w) - 18);
    auto table = RoundedMarkdownTable::create(*this, headers, rows, viewport);
    if (table->table_height + 2 * table->padding > MAX_TABLE_HEIGHT) {
        // Too tall for one drawing surface: its lines as written, monospaced.
        table->destroy();
        for (const std::string& line : table_lines) insert_end(line + "\n", {"code_block"});
        return;
    }
    // Its frame as wide as the view from the start, in the step that draws
    // it: given its width later, outside that step's drawing, the frame asked
    // for a height of its own for one layout pass, and every line below the
    // table moved down and back up again on the screen.
    table->set_viewport_width(viewport);
    _rounded_tables.push_back(table);
    // On a line of its own, with its 7 px above and below.
    insert_end("\n");
    embed_window(table->path(), {"-padx", 0, "-pady", 7});
    insert_end("\n");
}

bool PavoMarkdown::_resize_tables() {
    int width = 760;
    try {
        width = std::max(320, winfo_width() - 18);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "a view whose width cannot be read gives its tables the usual one");
    }
    bool resized = false;
    auto copy = _rounded_tables;
    for (const auto& table : copy) {
        if (!table->exists()) {
            _rounded_tables.erase(std::remove(_rounded_tables.begin(), _rounded_tables.end(), table),
                                  _rounded_tables.end());
            continue;
        }
        // A table already as wide as the view's is left alone: a long
        // answer's hundreds of tables sized again at each of its redraws
        // held the window for that long.
        if (table->viewport_width == width) continue;
        try {
            table->set_viewport_width(width);
            resized = true;
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "a table that cannot be sized keeps its width");
        }
    }
    return resized;
}

void PavoMarkdown::set_markdown(const std::string& markdown_text) {
    long version = ++_layout_version;
    _cancel_fit_job();
    std::string normalized = _collapse_soft_paragraph_breaks(_merge_repeated_table_sections(markdown_text));
    setting_ = true;
    try {
        CTkMarkdown::set_markdown(normalized);
    } catch (...) {
        setting_ = false;
        throw;
    }
    setting_ = false;
    // The tables are windows in the text: those of the part drawn again went
    // with its text (a streamed answer keeps the part it had drawn before).
    std::erase_if(_rounded_tables, [](const auto& table) { return !table->exists(); });
    // Tables given another width move the lines below them: drawn as one,
    // as the render's own step is.
    if (_resize_tables()) after_step();
    take_tallest_view_if_past_it(version);
    // A long reply still rendering gets a first fit of what it shows now and
    // its own when the last step has run.
    request_fit(90, version);
}

void PavoMarkdown::take_tallest_view_if_past_it(long version) {
    // A box whose first step already holds far more than the tallest view
    // takes that height at once: no fit would give it another. A box of a
    // few lines showed such an answer one table at a time, and each step
    // brought the next one into its place, until the fit came.
    if (_last_applied_height >= MAX_VIEW_HEIGHT || !rendering()) return;
    auto counted = tk::try_call({tb(), "count", "-ypixels", "1.0", "end-1c"});
    if (!counted || counted->empty()) return;
    const long pixels = counted->to_int(); // as laid out so far, estimates and all
    if (pixels <= 2L * MAX_VIEW_HEIGHT) return;
    apply_text_pixels(pixels, MAX_VIEW_HEIGHT);
    _last_applied_height = MAX_VIEW_HEIGHT;
    if (auto parent = std::dynamic_pointer_cast<MarkdownMessageView>(master())) {
        try {
            parent->_apply_markdown_height(MAX_VIEW_HEIGHT, version);
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "a container that went meanwhile has nothing to size");
        }
    }
}

void PavoMarkdown::on_render_finished() {
    if (setting_) return; // set_markdown itself goes on with the fit
    if (_resize_tables()) after_step();
    request_fit(90, _layout_version);
}

void PavoMarkdown::stop_rendering() {
    CTkMarkdown::stop_rendering();
    _cancel_fit_job();
}

void PavoMarkdown::_cancel_fit_job() {
    tk::TimerId job = _fit_job;
    _fit_job = 0;
    if (job) tk::after_cancel(job);
}

int PavoMarkdown::request_fit(int delay, std::optional<long> version, bool final) {
    long v = version.value_or(_layout_version);
    _cancel_fit_job();
    const auto now = std::chrono::steady_clock::now();
    if (!fit_asked_) fit_asked_ = now;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          *fit_asked_ + std::chrono::milliseconds(kFitLongestWaitMs) - now)
                          .count();
    // Past its longest wait the fit measures what the view shows then, with
    // no probes for a layout that holds still (the next redraw would cancel
    // them again).
    const bool overdue = !final && left < delay;
    std::weak_ptr<ctk::Widget> weak = weak_from_this();
    try {
        _fit_job = tk::after(std::max(0, overdue ? static_cast<int>(left) : delay), [weak, this, v, final, overdue] {
            if (!weak.lock() || !exists()) return;
            if (!overdue) {
                _probe_stable_layout(v, final, std::nullopt, 0);
                return;
            }
            _fit_job = 0;
            _measure_and_apply_height(_layout_version);
        });
    } catch (...) {
        // A timer that takes no job leaves the view at the height it has.
        pavo_base::drop_error(std::current_exception(), "the view keeps the height it has");
        _fit_job = 0;
    }
    return _last_applied_height;
}

int PavoMarkdown::finalize_layout() {
    long v = ++_layout_version;
    return request_fit(0, v, true);
}

int PavoMarkdown::fit_to_content() {
    return request_fit(70);
}

void PavoMarkdown::_on_layout_configure(int event_width, int event_height) {
    // A view that follows its end and took another height (a fit applied)
    // keeps its top line, which was chosen for the old height: a taller box
    // showed the last lines at its top and blank space below them, a shorter
    // one lost the end.
    if (event_height != std::exchange(_last_layout_height, event_height) && following_end()) keep_end();
    int width = 0;
    try {
        width = std::max(1, event_width ? event_width : winfo_width());
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a width that cannot be read starts no fit");
        width = 0;
    }
    if (width == 0 || std::abs(width - _last_layout_width) <= 1) return;
    _last_layout_width = width;
    _resize_tables();
    request_fit(70);
}

std::vector<int> PavoMarkdown::_layout_signature() {
    std::vector<int> sig;
    try {
        sig.push_back(std::max(1, winfo_width()));
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "an unread width counts as 0 in the layout's signature");
        sig.push_back(0);
    }
    for (const auto& table : _rounded_tables) {
        if (!table->exists()) continue;
        try {
            int w = table->winfo_width(), h = table->winfo_height();
            sig.insert(sig.end(), {w, h, table->table_width, table->table_height});
        } catch (...) {
            pavo_base::drop_error(std::current_exception(),
                                  "a table that went meanwhile adds nothing to the signature");
        }
    }
    return sig;
}

int PavoMarkdown::_probe_stable_layout(long version, bool final, std::optional<std::vector<int>> previous,
                                       int attempt) {
    _fit_job = 0;
    if (version != _layout_version) return _last_applied_height;
    try {
        lay_out();
        _resize_tables();
        lay_out();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the height is fitted from what did lay out");
    }
    auto signature = _layout_signature();
    int limit = final ? 5 : 3;
    if (!previous || (signature != *previous && attempt < limit)) {
        std::weak_ptr<ctk::Widget> weak = weak_from_this();
        try {
            _fit_job = tk::after(35, [weak, this, version, final, signature, attempt] {
                if (weak.lock() && exists()) _probe_stable_layout(version, final, signature, attempt + 1);
            });
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "a probe the timer refuses ends the fit");
            _fit_job = 0;
        }
        return _last_applied_height;
    }
    return _measure_and_apply_height(version);
}

long PavoMarkdown::measure_text_pixels() {
    long pixels = 0;
    try {
        lay_out();
        // Tk estimates the height of lines it has not laid out yet (those outside
        // the visible area); sync lays every line out so the count is exact. A
        // reply still rendering is counted as it stands, estimates and all.
        auto count = [this] {
            auto v = tk::call({tb(), "count", "-ypixels", "1.0", "end-1c"});
            return v.empty() ? 0L : static_cast<long>(v.to_int());
        };
        pixels = count();
        // A text already far past the tallest view is shown capped whatever
        // its exact height: laying out every line of a long answer would hold
        // the window for seconds.
        if (!rendering() && pixels <= 2L * MAX_VIEW_HEIGHT) {
            tk::call({tb(), "sync"});
            pixels = count();
        }
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a text that cannot be measured is estimated below");
        pixels = 0;
    }
    if (pixels <= 0) {
        long lines = 1;
        try {
            std::string idx = tk::call({tb(), "index", "end-1c"}).str();
            lines = std::stol(idx.substr(0, idx.find('.')));
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "an unread end counts as one line");
            lines = 1;
        }
        pixels = lines * 23;
        for (const auto& table : _rounded_tables) pixels += table->table_height + 58;
    }
    return pixels;
}

void PavoMarkdown::apply_text_pixels(long pixels, int height) {
    // A text widget asks for "-height" lines of its font's line space plus the
    // space above and below each line: a line costs all three.
    int linespace = 23;
    try {
        std::string font = tk::call({tb(), "cget", "-font"}).str();
        linespace =
            std::max(1, tk::font_linespace(font) + static_cast<int>(tk::call({tb(), "cget", "-spacing1"}).to_int()) +
                            static_cast<int>(tk::call({tb(), "cget", "-spacing3"}).to_int()));
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "an unread font takes the usual line space");
        linespace = 23;
    }
    // Never taller than the view: a reply past the window limit scrolls inside
    // it, and a text window asked to be taller than X11's 16-bit sizes breaks
    // the connection (a pixmap of size 0).
    const long shown = std::min<long>(std::max(1L, pixels), std::max(1, height));
    long lines = std::max(1L, static_cast<long>(std::ceil(static_cast<double>(shown) / linespace)));
    tk::try_call({tb(), "configure", "-height", lines});
    try {
        configure({{"height", widget_units(height)}});
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the height is still recorded and reported");
    }
}

int PavoMarkdown::_measure_and_apply_height(long version) {
    if (version != _layout_version) return _last_applied_height;
    // The X11 window size limit caps the height; a taller reply scrolls inside the
    // view (its text widget keeps its wheel scrolling).
    auto height_of = [](long px) { return static_cast<int>(std::max(38L, std::min<long>(MAX_VIEW_HEIGHT, px + 18))); };
    long pixels = measure_text_pixels();
    int height = height_of(pixels);
    if (version != _layout_version) return _last_applied_height;
    apply_text_pixels(pixels, height);
    // Giving the text its height can change how embedded windows are laid out;
    // one more count catches that, so the applied height matches the content.
    long again = measure_text_pixels();
    if (again != pixels) {
        pixels = again;
        height = height_of(pixels);
        apply_text_pixels(pixels, height);
    }
    _last_applied_height = height;
    ++measurements_;
    fit_asked_.reset();
    if (following_end()) {
        // A taller window keeps its top line: a view at its end stays there.
        lay_out();
        keep_end();
        after_step(); // drawn as one, as a render step's move is
    }
    if (auto parent = std::dynamic_pointer_cast<MarkdownMessageView>(master())) {
        try {
            parent->_apply_markdown_height(height, version);
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "a container that went meanwhile has nothing to size");
        }
    }
    return height;
}

// ---- container and factories ----

std::shared_ptr<MarkdownMessageView> MarkdownMessageView::create(const ctk::Parent& master,
                                                                 const std::string& markdown_text) {
    auto view = make<MarkdownMessageView>({{"fg_color", std::string("transparent")}, {"corner_radius", 0}}, master);
    view->_last_applied_version = -1;
    view->markdown = PavoMarkdown::create(*view, markdown_text);
    view->markdown->pack({{"fill", "x"}, {"expand", false}});
    view->_last_markdown_text = markdown_text;
    return view;
}

MarkdownMessageView& MarkdownMessageView::set_markdown(const std::string& markdown_text) {
    if (markdown_text == _last_markdown_text) return *this;
    markdown->set_markdown(markdown_text);
    _last_markdown_text = markdown_text;
    return *this;
}

void MarkdownMessageView::_apply_markdown_height(int height, long version) {
    if (version < _last_applied_version) return;
    _last_applied_version = version;
    try {
        configure({{"height", widget_units(std::max(38, height))}});
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the version stays recorded for the next report");
    }
}

void MarkdownMessageView::_fit() {
    try {
        if (markdown && markdown->exists()) markdown->fit_to_content();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the message keeps the height it has");
    }
}

void MarkdownMessageView::finalize_layout() {
    try {
        if (markdown && markdown->exists()) markdown->finalize_layout();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the message keeps the height it has");
    }
}

std::shared_ptr<InlineMarkdownMessage> InlineMarkdownMessage::create(const ctk::Parent& master,
                                                                     const std::string& markdown_text) {
    auto view = make<InlineMarkdownMessage>({{"fg_color", std::string("transparent")}, {"corner_radius", 0}}, master);
    view->textbox = ctk::CTkTextbox::create(*view, {{"height", _estimate_height(markdown_text)},
                                                    {"fg_color", std::string(BG)},
                                                    {"text_color", std::string(TEXT)},
                                                    {"border_width", 0},
                                                    {"corner_radius", 0},
                                                    {"font", palette::font(ASSISTANT_BODY_SIZE)},
                                                    {"wrap", std::string("char")},
                                                    {"activate_scrollbars", false}});
    view->textbox->pack({{"fill", "x"}, {"expand", true}});
    const std::string tb = view->textbox->textbox_path();
    tk::call({tb, "configure", "-spacing1", ASSISTANT_LINE_SPACING, "-spacing2", ASSISTANT_LINE_SPACING, "-spacing3",
              ASSISTANT_PARAGRAPH_SPACING});
    tk::call({tb, "tag", "configure", "md_bold", "-font", tag_font(ASSISTANT_BODY_SIZE, true)});
    tk::call({tb, "tag", "configure", "md_italic", "-font", tag_font(ASSISTANT_BODY_SIZE, false, true)});
    tk::call({tb, "tag", "configure", "md_strike", "-overstrike", 1, "-foreground", MUTED});
    tk::call({tb, "tag", "configure", "md_code", "-font", tag_font(ASSISTANT_BODY_SIZE), "-foreground", CODE_TEXT,
              "-background", pavo_ui::palette::HAIRLINE});
    view->_last_markdown_text.clear();
    view->set_markdown(markdown_text);
    return view;
}

InlineMarkdownMessage& InlineMarkdownMessage::set_markdown(const std::string& markdown_text) {
    if (markdown_text == _last_markdown_text) return *this;
    try {
        const std::string tb = textbox->textbox_path();
        tk::call({tb, "configure", "-state", "normal"});
        tk::call({tb, "delete", "1.0", "end"});
        _render(markdown_text);
        textbox->configure({{"height", _estimate_height(markdown_text)}});
        tk::call({tb, "configure", "-state", "disabled"});
        _last_markdown_text = markdown_text;
    } catch (...) {
        // The old text stays remembered, so the next update draws it afresh.
        pavo_base::drop_error(std::current_exception(), "the next update draws the text afresh");
    }
    return *this;
}

int InlineMarkdownMessage::_estimate_height(const std::string& s) {
    auto lines = t::splitlines(s);
    if (lines.empty()) lines.emplace_back();
    long visual = 0;
    for (const auto& line : lines) {
        long columns = 0;
        for (char32_t c : t::to_u32(line)) columns += c > 127 ? 2 : 1;
        visual += std::max(1L, (columns + 75) / 76);
    }
    return static_cast<int>(std::max(42L, std::min(2200L, visual * 27 + 20)));
}

void InlineMarkdownMessage::_render(const std::string& s) {
    static const ctk_markdown::Regex token(
        R"((\*\*.+?\*\*|__.+?__|~~.+?~~|`.+?`|(?<!\*)\*[^*\n]+?\*(?!\*)|(?<!_)_[^_\n]+?_(?!_)))");
    const std::string tb = textbox->textbox_path();
    // The pieces go in with one insert; past MAX_INLINE_SPANS styled spans the
    // rest is plain text, so a reply of endless markers costs the text widget
    // no more than a bounded number of tag changes.
    tk::Args words{tb, "insert", "end"};
    auto put = [&](std::string v, const char* tag) {
        words.emplace_back(std::move(v));
        words.emplace_back(tag ? std::vector<std::string>{tag} : std::vector<std::string>{});
    };
    std::size_t pos = 0, spans = 0;
    while (spans < ctk_markdown::CTkMarkdown::MAX_INLINE_SPANS) {
        auto found = token.search(s, pos);
        if (!found) break;
        const auto& m = *found;
        if (m.start() > pos) put(s.substr(pos, m.start() - pos), nullptr);
        std::string tok(m.group());
        auto sw = [&](const char* p) { return t::starts_with(tok, p); };
        auto ew = [&](const char* p) { return t::ends_with(tok, p); };
        if ((sw("**") || sw("__")) && (ew("**") || ew("__"))) put(tok.substr(2, tok.size() - 4), "md_bold");
        else if (sw("~~") && ew("~~")) put(tok.substr(2, tok.size() - 4), "md_strike");
        else if (sw("`") && ew("`")) put(tok.substr(1, tok.size() - 2), "md_code");
        else if ((sw("*") || sw("_")) && (ew("*") || ew("_"))) put(tok.substr(1, tok.size() - 2), "md_italic");
        else put(tok, nullptr);
        pos = m.end();
        ++spans;
    }
    if (pos < s.size()) put(s.substr(pos), nullptr);
    if (words.size() > 3) tk::call(words);
}

std::shared_ptr<MarkdownMessageView> create_markdown_message(const ctk::Parent& parent,
                                                             const std::string& markdown_text) {
    return MarkdownMessageView::create(parent, markdown_text);
}

std::shared_ptr<MarkdownMessageView> create_streaming_markdown_message(const ctk::Parent& parent,
                                                                       const std::string& markdown_text) {
    return MarkdownMessageView::create(parent, markdown_text);
}

std::shared_ptr<InlineMarkdownMessage> create_inline_markdown_message(const ctk::Parent& parent,
                                                                      const std::string& markdown_text) {
    return InlineMarkdownMessage::create(parent, markdown_text);
}

} // namespace pavo_ui::markdown_message

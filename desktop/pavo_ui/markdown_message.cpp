#include "pavo_ui/markdown_message.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ctk/button.h"
#include "ctk/scrollbar.h"
#include "ctk_markdown/regex.h"
#include "ctk_markdown/text.h"
#include "tk/commands.h"
#include "tk/fonts.h"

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

int FontMeter::measure(std::u32string_view s) {
    int w = 0;
    for (char32_t c : s) w += char_width(c);
    return w;
}

int FontMeter::text_width(std::u32string_view s) {
    std::string u = t::to_utf8(s);
    return Tk_TextWidth(static_cast<Tk_Font>(tk_font_), u.data(), static_cast<int>(u.size()));
}

// ---- clipboard export ----

namespace {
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
    // One ownership of the CLIPBOARD selection offering both targets; Tk answers
    // TARGETS itself. "--" keeps a text that begins with "-" from being an option.
    tk::call({"clipboard", "clear", "-displayof", widget});
    tk::call({"clipboard", "append", "-displayof", widget, "-type", "text/html", "--", html});
    tk::call({"clipboard", "append", "-displayof", widget, "-type", "UTF8_STRING", "--", plain_text});
    tk::call({"update", "idletasks"});
}

// ---- rounded table ----

namespace {
std::vector<std::string> clean_all(const std::vector<std::string>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(_clean_cell_text(s));
    return out;
}
long rounded_rectangle(const std::string& canvas, double x1, double y1, double x2, double y2, double radius,
                       const std::string& fill) {
    double r = std::max(1.0, std::min({radius, (x2 - x1) / 2.0, (y2 - y1) / 2.0}));
    std::vector<std::string> pts;
    for (double v : {x1 + r, y1, x2 - r, y1, x2, y1, x2, y1 + r, x2, y2 - r, x2, y2,
                     x2 - r, y2, x1 + r, y2, x1, y2, x1, y2 - r, x1, y1 + r, x1, y1})
        pts.push_back(std::to_string(v));
    return tk::call({canvas, "create", "polygon", pts, "-smooth", 1, "-splinesteps", 36, "-fill", fill, "-outline", ""})
        .to_int();
}
} // namespace

RoundedMarkdownTable::RoundedMarkdownTable(const ctk::Parent& parent) : ctk::CTkFrame(parent) {}

RoundedMarkdownTable::~RoundedMarkdownTable() {
    if (scrollbar_job_ && tk::has_interp() && tk::on_ui_thread()) tk::after_cancel(scrollbar_job_);
}

std::shared_ptr<RoundedMarkdownTable> RoundedMarkdownTable::create(const ctk::Parent& parent,
                                                                   const std::vector<std::string>& h,
                                                                   const std::vector<std::vector<std::string>>& r,
                                                                   int viewport) {
    auto table = make<RoundedMarkdownTable>({{"fg_color", std::string("transparent")}, {"corner_radius", 0}}, parent);
    table->setup(h, r, viewport);
    return table;
}

std::vector<std::u32string> RoundedMarkdownTable::header_cells() const {
    std::vector<std::u32string> out;
    for (const auto& h : headers) out.push_back(t::to_u32(h));
    return out;
}

std::vector<std::u32string> RoundedMarkdownTable::row_cells(std::size_t r) const {
    std::vector<std::u32string> out;
    for (std::size_t c = 0; c < headers.size(); ++c)
        out.push_back(c < rows[r].size() ? t::to_u32(rows[r][c]) : std::u32string());
    return out;
}

void RoundedMarkdownTable::setup(const std::vector<std::string>& h, const std::vector<std::vector<std::string>>& r,
                                 int viewport) {
    headers = clean_all(h);
    for (const auto& row : r) rows.push_back(clean_all(row));
    viewport_width = std::max(260, viewport == 0 ? 760 : viewport);
    header_font_ = std::make_unique<FontMeter>(ctk_markdown::shared_font(FONT, -ASSISTANT_BODY_SIZE, {"bold"}));
    cell_font_ = std::make_unique<FontMeter>(ctk_markdown::shared_font(FONT, -ASSISTANT_BODY_SIZE));
    column_widths = _measure_column_widths();
    row_heights = _measure_row_heights();
    header_height = _wrapped_height(header_cells(), column_widths, *header_font_, 48);
    table_width = 0;
    for (int w : column_widths) table_width += w;
    table_height = header_height;
    for (int rh : row_heights) table_height += rh;

    tk::call({"grid", "columnconfigure", path_, 0, "-weight", 1});
    toolbar =
        ctk::CTkFrame::create(*this, {{"fg_color", std::string("transparent")}, {"corner_radius", 0}, {"height", 30}});
    toolbar->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"pady", ctk::Pad{0, 5}}});
    toolbar->grid_columnconfigure(0, {{"weight", 1}});
    std::weak_ptr<ctk::Widget> weak = weak_from_this();
    copy_button = ctk::CTkButton::create(toolbar, {{"text", std::string("复制表格")},
                                                   {"width", 76},
                                                   {"height", 28},
                                                   {"corner_radius", 8},
                                                   {"fg_color", std::string("#303034")},
                                                   {"hover_color", std::string("#3A3A40")},
                                                   {"text_color", std::string("#D8D8DE")},
                                                   {"font", ctk::Font{FONT, 12}},
                                                   {"command", ctk::Command([weak, this] {
                                                        if (weak.lock()) _copy_table();
                                                    })}});
    copy_button->grid({{"row", 0}, {"column", 0}, {"sticky", "e"}});
    canvas = path_ + ".canvas";
    tk::call({"canvas", canvas, "-background", BG, "-highlightthickness", 0, "-borderwidth", 0, "-height",
              table_height + 2 * padding, "-width", viewport_width, "-cursor", "xterm", "-takefocus", 1});
    tk::call({"grid", canvas, "-in", path_, "-row", 1, "-column", 0, "-sticky", "ew"});
    scrollbar = ctk::CTkScrollbar::create(*this, {{"orientation", std::string("horizontal")},
                                                  {"height", 13},
                                                  {"fg_color", std::string("transparent")},
                                                  {"button_color", std::string(SCROLL_BUTTON)},
                                                  {"button_hover_color", std::string(SCROLL_HOVER)}});
    scrollbar->set_command([weak, this](double first) {
        if (weak.lock()) tk::call({canvas, "xview", "moveto", first});
    });
    tk::call({canvas, "configure", "-xscrollcommand", scrollbar->scroll_command()});

    auto on = [&](const char* seq, auto fn) {
        tk::bind(canvas, seq, [weak, this, fn](const tk::Event& e) {
            auto keep = weak.lock();
            if (!keep) return tk::Flow::Continue;
            return fn(this, e);
        });
    };
    on("<Shift-MouseWheel>", [](RoundedMarkdownTable* s, const tk::Event& e) { return s->_on_horizontal_wheel(e); });
    // X11 delivers a horizontal wheel (and Shift + wheel) as buttons 4 to 7.
    on("<Shift-Button-4>", [](RoundedMarkdownTable* s, const tk::Event& e) {
        tk::Event w = e;
        w.delta = 120;
        return s->_on_horizontal_wheel(w);
    });
    on("<Shift-Button-5>", [](RoundedMarkdownTable* s, const tk::Event& e) {
        tk::Event w = e;
        w.delta = -120;
        return s->_on_horizontal_wheel(w);
    });
    on("<Configure>", [](RoundedMarkdownTable* s, const tk::Event& e) {
        s->_on_configure(e);
        return tk::Flow::Continue;
    });
    auto brk = [](void (RoundedMarkdownTable::*m)(const tk::Event&)) {
        return [m](RoundedMarkdownTable* s, const tk::Event& e) {
            (s->*m)(e);
            return tk::Flow::Break;
        };
    };
    on("<Button-1>", brk(&RoundedMarkdownTable::_on_select_start));
    on("<B1-Motion>", brk(&RoundedMarkdownTable::_on_select_drag));
    on("<ButtonRelease-1>", brk(&RoundedMarkdownTable::_on_select_end));
    on("<Double-Button-1>", brk(&RoundedMarkdownTable::_on_select_word));
    auto key = [](void (RoundedMarkdownTable::*m)()) {
        return [m](RoundedMarkdownTable* s, const tk::Event&) {
            (s->*m)();
            return tk::Flow::Break;
        };
    };
    on("<Control-a>", key(&RoundedMarkdownTable::_select_all));
    on("<Control-c>", key(&RoundedMarkdownTable::_copy_selection));
    on("<Control-Insert>", key(&RoundedMarkdownTable::_copy_selection));
    on("<<Copy>>", key(&RoundedMarkdownTable::_copy_selection));
    on("<Escape>", key(&RoundedMarkdownTable::_clear_selection));

    _draw_table();
    scrollbar_job_ = tk::after_idle([weak, this] {
        scrollbar_job_ = 0;
        if (weak.lock() && exists()) _update_scrollbar_visibility();
    });
}

std::vector<int> RoundedMarkdownTable::_measure_column_widths() {
    std::size_t count = std::max<std::size_t>(1, headers.size());
    std::vector<int> out;
    for (std::size_t col = 0; col < count; ++col) {
        std::vector<std::string> samples{col < headers.size() ? headers[col] : std::string()};
        for (const auto& r : rows) samples.push_back(col < r.size() ? r[col] : std::string());
        int widest = 0;
        for (const auto& s : samples) {
            auto lines = t::splitlines(s);
            if (lines.empty()) lines.emplace_back();
            for (const auto& l : lines) widest = std::max(widest, cell_font_->text_width(t::to_u32(l)));
        }
        int cap = col == count - 1 ? 500 : 330;
        out.push_back(std::max(112, std::min(cap, widest + 34)));
    }
    return out;
}

std::vector<VisualLine> RoundedMarkdownTable::_wrap_cell_lines(const std::u32string& text, int width_px,
                                                               FontMeter& font) {
    int available = std::max(24, width_px - 26);
    std::vector<VisualLine> out;
    std::size_t offset = 0;
    std::size_t begin = 0;
    for (;;) {
        std::size_t nl = text.find(U'\n', begin);
        bool last = nl == std::u32string::npos;
        std::u32string_view line(text.data() + begin, (last ? text.size() : nl) - begin);
        if (line.empty()) out.push_back({U"", offset});
        else {
            std::size_t seg_start = 0;
            int seg_width = 0;
            for (std::size_t i = 0; i < line.size(); ++i) {
                int w = std::max(1, font.char_width(line[i]));
                if (i > seg_start && seg_width + w > available) {
                    out.push_back({std::u32string(line.substr(seg_start, i - seg_start)), offset + seg_start});
                    seg_start = i;
                    seg_width = w;
                } else seg_width += w;
            }
            out.push_back({std::u32string(line.substr(seg_start)), offset + seg_start});
        }
        if (last) break;
        offset += line.size() + 1;
        begin = nl + 1;
    }
    return out;
}

int RoundedMarkdownTable::_line_count(const std::u32string& text, int width_px, FontMeter& font) {
    return std::max<int>(1, static_cast<int>(_wrap_cell_lines(text, width_px, font).size()));
}

int RoundedMarkdownTable::_wrapped_height(const std::vector<std::u32string>& cells, const std::vector<int>& widths,
                                          FontMeter& font, int min_height) {
    int max_lines = 1;
    for (std::size_t i = 0; i < std::min(cells.size(), widths.size()); ++i)
        max_lines = std::max(max_lines, _line_count(cells[i], widths[i], font));
    return std::max(min_height, 26 * max_lines + 16);
}

std::vector<int> RoundedMarkdownTable::_measure_row_heights() {
    std::vector<int> out;
    for (const auto& r : rows) {
        std::vector<std::u32string> cells;
        for (const auto& c : r) cells.push_back(t::to_u32(c));
        out.push_back(_wrapped_height(cells, column_widths, *cell_font_, 48));
    }
    return out;
}

std::vector<std::vector<RoundedMarkdownTable::Region>> RoundedMarkdownTable::_build_plain_text_map() {
    std::vector<std::vector<std::u32string>> table_rows{header_cells()};
    for (std::size_t r = 0; r < rows.size(); ++r) table_rows.push_back(row_cells(r));
    std::size_t cursor = 0;
    std::u32string pieces;
    std::vector<std::vector<Region>> result;
    for (std::size_t ri = 0; ri < table_rows.size(); ++ri) {
        std::vector<Region> row;
        for (std::size_t ci = 0; ci < headers.size(); ++ci) {
            Region cell;
            cell.row = static_cast<int>(ri);
            cell.col = static_cast<int>(ci);
            cell.text = table_rows[ri][ci];
            cell.start = cursor;
            pieces += cell.text;
            cursor += cell.text.size();
            cell.end = cursor;
            row.push_back(std::move(cell));
            if (ci + 1 < headers.size()) {
                pieces += U'\t';
                ++cursor;
            }
        }
        if (ri + 1 < table_rows.size()) {
            pieces += U'\n';
            ++cursor;
        }
        result.push_back(std::move(row));
    }
    _plain_text = std::move(pieces);
    return result;
}

void RoundedMarkdownTable::_draw_table() {
    const std::string& c = canvas;
    tk::call({c, "delete", "all"});
    _cell_regions.clear();
    _rendered_lines.clear();
    auto mapped_rows = _build_plain_text_map();
    int x1 = padding, y1 = padding, x2 = x1 + table_width, y2 = y1 + table_height;
    rounded_rectangle(c, x1, y1, x2, y2, radius, TABLE_BORDER);
    rounded_rectangle(c, x1 + 1, y1 + 1, x2 - 1, y2 - 1, radius - 1, TABLE_BG);
    rounded_rectangle(c, x1 + 1, y1 + 1, x2 - 1, y1 + header_height + radius, radius - 1, TABLE_HEADER_BG);
    tk::call({c, "create", "rectangle", x1 + 1, y1 + header_height - 2, x2 - 1, y1 + header_height + radius, "-fill",
              TABLE_HEADER_BG, "-outline", ""});
    int cy = y1 + header_height;
    for (std::size_t idx = 0; idx < row_heights.size(); ++idx) {
        tk::call({c, "create", "rectangle", x1 + 1, cy, x2 - 1, cy + row_heights[idx], "-fill",
                  idx % 2 ? TABLE_ALT_BG : TABLE_BG, "-outline", ""});
        cy += row_heights[idx];
    }
    tk::call({c, "create", "line", x1 + 1, y1 + header_height, x2 - 1, y1 + header_height, "-fill", TABLE_GRID,
              "-width", 1});
    cy = y1 + header_height;
    for (std::size_t idx = 0; idx + 1 < row_heights.size(); ++idx) {
        cy += row_heights[idx];
        tk::call({c, "create", "line", x1 + 1, cy, x2 - 1, cy, "-fill", TABLE_GRID, "-width", 1});
    }
    int cx = x1;
    for (std::size_t idx = 0; idx + 1 < column_widths.size(); ++idx) {
        cx += column_widths[idx];
        tk::call({c, "create", "line", cx, y1 + 1, cx, y2 - 1, "-fill", TABLE_GRID, "-width", 1});
    }
    std::vector<int> all_heights{header_height};
    all_heights.insert(all_heights.end(), row_heights.begin(), row_heights.end());
    cy = y1;
    for (std::size_t ri = 0; ri < all_heights.size() && ri < mapped_rows.size(); ++ri) {
        bool is_header = ri == 0;
        FontMeter& font = is_header ? *header_font_ : *cell_font_;
        const char* fg = is_header ? "#F5F5F7" : TEXT;
        int top = is_header ? 10 : 8;
        cx = x1;
        for (std::size_t ci = 0; ci < column_widths.size() && ci < mapped_rows[ri].size(); ++ci) {
            int width = column_widths[ci];
            Region region = mapped_rows[ri][ci];
            region.x1 = cx;
            region.y1 = cy;
            region.x2 = cx + width;
            region.y2 = cy + all_heights[ri];
            region.font = &font;
            std::size_t region_index = _cell_regions.size();
            int vi = 0;
            for (const auto& vl : _wrap_cell_lines(region.text, width, font)) {
                Line line;
                line.x = cx + 13;
                line.y = cy + top + vi++ * 26;
                line.text = vl.text;
                line.item = tk::call({c, "create", "text", line.x, line.y, "-anchor", "nw", "-text",
                                      t::to_utf8(vl.text), "-fill", fg, "-font", font.name(), "-tags", "table_text"})
                                .to_int();
                line.start = region.start + vl.offset;
                line.end = line.start + vl.text.size();
                line.height = std::max(18, font.linespace());
                line.font = &font;
                line.cell = region_index;
                region.lines.push_back(_rendered_lines.size());
                _rendered_lines.push_back(std::move(line));
            }
            _cell_regions.push_back(std::move(region));
            cx += width;
        }
        cy += all_heights[ri];
    }
    tk::call({c, "configure", "-scrollregion",
              std::vector<std::string>{"0", "0", std::to_string(table_width + padding * 2),
                                       std::to_string(table_height + padding * 2)},
              "-height", table_height + padding * 2});
    _redraw_selection();
}

std::pair<std::size_t, std::size_t> RoundedMarkdownTable::_selection_bounds() const {
    if (!_selection_anchor || !_selection_current) return {0, 0};
    return {std::min(*_selection_anchor, *_selection_current), std::max(*_selection_anchor, *_selection_current)};
}

std::string RoundedMarkdownTable::selected_text() const {
    auto [s, e] = _selection_bounds();
    if (s >= e) return "";
    return t::to_utf8(_plain_text.substr(s, e - s));
}

void RoundedMarkdownTable::_redraw_selection() {
    tk::call({canvas, "delete", "table_selection"});
    auto [start, end] = _selection_bounds();
    if (start >= end) return;
    for (const auto& line : _rendered_lines) {
        std::size_t s = std::max(start, line.start), e = std::min(end, line.end);
        if (s >= e) continue;
        int lx1 = line.x + line.font->text_width(std::u32string_view(line.text).substr(0, s - line.start));
        int lx2 = line.x + line.font->text_width(std::u32string_view(line.text).substr(0, e - line.start));
        if (lx2 <= lx1) continue;
        tk::call({canvas, "create", "rectangle", lx1, line.y, lx2, line.y + line.height + 2, "-fill", "#4D5A7A",
                  "-outline", "", "-tags", "table_selection"});
    }
    tk::call({canvas, "lower", "table_selection", "table_text"});
}

void RoundedMarkdownTable::set_viewport_width(int width) {
    viewport_width = std::max(260, width == 0 ? viewport_width : width);
    tk::call({path_, "configure", "-width", viewport_width});
    tk::call({canvas, "configure", "-width", viewport_width});
    _update_scrollbar_visibility();
}

void RoundedMarkdownTable::_on_configure(const tk::Event& e) {
    viewport_width = std::max(260, e.width ? e.width : viewport_width);
    _update_scrollbar_visibility();
}

void RoundedMarkdownTable::_update_scrollbar_visibility() {
    int w = static_cast<int>(tk::call({"winfo", "width", canvas}).to_int());
    int visible = std::max(1, w == 0 ? viewport_width : w);
    if (table_width + padding * 2 > visible) {
        if (!tk::call({"winfo", "ismapped", scrollbar->path()}).to_bool() && scrollbar->winfo_manager() != "grid")
            scrollbar->grid({{"row", 2}, {"column", 0}, {"sticky", "ew"}, {"padx", 10}, {"pady", ctk::Pad{7, 0}}});
    } else {
        tk::call({"grid", "remove", scrollbar->path()});
        tk::call({canvas, "xview", "moveto", 0});
    }
}

tk::Flow RoundedMarkdownTable::_on_horizontal_wheel(const tk::Event& e) {
    if (e.delta == 0) return tk::Flow::Continue;
    int steps = static_cast<int>(std::nearbyint(e.delta / 120.0)); // halves to even
    if (steps == 0) steps = e.delta > 0 ? 1 : -1;
    tk::call({canvas, "xview", "scroll", -steps * 3, "units"});
    return tk::Flow::Break;
}

std::size_t RoundedMarkdownTable::_character_offset(const std::u32string& line_text, double local_x, FontMeter& font) {
    if (local_x <= 0 || line_text.empty()) return 0;
    double running = 0;
    for (std::size_t i = 0; i < line_text.size(); ++i) {
        double w = std::max(1, font.char_width(line_text[i]));
        if (local_x < running + w / 2.0) return i;
        running += w;
    }
    return line_text.size();
}

std::size_t RoundedMarkdownTable::_index_from_point(double wx, double wy) {
    double x = tk::call({canvas, "canvasx", wx}).to_double();
    double y = tk::call({canvas, "canvasy", wy}).to_double();
    if (_cell_regions.empty()) return 0;
    if (y <= padding) return 0;
    if (y >= padding + table_height) return _plain_text.size();
    const Region* region = nullptr;
    for (const auto& r : _cell_regions)
        if (r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2) {
            region = &r;
            break;
        }
    if (!region) {
        auto gap = [](double v, int a, int b) {
            return (a <= v && v <= b) ? 0.0 : std::min(std::abs(v - a), std::abs(v - b));
        };
        std::pair<double, double> best{1e300, 1e300};
        for (const auto& r : _cell_regions) {
            std::pair<double, double> g{gap(y, r.y1, r.y2), gap(x, r.x1, r.x2)};
            if (g < best) {
                best = g;
                region = &r;
            }
        }
    }
    if (region->lines.empty()) return region->start;
    const Line* line = &_rendered_lines[region->lines.front()];
    const Line& last = _rendered_lines[region->lines.back()];
    if (y > line->y) {
        if (y >= last.y + last.height) return last.end;
        double best = 1e300;
        for (std::size_t li : region->lines) {
            const Line& l = _rendered_lines[li];
            double d = std::abs(l.y + l.height / 2.0 - y);
            if (d < best) {
                best = d;
                line = &l;
            }
        }
    }
    std::size_t index = line->start + _character_offset(line->text, x - line->x, *line->font);
    return std::min(index, _plain_text.size());
}

void RoundedMarkdownTable::_on_select_start(const tk::Event& e) {
    try {
        tk::call({"focus", canvas});
        std::size_t index = _index_from_point(e.x, e.y);
        bool shift = (e.state & 1) != 0;
        if (!(shift && _selection_anchor)) _selection_anchor = index;
        _selection_current = index;
        _selection_dragging = true;
        _redraw_selection();
    } catch (const std::exception&) {}
}

void RoundedMarkdownTable::_on_select_drag(const tk::Event& e) {
    if (!_selection_dragging) return;
    try {
        _selection_current = _index_from_point(e.x, e.y);
        _redraw_selection();
    } catch (const std::exception&) {}
}

void RoundedMarkdownTable::_on_select_end(const tk::Event& e) {
    try {
        if (_selection_dragging) {
            _selection_current = _index_from_point(e.x, e.y);
            _redraw_selection();
        }
    } catch (const std::exception&) {}
    _selection_dragging = false;
}

void RoundedMarkdownTable::_on_select_word(const tk::Event& e) {
    try {
        std::size_t index = _index_from_point(e.x, e.y);
        const std::u32string& s = _plain_text;
        if (s.empty()) return;
        index = std::min(index, s.size() - 1);
        auto word_char = [](char32_t ch) {
            return ch > 127 || ch == U'_' || (ch < 128 && std::isalnum(static_cast<int>(ch)));
        };
        char32_t ch = s[index];
        if (t::is_space(ch) || !word_char(ch)) {
            _selection_anchor = index;
            _selection_current = index + 1;
        } else {
            std::size_t left = index, right = index + 1;
            while (left > 0 && word_char(s[left - 1])) --left;
            while (right < s.size() && word_char(s[right])) ++right;
            _selection_anchor = left;
            _selection_current = right;
        }
        _redraw_selection();
    } catch (const std::exception&) {}
}

void RoundedMarkdownTable::_select_all() {
    _selection_anchor = 0;
    _selection_current = _plain_text.size();
    _redraw_selection();
}

void RoundedMarkdownTable::_clear_selection() {
    _selection_anchor.reset();
    _selection_current.reset();
    _selection_dragging = false;
    _redraw_selection();
}

void RoundedMarkdownTable::_copy_selection() {
    auto [s, e] = _selection_bounds();
    if (s >= e) return;
    try {
        tk::call({"clipboard", "clear", "-displayof", path_});
        tk::call({"clipboard", "append", "-displayof", path_, "--", t::to_utf8(_plain_text.substr(s, e - s))});
        tk::call({"update", "idletasks"});
    } catch (const std::exception&) {}
}

void RoundedMarkdownTable::_copy_table() {
    std::weak_ptr<ctk::Widget> weak = weak_from_this();
    auto restore = [weak, this] {
        if (weak.lock() && copy_button && copy_button->exists())
            copy_button->configure({{"text", std::string("复制表格")}});
    };
    try {
        _copy_table_to_clipboard(path_, headers, rows);
        copy_button->configure({{"text", std::string("已复制")}});
        tk::after(1200, restore);
    } catch (const std::exception&) {
        try {
            copy_button->configure({{"text", std::string("复制失败")}});
            tk::after(1200, restore);
        } catch (const std::exception&) {}
    }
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
    fill("font", ctk::Font{FONT, ASSISTANT_BODY_SIZE});
    fill("activate_scrollbars", false);
    fill("wrap", std::string("word"));
    auto view = make<PavoMarkdown>(translate_options(std::move(options)), parent);
    view->init("");
    view->_configure_pavo_theme();
    tk::try_call({view->textbox_path(), "configure", "-cursor", "arrow", "-selectbackground", "#4D5A7A"});
    std::weak_ptr<ctk::Widget> weak = view->weak_from_this();
    PavoMarkdown* raw = view.get();
    tk::bind(
        view->textbox_path(), "<Configure>",
        [weak, raw](const tk::Event& e) {
            if (weak.lock()) raw->_on_layout_configure(e.width);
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
    const std::pair<const char*, const char*> palette[] = {{"heading_1", "#F5F5F7"},
                                                           {"heading_2", "#EEEEF1"},
                                                           {"heading_3", "#D8D8DE"},
                                                           {"heading_4", "#D0D0D6"},
                                                           {"heading_5", "#C5C5CC"},
                                                           {"heading_6", "#B8B8C0"},
                                                           {"muted", MUTED},
                                                           {"link", "#8AA4FF"},
                                                           {"code_inline_fg", "#FF9ABB"},
                                                           {"code_inline_bg", "#29292E"},
                                                           {"code_block_fg", "#ECECF0"},
                                                           {"code_block_bg", "#202024"},
                                                           {"blockquote_fg", "#B6B6BE"},
                                                           {"blockquote_bg", "#242428"},
                                                           {"list_bullet", MUTED},
                                                           {"list_number", "#8AA4FF"},
                                                           {"hr", "#34343A"}};
    for (const auto& [k, v] : palette) dark[k] = v;
    _apply_theme("dark");
    const int base = ASSISTANT_BODY_SIZE;
    auto f = [&](int size, std::vector<std::string> styles = {}) { return tk::font_description(FONT, -size, styles); };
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
        for (int i = 0; i < 6; ++i) tag("h" + std::to_string(i + 1), {"-font", f(base + add[i], {"bold"})});
        tk::Args tb_words{tb(), "configure", "-font", f(base)};
        tb_words.insert(tb_words.end(), spacing.begin(), spacing.end());
        tk::call(tb_words);
        tag("pavo_paragraph", with_spacing({"-font", f(base), "-wrap", "char"}));
        tag("bold", {"-font", f(base, {"bold"})});
        tag("italic", {"-font", f(base, {"italic"})});
        tag("bold_italic", {"-font", f(base, {"bold", "italic"})});
        tag("strikethrough", {"-font", f(base)});
        tag("underline", {"-font", f(base)});
        tag("list_item", with_spacing({"-font", f(base), "-wrap", "char"}));
        tag("list_bullet", {"-font", f(base)});
        tag("list_number", {"-font", f(base, {"bold"})});
        tag("blockquote", with_spacing({"-font", f(base, {"italic"})}));
        tag("link", {"-font", f(base)});
        tag("checkbox_done", {"-font", f(base)});
        tag("checkbox_pending", {"-font", f(base)});
        tag("code_inline", {"-font", f(base)});
    } catch (const std::exception&) {}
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
    _rounded_tables.push_back(table);
    insert_end("\n");
    embed_window(table->path(), {"-padx", 0, "-pady", 7});
    insert_end("\n");
}

void PavoMarkdown::_resize_tables() {
    int width = 760;
    try {
        width = std::max(320, winfo_width() - 18);
    } catch (const std::exception&) {}
    auto copy = _rounded_tables;
    for (const auto& table : copy) {
        if (!table->exists()) {
            _rounded_tables.erase(std::remove(_rounded_tables.begin(), _rounded_tables.end(), table),
                                  _rounded_tables.end());
            continue;
        }
        try {
            table->set_viewport_width(width);
        } catch (const std::exception&) {}
    }
}

void PavoMarkdown::set_markdown(const std::string& markdown_text) {
    long version = ++_layout_version;
    _cancel_fit_job();
    auto old = std::move(_rounded_tables);
    _rounded_tables.clear();
    for (const auto& table : old) {
        try {
            if (table->exists()) table->destroy();
        } catch (const std::exception&) {}
    }
    std::string normalized = _collapse_soft_paragraph_breaks(_merge_repeated_table_sections(markdown_text));
    setting_ = true;
    try {
        CTkMarkdown::set_markdown(normalized);
    } catch (...) {
        setting_ = false;
        throw;
    }
    setting_ = false;
    _resize_tables();
    // A long reply still rendering gets a first fit of what it shows now and
    // its own when the last step has run.
    request_fit(90, version);
}

void PavoMarkdown::on_render_finished() {
    if (setting_) return; // set_markdown itself goes on with the fit
    _resize_tables();
    request_fit(90, _layout_version);
}

void PavoMarkdown::_cancel_fit_job() {
    tk::TimerId job = _fit_job;
    _fit_job = 0;
    if (job) tk::after_cancel(job);
}

int PavoMarkdown::request_fit(int delay, std::optional<long> version, bool final) {
    long v = version.value_or(_layout_version);
    _cancel_fit_job();
    std::weak_ptr<ctk::Widget> weak = weak_from_this();
    try {
        _fit_job = tk::after(std::max(0, delay), [weak, this, v, final] {
            if (weak.lock() && exists()) _probe_stable_layout(v, final, std::nullopt, 0);
        });
    } catch (const std::exception&) {
        _fit_job = 0;
    }
    return _last_applied_height;
}

int PavoMarkdown::fit_to_content() {
    return request_fit(70);
}

int PavoMarkdown::finalize_layout() {
    long v = ++_layout_version;
    return request_fit(0, v, true);
}

void PavoMarkdown::_on_layout_configure(int event_width) {
    int width = 0;
    try {
        width = std::max(1, event_width ? event_width : winfo_width());
    } catch (const std::exception&) {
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
    } catch (const std::exception&) {
        sig.push_back(0);
    }
    for (const auto& table : _rounded_tables) {
        if (!table->exists()) continue;
        try {
            int w = table->winfo_width(), h = table->winfo_height();
            sig.insert(sig.end(), {w, h, table->table_width, table->table_height});
        } catch (const std::exception&) {}
    }
    return sig;
}

int PavoMarkdown::_probe_stable_layout(long version, bool final, std::optional<std::vector<int>> previous,
                                       int attempt) {
    _fit_job = 0;
    if (version != _layout_version) return _last_applied_height;
    try {
        tk::update_idletasks();
        _resize_tables();
        tk::update_idletasks();
    } catch (const std::exception&) {}
    auto signature = _layout_signature();
    int limit = final ? 5 : 3;
    if (!previous || (signature != *previous && attempt < limit)) {
        std::weak_ptr<ctk::Widget> weak = weak_from_this();
        try {
            _fit_job = tk::after(35, [weak, this, version, final, signature, attempt] {
                if (weak.lock() && exists()) _probe_stable_layout(version, final, signature, attempt + 1);
            });
        } catch (const std::exception&) {
            _fit_job = 0;
        }
        return _last_applied_height;
    }
    return _measure_and_apply_height(version);
}

long PavoMarkdown::measure_text_pixels() {
    long pixels = 0;
    try {
        tk::update_idletasks();
        // Tk estimates the height of lines it has not laid out yet (those outside
        // the visible area); sync lays every line out so the count is exact. A
        // reply still rendering is counted as it stands, estimates and all.
        if (!rendering()) tk::call({tb(), "sync"});
        auto v = tk::call({tb(), "count", "-ypixels", "1.0", "end-1c"});
        pixels = v.empty() ? 0 : v.to_int();
    } catch (const std::exception&) {
        pixels = 0;
    }
    if (pixels <= 0) {
        long lines = 1;
        try {
            std::string idx = tk::call({tb(), "index", "end-1c"}).str();
            lines = std::stol(idx.substr(0, idx.find('.')));
        } catch (const std::exception&) {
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
    } catch (const std::exception&) {
        linespace = 23;
    }
    // Never taller than the view: a reply past the window limit scrolls inside
    // it, and a text window asked to be taller than X11's 16-bit sizes breaks
    // the connection (a pixmap of size 0).
    const long shown = std::min<long>(std::max(1L, pixels), std::max(1, height));
    long lines = std::max(1L, static_cast<long>(std::ceil(static_cast<double>(shown) / linespace)));
    tk::try_call({tb(), "configure", "-height", lines});
    try {
        configure({{"height", height}});
    } catch (const std::exception&) {}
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
    if (auto parent = std::dynamic_pointer_cast<MarkdownMessageView>(master())) {
        try {
            parent->_apply_markdown_height(height, version);
        } catch (const std::exception&) {}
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
        configure({{"height", std::max(38, height)}});
    } catch (const std::exception&) {}
}

void MarkdownMessageView::_fit() {
    try {
        if (markdown && markdown->exists()) markdown->fit_to_content();
    } catch (const std::exception&) {}
}

void MarkdownMessageView::finalize_layout() {
    try {
        if (markdown && markdown->exists()) markdown->finalize_layout();
    } catch (const std::exception&) {}
}

std::shared_ptr<InlineMarkdownMessage> InlineMarkdownMessage::create(const ctk::Parent& master,
                                                                     const std::string& markdown_text) {
    auto view = make<InlineMarkdownMessage>({{"fg_color", std::string("transparent")}, {"corner_radius", 0}}, master);
    view->textbox = ctk::CTkTextbox::create(*view, {{"height", _estimate_height(markdown_text)},
                                                    {"fg_color", std::string(BG)},
                                                    {"text_color", std::string(TEXT)},
                                                    {"border_width", 0},
                                                    {"corner_radius", 0},
                                                    {"font", ctk::Font{FONT, ASSISTANT_BODY_SIZE}},
                                                    {"wrap", std::string("char")},
                                                    {"activate_scrollbars", false}});
    view->textbox->pack({{"fill", "x"}, {"expand", true}});
    const std::string tb = view->textbox->textbox_path();
    tk::call({tb, "configure", "-spacing1", ASSISTANT_LINE_SPACING, "-spacing2", ASSISTANT_LINE_SPACING, "-spacing3",
              ASSISTANT_PARAGRAPH_SPACING});
    auto font = [](std::vector<std::string> styles) {
        return tk::font_description(FONT, -ASSISTANT_BODY_SIZE, styles);
    };
    tk::call({tb, "tag", "configure", "md_bold", "-font", font({"bold"})});
    tk::call({tb, "tag", "configure", "md_italic", "-font", font({"italic"})});
    tk::call({tb, "tag", "configure", "md_strike", "-overstrike", 1, "-foreground", MUTED});
    tk::call(
        {tb, "tag", "configure", "md_code", "-font", font({}), "-foreground", "#FF9ABB", "-background", "#29292E"});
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
    } catch (const std::exception&) {}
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

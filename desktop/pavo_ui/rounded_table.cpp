/*
 * Draws a table on a Tk canvas inside a rounded frame, with a copy button above it and a
 * horizontal scrollbar that appears when the columns do not fit. setup runs once: it cleans the
 * cell texts, measures widths and then heights, builds the widgets and calls _draw_table.
 * Selection rests on one string, _plain_text, whose character offsets link canvas regions and
 * wrapped lines to the text: a mouse position becomes an offset, two offsets make a selection, and
 * that selection is highlighted or copied. Measuring and drawing must wrap with the same fonts and
 * column widths, or texts would outgrow their rows.
 */
#include "pavo_ui/markdown_message.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cmath>

#include "ctk/button.h"
#include "ctk/scrollbar.h"
#include "ctk_markdown/regex.h"
#include "ctk_markdown/text.h"
#include "pavo_ui/palette.h"
#include "tk/commands.h"
#include "tk/fonts.h"
#include "pavo_base/errors.h"

namespace palette = pavo_ui::palette;

namespace pavo_ui::markdown_message {

namespace t = ctk_markdown::text;

// ---- rounded table ----

namespace {
// Keeps the number and order of the cells, so a cleaned row still lines up with its columns.
std::vector<std::string> clean_all(const std::vector<std::string>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(_clean_cell_text(s));
    return out;
}
// Returns the id of the canvas item. Each corner is itself a control point between two points r
// away along the edges. Tk's smoothing pulls the outline inside that corner and leaves the edges
// straight, since their points lie in one line. r is cut to half the shorter side so that opposite
// corners cannot cross, and is at least 1: a 40 by 10 box asked for radius 12 gets 5.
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
    // A job of 0 means none is pending, for the idle callback zeroes it when it runs. Tk is called
    // only while an interpreter exists and on its own thread.
    if (scrollbar_job_ && tk::has_interp() && tk::on_ui_thread()) tk::after_cancel(scrollbar_job_);
}

std::shared_ptr<RoundedMarkdownTable> RoundedMarkdownTable::create(const ctk::Parent& parent,
                                                                   const std::vector<std::string>& h,
                                                                   const std::vector<std::vector<std::string>>& r,
                                                                   int viewport) {
    // Built in two steps because setup calls weak_from_this, which gives a usable pointer only
    // once a shared_ptr owns the table; the constructor is too early for it.
    auto table = make<RoundedMarkdownTable>({{"fg_color", std::string("transparent")}, {"corner_radius", 0}}, parent);
    table->setup(h, r, viewport);
    return table;
}

std::vector<std::u32string> RoundedMarkdownTable::header_cells() const {
    std::vector<std::u32string> out;
    for (const auto& h : headers) out.push_back(t::to_u32(h));
    return out;
}

// Fits a row to the header's width: missing cells come out empty and surplus ones are left out.
// With three headers, a row of two gets an empty third cell. r must be below rows.size(); rows
// itself is not changed.
std::vector<std::u32string> RoundedMarkdownTable::row_cells(std::size_t r) const {
    std::vector<std::u32string> out;
    for (std::size_t c = 0; c < headers.size(); ++c)
        out.push_back(c < rows[r].size() ? t::to_u32(rows[r][c]) : std::u32string());
    return out;
}

void RoundedMarkdownTable::bind_table_tag(const char* tag) {
    // The handlers belong to the tag and not to one table, so they capture no table. Each event
    // finds its own by cutting the last part of the widget's path: ".a.b.canvas" leads to ".a.b".
    auto on = [tag](const char* seq, auto fn) {
        tk::bind(tag, seq, [fn](const tk::Event& e) {
            // The event comes to the table's canvas, a child of the table.
            auto table = std::dynamic_pointer_cast<RoundedMarkdownTable>(
                ctk::Widget::find(e.widget.substr(0, e.widget.rfind('.'))));
            // An event can arrive for a table that is already going away; it is passed on
            // untouched.
            if (!table || !table->exists()) return tk::Flow::Continue;
            return fn(table.get(), e);
        });
    };
    on("<Shift-MouseWheel>", [](RoundedMarkdownTable* s, const tk::Event& e) { return s->_on_horizontal_wheel(e); });
    // X11 delivers a horizontal wheel (and Shift + wheel) as buttons 4 to 7.
    on("<Shift-Button-4>", [](RoundedMarkdownTable* s, const tk::Event& e) {
        tk::Event w = e;
        // One button press is made to look like one wheel notch, so both platforms share
        // _on_horizontal_wheel. A positive delta moves the view to the left.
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
    // Break keeps the canvas's later binding tags from handling the same press or motion as well.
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
    // A key that types, typed while the table holds the keyboard, is the
    // table's: it selects and copies, and types nowhere (the window hands
    // typing elsewhere on to the composer). Tab and the command keys go on.
    on("<KeyPress>", [](RoundedMarkdownTable*, const tk::Event& e) {
        constexpr int kControl = 4, kAlt = 8;
        // Control and Alt combinations go on here. Those bound below do not come this way, because
        // within one tag Tk runs only the most specific binding for an event.
        if (e.state & (kControl | kAlt)) return tk::Flow::Continue;
        // These keys are named because their characters are control codes, which the test for
        // printing characters would let pass.
        if (e.keysym == "BackSpace" || e.keysym == "Return" || e.keysym == "KP_Enter") return tk::Flow::Break;
        // The cast to unsigned matters for UTF-8: the first byte of a non-ASCII character is 0x80
        // or more and would be negative in a signed char, so it would not count as printing.
        const bool prints = !e.chr.empty() && static_cast<unsigned char>(e.chr[0]) >= 0x20 &&
                            static_cast<unsigned char>(e.chr[0]) != 0x7f;
        return prints ? tk::Flow::Break : tk::Flow::Continue;
    });
    on("<Control-a>", key(&RoundedMarkdownTable::_select_all));
    on("<Control-c>", key(&RoundedMarkdownTable::_copy_selection));
    on("<Control-Insert>", key(&RoundedMarkdownTable::_copy_selection));
    on("<<Copy>>", key(&RoundedMarkdownTable::_copy_selection));
    on("<Escape>", key(&RoundedMarkdownTable::_clear_selection));
}

// Must run only once for a table: rows are appended and the canvas name is fixed. The order counts
// too, since the widths need the cell font, the heights need the widths, and _draw_table needs all
// of them and the canvas.
void RoundedMarkdownTable::setup(const std::vector<std::string>& h, const std::vector<std::vector<std::string>>& r,
                                 int viewport) {
    headers = clean_all(h);
    for (const auto& row : r) rows.push_back(clean_all(row));
    // A viewport of 0 means unknown and gives 760; any other value is raised to at least 260, so
    // 200 gives 260.
    viewport_width = std::max(260, viewport == 0 ? 760 : viewport);
    header_font_ =
        std::make_unique<FontMeter>(ctk_markdown::shared_font(palette::FONT, -ASSISTANT_BODY_SIZE, {"bold"}));
    cell_font_ = std::make_unique<FontMeter>(ctk_markdown::shared_font(palette::FONT, -ASSISTANT_BODY_SIZE));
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
    // The callbacks hold a weak pointer and test it before they use the table. A shared pointer in
    // the button's command would close a ring, table to button to command to table, and the table
    // would never be freed.
    std::weak_ptr<ctk::Widget> weak = weak_from_this();
    copy_button = ctk::CTkButton::create(toolbar, {{"text", std::string("复制表格")},
                                                   {"width", 76},
                                                   {"height", 28},
                                                   {"corner_radius", 8},
                                                   {"fg_color", std::string(pavo_ui::palette::BORDER_SOFT)},
                                                   {"hover_color", std::string(TABLE_GRID)},
                                                   {"text_color", std::string(HEADING_3)},
                                                   {"font", palette::font(12)},
                                                   {"command", ctk::Command([weak, this] {
                                                        if (weak.lock()) _copy_table();
                                                    })}});
    copy_button->grid({{"row", 0}, {"column", 0}, {"sticky", "e"}});
    // The canvas has to stay a direct child of the table's own path, because the tag's handlers
    // find the table by removing this last part.
    canvas = path_ + ".canvas";
    // The height given here is the full one; _draw_table limits it to MAX_TABLE_HEIGHT. The canvas
    // takes the focus so that the keys for selecting and copying reach it.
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

    // The table's bindings are one tag's, bound once and put on every
    // table's canvas (kBindTag).
    ctk::Widget::add_bindtag(canvas, kBindTag);
    // The interpreter itself is asked whether the tag has bindings, rather than a static flag, so
    // a new interpreter gets its own set.
    if (tk::call({"bind", kBindTag}).str_list().empty()) bind_table_tag(kBindTag); // once per interpreter

    _draw_table();
    // Put off until Tk is idle because a window that has not been laid out reports a width of 1,
    // which would make every table look too wide.
    scrollbar_job_ = tk::after_idle([weak, this] {
        scrollbar_job_ = 0;
        if (weak.lock() && exists()) _update_scrollbar_visibility();
    });
}

// Each column is as wide as its longest line in the cell font, header included, plus 34, held
// between 112 and 330, or 500 for the last column. A line of 100 pixels gives 134, one of 50 gives
// 112, and one of 600 gives 330, or 500 in the last column. A bold header can be wider than
// measured here; it then wraps, and header_height allows for that.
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
        // 34 is 8 more than the 26 that _wrap_cell_lines takes off for the margins, so a text
        // measured here has some room before it wraps.
        out.push_back(std::max(112, std::min(cap, widest + 34)));
    }
    return out;
}

// Breaks between characters, not words, and gives each piece its offset in the cell's text, which
// is what lets a drawn line be matched to the selection. "ab\ncd" gives "ab" at 0 and "cd" at 3.
// In a column of 112 there are 86 pixels for text: with characters of 20, four fit and the fifth
// starts a new line.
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
        // An empty line still yields a piece, so a blank line keeps its height and an empty cell
        // has one line to place the pointer in.
        if (line.empty()) out.push_back({U"", offset});
        else {
            std::size_t seg_start = 0;
            int seg_width = 0;
            for (std::size_t i = 0; i < line.size(); ++i) {
                int w = std::max(1, font.char_width(line[i]));
                // The test i > seg_start puts at least one character on each line, so a character
                // wider than the column cannot produce empty pieces.
                if (i > seg_start && seg_width + w > available) {
                    out.push_back({std::u32string(line.substr(seg_start, i - seg_start)), offset + seg_start});
                    seg_start = i;
                    seg_width = w;
                } else seg_width += w;
            }
            out.push_back({std::u32string(line.substr(seg_start)), offset + seg_start});
        }
        if (last) break;
        // The extra 1 counts the line break, which belongs to the cell's text but to none of the
        // pieces.
        offset += line.size() + 1;
        begin = nl + 1;
    }
    return out;
}

int RoundedMarkdownTable::_line_count(const std::u32string& text, int width_px, FontMeter& font) {
    return std::max<int>(1, static_cast<int>(_wrap_cell_lines(text, width_px, font).size()));
}

// The tallest cell decides the height: 26 for each line plus 16, but at least min_height. With a
// minimum of 48, one line gives 42 and so 48, two give 68, three give 94. The 26 has to match the
// line step in _draw_table. Cells without a column are not counted.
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

// Rebuilds _plain_text with a tab between cells and a line break between rows, and returns a
// region for each cell with its half-open range in it, still without coordinates. Headers "A",
// "BB" over a row "x", "y" give A 0 to 1, BB 2 to 4, x 5 to 6 and y 7 to 8. Offsets count code
// points, not UTF-8 bytes.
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

// Draws from the back to the front, as later canvas items cover earlier ones: border, ground,
// header, row grounds, grid lines, then texts. On the way it fills _cell_regions and
// _rendered_lines, which the mouse and selection methods read. It clears both first, so indices
// kept from an earlier drawing are void.
void RoundedMarkdownTable::_draw_table() {
    const std::string& c = canvas;
    tk::call({c, "delete", "all"});
    _cell_regions.clear();
    _rendered_lines.clear();
    auto mapped_rows = _build_plain_text_map();
    int x1 = padding, y1 = padding, x2 = x1 + table_width, y2 = y1 + table_height;
    rounded_rectangle(c, x1, y1, x2, y2, radius, TABLE_BORDER);
    // Inset by one pixel, so that the shape beneath shows as a border one pixel wide.
    rounded_rectangle(c, x1 + 1, y1 + 1, x2 - 1, y2 - 1, radius - 1, TABLE_BG);
    // Reaches past the header by the radius, so the rounding at its lower end falls below the
    // header, where the rectangle and then the first row cover it.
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
    // Stops before the last row, whose lower edge is the table's border; the column lines below do
    // the same.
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
        const char* fg = is_header ? HEADING_1 : TEXT;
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
            // Regions and lines refer to each other by index, because pointers into these vectors
            // would break when they grow. This is the place the region will take when it is pushed
            // below.
            std::size_t region_index = _cell_regions.size();
            int vi = 0;
            for (const auto& vl : _wrap_cell_lines(region.text, width, font)) {
                Line line;
                // 13 is half of the 26 that _wrap_cell_lines keeps free, which leaves equal
                // margins left and right.
                line.x = cx + 13;
                line.y = cy + top + vi++ * 26;
                line.text = vl.text;
                line.item = tk::call({c, "create", "text", line.x, line.y, "-anchor", "nw", "-text",
                                      t::to_utf8(vl.text), "-fill", fg, "-font", font.name(), "-tags", "table_text"})
                                .to_int();
                // Adds the piece's offset in its cell to the cell's offset in _plain_text: a piece
                // at 3 in a cell that starts at 5 begins at 8.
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
              "-height", std::min(table_height + padding * 2, MAX_TABLE_HEIGHT)});
    // Deleting all items took the highlight with them; it is drawn anew from the anchor and the
    // current end.
    _redraw_selection();
}

// Puts the two ends in order, as a drag may run backwards: from 9 to 4 gives 4 and 9. Without both
// ends it returns an empty range, which callers recognise by start >= end.
std::pair<std::size_t, std::size_t> RoundedMarkdownTable::_selection_bounds() const {
    if (!_selection_anchor || !_selection_current) return {0, 0};
    return {std::min(*_selection_anchor, *_selection_current), std::max(*_selection_anchor, *_selection_current)};
}

std::string RoundedMarkdownTable::selected_text() const {
    auto [s, e] = _selection_bounds();
    if (s >= e) return "";
    return t::to_utf8(_plain_text.substr(s, e - s));
}

// Cuts the selection to each drawn line and measures the text before both ends to get the pixels.
// For a line covering 5 to 9 and a selection from 7 to 20, it highlights 7 to 9, between the
// widths of the first two and the first four characters. The tabs and breaks between cells lie in
// no line and show nothing.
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
        tk::call({canvas, "create", "rectangle", lx1, line.y, lx2, line.y + line.height + 2, "-fill", SELECTION,
                  "-outline", "", "-tags", "table_selection"});
    }
    // New items land on top and would hide the words; this moves them just under the texts, still
    // above the row grounds.
    tk::call({canvas, "lower", "table_selection", "table_text"});
}

// A width of 0 keeps the one in force; any other is raised to at least 260.
void RoundedMarkdownTable::set_viewport_width(int width) {
    viewport_width = std::max(260, width == 0 ? viewport_width : width);
    // Each fit of the answer's box sizes its tables again, mostly to the
    // width they have: a frame given its -width again asks for its own
    // height too, over the one its rows ask for, until they are laid out
    // anew, and the answer's lines below the table move for that moment.
    for (const std::string& window : {path_, canvas})
        if (tk::call({window, "cget", "-width"}).to_int() != viewport_width)
            tk::call({window, "configure", "-width", viewport_width});
    _update_scrollbar_visibility();
}

// Only records the new width and checks the scrollbar. It sets no size on the frame or canvas,
// which could bring on another Configure event.
void RoundedMarkdownTable::_on_configure(const tk::Event& e) {
    viewport_width = std::max(260, e.width ? e.width : viewport_width);
    _update_scrollbar_visibility();
}

void RoundedMarkdownTable::_update_scrollbar_visibility() {
    int w = static_cast<int>(tk::call({"winfo", "width", canvas}).to_int());
    int visible = std::max(1, w == 0 ? viewport_width : w);
    // Compares the width of the scroll region, padding included, with what the canvas shows.
    if (table_width + padding * 2 > visible) {
        // A bar that was just gridded is not mapped until Tk lays it out, so its manager is
        // checked too, to avoid gridding it twice.
        if (!tk::call({"winfo", "ismapped", scrollbar->path()}).to_bool() && scrollbar->winfo_manager() != "grid")
            scrollbar->grid({{"row", 2}, {"column", 0}, {"sticky", "ew"}, {"padx", 10}, {"pady", ctk::Pad{7, 0}}});
    } else {
        // Unlike forget, remove keeps the grid options. The view then goes back to the left edge,
        // or it could stay scrolled with no bar to move it.
        tk::call({"grid", "remove", scrollbar->path()});
        tk::call({canvas, "xview", "moveto", 0});
    }
}

// Turns 120 of delta into one step of three units, against the sign: 120 scrolls by -3 and -240 by
// 6. A small delta from a fine wheel still moves: 60 rounds to 0 and is raised to one step.
tk::Flow RoundedMarkdownTable::_on_horizontal_wheel(const tk::Event& e) {
    if (e.delta == 0) return tk::Flow::Continue;
    int steps = static_cast<int>(std::nearbyint(e.delta / 120.0)); // halves to even
    if (steps == 0) steps = e.delta > 0 ? 1 : -1;
    tk::call({canvas, "xview", "scroll", -steps * 3, "units"});
    return tk::Flow::Break;
}

// Returns the gap between characters nearest to local_x, by switching at each character's middle.
// With two characters of 10 pixels, 4 gives 0, 5 gives 1 and 15 gives 2, the end of the line.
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

// Maps a point in the window to an offset in _plain_text, in steps: the cell, then the line in it,
// then the character. Points above the table give 0 and points below it the end, so a drag that
// leaves the table selects to that end.
std::size_t RoundedMarkdownTable::_index_from_point(double wx, double wy) {
    // Adds how far the canvas is scrolled, since regions and lines are kept in canvas coordinates.
    double x = tk::call({canvas, "canvasx", wx}).to_double();
    double y = tk::call({canvas, "canvasy", wy}).to_double();
    if (_cell_regions.empty()) return 0;
    if (y <= padding) return 0;
    if (y >= padding + table_height) return _plain_text.size();
    const Region* region = nullptr;
    // Neighbouring cells share an edge and both tests include it, so a point on the edge belongs
    // to the first match, the upper or left cell.
    for (const auto& r : _cell_regions)
        if (r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2) {
            region = &r;
            break;
        }
    if (!region) {
        auto gap = [](double v, int a, int b) {
            return (a <= v && v <= b) ? 0.0 : std::min(std::abs(v - a), std::abs(v - b));
        };
        // Pairs compare by their first part, so the vertical gap decides and the horizontal one
        // only breaks ties. A point to the right of a row has no vertical gap to that row's cells
        // and takes its last column. There is at least one region here, so one is found.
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
        // Below the last line the cell's end is meant, wherever x is. Otherwise the line whose
        // middle is nearest wins, and a point at or above the first line's top keeps the first.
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
        // Bit 1 of the state is Shift. With it and an earlier anchor, the press moves only the
        // other end and so extends the selection.
        bool shift = (e.state & 1) != 0;
        if (!(shift && _selection_anchor)) _selection_anchor = index;
        _selection_current = index;
        _selection_dragging = true;
        _redraw_selection();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a press the table cannot place changes no selection");
    }
}

void RoundedMarkdownTable::_on_select_drag(const tk::Event& e) {
    // Motion counts only after a press on the table. Escape in the middle of a drag ends it, as
    // _clear_selection resets this flag.
    if (!_selection_dragging) return;
    try {
        _selection_current = _index_from_point(e.x, e.y);
        _redraw_selection();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a press the table cannot place changes no selection");
    }
}

void RoundedMarkdownTable::_on_select_end(const tk::Event& e) {
    try {
        if (_selection_dragging) {
            _selection_current = _index_from_point(e.x, e.y);
            _redraw_selection();
        }
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a press the table cannot place changes no selection");
    }
    // Outside the try block, so the drag ends even when the last point could not be placed.
    _selection_dragging = false;
}

// A double press runs this instead of _on_select_start, so no drag begins and the release that
// follows leaves the word selected.
void RoundedMarkdownTable::_on_select_word(const tk::Event& e) {
    try {
        std::size_t index = _index_from_point(e.x, e.y);
        const std::u32string& s = _plain_text;
        if (s.empty()) return;
        // A press past the text gives its length, which is no character's index; the last
        // character is taken instead.
        index = std::min(index, s.size() - 1);
        auto word_char = [](char32_t ch) {
            // Any character beyond ASCII counts as part of a word, so a run of Chinese text is
            // selected whole. The tabs and breaks between cells do not, which keeps a word inside
            // its cell.
            return ch > 127 || ch == U'_' || (ch < 128 && std::isalnum(static_cast<int>(ch)));
        };
        char32_t ch = s[index];
        if (t::is_space(ch) || !word_char(ch)) {
            _selection_anchor = index;
            _selection_current = index + 1;
        } else {
            // In "A\tfoo_1", a press at index 3 widens to 2 and 7, which is "foo_1".
            std::size_t left = index, right = index + 1;
            while (left > 0 && word_char(s[left - 1])) --left;
            while (right < s.size() && word_char(s[right])) ++right;
            _selection_anchor = left;
            _selection_current = right;
        }
        _redraw_selection();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a press the table cannot place changes no selection");
    }
}

void RoundedMarkdownTable::_select_all() {
    _selection_anchor = 0;
    _selection_current = _plain_text.size();
    _redraw_selection();
}

// With the anchor gone as well, the next press with Shift starts a new selection instead of
// extending the old one.
void RoundedMarkdownTable::_clear_selection() {
    _selection_anchor.reset();
    _selection_current.reset();
    _selection_dragging = false;
    _redraw_selection();
}

void RoundedMarkdownTable::_copy_selection() {
    auto [s, e] = _selection_bounds();
    // With nothing selected the clipboard is left as it is.
    if (s >= e) return;
    try {
        // Clearing comes first because append adds to what this program has already put there. The
        // "--" makes a text that starts with a dash count as data, not as an option.
        tk::call({"clipboard", "clear", "-displayof", path_});
        tk::call({"clipboard", "append", "-displayof", path_, "--", t::to_utf8(_plain_text.substr(s, e - s))});
        tk::call({"update", "idletasks"});
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the clipboard keeps what it held");
    }
}

void RoundedMarkdownTable::_copy_table() {
    std::weak_ptr<ctk::Widget> weak = weak_from_this();
    // Runs 1200 ms later, when the table may be gone; weak is tested first because copy_button is
    // itself a member of the table.
    auto restore = [weak, this] {
        if (weak.lock() && copy_button && copy_button->exists())
            copy_button->configure({{"text", std::string("复制表格")}});
    };
    try {
        // Passes the cleaned headers and rows themselves, whatever is selected; the rows are not
        // cut or padded to the header as the drawn ones are.
        _copy_table_to_clipboard(path_, headers, rows);
        copy_button->configure({{"text", std::string("已复制")}});
        tk::after(1200, restore);
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the button tells the copy failed");
        try {
            copy_button->configure({{"text", std::string("复制失败")}});
            tk::after(1200, restore);
        } catch (...) {
            pavo_base::drop_error(std::current_exception(), "a table that went meanwhile has no button to tell it");
        }
    }
}

} // namespace pavo_ui::markdown_message

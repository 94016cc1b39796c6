// The OpenClaw section pages: Env Variables, Tool Permissions and Agents
// Config. They draw stacked panels of rows (wrapped where long, the cursor
// row kept in view) and the health findings of their section; the editing
// of the working copies is in openclaw_sections_keys.cpp.
#include <algorithm>
#include <cmath>
#include <optional>

#include <spdlog/spdlog.h>

#include "cli/base/i18n.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/openclaw.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/widgets.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

namespace brindle::cli::tui::pages::openclaw {

using terminal::Buffer, terminal::Color, terminal::Rect, terminal::Style, terminal::text_width;

using base::i18n::tr;
using navigation::RouteKind;
using openclaw_config::OpenClawWarning;

namespace {

// ---- Panel rows ----

struct Cell1 {
    // The bytes of one UTF-8 character, as PanelRow::cells cut them out of a span.
    std::string cp;
    // Terminal columns, not bytes. PanelRow::cells sets it from text_width, so a wide character
    // counts as more than one column when a line is filled.
    int width = 1;
    Style style;
    // True for the ASCII space alone, which makes that the one place where wrap_cells may end a
    // word.
    bool space = false;
};

// Lays a wrapping row out at width `w` word by word (a word longer than the
// line is broken), keeping the leading spaces; calls `place` per cell with its
// line and column and returns the number of lines.
template <class Place>
int wrap_cells(const std::vector<Cell1>& cells, int w, Place place) {
    // `x` is the next free column of `line`. Both start at 0, and the line count returned is the
    // last line reached plus one, so a row without cells still counts as one line.
    int x = 0, line = 0;
    for (std::size_t i = 0; i < cells.size();) {
        if (cells[i].space) {
            // A space that would cross the edge starts the next line and is itself dropped, so the
            // following word begins at column 0.
            if (x + cells[i].width > w) {
                ++line;
                x = 0;
            } else if (!(x == 0 && line > 0)) {
                place(cells[i], line, x);
                x += cells[i].width;
            }
            ++i;
            continue;
        }
        // Measures the whole word, up to the next space, before placing any of it. Cells of
        // neighbouring spans run together here, so a word made of differently styled spans moves
        // to the next line as one piece.
        std::size_t j = i;
        int word = 0;
        while (j < cells.size() && !cells[j].space) word += cells[j++].width;
        if (x > 0 && x + word > w && word <= w) {
            ++line;
            x = 0;
        }
        for (; i < j; ++i) {
            // Breaks an overlong word between cells. The `x > 0` test lets a cell wider than the
            // line stand at column 0 instead of leaving an empty line before it.
            if (x + cells[i].width > w && x > 0) {
                ++line;
                x = 0;
            }
            place(cells[i], line, x);
            x += cells[i].width;
        }
    }
    return line + 1;
}

// A run of text in one style; a row is drawn as its spans from left to right with nothing between
// them.
struct Span {
    std::string text;
    Style style;
};

// One logical row of a panel. It takes one terminal line unless `wrap` is set, and then as many as
// its spans need at the given width.
struct PanelRow {
    std::string text;
    // What is measured and drawn. A cursor row carries its highlight in these styles, so the
    // drawing code needs no notion of selection beyond scrolling.
    std::vector<Span> spans;
    // False means a single line cut at the right edge; true means the row is laid out by
    // wrap_cells.
    bool wrap = false;

    // Splits the spans into characters, each with the style of its span, so that wrapping can
    // cross span borders without losing the styles.
    std::vector<Cell1> cells() const {
        std::vector<Cell1> out;
        for (std::size_t k = 0; k < spans.size(); ++k) {
            const Span& span = spans[k];
            const std::string& s = span.text;
            for (std::size_t i = 0; i < s.size();) {
                std::size_t len = 1;
                const unsigned char c = static_cast<unsigned char>(s[i]);
                // The lead byte gives the length of a UTF-8 sequence: 0xE4 starts a Chinese
                // character of three bytes, for instance. Bytes below 0xC0 are taken singly, and
                // substr shortens a sequence that the end of the text cuts off.
                if (c >= 0xF0) len = 4;
                else if (c >= 0xE0) len = 3;
                else if (c >= 0xC0) len = 2;
                Cell1 cell{s.substr(i, len), 0, span.style, s[i] == ' '};
                cell.width = text_width(cell.cp);
                out.push_back(std::move(cell));
                i += len;
            }
        }
        return out;
    }
    // Lines needed at width `w`, never less than 1. It runs the same wrap_cells that draw_row
    // uses, so the measured height fits the drawing as long as both are given the same width.
    int height(int w) const {
        if (!wrap || w <= 0) return 1;
        return std::max(1, wrap_cells(cells(), w, [](const Cell1&, int, int) {}));
    }
};

Style with_bg(Style s, Color bg) {
    s.bg = bg;
    return s;
}

// The cursor highlight for field rows in a theme without colours, where a background colour could
// not mark the row.
Style reversed() {
    Style s;
    s.reverse = true;
    return s;
}

// `text` is copied into the row before it is moved into the span; the other order would leave the
// row's own text empty.
PanelRow plain_row(std::string text, Style style, bool wrap) {
    PanelRow r;
    r.text = text;
    r.spans.push_back({std::move(text), style});
    r.wrap = wrap;
    return r;
}

// Headers do not wrap, so each costs one line in every height calculation.
PanelRow section_header_row(const Theme& t, std::string text) {
    return plain_row(std::move(text), t.fg(t.comment, true), false);
}

PanelRow entry_row(const Theme& t, std::string text, bool selected) {
    return plain_row(std::move(text), selected ? t.selected() : Style{}, true);
}

// A leading "+ " becomes a span of its own so that the sign can have the accent colour; any other
// text is one span. When selected, both parts take the selection style.
PanelRow action_row(const Theme& t, const std::string& text, bool selected) {
    PanelRow r;
    r.text = text;
    r.wrap = true;
    auto rest_style = [&] {
        if (selected) return t.selected();
        return t.no_color ? Style{} : t.fg(t.info);
    };
    if (text.starts_with("+ ")) {
        Style plus = selected ? t.selected() : (t.no_color ? Style{{}, {}, true} : t.fg(t.accent, true));
        r.spans.push_back({"+ ", plus});
        r.spans.push_back({text.substr(2), rest_style()});
    } else r.spans.push_back({text, rest_style()});
    return r;
}

// Gives two columns whether or not the row is selected, so a label does not shift sideways when
// the cursor reaches it. In colour the first column is the accent bar; without colour both take
// the row style.
std::vector<Span> marker_spans(const Theme& t, bool selected, Style row_style) {
    if (!selected) return {{" ", {}}, {" ", {}}};
    if (t.no_color) return {{" ", row_style}, {" ", row_style}};
    Style bar;
    bar.bg = t.accent;
    return {{" ", bar}, {" ", row_style}};
}

// Builds "label: value (note)" behind the two marker columns, with the label padded to
// `label_width` so that the values of a panel start in one column. The row does not wrap, so a
// long value is cut at the panel's edge.
PanelRow field_row(const Theme& t, int label_width, const std::string& label, const std::string& value,
                   const std::optional<std::string>& note, bool selected) {
    // Padding is counted in terminal columns, which keeps Chinese labels aligned. The floor of 0
    // matters because a negative number cast to size_t would ask for an enormous string.
    const std::string pad(static_cast<std::size_t>(std::max(0, label_width - text_width(label))), ' ');
    // A note that is blank counts as no note, so no empty parentheses appear.
    const bool has_note = note && !::brindle::text::is_unicode_blank(*note);
    PanelRow r;
    r.text = "  " + label + ":" + pad + " " + value;
    if (has_note) r.text += " (" + *note + ")";
    const Style row_style = t.no_color ? reversed() : with_bg(Style{}, t.surface);
    r.spans = marker_spans(t, selected, row_style);
    // Carries the highlight across each span: in colour the span keeps its foreground and gains
    // the surface background, without colour its own style gives way to reverse video.
    auto style = [&](Style s) {
        if (!selected) return s;
        if (t.no_color) return reversed();
        return with_bg(s, t.surface);
    };
    Style white;
    white.fg = Color::indexed(7);
    if (t.no_color) white = {};
    r.spans.push_back({label, style(white)});
    r.spans.push_back({":", style(white)});
    r.spans.push_back({pad, style({})});
    r.spans.push_back({" ", style({})});
    r.spans.push_back({value, style(t.no_color ? Style{} : t.fg(t.info))});
    if (has_note) {
        r.spans.push_back({" (", style({})});
        r.spans.push_back({*note, style(t.no_color ? Style{} : t.fg(t.comment))});
        r.spans.push_back({")", style(t.no_color ? Style{} : t.fg(t.comment))});
    }
    return r;
}

// Strings are shown without JSON quotes; other values appear as JSON text.
std::string json_value_text(const json::Value& v) {
    return v.is_string() ? v.as_string() : json::to_string(v);
}

// Adds the object as pretty-printed JSON, one entry per line, each indented by two more spaces so
// that it sits under its heading.
void append_json_lines(std::vector<std::string>& out, const json::Object& o) {
    const std::string text = json::to_pretty_string(json::Value(o));
    // Each line is taken by value because a trailing carriage return may be removed from it.
    for (auto line : split_lines(text)) {
        if (line.ends_with('\r')) line.pop_back();
        out.push_back("  " + line);
    }
}

// Copies an ordered map into a JSON object so that fields the forms keep untouched can be printed
// by append_json_lines.
json::Object object_of(const json::OrderedMap<json::Value>& map) {
    json::Object o;
    for (const auto& [k, v] : map) o.insert_or_assign(k, v);
    return o;
}

// Returns the text to show for a model reference and an optional note. A blank reference reads
// "Not set", a known one becomes its label, and an unknown one is shown as it stands with the note
// that it is not configured.
std::pair<std::string, std::optional<std::string>>
model_ref_text(const std::string& ref, const std::vector<data::openclaw::ModelChoice>& choices) {
    if (::brindle::text::is_unicode_blank(ref)) return {tr("Not set", "未设置"), std::nullopt};
    // The comparison is exact and the first match wins, so with duplicate references the earlier
    // choice gives the label.
    for (const auto& c : choices)
        if (c.ref == ref) return {c.label, std::nullopt};
    return {ref, tr("not configured", "供应商未配置")};
}

// Typed text comes first. `stored` counts only while the text is blank, so callers pass it just
// for values that the text field cannot represent.
std::string runtime_value_text(const std::string& text, const std::optional<json::Value>& stored) {
    if (!::brindle::text::is_unicode_blank(text)) return text;
    if (stored) return json::to_string(*stored) + tr(" (preserved non-standard value)", "（已保留的非标准值）");
    return tr("Not set", "未设置");
}

int panel_height(const std::vector<PanelRow>& rows, int w) {
    // Starts at 2 for the top and bottom borders. The sum is a long and is capped at 65535, so
    // many long rows cannot overflow the int returned.
    long sum = 2;
    for (const auto& r : rows) sum += r.height(w);
    return static_cast<int>(std::min<long>(sum, 65535));
}

} // namespace

// Divides the lines between two stacked panels whose wanted heights include their borders. The
// panel that holds the cursor is served first, chosen by `second_priority`, and the results never
// add up to more than `available`; a negative `available` counts as 0.
std::pair<int, int> split_panel_heights(int available, int first, int second, bool second_priority) {
    const int a = std::max(0, available);
    // Three lines are the least useful panel: two borders and one row. A panel that wants less
    // keeps its smaller figure.
    const int m1 = std::min(first, 3), m2 = std::min(second, 3);
    if (a >= first + second) return {first, second};
    // Not even both minimums fit. The priority panel takes its minimum first and the other gets
    // what is left: with 5 lines and minimums of 3 and 3 the split is 3 and 2, and draw_panel
    // draws nothing in an area of 2.
    if (a < m1 + m2) {
        if (second_priority) {
            const int s = std::min(a, m2);
            return {a - s, s};
        }
        const int f = std::min(a, m1);
        return {f, a - f};
    }
    // The priority panel grows as far as it wants while leaving the other its minimum. With 20
    // lines and wishes of 12 and 15, priority on the first gives 12 and 8; priority on the second
    // gives 5 and 15.
    if (!second_priority) {
        const int f = std::min(first, a - m2);
        return {f, std::min(second, a - f)};
    }
    const int s = std::min(second, a - m1);
    return {std::min(first, a - s), s};
}

// Picks the rows to draw as a half-open range [first, last). `panel` is the outer height, borders
// included, and the range contains the selected row whenever there is room for a row at all.
std::pair<std::size_t, std::size_t> visible_row_range(const std::vector<int>& heights, int panel,
                                                      std::optional<std::size_t> selected) {
    const std::size_t n = heights.size();
    if (panel < 3 || n == 0) return {0, 0};
    const long c = panel - 2;
    long total = 0;
    for (int h : heights) total += h;
    if (total <= c) return {0, n};
    // Without a selection, or with one past the end, row 0 is the anchor, so the panel shows its
    // top.
    const std::size_t k = selected && *selected < n ? *selected : 0;
    // A selected row taller than the panel counts as filling it exactly; any row above it then
    // exceeds the space, and the range starts at the selected row.
    long used = std::min<long>(c, heights[k]);
    std::size_t start = 0;
    // Walks upwards from the selected row until the next one no longer fits. With five rows of
    // height 1, a panel of 5 and row 3 selected, three lines are free: rows 2 and 1 fit, row 0
    // does not, so start is 1.
    for (std::size_t i = k; i >= 1; --i) {
        used += heights[i - 1];
        if (used > c) {
            start = i;
            break;
        }
    }
    long run = 0;
    std::size_t end = n;
    // Then fills downwards from `start` with whole rows. In the same example rows 1, 2 and 3 use
    // up the space and the range is {1, 4}.
    for (std::size_t i = start; i < n; ++i) {
        if (run + heights[i] > c) {
            end = i;
            break;
        }
        run += heights[i];
    }
    // Keeps the selected row in the range even when it alone is too tall; draw_panel then cuts it
    // at the bottom.
    return {start, std::max(end, k + 1)};
}

namespace {

// One row into its slot: wrapped word by word when it wraps, else cut.
void draw_row(Buffer& b, Rect slot, const PanelRow& row) {
    if (slot.w <= 0 || slot.h <= 0) return;
    if (!row.wrap) {
        int x = slot.x;
        // Each span continues at the column returned by the previous one, and the slot's right
        // edge limits them all.
        for (const auto& span : row.spans) x = b.put(x, slot.y, span.text, span.style, slot.right());
        return;
    }
    wrap_cells(row.cells(), slot.w, [&](const Cell1& c, int line, int x) {
        // wrap_cells walks the whole row regardless of the slot, so lines below the slot are
        // dropped here; otherwise a cut row would run over the border or the next panel.
        if (line < slot.h) b.put(slot.x + x, slot.y + line, c.cp, c.style, slot.right());
    });
}

void draw_panel(Buffer& b, Rect area, const Theme& t, const std::optional<std::string>& title,
                const std::vector<PanelRow>& rows, std::optional<std::size_t> selected, bool titled, bool emphasised) {
    // Anything smaller than two borders and one inner line or column is left undrawn, which is how
    // a panel squeezed out by split_panel_heights disappears.
    if (area.w < 3 || area.h < 3) return;
    Style border = t.fg(t.dim);
    Style title_style = t.fg(t.comment);
    // Emphasis takes effect only together with `titled`; on its own it leaves the border and title
    // in their normal styles.
    if (titled && emphasised) {
        border = t.no_color ? Style{{}, {}, true} : t.fg(t.dim, true);
        title_style = t.fg(t.comment, true);
    }
    Rect in = frame::block(b, area, "", border);
    // The title is written over the top border, so it costs no line of its own, and it stops
    // before the right corner.
    if (title) b.put(area.x + 1, area.y, *title, title_style, area.right() - 1);
    // Leaves one blank column at the left of the rows. inner_width allows for it, and the two have
    // to change together or the heights measured by callers stop matching.
    Rect body = in.w >= 2 ? Rect{in.x + 1, in.y, in.w - 1, in.h} : in;
    if (rows.empty() || body.w <= 0 || body.h <= 0) return;
    std::vector<int> heights;
    for (const auto& r : rows) heights.push_back(r.height(body.w));
    // `selected` is an index into `rows`, not a screen line, and serves scrolling alone. It has to
    // point at the row that was built with the highlight.
    const auto [first, last] = visible_row_range(heights, area.h, selected);
    int y = body.y;
    for (std::size_t i = first; i < last && y < body.bottom(); ++i) {
        // The last visible row may be taller than the space left and is then cut to it.
        const int h = std::min(heights[i], body.bottom() - y);
        draw_row(b, {body.x, y, body.w, h}, rows[i]);
        y += heights[i];
    }
}

// ---- Warnings ----

std::vector<OpenClawWarning> page_warnings(const PageData& d, RouteKind route) {
    std::vector<OpenClawWarning> out;
    for (const auto& w : d.openclaw_warnings) {
        switch (route) {
            case RouteKind::ConfigOpenClawEnv:
                if (data::openclaw::warning_matches(w, "env.", d.openclaw_config_path)) out.push_back(w);
                break;
            case RouteKind::ConfigOpenClawTools:
                if (w.code == "config_parse_failed" &&
                    data::openclaw::warning_matches(w, "tools.", d.openclaw_config_path))
                    out.push_back(w);
                break;
            default:
                if (w.code == "config_parse_failed" &&
                    data::openclaw::warning_matches(w, "agents.defaults.", d.openclaw_config_path))
                    out.push_back(w);
                break;
        }
    }
    return out;
}

// The heading is the first line, so callers must not ask for lines when there are no warnings;
// render_section checks this first.
std::vector<std::string> warning_lines(const std::vector<OpenClawWarning>& warnings) {
    std::vector<std::string> lines{tr("OpenClaw Health Warnings", "OpenClaw 配置告警")};
    for (const auto& w : warnings) lines.push_back("- " + w.message + (w.path ? " (" + *w.path + ")" : ""));
    return lines;
}

// Measures the lines as wrapping rows. The style plays no part in the height, so an empty one will
// do.
int warnings_height(const std::vector<std::string>& lines, int w) {
    int h = 0;
    for (const auto& l : lines) h += plain_row(l, {}, true).height(w);
    return h;
}

} // namespace

// True when there is no loaded tools section and a warning blocks it. If the section is absent
// without such a warning the result is false, and the page shows a form made from the absent
// value.
bool tools_unparsed(const PageData& d) {
    if (d.openclaw_tools) return false;
    return std::any_of(d.openclaw_warnings.begin(), d.openclaw_warnings.end(), [&](const OpenClawWarning& w) {
        return data::openclaw::warning_blocks(w, "tools", d.openclaw_config_path);
    });
}

// Unlike tools_unparsed, this ignores whether a tools section was loaded: a blocking warning is
// enough.
bool tools_blocked(const PageData& d) {
    return std::any_of(d.openclaw_warnings.begin(), d.openclaw_warnings.end(), [&](const OpenClawWarning& w) {
        return data::openclaw::warning_blocks(w, "tools", d.openclaw_config_path);
    });
}

// The same rule as tools_unparsed, applied to agents.defaults; draw_agents_body then shows a
// message in place of the two panels.
bool agents_unparsed(const PageData& d) {
    if (d.openclaw_agents) return false;
    return std::any_of(d.openclaw_warnings.begin(), d.openclaw_warnings.end(), [&](const OpenClawWarning& w) {
        return data::openclaw::warning_blocks(w, "agents.defaults", d.openclaw_config_path);
    });
}

bool agents_blocked(const PageData& d) {
    return data::openclaw::agents_section_blocked(d.openclaw_warnings, d.openclaw_config_path);
}

namespace {

// ---- Page bodies ----

int inner_width(const Rect& body) {
    return body.w >= 3 ? body.w - 3 : 0;
}

// The page's description on its one row: the first row of the text wrapped at spaces.
void draw_description(Buffer& b, Rect body, const Theme& t, const std::string& text) {
    if (body.h > 0) b.put(body.x, body.y, wrap_words(text, std::max(body.w, 1)).front(), t.fg(t.comment), body.right());
}

void draw_message_box(Buffer& b, Rect body, const Theme& t, const std::string& description,
                      const std::string& message) {
    draw_description(b, body, t, description);
    const int w = inner_width(body);
    const PanelRow row = plain_row(message, Style{}, true);
    // Two lines are added for the borders and one line of the body is kept for the description.
    // The box starts directly under the description, without the blank line the panels leave.
    const int h = std::min(row.height(w) + 2, std::max(0, body.h - 1));
    Rect box{body.x, body.y + 1, body.w, h};
    if (box.w <= 2 || box.h <= 2) return;
    Rect in = frame::block(b, box, "", t.fg(t.comment));
    Rect slot = in.w >= 2 ? Rect{in.x + 1, in.y, in.w - 1, in.h} : in;
    draw_row(b, slot, row);
}

// Prefers the working copy held in the page state, so unsaved edits are what the user sees;
// without one, the form is built afresh from the loaded section on each draw.
data::openclaw::ToolsForm shown_tools(const navigation::App& app, const PageData& d) {
    if (const auto& kept = page_part<data::OpenClawFormsState>(app).tools) return *kept;
    return data::openclaw::tools_form(d.openclaw_tools);
}

// Works as shown_tools does, for the agents form.
data::openclaw::AgentsForm shown_agents(const navigation::App& app, const PageData& d) {
    if (const auto& kept = page_part<data::OpenClawFormsState>(app).agents) return *kept;
    return data::openclaw::agents_form(d.openclaw_agents);
}

// Draws the profile panel above the rule panel. In the form, section 0 is the profile, 1 the allow
// list and 2 the deny list, and `row` is the place within a list, where a row equal to the list's
// size means its "add" line.
void draw_tools_body(Buffer& b, const navigation::App& app, Rect body, const Theme& t) {
    const auto& d = page_data(app);
    const std::string description = tr("Manage tool permissions in openclaw.json (allow/deny lists)",
                                       "管理 openclaw.json 中的工具权限配置（允许/拒绝列表）");
    if (tools_unparsed(d)) {
        draw_message_box(b, body, t, description,
                         tr("The current tools section could not be loaded. Fix the parse warning above before "
                            "editing tool permissions.",
                            "当前 tools 配置无法加载；请先修复上方解析警告，再编辑工具权限。"));
        return;
    }
    const data::openclaw::ToolsForm f = shown_tools(app, d);
    const int w = inner_width(body);
    std::vector<PanelRow> profile;
    // No index means the profile value is not one the application knows; it is then shown
    // literally and marked as unsupported.
    const auto index = data::openclaw::profile_index(f.profile);
    const std::string label = index ? data::openclaw::profile_label(*index)
                                    : f.profile.value_or("") + " (" + tr("unsupported", "不受支持") + ")";
    const std::string word = tr("Profile", "配置档位");
    if (f.section == 0) profile.push_back(plain_row(word + ": " + label, t.selected(), true));
    else {
        PanelRow r;
        r.text = word + ": " + label;
        r.wrap = true;
        r.spans = {{word + ":", t.fg(t.comment, true)}, {" ", {}}, {label, {}}};
        profile.push_back(std::move(r));
    }
    // The explanation needs an actual value to quote, so it is added only when a profile is
    // present but unknown.
    if (!index && f.profile) {
        profile.push_back(
            plain_row(tr("Unsupported tools profile detected", "检测到不受支持的工具配置"), t.fg(t.comment), true));
        profile.push_back(
            plain_row(tr("The current tools.profile value '" + *f.profile +
                             "' is not in the supported OpenClaw list. It will be preserved until you choose a new "
                             "value.",
                         "当前 tools.profile 的值“" + *f.profile +
                             "”不在 OpenClaw 支持列表内。在你手动选择新值之前，它会被保留。"),
                      t.fg(t.dim), true));
    }
    std::vector<PanelRow> rules;
    // The cursor's position among all rule rows, noted just before its row is added, because
    // headers and the separator shift it away from f.row. With two allow entries, the first deny
    // entry has f.row 0 but is row 6 here.
    std::optional<std::size_t> selected_rule;
    rules.push_back(section_header_row(t, tr("Allow List", "允许列表")));
    for (std::size_t i = 0; i < f.allow.size(); ++i) {
        if (f.section == 1 && f.row == i) selected_rule = rules.size();
        rules.push_back(entry_row(t, f.allow[i], f.section == 1 && f.row == i));
    }
    if (f.section == 1 && f.row == f.allow.size()) selected_rule = rules.size();
    rules.push_back(action_row(t, tr("+ Add allow rule", "+ 添加允许规则"), f.section == 1 && f.row == f.allow.size()));
    std::string sep;
    // Makes 256 columns of dashes. The row does not wrap, so the panel's edge trims it to the
    // right length and it stays one line high.
    for (int i = 0; i < 128; ++i) sep += "- ";
    rules.push_back(plain_row(sep, t.fg(t.dim), false));
    rules.push_back(section_header_row(t, tr("Deny List", "拒绝列表")));
    for (std::size_t i = 0; i < f.deny.size(); ++i) {
        if (f.section == 2 && f.row == i) selected_rule = rules.size();
        rules.push_back(entry_row(t, f.deny[i], f.section == 2 && f.row == i));
    }
    if (f.section == 2 && f.row == f.deny.size()) selected_rule = rules.size();
    rules.push_back(action_row(t, tr("+ Add deny rule", "+ 添加拒绝规则"), f.section == 2 && f.row == f.deny.size()));
    // Fields the form does not edit are listed for reading; none of these rows can be selected.
    if (!f.extra.empty()) {
        rules.push_back(section_header_row(t, tr("Preserved extra fields", "保留的其他字段")));
        std::vector<std::string> lines;
        append_json_lines(lines, object_of(f.extra));
        for (auto& l : lines) rules.push_back(plain_row(std::move(l), t.fg(t.comment), true));
    }
    // Two lines go to the description and the blank line under it. The rule panel has priority
    // while the cursor is in either list, otherwise the profile panel does.
    const auto [p, r] = split_panel_heights(body.h - 2, panel_height(profile, w), panel_height(rules, w),
                                            f.section == 1 || f.section == 2);
    draw_description(b, body, t, description);
    draw_panel(b, {body.x, body.y + 2, body.w, p}, t, tr("Permission Profile", "权限档位"), profile,
               f.section == 0 ? std::optional<std::size_t>(0) : std::nullopt, true, false);
    draw_panel(b, {body.x, body.y + 2 + p, body.w, r}, t, tr("Rule Lists", "规则列表"), rules, selected_rule, true,
               true);
}

// The widest label in the language in use, in terminal columns. Both agents panels share it, so
// their values line up across the two boxes. A label added to either panel belongs in this list
// too.
int label_width() {
    int w = 0;
    for (const auto& l : {tr("Default Model", "默认模型"), tr("Fallback Models", "回退模型"),
                          tr("Workspace Path", "工作区路径"), tr("Timeout (seconds)", "超时时间（秒）"),
                          tr("Context Tokens", "上下文 Token 数"), tr("Max Concurrent", "最大并发数")})
        w = std::max(w, text_width(l));
    return w;
}

// True when the field is blank although the file holds something that is neither number nor
// string, such as a boolean or an object. Once the user types anything, the text is no longer
// blank and the stored value stops being shown.
bool non_standard(const std::string& text, const std::optional<json::Value>& stored) {
    return ::brindle::text::is_unicode_blank(text) && stored && !stored->is_number() && !stored->is_string();
}

} // namespace

// Row numbers follow the order in the runtime panel and must agree with field_text and with the
// arrays in agents_runtime_panel. Any number outside 0 to 2 counts as the last field.
std::string field_label(int row) {
    switch (row) {
        case 0: return tr("Workspace Path", "工作区路径");
        case 1: return tr("Timeout (seconds)", "超时时间（秒）");
        case 2: return tr("Context Tokens", "上下文 Token 数");
        default: return tr("Max Concurrent", "最大并发数");
    }
}

// Returns a reference into `f`, so writing through it changes the form itself; it is valid only as
// long as that form lives.
std::string& field_text(data::openclaw::AgentsForm& f, int row) {
    switch (row) {
        case 0: return f.fields.workspace;
        case 1: return f.fields.timeout;
        case 2: return f.fields.context_tokens;
        default: return f.fields.max_concurrent;
    }
}

namespace {

// The rows of a panel and the one selected, if any.
struct Panel {
    std::vector<PanelRow> rows;
    // An index into `rows`, used by draw_panel to scroll; empty when the cursor is in the other
    // panel or on no selectable row.
    std::optional<std::size_t> selected;
};

// The model panel: the default model, the fallbacks, the row that adds one
// (or says none is left) and the fields kept as they are.
Panel agents_model_panel(const data::openclaw::AgentsForm& form,
                         const std::vector<data::openclaw::ModelChoice>& choices, const Theme& t, int lw) {
    const auto& f = form.fields;
    Panel p;
    // These names refer to the members of `p`, so filling them fills the result.
    auto& model = p.rows;
    auto& model_sel = p.selected;
    {
        auto [text, note] = model_ref_text(f.primary_model, choices);
        if (form.section == 0) model_sel = model.size();
        model.push_back(field_row(t, lw, tr("Default Model", "默认模型"), text, note, form.section == 0));
    }
    for (std::size_t i = 0; i < f.fallbacks.size(); ++i) {
        auto [text, note] = model_ref_text(f.fallbacks[i], choices);
        // `row` selects among the fallbacks in section 1; the position in the panel is one higher
        // because the default model comes first.
        const bool sel = form.section == 1 && form.row == i;
        if (sel) model_sel = model.size();
        model.push_back(field_row(t, lw, tr("Fallback Models", "回退模型"), text, note, sel));
    }
    // Spans the label column plus the colon and space that field_row writes, so the "+" starts
    // exactly where the values above it do.
    const std::string indent(static_cast<std::size_t>(lw + 2), ' ');
    if (!data::openclaw::unused_model_choices(form, choices).empty()) {
        // Uses >= so that a row number beyond the last fallback still lands on the "add" row.
        const bool sel = form.section == 1 && form.row >= f.fallbacks.size();
        if (sel) model_sel = model.size();
        const std::string add = tr("Add fallback model", "添加回退模型");
        PanelRow r;
        r.text = "  " + indent + "+ " + add;
        const Style row_style = t.no_color ? reversed() : with_bg(Style{}, t.surface);
        r.spans = marker_spans(t, sel, row_style);
        auto style = [&](Style s) { return !sel ? s : t.no_color ? reversed() : with_bg(s, t.surface); };
        r.spans.push_back({indent, style({})});
        r.spans.push_back({"+ ", style(t.fg(t.accent, true))});
        r.spans.push_back({add, style(t.fg(t.info))});
        model.push_back(std::move(r));
    } else {
        // Not wrapped: the panel's edge cuts it.
        const std::string none = tr("No fallback models available to add", "没有可添加的回退模型了");
        PanelRow r;
        r.text = "  " + indent + none;
        // The two spaces replace the marker columns of selectable rows and keep the text in the
        // value column. This row cannot hold the cursor.
        r.spans = {{"  " + indent, {}}, {none, t.fg(t.comment)}};
        model.push_back(std::move(r));
    }
    if (!f.model_other_keys.empty()) {
        model.push_back(plain_row("", {}, false));
        model.push_back(plain_row(tr("Preserved Fields", "保留字段"), {}, true));
        std::vector<std::string> lines;
        append_json_lines(lines, object_of(f.model_other_keys));
        for (auto& l : lines) model.push_back(plain_row(std::move(l), {}, true));
    }
    return p;
}

// The runtime panel: a legacy timeout's notice, the four parameters and the
// fields kept as they are.
Panel agents_runtime_panel(const data::openclaw::AgentsForm& form, const Theme& t, int lw) {
    const auto& f = form.fields;
    Panel p;
    auto& runtime = p.rows;
    auto& runtime_sel = p.selected;
    // The notice comes first and pushes the parameters down by three rows, which is why the
    // selected index is taken from runtime.size() and not from form.row.
    if (f.legacy_timeout) {
        runtime.push_back(plain_row(tr("Legacy timeout detected", "检测到旧版超时字段"), {}, true));
        runtime.push_back(plain_row(
            "  " + (data::openclaw::has_unmigratable_timeout(form)
                        ? tr("This config still uses agents.defaults.timeout, but the current value cannot be migrated "
                             "automatically. Change it to a number or clear the field before saving.",
                             "当前配置仍在使用 "
                             "agents.defaults.timeout，但该值无法自动迁移。请先改为数字，或清空该字段后再保存。")
                        : tr("This config still uses agents.defaults.timeout. Saving here will migrate it to "
                             "timeoutSeconds.",
                             "当前配置仍在使用 agents.defaults.timeout。保存本页面时会迁移为 timeoutSeconds。")),
            {}, true));
        runtime.push_back(plain_row("", {}, false));
    }
    // Holds a stored value only where it is non-standard and the field is blank; the others are
    // empty, so runtime_value_text shows the text or "Not set". Workspace has no such case. The
    // order matches field_label.
    const std::optional<json::Value> stored[] = {
        std::nullopt, non_standard(f.timeout, f.timeout_seconds_seed) ? f.timeout_seconds_seed : std::nullopt,
        non_standard(f.context_tokens, f.context_tokens_seed) ? f.context_tokens_seed : std::nullopt,
        non_standard(f.max_concurrent, f.max_concurrent_seed) ? f.max_concurrent_seed : std::nullopt};
    const std::string texts[] = {f.workspace, f.timeout, f.context_tokens, f.max_concurrent};
    for (int i = 0; i < 4; ++i) {
        const bool sel = form.section == 2 && form.row == static_cast<std::size_t>(i);
        if (sel) runtime_sel = runtime.size();
        runtime.push_back(
            field_row(t, lw, field_label(i), "[" + runtime_value_text(texts[i], stored[i]) + "]", std::nullopt, sel));
    }
    // One note covers the three numeric parameters, however many of them are non-standard.
    if (stored[1] || stored[2] || stored[3]) {
        runtime.push_back(plain_row("", {}, false));
        runtime.push_back(plain_row(tr("Non-standard runtime values are preserved until you replace them.",
                                       "非标准运行参数会在你替换它们之前保持原样保存。"),
                                    {}, true));
    }
    if (!f.other_keys.empty()) {
        runtime.push_back(plain_row("", {}, false));
        runtime.push_back(plain_row(tr("Preserved Fields", "保留字段"), {}, true));
        std::vector<std::string> lines;
        append_json_lines(lines, object_of(f.other_keys));
        for (auto& l : lines) runtime.push_back(plain_row(std::move(l), {}, true));
    }
    return p;
}

void draw_agents_body(Buffer& b, const navigation::App& app, Rect body, const Theme& t) {
    const auto& d = page_data(app);
    const std::string description =
        tr("Manage agents.defaults in openclaw.json (default model, runtime parameters, etc.)",
           "管理 openclaw.json 中的 agents.defaults 配置（默认模型、运行参数等）");
    const int w = inner_width(body);
    if (agents_unparsed(d)) {
        const PanelRow row =
            plain_row(tr("The current agents.defaults section could not be loaded. Fix the parse "
                         "warning above before editing agents defaults.",
                         "当前 agents.defaults 配置无法加载；请先修复上方解析警告，再编辑 Agents 配置。"),
                      Style{}, true);
        draw_description(b, body, t, description);
        // The panel is as high as the message needs, but not higher than the body below the
        // description and the blank line. It has no title and no selection.
        draw_panel(b, {body.x, body.y + 2, body.w, std::min(panel_height({row}, w), std::max(0, body.h - 2))}, t,
                   std::nullopt, {row}, std::nullopt, false, false);
        return;
    }
    data::openclaw::AgentsForm form = shown_agents(app, d);
    const int lw = label_width();
    const Panel model = agents_model_panel(form, d.model_choices, t, lw);
    const Panel runtime = agents_runtime_panel(form, t, lw);
    // The runtime panel has priority only while the cursor is in section 2; for the default model
    // and the fallbacks the model panel is served first.
    const auto [m, r] =
        split_panel_heights(body.h - 2, panel_height(model.rows, w), panel_height(runtime.rows, w), form.section == 2);
    draw_description(b, body, t, description);
    draw_panel(b, {body.x, body.y + 2, body.w, m}, t, tr("Model Configuration", "模型配置"), model.rows, model.selected,
               false, false);
    draw_panel(b, {body.x, body.y + 2 + m, body.w, r}, t, tr("Runtime Parameters", "运行参数"), runtime.rows,
               runtime.selected, false, false);
}

// Lists the variables in one box without a cursor. There is no scrolling: rows start at the top
// and those that do not fit are cut off.
void draw_env_body(Buffer& b, const navigation::App& app, Rect body, const Theme& t) {
    const auto& d = page_data(app);
    const int w = inner_width(body);
    std::vector<PanelRow> rows;
    int kw = 0;
    // A first pass finds the widest key, so that the second can pad each key and start the values
    // in one column.
    for (const auto& [k, v] : d.openclaw_env) kw = std::max(kw, text_width(k));
    for (const auto& [k, v] : d.openclaw_env) {
        // Values under secret-looking keys are not shown.
        const std::string value = json_value_text(is_sensitive_key(k) ? redact_all(v) : redact_json(v));
        std::string key = k;
        key += std::string(static_cast<std::size_t>(std::max(0, kw - text_width(k))), ' ');
        PanelRow r;
        r.text = "  " + key + "  " + value;
        r.wrap = true;
        // The warning style applies only if the whole displayed value is the redaction mark; a
        // value that merely contains it keeps the normal style.
        r.spans = {
            {"  ", {}}, {key, {}}, {"  ", {}}, {value, value == "[redacted]" ? t.fg(t.warn, t.no_color) : Style{}}};
        rows.push_back(std::move(r));
    }
    // An empty map still gives one row, so the box is drawn with a message instead of being left
    // empty.
    if (rows.empty())
        rows.push_back(
            plain_row("  " + tr("No environment variables configured", "未配置环境变量"), t.fg(t.comment), true));
    draw_description(b, body, t,
                     tr("Manage the environment variable map in openclaw.json; saving writes back to env.vars.",
                        "管理 openclaw.json 中的环境变量映射；保存时会写回 env.vars。"));
    Rect box{body.x, body.y + 2, body.w, std::min(panel_height(rows, w), std::max(0, body.h - 2))};
    if (box.w <= 2 || box.h <= 2) return;
    Rect in = frame::block(b, box, "", t.fg(t.comment));
    Rect slots = in.w >= 2 ? Rect{in.x + 1, in.y, in.w - 1, in.h} : in;
    int y = slots.y;
    for (const auto& r : rows) {
        if (y >= slots.bottom()) break;
        const int h = r.height(slots.w);
        draw_row(b, {slots.x, y, slots.w, std::min(h, slots.bottom() - y)}, r);
        y += h;
    }
}

} // namespace

// Draws the page from top to bottom: key hints, the warnings of the section, then the section's
// body in whatever height remains.
void render_section(Buffer& b, const navigation::App& app, Rect r, const Theme& t) {
    const auto& d = page_data(app);
    const RouteKind route = app.route.kind;
    const std::string title = route == RouteKind::ConfigOpenClawEnv     ? tr("Env Variables", "环境变量")
                              : route == RouteKind::ConfigOpenClawTools ? tr("Tool Permissions", "工具权限")
                                                                        : tr("Agents Config", "Agents 配置");
    Rect in = page_block(b, r, title, app.content_focus, t);
    if (in.h <= 0) return;
    const auto warnings = page_warnings(d, route);
    const auto lines = warnings.empty() ? std::vector<std::string>{} : warning_lines(warnings);
    // Measured at the width the warnings are drawn in below, one column less than the inner area;
    // a different width would let the body overlap them or leave a gap.
    const int wh = warnings.empty() ? 0 : warnings_height(lines, in.w - 1);
    if (app.content_focus) {
        std::vector<Hint> hints;
        const std::string edit = tr("edit", "编辑"), del = tr("delete", "删除"), close = tr("close", "关闭");
        if (route == RouteKind::ConfigOpenClawEnv) hints = {{"Enter", edit}, {"e", edit}, {"Esc", close}};
        else if (route == RouteKind::ConfigOpenClawTools)
            hints = tools_unparsed(d)
                        ? std::vector<Hint>{{"Esc", close}}
                        : std::vector<Hint>{{"Enter", edit}, {"e", edit}, {"Del/Backspace", del}, {"Esc", close}};
        else
            hints = agents_unparsed(d) ? std::vector<Hint>{{"Esc", close}}
                                       : std::vector<Hint>{{"Enter", edit}, {"Del", del}, {"Esc", close}};
        draw_key_hints(b, {in.x, in.y, in.w, 1}, t, hints);
    }
    // The hint line is reserved even when the content has no focus, so the page does not jump when
    // focus changes.
    int y = in.y + 1;
    if (wh > 0) {
        Rect area{in.x, y, in.w, std::min(wh, std::max(0, in.bottom() - y))};
        Rect wa = area.w >= 2 ? Rect{area.x + 1, area.y, area.w - 1, area.h} : area;
        int ly = wa.y;
        for (const auto& l : lines) {
            if (ly >= wa.bottom()) break;
            const PanelRow row = plain_row(l, t.fg(t.warn), true);
            const int h = row.height(wa.w);
            draw_row(b, {wa.x, ly, wa.w, std::min(h, wa.bottom() - ly)}, row);
            ly += h;
        }
        // Advances by the full height of the warnings even if they were cut. Long warnings can
        // therefore use up the page, and the body is then skipped by the height check below.
        y += wh;
        // Env Variables leaves an extra blank line between the warnings and its description.
        if (route == RouteKind::ConfigOpenClawEnv) ++y;
    }
    Rect body{in.x, y, in.w, std::max(0, in.bottom() - y)};
    // Indents the body by one column, in line with the warnings above it, unless that would leave
    // no width.
    if (body.w >= 2) {
        body.x += 1;
        body.w -= 1;
    }
    if (body.h <= 0) return;
    if (route == RouteKind::ConfigOpenClawEnv) draw_env_body(b, app, body, t);
    else if (route == RouteKind::ConfigOpenClawTools) draw_tools_body(b, app, body, t);
    else draw_agents_body(b, app, body, t);
}

} // namespace brindle::cli::tui::pages::openclaw

// The drawing of the OpenClaw Workspace and Daily Memory pages and of
// Hermes' memory page, and the rows of their lists.
#include <algorithm>
#include <ctime>

#include "cli/base/i18n.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/frame/widgets.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "openclaw_config/openclaw_config.h"
#include "text/text.h"
#include "cli/tui/pages/openclaw.h"

namespace brindle::cli::tui::pages::openclaw {

using terminal::Buffer, terminal::Rect, terminal::Style, terminal::text_width;

using base::i18n::tr;
namespace ws = ::brindle::services::openclaw_workspace;
using hermes_config::HermesMemoryKind;

// The list shows the search's results while a search was run, else every file.
bool search_mode(const navigation::App& app) {
    // Goes by the query and not by the hits, so a search that found nothing shows an empty result
    // list instead of falling back to all files.
    return !page_part<data::WorkspacePageState>(app).daily_query.empty();
}

// Must choose its list by the same test as daily_name and render_daily; otherwise the keys would
// count one list while the page draws another.
std::size_t daily_count(const navigation::App& app) {
    return search_mode(app) ? page_part<data::WorkspacePageState>(app).daily_results.size()
                            : page_data(app).daily_files.size();
}

// Does no range check of its own: i must be below daily_count, which the key handler ensures by
// holding the row to n - 1.
std::string daily_name(const navigation::App& app, std::size_t i) {
    return search_mode(app) ? page_part<data::WorkspacePageState>(app).daily_results[i].filename
                            : page_data(app).daily_files[i].filename;
}

std::string memory_label(HermesMemoryKind k) {
    return k == HermesMemoryKind::Memory ? tr("Agent Memory", "Agent 记忆") : tr("User Memory", "用户记忆");
}

namespace {

// Measures in terminal columns and not in bytes, so names with wide characters still line up. A
// text already as wide as asked comes back uncut.
std::string pad_to(std::string s, int width) {
    while (text_width(s) < width) s += ' ';
    return s;
}

// The Chinese form has no plural. In English one file alone takes the singular, so zero reads "0
// files".
std::string files_count(std::size_t n) {
    if (base::i18n::current_language() == base::i18n::Language::Chinese) return std::to_string(n) + " 个文件";
    return n == 1 ? "1 file" : std::to_string(n) + " files";
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "a记" is four
// bytes, two of them continuations, and counts as 2.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Folds each run of white space into one blank. A blank is only remembered when met and written
// before the next visible character, so none is left at either end: " a \n b " becomes "a b".
std::string preview(std::string_view text) {
    std::string out;
    bool space = false;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += static_cast<char>(c);
    }
    // The first 90 characters.
    std::size_t chars = 0, i = 0;
    for (; i < out.size(); ++i) {
        // Stops at the first byte of the 91st character, since chars++ compares before it adds.
        // The cut thus falls between characters and never inside a multi-byte one; a shorter text
        // runs to its end whole.
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && chars++ == 90) break;
    }
    out.resize(i);
    return out.empty() ? "N/A" : out;
}

// The lines of a "  label: value" row wrapped at words to `width`: a long
// path goes on over the next lines, so all of it shows.
std::vector<std::string> field_lines(const std::string& label, const std::string& value, int width) {
    // A width of zero or less is raised to 1, so that the wrapping always has a column to work
    // with.
    return wrap_words("  " + label + ": " + value, std::max(width, 1));
}

// A "label: value" row from `y`, wrapped, on at most `max_rows` lines; the
// lines drawn. Selected, the text is in the selection style.
int field(Buffer& b, int x, int y, int right, const Theme& t, const std::string& label, const std::string& value,
          bool selected, bool dim, int max_rows = 1 << 16) {
    const auto lines = field_lines(label, value, right - x);
    const std::string head = "  " + label + ":";
    int n = 0;
    for (const auto& line : lines) {
        if (n >= max_rows) break;
        const int row = y + n++;
        if (selected) {
            b.put(x, row, line, t.selected(), right);
            continue;
        }
        const Style value_style = dim ? t.fg(t.comment) : Style{};
        // Label and value get separate styles only where the wrapping left the whole label on the
        // first line. In a very narrow box the label itself may be broken, and the line is then
        // drawn in the value's style.
        if (n == 1 && line.starts_with(head)) {
            int px = b.put(x, row, "  ", Style{}, right);
            px = b.put(px, row, head.substr(2), t.fg(t.comment, true), right);
            b.put(px, row, line.substr(head.size()), value_style, right);
        } else b.put(x, row, line, value_style, right);
    }
    // Gives the lines really drawn, after the max_rows limit, so that the caller can move on by
    // that much.
    return n;
}

// "Memory directory: <path>" in `r`, wrapped onto its rows.
void directory_line(Buffer& b, Rect r, const std::string& label, const std::filesystem::path& dir) {
    int y = r.y;
    for (const auto& line : wrap_words(label + ": " + dir.string(), std::max(r.w, 1))) {
        if (y >= r.bottom()) break;
        b.put(r.x, y++, line, Style{}, r.right());
    }
}

} // namespace

// Stacks three parts: the workspace directory, the box of files and the Daily Memory box. The
// heights each would like are worked out first, then cut to the room there is with the focused box
// favoured, and only then is anything drawn.
void render_workspace(Buffer& b, const navigation::App& app, Rect r, const Theme& t) {
    const auto& d = page_data(app);
    const std::size_t sel = page_part<data::WorkspacePageState>(app).index;
    Rect in = page_block(b, r, tr("Workspace Files", "Workspace 文件管理"), app.content_focus, t);
    if (in.h <= 0) return;
    if (app.content_focus)
        draw_key_hints(b, {in.x, in.y, in.w, 1}, t, {{"Enter", tr("open", "打开")}, {"o", tr("open dir", "打开目录")}});
    Rect area{in.x, in.y + 1, in.w, in.h - 1};
    if (area.w >= 2) {
        area.x += 1;
        area.w -= 1;
    }
    if (area.h <= 0) return;
    const int H = area.h;
    // Three columns go to the box's frame and the one-column indent inside it.
    const int text_w = std::max(1, area.w - 3);
    const std::string ws_label = tr("Workspace directory", "工作区目录");
    const std::string mem_label = tr("Memory directory", "记忆目录");
    const std::string mem_dir = (d.workspace_dir / "memory").string();
    const int a = static_cast<int>(field_lines(ws_label, d.workspace_dir.string(), text_w).size());
    const int mem_rows = static_cast<int>(field_lines(mem_label, mem_dir, text_w).size());
    // Nine file rows and two rows of frame.
    const int b_h = 9 + 2;
    // The first daily entry is wrapped to the box's text width.
    std::vector<std::string> entry_rows;
    if (!d.daily_files.empty()) {
        for (const auto& line :
             split_lines("  " + d.daily_files.front().filename + "  " + d.daily_files.front().preview))
            for (auto& row : wrap_words(line, text_w)) entry_rows.push_back(std::move(row));
    }
    // One row for the file count, the wrapped directory and the wrapped first entry, then two rows
    // of frame. The cap keeps the whole at 65535 or less.
    const int c_h = std::min(1 + mem_rows + static_cast<int>(entry_rows.size()), 65535 - 2) + 2;
    const bool daily_focus = sel == 9;
    const int f = daily_focus ? c_h : b_h;
    // The directory gives up lines before the focused box falls below three rows, its frame and
    // one line. With H = 4 and a two-line directory, top is min(2, 4 - 3) = 1.
    const int top = std::min(a, std::max(0, H - std::min(f, 3)));
    int R = H - top, files = 0, daily = 0;
    if (R >= b_h + c_h) {
        files = b_h;
        daily = c_h;
    } else if (R > 0) {
        const int mb = std::min(b_h, 3), mc = std::min(c_h, 3);
        // Without room for both boxes at their least height, the focused one takes all of it and
        // the other stays at 0, which the drawing below skips.
        if (R < mb + mc) (daily_focus ? daily : files) = R;
        else {
            files = mb;
            daily = mc;
            int spare = R - mb - mc;
            // Hands out the spare rows in turn, the focused box first, until they run out or both
            // are full. Take R = 19, wanted heights 11 and 10 and focus on the files: both start
            // at 3, and the 13 spare rows make them 10 and 9. A box that is full leaves the rest
            // to the other.
            while (spare > 0 && (files < b_h || daily < c_h)) {
                int& first = daily_focus ? daily : files;
                int& second = daily_focus ? files : daily;
                const int want_first = daily_focus ? c_h : b_h, want_second = daily_focus ? b_h : c_h;
                if (first < want_first && spare > 0) {
                    ++first;
                    --spare;
                }
                if (second < want_second && spare > 0) {
                    ++second;
                    --spare;
                }
            }
        }
    }
    if (top > 0) field(b, area.x, area.y, area.right(), t, ws_label, d.workspace_dir.string(), false, false, top);
    // A box under three rows would be all frame, so it is left out.
    if (files >= 3) {
        Rect box = frame::block(b, {area.x, area.y + top, area.w, files}, tr("Workspace Files", "Workspace 文件"),
                                t.fg(t.dim, true), Style{});
        Rect rows = box.w >= 2 ? Rect{box.x + 1, box.y, box.w - 1, box.h} : box;
        const int v = files - 2;
        int first = 0;
        if (v < 9) {
            const int k = sel < 9 ? static_cast<int>(sel) + 1 : 1;
            // Scrolls just far enough to show the selected row at the bottom. With v = 4 and sel =
            // 6, k is 7 and first is 3, so rows 3 to 6 show. With Daily Memory selected k is 1 and
            // the list stays at its top.
            first = std::clamp(k, v, 9) - v;
        }
        for (int i = first; i < 9 && i - first < v; ++i) {
            // Where the loaded list is shorter than nine, the built-in name stands in and is shown
            // as missing.
            const auto& [name, exists] = d.workspace_files.size() > static_cast<std::size_t>(i)
                                             ? d.workspace_files[static_cast<std::size_t>(i)]
                                             : std::pair<std::string, bool>{std::string(ws::kWorkspaceFiles[i]), false};
            const int y = rows.y + (i - first);
            const std::string status = exists ? tr("Exists", "已存在") : tr("Missing", "缺失");
            if (static_cast<std::size_t>(i) == sel) {
                b.put(rows.x, y, "  " + pad_to(name, 12) + "  " + status, t.selected(), rows.right());
                continue;
            }
            // Starts two columns in, matching the two blanks that lead the selected line, so a
            // name does not shift when it is selected.
            int x = b.put(rows.x + 2, y, pad_to(name, 12), Style{{}, {}, true}, rows.right());
            b.put(x + 2, y, status, exists ? t.fg(t.ok, true) : t.fg(t.comment), rows.right());
        }
    }
    if (daily >= 3) {
        Rect box = frame::block(b, {area.x, area.y + top + files, area.w, daily}, "Daily Memory", t.fg(t.dim), Style{});
        Rect rows = box.w >= 2 ? Rect{box.x + 1, box.y, box.w - 1, box.h} : box;
        int y = rows.y;
        // Each field returns how many lines it took, and the next one is given only the rows left,
        // so a long path cannot run over the frame.
        y += field(b, rows.x, y, rows.right(), t, "Daily Memory", files_count(d.daily_files.size()), daily_focus, false,
                   rows.bottom() - y);
        if (y < rows.bottom())
            y += field(b, rows.x, y, rows.right(), t, mem_label, mem_dir, false, true, rows.bottom() - y);
        for (const auto& row : entry_rows) {
            if (y >= rows.bottom()) break;
            b.put(rows.x, y++, row, t.fg(t.comment), rows.right());
        }
    }
}

void render_daily(Buffer& b, const navigation::App& app, Rect r, const Theme& t) {
    const auto& d = page_data(app);
    Rect in = page_block(b, r, "Daily Memory", app.content_focus, t);
    if (in.h <= 0) return;
    if (app.content_focus)
        draw_key_hints(b, {in.x, in.y, in.w, 1}, t,
                       {{"Enter", tr("open", "打开")},
                        {"a", tr("create", "新建")},
                        {"d", tr("delete", "删除")},
                        {"o", tr("open dir", "打开目录")}});
    if (in.h >= 2)
        directory_line(b, {in.x + 1, in.y + 1, in.w - 1, std::min(2, in.h - 1)}, tr("Memory directory", "记忆目录"),
                       d.workspace_dir / "memory");
    // The first row is for the key hints and the next two for the directory, so the table starts
    // on the fourth.
    Rect area{in.x + 1, in.y + 3, std::max(0, in.w - 1), in.h - 3};
    if (area.h <= 0) return;
    const bool search = search_mode(app);
    Table table;
    table.widths = {18};
    // Rows come in the order of the list daily_name reads, so the highlighted row is the file the
    // keys act on. A hit without a snippet gets an empty cell.
    if (search)
        for (const auto& h : page_part<data::WorkspacePageState>(app).daily_results)
            table.rows.push_back({h.filename, h.snippet.value_or("")});
    else
        for (const auto& f : d.daily_files) table.rows.push_back({f.filename, f.preview});
    // Returning here also keeps the size() - 1 below from wrapping on an empty table.
    if (table.rows.empty()) {
        b.put(area.x, area.y,
              search ? tr("No matching daily memory files.", "没有匹配的 Daily Memory 文件。")
                     : tr("No daily memory files yet. Press a to create one.", "还没有 Daily Memory 文件。按 a 新建。"),
              t.fg(t.dim), area.right());
        return;
    }
    // Holds the row to the table for drawing alone; the stored row is left as it is.
    table.selected = std::min(page_part<data::WorkspacePageState>(app).daily_index, table.rows.size() - 1);
    draw_table(b, area, t, table);
}

void render_hermes(Buffer& b, const navigation::App& app, Rect r, const Theme& t) {
    const auto& d = page_data(app);
    Rect in = page_block(b, r, tr("Hermes Memory", "Hermes 记忆管理"), app.content_focus, t);
    if (in.h <= 0) return;
    if (app.content_focus)
        draw_key_hints(
            b, {in.x, in.y, in.w, 1}, t,
            {{"Enter", tr("edit", "编辑")}, {"Space/x", tr("toggle", "启用/禁用")}, {"o", tr("open dir", "打开目录")}});
    if (in.h >= 2)
        directory_line(b, {in.x + 1, in.y + 1, in.w - 1, std::min(2, in.h - 1)}, tr("Memory directory", "记忆目录"),
                       d.memory_dir);
    Rect area{in.x + 1, in.y + 3, std::max(0, in.w - 1), in.h - 3};
    Table table;
    table.header = {tr("File", "文件"), tr("Status", "状态"), tr("Usage", "用量"), tr("Preview", "预览")};
    table.header_style = t.fg(t.comment);
    table.clipped = {true}; // the file's label, cut at its column where the page is narrow
    table.last_min = 10;
    const auto& s = d.memory_settings;
    auto on = [](bool v) { return v ? tr("Enabled", "启用") : tr("Disabled", "禁用"); };
    // Usage is characters used over the limit, counted as characters and not bytes, so Chinese
    // text is not counted threefold.
    table.rows.push_back({memory_label(HermesMemoryKind::Memory) + " (MEMORY.md)", on(s.memory_enabled),
                          std::to_string(char_count(d.memory_text)) + "/" + std::to_string(s.memory_char_limit),
                          preview(d.memory_text)});
    table.rows.push_back({memory_label(HermesMemoryKind::User) + " (USER.md)", on(s.user_profile_enabled),
                          std::to_string(char_count(d.user_text)) + "/" + std::to_string(s.user_char_limit),
                          preview(d.user_text)});
    // The File column is as wide as its widest label. Where the page is too
    // narrow for the usual widths, Status and Usage give way first, down to
    // their own widest texts.
    auto widest = [&](std::size_t col) {
        // Starts from the heading, so a column is never narrower than its own title.
        int w = text_width(table.header[col]);
        for (const auto& row : table.rows) w = std::max(w, text_width(row[col]));
        return w;
    };
    const int file_w = widest(0);
    // In English the widest label, "Agent Memory (MEMORY.md)", takes 24 columns, so the usual
    // widths need 24 + 12 + 14 + 3 + 10 = 63. This must be worked out before last_min is lowered
    // below.
    const bool roomy = area.w >= file_w + 12 + 14 + 3 + table.last_min;
    table.widths = {file_w, roomy ? 12 : widest(1), roomy ? 14 : widest(2)};
    // The preview gives way before the file's label is cut.
    if (!roomy) table.last_min = 1;
    table.selected = std::min<std::size_t>(page_part<data::HermesMemoryPageState>(app).index, 1);
    draw_table(b, area, t, table);
}

} // namespace brindle::cli::tui::pages::openclaw

/*
 * Draws the OpenClaw workspace, daily memory and Hermes memory pages, turns their keys into cursor
 * moves or actions, and carries those actions out. Drawing reads the loaded page data and the
 * cursor positions, while key handlers change the cursors or return an action that names what to
 * do. The action functions then read or write through the workspace and config services, open the
 * editor, and reload the data or mark it stale where it may have changed. The daily list depends
 * on shared search state: a non-empty query makes drawing, counting and naming use the search
 * results instead of the files, so they must all make the same test.
 */
#include <algorithm>
#include <ctime>

#include "cli/i18n.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/frame/widgets.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "openclaw_config/openclaw_config.h"
#include "text/text.h"

namespace brindle::cli::tui::pages::openclaw {

using app::RouteKind;
using app::ToastLevel;
using i18n::tr;
namespace ws = ::brindle::services::openclaw_workspace;
using hermes_config::HermesMemoryKind;

namespace {

// Gives callers a page to read even before any data is loaded, so they need no null tests: lists
// are then empty and settings have their defaults. The reference points into the app's own data
// and should not be kept across a reload.
const PageData& page(const app::App& app) {
    static const PageData empty;
    return app.pages && app.pages->data ? *app.pages->data : empty;
}

// The list shows the search's results while a search was run, else every file.
bool search_mode(const app::App& app) {
    // The query decides, not the results, so a search without matches shows an empty result list
    // and does not fall back to all files.
    return !state(app).daily_query.empty();
}

std::size_t daily_count(const app::App& app) {
    return search_mode(app) ? state(app).daily_results.size() : page(app).daily_files.size();
}

// The index is not checked here. Callers must make sure that `i` is below daily_count, which reads
// the same list; the key handler does so by testing for an empty list and clamping its cursor.
std::string daily_name(const app::App& app, std::size_t i) {
    return search_mode(app) ? state(app).daily_results[i].filename : page(app).daily_files[i].filename;
}

// Measures with text_width and not by bytes, so that columns line up for names with multi-byte
// characters. Text already wider than `width` is returned uncut.
std::string pad_to(std::string s, int width) {
    while (text_width(s) < width) s += ' ';
    return s;
}

std::string files_count(std::size_t n) {
    if (i18n::current_language() == i18n::Language::Chinese) return std::to_string(n) + " 个文件";
    return n == 1 ? "1 file" : std::to_string(n) + " files";
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "记忆" takes
// six bytes and counts as 2.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Makes one line out of a text: runs of white space become a single blank, and the result is cut
// to a fixed number of characters. "  a \n b " becomes "a b", and a blank text becomes "N/A".
std::string preview(std::string_view text) {
    std::string out;
    bool space = false;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            // A blank is only remembered here and written before the next visible character.
            // Leading blanks are dropped because `out` is still empty, and trailing ones because
            // no character follows.
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += static_cast<char>(c);
    }
    // The first 90 characters.
    std::size_t chars = 0, i = 0;
    // Only the first byte of a character raises the count, so the loop stops on the first byte of
    // character 91 and the cut never splits a character.
    for (; i < out.size(); ++i) {
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && chars++ == 90) break;
    }
    out.resize(i);
    return out.empty() ? "N/A" : out;
}

std::string memory_label(HermesMemoryKind k) {
    return k == HermesMemoryKind::Memory ? tr("Agent Memory", "Agent 记忆") : tr("User Memory", "用户记忆");
}

// The lines of a "  label: value" row wrapped at words to `width`: a long
// path goes on over the next lines, so all of it shows.
std::vector<std::string> field_lines(const std::string& label, const std::string& value, int width) {
    // On a very narrow screen the caller's width can come out as 0 or less, so the wrap is given
    // at least one column.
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
        // A limit of 0 or less draws nothing and returns 0, so callers can pass whatever room is
        // left.
        if (n >= max_rows) break;
        // `n` is raised here, so below this line it is the number of lines drawn including this
        // one, and `n == 1` means the first.
        const int row = y + n++;
        if (selected) {
            b.put(x, row, line, t.selected(), right);
            continue;
        }
        const Style value_style = dim ? t.fg(t.comment) : Style{};
        // The label gets its own style only if it stands whole on the first line. In a width too
        // small for that it is itself wrapped, and the pieces are drawn in the value's style.
        if (n == 1 && line.starts_with(head)) {
            int px = b.put(x, row, "  ", Style{}, right);
            px = b.put(px, row, head.substr(2), t.fg(t.comment, true), right);
            b.put(px, row, line.substr(head.size()), value_style, right);
        } else b.put(x, row, line, value_style, right);
    }
    return n;
}

// "Memory directory: <path>" in `r`, wrapped onto its rows.
void directory_line(Buffer& b, Rect r, const std::string& label, const std::filesystem::path& dir) {
    int y = r.y;
    for (const auto& line : wrap_words(label + ": " + dir.string(), std::max(r.w, 1))) {
        // Rows that do not fit are left out, so a long path is cut at the end of the rectangle
        // instead of running into what is below.
        if (y >= r.bottom()) break;
        b.put(r.x, y++, line, Style{}, r.right());
    }
}

} // namespace

// Stacks three parts: the directory row, the box of files and the daily memory box. Their heights
// are worked out first from the wrapped text, then cut to the room there is, with the focused box
// served first, and only then is anything drawn.
void render_workspace(Buffer& b, const app::App& app, Rect r, const Theme& t) {
    const auto& d = page(app);
    // Positions 0 to 8 are the workspace files and 9 is the daily memory box.
    const std::size_t sel = app.pages ? app.pages->workspace_index : 0;
    Rect in = page_block(b, r, tr("Workspace Files", "Workspace 文件管理"), app.content_focus, t);
    if (in.h <= 0) return;
    if (app.content_focus)
        draw_key_hints(b, {in.x, in.y, in.w, 1}, t, {{"Enter", tr("open", "打开")}, {"o", tr("open dir", "打开目录")}});
    // The first row is kept for the key hints even without focus, so the content does not jump
    // when the focus changes.
    Rect area{in.x, in.y + 1, in.w, in.h - 1};
    if (area.w >= 2) {
        area.x += 1;
        area.w -= 1;
    }
    if (area.h <= 0) return;
    const int H = area.h;
    // Three columns go to the two borders of a box and the blank column before its text.
    const int text_w = std::max(1, area.w - 3);
    const std::string ws_label = tr("Workspace directory", "工作区目录");
    const std::string mem_label = tr("Memory directory", "记忆目录");
    const std::string mem_dir = (d.workspace_dir / "memory").string();
    const int a = static_cast<int>(field_lines(ws_label, d.workspace_dir.string(), text_w).size());
    const int mem_rows = static_cast<int>(field_lines(mem_label, mem_dir, text_w).size());
    // Nine files and the two border rows.
    const int b_h = 9 + 2;
    // The first daily entry is wrapped to the box's text width.
    std::vector<std::string> entry_rows;
    // Wrapped before the layout, because the height the daily box asks for depends on how many
    // rows this takes.
    if (!d.daily_files.empty()) {
        for (const auto& line :
             split_lines("  " + d.daily_files.front().filename + "  " + d.daily_files.front().preview))
            for (auto& row : wrap_words(line, text_w)) entry_rows.push_back(std::move(row));
    }
    // One row for the file count, the rows of the directory and the entry, and two borders. With a
    // one-row directory and a two-row entry this is 1 + 1 + 2 + 2 = 6.
    const int c_h = std::min(1 + mem_rows + static_cast<int>(entry_rows.size()), 65535 - 2) + 2;
    const bool daily_focus = sel == 9;
    const int f = daily_focus ? c_h : b_h;
    // The directory row gives way when space is short, so that the focused box keeps three rows,
    // enough for its borders and one line. With H = 4 and a = 2 it gets min(2, 4 - 3) = 1 row.
    const int top = std::min(a, std::max(0, H - std::min(f, 3)));
    int R = H - top, files = 0, daily = 0;
    if (R >= b_h + c_h) {
        files = b_h;
        daily = c_h;
    } else if (R > 0) {
        const int mb = std::min(b_h, 3), mc = std::min(c_h, 3);
        // There is no room for two boxes of the smallest size, so the focused one takes everything
        // and the other is not drawn.
        if (R < mb + mc) (daily_focus ? daily : files) = R;
        else {
            files = mb;
            daily = mc;
            int spare = R - mb - mc;
            // Deals out the spare rows one at a time, the focused box first, until none are left.
            // With R = 11, b_h = 11 and c_h = 6, both start at 3 and 5 rows are spare; with a file
            // selected the files box ends at 6 and the daily box at 5.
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
    // Below three rows the borders would leave no line for text, so the box is skipped.
    if (files >= 3) {
        Rect box = ui::block(b, {area.x, area.y + top, area.w, files}, tr("Workspace Files", "Workspace 文件"),
                             t.fg(t.dim, true), Style{});
        Rect rows = box.w >= 2 ? Rect{box.x + 1, box.y, box.w - 1, box.h} : box;
        const int v = files - 2;
        int first = 0;
        if (v < 9) {
            const int k = sel < 9 ? static_cast<int>(sel) + 1 : 1;
            // Scrolls just far enough for the selected file to be the last visible row. With v = 4
            // and sel = 6, k is 7 and first is 3, so files 3 to 6 show. A selection within the
            // first v rows, or on the daily box, gives 0.
            first = std::clamp(k, v, 9) - v;
        }
        for (int i = first; i < 9 && i - first < v; ++i) {
            // Until the data is loaded the list can be shorter than nine, so the fixed name is
            // shown as missing instead of reading past the end.
            const auto& [name, exists] = d.workspace_files.size() > static_cast<std::size_t>(i)
                                             ? d.workspace_files[static_cast<std::size_t>(i)]
                                             : std::pair<std::string, bool>{std::string(ws::kWorkspaceFiles[i]), false};
            const int y = rows.y + (i - first);
            const std::string status = exists ? tr("Exists", "已存在") : tr("Missing", "缺失");
            if (static_cast<std::size_t>(i) == sel) {
                // Drawn as one string so that the highlight covers the gaps as well. Its spacing
                // has to match the two puts below, or the text would shift when the selection
                // moves.
                b.put(rows.x, y, "  " + pad_to(name, 12) + "  " + status, t.selected(), rows.right());
                continue;
            }
            int x = b.put(rows.x + 2, y, pad_to(name, 12), Style{{}, {}, true}, rows.right());
            b.put(x + 2, y, status, exists ? t.fg(t.ok, true) : t.fg(t.comment), rows.right());
        }
    }
    if (daily >= 3) {
        // Placed by the height given to the files box, which is 0 when that box is left out, so
        // this one then moves up.
        Rect box = ui::block(b, {area.x, area.y + top + files, area.w, daily}, "Daily Memory", t.fg(t.dim), Style{});
        Rect rows = box.w >= 2 ? Rect{box.x + 1, box.y, box.w - 1, box.h} : box;
        int y = rows.y;
        // Each field returns the rows it used, which moves `y` on, and is limited to the rows left
        // in the box.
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

void render_daily(Buffer& b, const app::App& app, Rect r, const Theme& t) {
    const auto& d = page(app);
    Rect in = page_block(b, r, "Daily Memory", app.content_focus, t);
    if (in.h <= 0) return;
    if (app.content_focus)
        draw_key_hints(b, {in.x, in.y, in.w, 1}, t,
                       {{"Enter", tr("open", "打开")},
                        {"a", tr("create", "新建")},
                        {"d", tr("delete", "删除")},
                        {"o", tr("open dir", "打开目录")}});
    // The directory gets at most two rows and the table starts at row 3 in any case, so a long
    // path is cut and does not push the table down.
    if (in.h >= 2)
        directory_line(b, {in.x + 1, in.y + 1, in.w - 1, std::min(2, in.h - 1)}, tr("Memory directory", "记忆目录"),
                       d.workspace_dir / "memory");
    Rect area{in.x + 1, in.y + 3, std::max(0, in.w - 1), in.h - 3};
    if (area.h <= 0) return;
    const bool search = search_mode(app);
    Table table;
    table.widths = {18};
    if (search)
        for (const auto& h : state(app).daily_results) table.rows.push_back({h.filename, h.snippet.value_or("")});
    else
        for (const auto& f : d.daily_files) table.rows.push_back({f.filename, f.preview});
    // Leaves before the clamp below, where size() - 1 on an empty table would wrap round to a huge
    // index.
    if (table.rows.empty()) {
        b.put(area.x, area.y,
              search ? tr("No matching daily memory files.", "没有匹配的 Daily Memory 文件。")
                     : tr("No daily memory files yet. Press a to create one.", "还没有 Daily Memory 文件。按 a 新建。"),
              t.fg(t.dim), area.right());
        return;
    }
    // The stored cursor may point past the end if the list has become shorter since it was set, so
    // it is clamped for drawing.
    table.selected = std::min(app.pages ? app.pages->daily_index : 0, table.rows.size() - 1);
    draw_table(b, area, t, table);
}

void render_hermes(Buffer& b, const app::App& app, Rect r, const Theme& t) {
    const auto& d = page(app);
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
    table.widths = {18, 12, 14};
    table.clipped = {true}; // the file's label, cut at its column
    table.last_min = 10;
    const auto& s = d.memory_settings;
    auto on = [](bool v) { return v ? tr("Enabled", "启用") : tr("Disabled", "禁用"); };
    // Usage is counted in characters, not bytes, against the limit from the settings. It is only
    // shown here, and a text over the limit is displayed like any other.
    table.rows.push_back({memory_label(HermesMemoryKind::Memory) + " (MEMORY.md)", on(s.memory_enabled),
                          std::to_string(char_count(d.memory_text)) + "/" + std::to_string(s.memory_char_limit),
                          preview(d.memory_text)});
    table.rows.push_back({memory_label(HermesMemoryKind::User) + " (USER.md)", on(s.user_profile_enabled),
                          std::to_string(char_count(d.user_text)) + "/" + std::to_string(s.user_char_limit),
                          preview(d.user_text)});
    // The table has exactly two rows, so 1 is the last valid position.
    table.selected = std::min<std::size_t>(app.pages ? app.pages->memory_index : 0, 1);
    draw_table(b, area, t, table);
}

// ---- Actions ----

error::Status open_workspace_file(app::App& app, const std::string& name) {
    // Reading can succeed without yielding a text; the editor then opens empty, so a file listed
    // as missing can be started from here. Only a real read error is returned.
    auto text = ws::read_workspace_file(name);
    if (!text)
        return std::unexpected(error::message_error(tr("Failed to open workspace file ", "打开 Workspace 文件失败 ") +
                                                    name + ": " + text.error()));
    open_editor(app, tr("Edit Workspace File: ", "编辑 Workspace 文件: ") + name, text->value_or(""),
                EditorTarget::OpenClawWorkspaceFile, name);
    return {};
}

error::Status open_daily_memory(app::App& app, const std::string& name) {
    auto text = ws::read_daily_memory_file(name);
    if (!text)
        return std::unexpected(error::message_error(tr("Failed to open daily memory ", "打开 Daily Memory 失败 ") +
                                                    name + ": " + text.error()));
    // The name goes along as the submit's id, so the save path knows which daily file the text is
    // for.
    open_editor(app, tr("Edit Daily Memory: ", "编辑 Daily Memory: ") + name, text->value_or(""),
                EditorTarget::OpenClawDailyMemory, name);
    return {};
}

error::Status delete_daily_memory(ActionContext& ctx, const std::string& name) {
    if (auto ok = ws::delete_daily_memory_file(name); !ok)
        return std::unexpected(error::message_error(tr("Failed to delete daily memory ", "删除 Daily Memory 失败 ") +
                                                    name + ": " + ok.error()));
    // The toast comes before the refresh, because the file is gone by now whether or not the list
    // can be read again. An error returned after this point is about the refresh and not the
    // deletion.
    ctx.app.push_toast(tr("Deleted daily memory: ", "已删除 Daily Memory: ") + name, ToastLevel::Success);
    if (auto ok = refresh_workspace_state(ctx); !ok)
        return std::unexpected(
            error::message_error(tr("Failed to refresh daily memory list: ", "刷新 Daily Memory 列表失败: ") +
                                 cli::i18n::error_shown(ok.error())));
    return {};
}

error::Status search_daily_memory(app::App& app, const std::string& query) {
    auto& s = state(app);
    // A query of nothing but blanks becomes empty, which ends the search and brings back the full
    // list.
    s.daily_query = text::trimmed(query);
    if (s.daily_query.empty()) {
        s.daily_results.clear();
        s.daily_index = 0;
        return {};
    }
    auto hits = ws::search_daily_memory(s.daily_query);
    if (!hits)
        return std::unexpected(
            error::message_error(tr("Failed to search daily memory: ", "搜索 Daily Memory 失败: ") + hits.error()));
    s.daily_results = std::move(*hits);
    // A new search starts at its first hit, whereas refresh_daily_memory_search keeps the cursor
    // where it was.
    s.daily_index = 0;
    return {};
}

// Runs the current query again after files may have changed. Without a query there is nothing to
// search, and leftover results are dropped.
error::Status refresh_daily_memory_search(app::App& app) {
    auto& s = state(app);
    if (s.daily_query.empty()) {
        s.daily_results.clear();
        s.daily_index = 0;
        return {};
    }
    auto hits = ws::search_daily_memory(s.daily_query);
    if (!hits) return std::unexpected(error::message_error(hits.error()));
    s.daily_results = std::move(*hits);
    // Keeps the cursor within the new results: at 5 with three hits left it moves to 2. The empty
    // case is apart because size() - 1 would wrap round.
    s.daily_index = s.daily_results.empty() ? 0 : std::min(s.daily_index, s.daily_results.size() - 1);
    return {};
}

error::Status open_workspace_directory(app::App& app, const std::string& sub) {
    // A directory that cannot be opened is told by a toast and the function still returns success,
    // so the failure is not reported a second time by the caller.
    if (auto ok = ws::open_workspace_directory(sub); !ok) {
        app.push_toast((sub == "memory" ? tr("Failed to open memory directory: ", "打开 Memory 目录失败: ")
                                        : tr("Failed to open workspace directory: ", "打开 Workspace 目录失败: ")) +
                           ok.error(),
                       ToastLevel::Error);
        return {};
    }
    // Files can be changed in the opened directory, so the page data is marked stale and the
    // search, which keeps its own results, is run again.
    mark_stale(app);
    if (auto ok = refresh_daily_memory_search(app); !ok)
        return std::unexpected(
            error::message_error(tr("Failed to refresh daily memory list: ", "刷新 Daily Memory 列表失败: ") +
                                 cli::i18n::error_shown(ok.error())));
    return {};
}

error::Status edit_hermes_memory(app::App& app, HermesMemoryKind kind) {
    auto text = hermes_config::read_memory_file(kind);
    if (!text) return std::unexpected(text.error());
    // There is no file name to pass, since the target itself says which of the two memories is
    // edited.
    open_editor(app, tr("Edit ", "编辑 ") + memory_label(kind), *text,
                kind == HermesMemoryKind::Memory ? EditorTarget::HermesMemoryAgent : EditorTarget::HermesMemoryUser,
                "");
    return {};
}

// `enabled` is the state wanted, not a request to flip. The data is reloaded afterwards, because
// the status column is drawn from the loaded settings.
error::Status toggle_hermes_memory(ActionContext& ctx, HermesMemoryKind kind, bool enabled) {
    if (auto ok = hermes_config::set_memory_enabled(kind, enabled); !ok) return std::unexpected(ok.error());
    ctx.app.push_toast((enabled ? tr("Enabled ", "已启用 ") : tr("Disabled ", "已禁用 ")) + memory_label(kind),
                       ToastLevel::Success);
    return reload_current_data(ctx);
}

error::Status open_hermes_directory(ActionContext& ctx) {
    auto& app = ctx.app;
    const auto dir = hermes_config::get_memories_dir();
    std::error_code ec;
    // Makes the directory first, so that opening it also works before any memory was written. A
    // directory that already exists is not an error.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(error::core_error_io(dir, ec));
    // A file manager that cannot show it is said; the page reloads either way.
    if (auto why = open_folder(dir))
        app.push_toast(tr("Failed to open memory directory: ", "打开记忆目录失败: ") + *why, ToastLevel::Error);
    return reload_current_data(ctx);
}

// Checks the text in two steps before anything is written: it must parse as JSON and then fit the
// env config. A failure returns early, so the stored config stays as it was and the page is not
// marked stale.
error::Status save_env(app::App& app, const std::string& text) {
    auto invalid = [](const std::string& why) {
        return std::unexpected(error::message_error(tr("Invalid JSON: ", "JSON 无效：") + why));
    };
    auto v = json::parse(text);
    if (!v) return invalid(v.error().message);
    // Well-formed JSON of the wrong shape is caught here and reported with the same "Invalid JSON"
    // prefix as a syntax error.
    auto env = json::from_value<core::OpenClawEnvConfig>(*v);
    if (!env) return invalid(env.error().message);
    auto out = openclaw_config::set_env_config(*env);
    if (!out) return std::unexpected(out.error());
    app.push_toast(tr("Saved Env Variables", "已保存 环境变量"), ToastLevel::Success);
    mark_stale(app);
    return {};
}

app::Action handle_env_key(app::App& app, const KeyEvent& key) {
    if (key.code != KeyCode::Enter && !key.is_char('e')) return {};
    json::Object o;
    // The editor starts from the loaded page data and does not read the config file again, so it
    // shows what the page shows.
    for (const auto& [k, v] : page(app).openclaw_env) o.insert_or_assign(k, v);
    open_editor(app, tr("Edit Env Variables (JSON)", "编辑环境变量 (JSON)"),
                json::to_pretty_string(json::Value(std::move(o))), EditorTarget::OpenClawEnv, "");
    return {};
}

// ---- Keys ----

namespace {

// The memory a Hermes action is about travels as its number: 0 agent, 1 user.
app::Action memory_action(app::ActionKind kind, HermesMemoryKind memory) {
    app::Action a = make_action(kind, {});
    // The editor's submit numbers the two memories in the same way, so a change here has to be
    // made in open_editor as well.
    a.number = memory == HermesMemoryKind::User ? 1 : 0;
    return a;
}

} // namespace

// A key that cannot act, such as Up on the first row, matches no branch and gives an empty action.
app::Action handle_workspace_key(app::App& app, const KeyEvent& key) {
    auto& s = state(app);
    if (key.code == KeyCode::Up && s.workspace_index > 0) --s.workspace_index;
    else if (key.code == KeyCode::Down && s.workspace_index < 9) ++s.workspace_index;
    else if (key.code == KeyCode::Enter || key.is_char('e')) {
        // Position 9 is no file but the way to the daily memory page. It has to be handled before
        // the lookup below, whose names end at index 8.
        if (s.workspace_index == 9) {
            app.navigate({RouteKind::ConfigOpenClawDailyMemory});
            return {};
        }
        return make_action(app::ActionKind::OpenWorkspaceFile, {std::string(ws::kWorkspaceFiles[s.workspace_index])});
    } else if (key.is_char('o')) return make_action(app::ActionKind::OpenWorkspaceDirectory, {""});
    return {};
}

app::Action handle_daily_key(app::App& app, const KeyEvent& key) {
    auto& s = state(app);
    const std::size_t n = daily_count(app);
    // Written as index + 1 < n and not index < n - 1, because n is unsigned and the subtraction
    // would wrap round for an empty list.
    if (key.code == KeyCode::Up && s.daily_index > 0) --s.daily_index;
    else if (key.code == KeyCode::Down && s.daily_index + 1 < n) ++s.daily_index;
    else if ((key.code == KeyCode::Enter || key.is_char('e')) && n > 0)
        return make_action(app::ActionKind::OpenDailyMemory, {daily_name(app, std::min(s.daily_index, n - 1))});
    else if (key.is_char('o')) return make_action(app::ActionKind::OpenWorkspaceDirectory, {"memory"});
    else if (key.is_char('a')) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        // Fills a local struct, unlike localtime, which returns a shared one. The suggested name
        // is today's local date with ".md", 13 characters for a four-digit year, so it fits the
        // buffer with room to spare.
        localtime_r(&now, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d.md", &tm);
        return ask_daily_memory_name(app, buf);
    } else if (key.is_char('d') && n > 0) {
        // The cursor is clamped as in the drawing, so the file asked about is the one shown as
        // selected. The raw name goes into the arguments, while the question shows a prepared form
        // of it.
        const std::string name = daily_name(app, std::min(s.daily_index, n - 1));
        return confirm(app, confirm_kind::DeleteDailyMemory, tr("Delete Daily Memory", "删除 Daily Memory"),
                       i18n::texts::confirm_delete(question_text(name)), {name});
    }
    return {};
}

app::Action handle_hermes_key(app::App& app, const KeyEvent& key) {
    auto& s = state(app);
    // Taken from the cursor before the key is looked at; the two branches that move the cursor do
    // not use it.
    const auto kind = s.memory_index == 0 ? HermesMemoryKind::Memory : HermesMemoryKind::User;
    if (key.code == KeyCode::Up) s.memory_index = 0;
    else if (key.code == KeyCode::Down) s.memory_index = 1;
    else if (key.code == KeyCode::Enter || key.is_char('e'))
        return memory_action(app::ActionKind::EditHermesMemory, kind);
    else if (key.is_char(' ') || key.is_char('x')) {
        const auto& st = page(app).memory_settings;
        const bool on = kind == HermesMemoryKind::Memory ? st.memory_enabled : st.user_profile_enabled;
        auto a = memory_action(app::ActionKind::SetHermesMemoryEnabled, kind);
        // Asks for the opposite of the state the page shows. As the action carries the wanted
        // state, carrying it out twice has the same effect as once.
        a.flag = !on;
        return a;
    } else if (key.is_char('o')) return make_action(app::ActionKind::OpenHermesMemoryDirectory, {});
    return {};
}

} // namespace brindle::cli::tui::pages::openclaw

/*
 * Draws the two-panel Sessions page, turns its keys into actions, and keeps the lists loaded
 * through a sender. A key handler returns an action whose arguments `load_messages` or
 * `delete_session` unpack by position; these record a request id in the shared `SessionsState` and
 * send a `Request`. `carry_out` does the work without touching the app, and `apply` folds the
 * `Response` back in, dropping lists and messages whose id is no longer the awaited one. The
 * session selection is a position among the filtered rows, while the message selection is an index
 * into the unfiltered messages, so the two are checked differently.
 */
#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "cli/base/i18n.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/frame/widgets.h"
#include "core/enums.h"
#include "text/text.h"
#include "text/clock.h"
#include "cli/tui/data/pages_state.h"
#include "cli/tui/navigation/app.h"

namespace brindle::cli::tui::navigation {
// The Sessions page's lists, requests and search are its own.
template <>
struct PagePart<data::SessionsState> : PageReach<data::SessionsState> {};
} // namespace brindle::cli::tui::navigation

namespace brindle::cli::tui::pages {

using terminal::Buffer, terminal::KeyCode, terminal::KeyEvent, terminal::kShift, terminal::Rect, terminal::Style,
    terminal::text_width;
namespace sessions {

using base::i18n::tr;
using services::session_manager::SessionMessage, services::session_manager::SessionMeta;

namespace {

using text::trimmed;

// Trailing separators of both kinds go first, so "/home/proj/" and "C:\work\proj\" both give
// "proj". A blank path or a bare "/" gives an empty string rather than nullopt, which is why
// callers test for both.
std::optional<std::string> folder_name(const std::optional<std::string>& dir) {
    if (!dir) return std::nullopt;
    std::string d = trimmed(*dir);
    while (!d.empty() && (d.back() == '/' || d.back() == '\\')) d.pop_back();
    auto slash = d.find_last_of("/\\");
    return slash == std::string::npos ? d : d.substr(slash + 1);
}

// Falls back from a non-blank title to the folder's name, then to the first eight bytes of the id;
// a shorter id is used whole. The title is returned untrimmed and may still hold line breaks,
// which the list flattens itself.
std::string session_title(const SessionMeta& s) {
    if (s.title && !trimmed(*s.title).empty()) return *s.title;
    if (auto f = folder_name(s.project_dir); f && !f->empty()) return *f;
    return s.session_id.substr(0, 8);
}

// Whether `text` holds `needle` (already lower-cased), ASCII letters compared
// without case; no copy of the text is made.
bool contains_folded(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    // Both sizes are unsigned, so a needle longer than the text is turned away first; the loop
    // bound adds the needle's size instead of subtracting it for the same reason.
    if (needle.size() > text.size()) return false;
    // The cast to unsigned char is needed because `std::tolower` is undefined for negative values,
    // which the bytes of UTF-8 text can be where char is signed. Only the text is lowered here: a
    // needle with a capital in it would never match.
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// An absent text does not match even an empty needle, unlike an empty text that is present.
bool optional_contains(const std::optional<std::string>& text, std::string_view needle) {
    return text && contains_folded(*text, needle);
}

// A folder or file is found by its whole path or, failing that, by its last
// part; a blank path matches nothing.
bool path_matches(const std::optional<std::string>& path, std::string_view needle) {
    if (!path || trimmed(*path).empty()) return false;
    if (contains_folded(*path, needle)) return true;
    const auto slash = path->find_last_of("/\\");
    return slash != std::string::npos && contains_folded(std::string_view(*path).substr(slash + 1), needle);
}

std::string key_of(const SessionMeta& s) {
    return session_key(s);
}

using text::now_ms;

// Milliseconds are cut to whole seconds before formatting. An absent time and one that cannot be
// formatted both read "N/A", so callers need no check of their own.
std::string local_ms(std::optional<std::int64_t> ms, const char* format) {
    if (!ms) return "N/A";
    return text::format_time(*ms / 1000, format, text::Zone::Local).value_or("N/A");
}

// Uses the last activity, or the creation time when there is none. Each unit is rounded down:
// 90000 ms reads "1 min ago" and 100000000 ms "1 day ago". From seven days (604800000 ms) on, the
// local date is shown instead.
std::string age_text(const SessionMeta& s) {
    const auto when = s.last_active_at ? s.last_active_at : s.created_at;
    if (!when) return "N/A";
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A timestamp ahead of this machine's clock would give a negative age; it is raised to zero
    // and reads "Just now".
    const std::int64_t age = std::max<std::int64_t>(0, now - *when);
    if (age < 60000) return tr("Just now", "刚刚");
    if (age < 3600000) return std::to_string(age / 60000) + tr(" min ago", " 分钟前");
    if (age < 86400000) return std::to_string(age / 3600000) + tr(" hr ago", " 小时前");
    if (age < 604800000) {
        const auto n = age / 86400000;
        // Days are worded here and not through `tr` alone because English needs a singular for one
        // day and Chinese does not.
        return base::i18n::current_language() == base::i18n::Language::Chinese ? std::to_string(n) + " 天前"
               : n == 1                                                        ? std::string("1 day ago")
                                                                               : std::to_string(n) + " days ago";
    }
    return local_ms(when, "%Y/%m/%d");
}

std::string role_label(const std::string& role) {
    // Equal length plus containment amounts to equality without regard to ASCII case: "User" is
    // accepted, "superuser" is not. A role outside the four names is shown as it was stored.
    const auto is = [&](std::string_view name) { return role.size() == name.size() && contains_folded(role, name); };
    if (is("user")) return tr("User", "用户");
    if (is("assistant")) return tr("AI", "助手");
    if (is("system")) return tr("System", "系统");
    if (is("tool")) return tr("Tool", "工具");
    return role;
}

// The local date of `ms` contains the needle, written with "/" or "-"; only a
// needle with a digit can name a date.
bool date_matches_needle(std::optional<std::int64_t> ms, std::string_view needle) {
    // Without the digit test, a needle of just "/" or "-" would match every dated entry. With it,
    // "03/1" finds 2025/03/14 through the first format and "2025-03" finds it through the second.
    if (!ms || std::none_of(needle.begin(), needle.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return local_ms(ms, "%Y/%m/%d").find(needle) != std::string::npos ||
           local_ms(ms, "%Y-%m-%d").find(needle) != std::string::npos;
}

// The needle must already be lower-cased. The date tried is the same one the list and the overview
// show: last activity, else creation.
bool session_matches(const SessionMeta& s, std::string_view needle) {
    return contains_folded(s.provider_id, needle) || contains_folded(s.session_id, needle) ||
           optional_contains(s.title, needle) || optional_contains(s.summary, needle) ||
           optional_contains(s.resume_command, needle) || path_matches(s.project_dir, needle) ||
           path_matches(s.source_path, needle) ||
           date_matches_needle(s.last_active_at ? s.last_active_at : s.created_at, needle);
}

const data::SessionsState* data_of(const navigation::App& app) {
    return &page_part<data::SessionsState>(app);
}

// The open session is remembered by key and not by row, so it stays the same one when a filter or
// a new scan moves the rows.
bool open_is(const navigation::App& app, const SessionMeta& s) {
    return page_part<data::SessionsState>(app).open_session == key_of(s);
}

// Gives indices into the full message list, in their stored order. `message_selected` holds such
// an index too, so it has to be looked up in this result and not used as a position in it.
std::vector<std::size_t> visible_messages(const navigation::App& app) {
    std::vector<std::size_t> out;
    const auto* d = data_of(app);
    if (!d) return out;
    const std::string needle = navigation::normalized_filter(page_part<data::SessionsState>(app).message_search.text);
    for (std::size_t i = 0; i < d->messages.size(); ++i)
        if (message_matches(needle, d->messages[i])) out.push_back(i);
    return out;
}

// The session at the selection; none when the selection lies past the list.
const SessionMeta* selected_session(const navigation::App& app, const std::vector<std::size_t>& rows) {
    // `rows` must come from `visible_sessions` on the same state, since its entries index
    // `sessions` directly. The pointer returned points into that vector and is good only until the
    // vector is changed or replaced.
    if (page_part<data::SessionsState>(app).index >= rows.size()) return nullptr;
    return &data_of(app)->sessions[rows[page_part<data::SessionsState>(app).index]];
}

// The session becomes the open one and its messages are asked for; one
// without a file to read them from is open with none, and says so.
navigation::Action open_session(navigation::App& app, const SessionMeta& s) {
    if (!s.source_path || text::trimmed(*s.source_path).empty()) {
        auto& st = page_part<data::SessionsState>(app);
        // Reopening the same session keeps its messages state; only a change of session clears it.
        // The comparison therefore has to come before the key is overwritten on the next line.
        if (st.open_session != key_of(s)) st.clear_messages();
        st.open_session = key_of(s);
        st.message_selected = 0;
        app.push_toast(tr("This session has no source path.", "此会话缺少来源路径。"), navigation::ToastLevel::Warning);
        return {};
    }
    navigation::Action a{navigation::ActionKind::LoadSessionMessages};
    // The order is a contract with `load_messages`, which reads key, provider and path from
    // positions 0, 1 and 2. The session is not marked open here; that happens when the action is
    // run.
    a.args = {key_of(s), s.provider_id, *s.source_path};
    return a;
}

} // namespace

// A blank needle accepts every message. Otherwise the needle is expected in lower case, because
// the role words and the folded searches both compare against lower-case text.
bool message_matches(std::string_view needle, const SessionMessage& m) {
    const std::string n = text::trimmed(needle);
    if (n.empty()) return true;
    // A role's name, in either language, lists that role's messages alone.
    static constexpr std::pair<std::string_view, std::string_view> kRoleWords[] = {
        {"ai", "assistant"}, {"assistant", "assistant"}, {"助手", "assistant"},  {"user", "user"},
        {"用户", "user"},    {"tool", "tool"},           {"工具", "tool"},       {"system", "system"},
        {"系统", "system"},  {"developer", "developer"}, {"开发者", "developer"}};
    for (const auto& [word, role] : kRoleWords)
        if (n == word) return m.role.size() == role.size() && contains_folded(m.role, role);
    return contains_folded(m.role, n) || contains_folded(role_label(m.role), n) || contains_folded(m.content, n) ||
           date_matches_needle(m.ts, n);
}

// If the search has hidden the selected message, the first one still shown takes its place, or 0
// when none is. A selection that is still shown stays put, even if its row has moved.
void keep_message_selection(navigation::App& app) {
    const auto shown = visible_messages(app);
    auto& selected = page_part<data::SessionsState>(app).message_selected;
    if (std::find(shown.begin(), shown.end(), selected) == shown.end()) selected = shown.empty() ? 0 : shown.front();
}

// Gives indices into `sessions`, in list order. `index` counts positions in this result, so any
// change to the filter, the sessions or the open session's messages can put it out of range;
// `clamp_to_filter` brings it back.
std::vector<std::size_t> visible_sessions(const navigation::App& app) {
    std::vector<std::size_t> out;
    const auto* d = data_of(app);
    if (!d) return out;
    const std::string needle = navigation::normalized_filter(app.filter.text);
    if (needle.empty()) {
        out.resize(d->sessions.size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
        return out;
    }
    // Only the open session's messages are loaded, so only that session can be found by its
    // content. One matching message is enough, and the answer is worked out once, before the walk
    // over the sessions.
    bool messages_match = false;
    if (!needle.empty())
        for (const auto& m : d->messages)
            if (message_matches(needle, m)) {
                messages_match = true;
                break;
            }
    for (std::size_t i = 0; i < d->sessions.size(); ++i) {
        const auto& s = d->sessions[i];
        if (session_matches(s, needle) || (messages_match && open_is(app, s))) out.push_back(i);
    }
    return out;
}

namespace {

// The list of sessions, or why there is none.
void draw_session_list(Buffer& b, const navigation::App& app, Rect rest, int lw, bool scanning,
                       const std::vector<std::size_t>& rows, const Theme& t) {
    const auto* d = data_of(app);
    const bool focus_messages = page_part<data::SessionsState>(app).focus_messages;
    Rect list = page_block(b, {rest.x, rest.y, lw, rest.h}, tr("🕘 Sessions", "🕘 会话"),
                           app.content_focus && !focus_messages, t);
    if (scanning) {
        draw_centered_lines(b, list, {{tr("Scanning local sessions…", "正在扫描本地会话…"), t.fg(t.comment)}});
    } else if (d && d->list_error) {
        draw_centered_lines(b, list,
                            {{tr("Session scan failed", "会话扫描失败"), t.fg(t.warn, true)},
                             {"", {}},
                             {*d->list_error, t.fg(t.comment)}});
    } else if (rows.empty()) {
        draw_centered_lines(b, list,
                            {{tr("No local sessions found", "未找到本地会话"), Style{{}, {}, true}},
                             {"", {}},
                             {tr("This page scans local session files without using the database.",
                                 "进入此页会从本机会话文件扫描，不需要数据库。"),
                              t.fg(t.comment)}});
    } else {
        Rect area = list.w >= 2 ? Rect{list.x + 1, list.y, list.w - 1, list.h} : list;
        Table table;
        table.header = {tr("Title", "标题"), tr("Time", "时间")};
        // The title takes 72 % of the row; the time's 12 columns come first.
        const int row_w = area.w - (t.no_color ? 2 : 0);
        // Whichever limit is smaller wins: a row of 60 gives the title min(43, 47) = 43 cells, one
        // of 40 gives min(28, 27) = 27, so that the time still fits. The outer max keeps a very
        // narrow title at one cell.
        table.widths = {std::max(1, std::min(row_w * 72 / 100, row_w - 13)), 12};
        // Only the rows in view are built: the list may hold thousands.
        const std::size_t sel = std::min(page_part<data::SessionsState>(app).index, rows.size() - 1);
        const std::size_t room = static_cast<std::size_t>(std::max(1, area.h - 1));
        // One line goes to the header, and the window then ends at the selection once it has
        // passed the first screen. With room for 10 and row 12 selected, drawing starts at row 3
        // and the highlighted table row is 12 - 3 = 9.
        const std::size_t first = sel >= room ? sel - room + 1 : 0;
        for (std::size_t k = first; k < rows.size() && k < first + room; ++k) {
            const auto& s = d->sessions[rows[k]];
            // A title of several lines reads as one, its folder after it.
            std::string title = session_title(s);
            // A "\r\n" pair is replaced as one, so it leaves a single space and not two. Each pass
            // removes at least one break, which is what ends the loop.
            for (std::size_t at; (at = title.find_first_of("\r\n")) != std::string::npos;)
                title.replace(at, title.compare(at, 2, "\r\n") == 0 ? 2 : 1, " ");
            const auto f = folder_name(s.project_dir);
            // A note is pushed even when there is no folder, as an empty string, to keep the notes
            // in step with the rows.
            table.first_cell_notes.push_back(f && !f->empty() ? "  " + *f : std::string());
            table.rows.push_back({title, age_text(s)});
        }
        table.selected = sel - first;
        draw_table(b, area, t, table);
    }
}

// The shown session's time, folder, title and resume command.
void draw_session_overview(Buffer& b, const navigation::App& app, Rect right, bool scanning,
                           const std::vector<std::size_t>& rows, const Theme& t) {
    const auto* d = data_of(app);
    Rect ov = frame::block(b, {right.x, right.y, right.w, std::min(6, right.h)}, tr("Overview", "概述"), t.fg(t.dim),
                           Style{});
    // The open session is preferred to the selected one, so the overview belongs to the messages
    // below it while the user moves through the list. The selection stands in when no session is
    // open or the filter hides the open one. During a scan neither is shown.
    const SessionMeta* shown = nullptr;
    for (auto i : scanning ? std::vector<std::size_t>{} : rows)
        if (open_is(app, d->sessions[i])) shown = &d->sessions[i];
    if (!shown && !scanning) shown = selected_session(app, rows);
    if (shown && ov.w > 1) {
        // The value's width leaves 16 cells for the label and its gap: the longest English label,
        // "Resume Command", takes 14 and two spaces follow it.
        const int vw = std::max(0, ov.w - 1 - 16);
        auto line = [&](int y, const std::string& label, const std::string& value) {
            if (y >= ov.bottom()) return;
            std::string l = label;
            while (text_width(l) < 12) l += ' ';
            int x = b.put(ov.x + 1, y, l + "  ", t.fg(t.dim), ov.right());
            b.put(x, y, fit(value, vw), Style{}, ov.right());
        };
        auto non_blank = [](const std::optional<std::string>& v) {
            return v && !trimmed(*v).empty() ? *v : std::string("N/A");
        };
        line(ov.y, tr("Time", "时间"),
             local_ms(shown->last_active_at ? shown->last_active_at : shown->created_at, "%Y/%m/%d %H:%M"));
        line(ov.y + 1, tr("Work Dir", "工作目录"), non_blank(shown->project_dir));
        line(ov.y + 2, tr("Title", "标题"), session_title(*shown));
        line(ov.y + 3, tr("Resume Command", "恢复命令"), non_blank(shown->resume_command));
    }
}

// The open session's messages: the role, the text and, where it fits, the time.
void draw_messages(Buffer& b, const navigation::App& app, Rect right, const Theme& t) {
    const auto* d = data_of(app);
    const bool focus_messages = page_part<data::SessionsState>(app).focus_messages;
    // The overview takes the first six rows of this side, so with no more than that there is
    // nothing left for messages.
    if (right.h <= 6) return;
    Rect msgs = page_block(b, {right.x, right.y + 6, right.w, right.h - 6}, tr("Messages", "消息"),
                           app.content_focus && focus_messages, t);
    const auto shown_msgs = visible_messages(app);
    // The order of these checks matters. Loading and failure come before the test for a finished
    // load, otherwise a failed load would show the invitation to select a session. The search is
    // blamed for an empty list only once messages are known to exist.
    if (d && d->messages_loading) {
        draw_centered_lines(b, msgs, {{tr("Loading messages…", "正在加载消息…"), t.fg(t.comment)}});
        return;
    }
    if (d && d->message_error) {
        draw_centered_lines(b, msgs, {{*d->message_error, t.fg(t.warn)}});
        return;
    }
    if (!d || !d->messages_finished) {
        draw_centered_lines(
            b, msgs,
            {{tr("Select a session on the left to load messages.", "在左侧选择会话后加载消息。"), t.fg(t.comment)}});
        return;
    }
    if (!d || d->messages.empty()) {
        draw_centered_lines(
            b, msgs, {{tr("No messages available for this session.", "此会话没有可显示的消息。"), t.fg(t.comment)}});
        return;
    }
    if (shown_msgs.empty()) {
        draw_centered_lines(
            b, msgs,
            {{tr("No messages match the current filters.", "没有符合当前筛选/搜索的消息。"), t.fg(t.comment)}});
        return;
    }
    Rect area = msgs.w >= 2 ? Rect{msgs.x + 1, msgs.y, msgs.w - 1, msgs.h} : msgs;
    const int visible = std::max(area.h - 1, 1);
    const std::size_t n = shown_msgs.size();
    // Turns the selected message's index into its position among the shown ones. A selection
    // hidden by the search leaves 0, so the first shown message is highlighted.
    std::size_t p = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (shown_msgs[i] == page_part<data::SessionsState>(app).message_selected) p = i;
    std::size_t start = 0;
    if (n > static_cast<std::size_t>(visible)) {
        const auto half = static_cast<std::size_t>(visible / 2);
        // Keeps the selection near the middle without scrolling past the end. With 50 messages and
        // 10 visible, position 30 starts at 25, position 48 stops at 40, and position 3 starts at
        // 0.
        start = std::min(p > half ? p - half : 0, n - static_cast<std::size_t>(visible));
    }
    Table table;
    const int aw = area.w - (t.no_color ? 2 : 0);
    // The text is what a row is read for: where the role and a full time
    // leave it less than 20 cells, the time drops its year, and where even
    // then fewer than 12 are left, the time is left out.
    int time_w = 16;
    const char* time_format = "%Y/%m/%d %H:%M";
    // With 10 cells for the role and 2 for gaps, the full time needs a row of at least 48 cells.
    // From 35 to 47 the year is dropped, and below 35 the time column goes.
    if (aw - 10 - time_w - 2 < 20) {
        time_w = 11;
        time_format = "%m/%d %H:%M";
    }
    if (aw - 10 - time_w - 2 < 12) time_w = 0;
    // The text takes 70 % of the row, or what the role and the time leave of it.
    table.widths = {10, std::max(1, std::min(aw * 70 / 100, aw - 10 - time_w - (time_w > 0 ? 2 : 1)))};
    if (time_w > 0) table.widths.push_back(time_w);
    for (std::size_t i = start; i < n && i < start + static_cast<std::size_t>(visible); ++i) {
        const auto& m = d->messages[shown_msgs[i]];
        std::string content;
        // A message takes one table row, so its lines are joined by spaces. The separator is
        // skipped while nothing has been collected, so leading empty lines add no blank at the
        // front.
        for (const auto& l : split_lines(m.content)) content += (content.empty() ? "" : " ") + l;
        std::vector<std::string> row{role_label(m.role), fit(content, 120)};
        // The row must have as many cells as there are widths, so the time cell is added under the
        // same condition as its column, and is empty for a message without a time.
        if (time_w > 0) row.push_back(m.ts ? local_ms(m.ts, time_format) : std::string());
        table.rows.push_back(std::move(row));
    }
    // The highlight is set only while the messages have the focus, and is relative to the window,
    // as the table holds just the rows from `start` on.
    if (focus_messages) table.selected = p - start;
    draw_table(b, area, t, table);
}

} // namespace

void render(Buffer& b, const navigation::App& app, Rect r, const Theme& t) {
    Rect in = page_block(b, r, tr("Sessions", "会话管理"), app.content_focus, t);
    if (in.h <= 0) return;
    if (app.content_focus)
        draw_key_hints(b, {in.x, in.y, in.w, 1}, t,
                       {{"↑↓", tr("select", "选择")},
                        {"←→/h/l", tr("switch panel", "切换面板")},
                        {"Enter", tr("view", "查看")},
                        {"R", tr("restore", "恢复")},
                        {"d", tr("delete", "删除")},
                        {"r", tr("refresh", "刷新")}},
                       true);
    const auto* d = data_of(app);
    const auto rows = visible_sessions(app);
    const std::size_t total = d ? d->sessions.size() : 0;
    // An active filter that hides something shows both numbers, as in 3 of 12; one that hides
    // nothing looks the same as no filter.
    const std::string count =
        rows.size() == total ? counted(total, "sessions", "sessions", " 个会话")
                             : std::to_string(rows.size()) + " / " + counted(total, "sessions", "sessions", " 个会话");
    const bool scanning = d && d->list_loading && !d->list_finished;
    // The first row is kept for the key hints even when they are not drawn, so the panels do not
    // jump when the focus moves between menu and page. The summary box reports the rows it used,
    // which are added to that one.
    const int top =
        1 + (in.h >= 4 ? draw_summary_box(b, {in.x, in.y + 1, in.w, in.h - 1}, t,
                                          scanning ? tr("Scanning local sessions…", "正在扫描本地会话…") : count)
                       : 3);
    Rect rest{in.x, in.y + top, in.w, in.h - top};
    if (rest.h < 3) return;
    const int lw = rest.w * 44 / 100;
    draw_session_list(b, app, rest, lw, scanning, rows, t);
    // The right side takes what is left over after the 44 % is rounded down, so no column is lost:
    // a width of 99 splits into 43 and 56.
    Rect right{rest.x + lw, rest.y, rest.w - lw, rest.h};
    draw_session_overview(b, app, right, scanning, rows, t);
    draw_messages(b, app, right, t);
}

// nullopt tells the caller that the key was not used here, while an empty action means it was
// handled and nothing more is to be done. Any key other than Left is treated as Right.
std::optional<navigation::Action> handle_sideways(navigation::App& app, const KeyEvent& key) {
    auto& st = page_part<data::SessionsState>(app);
    if (key.code == KeyCode::Left) {
        // From the messages back to the list; from the list the loop takes
        // the focus to the menu.
        if (!app.content_focus || !st.focus_messages) return std::nullopt;
        st.focus_messages = false;
        return navigation::Action{};
    }
    if (!app.content_focus) {
        // Coming in from the menu lands on the list, even if the messages had the focus before. A
        // second Right then moves on to the messages.
        app.content_focus = true;
        st.focus_messages = false;
        return navigation::Action{};
    }
    if (st.focus_messages) return navigation::Action{};
    const auto rows = visible_sessions(app);
    if (const auto* s = selected_session(app, rows)) {
        st.focus_messages = true;
        // Moving across loads the messages only when another session was open. Enter on the list
        // asks for them again even for the open one, which makes it the way to reload them.
        if (st.open_session != key_of(*s)) return open_session(app, *s);
    }
    return navigation::Action{};
}

navigation::Action handle_key(navigation::App& app, const KeyEvent& key) {
    auto& st = page_part<data::SessionsState>(app);
    const auto rows = visible_sessions(app);
    const auto msgs = visible_messages(app);
    // Shift+Tab goes back like Left; Tab goes on like Right.
    if (key.code == KeyCode::BackTab || (key.code == KeyCode::Tab && (key.mods & kShift) != 0)) {
        if (st.focus_messages) st.focus_messages = false;
        else app.content_focus = false;
        return {};
    }
    if (key.code == KeyCode::Tab) {
        if (!st.focus_messages)
            if (const auto* s = selected_session(app, rows)) {
                st.focus_messages = true;
                if (st.open_session != key_of(*s)) return open_session(app, *s);
            }
        return {};
    }
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        const bool down = key.code == KeyCode::Down;
        if (st.focus_messages) {
            if (msgs.empty()) {
                st.message_selected = 0;
                return {};
            }
            auto it = std::find(msgs.begin(), msgs.end(), st.message_selected);
            // A selection hidden by the search counts as the first shown message, in line with
            // what is highlighted. Down then goes to the second, while Up stays on the first.
            std::size_t p = it == msgs.end() ? 0 : static_cast<std::size_t>(it - msgs.begin());
            if (down && p + 1 < msgs.size()) ++p;
            else if (!down && p > 0 && it != msgs.end()) --p;
            st.message_selected = msgs[p];
        } else if (!rows.empty()) {
            if (down && st.index + 1 < rows.size()) ++st.index;
            else if (!down && st.index > 0) --st.index;
            // Also repairs an index left beyond a shortened list: with 3 rows and an index of 9,
            // either arrow ends on row 2. The branch guarantees at least one row, so the
            // subtraction cannot wrap.
            st.index = std::min(st.index, rows.size() - 1);
        }
        return {};
    }
    if (key.code == KeyCode::Enter) {
        if (st.focus_messages) {
            if (msgs.empty()) return {};
            auto it = std::find(msgs.begin(), msgs.end(), st.message_selected);
            const auto& m = st.messages[it == msgs.end() ? msgs.front() : *it];
            open_text_view(app, tr("Message · ", "消息 · ") + role_label(m.role), split_lines(m.content));
            return {};
        }
        if (const auto* s = selected_session(app, rows)) {
            st.focus_messages = true;
            return open_session(app, *s);
        }
        return {};
    }
    // The remaining keys act on the session selected in the list, whichever panel has the focus;
    // this need not be the one whose messages are open.
    const SessionMeta* s = selected_session(app, rows);
    // A capital R is accepted with or without the Shift modifier, since the key event may carry
    // either form. It has to stay distinct from the small r, which starts a new scan.
    if (key.is_char('R') || key.is_char('R', kShift)) {
        if (!s) return {};
        if (!s->resume_command || trimmed(*s->resume_command).empty()) {
            app.push_toast(tr("This action is not available.", "当前操作不可用。"), navigation::ToastLevel::Info);
            return {};
        }
        navigation::Action a;
        a.kind = navigation::ActionKind::ResumeSession;
        a.args = {*s->resume_command};
        // The folder is passed on only when it is not blank; the action's text otherwise keeps its
        // default.
        if (s->project_dir && !trimmed(*s->project_dir).empty()) a.text = *s->project_dir;
        return a;
    }
    if (key.is_char('d')) {
        if (!s) return {};
        if (!s->source_path || trimmed(*s->source_path).empty()) {
            app.push_toast(tr("This session has no source path.", "此会话缺少来源路径。"),
                           navigation::ToastLevel::Warning);
            return {};
        }
        return confirm(app, confirm_kind::DeleteSession, tr("Delete Session", "删除会话"),
                       base::i18n::texts::confirm_delete_session(question_text(session_title(*s))),
                       {key_of(*s), s->provider_id, s->session_id, *s->source_path});
    }
    if (key.is_char('r')) return {navigation::ActionKind::ScanSessions};
    return {};
}

// A missing or blank preference gives "terminal", and "iterm2" is shortened to "iterm". Other
// names pass through trimmed, with no check that they are known; the comparison is case-sensitive.
std::string resume_terminal_name(const std::optional<std::string>& preferred) {
    const std::string name = preferred ? trimmed(*preferred) : std::string();
    if (name.empty()) return "terminal";
    return name == "iterm2" ? "iterm" : name;
}

// The source path is part of the key, so two files holding the same session id count as two
// sessions. Provider "p", id "s1" and no path give "p:s1:". Keys are only compared as a whole
// here, not split again.
std::string session_key(const SessionMeta& s) {
    return s.provider_id + ":" + s.session_id + ":" + s.source_path.value_or("");
}

// Works from the request alone and reads no app state. Failures, thrown or returned, end up in
// `error` with the request attached, so `apply` can tell which one they answer.
Response carry_out(const Request& r) {
    namespace sm = services::session_manager;
    Response out{r, std::nullopt, {}, {}};
    try {
        switch (r.kind) {
            case Request::Kind::List: {
                out.sessions = sm::list_sessions(r.app_id); // newest first
                break;
            }
            case Request::Kind::Messages: {
                auto loaded = sm::load_session_messages(r.provider_id, r.source_path);
                if (loaded) out.messages = std::move(*loaded);
                else out.error = loaded.error();
                break;
            }
            case Request::Kind::Delete: {
                auto done = sm::delete_session(r.provider_id, r.session_id, r.source_path);
                if (!done) out.error = done.error();
                else if (!*done) out.error = "Session was not deleted";
                break;
            }
        }
    } catch (const std::exception& e) {
        out.error = r.kind == Request::Kind::List ? std::string("session scan panicked") : std::string(e.what());
    }
    return out;
}

// A newer scan or message load makes an older one of its kind pointless, even for a different
// session, since only one list and one open session are shown. Deletions do not replace each
// other: each must be carried out.
bool superseded(const Request& older, const Request& newer) {
    return older.kind == newer.kind && older.kind != Request::Kind::Delete;
}

namespace {

// To be called after the sessions or the open session change, as both affect which rows pass the
// filter.
void clamp_to_filter(navigation::App& app) {
    auto& st = page_part<data::SessionsState>(app);
    const auto rows = visible_sessions(app);
    st.index = rows.empty() ? 0 : std::min(st.index, rows.size() - 1);
}

void close_open_session(navigation::App& app) {
    auto& st = page_part<data::SessionsState>(app);
    st.open_session.clear();
    st.focus_messages = false;
    st.message_selected = 0;
    st.clear_messages();
}

} // namespace

void apply(navigation::App& app, Response answer) {
    auto& st = page_part<data::SessionsState>(app);
    const auto& r = answer.request;
    switch (r.kind) {
        case Request::Kind::List: {
            if (answer.error) {
                st.fail_list_request(r.id, *answer.error);
                app.push_toast(tr("Session scan failed: ", "会话扫描失败：") + *answer.error,
                               navigation::ToastLevel::Warning);
                return;
            }
            // An answer to an earlier scan, or one arriving when none is awaited, is dropped
            // before it changes anything. An empty `list_request` compares unequal to every id.
            if (st.list_request != r.id) return;
            st.list_request.reset();
            st.list_loading = false;
            st.list_finished = true;
            st.list_error.reset();
            st.sessions = std::move(answer.sessions);
            // The open session survives a new scan if its key is still listed, and its messages
            // stay. If it is gone it is closed before the selection is clamped, because its
            // messages could otherwise still count towards the filter.
            if (!st.open_session.empty() &&
                std::none_of(st.sessions.begin(), st.sessions.end(),
                             [&](const SessionMeta& s) { return key_of(s) == st.open_session; }))
                close_open_session(app);
            clamp_to_filter(app);
            return;
        }
        case Request::Kind::Messages: {
            if (answer.error) {
                st.fail_message_request(r.id, r.key, st.open_session, *answer.error);
                app.push_toast(tr("Message load failed: ", "消息加载失败：") + *answer.error,
                               navigation::ToastLevel::Warning);
                return;
            }
            // The id and the key must both fit: the user may have opened another session since the
            // request was sent, and these messages would then appear under the wrong one.
            if (st.message_request != r.id || st.open_session != r.key) return;
            st.message_request.reset();
            st.messages_loading = false;
            st.messages_finished = true;
            st.message_error.reset();
            st.messages = std::move(answer.messages);
            if (st.messages.empty()) st.message_selected = 0;
            else st.message_selected = std::min(st.message_selected, st.messages.size() - 1);
            return;
        }
        case Request::Kind::Delete: {
            // The deletion is settled before the error is looked at, so a failed one does not stay
            // on record as pending.
            const bool wanted = st.finish_deletion(r.id);
            if (answer.error) {
                app.push_toast(tr("Session delete failed: ", "会话删除失败：") + *answer.error,
                               navigation::ToastLevel::Warning);
                return;
            }
            if (!wanted) return;
            const auto before = st.sessions.size();
            std::erase_if(st.sessions, [&](const SessionMeta& s) { return key_of(s) == r.key; });
            // If the row is already gone, for example because a scan finished in between, there is
            // nothing to update and no success message.
            if (st.sessions.size() == before) return;
            if (st.open_session == r.key) close_open_session(app);
            clamp_to_filter(app);
            app.push_toast(tr("Session deleted.", "会话已删除。"), navigation::ToastLevel::Success);
            return;
        }
    }
}

namespace {

error::Status start_list(navigation::App& app, const Sender& send) {
    auto& ss = page_part<data::SessionsState>(app);
    const std::string app_id(core::app_id(app.app_type));
    // Another app's list goes whole: its selection and its open session too.
    if (ss.listed_app != app_id) {
        page_part<data::SessionsState>(app).index = 0;
        close_open_session(app);
    }
    if (!send) {
        // Recorded as listed, so the warning is shown once and not every frame.
        if (ss.listed_app != app_id) ss.begin_list_request(app_id);
        ss.list_request.reset();
        ss.list_loading = false;
        ss.list_finished = true;
        app.push_toast(tr("Sessions worker unavailable: ", "会话后台任务不可用：") +
                           std::string("sessions worker is not running"),
                       navigation::ToastLevel::Warning);
        return {};
    }
    const auto id = ss.begin_list_request(app_id);
    // The fields are given by position: kind, app, key, provider, session id, source path, request
    // id. Those a kind of request does not use are left empty. A false result means it was not
    // accepted, so the request just begun is failed at once instead of being awaited.
    if (!send({Request::Kind::List, app_id, {}, {}, {}, {}, id})) {
        ss.fail_list_request(id, "sending on a closed channel");
        app.push_toast(tr("Session scan failed: ", "会话扫描失败：") + std::string("sending on a closed channel"),
                       navigation::ToastLevel::Warning);
    }
    return {};
}

} // namespace

void ensure_loaded(navigation::App& app, const Sender& send) {
    if (app.route.kind != navigation::RouteKind::Sessions) return;
    auto& ss = page_part<data::SessionsState>(app);
    const std::string app_id(core::app_id(app.app_type));
    // Nothing is started while a scan is under way or once the current app's list has finished,
    // which makes repeated calls harmless. After a change of app, the name no longer fits and a
    // new scan begins.
    if (ss.list_request || (ss.listed_app == app_id && ss.list_finished)) return;
    (void)start_list(app, send);
}

// Starts a scan without asking whether the list is already loaded, unlike `ensure_loaded`, so it
// serves as the refresh.
error::Status scan(navigation::App& app, const Sender& send) {
    return start_list(app, send);
}

error::Status load_messages(navigation::App& app, const Sender& send, const std::vector<std::string>& args) {
    if (args.size() < 3) return {};
    auto& st = page_part<data::SessionsState>(app);
    const std::string& key = args[0];
    // Messages of another session are cleared before the key changes; on a reload of the same
    // session they are not cleared here. The key must be set before sending, as `apply` accepts an
    // answer only for the open session.
    if (st.open_session != key) st.clear_messages();
    st.open_session = key;
    st.message_selected = 0;
    if (!send) {
        st.message_error =
            tr("Sessions worker unavailable: ", "会话后台任务不可用：") + std::string("sessions worker is not running");
        return {};
    }
    const auto id = st.begin_message_request(key);
    if (!send({Request::Kind::Messages, {}, key, args[1], {}, args[2], id}))
        st.fail_message_request(id, key, key, "sending on a closed channel");
    return {};
}

// Failures to send are returned as errors and not shown as a toast here. Fewer than four arguments
// do nothing and count as success.
error::Status delete_session(navigation::App& app, const Sender& send, const std::vector<std::string>& args) {
    if (args.size() < 4) return {};
    if (!send)
        return std::unexpected(error::message_error(tr("Sessions worker unavailable: ", "会话后台任务不可用：") +
                                                    "sessions worker is not running"));
    auto& ss = page_part<data::SessionsState>(app);
    const auto id = ++ss.deletion_counter;
    // The id is recorded before sending, so that an answer cannot arrive ahead of it, and is taken
    // back if sending fails. Being a set, it allows several deletions to be pending, whereas scans
    // and message loads have one awaited id each.
    ss.deletions.insert(id);
    if (!send({Request::Kind::Delete, {}, args[0], args[1], args[2], args[3], id})) {
        ss.deletions.erase(id);
        return std::unexpected(
            error::message_error(tr("Session delete failed: ", "会话删除失败：") + "sending on a closed channel"));
    }
    return {};
}

} // namespace sessions

} // namespace brindle::cli::tui::pages

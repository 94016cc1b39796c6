/*
 * Works out plain strings, numbers and rows from stored conversations and messages, so the chat
 * view can decide what to draw before it touches a widget. The panel's rows and the signature that
 * decides its redraw both come from one filtered list, built on trimmed copies of the stored rows,
 * so they speak of the same items. Answer text goes through one check for raw agent output, and
 * the live text, the token line and the "has it begun" test build on that result. State kept
 * between calls is the first drawn index of each conversation and the media counter, which counts
 * as zero until it is handed in.
 */
#include "pavo_app/chat_page/conversation_paging.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "pavo_base/local_time.h"
#include "pavo_base/text.h"
#include "pavo_security/pattern.h"
#include "pavo_app/composer/approval_banner.h"
#include "pavo_base/errors.h"
#include "pavo_runtime/core/codex_event_stream.h"

#include <unicode/uchar.h>

using pavo_security::detail::Pattern;
using pavo_state::ActivityRowRef;
using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::Message;
using pavo_state::MessageRef;
using Row = pavo_state::ActivityRow; // the stored row; `ActivityRow` here is the row as drawn

namespace pavo_app::chat_page::conversation {
namespace {

// Block ranges rather than a Unicode property lookup: 中 (U+4E2D) falls in 0x2E80 to 0xA4CF and
// counts double. A character such as "…" (U+2026) is in none of them and stays narrow here, while
// visual_units counts it as 2, so the two measures are not interchangeable.
bool wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

} // namespace

std::string older_messages_hint(std::size_t hidden) {
    return fmt::format("上滑到顶部自动加载更早消息（还有 {} 条）", hidden);
}

// The end is the current total, so new messages extend the window while the stored start stays
// put. With 50 messages the first call stores 30 and gives [30, 50); when 5 more arrive, the same
// key gives [30, 55).
MessageWindow::Range MessageWindow::range(const std::string& key, std::size_t total) {
    const std::size_t first_page = total > kInitialMessages ? total - kInitialMessages : 0;
    // try_emplace writes only when the key is new, so a start moved back by load_older survives
    // later calls.
    auto [it, fresh] = starts_.try_emplace(key, first_page);
    // A conversation that shrank (messages deleted, another state loaded)
    // starts over at its last page.
    if (!fresh && it->second > total) it->second = first_page;
    return Range{it->second, total};
}

// Goes through range first, so the entry exists and a start left over from a longer conversation
// is corrected before a batch is taken off. For 50 messages the start goes 30, 10, 0, and the next
// call returns false.
bool MessageWindow::load_older(const std::string& key, std::size_t total) {
    Range r = range(key, total);
    if (r.start == 0) return false;
    // The comparison comes before the subtraction because the indexes are unsigned: 10 - 20 would
    // wrap to a huge start instead of stopping at 0.
    starts_[key] = r.start > kBatchMessages ? r.start - kBatchMessages : 0;
    return true;
}

std::size_t display_units(std::string_view text) {
    std::size_t units = 0;
    // The loop has no step of its own: decode_utf8 moves pos past the character it reads.
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = pavo_base::decode_utf8(text, pos);
        if (c >= 0x20) units += wide(c) ? 2 : 1; // control characters take no room
    }
    return units;
}

// Each '\n' opens a line, a final one included, so "a\n" is 2 lines and an empty text is 1.
// split_lines, used by the other estimates, opens no line after a final break.
std::size_t wrapped_lines(std::string_view text, std::size_t units_per_line) {
    // The divisor below must not be 0; estimate_box_height passes 0 when a line is more than twice
    // as high as the box is wide.
    units_per_line = std::max<std::size_t>(units_per_line, 1);
    std::size_t lines = 0;
    std::size_t begin = 0;
    while (true) {
        std::size_t nl = text.find('\n', begin);
        std::string_view line = text.substr(begin, nl == std::string_view::npos ? std::string_view::npos : nl - begin);
        std::size_t units = display_units(line);
        // Rounds up: 45 units at 20 a line give (45 + 19) / 20 = 3. A line with no units still
        // takes one row.
        lines += units == 0 ? 1 : (units + units_per_line - 1) / units_per_line;
        if (nl == std::string_view::npos) break;
        begin = nl + 1;
    }
    return lines;
}

// At 400 px wide with 20 px lines, 40 units fit on a line; 100 narrow characters then take 3
// lines, and 3 * 20 + 8 = 68 px.
int estimate_box_height(std::string_view text, int width_px, int line_px) {
    // A narrow character is about half a line's height wide.
    const std::size_t per_line = static_cast<std::size_t>(std::max(width_px, 1) * 2 / std::max(line_px, 1));
    const std::size_t lines = wrapped_lines(text, per_line);
    // The product is formed in long long and capped before it is narrowed, so a very long text
    // ends at kMaxBoxPx instead of overflowing int.
    const long long px = static_cast<long long>(lines) * line_px + 8;
    return static_cast<int>(std::min<long long>(px, kMaxBoxPx));
}

namespace {
// A function-local static is built on first use, so the counter can be set or read whatever the
// order in which other static objects are initialised.
MediaCount& media_counter() {
    static MediaCount count;
    return count;
}
} // namespace

void set_media_count(MediaCount count) {
    media_counter() = std::move(count);
}

std::size_t media_count(const MessageRef& message) {
    // Calling an empty std::function throws, so the counter is tested first and an unset one
    // counts as 0.
    return media_counter() ? media_counter()(message) : 0;
}

// Only the last message is read in detail; the ones before it show up through the count alone.
// Anything else that should force a redraw has to be added to the key. An empty conversation keeps
// the defaults, with zeros for length, events and media.
std::string render_key(const ConversationRef& session) {
    const auto messages = session.rows(&Conversation::messages);
    const std::size_t count = messages.size();
    std::string role, when, events = "0", media = "0", media_status;
    std::size_t length = 0;
    if (count > 0) {
        if (const MessageRef last = messages.at(count - 1)) {
            role = last.text(&Message::role);
            when = last.text(&Message::ts);
            // The text's length in characters, not bytes.
            const std::string content = last.text(&Message::content);
            // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "中a" is 4 bytes
            // and gives 2.
            length = static_cast<std::size_t>(std::count_if(
                content.begin(), content.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
            // The common agent events (an older file's "events" are read into them).
            events = std::to_string(last.rows(&Message::agent_events).size());
            media = std::to_string(media_count(last));
            // A media task's state changes what its answer shows.
            media_status = last.text(&Message::media_status);
        }
    }
    // The \x1f between fields stops neighbours from running together: without it a length of 1
    // with 23 events would read the same as 12 with 3.
    return fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", session.text(&Conversation::id), count, role,
                       when, length, events, media, media_status);
}

// An id of nothing but blanks counts as none. The "#" form follows the position, so such a message
// gets another key when one before it is removed.
std::string message_key(const MessageRef& message, std::size_t index) {
    std::string id(pavo_base::strip(message.text(&Message::message_id)));
    return id.empty() ? fmt::format("#{}", index) : id;
}

namespace {

// An exact, case-sensitive match; any status outside this list leaves the row spinning in
// row_mark.
bool terminal(const std::string& status) {
    return status == "completed" || status == "failed" || status == "declined" || status == "cancelled" ||
           status == "canceled";
}

// The first of the fields that is set (not null, false, 0 or an empty text,
// list or record), as shown; "" when none is.
std::string first_set(const ActivityRowRef& row, std::initializer_list<std::optional<std::string> Row::*> fields) {
    // The order of the list is the priority: the first set field wins even if its text is only
    // blanks, and callers that care strip the result themselves.
    for (auto field : fields)
        if (row.flag(field)) return row.text(field);
    return {};
}

} // namespace

RowMark row_mark(const ActivityRowRef& row) {
    const std::string s = row.flag(&Row::status) ? row.text(&Row::status) : std::string("inProgress");
    if (!terminal(s)) return RowMark::spinner;
    return s == "failed" ? RowMark::failed : RowMark::done;
}

// Cutting a second time changes nothing, which matters because shown_copy cuts a text that
// activity_rows passes through here again. 5000 bytes keep the last 4096 and gain the 3 bytes of
// "…", 4099 in all; the next pass starts at byte 3, just after the old "…", and puts the same mark
// back.
std::string row_text_shown(std::string text) {
    if (text.size() <= kRowTextBytes) return text;
    // The cut may land inside a UTF-8 character, so the start moves forward past continuation
    // bytes; otherwise the shown text could begin with a broken character.
    std::size_t from = text.size() - kRowTextBytes;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    return "…" + text.substr(from);
}

namespace {

// A copy of a row whose long texts are cut to what a row shows: a streamed
// answer's row grows to tens of megabytes, and a whole copy of it at every
// redraw of the panel held the window's thread and what it holds doubled.
ActivityRowRef shown_copy(const ActivityRowRef& row) {
    const Row* stored = row.record();
    if (!stored) return ActivityRowRef::make();
    // One text over the limit is enough to leave the plain whole-row copy below and build the row
    // field by field.
    bool long_text = false;
    for (const auto* field : {&stored->text, &stored->summary, &stored->message, &stored->output})
        long_text = long_text || (*field && (*field)->size() > kRowTextBytes);
    ActivityRowRef copy = ActivityRowRef::make();
    if (!long_text) {
        copy.update_from(row);
        return copy;
    }
    // This path carries over just the fields named here. A new field of the row that the panel
    // reads must be added too, or it goes missing as soon as one of the row's texts grows long,
    // while short rows still show it.
    auto light = std::make_shared<Row>();
    for (auto field : {&Row::id, &Row::type, &Row::status, &Row::tool, &Row::name, &Row::query, &Row::title,
                       &Row::method, &Row::_sourceEvent})
        (*light).*field = (*stored).*field;
    // An unset text stays unset instead of becoming "", a difference activity_signature depends
    // on.
    for (auto field : {&Row::text, &Row::summary, &Row::message, &Row::output})
        if (const auto& value = (*stored).*field)
            (*light).*field = value->size() > kRowTextBytes ? row_text_shown(*value) : *value;
    light->command = stored->command;
    light->startedAt = stored->startedAt;
    light->updatedAt = stored->updatedAt;
    light->end = stored->end;
    light->kept = stored->kept;
    return ActivityRowRef::own(*light);
}

} // namespace

// The edits below, to title and status, land on copies made by shown_copy, so listing the events
// leaves the stored message as it was.
std::vector<ActivityRowRef> event_list(const MessageRef& message) {
    pavo_state::RefList<Row> items;
    for (auto field : {&Message::codex_events, &Message::agent_events})
        if (message.flag(field)) {
            // The first set field is taken whole; the two lists are not merged, so no step is
            // listed from both.
            items = message.rows(field);
            break;
        }
    std::vector<ActivityRowRef> out;
    for (std::size_t at = 0; at < items.size(); ++at) {
        ActivityRowRef copy = ActivityRowRef::make();
        if (const ActivityRowRef row = items.at(at)) copy = shown_copy(row);
        else copy.set(&Row::title, items.text_at(at));
        std::string title = first_set(copy, {&Row::title, &Row::type});
        // Numbered from 1 by position in the stored list, so the third item without title and type
        // is "事件 3" even if an earlier one was dropped.
        if (title.empty()) title = fmt::format("事件 {}", at + 1);
        // A title of only blanks is set, so neither the type nor the numbered title replaces it;
        // it strips to nothing here and the item is dropped.
        title = std::string(pavo_base::strip(title));
        if (title.empty()) continue;
        copy.set(&Row::title, title);
        if (!copy.has(&Row::status)) copy.set(&Row::status, "done");
        out.push_back(copy);
    }
    return out;
}

// The type picks the wording. The kinds from fileChange on show the row's own text when it has one
// and a fixed phrase otherwise; commands, tool calls and searches build their line from their own
// fields.
std::string event_text(const ActivityRowRef& item) {
    std::string typ = first_set(item, {&Row::type});
    if (typ.empty()) typ = "activity";
    const std::string text(pavo_base::strip(first_set(item, {&Row::text, &Row::summary, &Row::message, &Row::output})));
    auto or_default = [&](const char* fallback) { return text.empty() ? std::string(fallback) : text; };
    if (typ == "commandExecution") {
        // The command as the agent gave it: its words, or one line.
        std::string command;
        const auto c = item.raw(&Row::command);
        if (const auto* words = c.if_list()) {
            // Words are joined by single spaces without quoting, so an argument that holds a space
            // cannot be told from two. The result is for reading, not for running.
            for (const auto& w : words->items()) {
                if (!command.empty()) command += ' ';
                command += pavo_base::text_form(w);
            }
        } else if (pavo_base::truthy(c)) {
            command = pavo_base::text_form(c);
        }
        // A command the agent asks the user to allow has not started: it
        // waits for 是 or 否 in the banner, and runs (or not) once answered.
        const std::string said = composer::row_awaits_answer(item.text(&Row::id)) ? "等待确认命令" : "正在运行命令";
        return command.empty() ? said : said + "：" + command;
    }
    if (typ == "mcpToolCall") {
        std::string tool = first_set(item, {&Row::tool, &Row::name});
        return "正在调用 " + (tool.empty() ? std::string("工具") : tool);
    }
    if (typ == "webSearch") {
        std::string line = "正在搜索网络：" + first_set(item, {&Row::query});
        static constexpr std::string_view colon = "：";
        // Without a query the line would end in a bare "：", so it becomes "正在搜索网络". The loop takes
        // off whole 3-byte colons, including ones typed at the end of the query.
        while (line.size() >= colon.size() && std::string_view(line).substr(line.size() - colon.size()) == colon)
            line.resize(line.size() - colon.size());
        return line;
    }
    if (typ == "fileChange") return or_default("正在修改文件");
    if (typ == "reasoning") return or_default("正在思考");
    if (typ == "error") return or_default("执行失败");
    return or_default("正在处理");
}

namespace {

// The one filter behind both activity_rows and activity_signature. A rule added here reaches the
// drawn rows and the redraw test together; one added in only one of those callers would let the
// panel and its signature drift apart.
std::vector<ActivityRowRef> visible_items(const MessageRef& message) {
    std::vector<ActivityRowRef> visible;
    bool reasoning_shown = false;
    for (const ActivityRowRef& row : event_list(message)) {
        const std::string type = row.text(&Row::type);
        if (type == "user_message" || type == "userMessage") continue;
        // The agent's answer written into its row stands in the answer's place.
        if (type == "agentMessage" && !pavo_base::strip(first_set(row, {&Row::text, &Row::message})).empty()) continue;
        if (type == "reasoning") {
            // The agent's reasoning is one row, "正在思考", whatever it wrote
            // and however many parts it came in (the conversation page shows
            // the same).
            if (reasoning_shown) continue;
            reasoning_shown = true;
            // A new row instead of the stored one leaves the reasoning's own text out, so the
            // signature does not change with every streamed piece. Id and status come from the
            // first reasoning row alone.
            ActivityRowRef thinking = ActivityRowRef::make();
            const std::string id = row.text(&Row::id);
            thinking.set(&Row::id, id.empty() ? std::string("reasoning") : id);
            thinking.set(&Row::type, "reasoning");
            thinking.set(&Row::text, "正在思考");
            const std::string status = row.flag(&Row::status) ? row.text(&Row::status) : std::string();
            thinking.set(&Row::status, status.empty() ? std::string("inProgress") : status);
            visible.push_back(thinking);
            continue;
        }
        visible.push_back(row);
    }
    // Trimmed after the filtering, so skipped rows and repeated reasoning do not use up places: of
    // 35 visible rows the 5 oldest go.
    if (visible.size() > kActivityRows)
        visible.erase(visible.begin(), visible.end() - static_cast<long>(kActivityRows));
    return visible;
}

} // namespace

// The list is never empty: with nothing to show it holds one spinning placeholder, so the panel of
// an answer that has just started has a line to draw.
std::vector<ActivityRow> activity_rows(const MessageRef& message) {
    std::vector<ActivityRowRef> items = visible_items(message);
    if (items.empty()) {
        ActivityRowRef pending = ActivityRowRef::make();
        pending.set(&Row::id, "pending");
        pending.set(&Row::type, "activity");
        pending.set(&Row::status, "inProgress");
        pending.set(&Row::text, "正在处理");
        items.push_back(pending);
    }
    std::vector<ActivityRow> rows;
    rows.reserve(items.size());
    for (const ActivityRowRef& d : items) {
        ActivityRow row;
        row.id = d.text(&Row::id);
        row.status = d.flag(&Row::status) ? d.text(&Row::status) : std::string("inProgress");
        row.mark = row_mark(d);
        // shown_copy leaves commands at full length, so this is where a very long one is cut. As
        // the end is what stays, the "正在运行命令：" before it goes as well.
        row.text = row_text_shown(event_text(d));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Equal strings mean no redraw is needed. It is empty when no item is visible, the state in which
// activity_rows draws its placeholder.
std::string activity_signature(const MessageRef& message) {
    std::string sig;
    for (const ActivityRowRef& d : visible_items(message)) {
        // The kind of a value counts: 1 and "1" differ, as do absent and "".
        for (auto field : {&Row::id, &Row::type, &Row::status, &Row::text, &Row::summary, &Row::tool, &Row::name}) {
            if (d.has(field)) {
                // A long text is its shown end already (event_list).
                const std::string* text = d.string(field);
                // The "s:" and "x:" tags mark whether the value was stored as a string, which
                // keeps the text "1" apart from the number 1; a lone "-" stands for an absent
                // field.
                sig += text ? "s:" + *text : "x:" + d.text(field);
            } else {
                sig += '-';
            }
            sig += '\x1f';
        }
        // A command waiting for the banner's answer reads otherwise.
        sig += composer::row_awaits_answer(d.text(&Row::id)) ? 'w' : '-';
        if (d.has(&Row::command)) {
            const pavo_base::Value command = d.raw(&Row::command);
            sig += fmt::format("{}:{}", static_cast<int>(command.type()), pavo_base::to_str(command));
        } else {
            sig += '-';
        }
        sig += '\x1f';
        sig += '\x1e';
    }
    return sig;
}

// Unlike display_units this gives a tab 4 units and other control characters 1. "中a" followed by a
// tab is 2 + 1 + 4 = 7.
double visual_units(std::string_view text) {
    double units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = pavo_base::decode_utf8(text, pos);
        if (c == '\t') {
            units += 4.0;
            continue;
        }
        // The width class comes from ICU. Ambiguous characters count as wide, so the estimate
        // leans towards too much room rather than too little.
        const int w = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
        units += (w == U_EA_FULLWIDTH || w == U_EA_WIDE || w == U_EA_AMBIGUOUS) ? 2.0 : 1.0;
    }
    return units;
}

// The results are views into `text`, which must outlive them. "a\r\nb" gives "a" and "b", "a\n"
// gives just "a", and an empty text gives an empty list, which estimated_rows turns into one blank
// line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0, pos = 0;
    while (pos < text.size()) {
        // decode_utf8 moves pos beyond the break, so its start is kept for ending the line in
        // front of it.
        const std::size_t at = pos;
        const char32_t c = pavo_base::decode_utf8(text, pos);
        const bool boundary = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
                              c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!boundary) continue;
        lines.push_back(text.substr(begin, at - begin));
        // Takes "\r\n" as a single break; otherwise each such pair would add an empty line.
        if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        begin = pos;
    }
    if (begin < text.size()) lines.push_back(text.substr(begin));
    return lines;
}

namespace {

// Rows the text wraps to at `usable` units a row: at least one a line (an
// empty text is one empty line); a line over by less than a thousandth of a
// row takes no extra row.
long long estimated_rows(std::string_view text, double usable) {
    auto lines = split_lines(text);
    if (lines.empty()) lines.push_back({});
    // `usable` must be above 0, and both callers raise it to a minimum first. 80 units at 40 a row
    // give 2.999, cut to 2 rows; 81 give 3.024 and so 3.
    long long rows = 0;
    for (std::string_view line : lines)
        rows += std::max<long long>(1, static_cast<long long>(visual_units(line) / usable + 0.999));
    return rows;
}

} // namespace

// Twenty narrow characters at size 14 give 20 * 14 * 0.53 + 10 = 158.4, so 158 px. An empty text
// gives 10 and is raised to min_width, which is applied last and wins if the limits cross.
int message_text_width(std::string_view text, int font_size, int min_width, int max_width) {
    double longest = 0;
    for (std::string_view line : split_lines(text)) longest = std::max(longest, visual_units(line));
    const int px = static_cast<int>(longest * font_size * 0.53 + 10);
    return std::max(min_width, std::min(max_width, px));
}

// Uses the same 0.53 of the font size per unit as message_text_width, so the two must change
// together. At 690 px and size 14, 678 / 7.42 is about 91.4 units a row; a line of 200 units takes
// 3 rows, 3 * 22 + 6 = 72 px.
int message_text_height(std::string_view text, int width_px, int font_size, int min_h, int max_h) {
    // At least 4 units a row, so a box not yet given a real width cannot lead to a division by
    // zero or a negative row length.
    const double usable = std::max(4.0, (std::max(1, width_px) - 12) / std::max(1.0, font_size * 0.53));
    const long long rows = estimated_rows(text, usable);
    return static_cast<int>(std::max<long long>(min_h, std::min<long long>(max_h, rows * 22 + 6)));
}

// The width is already in units, and below 20 it is taken as 20. A line of 100 units at 72 takes 2
// rows, 2 * 23 + 24 = 70 px.
int text_height(std::string_view text, double width_chars, int min_h, int max_h) {
    const long long rows = estimated_rows(text, std::max(20.0, width_chars));
    return static_cast<int>(std::max<long long>(min_h, std::min<long long>(max_h, rows * 23 + 24)));
}

std::string format_time(double ts) {
    // Written as !(ts > 0) so that NaN is caught along with zero and negative times. Values above
    // 1e11, such as a present-day time in milliseconds, also fall back to the current time, so the
    // cast below stays in range.
    if (!(ts > 0) || ts > 1e11) ts = static_cast<double>(std::time(nullptr));
    return pavo_base::local_time_text("%H:%M", static_cast<std::time_t>(ts));
}

std::string token_line(const MessageRef& message) {
    // Given the stored content, not the visible answer: render_clean_raw_codex stops at the
    // "tokens used" line, so the count would already be gone from its result.
    const std::string tokens = message_tokens(message, message.text(&Message::content));
    if (tokens.empty()) return {};
    // Kept in a variable of its own because the stripped view below points into it.
    const std::string visible = visible_ai_content(message);
    const std::string_view shown = pavo_base::strip(visible);
    if (shown.starts_with("已暂停") || shown.starts_with("已停止")) return {};
    return "Tokens: " + tokens;
}

std::string extract_tokens_from_text(std::string_view text) {
    // The first group takes a number on the line after "tokens used", the second one after an
    // optional ASCII or full-width colon. Letter case is ignored.
    static const Pattern tokens(R"((?is)\btokens\s+used\s*\n\s*([\d,]+)|\btokens\s+used\s*[:：]?\s*([\d,]+))");
    std::string last;
    try {
        // Every match overwrites the one before, so a transcript with several totals yields the
        // last.
        for (std::size_t at = 0; at <= text.size();) {
            auto m = tokens.search(text, at);
            if (!m) break;
            for (std::size_t g : {1u, 2u}) {
                const auto& span = m->group(g);
                if (span.matched()) {
                    last = std::string(pavo_base::strip(text.substr(span.begin, span.size())));
                    break;
                }
            }
            // Goes on from the end of the match; should a match ever be empty, it steps one
            // character so the loop still ends.
            at = m->end() > m->begin() ? m->end() : pavo_security::detail::next_char(text, m->begin());
        }
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "a text the pattern cannot search shows the count found so far");
    }
    return last;
}

std::string message_tokens(const MessageRef& message, std::string_view content) {
    // The first key that holds a count (neither null nor "").
    for (const auto field : {&Message::token_usage, &Message::tokens_used, &Message::tokens}) {
        // Empty when the field holds no count or a value of another kind; its text form then tells
        // the two apart.
        const std::optional<pavo_state::TokenCount> count = message.get(field);
        if (!count) {
            // A value of another kind (a flag, a list) shows as it always did.
            if (!message.text(field).empty()) return std::string(pavo_base::strip(message.text(field)));
        } else if (const std::string* text = std::get_if<std::string>(&*count)) {
            if (!text->empty()) return std::string(pavo_base::strip(*text));
        } else if (const auto* n = std::get_if<pavo_state::Number>(&*count)) {
            // A number ends the search even when it is 0, and is written without separators, while
            // a count stored as text keeps its commas.
            return n->is_integer() ? std::to_string(std::get<std::int64_t>(n->value))
                                   : pavo_base::float_repr(n->as_double());
        } else {
            // Relies on the dictionary being the only kind left: std::get throws if the variant
            // holds anything else.
            return pavo_base::to_str(pavo_base::Value(std::get<pavo_base::Dict>(*count)));
        }
    }
    return extract_tokens_from_text(content);
}

// The three settings labels must all be present, since one of them alone, say "provider:", can
// easily stand in an ordinary answer.
bool looks_codex_raw(std::string_view text) {
    auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    return has("OpenAI Codex v") || (has("session id:") && has("workdir:") && has("provider:")) ||
           has(CODEX_ERROR_NOISE);
}

std::string render_clean_raw_codex(std::string_view text_in) {
    std::string text;
    // Carriage returns go first, so output with "\r\n" endings compares equal to the marker words.
    for (char c : text_in)
        if (c != '\r') text.push_back(c);
    if (pavo_base::strip(text).empty()) return {};
    std::vector<std::string> lines;
    for (std::size_t at = 0;;) {
        std::size_t nl = text.find('\n', at);
        lines.emplace_back(
            pavo_base::rstrip(std::string_view(text).substr(at, nl == std::string::npos ? nl : nl - at)));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    auto folded = [](const std::string& line) { return pavo_base::lower(pavo_base::strip(line)); };
    std::optional<std::size_t> marker;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string f = folded(lines[i]);
        // Overwritten at each hit, so the last marker wins and earlier turns of the transcript are
        // left out.
        if (f == "assistant" || f == "codex") marker = i;
    }
    if (!marker) return std::string(CODEX_EMPTY_ANSWER);
    // Matched against the folded line, which is why the pattern is in lower case; it would miss
    // the same log line as it was printed.
    static const Pattern core_error(R"(\d{4}-\d{2}-\d{2}t\S+\s+error\s+codex_core::)", Pattern::Anchor::Start);
    std::string kept;
    bool first = true;
    // With the lines "codex", "Hello", "", "tokens used", "1,234" the marker is the first, "Hello"
    // and the blank line are kept, the fourth ends the loop, and the final strip leaves "Hello".
    for (std::size_t i = *marker + 1; i < lines.size(); ++i) {
        const std::string f = folded(lines[i]);
        if (f == "assistant" || f == "codex" || f == "tokens used" || f == "user") break;
        if (lines[i].find(CODEX_ERROR_NOISE) != std::string::npos) continue;
        bool error_line = false;
        try {
            error_line = core_error.matches(f);
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "a line that cannot be checked is kept in the answer");
        }
        if (error_line) continue;
        // A flag instead of a test for empty `kept`, because a blank first line also leaves `kept`
        // empty and would lose its line break.
        if (!first) kept += '\n';
        kept += lines[i];
        first = false;
    }
    std::string answer(pavo_base::strip(kept));
    return answer.empty() ? std::string(CODEX_EMPTY_ANSWER) : answer;
}

std::string visible_ai_content(const MessageRef& message) {
    std::string text = message.text(&Message::content);
    return looks_codex_raw(text) ? render_clean_raw_codex(text) : text;
}

// Any standard exception while reading counts as "not begun", so callers get a plain yes or no.
bool final_answer_started(const MessageRef& message) {
    try {
        return !pavo_base::strip(visible_ai_content(message)).empty();
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "an answer that cannot be read has not begun");
        return false;
    }
}

std::string live_answer_text(const MessageRef& message) {
    std::string visible = visible_ai_content(message);
    if (!pavo_base::strip(visible).empty()) return visible;
    // A running answer, and the part of a steered turn that keeps its rows
    // on show, show what the agent wrote so far (the turn's end writes that
    // into the part's own text).
    const bool live = message.flag(&Message::_running) ||
                      (message.flag(&Message::_preserve_run_segment) && !message.flag(&Message::event_collapsed));
    // A finished message with blank text stays blank; the agent's rows are looked at only while
    // the answer is live.
    if (!live) return visible;
    std::string streamed = pavo_runtime::core::codex_event_stream::streamed_answer_text(message);
    // With nothing streamed yet, the blank visible text is returned as it is.
    return streamed.empty() ? visible : streamed;
}

} // namespace pavo_app::chat_page::conversation

/*
 * Turns conversation records into what the view draws, without touching a widget. Message events
 * are normalised by event_list and filtered by visible_items, and that one result feeds both
 * activity_rows and activity_signature, so the rows and their change test agree on which items
 * count. Answers pass through visible_ai_content, which reduces raw agent output to its answer;
 * shown_answer, token_line and final_answer_started build on it. Two separate sets of measures
 * estimate text size, one on display_units and one on visual_units. The paging position in
 * MessageWindow is the only conversation state kept between calls.
 */
#include "pavo_app/conversation_paging.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "pavo_base/text.h"
#include "pavo_runtime/core/runtime_log.h"
#include "pavo_security/pattern.h"

#include <unicode/uchar.h>

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_security::detail::Pattern;

namespace pavo_app::conversation {
namespace {

// Null becomes empty text here, so an unset field leaves an empty slot in render_key and an empty
// id in message_key.
std::string shown_text(const Value& v) {
    return v.is_null() ? std::string() : pavo_base::text_form(v);
}

// A fixed list of code point ranges, used by display_units alone; visual_units asks ICU instead
// and also widens characters of ambiguous width.
bool wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Anything that is not a list, null included, counts as zero entries.
std::size_t list_size(const Value& v) {
    const List* l = v.if_list();
    return l ? l->size() : 0;
}

} // namespace

std::string older_messages_hint(std::size_t hidden) {
    return fmt::format("上滑到顶部自动加载更早消息（还有 {} 条）", hidden);
}

// Only the start is stored, while the end is the total of the moment, so new messages extend the
// range without moving its start. With 45 messages a fresh key starts at 25; when 3 more arrive
// the range is [25, 48).
MessageWindow::Range MessageWindow::range(const std::string& key, std::size_t total) {
    const std::size_t first_page = total > kInitialMessages ? total - kInitialMessages : 0;
    auto [it, fresh] = starts_.try_emplace(key, first_page);
    // A conversation that shrank (messages deleted, another state loaded)
    // starts over at its last page.
    if (!fresh && it->second > total) it->second = first_page;
    return Range{it->second, total};
}

// Going through range() first creates or corrects the stored start, so this may be called before
// the conversation was ever drawn. With 45 messages the start goes 25, then 5, then 0, and the
// next call returns false. The comparison before the subtraction keeps the unsigned value from
// wrapping below zero.
bool MessageWindow::load_older(const std::string& key, std::size_t total) {
    Range r = range(key, total);
    if (r.start == 0) return false;
    starts_[key] = r.start > kBatchMessages ? r.start - kBatchMessages : 0;
    return true;
}

std::size_t display_units(std::string_view text) {
    std::size_t units = 0;
    // decode_utf8 moves pos past the character it reads, so the loop has no step of its own.
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = pavo_base::decode_utf8(text, pos);
        if (c >= 0x20) units += wide(c) ? 2 : 1; // control characters take no room
    }
    return units;
}

std::size_t wrapped_lines(std::string_view text, std::size_t units_per_line) {
    // Zero units per line would divide by zero below.
    units_per_line = std::max<std::size_t>(units_per_line, 1);
    std::size_t lines = 0;
    std::size_t begin = 0;
    while (true) {
        std::size_t nl = text.find('\n', begin);
        std::string_view line = text.substr(begin, nl == std::string_view::npos ? std::string_view::npos : nl - begin);
        std::size_t units = display_units(line);
        // Rounds up: 45 units at 20 a line give (45 + 19) / 20 = 3 lines. A line without units
        // still takes one, so blank lines keep their height; a text ending in a newline therefore
        // counts one more line.
        lines += units == 0 ? 1 : (units + units_per_line - 1) / units_per_line;
        if (nl == std::string_view::npos) break;
        begin = nl + 1;
    }
    return lines;
}

// For example, 400 px at 20 px a line gives 40 units per line, so 100 units wrap to 3 lines and
// the box gets 3 * 20 + 8 = 68 px. The product is formed as long long and capped before the cast,
// so a very long text cannot overflow the int.
int estimate_box_height(std::string_view text, int width_px, int line_px) {
    // A narrow character is about half a line's height wide.
    const std::size_t per_line = static_cast<std::size_t>(std::max(width_px, 1) * 2 / std::max(line_px, 1));
    const std::size_t lines = wrapped_lines(text, per_line);
    const long long px = static_cast<long long>(lines) * line_px + 8;
    return static_cast<int>(std::min<long long>(px, kMaxBoxPx));
}

std::string render_key(const Dict& session) {
    const Value messages = session.get("messages");
    const List* list = messages.if_list();
    const std::size_t count = list ? list->size() : 0;
    std::string role, when, events = "0", media = "0";
    std::size_t length = 0;
    if (count > 0) {
        if (const Dict* last = (*list)[count - 1].if_dict()) {
            role = shown_text(last->get("role"));
            when = shown_text(last->get("created_at", last->get("timestamp")));
            // The length is in UTF-8 bytes, not characters; it is there to notice a growing
            // answer, not to measure it.
            length = shown_text(last->get("content")).size();
            events = std::to_string(list_size(last->get("codex_events")) + list_size(last->get("agent_events")));
            media = std::to_string(list_size(last->get("media")) + list_size(last->get("artifacts")));
        }
    }
    // The unit separator keeps neighbouring fields apart: without it a count of 1 followed by "23"
    // would read the same as 12 followed by "3".
    return fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", shown_text(session.get("id")), count, role, when,
                       length, events, media);
}

// An id of blanks counts as none; the message at index 3 then gets "#3". Such a fallback key
// belongs to the position, so it passes to another message if the order changes.
std::string message_key(const Dict& message, std::size_t index) {
    std::string id(pavo_base::strip(shown_text(message.get("message_id"))));
    return id.empty() ? fmt::format("#{}", index) : id;
}

namespace {

// Both spellings of cancelled are accepted, and the comparison is case-sensitive.
bool terminal(const std::string& status) {
    return status == "completed" || status == "failed" || status == "declined" || status == "cancelled" ||
           status == "canceled";
}

// A value is "set" unless it is null, false, 0 or an empty text, list or record.
bool set(const Value& v) {
    return pavo_base::truthy(v);
}

// A text of blanks counts as set and ends the search, so callers that need visible text strip the
// result and test it again.
std::string first_set(const Dict& d, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (const Value v = d.get(key); set(v)) return pavo_base::text_form(v);
    return {};
}

} // namespace

// An unset status is read as "inProgress" and so spins. Among the terminal states only "failed"
// has its own mark; "declined" and both spellings of cancelled share the mark of "completed".
RowMark row_mark(const Value& status) {
    const std::string s = set(status) ? pavo_base::text_form(status) : std::string("inProgress");
    if (!terminal(s)) return RowMark::spinner;
    return s == "failed" ? RowMark::failed : RowMark::done;
}

// Works on copies, so the defaults filled in below never reach the stored message. The first set
// key decides alone: if its value is not a list the result is empty, and the later keys are not
// tried.
List event_list(const Dict& message) {
    Value raw;
    for (const char* key : {"codex_events", "agent_events", "events"})
        if (const Value v = message.get(key); set(v)) {
            raw = v;
            break;
        }
    List out;
    const List* list = raw.if_list();
    if (!list) return out;
    std::size_t idx = 0;
    for (const Value& item : list->items()) {
        // Counted before anything is skipped, so a numbered title tells the event's place in the
        // source list, starting at 1.
        ++idx;
        Dict copy;
        if (const Dict* d = item.if_dict()) {
            for (const auto& [k, v] : *d) copy.set(k, v);
        } else {
            copy.set("title", pavo_base::text_form(item));
        }
        std::string title = first_set(copy, {"title", "type"});
        if (title.empty()) title = fmt::format("事件 {}", idx);
        title = std::string(pavo_base::strip(title));
        // Reached when the title held nothing but blanks; a missing title has already been given
        // its numbered one and stays.
        if (title.empty()) continue;
        copy.set("title", title);
        if (!copy.contains("status")) copy.set("status", "done");
        out.push_back(copy);
    }
    return out;
}

std::string event_text(const Dict& item) {
    std::string typ = first_set(item, {"type"});
    if (typ.empty()) typ = "activity";
    // For the types that use or_default, the item's own text wins over the fixed phrase; commands,
    // tool calls and searches ignore it and build their line from other fields.
    const std::string text(pavo_base::strip(first_set(item, {"text", "summary", "message", "output"})));
    auto or_default = [&](const char* fallback) { return text.empty() ? std::string(fallback) : text; };
    if (typ == "commandExecution") {
        std::string command;
        const Value c = item.get("command");
        // A command may come as a list of words or as one text. The words are joined with single
        // spaces for display only, without quoting.
        if (const List* words = c.if_list()) {
            for (const Value& w : words->items()) {
                if (!command.empty()) command += ' ';
                command += pavo_base::text_form(w);
            }
        } else if (set(c)) {
            command = pavo_base::text_form(c);
        }
        return command.empty() ? std::string("正在运行命令") : "正在运行命令：" + command;
    }
    if (typ == "mcpToolCall") {
        std::string tool = first_set(item, {"tool", "name"});
        return "正在调用 " + (tool.empty() ? std::string("工具") : tool);
    }
    if (typ == "webSearch") {
        std::string line = "正在搜索网络：" + first_set(item, {"query"});
        static constexpr std::string_view colon = "：";
        // Without a query the line would end in a bare colon, so trailing ones are cut. The
        // full-width colon takes several bytes in UTF-8, hence the comparison with a whole string
        // and not a single char.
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

std::vector<Dict> visible_items(const Dict& message) {
    std::vector<Dict> visible;
    const List items = event_list(message);
    for (const Value& v : items.items()) {
        // as_dict relies on event_list, which puts nothing but records into its result.
        const Dict& d = v.as_dict();
        const std::string type = set(d.get("type")) ? pavo_base::text_form(d.get("type")) : std::string();
        if (type != "user_message" && type != "userMessage") visible.push_back(d);
    }
    // Trimmed after the user's own messages are filtered out, so they do not use up rows; the
    // newest items at the end are the ones kept.
    if (visible.size() > kActivityRows)
        visible.erase(visible.begin(), visible.end() - static_cast<long>(kActivityRows));
    return visible;
}

} // namespace

std::vector<ActivityRow> activity_rows(const Dict& message) {
    std::vector<Dict> items = visible_items(message);
    // A message without visible events still gets one spinning row, so the list returned is never
    // empty.
    if (items.empty())
        items.push_back(Dict{{"id", "pending"}, {"type", "activity"}, {"status", "inProgress"}, {"text", "正在处理"}});
    std::vector<ActivityRow> rows;
    rows.reserve(items.size());
    for (const Dict& d : items) {
        ActivityRow row;
        row.id = pavo_base::text_form(d.get("id"));
        row.status = set(d.get("status")) ? pavo_base::text_form(d.get("status")) : std::string("inProgress");
        row.mark = row_mark(d.get("status"));
        row.text = event_text(d);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Comparing two signatures shows whether the listed fields of the visible items changed, without
// building rows. Absent fields are written as "-", and separators close each field and each item,
// so a value cannot slide into its neighbour. Without visible items the signature is empty,
// although activity_rows then returns its placeholder row.
std::string activity_signature(const Dict& message) {
    std::string sig;
    for (const Dict& d : visible_items(message)) {
        for (const char* key : {"id", "type", "status", "text", "summary", "command", "tool", "name"}) {
            const Value* v = d.find(key);
            // The kind of a value counts: 1 and "1" differ, as do absent and "".
            sig += v ? fmt::format("{}:{}", static_cast<int>(v->type()), pavo_base::to_str(*v)) : std::string("-");
            sig += '\x1f';
        }
        sig += '\x1e';
    }
    return sig;
}

double visual_units(std::string_view text) {
    double units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = pavo_base::decode_utf8(text, pos);
        if (c == '\t') {
            units += 4.0;
            continue;
        }
        // ICU's East Asian width decides here. Ambiguous characters count as wide, which makes the
        // estimate err towards more room.
        const int w = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
        units += (w == U_EA_FULLWIDTH || w == U_EA_WIDE || w == U_EA_AMBIGUOUS) ? 2.0 : 1.0;
    }
    return units;
}

// The views point into the caller's text and are valid only as long as it is. "a\n\nb" gives three
// lines, the middle one empty, while "a\n" gives just one, since a final break opens no new line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0, pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t c = pavo_base::decode_utf8(text, pos);
        const bool boundary = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
                              c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!boundary) continue;
        lines.push_back(text.substr(begin, at - begin));
        // A carriage return followed by a newline is one break; without this step it would leave
        // an extra empty line.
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
    long long rows = 0;
    // At 20 units a row, a line of 50 gives 2.5 + 0.999, cut to 3 rows; a line of 20.01 gives
    // about 1.9995, cut to 1.
    for (std::string_view line : lines)
        rows += std::max<long long>(1, static_cast<long long>(visual_units(line) / usable + 0.999));
    return rows;
}

} // namespace

// A unit is taken as 0.53 of the font size. At size 13, a longest line of 20 units gives 137.8 +
// 10, cut to 147 px. If the limits cross, min_width wins.
int message_text_width(std::string_view text, int font_size, int min_width, int max_width) {
    double longest = 0;
    for (std::string_view line : split_lines(text)) longest = std::max(longest, visual_units(line));
    const int px = static_cast<int>(longest * font_size * 0.53 + 10);
    return std::max(min_width, std::min(max_width, px));
}

int message_text_height(std::string_view text, int width_px, int font_size, int min_h, int max_h) {
    // Takes 12 px off the width and keeps at least 4 units a row, so the division in
    // estimated_rows never meets zero. At 400 px and size 13 this is 388 / 6.89, about 56 units; a
    // line of 100 units then takes 2 rows, or 50 px before the limits.
    const double usable = std::max(4.0, (std::max(1, width_px) - 12) / std::max(1.0, font_size * 0.53));
    const long long rows = estimated_rows(text, usable);
    return static_cast<int>(std::max<long long>(min_h, std::min<long long>(max_h, rows * 22 + 6)));
}

// Takes the width in units instead of pixels, with 20 as the least. Three rows give 3 * 23 + 24 =
// 93 before the limits.
int text_height(std::string_view text, double width_chars, int min_h, int max_h) {
    const long long rows = estimated_rows(text, std::max(20.0, width_chars));
    return static_cast<int>(std::max<long long>(min_h, std::min<long long>(max_h, rows * 23 + 24)));
}

std::string format_time(double ts) {
    // Written as a negated comparison so that NaN is caught along with zero and negative values.
    // These, and anything above 1e11, show the current time instead.
    if (!(ts > 0) || ts > 1e11) ts = static_cast<double>(std::time(nullptr));
    const std::time_t t = static_cast<std::time_t>(ts);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    char out[8];
    return std::strftime(out, sizeof out, "%H:%M", &local) ? std::string(out) : std::string();
}

std::string token_line(const Dict& message) {
    // The count is sought in the raw content, not the visible answer: render_clean_raw_codex stops
    // at the "tokens used" line, so the number is already gone from its result.
    const std::string tokens = message_tokens(Value(message), pavo_base::text_form(message.get("content")));
    if (tokens.empty()) return {};
    const std::string visible = visible_ai_content(message);
    const std::string_view shown = pavo_base::strip(visible);
    if (shown.starts_with("已暂停") || shown.starts_with("已停止")) return {};
    return "Tokens: " + tokens;
}

std::string extract_tokens_from_text(std::string_view text) {
    // Group 1 takes a number on the line after the words, group 2 one that follows them directly
    // or after a colon. A match fills just one of the two.
    static const Pattern tokens(R"((?is)\btokens\s+used\s*\n\s*([\d,]+)|\btokens\s+used\s*[:：]?\s*([\d,]+))");
    std::string last;
    try {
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
            // Continues after the match; the other branch steps one character on, so an empty
            // match could not loop forever.
            at = m->end() > m->begin() ? m->end() : pavo_security::detail::next_char(text, m->begin());
        }
    } catch (const std::exception& caught) {
        // A failed search is logged, and a count found before the failure is still returned.
        pavo_runtime::runtime_log_failure("token count not read from the answer", caught);
    }
    return last;
}

std::string message_tokens(const Value& message, std::string_view content) {
    if (const Dict* m = message.if_dict()) {
        for (const char* key : {"token_usage", "tokens_used", "tokens"}) {
            const Value v = m->get(key);
            // Tests for null and "" rather than for truthiness, so a recorded count of 0 is
            // returned as "0" and does not fall through to the text.
            if (v.is_null() || (v.is_string() && v.as_string().empty())) continue;
            return std::string(pavo_base::strip(v.is_string() ? v.as_string() : pavo_base::to_str(v)));
        }
    }
    return extract_tokens_from_text(content);
}

bool looks_codex_raw(std::string_view text) {
    auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    // The three settings labels must occur together, because any one of them could stand in an
    // ordinary answer.
    return has("OpenAI Codex v") || (has("session id:") && has("workdir:") && has("provider:")) ||
           has(CODEX_ERROR_NOISE);
}

// For the lines "codex", "Hi", "tokens used", "1,234" the result is "Hi". Carriage returns are
// dropped first so that they cannot hide a marker line or remain in the answer.
std::string render_clean_raw_codex(std::string_view text_in) {
    std::string text;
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
        // No break here: later markers overwrite earlier ones, so the last section of the
        // transcript is the one shown.
        if (f == "assistant" || f == "codex") marker = i;
    }
    if (!marker) return std::string(CODEX_EMPTY_ANSWER);
    // Matched against the folded line, which is why the pattern has a lower-case "t" and "error".
    static const Pattern core_error(R"(\d{4}-\d{2}-\d{2}t\S+\s+error\s+codex_core::)", Pattern::Anchor::Start);
    std::string kept;
    bool first = true;
    for (std::size_t i = *marker + 1; i < lines.size(); ++i) {
        const std::string f = folded(lines[i]);
        if (f == "assistant" || f == "codex" || f == "tokens used" || f == "user") break;
        // Searched in the line as written, since the constant contains capitals that folding would
        // remove.
        if (lines[i].find(CODEX_ERROR_NOISE) != std::string::npos) continue;
        bool error_line = false;
        try {
            error_line = core_error.matches(f);
        } catch (const std::exception& caught) {
            // The line is kept when the check itself fails, so part of an answer is not lost to a
            // pattern error.
            pavo_runtime::runtime_log_failure("answer line not checked for a Codex error", caught);
        }
        if (error_line) continue;
        if (!first) kept += '\n';
        kept += lines[i];
        first = false;
    }
    std::string answer(pavo_base::strip(kept));
    return answer.empty() ? std::string(CODEX_EMPTY_ANSWER) : answer;
}

std::string visible_ai_content(const Dict& message) {
    const Value content = message.get("content");
    std::string text = content.is_string() ? content.as_string() : pavo_base::text_form(content);
    return looks_codex_raw(text) ? render_clean_raw_codex(text) : text;
}

// An exception while reading the content counts as not started, so callers get a plain yes or no.
bool final_answer_started(const Dict& message) {
    try {
        return !pavo_base::strip(visible_ai_content(message)).empty();
    } catch (const std::exception&) {
        return false;
    }
}

std::string streamed_answer(const Dict& message) {
    std::string out;
    const Value events = message.get("codex_events");
    if (const pavo_base::List* list = events.if_list()) {
        for (const Value& item : list->items()) {
            const Dict* d = item.if_dict();
            if (!d || pavo_base::text_form(d->get("type")) != "agentMessage") continue;
            const std::string text(pavo_base::strip(pavo_base::text_form(d->get("text"))));
            // Blank items are skipped before the separator is added, so they leave no extra gap
            // between the others.
            if (text.empty()) continue;
            if (!out.empty()) out += "\n\n";
            out += text;
        }
    }
    return out;
}

std::string shown_answer(const Dict& message) {
    std::string text = visible_ai_content(message);
    // Both conditions are needed: once the message has content of its own, or is no longer
    // running, the streamed items are not used, even if the content is blank.
    if (pavo_base::truthy(message.get("_running")) && pavo_base::strip(text).empty()) text = streamed_answer(message);
    return text;
}

} // namespace pavo_app::conversation

// What the conversation view decides without a display: which messages of a
// conversation are drawn (the paged window), the render key that tells whether
// the drawn widgets still match the conversation, the size estimate of a text
// box before it is laid out, the kind of renderer a message text needs, the
// activity-row marks and the token count of a raw agent transcript.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_state/refs.h"

namespace pavo_app::chat_page::conversation {

// Latest messages drawn when a conversation is first shown, and how many older
// ones one user-armed load adds.
inline constexpr std::size_t kInitialMessages = 20;
inline constexpr std::size_t kBatchMessages = 20;
// Canvas units of one wheel notch; share of the content above the view's top
// that counts as "at the top"; delay of the at-the-top check.
inline constexpr int kWheelUnits = 20;
inline constexpr double kTopThreshold = 0.002;
inline constexpr int kAutoloadDebounceMs = 70;
// Redraws of one running answer are at most this far apart.
inline constexpr int kStreamIntervalMs = 120;
// Requests to bring the page's layout up to date within this many
// milliseconds cost one pass (a stream asks for it at every change).
inline constexpr int kChatLayoutSettleMs = 32;
// The share of the scroll region above the view's bottom edge from which the
// view counts as near its bottom.
inline constexpr double kNearBottomShare = 0.965;
// Fitting a user's bubble to its wrapped text: the passes after the first one
// wait this long, and run at most up to this pass index; passes below
// kFitPassesAlways run whatever the width does.
inline constexpr int kFitPassDelayMs = 40;
inline constexpr int kFitLastPass = 5;
inline constexpr int kFitPassesAlways = 2;
// X11 window coordinates are 16-bit: the drawn content stays well inside.
inline constexpr int kContentBudgetPx = 24000;
// A single message text box never grows past this; longer text scrolls inside it.
inline constexpr int kMaxBoxPx = 1400;

// The hint above the topmost drawn message while older ones are hidden.
std::string older_messages_hint(std::size_t hidden);

// Which messages [start, end) of a conversation are drawn, kept per
// conversation while the window lives.
class MessageWindow {
public:
    struct Range {
        std::size_t start = 0;
        std::size_t end = 0;
        std::size_t hidden_older() const { return start; }
    };
    // The range for a conversation of `total` messages: the last page at
    // first; afterwards what the user loaded, following new messages at the end.
    Range range(const std::string& key, std::size_t total);
    // Adds up to one batch of older messages; false when none were hidden.
    bool load_older(const std::string& key, std::size_t total);
    // Drops what the user loaded (back to the last page).
    void reset(const std::string& key) { starts_.erase(key); }

private:
    std::map<std::string, std::size_t> starts_;
};

// Display units of a text: a wide (CJK, full-width, emoji) character counts 2,
// others 1; the number of lines the text wraps to at `units_per_line`.
std::size_t display_units(std::string_view text);
std::size_t wrapped_lines(std::string_view text, std::size_t units_per_line);
// Estimated pixel height of a text box before layout (capped at kMaxBoxPx).
int estimate_box_height(std::string_view text, int width_px, int line_px);

// How many media items a message shows, as the window's media view counts
// them: handed in by the rows' media view (MessageRow::set_media_view), none
// (0) before it is.
using MediaCount = std::function<std::size_t(const pavo_state::MessageRef& message)>;
void set_media_count(MediaCount count);
std::size_t media_count(const pavo_state::MessageRef& message);

// The render key of a conversation: its id, message count and the last
// message's role, time, text length, event count and media count. Equal keys
// mean the drawn widgets still show the conversation.
std::string render_key(const pavo_state::ConversationRef& session);

// The identity of a message in the view's registry: its "message_id", else
// its position.
std::string message_key(const pavo_state::MessageRef& message, std::size_t index);

// The mark of an activity row for its "status": a row whose status is not one
// of the terminal ones (a missing status included) is active and spins;
// "failed" shows the failure mark, the other terminal ones (declined and
// cancelled steps included: they ended as asked) the done mark.
enum class RowMark { spinner, done, failed };
RowMark row_mark(const pavo_state::ActivityRowRef& row);

// ---- activity rows of a running answer ----

// Rows listed at most: the last ones of a long run.
inline constexpr std::size_t kActivityRows = 30;
// A message's activity items: "codex_events", else "agent_events", else
// "events" (the first set one; a set value that is no list gives none). Each
// is a shallow copy with a "title" and a "status" ("done" when it had none);
// an item whose title is blank is dropped, a plain value becomes a title.
std::vector<pavo_state::ActivityRowRef> event_list(const pavo_state::MessageRef& message);
// The Chinese description of one activity item ("正在运行命令：git status", ...);
// a command whose step waits for the banner's 是/否 is "等待确认命令：…".
std::string event_text(const pavo_state::ActivityRowRef& item);
struct ActivityRow {
    std::string id, status, text;
    RowMark mark = RowMark::spinner;
};
// A row's text is shown up to this many bytes: a longer one (the answer the
// Codex agent streams in its row, say) by its end, after "…".
inline constexpr std::size_t kRowTextBytes = 4096;
std::string row_text_shown(std::string text);
// What the live panel of a running answer lists: its last kActivityRows
// items that are not the user's own message nor the agent's answer written
// into a row (shown in the answer's place); one "正在处理" row while none is
// there yet.
std::vector<ActivityRow> activity_rows(const pavo_state::MessageRef& message);
// What decides a redraw of the panel: the drawn fields of those last items.
std::string activity_signature(const pavo_state::MessageRef& message);

// ---- sizes of message text boxes before layout ----

// Visual units: a tab weighs 4, an East Asian full-width, wide or ambiguous
// character 2, any other 1.
double visual_units(std::string_view text);
// Lines at every line break pavo_base::splitlines knows; a final break opens none.
std::vector<std::string_view> split_lines(std::string_view text);
// Width of a bubble's box: its longest line at `font_size`, within [min, max].
int message_text_width(std::string_view text, int font_size = 14, int min_width = 44, int max_width = 690);
// Estimated height of that box at `width_px`.
int message_text_height(std::string_view text, int width_px, int font_size = 14, int min_h = 30, int max_h = 1000);
// Estimated height of a text box `width_chars` columns wide.
int text_height(std::string_view text, double width_chars = 72, int min_h = 34, int max_h = 1400);

// "%H:%M" of a message time in local time (now for a missing time).
std::string format_time(double ts);

// The token line under an answer ("Tokens: 1,234"), or "" when the message
// has no count or its answer was stopped or paused.
std::string token_line(const pavo_state::MessageRef& message);

// ---- what an assistant message shows ----

// The Codex agent's log line that is noise wherever it stands.
inline constexpr std::string_view CODEX_ERROR_NOISE = "OutputTextDelta without active item";
// Shown for raw Codex output that holds no answer.
inline constexpr std::string_view CODEX_EMPTY_ANSWER = "Codex 执行完成，但没有输出内容。";

// The last token total written in `text` ("tokens used 1,234", "tokens used:
// 12", commas kept), or "".
std::string extract_tokens_from_text(std::string_view text);
// A message's token count (stored as "token_usage", "tokens_used" or
// "tokens") when it is neither null nor "", else the count written in `content`.
std::string message_tokens(const pavo_state::MessageRef& message, std::string_view content);
// Whether `text` is raw console output of the Codex agent (its banner, its
// settings header or its noise line).
bool looks_codex_raw(std::string_view text);
// The answer part of a raw Codex transcript: the lines after the last
// "assistant"/"codex" marker line up to the next marker, without noise;
// CODEX_EMPTY_ANSWER when there is none; "" for blank text.
std::string render_clean_raw_codex(std::string_view text);
// The text shown as an assistant message's answer (raw output reduced to its answer).
std::string visible_ai_content(const pavo_state::MessageRef& message);
// Whether the visible answer has begun (it has a non-blank character).
bool final_answer_started(const pavo_state::MessageRef& message);
// The answer a running assistant message (or the part of a steered turn
// that keeps its rows on show) shows: its visible text, or, while that is
// blank, the text of its newest agentMessage row with words in it
// (the Codex agent writes its answer there and the message's text is set
// from that row only when the turn completes), trimmed as the completion
// trims it; "" before either has begun.
std::string live_answer_text(const pavo_state::MessageRef& message);

} // namespace pavo_app::chat_page::conversation

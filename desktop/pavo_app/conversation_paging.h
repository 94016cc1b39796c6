// What the conversation view decides without a display: which messages of a
// conversation are drawn (the paged window), the render key that tells whether
// the drawn widgets still match the conversation, the size estimate of a text
// box before it is laid out, the kind of renderer a message text needs, the
// activity-row marks and the token count of a raw agent transcript.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pavo_base/value.h"

namespace pavo_app::conversation {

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

// The render key of a conversation: its id, message count and the last
// message's role, time, text length, event count and media count. Equal keys
// mean the drawn widgets still show the conversation.
std::string render_key(const pavo_base::Dict& session);

// The identity of a message in the view's registry: its "message_id", else
// its position.
std::string message_key(const pavo_base::Dict& message, std::size_t index);

// The mark of an activity row for its status: running rows spin, finished ones
// show their outcome; a missing or empty status shows a still dot.
enum class RowMark { spinner, done, failed, still };
RowMark row_mark(const pavo_base::Value& status);

// ---- what an assistant message shows ----

// The Codex agent's log line that is noise wherever it stands.
inline constexpr std::string_view CODEX_ERROR_NOISE = "OutputTextDelta without active item";
// Shown for raw Codex output that holds no answer.
inline constexpr std::string_view CODEX_EMPTY_ANSWER = "Codex 执行完成，但没有输出内容。";

// The last token total written in `text` ("tokens used 1,234", "tokens used:
// 12", commas kept), or "".
std::string extract_tokens_from_text(std::string_view text);
// A message's token count: the first of "token_usage", "tokens_used",
// "tokens" that is neither null nor "", else the count written in `content`.
std::string message_tokens(const pavo_base::Value& message, std::string_view content);
// Whether `text` is raw console output of the Codex agent (its banner, its
// settings header or its noise line).
bool looks_codex_raw(std::string_view text);
// The answer part of a raw Codex transcript: the lines after the last
// "assistant"/"codex" marker line up to the next marker, without noise;
// CODEX_EMPTY_ANSWER when there is none; "" for blank text.
std::string render_clean_raw_codex(std::string_view text);
// The text shown as an assistant message's answer (raw output reduced to its answer).
std::string visible_ai_content(const pavo_base::Dict& message);
// Whether the visible answer has begun (it has a non-blank character).
bool final_answer_started(const pavo_base::Dict& message);
// The answer a running turn has streamed so far: the texts of its
// "agentMessage" thread items, blank-line separated ("" when none).
std::string streamed_answer(const pavo_base::Dict& message);
// What an assistant row shows as its answer: the message's own content, or
// while it runs and has none yet, the streamed answer.
std::string shown_answer(const pavo_base::Dict& message);

} // namespace pavo_app::conversation

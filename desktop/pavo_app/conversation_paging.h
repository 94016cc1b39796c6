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

// "complex", "inline" or "plain": which renderer a message text needs. The
// view draws every kind as a plain box until a richer renderer is registered.
std::string markdown_render_kind(std::string_view text);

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

// The token total a raw agent transcript reports ("tokens used 1,234"), if any.
std::optional<std::string> tokens_used(std::string_view transcript);

} // namespace pavo_app::conversation

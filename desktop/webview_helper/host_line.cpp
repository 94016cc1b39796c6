/*
 * Turns text from the two sides of the page bridge into enums and numbers, without touching GTK or
 * any shared state. read_host_line picks the command from a line's first character and uses side
 * to read the frame's size; read_page_report maps the page's words. Malformed input gives a none
 * value or a clamped number, not an error.
 */
#include "host_line.h"

#include <charconv>

namespace webview_helper {

namespace {

// A whole decimal number after blanks, clamped to 1..MAX_SIDE; `text` moves
// past it. Nothing when no digits follow.
std::optional<int> side(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = negative || (!text.empty() && text.front() == '+') ? text.substr(1) : text;
    std::size_t n = 0;
    while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
    // Without digits the text stays where it was.
    if (n == 0) return std::nullopt;
    // Up to nine digits fit and overwrite this; a longer number keeps MAX_SIDE, so from_chars
    // cannot overflow.
    long long value = MAX_SIDE;
    // A number of more digits than any side is past the largest one.
    if (n <= 9) std::from_chars(digits.data(), digits.data() + n, value);
    text = digits.substr(n);
    // A negative number or zero becomes 1: "-5" gives 1.
    if (negative || value < 1) return 1;
    return value > MAX_SIDE ? MAX_SIDE : static_cast<int>(value);
}

} // namespace

// The argument is a view into the caller's buffer, so it is valid only as long as that buffer is.
HostLine read_host_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    HostLine read;
    if (line.empty()) return read;
    // An argument is always a part of the line (an empty one at its end).
    const std::string_view rest = line.substr(line.size() > 2 ? 2 : line.size());
    switch (line.front()) {
        case 'L': read.command = HostCommand::load; break;
        case 'P': read.command = HostCommand::post; break;
        case 'F': read.command = HostCommand::focus; break;
        case 'N': read.command = HostCommand::renew; break;
        case 'S': read.command = HostCommand::sync; break;
        case 'G': {
            // For "G 800 600" the first call reads 800 and leaves " 600" for the second. What
            // follows the height is ignored.
            std::string_view numbers = rest;
            const std::optional<int> width = side(numbers);
            const std::optional<int> height = width ? side(numbers) : std::nullopt;
            if (!height) return read;
            read.command = HostCommand::geometry;
            read.width = *width;
            read.height = *height;
            return read;
        }
        default: return read;
    }
    if (read.command == HostCommand::load || read.command == HostCommand::post) read.argument = rest;
    return read;
}

bool page_message_fits(std::string_view text) {
    return text.find('\n') == std::string_view::npos;
}

PageReport read_page_report(std::string_view kind) {
    if (kind == "key-return") return PageReport::key_return;
    if (kind == "key-space") return PageReport::key_space;
    if (kind == "key-taken") return PageReport::key_taken;
    // Has to follow the exact names above. An unknown key word must not fall through to none,
    // which would tell the helper that nothing in the page holds the focus.
    if (kind.starts_with("key-")) return PageReport::other_key;
    if (kind == "editing") return PageReport::editing;
    if (kind == "control") return PageReport::control;
    return PageReport::none;
}

} // namespace webview_helper

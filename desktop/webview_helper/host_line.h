// The helper's reading of its two sides of the page bridge, apart from GTK:
// the host's lines on standard input and what the page's scripts post.
#pragma once

#include <optional>
#include <string_view>

namespace webview_helper {

// X11 sizes are 16-bit and GDK ends the program on an X error: a frame is at
// most this many pixels each way (and at least one).
inline constexpr int MAX_SIDE = 32767;

enum class HostCommand { none, load, post, geometry, focus, renew, sync };

struct HostLine {
    HostCommand command = HostCommand::none;
    std::string_view argument; // "L", "P": what follows the tag and its space
    int width = 1;             // "G": within 1..MAX_SIDE
    int height = 1;
};

// One line of the host without its end (LF, CR LF); a line of no command, or
// a "G" without two numbers, is HostCommand::none.
HostLine read_host_line(std::string_view line);

// Whether a message the page posted goes to the host as the line
// "M <text>": only a text that stays one line does.
bool page_message_fits(std::string_view text);

// What the page reports of its keyboard: its word on an Enter or Space it
// was asked about, or where its focus now is.
enum class PageReport { key_return, key_space, key_taken, other_key, editing, control, none };
PageReport read_page_report(std::string_view kind);

} // namespace webview_helper

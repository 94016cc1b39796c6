// A start that cannot go on says why in a window of its own: a start from
// the desktop's menu has no terminal where a line on standard error would be
// read. The window stands alone (there is no main window to own it yet) and
// holds the message and one button that ends it.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace pavo_app::main_window {

inline constexpr std::string_view kStartNoticeTitle = "Pavo 无法启动";

// Shows `message` in the window and returns once the user closed it; false
// when no window can be shown (no display), and the caller's line on
// standard error is all there is. Makes the process's Tk interpreter: called
// only where no window of the program's has been or will be made.
bool show_start_notice(const std::string& message);

// The words for a start that failed before its window came up with
// `error`: the file it names and what went wrong with it (a full disk said
// as one), in Chinese.
std::string start_failure_words(const std::exception& error);

} // namespace pavo_app::main_window

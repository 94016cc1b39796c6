// The window's own message boxes (confirmations, notices, errors): a themed
// modal dialog of the program's dialog kind above its owner, with the
// keyboard in it (Return answers with the first choice, Escape with the way
// out), and the dialogs in use from start-up: these message boxes and the
// desktop's own file chooser.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tk/dialogs.h"

namespace pavo_app::main_window {

// The answer words: "ok", "cancel", "yes", "no", "retry".
struct MessageBoxButton {
    std::string answer;
    std::string text; // "确定", "取消", "是", "否", "重试"
};
// The buttons of a kind, the first choice first.
std::vector<MessageBoxButton> message_box_buttons(tk::MessageButtons buttons);
// What Enter answers: the first choice, "no" for YesNoDefaultNo.
std::string message_box_default_answer(tk::MessageButtons buttons);
// What closing the box without a choice answers: "cancel", else "no", else "ok".
std::string message_box_escape_answer(tk::MessageButtons buttons);

// `text` broken into lines no wider than `width` as `measure` (a line's width
// in pixels) finds them, joined by newlines; its own line breaks stay. A line
// breaks at a blank or next to a CJK character (Latin words stay whole, and
// closing punctuation never starts a line, opening punctuation never ends
// one); a word wider than a line is cut where it must be.
std::string message_box_lines(std::string_view text, int width, const std::function<int(std::string_view)>& measure);

// Shows the box over `parent` (a top-level path; "" = the main window) and
// returns the answer once the user gave it.
std::string show_message_box(const std::string& title, const std::string& message, tk::MessageIcon icon,
                             tk::MessageButtons buttons, const std::string& parent);

// The program's dialogs: these message boxes, the file and folder choosers of
// platform_window (GTK's).
class DesktopDialogs : public tk::Dialogs {
public:
    // `program_folder` holds the chooser program (pavo-file-chooser); empty:
    // the running program's folder.
    explicit DesktopDialogs(std::filesystem::path program_folder = {});
    std::optional<std::string> open_file(const tk::FileDialogOptions& opts) override;
    std::vector<std::string> open_files(const tk::FileDialogOptions& opts) override;
    std::optional<std::string> save_file(const tk::FileDialogOptions& opts) override;
    std::optional<std::string> choose_folder(const tk::FileDialogOptions& opts) override;
    std::string message_box(const std::string& title, const std::string& message, tk::MessageIcon icon,
                            tk::MessageButtons buttons, const std::string& parent) override;

private:
    std::filesystem::path chooser_;
};

} // namespace pavo_app::main_window

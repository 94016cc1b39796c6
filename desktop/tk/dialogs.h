// Standard dialogs behind an interface: the window puts the program's own in
// place (a test's window puts ones that answer at once).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tk {

struct FileType {
    std::string label;                 // "Images"
    std::vector<std::string> patterns; // {"*.png", "*.jpg"}
};

struct FileDialogOptions {
    std::string title;
    std::string initial_dir;
    std::string initial_file;
    std::vector<FileType> types;
    std::string parent; // window path; empty = the main window
};

enum class MessageIcon { Info, Warning, Error, Question };
// YesNoDefaultNo: yes and no, with no the answer of Enter (a question whose
// yes cannot be undone).
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoDefaultNo, YesNoCancel, RetryCancel };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Empty result / nullopt when the user cancels.
    virtual std::optional<std::string> open_file(const FileDialogOptions& opts) = 0;
    virtual std::vector<std::string> open_files(const FileDialogOptions& opts) = 0;
    virtual std::optional<std::string> save_file(const FileDialogOptions& opts) = 0;
    virtual std::optional<std::string> choose_folder(const FileDialogOptions& opts) = 0;
    // Returns the pressed button's name: "ok", "cancel", "yes", "no", "retry".
    virtual std::string message_box(const std::string& title, const std::string& message, MessageIcon icon,
                                    MessageButtons buttons, const std::string& parent) = 0;
};

// The dialogs in use: Tk's own until the window puts its own in place.
Dialogs& dialogs();
// Makes the dialogs in use anew with `make` (Tk's own when it is empty or
// makes nothing).
void set_default_dialogs(const std::function<std::unique_ptr<Dialogs>()>& make);

// Tk's standard dialogs (tk_getOpenFile, tk_chooseDirectory, tk_messageBox).
class TkDialogs : public Dialogs {
public:
    std::optional<std::string> open_file(const FileDialogOptions& opts) override;
    std::vector<std::string> open_files(const FileDialogOptions& opts) override;
    std::optional<std::string> save_file(const FileDialogOptions& opts) override;
    std::optional<std::string> choose_folder(const FileDialogOptions& opts) override;
    std::string message_box(const std::string& title, const std::string& message, MessageIcon icon,
                            MessageButtons buttons, const std::string& parent) override;
};

} // namespace tk

// The desktop's own file and folder chooser: GTK's, in a small program of its
// own (pavo-file-chooser, beside the program) transient for the window that
// asks. While it is open that window takes no clicks (Tk's busy window lies
// over it) and the events of every window keep being handled, so the window
// keeps drawing; the call returns once the user chose or cancelled.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform_window {

struct ChooserFilter {
    std::string label;                 // "参考图片"
    std::vector<std::string> patterns; // {"*.jpg", "*.png"}; "*.*" is every file
};

struct ChooserRequest {
    enum class Mode { Open, OpenMany, Save, Folder };
    Mode mode = Mode::Open;
    std::string title;
    std::string folder; // where it starts; empty or missing = the home folder
    std::string name;   // the file name a save starts with
    std::vector<ChooserFilter> filters;
    std::string parent = ".";      // the Tk top-level it belongs to
    std::filesystem::path program; // the chooser program; empty = file_chooser_program()
};

// The chosen paths (empty when the user cancelled), or nothing when the
// chooser program cannot run (missing, no display).
std::optional<std::vector<std::string>> run_file_chooser(const ChooserRequest& request);

// Where the chooser program is by default: beside the running program.
std::filesystem::path file_chooser_program();

// The chooser's arguments for a request (parent given as its X window id).
std::vector<std::string> file_chooser_arguments(const ChooserRequest& request, unsigned long parent_window);

} // namespace platform_window

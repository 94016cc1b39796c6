/*
 * Runs file and message dialogs through one replaceable object, which starts out as Tk's own.
 * Callers reach it through dialogs(), and set_default_dialogs() destroys the old object as it puts
 * the new one in, so a reference must not be kept across that call. The Tk versions build the
 * words of one Tcl command, run it and read the answer from its result.
 */
#include "tk/dialogs.h"

#include "tk/tk.h"

namespace tk {

namespace {

std::unique_ptr<Dialogs>& current() {
    static std::unique_ptr<Dialogs> d = std::make_unique<TkDialogs>();
    return d;
}

// Empty options are left out so that Tk's defaults apply. tk_chooseDirectory accepts neither
// -initialfile nor -filetypes and would fail on them, so both are skipped for it.
Args file_args(const char* command, const FileDialogOptions& o) {
    Args a{command};
    if (!o.title.empty()) a.insert(a.end(), {"-title", o.title});
    if (!o.initial_dir.empty()) a.insert(a.end(), {"-initialdir", o.initial_dir});
    if (!o.initial_file.empty() && std::string(command) != "tk_chooseDirectory")
        a.insert(a.end(), {"-initialfile", o.initial_file});
    if (!o.types.empty() && std::string(command) != "tk_chooseDirectory") {
        std::vector<Arg> types;
        // Each type is a nested pair of label and pattern list: "Images" with *.png and *.jpg
        // becomes {Images {*.png *.jpg}}.
        for (const auto& t : o.types) types.emplace_back(std::vector<Arg>{Arg(t.label), Arg(t.patterns)});
        a.insert(a.end(), {"-filetypes", Arg(types)});
    }
    a.insert(a.end(), {"-parent", o.parent.empty() ? std::string(".") : o.parent});
    return a;
}

} // namespace

Dialogs& dialogs() {
    return *current();
}

void set_default_dialogs(const std::function<std::unique_ptr<Dialogs>()>& make) {
    // Made before the swap, so if `make` throws, the dialogs in use stay.
    std::unique_ptr<Dialogs> made = make ? make() : nullptr;
    current() = made ? std::move(made) : std::make_unique<TkDialogs>();
}

std::optional<std::string> TkDialogs::open_file(const FileDialogOptions& opts) {
    auto r = call(file_args("tk_getOpenFile", opts)).str();
    // Tk answers a cancelled dialog with an empty string.
    if (r.empty()) return std::nullopt;
    return r;
}

std::vector<std::string> TkDialogs::open_files(const FileDialogOptions& opts) {
    auto a = file_args("tk_getOpenFile", opts);
    // With -multiple the result is a Tcl list, so a path with spaces stays one element.
    a.insert(a.end(), {"-multiple", true});
    return call(a).str_list();
}

std::optional<std::string> TkDialogs::save_file(const FileDialogOptions& opts) {
    auto r = call(file_args("tk_getSaveFile", opts)).str();
    if (r.empty()) return std::nullopt;
    return r;
}

std::optional<std::string> TkDialogs::choose_folder(const FileDialogOptions& opts) {
    auto r = call(file_args("tk_chooseDirectory", opts)).str();
    if (r.empty()) return std::nullopt;
    return r;
}

std::string TkDialogs::message_box(const std::string& title, const std::string& message, MessageIcon icon,
                                   MessageButtons buttons, const std::string& parent) {
    const char* icon_name = icon == MessageIcon::Warning    ? "warning"
                            : icon == MessageIcon::Error    ? "error"
                            : icon == MessageIcon::Question ? "question"
                                                            : "info";
    // Tk has no such type: it is sent as "yesno" with "-default no" added below.
    const bool default_no = buttons == MessageButtons::YesNoDefaultNo;
    const char* type = buttons == MessageButtons::OkCancel              ? "okcancel"
                       : buttons == MessageButtons::YesNo || default_no ? "yesno"
                       : buttons == MessageButtons::YesNoCancel         ? "yesnocancel"
                       : buttons == MessageButtons::RetryCancel         ? "retrycancel"
                                                                        : "ok";
    Args args{"tk_messageBox",
              "-title",
              title,
              "-message",
              message,
              "-icon",
              icon_name,
              "-type",
              type,
              "-parent",
              parent.empty() ? std::string(".") : parent};
    if (default_no) {
        args.emplace_back("-default");
        args.emplace_back("no");
    }
    return call(args).str();
}

} // namespace tk

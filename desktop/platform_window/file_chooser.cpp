#include "platform_window/file_chooser.h"

#include <sys/wait.h>
#include <unistd.h>

#include <tcl.h>

#include <cerrno>

#include "platform_window/desktop.h"
#include "pavo_process/owned_process.h"
#include "platform_window/window.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"

namespace platform_window {

namespace {

// What the chooser writes, read as it comes while Tk goes on with its events.
struct Reading {
    int fd = -1;
    std::string out;
    bool done = false;
};

void on_readable(ClientData data, int) {
    auto* r = static_cast<Reading*>(data);
    char chunk[4096];
    const ssize_t n = ::read(r->fd, chunk, sizeof chunk);
    if (n > 0) {
        r->out.append(chunk, static_cast<std::size_t>(n));
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    r->done = true;
}

} // namespace

std::filesystem::path file_chooser_program() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("pavo-file-chooser") : self.parent_path() / "pavo-file-chooser";
}

std::vector<std::string> file_chooser_arguments(const ChooserRequest& r, unsigned long parent_window) {
    using Mode = ChooserRequest::Mode;
    std::vector<std::string> args{"--mode", r.mode == Mode::Open       ? "open"
                                            : r.mode == Mode::OpenMany ? "open-multiple"
                                            : r.mode == Mode::Save     ? "save"
                                                                       : "folder"};
    if (parent_window) args.insert(args.end(), {"--parent", std::to_string(parent_window)});
    if (!r.title.empty()) args.insert(args.end(), {"--title", r.title});
    if (!r.folder.empty()) args.insert(args.end(), {"--folder", r.folder});
    if (!r.name.empty()) args.insert(args.end(), {"--name", r.name});
    if (r.mode != Mode::Folder)
        for (const auto& f : r.filters) {
            std::string spec = f.label;
            for (const auto& p : f.patterns) spec += "\t" + p;
            args.insert(args.end(), {"--filter", spec});
        }
    return args;
}

std::optional<std::vector<std::string>> run_file_chooser(const ChooserRequest& request) {
    const std::filesystem::path program = request.program.empty() ? file_chooser_program() : request.program;
    if (::access(program.c_str(), X_OK) != 0) return std::nullopt;
    const std::string parent = request.parent.empty() ? std::string(".") : request.parent;
    std::vector<std::string> argv{program.string()};
    for (auto& a : file_chooser_arguments(request, managed_window(parent))) argv.push_back(std::move(a));
    // The chooser is a GTK program of the user's desktop: it gets the user's
    // environment on purpose, and ends with us.
    pavo_process::ProcessOptions options;
    options.argv = argv;
    options.env_base = pavo_process::EnvBase::inherited;
    pavo_process::StdioPipes pipes;
    pavo_process::pipe_output(options, pipes);
    options.stderr_stream = pavo_process::Stream::inherited();
    std::shared_ptr<pavo_process::OwnedProcess> chooser;
    try {
        chooser = pavo_process::OwnedProcess::spawn(options);
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "the toolkit's own dialog is opened instead");
        return std::nullopt;
    }

    // The window that asked takes no clicks meanwhile; the chooser has the keyboard.
    const bool held = tk::try_call({"tk", "busy", "hold", parent}).has_value();
    Reading reading{pipes.stdout_fd};
    Tcl_CreateFileHandler(reading.fd, TCL_READABLE, on_readable, &reading);
    while (!reading.done) Tcl_DoOneEvent(0);
    Tcl_DeleteFileHandler(reading.fd);
    ::close(reading.fd);
    chooser->wait();
    const int status = chooser->wait_status().value_or(-1);
    if (held) tk::try_call({"tk", "busy", "forget", parent});
    if (auto exists = tk::try_call({"winfo", "exists", parent}); exists && exists->to_bool()) take_keyboard(parent);

    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
    std::vector<std::string> paths;
    std::size_t start = 0;
    for (std::size_t nul; (nul = reading.out.find('\0', start)) != std::string::npos; start = nul + 1)
        if (nul > start) paths.push_back(reading.out.substr(start, nul - start));
    return paths;
}

} // namespace platform_window

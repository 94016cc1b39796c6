// The steps of the program's start-up that come before the window: whether
// the update-install guard runs (pavo_update/background.h), the UI thread's COM preparation, the auxiliary-task
// dispatch, the extension install list and the smoke-test timer value.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_app/window/window_parts.h"

namespace pavo_app::main_window {

inline constexpr std::string_view kMediaMcpServerTask = "pavo_media_mcp_server.py";
inline constexpr std::string_view kMediaWorkerTask = "pavo_media_worker.py";
// The Hermes install's download gateway (pavo_runtime/installs/agents/hermes/hermes_gateway.h).
inline constexpr std::string_view kHermesDownloadGatewayTask = "hermes-download-gateway";

// True when the guard must be asked: not started as one of the auxiliary tasks
// (exact comparison of the first argument).
bool should_run_update_guard(const std::vector<std::string>& argv);

// Prepares the UI thread for the embedded web view's COM use. X11 has no COM
// apartment, so the default step succeeds; tests replace it to exercise the
// failure path.
class GuiStaError : public std::runtime_error {
public:
    explicit GuiStaError(unsigned long code);
    unsigned long code() const { return code_; }

private:
    unsigned long code_;
};
using StaInitializer = std::function<long()>; // returns an HRESULT-style code; < 0 fails
// Runs `initializer` (on Linux there is no apartment to enter: the default
// succeeds); throws GuiStaError ("Pavo GUI STA initialization failed: 0x8001010E").
void initialize_gui_sta(const StaInitializer& initializer = [] { return 0L; });

// The auxiliary tasks this build can run, by name. A task returns its exit status.
using AuxiliaryTask = std::function<int(const std::vector<std::string>& argv)>;
using AuxiliaryTasks = std::map<std::string, AuxiliaryTask, std::less<>>;
// The exit status when this process was started as one of `tasks`, else
// nothing. The first argument names the task by itself or as the last part of
// a path (letter case aside), in every build: the agents start the media server
// so from a source run too, and such a process must never become a second
// window. A task named but not part of this build writes one line on standard
// error and gives status 2.
std::optional<int> run_compiled_subprocess(const std::vector<std::string>& argv, const AuxiliaryTasks& tasks);

// Milliseconds after which the smoke test closes the window: max(250, n) when
// the value reads as a decimal integer n after trimming, else nothing.
std::optional<int> smoke_test_delay(const char* value);

// The extension modules of the main window, in installation order. An
// extension's install registers its component (WindowExtensions::add_component)
// or sets a slot of WindowExtensions::slots, keeping the previous function where it wraps it; a
// later extension's slot wins over an earlier one and runs outside it. An
// install is called with every face of the window and takes only those it
// works with (WindowParts converts to each face and to any WindowFaces).
struct Extension {
    std::string name;
    std::function<void(window::WindowParts)> install;
};
const std::vector<Extension>& ui_patches();

// Installs each extension of `list` in order, each at most once per process
// (a second install of a name does nothing). An install that throws is written
// to standard output as "[<name>] install failed: <error>" and the next one
// goes on; what it changed before it failed stays. Returns how many installed
// now. Outside a packaged build, the names listed in PAVO_TEST_FAIL_EXTENSIONS
// (comma-separated, read once) fail in this way instead of installing: a test
// aid for the window that the earlier extensions leave.
int install_extensions(window::WindowParts window, const std::vector<Extension>& list = ui_patches());

} // namespace pavo_app::main_window

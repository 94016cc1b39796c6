// The process-wide hooks the modules below the window read, all set here by
// the program's start-up (main) rather than by whichever object file the linker
// happens to keep:
//
//   billing_client's Codex home lookup   -> the conversation runtime's binding
//   ctk_markdown's link opener           -> the desktop's default browser
//   the chat page's answer body          -> the Markdown view (an extension)
//   the runtime log's target             -> the window's state  (WindowHooks)
//   the Codex agent's loaded skills      -> the window's catalog (WindowHooks)
#pragma once

#include <string>
#include <vector>

namespace pavo_app::main_window {

class App;

// The hooks that need no window: set once, before the window is built.
void wire_process();

// The window's own hooks, set while it lives: the runtime log writes into its
// state and the Codex agent reads the skill catalog it loaded. Made before the
// window is built and gone before it is, so no hook outlives it.
class WindowHooks {
public:
    explicit WindowHooks(App& app);
    ~WindowHooks();
    WindowHooks(const WindowHooks&) = delete;
    WindowHooks& operator=(const WindowHooks&) = delete;

private:
    App* app_ = nullptr;
};

// Every hook above with whether it is set now, in the order listed there.
struct HookState {
    std::string name;
    bool set = false;
};
std::vector<HookState> process_hooks();

// "pavo: start-up hooks: <name> set, <name> missing, ...": the line the smoke
// test run writes once its window is up.
std::string describe_hooks(const std::vector<HookState>& hooks);

} // namespace pavo_app::main_window

// Construction of a web conversation view and its first message (the view
// starts its helper with the first thing to show) to the page's "ready", cold
// (the first in the process: page assembly, helper start, WebKit's
// processes); target < 800 ms. Runs on its own Xvfb.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "pavo_ui/web_view/view.h"
#include "testing/xvfb.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
namespace mc = pavo_ui::web_view;

int main() {
    testing_support::XvfbDisplay display(true);
    ::setenv("DISPLAY", display.display().c_str(), 1);
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path() / ".." / ".." / "bin";
    tk::Interp interp;
    tk::call({"wm", "geometry", ".", "900x640"});
    const auto start = std::chrono::steady_clock::now();
    mc::MarkedConversationView view(
        ".", {.asset_dir = bin / "pavo_ui" / "web_markdown_assets", .helper = bin / "pavo-webview"});
    tk::call({"pack", view.path(), "-fill", "both", "-expand", 1});
    view.bridge().set_messages(pavo_state::ConversationRef(pavo_base::Dict{
        {"id", "c"},
        {"messages", pavo_base::List{pavo_base::Dict{{"role", "user"}, {"message_id", "u"}, {"content", "你好"}}}}}));
    const auto deadline = start + std::chrono::seconds(30);
    while (!view.bridge().ready() && std::chrono::steady_clock::now() < deadline) tk::pump(2);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!view.bridge().ready()) {
        std::printf("construction and a first message to ready: no ready within 30 s MISSED\n");
        return 1;
    }
    std::printf("construction and a first message to ready (cold): %.0f ms (target < 800 ms) %s\n", ms,
                ms < 800 ? "met" : "MISSED");
    view.close();
    return 0;
}

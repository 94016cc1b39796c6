/*
 * Works out what is left for a page by taking the menu off the terminal's width, and the header,
 * footer and filter bar off its height, with clamps so that a tiny or negative terminal size gives
 * 0 and not a negative one.
 */
#include "cli/tui/frame/layout.h"

#include <algorithm>

#include "cli/tui/terminal/buffer.h"

namespace brindle::cli::tui::frame {

using terminal::text_width;

int menu_width(const Theme& t) {
    // The widest label text over every app's menu in both languages.
    static const int widest = [] {
        int w = 0;
        for (const char* s : {"Home", "Providers", "Usage", "Sessions", "MCP Servers", "Prompts", "Memory",
                              "Configuration", "Skills", "Workspace Files", "Env Variables", "Tool Permissions",
                              "Agents Config", "Settings", "Exit", "Workspace 文件管理", "MCP 服务器"})
            w = std::max(w, text_width(s));
        return w;
    }();
    return (t.no_color ? 2 : 0) + 6 + std::max(10, widest + 2);
}

std::pair<int, int> content_size(const navigation::App& app) {
    const Theme t = make_theme(app.app_type);
    // At 24 rows the header takes 3 and the footer 1, which leaves 20, or 15 while the filter bar
    // shows; at 3 rows or fewer the footer gets none.
    const int header_h = std::min(3, std::max(app.height, 0));
    const int footer_h = app.height > header_h ? 1 : 0;
    const int body_h = std::max(0, app.height - header_h - footer_h);
    const int w = std::max(0, app.width - std::min(menu_width(t), std::max(app.width, 0)));
    const bool filter = app.filter_bar_shown();
    return {w, filter ? std::max(0, body_h - std::min(5, body_h)) : body_h};
}

} // namespace brindle::cli::tui::frame

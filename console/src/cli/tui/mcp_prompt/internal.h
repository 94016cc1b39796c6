// What the MCP and prompt files share: their text helpers, the open form's
// lookups and the parts each file adds to the module table. Only this folder
// includes it.
#pragma once

#include <algorithm>
#include <functional>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "cli/base/i18n.h"
#include "cli/tui/navigation/app.h"
#include "cli/tui/mcp_prompt/mcp_prompt.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/terminal/text_edit.h"
#include "json/value.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"
#include "text/text.h"

namespace brindle::cli::tui::mcp_prompt {

using base::i18n::tr;
using json::Value;
using navigation::Action, navigation::ActionKind, navigation::App, navigation::ConfirmAction, navigation::Overlay,
    navigation::RouteKind, navigation::ToastLevel;
using navigation::ActionContext, navigation::ModuleTable;
using terminal::Buffer, terminal::kControl, terminal::KeyCode, terminal::KeyEvent, terminal::kShift, terminal::Rect,
    terminal::Style;

inline const char* const kTransports[] = {"stdio", "http", "sse"};
inline const char* const kAppNames[] = {"claude", "codex", "gemini", "opencode", "hermes"};
// The same apps as the form's rows name them.
inline const char* const kAppLabels[] = {"Claude", "Codex", "Gemini", "OpenCode", "Hermes"};

inline std::vector<std::string> split_ws(std::string_view text) {
    std::vector<std::string> out;
    const auto chars = terminal::text_edit::decode_utf8(text);
    std::u32string cur;
    for (char32_t c : chars) {
        if (terminal::text_edit::char_class(c) == 0) {
            if (!cur.empty()) out.push_back(terminal::text_edit::encode_utf8(cur));
            cur.clear();
        } else cur += c;
    }
    if (!cur.empty()) out.push_back(terminal::text_edit::encode_utf8(cur));
    return out;
}

inline McpForm* mcp_form(App& app) {
    return dynamic_cast<McpForm*>(app.form.get());
}
inline const McpForm* mcp_form(const App& app) {
    return dynamic_cast<const McpForm*>(app.form.get());
}
inline PromptForm* prompt_form(App& app) {
    return dynamic_cast<PromptForm*>(app.form.get());
}
inline const PromptForm* prompt_form(const App& app) {
    return dynamic_cast<const PromptForm*>(app.form.get());
}

inline void prepare(App& app) {
    app.filter_editing = false;
    app.close_all_overlays();
    app.content_focus = true;
    app.editor.reset();
}

inline bool secret_key(std::string_view k) {
    std::string l;
    for (char c : k) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto w : {"key", "token", "secret", "password", "passwd", "credential", "auth", "bearer", "cookie"})
        if (l.find(w) != std::string::npos) return true;
    return false;
}

// Runs `fn` on a freshly opened application state.
inline error::Status with_state(const std::function<error::Status(app_state::AppState&)>& fn) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    return fn(**state);
}

// mcp.cpp and prompts.cpp: the saves of the two forms and their parts of the table.
Action save_mcp(App& app, McpForm& f);
Action save_prompt_form(App& app, PromptForm& f);
void add_mcp_to(navigation::ModuleTable& t);
void add_prompts_to(navigation::ModuleTable& t);

} // namespace brindle::cli::tui::mcp_prompt

// The MCP servers and prompts pages with their forms and actions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/tui/navigation/app.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/terminal/text_edit.h"
#include "core/mcp.h"
#include "json/value.h"

namespace brindle::cli::tui::mcp_prompt {

enum McpField : int {
    kMcpId = 0,
    kMcpName = 1,
    kMcpTransport = 2,
    kMcpCommand = 3,
    kMcpArgs = 4,
    kMcpUrl = 5,
    kMcpEnv = 6,
    kMcpClaude = 7,
    kMcpHermes = 11
};

struct McpForm : navigation::FormState {
    terminal::text_edit::TextInput id, name, command, args, url;
    // The pairs of the Env row, sorted by key: the variables of a stdio
    // server. An HTTP or SSE server has no such row; the headers it has
    // stored stay in its record as they are.
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> editing_id;
    json::Value base_record = json::Value(json::Object{});
    json::Value initial;
    std::size_t template_index = 0, field_index = 0;
    int preview_scroll = 0;
    bool editing = false;
    std::array<bool, 5> apps{};
    int transport = 0; // 0 stdio, 1 http, 2 sse
    int focus = 0;     // 0 templates, 1 fields, 2 preview

    bool editing_text() const override { return editing; }
    std::vector<int> visible_fields() const;
    void set_transport(int t);
    void upsert_pair(bool replace, std::size_t index, std::string key, std::string value);
    json::Value to_server_json() const;
};

McpForm mcp_form_new(core::AppType app);
McpForm mcp_form_from(const core::McpServer& server);

struct PromptForm : navigation::FormState {
    PromptForm();
    terminal::text_edit::TextInput id, name, description;
    frame::editor::EditorState content;
    std::optional<std::string> editing_id;
    std::size_t field_index = 0;
    bool editing = false;
    int focus = 1; // 1 fields, 3 content
    std::tuple<std::string, std::string, std::string, std::string> initial;

    bool editing_text() const override { return editing || focus == 3; }
};

void add_to(navigation::ModuleTable& t);
// The answer to "save the unsaved form?" when the open form is an MCP server's
// or a prompt's; none for another form.
std::optional<navigation::Action> unsaved_form_answer(navigation::App& app, const data::UiData& data,
                                                      const navigation::Overlay& closed, char answer);

} // namespace brindle::cli::tui::mcp_prompt

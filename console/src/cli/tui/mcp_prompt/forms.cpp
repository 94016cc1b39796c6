// The MCP and prompt forms' records, and what the two pages add to the module table.
#include "cli/tui/mcp_prompt/internal.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "claude_plugin/claude_plugin.h"
#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/provider_form/form.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/terminal/session.h"
#include "cli/tui/frame/widgets.h"
#include "cli/ui/editor.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/mcp_servers/mcp_service.h"
#include "services/prompt/prompt_service.h"
#include "app_state/app_state.h"
#include "app_state/prompt_files.h"

namespace brindle::cli::tui::mcp_prompt {

// Holds the MCP form's two-way conversion between a stored server record and editable fields. A
// form starts blank from mcp_form_new or filled from mcp_form_from, and both end by storing
// to_server_json's result in `initial`, the snapshot that later tells whether the form has unsaved
// changes. The same to_server_json also feeds the preview and the save, so they agree on the
// record. The transport decides which connection fields are visible and which are written. When a
// form is left with changes, unsaved_form_answer routes the answer to the save of the MCP or the
// prompt form.
std::vector<int> McpForm::visible_fields() const {
    std::vector<int> out{kMcpId, kMcpName, kMcpTransport};
    if (transport == 0) out.insert(out.end(), {kMcpCommand, kMcpArgs, kMcpEnv});
    else out.push_back(kMcpUrl);
    for (int i = 0; i < 5; ++i) out.push_back(kMcpClaude + i);
    return out;
}

void McpForm::set_transport(int t) {
    // The variables wait while the transport is not stdio: they are never
    // sent to a server as headers.
    transport = t;
}

// An index past the end falls through to appending instead of writing out of range. Sorting can
// move the pair, so a caller that needs its row must look it up by key again. Duplicate keys are
// not checked here; env_entry_keys does that first.
void McpForm::upsert_pair(bool replace, std::size_t index, std::string key, std::string value) {
    if (replace && index < env.size()) env[index] = {std::move(key), std::move(value)};
    else env.emplace_back(std::move(key), std::move(value));
    std::stable_sort(env.begin(), env.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

Value McpForm::to_server_json() const {
    // Starting from the loaded record keeps the parts that the form has no field for.
    Value out = base_record.is_object() ? base_record : Value(json::Object{});
    out["id"] = Value(text::trimmed(id.text));
    out["name"] = Value(text::trimmed(name.text));
    Value& server = out["server"];
    if (!server.is_object()) server = Value(json::Object{});
    // The form owns these five keys, so they are cleared before writing. Otherwise a server
    // switched from stdio to http would keep its old command, and an emptied variable list would
    // leave the old "env" behind.
    for (auto k : {"type", "command", "args", "env", "url"}) server.as_object().erase_ordered(k);
    // A stdio server keeps a stored "cwd", an HTTP or SSE one its stored
    // "headers"; the form writes neither.
    server.as_object().erase_ordered(transport == 0 ? "headers" : "cwd");
    server["type"] = Value(kTransports[std::clamp(transport, 0, 2)]);
    if (transport == 0) {
        server["command"] = Value(text::trimmed(command.text));
        json::Array args_list;
        for (auto& a : split_ws(args.text)) args_list.emplace_back(std::move(a));
        server["args"] = Value(std::move(args_list));
        if (!env.empty()) {
            json::Object e;
            for (const auto& [k, v] : env) e.insert_or_assign(k, Value(v));
            server["env"] = Value(std::move(e));
        }
    } else server["url"] = Value(text::trimmed(url.text));
    json::Object a;
    for (int i = 0; i < 5; ++i) a.insert_or_assign(kAppNames[i], Value(apps[static_cast<std::size_t>(i)]));
    out["apps"] = Value(std::move(a));
    return out;
}

McpForm mcp_form_new(core::AppType app) {
    McpForm f;
    // OpenClaw has no slot among the five flags, so a form opened there starts with no app chosen.
    // For the others the enum value is the index.
    if (app != core::AppType::OpenClaw) f.apps[static_cast<std::size_t>(app)] = true;
    f.initial = f.to_server_json();
    return f;
}

McpForm mcp_form_from(const core::McpServer& s) {
    McpForm f;
    f.focus = 1;
    f.editing_id = s.id;
    f.id.set_text(s.id);
    f.name.set_text(s.name);
    f.apps = {s.apps.claude, s.apps.codex, s.apps.gemini, s.apps.opencode, s.apps.hermes};
    const Value& spec = s.server;
    // A missing key and a value that is not a string both give nullopt, so an odd record loads as
    // blank fields.
    auto str = [&](std::string_view k) -> std::optional<std::string> {
        const Value* v = spec.is_object() ? spec.find(k) : nullptr;
        if (v && v->is_string()) return v->as_string();
        return std::nullopt;
    };
    // Without a "type", a "url" is enough to choose http (1). An unrecognised type is treated as
    // stdio (0).
    if (auto type = str("type")) f.transport = *type == "sse" ? 2 : *type == "http" ? 1 : 0;
    else f.transport = str("url") ? 1 : 0;
    f.command.set_text(str("command").value_or(""));
    if (const Value* args = spec.is_object() ? spec.find("args") : nullptr; args && args->is_array()) {
        std::string joined;
        for (const auto& a : args->as_array())
            if (a.is_string()) joined += (joined.empty() ? "" : " ") + a.as_string();
        f.args.set_text(joined);
    }
    f.url.set_text(str("url").value_or(""));
    // The string pairs of "env" are the Env row's (they wait while the
    // transport is switched away from stdio).
    if (const Value* obj = spec.is_object() ? spec.find("env") : nullptr; obj && obj->is_object())
        for (const auto& [k, v] : obj->as_object())
            if (v.is_string()) f.env.emplace_back(k, v.as_string());
    std::stable_sort(f.env.begin(), f.env.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The base must be in place before the snapshot, because to_server_json builds on it.
    f.base_record = json::to_value(s);
    if (!f.base_record.is_object()) f.base_record = Value(json::Object{});
    f.initial = f.to_server_json();
    return f;
}

PromptForm::PromptForm()
    : content("", frame::editor::EditorKind::Text, {frame::editor::SubmitKind::PromptEdit, ""}, "") {}

// Answering 'n' drops the form, and an answer other than 'y' or 'n' leaves it open. A save that
// fails its checks also returns an empty action with the form still there. The result is nullopt
// when neither form is open.
std::optional<Action> unsaved_form_answer(App& app, const data::UiData&, const Overlay&, char answer) {
    if (McpForm* m = mcp_form(app)) {
        if (answer == 'y') return save_mcp(app, *m);
        if (answer == 'n') app.form.reset();
        return Action{};
    }
    if (PromptForm* p = prompt_form(app)) {
        if (answer == 'y') return save_prompt_form(app, *p);
        if (answer == 'n') app.form.reset();
        return Action{};
    }
    return std::nullopt;
}

void add_to(ModuleTable& t) {
    add_mcp_to(t);
    add_prompts_to(t);
}

} // namespace brindle::cli::tui::mcp_prompt

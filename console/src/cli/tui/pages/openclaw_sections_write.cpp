// The write-back of a finished Tool Permissions or Agents Config edit into
// openclaw.json: the text read as the section, written, and the working copy
// following the file.
#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/openclaw.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/widgets.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

namespace brindle::cli::tui::pages::openclaw {

using navigation::ActionContext;

using base::i18n::tr;
using navigation::ToastLevel;

namespace {

// A text that does not read as the section stays in the editor to be mended.
error::Status invalid_json(ActionContext& ctx, const std::string& why) {
    ctx.app.push_toast(tr("Invalid JSON: ", "JSON 无效：") + why, ToastLevel::Error);
    frame::editor::keep_open(ctx);
    return {};
}

void drop_error_toast(navigation::App& app) {
    if (app.toast && app.toast->level == ToastLevel::Error) app.toast.reset();
}

} // namespace

error::Status write_tools(ActionContext& ctx, const frame::editor::EditorSubmit&, const std::string& text) {
    auto fail = [&](const std::string& why) -> error::Status {
        spdlog::warn("failed to save OpenClaw tools config: {}", why);
        ctx.app.push_toast(tr("Failed to save tool permissions: ", "保存工具权限失败: ") + why, ToastLevel::Error);
        frame::editor::keep_open(ctx);
        return {};
    };
    auto v = json::parse(text);
    if (!v) return invalid_json(ctx, v.error().message);
    auto tools = json::from_value<core::OpenClawToolsConfig>(*v);
    if (!tools) return invalid_json(ctx, tools.error().message);
    if (auto out = openclaw_config::set_tools_config(*tools); !out)
        return fail(cli::base::i18n::error_for_ui(out.error()));
    // The working copy follows the file, keeping its cursor.
    auto& s = page_part<data::OpenClawFormsState>(ctx.app);
    data::openclaw::ToolsForm next = data::openclaw::tools_form(*tools);
    if (s.tools) {
        next.section = s.tools->section;
        const std::size_t len = next.section == 1 ? next.allow.size() : next.section == 2 ? next.deny.size() : 0;
        next.row = std::min(s.tools->row, len);
    }
    s.tools = std::move(next);
    drop_error_toast(ctx.app);
    mark_stale(ctx.app);
    return {};
}

error::Status write_agents(ActionContext& ctx, const frame::editor::EditorSubmit&, const std::string& text) {
    auto fail = [&](const std::string& why) -> error::Status {
        spdlog::warn("failed to save OpenClaw agents config: {}", why);
        ctx.app.push_toast(tr("Failed to save agents config: ", "保存 Agents 配置失败: ") + why, ToastLevel::Error);
        frame::editor::keep_open(ctx);
        return {};
    };
    auto v = json::parse(text);
    if (!v) return invalid_json(ctx, v.error().message);
    auto defaults = json::from_value<core::OpenClawAgentsDefaults>(*v);
    if (!defaults) return invalid_json(ctx, defaults.error().message);
    if (auto out = openclaw_config::set_agents_defaults(*defaults); !out)
        return fail(cli::base::i18n::error_for_ui(out.error()));
    auto& s = page_part<data::OpenClawFormsState>(ctx.app);
    data::openclaw::AgentsForm next = data::openclaw::agents_form(*defaults);
    if (s.agents) {
        next.section = s.agents->section;
        const std::size_t rows = next.section == 0 ? 0 : next.section == 1 ? next.fields.fallbacks.size() : 3;
        next.row = std::min(s.agents->row, rows);
    }
    s.agents = std::move(next);
    drop_error_toast(ctx.app);
    mark_stale(ctx.app);
    return {};
}

} // namespace brindle::cli::tui::pages::openclaw

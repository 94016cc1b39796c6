// The write-back of a finished Tool Permissions or Agents Config edit into
// openclaw.json: the text read as the section, written, and the working copy
// following the file.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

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
void invalid_json(ActionContext& ctx, const std::string& why) {
    ctx.app.push_toast(tr("Invalid JSON: ", "JSON 无效：") + why, ToastLevel::Error);
    frame::editor::keep_open(ctx);
}

// Reads the editor's text as a `Record` and saves it with `save`. A text that
// is no such record, or a save that fails (said after `failed`; `section`
// names it in the log), keeps the editor open and gives nothing.
template <class Record, class Save>
std::optional<Record> read_and_save(ActionContext& ctx, const std::string& text, Save save, std::string_view section,
                                    const std::string& failed) {
    auto v = json::parse(text);
    if (!v) {
        invalid_json(ctx, v.error().message);
        return std::nullopt;
    }
    auto record = json::from_value<Record>(*v);
    if (!record) {
        invalid_json(ctx, record.error().message);
        return std::nullopt;
    }
    if (auto out = save(*record); !out) {
        const std::string why = cli::base::i18n::error_for_ui(out.error());
        spdlog::warn("failed to save OpenClaw {} config: {}", section, why);
        ctx.app.push_toast(failed + why, ToastLevel::Error);
        frame::editor::keep_open(ctx);
        return std::nullopt;
    }
    return std::move(*record);
}

// The working copy follows the file, keeping its section and, within the
// rows that section now has, its row; an error said before is gone.
template <class Form, class Rows>
void follow_file(navigation::App& app, std::optional<Form>& kept, Form next, Rows rows_in_section) {
    if (kept) {
        next.section = kept->section;
        next.row = std::min(kept->row, rows_in_section(next));
    }
    kept = std::move(next);
    if (app.toast && app.toast->level == ToastLevel::Error) app.toast.reset();
    mark_stale(app);
}

// The rows of the section a form stands in (the add row of a list counted).
std::size_t tools_rows(const data::openclaw::ToolsForm& f) {
    return f.section == 1 ? f.allow.size() : f.section == 2 ? f.deny.size() : 0;
}
std::size_t agents_rows(const data::openclaw::AgentsForm& f) {
    return f.section == 0 ? 0 : f.section == 1 ? f.fields.fallbacks.size() : 3;
}

} // namespace

error::Status write_tools(ActionContext& ctx, const frame::editor::EditorSubmit&, const std::string& text) {
    if (auto tools =
            read_and_save<core::OpenClawToolsConfig>(ctx, text, openclaw_config::set_tools_config, "tools",
                                                     tr("Failed to save tool permissions: ", "保存工具权限失败: ")))
        follow_file(ctx.app, page_part<data::OpenClawFormsState>(ctx.app).tools, data::openclaw::tools_form(*tools),
                    tools_rows);
    return {};
}

error::Status write_agents(ActionContext& ctx, const frame::editor::EditorSubmit&, const std::string& text) {
    if (auto defaults =
            read_and_save<core::OpenClawAgentsDefaults>(ctx, text, openclaw_config::set_agents_defaults, "agents",
                                                        tr("Failed to save agents config: ", "保存 Agents 配置失败: ")))
        follow_file(ctx.app, page_part<data::OpenClawFormsState>(ctx.app).agents,
                    data::openclaw::agents_form(*defaults), agents_rows);
    return {};
}

} // namespace brindle::cli::tui::pages::openclaw

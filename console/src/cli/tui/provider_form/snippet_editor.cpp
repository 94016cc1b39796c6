// The common-config snippet editor of the provider form: save, format and extract.
#include "cli/tui/provider_form/internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/commands/provider_input.h"
#include "cli/commands/provider_templates.h"
#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/work/entity_data.h"
#include "cli/tui/work/managed_accounts.h"
#include "cli/tui/pages/provider_actions.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "cli/tui/frame/widgets.h"
#include "codex_config/codex_config.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/provider/common_config.h"
#include "services/provider/edit.h"
#include "services/provider/snippet_update.h"
#include "services/codex_oauth/manager.h"
#include "services/codex_oauth/models.h"
#include "services/model_fetch/model_fetch.h"
#include "services/provider/live_merge.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "toml_edit/document.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::tui::provider_form {

using navigation::ActionContext;
using navigation::ModuleTable;

namespace {

frame::editor::EditorState* snippet_editor(App& app) {
    auto* ed = app.editor ? static_cast<frame::editor::EditorState*>(app.editor.get()) : nullptr;
    return ed && ed->submit.kind == frame::editor::SubmitKind::CommonConfig ? ed : nullptr;
}

bool refuse_snippet(App& app, const SnippetCheck& check);

// The snippet as typed, normalised (TOML rendered back, JSON pretty-printed);
// blank clears it. A text that is no snippet keeps the editor open.
error::Status save_snippet(ActionContext& ctx, const frame::editor::EditorSubmit& submit, const std::string& text) {
    const SnippetCheck check = check_common_config_text(submit.app, text);
    if (refuse_snippet(ctx.app, check)) {
        frame::editor::keep_open(ctx);
        return {};
    }
    const std::optional<std::string> snippet =
        check.kind == SnippetCheck::Kind::Blank ? std::nullopt : std::optional<std::string>(check.text);
    if (auto st = services::provider::validate_common_config_snippet(submit.app, snippet); !st) return st;
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    if (auto st = services::provider::set_common_config_snippet(**state, submit.app, snippet,
                                                                services::provider::LiveConflictPolicy::keep_local());
        !st)
        return st;
    ctx.app.push_toast(snippet ? tr("✓ Common config snippet saved", "✓ 已保存通用配置片段")
                               : tr("✓ Common config snippet cleared", "✓ 已清除通用配置片段"),
                       navigation::ToastLevel::Success);
    work::entities::reload(ctx.app);
    // Opened from the Config page, the editor's question (if any) goes with it.
    if (!submit.extract_offered) ctx.app.dismiss_overlay();
    return {};
}

error::Status format_snippet(ActionContext& ctx, navigation::Action& a) {
    auto* ed = snippet_editor(ctx.app);
    if (!ed || ed->submit.app != a.app) return {};
    const SnippetCheck check = check_common_config_text(a.app, ed->text());
    if (refuse_snippet(ctx.app, check)) return {};
    ed->set_text(check.text);
    ctx.app.push_toast(tr("Formatted common config snippet", "已格式化通用配置片段"), navigation::ToastLevel::Success);
    return {};
}

// Says why a text is no snippet; false when it is one (or blank).
bool refuse_snippet(App& app, const SnippetCheck& check) {
    switch (check.kind) {
        case SnippetCheck::Kind::Blank:
        case SnippetCheck::Kind::Formatted: return false;
        case SnippetCheck::Kind::InvalidJson:
            app.push_toast(tr("Invalid JSON: ", "JSON 无效：") + check.text, navigation::ToastLevel::Error);
            return true;
        case SnippetCheck::Kind::InvalidToml:
            app.push_toast(tr("Invalid TOML: ", "TOML 无效：") + check.text, navigation::ToastLevel::Error);
            return true;
        case SnippetCheck::Kind::NotObject:
            app.push_toast(tr("Common config must be a JSON object (e.g. {\"env\":{...}})",
                              "通用配置必须是 JSON 对象（例如：{\"env\":{...}}）"),
                           navigation::ToastLevel::Error);
            return true;
    }
    return true;
}

error::Status extract_snippet(ActionContext& ctx, navigation::Action& a) {
    auto* ed = snippet_editor(ctx.app);
    auto* f = form_of(ctx.app);
    if (!ed || !f || ed->submit.app != a.app || !ed->submit.extract_offered || f->app != a.app) return {};
    // The form's values as the live files would get them, the stored snippet included.
    const auto json = to_provider_json_with_common_config(*f, work::entities::of(ctx.app).common_snippet);
    if (!json) {
        ctx.app.push_toast(json.error(), navigation::ToastLevel::Error);
        return {};
    }
    const Value* settings = json->find("settingsConfig");
    auto snippet =
        services::provider::extract_common_config_snippet(f->app, settings ? *settings : Value(json::Object{}));
    if (!snippet) return std::unexpected(snippet.error());
    if (!commands::provider_input::common_config_snippet_usable(f->app, *snippet)) {
        ctx.app.push_toast(tr("No common config found in the current edits", "当前编辑内容没有可提取的通用配置"),
                           navigation::ToastLevel::Info);
        return {};
    }
    ed->set_text(*snippet);
    ctx.app.push_toast(tr("Extracted common config snippet from current edits", "已从当前编辑内容提取通用配置片段"),
                       navigation::ToastLevel::Success);
    return {};
}

} // namespace

SnippetCheck check_common_config_text(core::AppType app, const std::string& text) {
    const std::string t = text::trimmed(text);
    if (t.empty()) return {SnippetCheck::Kind::Blank, ""};
    if (app == core::AppType::Codex) {
        auto doc = toml_edit::Document::parse(t);
        if (!doc) return {SnippetCheck::Kind::InvalidToml, doc.error().to_string()};
        // The document is rendered back, so its comments and layout stay.
        return {SnippetCheck::Kind::Formatted, text::trimmed(doc->to_string())};
    }
    auto v = json::parse(t);
    if (!v) return {SnippetCheck::Kind::InvalidJson, v.error().to_string()};
    if (!v->is_object()) return {SnippetCheck::Kind::NotObject, ""};
    return {SnippetCheck::Kind::Formatted, json::to_pretty_string(*v)};
}

void add_snippet_editor_to(ModuleTable& t) {
    t.save(frame::editor::SubmitKind::CommonConfig, save_snippet);
    t.action(navigation::ActionKind::FormatCommonConfig, format_snippet);
    t.action(navigation::ActionKind::ExtractCommonConfig, extract_snippet);
}

} // namespace brindle::cli::tui::provider_form

// Saving the provider form and the editors it opens, its part of the module table, and opening the form.
#include "cli/tui/provider_form/internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/commands/provider_input.h"
#include "cli/commands/provider_templates.h"
#include "cli/i18n.h"
#include "cli/tui/dialogs.h"
#include "cli/tui/editor.h"
#include "cli/tui/entity_data.h"
#include "cli/tui/managed_accounts.h"
#include "cli/tui/provider_actions.h"
#include "cli/tui/settings_actions.h"
#include "cli/tui/jobs.h"
#include "cli/tui/modules.h"
#include "cli/tui/widgets.h"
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
#include "settings/settings.h"
#include "store/app_state.h"
#include "toml_edit/document.h"

namespace brindle::cli::tui::form {

std::optional<std::string> provider_submit_error(core::AppType app, const core::Provider& provider) {
    if (trim(provider.name).empty())
        return tr("Please fill in name. id will be generated automatically.", "请填写 name，id 会自动生成。");
    if (app == core::AppType::Codex && !commands::provider_input::provider_is_official(provider)) {
        const Value* config = provider.settings_config.find("config");
        const std::string text = config && config->is_string() ? config->as_string() : std::string();
        auto base = codex_config::extract_base_url(std::string_view(text));
        if (!base || trim(*base).empty()) return tr("API URL cannot be empty", "API 请求地址不能为空");
    }
    return std::nullopt;
}

namespace {

error::Status save_provider(ActionContext& ctx, const editor::EditorSubmit& submit, const std::string& text) {
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(error::message_error(tr("Invalid JSON: ", "JSON 无效：") + value.error().to_string()));
    auto provider = json::from_value<core::Provider>(*value);
    if (!provider)
        return std::unexpected(
            error::message_error(tr("Invalid JSON: ", "JSON 无效：") + provider.error().to_string()));
    if (auto refused = provider_submit_error(ctx.app.app_type, *provider)) {
        // The editor stays open with the text, so nothing typed is lost.
        ctx.app.push_toast(*refused, app::ToastLevel::Warning);
        editor::keep_open();
        return {};
    }
    auto state = store::AppState::create();
    if (!state) return std::unexpected(state.error());
    const core::AppType app = ctx.app.app_type;
    const auto policy = services::provider::LiveConflictPolicy::keep_local();
    if (submit.kind == editor::SubmitKind::ProviderAdd) {
        auto r = services::provider::add_provider(**state, app, *provider, policy);
        if (!r) return std::unexpected(r.error());
        ctx.app.push_toast(tr("Provider added.", "供应商已新增。"), app::ToastLevel::Success);
        // The cursor goes to the new row once the reloaded list holds it.
        ctx.app.select_provider = provider->id;
    } else {
        auto r = services::provider::update_provider(**state, app, *provider, policy);
        if (!r) return std::unexpected(r.error());
        ctx.app.push_toast(tr("Provider saved.", "供应商已保存。"), app::ToastLevel::Success);
    }
    ctx.app.form.reset();
    entities::reload(ctx.app);
    return {};
}

error::Status save_form_json(ActionContext& ctx, const editor::EditorSubmit&, const std::string& text) {
    ProviderForm* f = form_of(ctx.app);
    if (!f) return {};
    auto value = json::parse(text);
    if (!value || !value->is_object())
        return std::unexpected(error::message_error(
            tr("Invalid JSON: ", "JSON 无效：") + (value ? std::string("not an object") : value.error().to_string())));
    Value edited = *value;
    const Value current = f->to_provider_json();
    for (auto k : {"icon", "meta", "category", "createdAt", "iconColor", "sortIndex", "updatedAt", "inFailoverQueue"})
        if (!edited.find(k))
            if (const Value* v = current.find(k)) edited[k] = *v;
    auto provider = json::from_value<core::Provider>(edited);
    if (!provider)
        return std::unexpected(
            error::message_error(tr("Invalid JSON: ", "JSON 无效：") + provider.error().to_string()));
    ProviderForm rebuilt = form_from_provider(f->app, *provider, std::nullopt);
    rebuilt.kept = edited;
    rebuilt.edited_id = f->edited_id;
    rebuilt.copy_source = f->copy_source;
    rebuilt.baseline = f->baseline;
    rebuilt.pane = f->pane;
    rebuilt.codex_config_focused = f->codex_config_focused;
    rebuilt.auth_scroll = f->auth_scroll;
    rebuilt.config_scroll = f->config_scroll;
    rebuilt.selected = f->selected;
    rebuilt.attach_common = f->attach_common;
    rebuilt.common_explicit = f->common_explicit;
    rebuilt.taken_ids = f->taken_ids;
    rebuilt.models_touched = true;
    if (f->edited_id) {
        rebuilt.input(kId).set_text(*f->edited_id);
        rebuilt.id_typed = true;
    }
    *f = std::move(rebuilt);
    return {};
}

// The Codex previews' editors: the edited auth object or config text goes
// into the form's settings, which then reads them like the whole JSON.
error::Status save_codex_part(ActionContext& ctx, const editor::EditorSubmit& submit, const char* key, Value part) {
    ProviderForm* f = form_of(ctx.app);
    if (!f) return {};
    Value whole = f->to_provider_json();
    Value settings = whole.find("settingsConfig") && whole.find("settingsConfig")->is_object()
                         ? *whole.find("settingsConfig")
                         : Value(json::Object{});
    settings[key] = std::move(part);
    whole["settingsConfig"] = std::move(settings);
    return save_form_json(ctx, submit, json::to_string(whole));
}

error::Status save_codex_auth(ActionContext& ctx, const editor::EditorSubmit& submit, const std::string& text) {
    auto value = json::parse(text);
    if (!value || !value->is_object())
        return std::unexpected(error::message_error(
            tr("Invalid JSON: ", "JSON 无效：") + (value ? std::string("not an object") : value.error().to_string())));
    return save_codex_part(ctx, submit, "auth", std::move(*value));
}

error::Status save_codex_config(ActionContext& ctx, const editor::EditorSubmit& submit, const std::string& text) {
    return save_codex_part(ctx, submit, "config", Value(text));
}

error::Status save_openclaw_models(ActionContext& ctx, const editor::EditorSubmit&, const std::string& text) {
    ProviderForm* f = form_of(ctx.app);
    if (!f) return {};
    auto value = json::parse(text);
    if (!value || !value->is_array())
        return std::unexpected(error::message_error(tr("Models must be a JSON array.", "模型列表必须是 JSON 数组。")));
    f->openclaw_models = *value;
    return {};
}

} // namespace

std::optional<Action> unsaved_form_answer(App& app, const data::UiData&, const app::Overlay&, char answer) {
    ProviderForm* f = form_of(app);
    if (!f) return std::nullopt; // another form's question
    if (answer == 'y') return save(app, *f);
    if (answer == 'n') app.form.reset();
    return Action{};
}

void add_to(ModuleTable& t) {
    t.screen_keys(form_keys);
    t.screen_view(draw_form);
    t.save(editor::SubmitKind::ProviderAdd, save_provider);
    t.save(editor::SubmitKind::ProviderEdit, save_provider);
    t.save(editor::SubmitKind::ProviderFormJson, save_form_json);
    t.save(editor::SubmitKind::OpenClawModels, save_openclaw_models);
    t.save(editor::SubmitKind::CodexAuth, save_codex_auth);
    t.save(editor::SubmitKind::CodexConfig, save_codex_config);
    add_model_picker_to(t);
    add_form_overlays_to(t);
    add_usage_section_to(t);
    add_account_picker_to(t);
    add_routing_to(t);
    add_model_table_to(t);
    add_snippet_editor_to(t);
}

} // namespace brindle::cli::tui::form

namespace brindle::cli::tui::provider_actions {

void open_add_form(app::App& app, const data::UiData&) {
    form::prepare(app);
    auto& ent = entities::of(app);
    app.form =
        std::make_shared<form::ProviderForm>(form::new_form(app.app_type, ent.common_snippet, form::taken_ids(app)));
    settings_actions::show_common_config_notice_once(app);
}

void open_edit_form(app::App& app, const data::UiData&, const core::Provider& provider) {
    form::prepare(app);
    auto f = form::form_from_provider(app.app_type, provider, entities::of(app).common_snippet);
    f.taken_ids = form::taken_ids(app);
    app.form = std::make_shared<form::ProviderForm>(std::move(f));
    settings_actions::show_common_config_notice_once(app);
}

void open_copy_form(app::App& app, const data::UiData&, const core::Provider& provider) {
    form::prepare(app);
    app.form = std::make_shared<form::ProviderForm>(
        form::copy_form(app.app_type, provider, entities::of(app).common_snippet, form::taken_ids(app)));
    settings_actions::show_common_config_notice_once(app);
}

} // namespace brindle::cli::tui::provider_actions

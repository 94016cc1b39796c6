// Saving the provider form and the editors it opens, its part of the module table, and opening the form.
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
#include "cli/tui/pages/settings_actions.h"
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
#include "services/provider/order.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "toml_edit/document.h"
#include "cli/startup/startup_services.h"

namespace brindle::cli::tui::provider_form {

using navigation::ActionContext;
using navigation::ModuleTable;

std::optional<std::string> provider_submit_error(core::AppType app, const core::Provider& provider) {
    if (text::trimmed(provider.name).empty())
        return tr("Please fill in name. id will be generated automatically.", "请填写 name，id 会自动生成。");
    if (app == core::AppType::Codex && !commands::provider_input::provider_is_official(provider)) {
        const Value* config = provider.settings_config.find("config");
        const std::string text = config && config->is_string() ? config->as_string() : std::string();
        auto base = codex_config::extract_base_url(std::string_view(text));
        if (!base || text::trimmed(*base).empty()) return tr("API URL cannot be empty", "API 请求地址不能为空");
    }
    return std::nullopt;
}

namespace {

// What was saved, why the model catalogue was not written with it, and when it will be.
std::string catalog_not_written(const std::string& saved, const core::CoreError& why) {
    return saved + tr("Its model catalog is not written yet: ", "其模型目录尚未写入：") +
           tr(why.to_english_string(), why.to_chinese_string()) +
           tr(" It is written at the next save or switch that finds the template.",
              "下次保存或切换时找到模板即会写入。");
}

error::Status save_provider(ActionContext& ctx, const frame::editor::EditorSubmit& submit, const std::string& text) {
    auto provider = frame::editor::read_record<core::Provider>(text);
    if (!provider) return std::unexpected(provider.error());
    if (auto refused = provider_submit_error(ctx.app.app_type, *provider)) {
        // The editor stays open with the text, so nothing typed is lost.
        ctx.app.push_toast(*refused, navigation::ToastLevel::Warning);
        frame::editor::keep_open(ctx);
        return {};
    }
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return std::unexpected(state.error());
    const core::AppType app = ctx.app.app_type;
    // OpenCode's file holds every provider beside the record: a save writes
    // there what the form showed, so the two agree afterwards. The other
    // tools' files keep a value the user changed by hand.
    const auto policy = app == core::AppType::OpenCode ? services::provider::LiveConflictPolicy::use_incoming()
                                                       : services::provider::LiveConflictPolicy::keep_local();
    // A Codex catalogue that cannot be built yet does not keep the provider
    // from being saved: it is said, and written by a later live write.
    codex_config::CatalogTemplateMayBeMissing catalog_later;
    if (submit.kind == frame::editor::SubmitKind::ProviderEdit) {
        provider->id = submit.id; // an id typed in the text does not move the provider
        auto r = services::provider::update_provider(**state, app, *provider, policy);
        if (!r) return std::unexpected(r.error());
        if (const auto& left_out = catalog_later.left_out())
            ctx.app.push_toast(catalog_not_written(tr("Provider saved. ", "供应商已保存。"), *left_out),
                               navigation::ToastLevel::Warning);
        else
            ctx.app.push_toast(tr("Provider edit flow finished.", "供应商编辑流程已完成。"),
                               navigation::ToastLevel::Success);
        ctx.app.form.reset();
        work::entities::reload(ctx.app);
        return {};
    }
    // A blank id is made from the name, unlike any id the app has.
    const ProviderForm* open = form_of(ctx.app);
    const std::optional<std::string> copy_source = open ? open->copy_source : std::nullopt;
    std::vector<std::string> taken;
    for (const auto& p : work::entities::of(ctx.app).providers) taken.push_back(p.id);
    if (text::trimmed(provider->id).empty()) {
        const std::string made =
            commands::provider_input::generate_provider_id(app, text::trimmed(provider->name), taken);
        if (text::trimmed(made).empty()) {
            ctx.app.push_toast(
                tr("Please fill in name. id will be generated automatically.", "请填写 name，id 会自动生成。"),
                navigation::ToastLevel::Warning);
            frame::editor::keep_open(ctx);
            return {};
        }
        provider->id = made;
    }
    bool added = true;
    if (copy_source) {
        auto r = services::provider::duplicate_provider(**state, app, *copy_source, *provider);
        if (!r) return std::unexpected(r.error());
        provider->id = r->id;
    } else {
        auto r = services::provider::add_provider(**state, app, *provider, policy);
        if (!r) return std::unexpected(r.error());
        added = *r;
    }
    if (!added) {
        ctx.app.push_toast(tr("Failed to add provider.", "新增供应商失败。"), navigation::ToastLevel::Error);
        frame::editor::keep_open(ctx);
        return {};
    }
    // The first provider became current: say when its live file could not be written.
    auto current = app_state::get_effective_current_provider(*(*state)->db, app);
    auto skipped =
        current && *current == provider->id ? commands::provider_input::live_write_skipped(app) : std::nullopt;
    if (skipped)
        ctx.app.push_toast(tr("Provider added. ", "供应商已添加。") + *skipped, navigation::ToastLevel::Warning);
    else if (const auto& left_out = catalog_later.left_out())
        ctx.app.push_toast(catalog_not_written(tr("Provider added. ", "供应商已添加。"), *left_out),
                           navigation::ToastLevel::Warning);
    else
        ctx.app.push_toast(tr("Provider add flow finished.", "供应商新增流程已完成。"),
                           navigation::ToastLevel::Success);
    // The cursor goes to the new row once the reloaded list holds it.
    ctx.app.provider_list().select_id = provider->id;
    ctx.app.form.reset();
    work::entities::reload(ctx.app);
    return {};
}

// The refusal of a settings text that is not a JSON object; the editor stays open.
error::Status refuse_non_object(ActionContext& ctx) {
    ctx.app.push_toast(tr("JSON must be an object (e.g. {\"env\":{...}})", "JSON 必须是对象（例如：{\"env\":{...}}）"),
                       navigation::ToastLevel::Error);
    frame::editor::keep_open(ctx);
    return {};
}

error::Status rebuild_form(ActionContext& ctx, const std::string& text);

// The editor's text as a JSON object; none after saying why it is not one
// (a parse error is the save's error, another value a toast).
std::optional<Value> object_text(ActionContext& ctx, const std::string& text, error::Status& status) {
    auto value = json::parse(text);
    if (!value) {
        status = std::unexpected(frame::editor::invalid_json(value.error().to_string()));
        return std::nullopt;
    }
    if (!value->is_object()) {
        status = refuse_non_object(ctx);
        return std::nullopt;
    }
    return std::move(*value);
}

// The settings object of the form typed in the editor, with the app's common
// snippet merged in when the form attaches it.
error::Status save_form_settings(ActionContext& ctx, const frame::editor::EditorSubmit&, const std::string& text) {
    ProviderForm* f = form_of(ctx.app);
    if (!f) return {};
    error::Status status;
    auto value = object_text(ctx, text, status);
    if (!value) return status;
    Value whole = f->to_provider_json();
    // The text is the settings object itself, whatever keys it holds.
    Value merged = std::move(*value);
    const bool common_app =
        f->app == core::AppType::Claude || f->app == core::AppType::Codex || f->app == core::AppType::Gemini;
    const auto& snippet = work::entities::of(ctx.app).common_snippet;
    if (common_app && f->attach_common && snippet && !text::trimmed(*snippet).empty()) {
        auto record = json::from_value<core::Provider>(whole);
        if (record) {
            record->settings_config = merged;
            merged = services::provider::common_config::apply_common_config(f->app, *record, snippet, true);
        }
    }
    whole["settingsConfig"] = std::move(merged);
    return rebuild_form(ctx, json::to_string(whole));
}

error::Status rebuild_form(ActionContext& ctx, const std::string& text) {
    ProviderForm* f = form_of(ctx.app);
    if (!f) return {};
    error::Status status;
    auto value = object_text(ctx, text, status);
    if (!value) return status;
    if (auto failed = reload_from_json(*f, *value)) return std::unexpected(error::message_error(*failed));
    return {};
}

} // namespace

std::optional<std::string> reload_from_json(ProviderForm& form, Value edited) {
    ProviderForm* f = &form;
    const Value current = f->to_provider_json();
    for (auto k : {"icon", "meta", "category", "createdAt", "iconColor", "sortIndex", "updatedAt", "inFailoverQueue"})
        if (!edited.find(k))
            if (const Value* v = current.find(k)) edited[k] = *v;
    auto provider = json::from_value<core::Provider>(edited);
    if (!provider) return tr("Invalid JSON: ", "JSON 无效：") + provider.error().to_string();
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
    // A switch the edited record states wins; without one the form's stays.
    if (!(provider->meta && provider->meta->common_config_enabled)) {
        rebuilt.attach_common = f->attach_common;
        rebuilt.common_explicit = f->common_explicit;
    }
    rebuilt.taken_ids = f->taken_ids;
    rebuilt.models_touched = true;
    if (f->edited_id) {
        rebuilt.input(kId).set_text(*f->edited_id);
        rebuilt.id_typed = true;
    }
    *f = std::move(rebuilt);
    return std::nullopt;
}

namespace {

// The Codex previews' editors: the edited auth object or config text goes
// into the form's settings, which then reads them like the whole JSON.
error::Status save_codex_part(ActionContext& ctx, const frame::editor::EditorSubmit&, const char* key, Value part) {
    ProviderForm* f = form_of(ctx.app);
    if (!f) return {};
    Value whole = f->to_provider_json();
    Value settings = whole.find("settingsConfig") && whole.find("settingsConfig")->is_object()
                         ? *whole.find("settingsConfig")
                         : Value(json::Object{});
    settings[key] = std::move(part);
    whole["settingsConfig"] = std::move(settings);
    return rebuild_form(ctx, json::to_string(whole));
}

error::Status save_codex_auth(ActionContext& ctx, const frame::editor::EditorSubmit& submit, const std::string& text) {
    error::Status status;
    auto value = object_text(ctx, text, status);
    if (!value) return status;
    return save_codex_part(ctx, submit, "auth", std::move(*value));
}

// A blank config is stored empty; any other must be TOML, and is rendered
// back from its document so comments and layout stay as typed.
error::Status save_codex_config(ActionContext& ctx, const frame::editor::EditorSubmit& submit,
                                const std::string& text) {
    const std::string t = text::trimmed(text);
    if (t.empty()) return save_codex_part(ctx, submit, "config", Value(std::string()));
    auto doc = toml_edit::Document::parse(t);
    if (!doc) {
        ctx.app.push_toast(tr("Invalid TOML: ", "TOML 无效：") + doc.error().to_string(),
                           navigation::ToastLevel::Error);
        frame::editor::keep_open(ctx);
        return {};
    }
    return save_codex_part(ctx, submit, "config", Value(doc->to_string()));
}

error::Status save_openclaw_models(ActionContext& ctx, const frame::editor::EditorSubmit&, const std::string& text) {
    ProviderForm* f = form_of(ctx.app);
    if (!f) return {};
    auto value = json::parse(text);
    if (!value) return std::unexpected(frame::editor::invalid_json(value.error().to_string()));
    if (!value->is_array()) {
        ctx.app.push_toast(tr("JSON must be an array", "JSON 必须是数组"), navigation::ToastLevel::Error);
        frame::editor::keep_open(ctx);
        return {};
    }
    if (f->app != core::AppType::OpenClaw) return {};
    f->openclaw_models = *value;
    // The list is the main model's one source on this form: its first entry
    // is the main model the record is written with, so an entry taken out
    // here is not put back on save.
    load_openclaw_main_model(*f);
    return {};
}

} // namespace

std::optional<Action> unsaved_form_answer(App& app, const data::UiData&, const navigation::Overlay&, char answer) {
    ProviderForm* f = form_of(app);
    if (!f) return std::nullopt; // another form's question
    if (answer == 'y') return save(app, *f);
    if (answer == 'n') app.form.reset();
    return Action{};
}

// The form for a new provider, to edit one, or on a copy of one.
void open_form(navigation::App& app, const data::UiData&, const core::Provider* provider, bool copy) {
    prepare(app);
    const auto& snippet = work::entities::of(app).common_snippet;
    if (!provider) {
        app.form = std::make_shared<ProviderForm>(new_form(app.app_type, snippet, taken_ids(app)));
    } else if (copy) {
        app.form = std::make_shared<ProviderForm>(copy_form(app.app_type, *provider, snippet, taken_ids(app)));
    } else {
        auto f = form_from_provider(app.app_type, *provider, snippet);
        f.taken_ids = taken_ids(app);
        app.form = std::make_shared<ProviderForm>(std::move(f));
    }
    pages::settings_actions::show_common_config_notice_once(app);
}

void add_to(ModuleTable& t) {
    t.provider_form(open_form);
    t.screen(form_keys, draw_form);
    t.save({frame::editor::SubmitKind::ProviderAdd, frame::editor::SubmitKind::ProviderEdit}, save_provider);
    t.save(frame::editor::SubmitKind::ProviderFormJson, save_form_settings);
    t.save(frame::editor::SubmitKind::OpenClawModels, save_openclaw_models);
    t.save(frame::editor::SubmitKind::CodexAuth, save_codex_auth);
    t.save(frame::editor::SubmitKind::CodexConfig, save_codex_config);
    add_model_picker_to(t);
    add_form_overlays_to(t);
    add_usage_section_to(t);
    add_account_picker_to(t);
    add_routing_to(t);
    add_model_table_to(t);
    add_snippet_editor_to(t);
}

} // namespace brindle::cli::tui::provider_form

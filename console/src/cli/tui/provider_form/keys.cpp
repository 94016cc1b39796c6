// The provider form's keys: moving between fields, editing, the Codex previews and what Enter opens.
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

namespace brindle::cli::tui::provider_form {

using terminal::kControl, terminal::KeyCode, terminal::KeyEvent, terminal::kShift;

// The cast gives null both when no form is open and when app.form holds a form of another kind, so
// callers test the result before using it; form_keys answers nullopt in that case.
ProviderForm* form_of(App& app) {
    return dynamic_cast<ProviderForm*>(app.form.get());
}

const ProviderForm* form_of(const App& app) {
    return dynamic_cast<const ProviderForm*>(app.form.get());
}

// Clears whatever could still claim keys or screen space before a form opens. The editor reset
// matters most: form_keys returns nullopt while app.editor is set, so a leftover editor would keep
// the new form from seeing its keys.
void prepare(App& app) {
    app.filter_editing = false;
    app.close_all_overlays();
    app.content_focus = true;
    app.editor.reset();
}

// A copy of the ids in the loaded provider list, so it goes stale when that list changes.
// template_keys therefore takes a new one right before a template is applied.
std::vector<std::string> taken_ids(App& app) {
    std::vector<std::string> out;
    for (const auto& p : work::entities::of(app).providers) out.push_back(p.id);
    return out;
}

std::string next_openclaw_api_protocol(std::string_view current) {
    static constexpr const char* kProtocols[] = {"openai-completions", "openai-responses", "anthropic-messages",
                                                 "google-generative-ai", "bedrock-converse-stream"};
    // The trimmed text must match a protocol exactly. The modulo wraps the end of the list:
    // "bedrock-converse-stream" sits at index 4, and (4 + 1) % 5 = 0 leads back to
    // "openai-completions". Blank or unknown text also lands on that first entry.
    const std::string cur = text::trimmed(current);
    for (std::size_t i = 0; i < std::size(kProtocols); ++i)
        if (cur == kProtocols[i]) return kProtocols[(i + 1) % std::size(kProtocols)];
    return kProtocols[0];
}

Action save(App& app, ProviderForm& f) {
    // An edit that changed nothing writes nothing: neither the form's own
    // spelling of the record (keys it moves or fills in) nor live files
    // written anew from it may change what the user left alone.
    if (f.edited_id && !f.changed()) {
        app.push_toast(tr("Provider edit flow finished.", "供应商编辑流程已完成。"), navigation::ToastLevel::Success);
        // This can release the very object f refers to, so f must not be read after it.
        app.form.reset();
        return {};
    }
    if (auto problem = check(f)) {
        app.push_toast(*problem, navigation::ToastLevel::Warning);
        return {};
    }
    // The dereference relies on check having turned away a form without an effective id. Writing
    // the id into its field first is what puts it into the JSON built below.
    if (text::trimmed(f.text(kId)).empty()) f.input(kId).set_text(*f.effective_id());
    frame::editor::EditorSubmit submit;
    submit.kind = f.edited_id ? frame::editor::SubmitKind::ProviderEdit : frame::editor::SubmitKind::ProviderAdd;
    submit.id = f.edited_id.value_or("");
    submit.app = f.app;
    return frame::editor::save_action(submit, json::to_pretty_string(f.to_provider_json()));
}

// Enter (or Space) on a field that is not a text input.
void activate(App& app, ProviderForm& f, int field) {
    switch (field) {
        case kClaudeApiFormat: open_api_format_picker(app, f); break;
        case kClaudeModelConfig: open_claude_model_fields(app, 0); break;
        case kUsageQuery: open_usage_section(app, f); break;
        case kChatGptAccount: open_account_picker(app, f); break;
        case kCodexLocalRouting:
            if (!f.is_codex_official()) {
                f.section = 1;
                f.editing = false;
                // size() - 1 is unsigned, so this needs routing_entries to return at least one
                // row. The clamp covers a list that became shorter since the page was last open.
                f.routing_cursor = std::min(f.routing_cursor, f.routing_entries().size() - 1);
            }
            break;
        case kFastMode:
            if (f.is_claude_codex_oauth()) f.fast_mode = !f.fast_mode;
            break;
        case kHideAttribution:
            f.hide_attribution = !f.hide_attribution;
            f.attribution_touched = true;
            break;
        case kGeminiAuthType: f.gemini_api_key = !f.gemini_api_key; break;
        case kCodexWireApi: f.codex_wire_responses = !f.codex_wire_responses; break;
        case kCodexRequiresAuth: f.codex_requires_auth = !f.codex_requires_auth; break;
        case kOpenClawSendUserAgent: f.send_user_agent = !f.send_user_agent; break;
        case kAttachCommonConfig:
            if (f.attach_common) {
                // Off: what the snippet gave the settings goes with it.
                if (auto failed = detach_common_config(f, work::entities::of(app).common_snippet))
                    app.push_toast(*failed, navigation::ToastLevel::Warning);
                break;
            }
            // Switching on just records the choice. The snippet is merged in when the settings are
            // built, as preview_keys does, so nothing is copied into the form here, while
            // switching off has to take values out.
            f.attach_common = true;
            f.common_explicit = true;
            break;
        case kOpenClawApiMode:
            f.input(kPackageOrApi).set_text(next_openclaw_api_protocol(f.text(kPackageOrApi)));
            break;
        case kHermesApiMode: {
            const std::string cur = hermes_mode(f);
            std::size_t i = 0;
            while (i < 4 && cur != kHermesModes[i]) ++i;
            // Steps to the next of four modes and wraps, so index 3 gives (3 + 1) % 4 = 0. The
            // loop's bound of 4 has to match the length of the mode list.
            f.input(kHermesApiMode).set_text(kHermesModes[(i + 1) % 4]);
            break;
        }
        case kOpenClawModels: {
            frame::editor::EditorSubmit s;
            s.kind = frame::editor::SubmitKind::OpenClawModels;
            const Value models = f.openclaw_models;
            // A second reference to the form, put back once open_editor returns. The form thus
            // stays open beneath the editor, and f stays valid, whatever that call does to
            // app.form.
            auto keep = app.form;
            frame::editor::open_editor(app, tr("OpenClaw Models", "OpenClaw 模型列表"), frame::editor::EditorKind::Json,
                                       json::to_pretty_string(models), s);
            app.form = keep;
            break;
        }
        case kHermesModels: open_model_table(app, f); break;
        case kCommonConfigSnippet: {
            frame::editor::EditorSubmit s;
            s.kind = frame::editor::SubmitKind::CommonConfig;
            s.app = f.app;
            s.extract_offered = true;
            std::string text = work::entities::of(app).common_snippet.value_or("");
            // A blank snippet needs a starting text its format accepts: empty text is a valid TOML
            // document for Codex, but it is not valid JSON, so the other apps start from an empty
            // object.
            if (text::trimmed(text).empty()) text = f.app == core::AppType::Codex ? "" : "{}\n";
            auto keep = app.form;
            frame::editor::open_editor(app, frame::common_snippet_title(f.app),
                                       f.app == core::AppType::Codex ? frame::editor::EditorKind::Toml
                                                                     : frame::editor::EditorKind::Json,
                                       text, s);
            app.form = keep;
            break;
        }
        default: break;
    }
}

CodexPreviews codex_previews(const Value& provider_json) {
    // These defaults stand when settingsConfig is missing or not an object. An auth value of
    // whatever JSON type is printed, while config replaces the empty text only if it is a string.
    CodexPreviews out{"{}", {}};
    const Value* settings = provider_json.find("settingsConfig");
    if (!settings || !settings->is_object()) return out;
    if (const Value* auth = settings->find("auth")) out.auth = json::to_pretty_string(*auth);
    if (const Value* config = settings->find("config"); config && config->is_string()) out.config = config->as_string();
    return out;
}

// Up/Down and Page Up/Down scroll the focused Codex preview, saturating at its
// last line; Enter opens it in the editor.
Action codex_preview_keys(App& app, ProviderForm& f, const KeyEvent& key) {
    // Built anew from the form at each key press, so the scroll limit and the text handed to the
    // editor include edits that are not saved yet.
    const CodexPreviews texts = codex_previews(f.to_provider_json());
    const bool config = f.codex_config_focused;
    int& scroll = config ? f.config_scroll : f.auth_scroll;
    const int last =
        std::max(0, static_cast<int>(frame::editor::split_lines(config ? texts.config : texts.auth).size()) - 1);
    int step = 0;
    if (key.code == KeyCode::Up || key.is_char('k')) step = -1;
    else if (key.code == KeyCode::Down || key.is_char('j')) step = 1;
    else if (key.code == KeyCode::PageUp) step = -10;
    else if (key.code == KeyCode::PageDown) step = 10;
    if (step != 0) scroll = std::clamp(scroll + step, 0, last);
    else if (key.code == KeyCode::Enter) {
        frame::editor::EditorSubmit s;
        s.kind = config ? frame::editor::SubmitKind::CodexConfig : frame::editor::SubmitKind::CodexAuth;
        auto keep = app.form;
        if (config)
            frame::editor::open_editor(app, "config.toml (TOML)", frame::editor::EditorKind::Text, texts.config, s);
        else frame::editor::open_editor(app, "auth.json (JSON)", frame::editor::EditorKind::Json, texts.auth, s);
        app.form = keep;
    }
    return Action{};
}

namespace {

// A key while a field is edited: typed into it, or Enter/Esc ending the
// edit; none for Tab, which leaves the field for the next pane.
std::optional<Action> editing_keys(App& app, ProviderForm* f, int field, const KeyEvent& key) {
    // A plain q is typed; with Ctrl or Alt it leaves the form.
    if (key.code == KeyCode::Char && key.ch == U'q' && key.mods != 0) {
        f->editing = false;
        frame::dialogs::close_form(app, f->changed());
        return Action{};
    }
    if (key.code == KeyCode::Enter || key.code == KeyCode::Esc) {
        f->editing = false;
        return Action{};
    }
    if (key.code != KeyCode::Tab) {
        terminal::text_edit::EditOptions opts;
        // Limits take compact sizes ("200k"); the form's check reads them.
        if (field == kRateLimitDelay && f->app == core::AppType::Hermes)
            opts.filter = terminal::text_edit::digits_and_dot;
        if (field == kId && (f->app == core::AppType::Hermes || f->app == core::AppType::OpenClaw))
            opts.filter = terminal::text_edit::provider_key_char;
        if (field == kNotes) opts.max_chars = 120;
        // Kept so the name can be compared after the key is handled: the id is regenerated only
        // when the text differs, not because the key was accepted.
        const std::string before_name = f->text(kName);
        if (f->input(field).handle_key(key, opts) == 1) {
            if (field == kId) f->id_typed = true;
            // A custom usage script names the provider's address in its
            // header; it follows what is typed here.
            static constexpr int kAddressAndKeyFields[] = {kClaudeBaseUrl, kClaudeApiKey,  kCodexBaseUrl, kCodexApiKey,
                                                           kGeminiApiKey,  kGeminiBaseUrl, kApiKey,       kBaseUrl,
                                                           kHermesApiKey,  kHermesBaseUrl};
            if (std::find(std::begin(kAddressAndKeyFields), std::end(kAddressAndKeyFields), field) !=
                std::end(kAddressAndKeyFields))
                refresh_variables_header(f->usage, f->base_url_text());
            // The range test works because the Claude model field ids run consecutively from
            // kClaudeModel to kClaudeOpusModel; a field id placed between them would count as a
            // model too.
            if (field >= kClaudeModel && field <= kClaudeOpusModel) f->models_touched = true;
            // The id follows the name until the user types an id or the form belongs to a stored
            // provider. An emptied name empties the id as well.
            if (field == kName && !f->id_typed && !f->edited_id && f->text(kName) != before_name) {
                const std::string name = text::trimmed(f->text(kName));
                f->input(kId).set_text(
                    name.empty() ? std::string()
                                 : commands::provider_input::generate_provider_id(f->app, name, f->taken_ids));
            }
        }
        return Action{};
    }
    // Tab leaves the field for the next pane.
    f->editing = false;
    return std::nullopt;
}

// The Templates pane: ←→ choose, Enter applies (once per new form).
Action template_keys(App& app, ProviderForm* f, const KeyEvent& key) {
    // One template per new form: once applied, the row only shows which.
    if (f->edited_id || f->template_done) return Action{};
    const auto labels = template_labels(f->app);
    // Both guards keep the index inside the labels. Testing index + 1 < size() avoids size() - 1,
    // which would wrap to a huge number for an empty list.
    if (key.code == KeyCode::Left && f->template_index > 0) --f->template_index;
    else if (key.code == KeyCode::Right && f->template_index + 1 < labels.size()) ++f->template_index;
    else if (key.code == KeyCode::Enter) {
        // Refreshed before apply_template, so an id made for the template is checked against the
        // providers loaded now rather than when the form was opened.
        f->taken_ids = taken_ids(app);
        f->apply_template(f->template_index);
        f->template_done = true;
        // Focus moves to the first field, because the template may have changed which rows exist
        // and an old cursor could point elsewhere.
        f->pane = 1;
        f->selected = 0;
    }
    return Action{};
}

// The settings preview: Enter edits them as JSON, the arrows and pages scroll.
Action preview_keys(App& app, ProviderForm* f, const KeyEvent& key) {
    // The settings as saved: the app's common snippet merged in when attached.
    auto merged = to_provider_json_with_common_config(*f, work::entities::of(app).common_snippet);
    if (key.code == KeyCode::Enter) {
        if (!merged) {
            app.push_toast(merged.error(), navigation::ToastLevel::Error);
            return Action{};
        }
        const Value* settings = merged->find("settingsConfig");
        frame::editor::EditorSubmit s;
        s.kind = frame::editor::SubmitKind::ProviderFormJson;
        auto keep = app.form;
        frame::editor::open_editor(app, "JSON", frame::editor::EditorKind::Json,
                                   json::to_pretty_string(settings ? *settings : Value(json::Object{})), s);
        app.form = keep;
        return Action{};
    }
    int step = 0;
    if (key.code == KeyCode::Up || key.is_char('k')) step = -1;
    else if (key.code == KeyCode::Down || key.is_char('j')) step = 1;
    else if (key.code == KeyCode::PageUp) step = -10;
    else if (key.code == KeyCode::PageDown) step = 10;
    if (step != 0) {
        // When the merge failed or gave no settings, an empty object is measured instead, so the
        // scroll position still has a bound.
        const Value* settings = merged ? merged->find("settingsConfig") : nullptr;
        const int lines = static_cast<int>(
            frame::editor::split_lines(json::to_pretty_string(settings ? *settings : Value(json::Object{}))).size());
        f->preview_scroll = std::clamp(f->preview_scroll + step, 0, std::max(0, lines - 1));
    }
    return Action{};
}

} // namespace

// Returning nullopt leaves the key to others, and an empty Action marks it as used. The order
// counts: saving is tested ahead of the usage and routing pages so Ctrl+S works from them, and
// field editing comes before the close keys so typed letters do not close the form.
std::optional<Action> form_keys(App& app, const data::UiData& data, const KeyEvent& key) {
    ProviderForm* f = form_of(app);
    if (!f || app.editor) return std::nullopt;
    // Ctrl+S may also arrive as a bare control character: S is 83 in ASCII, and 83 - 64 = 19.
    if (key.is_char('s', kControl) || key.is_char('S', kControl) || (key.code == KeyCode::Char && key.ch == 19))
        return save(app, *f);
    if (f->usage.open) return usage_section_keys(app, *f, key);
    if (f->section != 0) return routing_keys(app, data, *f, key);
    const auto fields = f->visible_fields();
    if (fields.empty()) return Action{};
    // Toggles such as the Gemini auth type change the number of rows, so the cursor from the
    // previous key may lie past the end.
    f->selected = std::min(f->selected, fields.size() - 1);
    // The cursor never rests on a dotted row: one down, or one up at the end.
    if (is_separator_field(fields[f->selected]))
        f->selected = f->selected + 1 < fields.size() ? f->selected + 1 : f->selected - 1;
    const int field = fields[f->selected];
    if (f->editing)
        if (auto done = editing_keys(app, f, field, key)) return done;
    // Shift+Tab is used up here in both of its forms; otherwise the second form would reach the
    // Tab branch and move the focus forward.
    if (key.code == KeyCode::BackTab || (key.code == KeyCode::Tab && (key.mods & kShift) != 0)) return Action{};
    if (frame::dialogs::is_form_close_key(key)) {
        frame::dialogs::close_form(app, f->changed());
        return Action{};
    }
    if (key.code == KeyCode::Tab) {
        // The stops of the focus cycle: templates (new providers only),
        // fields, the preview, and for Codex its config.toml half after the
        // auth.json one.
        std::vector<std::pair<int, bool>> stops;
        if (!f->edited_id) stops.emplace_back(0, false);
        stops.emplace_back(1, false);
        stops.emplace_back(2, false);
        if (f->app == core::AppType::Codex) stops.emplace_back(2, true);
        // The second half is forced to false outside the preview pane. Otherwise a remembered
        // config.toml focus would give a pair that is in none of the stops.
        const std::pair<int, bool> at{f->pane, f->pane == 2 && f->codex_config_focused};
        const auto it = std::find(stops.begin(), stops.end(), at);
        // An unknown position counts as stop 0, so Tab goes to stop 1. A new Codex form has four
        // stops, and from the last one (3 + 1) % 4 returns to the templates.
        std::size_t i = it == stops.end() ? 0 : static_cast<std::size_t>(it - stops.begin());
        i = (i + 1) % stops.size();
        f->pane = stops[i].first;
        f->codex_config_focused = stops[i].second;
        return Action{};
    }
    if (f->pane == 0) return template_keys(app, f, key);
    if (f->pane == 2 && f->app == core::AppType::Codex) return codex_preview_keys(app, *f, key);
    if (f->pane == 2) return preview_keys(app, f, key);
    if (key.code == KeyCode::Up || key.is_char('k')) {
        if (f->selected > 0) {
            --f->selected;
            // A second step in the same key press crosses a separator row: from row 5 with a
            // separator at row 4, the cursor ends on row 3.
            if (is_separator_field(fields[f->selected]) && f->selected > 0) --f->selected;
        }
    } else if (key.code == KeyCode::Down || key.is_char('j')) {
        if (f->selected + 1 < fields.size()) ++f->selected;
        if (is_separator_field(fields[f->selected]) && f->selected + 1 < fields.size()) ++f->selected;
    } else if (key.code == KeyCode::Enter && (field == kCodexModel || field == kGeminiModel || field == kMainModelId)) {
        // The model fields are filled from the provider's model list (the
        // picker also takes a name typed into it).
        return request_models(app, *f, field);
    } else if (key.code == KeyCode::Enter || key.is_char(' ')) {
        // The rows that open a page or a picker take Enter alone.
        const bool enter_only = field == kChatGptAccount || field == kCodexLocalRouting || field == kOpenClawModels ||
                                field == kHermesModels || field == kCommonConfigSnippet || field == kUsageQuery ||
                                field == kCodexModel || field == kGeminiModel || field == kMainModelId;
        if (key.is_char(' ') && enter_only) return Action{};
        if (is_input_field(field)) {
            // A stored provider keeps its id: the row only shows it.
            if (!(field == kId && f->edited_id)) {
                f->editing = true;
                // Counted in characters rather than bytes, which puts the cursor at the end of
                // names with multi-byte letters, so typing appends.
                f->input(field).cursor = f->input(field).char_count();
            }
        } else activate(app, *f, field);
    }
    return Action{};
}

} // namespace brindle::cli::tui::provider_form

// The model picker of the provider form: models fetched from the provider, filtered and picked.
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
#include "cli/tui/pages/settings_actions.h"

namespace brindle::cli::tui::navigation {
// A model list's answer fills in the picker it was asked for.
template <>
struct OverlayPart<Overlay::Kind::ModelPicker> : OverlayReach<Overlay::Kind::ModelPicker> {};
} // namespace brindle::cli::tui::navigation

namespace brindle::cli::tui::provider_form {

using navigation::ActionContext;
using navigation::ModuleTable;

using terminal::Buffer, terminal::KeyCode, terminal::KeyEvent, terminal::Rect, terminal::Style, terminal::text_width;

namespace {

std::vector<std::string> shown_models(const navigation::Overlay& o) {
    const std::string f = navigation::normalized_filter(o.filter);
    std::vector<std::string> out;
    for (const auto& m : o.items)
        if (f.empty() || navigation::normalized_filter(m).find(f) != std::string::npos) out.push_back(m);
    return out;
}

std::optional<navigation::Action> model_picker_keys(App& app, navigation::Overlay& own, const data::UiData&,
                                                    const KeyEvent& key) {
    auto& o = own;
    const auto shown = shown_models(o);
    const std::size_t row = shown.empty() ? 0 : std::min(o.row(), shown.size() - 1);
    const bool claude_row = o.field >= kClaudeModel && o.field <= kClaudeOpusModel;
    if (key.code == KeyCode::Esc) {
        if (claude_row) open_claude_model_fields(app, static_cast<std::size_t>(o.field - kClaudeModel));
        else app.close_overlay();
        return Action{};
    }
    if (key.code == KeyCode::Up || key.code == KeyCode::Down) {
        if (shown.empty()) return Action{};
        const std::size_t next =
            key.code == KeyCode::Up ? (row > 0 ? row - 1 : 0) : std::min(row + 1, shown.size() - 1);
        o.selected = next;
        o.input.set_text(shown[next]);
        return Action{};
    }
    if (key.code == KeyCode::Tab) {
        if (!shown.empty()) {
            o.input.set_text(shown[row]);
            o.filter = shown[row];
            o.selected = 0;
        }
        return Action{};
    }
    if (key.code == KeyCode::Enter) {
        std::string value = text::trimmed(o.input.text);
        if (value.empty() && !shown.empty()) value = shown.front();
        const int field = o.field;
        if (value.empty()) {
            if (claude_row) open_claude_model_fields(app, static_cast<std::size_t>(field - kClaudeModel));
            else app.close_overlay();
            return Action{};
        }
        if (claude_row) open_claude_model_fields(app, static_cast<std::size_t>(field - kClaudeModel));
        else app.close_overlay();
        if (auto* f = form_of(app)) {
            if (field == kCodexLocalRouting) f->catalog_cursor = f->select_or_add_model_entry(value);
            else if (field == kHermesModels) f->set_selected_model_cell(value);
            else f->input(field).set_text(value);
            if (claude_row) f->models_touched = true;
        }
        return Action{};
    }
    const std::string before = o.input.text;
    o.input.handle_key(key);
    if (o.input.text != before) {
        o.filter = o.input.text;
        o.selected = 0;
    }
    return Action{};
}

void draw_model_picker(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const std::string title =
        o.flag ? tr("Select Model (Fetching...)", "选择模型 (获取中...)") : tr("Select Model", "选择模型");
    Rect in = frame::dialog_box(b, t, 70, 20, title);
    if (in.h < 5) return;
    Rect box = frame::block(b, {in.x, in.y, in.w, 3}, tr("Model Search", "模型搜索"), frame::fg(t.accent, true));
    if (o.input.text.empty()) {
        b.put(box.x, box.y, tr("Type to filter, or press Enter to use input...", "输入过滤 或 直接回车使用输入值..."),
              frame::fg(t.dim), box.right());
        b.set_cursor(box.x, box.y);
    } else frame::draw_input(b, box.x, box.y, box.right(), o.input, true);
    const Rect list{in.x, in.y + 3, in.w, in.h - 3};
    auto centred = [&](const std::string& text, Style style) {
        b.put(list.x + std::max(0, (list.w - text_width(text)) / 2), list.y, text, style, list.right());
    };
    if (o.flag) centred(tr("Working…", "处理中…"), frame::fg(t.accent));
    else if (!o.lines.empty()) {
        // A fetch error can be long (a URL, a server's answer): wrapped at words
        // to the box, as many rows as the list has.
        int y = list.y;
        for (const auto& row : frame::wrap_words(o.lines.front(), list.w - 2)) {
            if (y >= list.bottom()) break;
            b.put(list.x + 1, y++, row, frame::fg(t.err), list.right());
        }
    } else {
        const auto shown = shown_models(o);
        if (shown.empty())
            centred(o.items.empty()
                        ? tr("No models found (type custom and press Enter)", "没有获取到模型 (可直接输入并在此回车)")
                        : tr("No matching models (press Enter to use input)", "没有匹配结果 (可直接输入并在此回车)"),
                    frame::fg(t.dim));
        else frame::draw_rows(b, t, list, shown, std::min(o.row(), shown.size() - 1));
    }
}

error::Status fetch_models(ActionContext& ctx, navigation::Action& a) {
    const std::string base = a.args.at(0);
    const std::optional<std::string> key =
        a.args.size() > 1 && !a.args[1].empty() ? std::optional(a.args[1]) : std::nullopt;
    // Without the worker nothing is fetched: the user is told and no picker
    // opens (it would wait for an answer that never comes).
    if (!ctx.app.jobs().present(work::Worker::ModelFetch)) {
        ctx.app.push_toast(work::worker_unavailable_text(work::Worker::ModelFetch), navigation::ToastLevel::Warning);
        return {};
    }
    const std::string request = std::to_string(++page_part<data::ProviderFormState>(ctx.app).model_fetch_serial);
    navigation::Overlay o;
    o.kind = navigation::Overlay::Kind::ModelPicker;
    o.field = static_cast<int>(a.number);
    o.flag = true; // loading
    o.args = {request};
    o.selected = 0;
    // The account's models need no endpoint; any other list does.
    const bool no_endpoint = !a.flag && text::trimmed(base).empty();
    if (no_endpoint) {
        // Nothing to ask: the picker says what is missing at once.
        o.flag = false;
        o.lines = {tr("Fill in the API endpoint to list its models, or type a model name here.",
                      "填写 API 端点后可列出模型，也可在此直接输入模型名。")};
    }
    // Over the Hermes model table the picker comes back to the table.
    if (o.field == kHermesModels && ctx.app.overlay().kind == navigation::Overlay::Kind::ModelTable)
        ctx.app.open_overlay_over(std::move(o));
    else ctx.app.open_overlay(std::move(o));
    if (no_endpoint) return {};
    const auto style = a.app == core::AppType::Claude   ? services::model_fetch::ModelHeaderStyle::Anthropic
                       : a.app == core::AppType::Gemini ? services::model_fetch::ModelHeaderStyle::Google
                                                        : services::model_fetch::ModelHeaderStyle::Bearer;
    const bool account_models = a.flag;
    const work::Sent sent =
        ctx.app.jobs().send(work::Worker::ModelFetch, [base, key, style, request, account_models]() -> work::JobResult {
            std::expected<std::vector<std::string>, std::string> r;
            if (account_models) {
                auto models = services::codex_oauth::fetch_codex_models(key);
                if (!models) r = std::unexpected(work::accounts::oauth_text(models.error()));
                else {
                    std::vector<std::string> ids;
                    for (const auto& m : *models) ids.push_back(m.id);
                    r = ids;
                }
            } else r = services::model_fetch::fetch_provider_models(base, key, style);
            return [r, request](App& ui) {
                // Only the picker of this request takes the answer.
                auto* p = navigation::overlay_of<navigation::Overlay::Kind::ModelPicker>(ui);
                if (!p || p->args != std::vector{request}) return;
                p->flag = false;
                if (!r) p->lines = {tr("Fetch failed: ", "获取失败: ") + r.error()};
                else {
                    // An empty list reads "No models found" in the picker.
                    p->items = *r;
                    p->lines.clear();
                }
            };
        });
    // A closed queue (the UI is ending) says so in the picker, if it is still open.
    auto* p = navigation::overlay_of<navigation::Overlay::Kind::ModelPicker>(ctx.app);
    if (sent != work::Sent::Queued && p && p->args == std::vector{request}) {
        p->flag = false;
        p->lines = {tr("Fetch failed: ", "获取失败: ") + work::kClosedChannel};
    }
    return {};
}

} // namespace

std::optional<navigation::Action> request_models(App& app, const ProviderForm& f, int field) {
    if (f.is_claude_codex_oauth()) {
        // The models the bound (or default) ChatGPT account may use.
        navigation::Action a;
        a.kind = navigation::ActionKind::FetchModels;
        a.args = {"", f.bound_account.value_or("")};
        a.flag = true;
        a.number = field;
        a.app = f.app;
        return a;
    }
    std::string base, key;
    switch (f.app) {
        case core::AppType::Claude:
            base = f.text(kClaudeBaseUrl);
            key = f.text(kClaudeApiKey);
            break;
        case core::AppType::Codex:
            base = f.text(kCodexBaseUrl);
            key = f.text(kCodexApiKey);
            break;
        case core::AppType::Gemini:
            base = f.text(kGeminiBaseUrl);
            key = f.text(kGeminiApiKey);
            break;
        case core::AppType::Hermes:
            base = f.text(kHermesBaseUrl);
            key = f.text(kHermesApiKey);
            break;
        default:
            base = f.text(kBaseUrl);
            key = f.text(kApiKey);
            break;
    }
    base = text::trimmed(base);
    key = text::trimmed(key);
    // A model field lists what the endpoint offers, with the key when one is
    // given: an endpoint that needs none (a local server) lists its models
    // too. The model table's fetch fills rows for a keyed provider and asks
    // for both.
    // The Codex, Gemini and main-model fields ask even without an endpoint:
    // their picker says what is missing and takes a model name typed there.
    const bool key_missing = key.empty() && field == kHermesModels;
    const bool asks_anyway = field == kCodexModel || field == kGeminiModel || field == kMainModelId;
    if ((base.empty() && !asks_anyway) || key_missing) {
        app.push_toast(base.empty() && key_missing
                           ? tr("Please fill in API endpoint and API Key first", "请先填写 API 端点和 API Key")
                       : base.empty() ? tr("Please fill in API endpoint first", "请先填写 API 端点")
                                      : tr("Please fill in API Key first", "请先填写 API Key"),
                       navigation::ToastLevel::Warning);
        return navigation::Action{};
    }
    navigation::Action a;
    a.kind = navigation::ActionKind::FetchModels;
    a.args = {base, key};
    a.number = field;
    a.app = f.app;
    return a;
}

void add_model_picker_to(ModuleTable& t) {
    t.overlay(navigation::Overlay::Kind::ModelPicker, model_picker_keys, draw_model_picker);
    t.action(navigation::ActionKind::FetchModels, fetch_models);
}

} // namespace brindle::cli::tui::provider_form

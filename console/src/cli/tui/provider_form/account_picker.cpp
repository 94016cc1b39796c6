// The ChatGPT account picker of the provider form.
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

using navigation::ModuleTable;

using terminal::Buffer, terminal::KeyCode, terminal::KeyEvent, terminal::Rect, terminal::text_width;

namespace {

// The accounts the picker offers: those of the App's snapshot when it was read
// for the picker's auth provider (none before the worker answered).
std::vector<services::codex_oauth::CodexAccountSummary> picker_accounts(const App& app) {
    const std::string provider =
        app.overlay().args.empty() ? std::string(work::accounts::kCodexOAuth) : app.overlay().args[0];
    if (const auto* snapshot = work::accounts::snapshot_for(app, provider)) return snapshot->accounts;
    return {};
}

std::optional<Action> account_picker_keys(App& app, navigation::Overlay& own, const data::UiData&,
                                          const KeyEvent& key) {
    auto& o = own;
    const auto accounts = picker_accounts(app);
    const std::size_t rows = accounts.size() + (o.sub == 1 ? 1 : 0);
    if (rows == 0) {
        app.dismiss_overlay();
        return Action{};
    }
    const std::size_t row = std::min(o.row(), rows - 1);
    o.selected = row;
    if (key.code == KeyCode::Up) o.selected = row > 0 ? row - 1 : 0;
    else if (key.code == KeyCode::Down) o.selected = std::min(row + 1, rows - 1);
    else if (key.code == KeyCode::Esc) app.dismiss_overlay();
    else if (key.code == KeyCode::Enter) {
        const bool follow_row = o.sub == 1;
        app.dismiss_overlay();
        if (ProviderForm* f = form_of(app); f && follow_row) {
            if (row == 0) f->bound_account.reset();
            else f->bound_account = accounts[row - 1].id;
        }
    }
    return Action{};
}

void draw_account_picker(Buffer& b, const App& app, const data::UiData&) {
    const auto t = frame::make_theme(app.app_type);
    const auto& o = app.overlay();
    const ProviderForm* f = form_of(const_cast<App&>(app));
    const std::string provider = o.args.empty() ? std::string(work::accounts::kCodexOAuth) : o.args[0];
    const auto* snapshot = work::accounts::snapshot_for(app, provider);
    std::vector<std::string> rows;
    if (o.sub == 1)
        rows.push_back(frame::dialogs::marked_row(f && !f->bound_account, tr("Follow default", "跟随默认账号")));
    if (snapshot)
        for (const auto& a : snapshot->accounts) {
            std::string label = a.login;
            if (snapshot->default_account_id == a.id) label += " (" + tr("default", "默认") + ")";
            rows.push_back(frame::dialogs::marked_row(f && f->bound_account == a.id, label));
        }
    const std::size_t accounts_n = snapshot ? snapshot->accounts.size() : 0;
    const int h = std::clamp(static_cast<int>(accounts_n) + (o.sub == 1 ? 1 : 0) + 5, 8, 18);
    const Rect body = frame::dialogs::picker_box(b, app, 62, h, tr("ChatGPT Account", "ChatGPT 账号"), picker_hints());
    if (body.h <= 0) return;
    auto centred = [&](const std::string& text) {
        b.put(body.x + std::max(0, (body.w - text_width(text)) / 2), body.y + std::max(0, body.h / 2 - 1), text,
              frame::fg(t.dim), body.right());
    };
    if (!snapshot) centred(tr("Not loaded", "未加载"));
    else if (rows.empty()) centred(tr("Not authenticated", "未认证"));
    else frame::draw_rows(b, t, {body.x + 1, body.y, body.w - 2, body.h}, rows, std::min(o.row(), rows.size() - 1));
}

} // namespace

void open_account_picker(App& app, const ProviderForm& f) {
    if (!f.is_claude_codex_oauth()) return;
    navigation::Overlay o;
    o.kind = navigation::Overlay::Kind::AccountPicker;
    o.title = tr("ChatGPT Account", "ChatGPT 账号");
    o.args = {work::accounts::kCodexOAuth};
    o.sub = 1;
    o.selected = 0;
    app.open_overlay(std::move(o));
}

void add_account_picker_to(ModuleTable& t) {
    t.overlay(navigation::Overlay::Kind::AccountPicker, account_picker_keys, draw_account_picker);
}

} // namespace brindle::cli::tui::provider_form

#include "cli/tui/loop/table.h"

#include <cstdio>
#include <cstdlib>

#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/frame/views.h"
#include "cli/tui/help/help.h"
#include "cli/tui/mcp_prompt/mcp_prompt.h"
#include "cli/tui/pages/editor_pricing.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/provider_actions.h"
#include "cli/tui/pages/settings_actions.h"
#include "cli/tui/pages/skills_pages.h"
#include "cli/tui/pages/worker_lanes.h"
#include "cli/tui/provider_form/form.h"

namespace brindle::cli::tui::loop {

using navigation::Modules;
using navigation::ModuleTable;

using terminal::KeyEvent;

namespace {

// The text views answer the keys of the dialogs module; the "Local Proxy"
// panel is a text view whose flag lets T switch the current app's route.
std::optional<navigation::Action> text_view_or_proxy_panel_keys(navigation::App& app, navigation::Overlay& own,
                                                                const data::UiData& data, const KeyEvent& key) {
    if (auto a = pages::proxy_panel_keys(app, key)) return a;
    return frame::dialogs::text_view_keys(app, own, data, key);
}

// The unsaved-form question is asked by whichever form is open: the MCP or
// prompt form, or else the provider form.
std::optional<navigation::Action> unsaved_form_answer(navigation::App& app, const data::UiData& data,
                                                      const navigation::Overlay& closed, char answer) {
    if (auto a = mcp_prompt::unsaved_form_answer(app, data, closed, answer)) return a;
    return provider_form::unsaved_form_answer(app, data, closed, answer);
}

// An account removed from the store no longer binds the open provider form.
void unbind_removed_account(navigation::App& app, const std::string& account_id) {
    if (auto* f = dynamic_cast<provider_form::ProviderForm*>(app.form.get()); f && f->bound_account == account_id)
        f->bound_account.reset();
}

} // namespace

Modules build_table() {
    Modules m;
    ModuleTable t(m);
    // The order of the screens' keys and views is the order of these calls:
    // the editor before the forms.
    frame::dialogs::add_to(t);
    frame::editor::add_to(t);
    pages::pricing_actions::add_to(t);
    pages::settings_actions::add_to(t);
    pages::provider_actions::add_to(t);
    provider_form::add_to(t);
    mcp_prompt::add_to(t);
    pages::skills_pages::add_to(t);
    pages::add_to(t);
    frame::add_to(t);
    pages::lanes::add_to(t);
    help::add_to(t);
    t.overlay_keys(navigation::Overlay::Kind::TextView, text_view_or_proxy_panel_keys);
    t.confirm(navigation::ConfirmAction::UnsavedForm, unsaved_form_answer);
    t.account_removed(unbind_removed_account);
    if (!t.duplicates().empty()) {
        for (const auto& d : t.duplicates()) std::fprintf(stderr, "brindle: two handlers for %s\n", d.c_str());
        std::abort();
    }
    return m;
}

HeldTable::HeldTable() : table_(build_table()) {}

} // namespace brindle::cli::tui::loop

// How the pages open dialogs, the editor and background work.
#include "cli/i18n.h"
#include "cli/tui/pages.h"

namespace brindle::cli::tui::pages {

using i18n::tr;

namespace {
app::Action pending(app::App& app) {
    app.push_toast(tr("Not available in this build.", "当前版本不可用。"), app::ToastLevel::Info);
    return {};
}
} // namespace

app::Action ask_text(app::App& app, int, std::string, std::string, std::string, bool) {
    return pending(app);
}
app::Action confirm(app::App& app, confirm_kind::Kind, std::string, std::string, std::vector<std::string>, bool) {
    return pending(app);
}
app::Action pick_backup(app::App& app, const std::vector<services::config::BackupEntry>&) {
    return pending(app);
}
app::Action pick_visible_apps(app::App& app) {
    return pending(app);
}
app::Action open_account_actions(app::App& app, const std::string&) {
    return pending(app);
}
void open_editor(app::App& app, std::string, std::string, EditorTarget, std::string) {
    pending(app);
}
app::Action open_common_snippet(app::App& app) {
    return pending(app);
}
app::Action open_webdav_editor(app::App& app) {
    return pending(app);
}
app::Action webdav_request(app::App& app, int) {
    return pending(app);
}
app::Action check_for_updates(app::App& app) {
    return pending(app);
}
app::Action text_view_action(app::App&) {
    return {};
}
app::Action pricing_row_action(app::App& app, const std::string&, bool) {
    return pending(app);
}

} // namespace brindle::cli::tui::pages

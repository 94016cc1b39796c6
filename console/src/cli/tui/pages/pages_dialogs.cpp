// How the pages open the shared dialogs and the editor, and their work off
// the UI thread: the update check and download.
#include <atomic>

#include "cli/base/i18n.h"
#include "cli/tui/frame/dialogs.h"
#include "cli/tui/frame/editor.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/provider_actions.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/navigation/modules.h"
#include "json/record.h"
#include "json/writer.h"
#include "self_update/update.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"
#include "text/text.h"
#include "cli/tui/pages/config.h"
#include "cli/tui/work/managed_accounts.h"

namespace brindle::cli::tui::pages {

using base::i18n::tr;
using navigation::ToastLevel;

// Returns an empty action because nothing is decided yet: the answer comes later from the text
// input overlay, and `kind` goes with it to tell which question was answered.
navigation::Action ask_text(navigation::App& app, int kind, std::string title, std::string prompt, std::string initial,
                            bool masked) {
    app.open_text_input(std::move(title), std::move(prompt), kind, std::move(initial), masked);
    return {};
}

// Opens the question and returns an empty action. `kind`, `args` and `flag` are stored with the
// open question, so they must hold whatever is needed to carry it out once the user agrees.
navigation::Action confirm(navigation::App& app, navigation::ConfirmAction kind, std::string title, std::string message,
                           std::vector<std::string> args, bool flag) {
    auto& asked = app.open_confirm(kind, std::move(title), std::move(message), std::move(args));
    asked.flag = flag;
    // The app type is the one current when the question opens, so the answer does not depend on
    // what is selected later.
    asked.app = app.app_type;
    return {};
}

// Builds two lists in step: row i of `items` is what the user reads and `ids[i]` is the backup it
// stands for, so a change that skips or reorders rows must do so in both. A backup without a
// display name shows its id twice, as in "b1  (b1)".
navigation::Action pick_backup(navigation::App& app, const std::vector<services::backup::BackupEntry>& backups) {
    std::vector<std::string> items, ids;
    for (const auto& b : backups) {
        items.push_back((b.display_name.empty() ? b.id : b.display_name) + "  (" + b.id + ")");
        ids.push_back(b.id);
    }
    app.open_list_picker("pages.backup", tr("Select Backup (Enter to restore)", "选择备份（Enter 恢复）"),
                         std::move(items), 0, std::move(ids));
    return {};
}

navigation::Action pick_visible_apps(navigation::App& app) {
    const auto v = device_settings::get_visible_apps();
    navigation::Overlay o;
    o.kind = navigation::Overlay::Kind::VisibleAppsPicker;
    o.title = tr("Choose Visible Apps", "选择可见应用");
    o.apps = {v.claude, v.codex, v.gemini, v.opencode, v.hermes, v.openclaw};
    // The cursor starts on the current app by using the enum's number as a row index. This works
    // only while the flags in `o.apps` stand in the order of the AppType values.
    o.selected = static_cast<std::size_t>(app.app_type);
    app.open_overlay(std::move(o));
    return {};
}

navigation::Action open_account_actions(navigation::App& app, const std::string& account_id) {
    // Titled by the account's address when the accounts are loaded, else by its id.
    std::string title = account_id;
    if (const auto& accounts = page_part<data::AccountsPageState>(app).overview)
        for (const auto& a : accounts->accounts)
            if (a.id == account_id) title = a.login;
    // Here two rows share a single id, unlike the backup picker where the ids run parallel to the
    // rows. The chosen action is therefore told by the row's position, 0 for set default and 1 for
    // delete, and reordering the rows changes what they mean.
    app.open_list_picker("pages.account", title, {tr("set default", "设为默认"), tr("delete", "删除")}, 0,
                         {account_id});
    return {};
}

// Turns a target into what the editor needs: which save path takes the text (`submit.kind`) and
// whether it is edited as JSON or as plain text. `name` becomes the submit's id, which tells the
// save path which file the text belongs to; targets that stand for one fixed thing are opened with
// an empty name.
void open_editor(navigation::App& app, std::string title, std::string text, EditorTarget target, std::string name) {
    using frame::editor::SubmitKind;
    frame::editor::EditorSubmit submit;
    submit.app = app.app_type;
    submit.id = std::move(name);
    frame::editor::EditorKind kind = frame::editor::EditorKind::Text;
    // There is no default case, so a new target needs its own case here. Without one the submit
    // would keep its default kind and the editor would treat the text as plain.
    switch (target) {
        case EditorTarget::WebDavSettings:
            submit.kind = SubmitKind::WebDavSettings;
            kind = frame::editor::EditorKind::Json;
            break;
        case EditorTarget::OpenClawEnv:
            submit.kind = SubmitKind::OpenClawEnv;
            kind = frame::editor::EditorKind::Json;
            break;
        case EditorTarget::OpenClawWorkspaceFile: submit.kind = SubmitKind::OpenClawWorkspaceFile; break;
        case EditorTarget::OpenClawDailyMemory: submit.kind = SubmitKind::OpenClawDailyMemory; break;
        case EditorTarget::HermesMemoryAgent:
        case EditorTarget::HermesMemoryUser:
            submit.kind = SubmitKind::HermesMemory;
            // 1 is the user memory and 0 the agent memory, the same numbering that the Hermes key
            // handler puts in its actions.
            submit.memory = target == EditorTarget::HermesMemoryUser ? 1 : 0;
            break;
    }
    frame::editor::open_editor(app, std::move(title), kind, text, submit);
}

// Edits the current app's common snippet. The state is opened anew here, and a failure to open it
// is reported to the user instead of opening an editor on nothing.
navigation::Action open_common_snippet(navigation::App& app) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return report(app, std::unexpected(state.error()));
    auto config = (*state)->config();
    const auto snippet = config.common_config_snippets.of(app.app_type);
    frame::editor::EditorSubmit submit;
    submit.kind = frame::editor::SubmitKind::CommonConfig;
    submit.app = app.app_type;
    // Codex keeps its snippet as TOML and the other apps as JSON, which decides both the editor's
    // mode and the starting text.
    const bool codex = app.app_type == core::AppType::Codex;
    // A blank JSON snippet opens as an empty object to fill in.
    std::string text = snippet.value_or("");
    // The trim is only for the test, so a snippet with real content keeps its own spacing. A blank
    // Codex snippet stays empty, since an empty document is valid TOML but not valid JSON.
    if (text::trim(text, " \t\r\n").empty()) text = codex ? "" : "{}\n";
    frame::editor::open_editor(app, common_snippet_title(app.app_type),
                               codex ? frame::editor::EditorKind::Toml : frame::editor::EditorKind::Json, text, submit);
    return {};
}

// The counterpart of the placeholder set in open_webdav_editor; it has to run on the edited
// settings before they are stored, or the placeholder itself would become the password. If nothing
// is stored, the placeholder turns into an empty password. Other values stay as typed, so emptying
// the field clears the password.
void keep_stored_password(core::WebDavSyncSettings& edited, const std::optional<core::WebDavSyncSettings>& stored) {
    if (edited.password == kStoredPasswordPlaceholder) edited.password = stored ? stored->password : std::string();
}

navigation::Action open_webdav_editor(navigation::App& app) {
    // With no settings stored yet the editor shows the default ones, so the user sees the fields
    // to fill in. An empty password stays empty rather than turning into the placeholder.
    auto shown = device_settings::get_webdav_sync_settings().value_or(core::WebDavSyncSettings{});
    // The stored password never reaches the screen: a placeholder stands in
    // for it, and saving the placeholder keeps it.
    if (!shown.password.empty()) shown.password = kStoredPasswordPlaceholder;
    open_editor(app, tr("Edit WebDAV Sync Settings (JSON)", "编辑 WebDAV 同步设置（JSON）"),
                json::to_pretty_string(json::to_value(shown)), EditorTarget::WebDavSettings, "");
    return {};
}

namespace {

void open_loading(navigation::App& app, std::string title, std::string message, std::uint8_t sub) {
    navigation::Overlay o;
    o.kind = navigation::Overlay::Kind::Loading;
    o.title = std::move(title);
    o.lines = {std::move(message)};
    o.sub = sub;
    app.open_overlay(std::move(o));
}

// Asked before an overlay is dismissed by a late answer, so that a dialog the user has opened in
// the meantime is not closed in its place.
bool loading_open(const navigation::App& app) {
    return app.overlay().kind == navigation::Overlay::Kind::Loading;
}

// The answers of a check that open nothing: up to date, a package manager's
// installation, a running version newer than the release. True when one was shown.
bool show_update_toast(navigation::App& ui, const self_update::UpdateCheckReport& r) {
    const std::string& cur = r.current_version;
    // The tag is printed as it comes, while the messages put a "v" before the current version, so
    // that one is expected without a prefix.
    const std::string& latest = r.target_tag;
    // The order of the tests matters. The version tests come before the installation tests, so an
    // up-to-date Homebrew copy is told it is current and not to upgrade.
    if (r.is_already_latest) {
        ui.push_toast(tr("Already on latest v" + cur, "已是最新版本 v" + cur), ToastLevel::Success);
        return true;
    }
    if (r.is_downgrade) {
        ui.push_toast(tr("Current v" + cur + " is newer than " + latest, "当前 v" + cur + " 比 " + latest + " 更新"),
                      ToastLevel::Info);
        return true;
    }
    if (r.is_homebrew_managed) {
        ui.push_toast(
            tr("Update " + latest + " is available (current v" + cur + ").\nPlease update with: brew upgrade brindle",
               "发现新版本 " + latest + "（当前 v" + cur + "）\n请使用 brew upgrade brindle 更新"),
            ToastLevel::Info);
        return true;
    }
    if (r.is_package_managed) {
        // The English text comes from package_manager_hint but the Chinese one is written out
        // here, so a change to the advice has to be made in both places.
        ui.push_toast(
            tr(self_update::package_manager_hint(latest, cur),
               "发现新版本 " + latest + "（当前 v" + cur +
                   "）\n此 brindle 由系统的软件包管理器安装，请用它更新：sudo apt install --only-upgrade brindle"),
            ToastLevel::Info);
        return true;
    }
    // What is left is a newer release that this program can install itself, and the caller offers
    // it in a dialog.
    return false;
}

} // namespace

navigation::Action check_for_updates(navigation::App& app) {
    // A new check would put its Loading overlay over the progress of a running download, so the
    // request is ignored.
    if (app.overlay().kind == navigation::Overlay::Kind::UpdateProgress) return {};
    // Every check gets a new id, and `update_pending` names the one whose answer is still wanted,
    // with 0 for none. If check 4 is cancelled and check 5 started, the answer of 4 finds 5
    // pending and is dropped.
    const std::uint64_t id = ++page_part<data::SettingsPageState>(app).update_request;
    page_part<data::SettingsPageState>(app).update_pending = id;
    open_loading(app, tr("Checking for Updates", "检查更新中"), tr("Working…", "处理中…"), 3);
    const bool sent = app.jobs().start_on(
        app, work::Worker::Update,
        [id, checked = page_part<data::SettingsPageState>(app).update_checked_tag]() -> work::JobResult {
            // A failure to load the settings is carried as the report's error, so it ends in the
            // same toast as a failed check.
            auto s = self_update::load_update_settings(device_settings::settings_path());
            error::Result<self_update::UpdateCheckReport> report =
                s ? self_update::check_for_update(*s) : std::unexpected(s.error());
            // The worker remembers the release found: a download installs that one.
            if (report) *checked = report->target_tag;
            // The worker touches no page state itself. It returns this function, which gets the
            // app and does the work on the UI; `id` and `report` are captured by value because the
            // job's locals are gone by then.
            return [id, report](navigation::App& ui) {
                if (page_part<data::SettingsPageState>(ui).update_pending != id) return;
                page_part<data::SettingsPageState>(ui).update_pending = 0;
                if (loading_open(ui)) ui.dismiss_overlay();
                if (!report) {
                    ui.push_toast(tr("Update check failed: ", "检查更新失败: ") +
                                      cli::base::i18n::error_for_ui(report.error()),
                                  ToastLevel::Error);
                    return;
                }
                if (show_update_toast(ui, *report)) return;
                navigation::Overlay o;
                o.kind = navigation::Overlay::Kind::UpdateAvailable;
                o.title = tr("Update Available", "发现新版本");
                // The lines hold the two versions to show, current first, while the argument
                // carries the tag for the action behind the button.
                o.lines = {report->current_version, report->target_tag};
                o.args = {report->target_tag};
                o.selected = 0; // the Update button
                ui.open_overlay(std::move(o));
            };
        });
    // A job that was not sent will never answer, so the id is withdrawn here instead of by the
    // answer.
    if (!sent) page_part<data::SettingsPageState>(app).update_pending = 0;
    return {};
}

// Does not stop the worker. It only makes the pending id differ from the one the answer carries,
// so the answer is dropped when it arrives.
void cancel_update_check(navigation::App& app) {
    page_part<data::SettingsPageState>(app).update_pending = 0;
}

UpdateProgress update_progress(const navigation::App& app) {
    const auto& gauge = *page_part<data::SettingsPageState>(app).update_download;
    // Read once, so that the test and the value returned agree even if the worker stores a new
    // total in between. A total of 0 means the size is not known: 512 bytes of an unknown size
    // give {512, nullopt}.
    const std::uint64_t total = gauge.total.load();
    return {gauge.downloaded.load(), total ? std::optional<std::uint64_t>(total) : std::nullopt};
}

navigation::Action start_update_download(navigation::App& app) {
    navigation::Overlay o;
    o.kind = navigation::Overlay::Kind::UpdateProgress;
    o.title = tr("Updating", "正在更新");
    app.open_overlay(std::move(o));
    // The overlay reads the counters at every frame, so the gauge moves while
    // the download runs.
    auto gauge = page_part<data::SettingsPageState>(app).update_download;
    // Reset before the job starts. Afterwards it could wipe out progress already stored by the
    // worker, and without it the overlay would begin with the figures of the previous download.
    gauge->downloaded = 0;
    gauge->total = 0;
    app.jobs().start_on(
        app, work::Worker::Update,
        [gauge, checked = page_part<data::SettingsPageState>(app).update_checked_tag]() -> work::JobResult {
            const std::string& tag = *checked;
            error::Status done;
            // The tag is filled in by a successful check, so an empty one means there is no
            // release to install. The three branches leave a single status, and whichever step
            // failed is shown in the same result box.
            if (tag.empty())
                done = std::unexpected(error::message_error(tr("Please check for updates first", "请先检查更新")));
            else if (auto s = self_update::load_update_settings(device_settings::settings_path()); !s)
                done = std::unexpected(s.error());
            else
                done = self_update::install_update(*s, tag,
                                                   [gauge](std::uint64_t got, std::optional<std::uint64_t> total) {
                                                       gauge->downloaded = got;
                                                       // The counterpart of update_progress, which reads 0
                                                       // back as an unknown size.
                                                       gauge->total = total.value_or(0);
                                                   });
            // `tag` is a reference into the shared string, but capturing it by value copies the
            // text, so a later check cannot change the version named in the result.
            return [tag, done](navigation::App& ui) {
                if (!done) {
                    frame::dialogs::open_text_view(ui, navigation::Overlay::Kind::UpdateResult,
                                                   tr("Update Result", "更新结果"),
                                                   {cli::base::i18n::error_for_ui(done.error())});
                    return;
                }
                std::string v = tag;
                // The message adds its own "v", so a tag such as "v1.4.0" is cut to "1.4.0" to
                // avoid showing two.
                if (!v.empty() && v.front() == 'v') v.erase(0, 1);
                // Enter on the success box ends the UI, so that the new binary is the one started next.
                frame::dialogs::open_text_view(
                    ui, navigation::Overlay::Kind::UpdateResult, tr("Update Result", "更新结果"),
                    {tr("Updated to " + v + ". Press Enter to exit.", "已更新到 " + v + "，按 Enter 退出")})
                    .sub = 1;
            };
        });
    return {};
}

// Removing asks first and needs only the id. Editing looks the row up in the loaded data and opens
// its fields as JSON; an id that is not among the rows opens nothing.
navigation::Action pricing_row_action(navigation::App& app, const data::UiData& data, const std::string& model_id,
                                      bool remove) {
    if (remove) {
        // The prepared text is only for the question. The argument below keeps the raw id, because
        // that is what has to match when the row is deleted.
        const std::string shown = question_text(model_id);
        return confirm(app, navigation::ConfirmAction::DeleteModelPricing, tr("Delete Model Pricing", "删除模型定价"),
                       tr("Delete model pricing '" + shown + "'? It will be hidden from the pricing list.",
                          "确定删除模型定价 '" + shown + "'？删除后会从定价列表中隐藏。"),
                       {model_id});
    }
    for (const auto& row : data.pricing.rows) {
        if (row.price.model_id != model_id) continue;
        json::Object o;
        o.insert_or_assign("model_id", row.price.model_id);
        o.insert_or_assign("display_name", row.price.display_name);
        o.insert_or_assign("input_cost_per_million", row.price.input);
        o.insert_or_assign("output_cost_per_million", row.price.output);
        o.insert_or_assign("cache_read_cost_per_million", row.price.cache_read);
        o.insert_or_assign("cache_creation_cost_per_million", row.price.cache_creation);
        frame::editor::EditorSubmit submit;
        submit.kind = frame::editor::SubmitKind::ModelPricing;
        // The id the row had on opening travels apart from the text, so the save still knows which
        // row was meant if model_id is edited in the JSON.
        submit.id = model_id;
        submit.app = app.app_type;
        frame::editor::open_editor(app, tr("Edit Model Pricing: ", "编辑模型定价: ") + model_id,
                                   frame::editor::EditorKind::Json, json::to_pretty_string(json::Value(std::move(o))),
                                   submit);
    }
    return {};
}

// The provider form, which the provider list's keys open, through the
// table's entry its room fills.
namespace provider_actions {

// The three openers share one table entry and differ only in its last two arguments: a null
// provider means a new one, and the flag tells a copy from an edit.
void open_add_form(navigation::App& app, const data::UiData& data) {
    app.table().provider_form(app, data, nullptr, false);
}

// Passes the address of the caller's provider and not a copy, so the provider has to live at least
// until this call returns.
void open_edit_form(navigation::App& app, const data::UiData& data, const core::Provider& provider) {
    app.table().provider_form(app, data, &provider, false);
}

// Takes an existing provider like the edit form; the true flag alone makes it a copy.
void open_copy_form(navigation::App& app, const data::UiData& data, const core::Provider& provider) {
    app.table().provider_form(app, data, &provider, true);
}

} // namespace provider_actions

} // namespace brindle::cli::tui::pages

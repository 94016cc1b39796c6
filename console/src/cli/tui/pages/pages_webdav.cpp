// The WebDAV requests of the WebDAV Sync page, run off the UI thread behind
// a loading notice. Transfers never overlap: one runs at a time, and of the
// requests waiting behind it only the newest runs. A download or migration
// replaces the database: the workers let go of it around the transfer, the
// tools' live files are rewritten from the downloaded providers, and the run
// loop then drops everything it kept.
#include <atomic>

#include <spdlog/spdlog.h>

#include "cli/base/i18n.h"
#include "cli/tui/work/data_workers.h"
#include "cli/tui/work/jobs.h"
#include "cli/tui/pages/pages.h"
#include "cli/tui/pages/worker_lanes.h"
#include "proxy_service/restore_guard.h"
#include "services/provider/sync.h"
#include "services/webdav_sync/webdav_sync.h"
#include "device_settings/settings.h"
#include "app_state/app_state.h"
#include "cli/startup/startup_services.h"
#include "cli/tui/pages/config.h"

namespace brindle::cli::tui::pages {

using navigation::ActionContext;

using base::i18n::tr;
using navigation::ToastLevel;

namespace {

enum Request { CheckConnection = 1, Upload = 2, Download = 3, MigrateV1 = 4, JianguoyunSetup = 5 };

std::string action_name(int request) {
    static const char* const en[] = {"",
                                     "WebDAV Check Connection",
                                     "WebDAV Upload",
                                     "WebDAV Download",
                                     "V1 → V2 Migration",
                                     "Jianguoyun Quick Setup"};
    static const char* const zh[] = {
        "", "WebDAV 检查连接", "WebDAV 上传", "WebDAV 下载", "V1 → V2 迁移", "坚果云一键配置"};
    return tr(en[request], zh[request]);
}

struct Outcome {
    bool ok = true;
    bool v1_found = false;
    bool saved = false; // the quick setup stored its settings
    std::string message;
};

struct Credentials {
    std::string account, password;
};

// The tools' live files follow the providers that came with the download;
// without an application state there is nothing to write.
void sync_live_after(int request) {
    auto state = ::brindle::cli::startup::open_state();
    if (!state) return;
    if (auto st = services::provider::sync_current_to_live(**state); !st)
        spdlog::warn("[brindle_lib::cli::tui::runtime_systems::handlers] {}{}",
                     request == Download ? "WebDAV 下载后同步 live 配置失败: " : "WebDAV V1 迁移后同步 live 配置失败: ",
                     cli::base::i18n::error_for_ui(st.error()));
}

Outcome carry_out(int request, const Credentials& login, const std::vector<work::workers::CachedStateHolder>& holders) {
    namespace sync = services::webdav_sync;
    Outcome out;
    if (request == JianguoyunSetup) {
        // The preset is stored here, off the UI thread, right before its check.
        auto stored = device_settings::set_webdav_sync_settings(
            device_settings::webdav_preset_settings(login.account, login.password));
        if (!stored) {
            out.ok = false;
            out.message = cli::base::i18n::error_for_ui(stored.error());
            return out;
        }
        out.saved = true;
    }
    if (request == CheckConnection || request == JianguoyunSetup) {
        auto st = sync::run_check_connection_blocking();
        out.ok = st.has_value();
        if (!out.ok) out.message = cli::base::i18n::error_for_ui(st.error());
        return out;
    }
    if (request == Upload) {
        auto r = sync::run_upload_blocking();
        out.ok = r.has_value();
        out.message = out.ok ? r->message : cli::base::i18n::error_for_ui(r.error());
        return out;
    }
    // The database is about to be replaced: the workers close what they keep open.
    if (auto released = work::workers::release_barrier(holders); !released) {
        out.ok = false;
        out.message = cli::base::i18n::error_for_ui(released.error());
        return out;
    }
    auto r = request == Download ? sync::run_download_blocking(proxy_service::restore_while_unserved)
                                 : sync::run_migrate_v1_to_v2_blocking(proxy_service::restore_while_unserved);
    out.ok = r.has_value();
    out.message = out.ok ? r->message : cli::base::i18n::error_for_ui(r.error());
    out.v1_found = out.ok && request == Download && r->kind == 2;
    if (out.ok && !out.v1_found) sync_live_after(request);
    return out;
}

std::string success_text(int request, const std::string& message) {
    switch (request) {
        case CheckConnection: return tr("WebDAV connection check passed.", "WebDAV 连接检查通过。");
        case Upload: return !message.empty() ? message : tr("WebDAV upload completed.", "WebDAV 上传完成。");
        case Download: return !message.empty() ? message : tr("WebDAV download completed.", "WebDAV 下载完成。");
        case MigrateV1:
            return tr("V1 → V2 migration completed, old data cleaned up.", "V1 → V2 迁移完成，旧数据已清理。");
        default:
            return tr("Jianguoyun quick setup completed and connection verified.",
                      "坚果云一键配置完成，连接检查通过。");
    }
}

std::string failure_text(int request, const Outcome& out) {
    // The quick setup stored its settings before the check that failed.
    if (request == JianguoyunSetup && out.saved)
        return tr("Jianguoyun quick setup was saved, but connection check failed: ",
                  "坚果云一键配置已保存，但连接检查失败: ") +
               out.message;
    return action_name(request) + tr(" failed: ", " 失败: ") + out.message;
}

// The outcome as the sync status keeps it: a failure's text becomes its last
// error, a passed connection check clears it. Nothing is stored without
// WebDAV settings.
void record_last_error(int request, const Outcome& out) {
    auto stored = device_settings::get_webdav_sync_settings();
    if (!stored) return;
    core::WebDavSyncStatus status = stored->status;
    if (!out.ok) status.last_error = out.message;
    else if (request == CheckConnection || request == JianguoyunSetup) status.last_error.reset();
    else return;
    // The outcome was shown already; a status that could not be stored only
    // leaves the older last error in place.
    (void)device_settings::set_webdav_sync_status(status);
}

void apply(navigation::App& ui, int request, const Outcome& out) {
    record_last_error(request, out);
    if (out.v1_found) {
        confirm(ui, navigation::ConfirmAction::MigrateWebdavV1, tr("Legacy sync data detected", "发现旧版同步数据"),
                tr("V1 sync data found on remote. Migrate to V2?\nThis will download old data, apply locally, "
                   "re-upload as V2, and clean up V1 data.",
                   "远端存在 V1 格式的同步数据，是否迁移到 "
                   "V2？\n迁移将下载旧数据、应用到本地、重新上传为新格式，并清理旧数据。"),
                {});
        return;
    }
    ui.push_toast(out.ok ? success_text(request, out.message) : failure_text(request, out),
                  out.ok ? ToastLevel::Success : ToastLevel::Error);
    mark_stale(ui);
    if (out.ok && (request == Download || request == MigrateV1)) ui.external_change = true;
    else ui.reload_requested = true;
}

} // namespace

navigation::Action webdav_request(ActionContext& c, int request, std::string account, std::string password) {
    navigation::App& app = c.app;
    if (request < CheckConnection || request > JianguoyunSetup) return {};
    // Without the worker nothing is asked: no id is taken and no box shown.
    if (!app.jobs().present(work::Worker::WebDav)) {
        app.push_toast(work::worker_unavailable_text(work::Worker::WebDav), ToastLevel::Warning);
        return {};
    }
    // What keeps the database open lets it go before a download or a
    // migration replaces it (the screen waits for that, at most its bound);
    // when it does not, nothing is run.
    std::vector<work::workers::CachedStateHolder> holders;
    if (c.lanes) holders = c.lanes->cached_state_holders();
    if (request == Download || request == MigrateV1)
        if (auto released = work::workers::release_barrier(holders); !released) {
            app.push_toast(cli::base::i18n::error_for_ui(released.error()), ToastLevel::Error);
            return {};
        }
    auto& pages = page_part<data::WebDavPageState>(app);
    const std::uint64_t id = ++pages.request;
    pages.pending = id;
    navigation::Overlay o;
    o.kind = navigation::Overlay::Kind::Loading;
    o.title = action_name(request);
    o.lines = {tr("Processing WebDAV request, please wait...", "正在处理 WebDAV 请求，请稍候…")};
    o.sub = 4;
    app.open_overlay(std::move(o));
    // The WebDAV worker does one request at a time and only the newest of
    // those waiting, so transfers never overlap.
    const Credentials login{std::move(account), std::move(password)};
    // The worker asks again right before the download: a reload in between
    // may have opened the database anew.
    const work::Sent sent =
        app.jobs().send(work::Worker::WebDav, [request, id, login, holders = std::move(holders)]() -> work::JobResult {
            Outcome out = carry_out(request, login, holders);
            return [request, id, out](navigation::App& ui) {
                // A newer request replaced this one; an answer that no request
                // waits for any more is still applied.
                if (const std::uint64_t pending = page_part<data::WebDavPageState>(ui).pending; pending != 0) {
                    if (pending != id) return;
                    page_part<data::WebDavPageState>(ui).pending = 0;
                    if (ui.overlay().kind == navigation::Overlay::Kind::Loading) ui.dismiss_overlay();
                }
                apply(ui, request, out);
            };
        });
    if (sent == work::Sent::Queued) return {};
    // The worker has gone: nothing is left waiting for an answer.
    pages.pending = 0;
    if (app.overlay().kind == navigation::Overlay::Kind::Loading) app.dismiss_overlay();
    app.push_toast(tr("Failed to enqueue WebDAV request: ", "WebDAV 请求提交失败: ") + work::kClosedChannel,
                   ToastLevel::Error);
    return {};
}

} // namespace brindle::cli::tui::pages

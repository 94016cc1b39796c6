#include "proxy_service/restore_guard.h"

#include "proxy_service/service.h"
#include "proxy_service/state_lock.h"
#include "proxy_service/takeover.h"

namespace brindle::proxy_service {

error::Status ensure_restore_allowed(const database::DatabasePtr& db) {
    ProxyService service(db);
    if (service.status(false).running)
        return std::unexpected(error::core_error_localized(
            "webdav.sync.restore_proxy_running", "本地代理正在运行，请先停止代理后再执行 WebDAV 恢复或迁移",
            "The local proxy is running. Stop it before WebDAV restore or migration."));
    for (core::AppType app : kTakeoverApps) {
        auto active = app_takeover_active(*db, app);
        if (!active) return std::unexpected(error::message_error(active.error()));
        if (*active)
            return std::unexpected(error::core_error_localized(
                "webdav.sync.restore_takeover_active",
                "当前仍有应用处于代理接管状态，请先关闭接管后再执行 WebDAV 恢复或迁移",
                "An app takeover is still active. Disable takeover before WebDAV restore or migration."));
    }
    return {};
}

error::Status restore_while_unserved(const std::function<error::Status()>& replace) {
    auto lock = state_coordination::acquire_state_lock();
    if (!lock) return std::unexpected(error::message_error(lock.error()));
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    if (auto st = ensure_restore_allowed(*db); !st) return st;
    db->reset(); // the import opens its own handle
    return replace();
}

} // namespace brindle::proxy_service

// The WebDAV restore and migration refuse to replace the configuration while the
// local proxy runs or any tool's files are still taken over (the restore would
// be undone, or the takeover left without its backup).
#pragma once

#include <functional>

#include "database/database.h"
#include "error/errors.h"

namespace brindle::proxy_service {

// Localised errors "webdav.sync.restore_proxy_running" and
// "webdav.sync.restore_takeover_active"; a failed takeover query is a message error.
error::Status ensure_restore_allowed(const database::DatabasePtr& db);

// Runs `replace` under the state-mutation lock once ensure_restore_allowed lets
// it (the database handle used for the check is closed first: the replacement
// opens its own); the lock is released whatever happens.
error::Status restore_while_unserved(const std::function<error::Status()>& replace);

} // namespace brindle::proxy_service

/*
 * Tracks with one flag whether a transaction is open: the first write issues BEGIN, later writes
 * join it, and commit or rollback does nothing for a scope that only read.
 */
#include "pavo_runtime/media/mcp/sqlite_scope.h"

namespace pavo_runtime::media::mcp::db {

namespace {
constexpr int kBusyTimeoutMs = 30000;
}

Connection::Connection(const std::filesystem::path& file) : sql_(file, kBusyTimeoutMs) {
    sql_.use_wal();
}

void Connection::begin_if_needed() {
    if (in_transaction_) return;
    sql_.exec("BEGIN");
    in_transaction_ = true;
}

void Connection::write(std::string_view sql, const std::vector<pavo_base::Value>& values) {
    begin_if_needed();
    sql_.run(sql, values);
}

void Connection::commit() {
    if (!in_transaction_) return;
    sql_.exec("COMMIT");
    // Cleared only once COMMIT has succeeded; if it throws, the flag stays set and the rollback
    // that follows still acts.
    in_transaction_ = false;
}

void Connection::rollback() noexcept {
    if (!in_transaction_) return;
    sql_.rollback_quietly();
    in_transaction_ = false;
}

} // namespace pavo_runtime::media::mcp::db

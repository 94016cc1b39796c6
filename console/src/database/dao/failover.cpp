/*
 * Keeps the failover queue as a flag on the provider rows, so joining or leaving it is an UPDATE
 * and its order comes from sort_index at read time. Removing one provider and clearing the queue
 * first pass through ensure_failover_queue_not_emptied, which runs on the caller's connection
 * while the caller holds the lock. Reading the queue reports errors, while the single-flag lookups
 * go through read_flag and turn them into false.
 */
#include "database/dao/failover.h"

#include "database/dao/providers.h"

#include <spdlog/spdlog.h>

namespace brindle::database::dao::failover {

namespace {

// Reads one flag; a missing row or any failure counts as false.
bool read_flag(sqlite::Connection& conn, const char* sql, std::string_view a, std::optional<std::string_view> b) {
    auto st = conn.cached(sql);
    if (!st) return false;
    if (!(*st)->bind(1, a)) return false;
    // `b` is bound only when given, so a query with a single placeholder is called with nullopt.
    if (b && !(*st)->bind(2, *b)) return false;
    auto r = (*st)->step();
    if (!r || !*r) return false;
    auto f = (*st)->flag(0);
    // The first check covers a column that cannot be read as a flag, the second is the value
    // itself.
    return f && *f;
}

} // namespace

Result<std::vector<core::Provider>> get_available_providers_for_failover(Database& db, std::string_view app) {
    auto all = providers::get_all_providers(db, app);
    if (!all) return std::unexpected(all.error());
    std::vector<core::Provider> out;
    // The map is a local copy about to be discarded, so its providers can be moved out. Filtering
    // here instead of in SQL keeps the order of get_all_providers.
    for (auto& [id, p] : *all)
        if (!p.in_failover_queue) out.push_back(std::move(p));
    return out;
}

Result<std::vector<FailoverQueueItem>> get_failover_queue(Database& db, std::string_view app) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    // Indexes 5, NULL and 2 come out as 2, 5, NULL. Rows with equal indexes, or with none, are
    // ordered by id.
    auto st = g->conn().cached(
        "SELECT id, name, sort_index FROM providers WHERE app_type = ?1 AND in_failover_queue = 1 ORDER BY "
        "COALESCE(sort_index, 999999), id ASC");
    if (!st) return std::unexpected(sql_error(st.error()));
    auto& s = **st;
    (void)s.bind(1, app);
    std::vector<FailoverQueueItem> items;
    for (;;) {
        auto r = s.step();
        if (!r) return std::unexpected(sql_error(r.error()));
        if (!*r) break;
        FailoverQueueItem item;
        auto id = s.text(0);
        if (!id) return std::unexpected(sql_error(id.error()));
        auto name = s.text(1);
        if (!name) return std::unexpected(sql_error(name.error()));
        auto idx = s.optional_integer(2);
        if (!idx) return std::unexpected(sql_error(idx.error()));
        // The index is held unsigned, and the cast below would turn -1 into 18446744073709551615.
        // One negative value fails the whole read.
        if (*idx && **idx < 0)
            return std::unexpected(error::db_error("整数 " + std::to_string(**idx) + " 超出第 2 列的范围")
                                       .in_english("Integer " + std::to_string(**idx) + " out of range at index 2"));
        item.provider_id = *id;
        item.provider_name = *name;
        // A NULL index stays an empty optional; the 999999 of the query is used for sorting only
        // and does not reach the caller.
        if (*idx) item.sort_index = static_cast<std::uint64_t>(**idx);
        items.push_back(std::move(item));
    }
    return items;
}

// With a `provider_id` this judges the removal of that one provider, without one the clearing of
// the whole queue. It takes a connection and not a Database so that the check and the update after
// it share one lock.
Status ensure_failover_queue_not_emptied(sqlite::Connection& conn, std::string_view app,
                                         std::optional<std::string_view> provider_id) {
    // With automatic failover off, or no proxy_config row for the tool, the queue may become empty
    // and nothing more is checked.
    if (!read_flag(conn, "SELECT auto_failover_enabled FROM proxy_config WHERE app_type = ?1", app, std::nullopt))
        return {};
    auto st = conn.cached("SELECT COUNT(*) FROM providers WHERE app_type = ?1 AND in_failover_queue = 1");
    if (!st) return std::unexpected(sql_error(st.error()));
    (void)(*st)->bind(1, app);
    auto r = (*st)->step();
    if (!r) return std::unexpected(sql_error(r.error()));
    auto n = (*st)->integer(0);
    if (!n) return std::unexpected(sql_error(n.error()));
    bool refuse;
    if (provider_id) {
        bool member = read_flag(conn, "SELECT in_failover_queue FROM providers WHERE id = ?1 AND app_type = ?2",
                                *provider_id, app);
        // With one queued provider its own removal is refused, but removing a provider outside the
        // queue passes because it changes nothing. With two queued, one is left after the removal,
        // so it passes.
        refuse = *n < 2 && member;
    } else {
        // Clearing leaves nothing, so one queued provider is enough to refuse. An empty queue
        // passes.
        refuse = *n > 0;
    }
    if (refuse) return std::unexpected(error::invalid_input(kLastMemberText));
    return {};
}

Status add_to_failover_queue(Database& db, std::string_view app, std::string_view provider_id) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    // Only the flag changes. The provider's place in the queue follows from the sort_index it
    // already has.
    auto r = g->conn().execute("UPDATE providers SET in_failover_queue = 1 WHERE id = ?1 AND app_type = ?2",
                               provider_id, app);
    if (!r) return std::unexpected(sql_error(r.error()));
    // An id that names no provider changes no row; the callers check ids first.
    return {};
}

Status remove_from_failover_queue(Database& db, std::string_view app, std::string_view provider_id) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto& conn = g->conn();
    // This has to run before the UPDATE, since it counts the provider as still queued.
    if (auto st = ensure_failover_queue_not_emptied(conn, app, provider_id); !st) return st;
    if (auto r = conn.execute("UPDATE providers SET in_failover_queue = 0 WHERE id = ?1 AND app_type = ?2", provider_id,
                              app);
        !r)
        return std::unexpected(sql_error(r.error()));
    // The health record goes with the membership, so a provider added again later does not start
    // with its old state.
    if (auto r = conn.execute("DELETE FROM provider_health WHERE provider_id = ?1 AND app_type = ?2", provider_id, app);
        !r)
        return std::unexpected(sql_error(r.error()));
    spdlog::info("已从故障转移队列移除供应商 {} ({}), 并清除其健康状态", provider_id, app);
    return {};
}

Status clear_failover_queue(Database& db, std::string_view app) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    // nullopt asks about emptying the whole queue rather than about one provider.
    if (auto st = ensure_failover_queue_not_emptied(g->conn(), app, std::nullopt); !st) return st;
    if (auto r = g->conn().execute("UPDATE providers SET in_failover_queue = 0 WHERE app_type = ?1", app); !r)
        return std::unexpected(sql_error(r.error()));
    return {};
}

Result<bool> is_in_failover_queue(Database& db, std::string_view app, std::string_view provider_id) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    // An error comes only from taking the lock. An unknown id or a failed query reads as false.
    return read_flag(g->conn(), "SELECT in_failover_queue FROM providers WHERE id = ?1 AND app_type = ?2", provider_id,
                     app);
}

} // namespace brindle::database::dao::failover

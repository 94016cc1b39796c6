#include "services/usage_stats/usage_stats.h"

#include "database/dao/usage.h"
#include "database/readers.h"

namespace brindle::services::usage_stats {

namespace {

constexpr std::int64_t kDuplicateWindowSeconds = 600;

// Apps whose logs carry no cache-creation count: their zero matches any count.
bool lenient_cache_creation(const ImportedUsage& e) {
    return (e.app_type == "codex" || e.app_type == "gemini" || e.app_type == "opencode") &&
           e.cache_creation_tokens == 0;
}

} // namespace

Result<bool> session_entry_already_logged(database::sqlite::Connection& conn, std::string_view request_id,
                                          const ImportedUsage& entry) {
    auto fail = [](const database::sqlite::SqlError& e) {
        return std::unexpected(error::db_error("查询 request_id 失败: " + e.message)
                                   .in_english("Querying request_id failed: " + e.message));
    };
    auto st = conn.cached("SELECT EXISTS(SELECT 1 FROM proxy_request_logs WHERE request_id = ?1)");
    if (!st) return fail(st.error());
    if (auto b = (*st)->bind(1, request_id); !b) return fail(b.error());
    auto has = (*st)->step();
    if (!has) return fail(has.error());
    if (*has && (*st)->int_or_zero(0) != 0) return true;
    return has_matching_proxy_log(conn, entry);
}

Result<bool> has_matching_proxy_log(database::sqlite::Connection& conn, const ImportedUsage& e) {
    auto fail = [](const database::sqlite::SqlError& err) {
        return std::unexpected(error::db_error("查询重复代理用量日志失败: " + err.message)
                                   .in_english("Querying duplicate proxy usage logs failed: " + err.message));
    };
    auto st = conn.cached(
        "SELECT EXISTS(SELECT 1 FROM proxy_request_logs l WHERE COALESCE(l.data_source, 'proxy') = 'proxy' "
        "AND l.app_type = ?1 AND l.status_code >= 200 AND l.status_code < 300 AND l.input_tokens = ?3 "
        "AND l.output_tokens = ?4 AND l.cache_read_tokens = ?5 AND (?9 = 1 OR l.cache_creation_tokens = ?6) "
        "AND l.created_at BETWEEN ?7 - ?8 AND ?7 + ?8 AND (LOWER(l.model) = LOWER(?2) OR LOWER(l.model) = "
        "'unknown' OR LOWER(?2) = 'unknown'))");
    if (!st) return fail(st.error());
    if (auto b = (*st)->bind_all(
            e.app_type, e.model, static_cast<std::int64_t>(e.input_tokens), static_cast<std::int64_t>(e.output_tokens),
            static_cast<std::int64_t>(e.cache_read_tokens), static_cast<std::int64_t>(e.cache_creation_tokens),
            e.created_at, kDuplicateWindowSeconds, lenient_cache_creation(e) ? 1 : 0);
        !b)
        return fail(b.error());
    auto has = (*st)->step();
    if (!has) return fail(has.error());
    return *has && (*st)->int_or_zero(0) != 0;
}

std::string session_log_dedup_filter_sql() {
    return database::dao::usage::session_log_dedup_filter_sql();
}

std::string effective_input_tokens_sql() {
    return database::readers::effective_input_tokens_sql();
}

} // namespace brindle::services::usage_stats

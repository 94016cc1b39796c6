// The SQL text export of the database: the schema, then every row as an
// INSERT, optionally without what a sync keeps on each machine.
#include "database/backup.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>

#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "database/backup_common.h"
#include "database/schema.h"
#include "text/clock.h"

namespace brindle::database::backup {

namespace {

// Writes the database out as SQL text that can rebuild it. The string exports first copy the live
// database into memory under its lock, and export_sql then reads that copy, so the lock is held
// only for the copying and the text shows one state. export_sql emits the stored CREATE statements
// before the rows and renders each value through literal, which picks a form by the value's
// storage type. A sync passes a policy that leaves out rows or replaces values; a file export
// passes none, so no such filter applies.
std::string real_literal(double v) {
    char buf[400];
    // Without a precision, to_chars gives the shortest digits that read back as the same double,
    // and fixed form keeps an exponent out; 400 characters hold the longest finite value.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // Only zeros behind a decimal point may go: 1500 has no point and stays whole, where stripping
    // it too would give 15.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

// Two hex digits per byte, high half first, so the byte 10 becomes 0A; no bytes at all give X'',
// which SQLite reads as an empty blob, not as NULL.
std::string blob_literal(const unsigned char* p, std::size_t n) {
    static const char* hex = "0123456789ABCDEF";
    std::string s = "X'";
    for (std::size_t i = 0; i < n; ++i) {
        s += hex[p[i] >> 4];
        s += hex[p[i] & 15];
    }
    s += "'";
    return s;
}

std::string literal(const sqlite::Value& v) {
    struct V {
        std::string operator()(sqlite::Null) { return "NULL"; }
        std::string operator()(std::int64_t x) { return std::to_string(x); }
        std::string operator()(double x) { return real_literal(x); }
        std::string operator()(const std::string& x) {
            // Text that is not UTF-8 is carried byte for byte as a blob literal.
            if (!valid_utf8(x)) return blob_literal(reinterpret_cast<const unsigned char*>(x.data()), x.size());
            std::string s = "'";
            for (char c : x) {
                // A quote inside the text is doubled so that it does not end the literal: it's
                // becomes 'it''s'.
                if (c == '\'') s += '\'';
                s += c;
            }
            s += "'";
            return s;
        }
        std::string operator()(const sqlite::Blob& x) { return blob_literal(x.data(), x.size()); }
    };
    return std::visit(V{}, v);
}

} // namespace

// The guard lives until the return, so no other holder of the lock can change the database halfway
// through the copy. The returned connection is independent of the live one and belongs to the
// caller.
Result<sqlite::Connection> snapshot_to_memory(Database& db) {
    auto g = db.lock();
    if (!g) return std::unexpected(g.error());
    auto mem = sqlite::Connection::open_memory();
    if (!mem) return std::unexpected(sql_error(mem.error()));
    if (auto r = mem->restore_from(g->conn()); !r) return std::unexpected(sql_error(r.error()));
    return std::move(*mem);
}

Result<std::string> export_sql(sqlite::Connection& conn, const SyncDataPolicy* policy) {
    std::int64_t version = conn.query_int("PRAGMA user_version;").value_or(0);
    std::string out;
    out += kExportHeader;
    out += "\n-- 生成时间: " + text::format_now("%Y-%m-%d %H:%M:%S", text::Zone::Utc) + "\n";
    out += "-- user_version: " + std::to_string(version) + "\n";
    out += "PRAGMA foreign_keys=OFF;\n";
    out += "PRAGMA user_version=" + std::to_string(version) + ";\n";
    out += "BEGIN TRANSACTION;\n";
    std::vector<std::string> tables;
    {
        // Tables sort first because an index can only be created once its table exists. Automatic
        // indexes have a NULL sql and drop out here; SQLite makes them again from the table's
        // constraints.
        auto st =
            conn.prepare("SELECT type, name, tbl_name, sql\n    FROM sqlite_master\n    WHERE sql NOT NULL AND type IN "
                         "('table','index','trigger','view')\n    ORDER BY type='table' DESC, name");
        if (!st) return std::unexpected(sql_error(st.error()));
        for (;;) {
            auto r = st->step();
            if (!r) return std::unexpected(sql_error(r.error()));
            if (!*r) break;
            // The three reads are chained: the first one that fails passes its error on, so the
            // single check of sql below covers them all.
            auto type = st->text(0);
            auto name = type ? st->text(1) : sqlite::SqlResult<std::string>(std::unexpected(type.error()));
            auto sql = name ? st->text(3) : sqlite::SqlResult<std::string>(std::unexpected(name.error()));
            if (!sql) return std::unexpected(sql_error(sql.error()));
            // SQLite reserves names with this prefix and refuses a CREATE for them, so a statement
            // for sqlite_sequence would make the whole text fail on import.
            if (name->rfind("sqlite_", 0) == 0) continue;
            out += *sql + ";\n";
            if (*type == "table") tables.push_back(*name);
        }
    }
    for (const auto& table : tables) {
        // The CREATE statement of a skipped table is already in the text, so the importing side
        // still gets the table, only empty.
        if (policy && (contains(policy->local_only_tables, table) || contains(policy->reset_tables, table))) continue;
        auto cols = table_columns(conn, table);
        if (!cols) return std::unexpected(cols.error());
        if (cols->empty()) continue;
        std::string head = "INSERT INTO " + quote_identifier(table) + " (";
        for (std::size_t i = 0; i < cols->size(); ++i) head += (i ? ", " : "") + quote_identifier((*cols)[i]);
        head += ") VALUES (";
        // Set only when there is a policy, which is why the row loop may use policy without
        // testing it again.
        std::optional<std::size_t> key_col;
        if (policy && table == "settings")
            if (auto it = std::find(cols->begin(), cols->end(), "key"); it != cols->end())
                key_col = static_cast<std::size_t>(it - cols->begin());
        // Resolved to column positions once per table, so the row loop need not search names; a
        // rule for a column the table lacks is dropped here.
        std::vector<std::pair<std::size_t, sqlite::Value>> overrides;
        if (policy)
            for (const auto& rule : policy->keyed_column_rules)
                if (rule.table == table)
                    for (const auto& [col, val] : rule.export_overrides)
                        if (auto it = std::find(cols->begin(), cols->end(), col); it != cols->end()) {
                            sqlite::Value v = std::holds_alternative<std::int64_t>(val)
                                                  ? sqlite::Value(std::get<std::int64_t>(val))
                                                  : sqlite::Value(std::get<std::string>(val));
                            overrides.emplace_back(static_cast<std::size_t>(it - cols->begin()), std::move(v));
                        }
        auto st = conn.prepare("SELECT * FROM " + quote_identifier(table));
        if (!st) return std::unexpected(sql_error(st.error()));
        const int n = st->column_count();
        std::vector<sqlite::Value> row(static_cast<std::size_t>(n));
        for (;;) {
            auto r = st->step();
            if (!r) return std::unexpected(sql_error(r.error()));
            if (!*r) break;
            for (int i = 0; i < n; ++i) row[static_cast<std::size_t>(i)] = st->value(i);
            // A settings row whose key belongs to this machine is left out whole. A key that is
            // not stored as text does not match and is exported.
            if (key_col && *key_col < row.size())
                if (auto* k = std::get_if<std::string>(&row[*key_col]); k && contains(policy->local_settings_keys, *k))
                    continue;
            // Replaces values in the row buffer only; the database being read keeps its own. The
            // buffer is refilled for the next row.
            for (const auto& [idx, val] : overrides)
                if (idx < row.size()) row[idx] = val;
            out += head;
            for (int i = 0; i < n; ++i) out += (i ? ", " : "") + literal(row[static_cast<std::size_t>(i)]);
            out += ");\n";
        }
    }
    out += "COMMIT;\n";
    out += "PRAGMA foreign_keys=ON;\n";
    return out;
}

Result<std::string> export_sql_string(Database& db) {
    auto snap = snapshot_to_memory(db);
    if (!snap) return std::unexpected(snap.error());
    return export_sql(*snap, nullptr);
}

// The text is complete before the target is touched, so a failed export leaves an existing file as
// it was. A bare file name has no parent folder to prepare.
Status export_sql_file(Database& db, const fs::path& target) {
    auto text = export_sql_string(db);
    if (!text) return std::unexpected(text.error());
    if (target.has_parent_path())
        if (auto st = normalize_path(target.parent_path()); !st) return st;
    return file_layer::write_text_atomic(target, *text);
}

Result<std::string> export_sql_for_sync(Database& db) {
    auto snap = snapshot_to_memory(db);
    if (!snap) return std::unexpected(snap.error());
    return export_sql(*snap, &sync_data_policy());
}

} // namespace brindle::database::backup

/*
 * Wraps SQLite in a connection that lives for one operation and builds on it the lookup, creation
 * and JSON reading of managed Codex rows. Query results are copied out as optional text, so
 * nothing returned points into SQLite. provider_rows turns them into ProviderRow values,
 * select_managed_provider picks one of these, and ensure_managed_provider inserts a row when that
 * pick fails. The JSON helpers know nothing of the database. No function here opens a transaction:
 * that is left to the caller.
 */
#include "pavo_runtime/bridge/brindle_db.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>

#include <sqlite3.h>

#include "billing_client/settings.h"
#include "pavo_runtime/bridge/managed_provider.h"

namespace fs = std::filesystem;

namespace pavo_runtime::bridge::db {

Db::Db(const fs::path& file, int busy_ms) {
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new, empty database.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail();
    // A statement that meets another connection's lock retries for up to busy_ms milliseconds
    // before it fails.
    sqlite3_busy_timeout(db_, busy_ms);
}

Db::~Db() {
    sqlite3_close_v2(db_);
}

void Db::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

// The result is ignored on purpose: callers run this from a catch block that may be reached before
// BEGIN, where ROLLBACK itself fails, and the first error must survive.
void Db::rollback() noexcept {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// The row must come from this same result, since cells are matched to columns by position. An
// unknown column and an SQL NULL both give nullopt.
std::optional<std::string> Db::Result::get(const Row& row, std::string_view column) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == column) return row[i];
    return std::nullopt;
}

Db::Result Db::query(const char* sql, const std::vector<std::string>& binds) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) fail();
    // Finalizes the statement on every way out, including the throws below; fail() has copied
    // SQLite's message by the time unwinding gets here.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(st, sqlite3_finalize);
    // SQLite numbers parameters from 1, hence i + 1. SQLITE_TRANSIENT makes SQLite keep its own
    // copy of the text.
    for (std::size_t i = 0; i < binds.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), binds[i].data(), static_cast<int>(binds[i].size()),
                          SQLITE_TRANSIENT);
    Result out;
    const int n = sqlite3_column_count(st);
    // Names are read before the first step, so a result without rows still has its columns.
    for (int i = 0; i < n; ++i) out.columns.emplace_back(sqlite3_column_name(st, i));
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail();
        Row row;
        for (int i = 0; i < n; ++i) {
            if (sqlite3_column_type(st, i) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
            } else {
                // The text is fetched before its byte count, because sqlite3_column_text may
                // convert the value and so change its length. The explicit length also keeps
                // embedded zero bytes.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
            }
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

void Db::fail() {
    std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open database";
    throw std::runtime_error(message);
}

std::vector<ProviderRow> provider_rows(Db& db, const char* sql) {
    const auto result = db.query(sql);
    std::vector<ProviderRow> rows;
    for (const auto& r : result.rows) {
        ProviderRow row;
        row.id = result.get(r, "id").value_or("");
        row.name = result.get(r, "name").value_or("");
        row.notes = result.get(r, "notes").value_or("");
        row.settings_config = result.get(r, "settings_config");
        row.meta = result.get(r, "meta");
        // NULL or text that is not a number counts as 0, that is, not current.
        row.is_current = std::atoll(result.get(r, "is_current").value_or("0").c_str());
        rows.push_back(std::move(row));
    }
    return rows;
}

bool managed(const ProviderRow& row) {
    return is_managed_provider(row.id, row.name, row.notes);
}

ProviderRow select_managed_provider(Db& db) {
    const auto rows = provider_rows(db, SELECT_CODEX_ORDERED);
    for (const auto& row : rows)
        if (row.is_current == 1 && managed(row)) return row;
    // The order of the ids beats the order of the rows: with no current managed row,
    // pavo-codex-deepseek-v4-pro wins over pavo-sub2api even when the latter sorts first.
    for (auto id : MANAGED_PROVIDER_IDS) {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (it->id == id) return *it;
    }
    for (const auto& row : rows)
        if (managed(row)) return row;
    throw BrindleCredentialError("没有找到 Pavo 管理的 Codex Provider");
}

// Call this while holding the write lock, as sync_codex_provider does; then no other connection
// can insert between the failed lookup and the INSERT.
ProviderRow ensure_managed_provider(Db& db) {
    try {
        return select_managed_provider(db);
    } catch (const BrindleCredentialError&) {
        // No managed provider yet: one is made below.
    }
    std::set<std::string> columns;
    // Cell 1 of each table_info row is the column's name. A missing table gives no rows at all, so
    // the check below refuses it as well.
    for (const auto& r : db.query("PRAGMA table_info(providers)").rows) columns.insert(r.at(1).value_or(""));
    for (const char* required : {"id", "app_type", "name", "settings_config"})
        if (!columns.contains(required))
            throw BrindleCredentialError("Brindle providers database schema is incompatible.");

    const std::string gateway(billing_client::DEFAULT_MODEL_API_URL);
    // Both keys and the config text start empty; sync_codex_provider fills them in before it
    // commits.
    ojson settings = {
        {"auth", ojson{{"auth_mode", "apikey"}, {"OPENAI_API_KEY", ""}}},
        {"env", ojson{{"OPENAI_API_KEY", ""}}},
        {"config", ""},
        {"model", DEFAULT_MODEL},
        {"base_url", gateway},
        {"api_url", gateway},
        {"apiFormat", "openai_chat"},
        {"api_format", "openai_chat"},
        {"needsLocalRouting", true},
        {"needs_local_routing", true},
        {"localRouting", true},
        {"enableLocalRouting", true},
    };
    std::string website = gateway;
    if (website.ends_with("/v1")) website.resize(website.size() - 3);
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The id alone makes this row managed, as these notes hold none of the markers
    // is_managed_provider looks for.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"id", "pavo-sub2api"},
        {"app_type", "codex"},
        {"name", "Pavo Sub2API"},
        {"settings_config", settings.dump()},
        {"website_url", website},
        {"category", "custom"},
        {"created_at", std::to_string(now_ms)},
        {"sort_index", "10"},
        {"notes", "Managed by Pavo"},
        {"icon", "openai"},
        {"icon_color", "#00A67E"},
        {"meta", R"({"apiFormat": "openai_chat", "needsLocalRouting": true, "localRouting": true})"},
        {"is_current", "0"},
        {"in_failover_queue", "0"},
        {"cost_multiplier", "1.0"},
        {"provider_type", "openai-compatible"},
    };
    // Names, marks and binds grow together, so they stay aligned. A table with only the four
    // required columns yields "id,app_type,name,settings_config" and "?,?,?,?".
    std::string names, marks;
    std::vector<std::string> binds;
    for (const auto& [column, value] : values) {
        if (!columns.contains(column)) continue;
        names += (names.empty() ? "" : ",") + column;
        marks += marks.empty() ? "?" : ",?";
        binds.push_back(value);
    }
    const std::string sql = "INSERT INTO providers (" + names + ") VALUES (" + marks + ")";
    db.query(sql.c_str(), binds);
    return select_managed_provider(db);
}

// NULL and empty text count as {}, but broken JSON is refused, so a row's unreadable settings are
// not silently replaced.
ojson load_settings(const std::optional<std::string>& raw) {
    const std::string text = raw && !raw->empty() ? *raw : "{}";
    ojson parsed;
    try {
        parsed = ojson::parse(text);
    } catch (const ojson::exception&) {
        throw BrindleCredentialError("Brindle 当前 Provider 的 settings_config 不是有效 JSON");
    }
    if (!parsed.is_object()) throw BrindleCredentialError("Brindle 当前 Provider 的 settings_config 必须是 JSON 对象");
    return parsed;
}

// Unlike load_settings this never refuses bad JSON: parsing without exceptions gives a discarded
// value, which is no object and so becomes an empty one.
ojson load_json_object(const std::optional<std::string>& raw) {
    const ojson parsed = ojson::parse(raw && !raw->empty() ? *raw : "{}", nullptr, false);
    return parsed.is_object() ? parsed : ojson::object();
}

// The reference points into `object` and may dangle once another member is added there, because
// ordered_json keeps its members in a vector.
ojson& member_map(ojson& object, const char* key) {
    if (!object.contains(key) || !object[key].is_object()) object[key] = ojson::object();
    return object[key];
}

std::string canonical(const ojson& value) {
    // Parsing into plain nlohmann::json sorts the keys: {"b":1,"a":2} becomes {"a":2,"b":1}. Texts
    // that differ only in key order thus compare equal; array order still counts.
    return nlohmann::json::parse(value.dump()).dump();
}

std::string truthy_text(const ojson& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return "";
    const ojson& v = object[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "";
    if (v.is_number_integer()) return v.get<long long>() ? std::to_string(v.get<long long>()) : "";
    if (v.is_number()) return v.get<double>() != 0 ? v.dump() : "";
    if (v.is_null()) return "";
    return v.empty() ? "" : v.dump();
}

bool present(const fs::path& p) {
    // With an error code, a path that cannot be examined reads as absent instead of throwing.
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace pavo_runtime::bridge::db

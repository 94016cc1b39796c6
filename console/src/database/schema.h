// The layout of brindle.db (schema version 11), the probes the creation and the
// migrations use, the versioned migrations and the model-price seed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"

namespace brindle::database::schema {

// Probes.
Status validate_identifier(std::string_view name, std::string_view label);
Result<bool> table_exists(sqlite::Connection& conn, std::string_view table);
Result<bool> has_column(sqlite::Connection& conn, std::string_view table, std::string_view column);
Result<bool> request_log_has_columns(sqlite::Connection& conn, const std::vector<std::string>& columns);
Result<int> get_user_version(sqlite::Connection& conn);
Status set_user_version(sqlite::Connection& conn, int version);
// Runs statements whose failure is told with `prefix` before SQLite's words.
Status exec_sql(sqlite::Connection& conn, std::string_view sql, std::string_view prefix = {});

// Creation (every opening, and the temporary database of an SQL import).
Status create_tables_on_conn(sqlite::Connection& conn);
Status ensure_request_log_indexes(sqlite::Connection& conn);
Result<bool> add_column_if_missing(sqlite::Connection& conn, std::string_view table, std::string_view column,
                                   std::string_view definition);
Status migrate_proxy_config_to_per_app(sqlite::Connection& conn);
bool read_legacy_bool_setting(sqlite::Connection& conn, std::string_view key);

// Migrations (one savepoint around all steps and the repairs).
Status apply_schema_migrations_on_conn(sqlite::Connection& conn);
Status run_schema_migrations(sqlite::Connection& conn, int version);
core::CoreError database_too_new_error(int version);
// Whether an error is the refusal above: the file is whole, only newer.
bool is_database_too_new_error(const core::CoreError& e);

// Prices.
struct PriceRow {
    const char* model_id;
    const char* display_name;
    const char* input;
    const char* output;
    const char* cache_read;
    const char* cache_creation;
};
struct PriceCorrection {
    PriceRow row;
    const char* expected_input;
    const char* expected_output;
    const char* expected_cache_read;
    const char* expected_cache_creation;
};
const std::vector<PriceRow>& default_model_pricing();
const std::vector<PriceCorrection>& model_pricing_corrections();
Status seed_model_pricing(sqlite::Connection& conn);

// The names of the tables of the current layout.
const std::vector<std::string>& current_tables();
// Tables an earlier edition made that this one neither reads nor writes: a file
// keeps them, emptied at each opening; an imported copy leaves them out.
const std::vector<std::string>& retired_tables();

} // namespace brindle::database::schema

namespace brindle::database::backup {
// Column names in declaration order; empty for a missing table.
Result<std::vector<std::string>> table_columns(sqlite::Connection& conn, std::string_view table);
std::string quote_identifier(std::string_view name);
} // namespace brindle::database::backup

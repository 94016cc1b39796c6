// The bridge's SQL on brindle's database, for the files of this module only:
// one connection per operation, the program's managed Codex rows found or
// made, and the JSON members of a row read the way brindle writes them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace pavo_runtime::bridge::db {

using ojson = nlohmann::ordered_json;

// One connection, closed when the object goes; every failure of SQLite is a
// std::runtime_error with SQLite's own text.
class Db {
public:
    Db(const std::filesystem::path& file, int busy_ms);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const char* sql);
    void rollback() noexcept;

    using Row = std::vector<std::optional<std::string>>;
    struct Result {
        std::vector<std::string> columns;
        std::vector<Row> rows;
        std::optional<std::string> get(const Row& row, std::string_view column) const;
    };
    // Runs `sql` with `binds` as its text parameters, in order.
    Result query(const char* sql, const std::vector<std::string>& binds = {});

private:
    [[noreturn]] void fail();
    sqlite3* db_ = nullptr;
};

struct ProviderRow {
    std::string id, name, notes;
    std::optional<std::string> settings_config, meta;
    long long is_current = 0;
};

inline constexpr const char* SELECT_CODEX_ORDERED =
    "SELECT id, app_type, name, settings_config, notes, meta, is_current\n"
    "FROM providers\n"
    "WHERE app_type='codex'\n"
    "ORDER BY is_current DESC, sort_index ASC, created_at ASC";

std::vector<ProviderRow> provider_rows(Db& db, const char* sql);
bool managed(const ProviderRow& row);
// The current managed row, else the first of the managed ids (the last row of
// that id), else the first managed row; BrindleCredentialError when none is.
ProviderRow select_managed_provider(Db& db);
// The same, with the program's own row inserted first when there is none
// (only the columns the table has).
ProviderRow ensure_managed_provider(Db& db);

// A row's settings_config: an object, else BrindleCredentialError.
ojson load_settings(const std::optional<std::string>& raw);
// A row's meta as an object (an empty one when it is none).
ojson load_json_object(const std::optional<std::string>& raw);
// The member `key` of `object` as a map: the member itself when it is one,
// else a fresh empty map put in its place.
ojson& member_map(ojson& object, const char* key);
// Canonical form: keys sorted at every level.
std::string canonical(const ojson& value);
// A JSON member as text when it is set: "" for a missing, null, false, zero or
// empty member, "True" for true, a number or string as its text.
std::string truthy_text(const ojson& object, const char* key);
bool present(const std::filesystem::path& p);

} // namespace pavo_runtime::bridge::db

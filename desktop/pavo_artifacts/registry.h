// The durable index of produced artifacts: one row per Artifact in the table
// `artifacts` of `artifacts.db`.
//
// The registry holds nothing but the database path: every operation opens its
// own connection (15 s busy timeout, foreign keys on, WAL journal) and closes it
// before returning, so registries are cheap, any thread may use one, and several
// processes (the main program and the media workers) share the file safely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pavo_artifacts/models.h"

namespace pavo_artifacts {

namespace sqlite {
class Connection;
class Statement;
} // namespace sqlite

inline constexpr int kRegistryBusyTimeoutMs = 15000;
inline constexpr std::int64_t kDefaultListLimit = 200;
inline constexpr std::int64_t kMaxListLimit = 5000;

class ArtifactRegistry {
public:
    // Database: `database` when given and not empty, else artifacts.db in the data
    // folder's artifacts folder. Creates the folder and the file, and migrates.
    // A newer layout throws pavo_base::RuntimeError.
    explicit ArtifactRegistry(std::optional<std::filesystem::path> database = std::nullopt);

    const std::filesystem::path& database() const { return database_; }

    // The stored layout version (user_version).
    std::int64_t schema_version() const;

    // Inserts the record, or overwrites every column of the row with its id.
    // Validates before touching the database. Returns the argument itself.
    // (`register` is a reserved word in C++.)
    Artifact& register_artifact(Artifact& artifact) const;
    const Artifact& register_artifact(const Artifact& artifact) const;

    // The record stored under `artifact_id`; pavo_base::NotFoundError(id) when none.
    Artifact get(std::string_view artifact_id) const;

    // Newest created_at first; `limit` clamped to 1..5000; no type (or an empty
    // one) lists every type.
    std::vector<Artifact> list(std::optional<std::string_view> artifact_type = std::nullopt,
                               std::int64_t limit = kDefaultListLimit) const;

    // Removes the row with that id; an unknown id is no error.
    void delete_artifact(std::string_view artifact_id) const;

    // Empties the table, then registers every record in order (later records
    // overwrite earlier ones with the same id). A record that fails does not stop
    // the ones after it: all others are registered and the first error is
    // rethrown at the end.
    void rebuild(std::span<const Artifact> artifacts) const;

private:
    std::unique_ptr<sqlite::Connection> connect() const;
    struct RowColumns;
    static Artifact from_row(const sqlite::Statement& row, const RowColumns& columns);

    std::filesystem::path database_;
};

} // namespace pavo_artifacts

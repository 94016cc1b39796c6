#include "pavo_artifacts/registry.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <sqlite3.h>

#include "pavo_artifacts/migrations.h"
#include "pavo_artifacts/sqlite.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;

namespace pavo_artifacts {

namespace {

constexpr const char* kUpsert = "INSERT INTO artifacts (\n"
                                "    artifact_id, type, mime_type, uri, local_path, filename,\n"
                                "    title, duration_ms, provider, model, usage_json,\n"
                                "    metadata_json, created_at, schema_version\n"
                                ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
                                "ON CONFLICT(artifact_id) DO UPDATE SET\n"
                                "    type=excluded.type,\n"
                                "    mime_type=excluded.mime_type,\n"
                                "    uri=excluded.uri,\n"
                                "    local_path=excluded.local_path,\n"
                                "    filename=excluded.filename,\n"
                                "    title=excluded.title,\n"
                                "    duration_ms=excluded.duration_ms,\n"
                                "    provider=excluded.provider,\n"
                                "    model=excluded.model,\n"
                                "    usage_json=excluded.usage_json,\n"
                                "    metadata_json=excluded.metadata_json,\n"
                                "    created_at=excluded.created_at,\n"
                                "    schema_version=excluded.schema_version";

constexpr const char* kListTyped = "SELECT * FROM artifacts\n"
                                   "WHERE type = ?\n"
                                   "ORDER BY created_at DESC\n"
                                   "LIMIT ?";

constexpr const char* kListAll = "SELECT * FROM artifacts ORDER BY created_at DESC LIMIT ?";

// A text column read into a text field: text as is, nothing as empty text,
// numbers in their text form.
std::string text_column(const sqlite::Statement& row, int i) {
    if (i < 0 || row.is_null(i)) return {};
    if (row.column_type(i) == SQLITE_TEXT) return row.text(i);
    return pavo_base::to_str(row.value(i));
}

// A JSON map column; "{}" stands in for an empty or absent column.
Value json_column(const sqlite::Statement& row, int i, std::string_view name) {
    const std::string text = text_column(row, i);
    if (text.empty() || text == "{}") return pavo_base::Dict();
    auto parsed = pavo_base::parse_json(text);
    if (!parsed)
        throw pavo_base::ArgumentError("artifact " + std::string(name) + " is not JSON: " + parsed.error().message);
    return *parsed;
}

// An integer column; another stored kind goes through the record's own reading.
std::int64_t integer_column(const sqlite::Statement& row, int i, std::int64_t fallback, std::string_view field) {
    if (i < 0 || row.is_null(i)) return fallback;
    if (row.column_type(i) == SQLITE_INTEGER) return row.integer(i);
    return models::read_integer(row.value(i), field);
}

} // namespace

// Column positions of a "SELECT * FROM artifacts" row, looked up once per query.
struct ArtifactRegistry::RowColumns {
    int artifact_id, type, mime_type, uri, local_path, filename, title, duration_ms, provider, model, usage_json,
        metadata_json, created_at, schema_version;
    explicit RowColumns(const sqlite::Statement& s)
        : artifact_id(s.column_index("artifact_id")), type(s.column_index("type")),
          mime_type(s.column_index("mime_type")), uri(s.column_index("uri")), local_path(s.column_index("local_path")),
          filename(s.column_index("filename")), title(s.column_index("title")),
          duration_ms(s.column_index("duration_ms")), provider(s.column_index("provider")),
          model(s.column_index("model")), usage_json(s.column_index("usage_json")),
          metadata_json(s.column_index("metadata_json")), created_at(s.column_index("created_at")),
          schema_version(s.column_index("schema_version")) {}
};

ArtifactRegistry::ArtifactRegistry(std::optional<fs::path> database)
    : database_(database && !database->empty() ? *database
                                               : pavo_data::PavoDataPaths::defaults().artifacts / "artifacts.db") {
    if (database_.has_parent_path()) fs::create_directories(database_.parent_path());
    auto connection = connect();
    migrations::migrate(*connection);
}

std::unique_ptr<sqlite::Connection> ArtifactRegistry::connect() const {
    auto connection = std::make_unique<sqlite::Connection>(database_, kRegistryBusyTimeoutMs);
    connection->exec("PRAGMA foreign_keys = ON");
    connection->use_wal();
    return connection;
}

std::int64_t ArtifactRegistry::schema_version() const {
    return connect()->query_int("PRAGMA user_version");
}

const Artifact& ArtifactRegistry::register_artifact(const Artifact& artifact) const {
    artifact.validate();
    const Dict d = artifact.as_dict();
    auto connection = connect();
    auto statement = connection->prepare(kUpsert);
    int i = 1;
    for (std::string_view key : {"artifact_id", "type", "mime_type", "uri", "local_path", "filename", "title"})
        statement.bind(i++, d.at(key).as_string());
    statement.bind(i++, d.at("duration_ms").as_int());
    statement.bind(i++, d.at("provider").as_string());
    statement.bind(i++, d.at("model").as_string());
    statement.bind(i++, pavo_base::to_json(d.at("usage")));
    statement.bind(i++, pavo_base::to_json(d.at("metadata")));
    statement.bind(i++, d.at("created_at").as_string());
    statement.bind(i++, d.at("schema_version").as_int());
    statement.step();
    return artifact;
}

Artifact& ArtifactRegistry::register_artifact(Artifact& artifact) const {
    register_artifact(static_cast<const Artifact&>(artifact));
    return artifact;
}

Artifact ArtifactRegistry::get(std::string_view artifact_id) const {
    auto connection = connect();
    auto statement = connection->prepare("SELECT * FROM artifacts WHERE artifact_id = ?");
    statement.bind(1, artifact_id);
    if (!statement.step()) throw pavo_base::NotFoundError(std::string(artifact_id));
    return from_row(statement, RowColumns(statement));
}

std::vector<Artifact> ArtifactRegistry::list(std::optional<std::string_view> artifact_type, std::int64_t limit) const {
    const std::int64_t clamped = std::max<std::int64_t>(std::min(limit, kMaxListLimit), 1);
    auto connection = connect();
    const bool typed = artifact_type && !artifact_type->empty();
    auto statement = connection->prepare(typed ? kListTyped : kListAll);
    if (typed) {
        statement.bind(1, *artifact_type);
        statement.bind(2, clamped);
    } else {
        statement.bind(1, clamped);
    }
    std::vector<Artifact> out;
    out.reserve(static_cast<std::size_t>(clamped));
    std::optional<RowColumns> columns;
    while (statement.step()) {
        if (!columns) columns.emplace(statement);
        out.push_back(from_row(statement, *columns));
    }
    return out;
}

void ArtifactRegistry::delete_artifact(std::string_view artifact_id) const {
    auto connection = connect();
    auto statement = connection->prepare("DELETE FROM artifacts WHERE artifact_id = ?");
    statement.bind(1, artifact_id);
    statement.step();
}

void ArtifactRegistry::rebuild(std::span<const Artifact> artifacts) const {
    connect()->exec("DELETE FROM artifacts");
    // The first record refused ends the rebuild with its error: those before
    // it stay registered, those after it are not written.
    for (const Artifact& artifact : artifacts) register_artifact(artifact);
}

// The record of one row, read as the record's from_dict would read the map of
// its fourteen columns, then validated.
Artifact ArtifactRegistry::from_row(const sqlite::Statement& row, const RowColumns& c) {
    Artifact a(text_column(row, c.type), text_column(row, c.mime_type), text_column(row, c.uri),
               text_column(row, c.local_path), text_column(row, c.filename), text_column(row, c.title),
               text_column(row, c.artifact_id), text_column(row, c.created_at));
    a.duration_ms = integer_column(row, c.duration_ms, 0, "duration_ms");
    a.provider = text_column(row, c.provider);
    a.model = text_column(row, c.model);
    a.usage = json_column(row, c.usage_json, "usage_json");
    a.metadata = json_column(row, c.metadata_json, "metadata_json");
    const std::int64_t version = integer_column(row, c.schema_version, 0, "schema_version");
    a.schema_version = version == 0 ? migrations::SCHEMA_VERSION : version;
    a.validate();
    return a;
}

} // namespace pavo_artifacts

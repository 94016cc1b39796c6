// WebDAV sync of the program's own state: the database (as SQL text) and the
// skills folder (as a ZIP archive), with a manifest naming their sizes and
// SHA-256 hashes, in one folder on a WebDAV server.
//
//   manifest.cpp  remote layout, manifest, hashes, device name, compatibility
//   snapshot.cpp  the local side: building a snapshot, applying a downloaded one
//   sync.cpp      connection check, upload, download and the V1 migration
//
// A download changes nothing local until both files arrived and matched the
// manifest; the database is then replaced only through the guarded SQL import,
// under the state-mutation lock and only while no proxy runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_settings.h"
#include "error/errors.h"

namespace brindle::services::webdav_sync {

using error::Result;
using error::Status;

inline constexpr const char* kFormat = "brindle-webdav-sync";
inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::uint32_t kDbCompatVersion = 6;
inline constexpr std::uint32_t kLegacyDbCompatVersion = 5;
inline constexpr std::uint64_t kManifestLimit = 1024 * 1024;
inline constexpr std::uint64_t kArtifactLimit = 512ull * 1024 * 1024;
inline constexpr const char* kManifestFile = "manifest.json";
inline constexpr const char* kDbFile = "db.sql";
inline constexpr const char* kSkillsFile = "skills.zip";

std::string sha256_hex(std::string_view bytes);

struct ArtifactMeta {
    std::string sha256;
    std::uint64_t size = 0;
};

struct SyncManifest {
    std::string format = kFormat;
    std::uint32_t version = kProtocolVersion;
    std::optional<std::uint32_t> db_compat_version = kDbCompatVersion;
    std::string device_name;
    std::string created_at;
    std::map<std::string, ArtifactMeta> artifacts; // by file name, in byte order
    std::string snapshot_id;
};

std::string manifest_to_json(const SyncManifest& m);
// CoreError's JSON-parse variant for "manifest.json" when it does not read.
Result<SyncManifest> parse_manifest(std::string_view bytes);
// "db.sql:<hash>|skills.zip:<hash>" hashed.
std::string snapshot_id(const std::map<std::string, ArtifactMeta>& artifacts);
Status validate_manifest(const SyncManifest& m, bool from_legacy_folder);

struct V1Manifest {
    std::string format;
    std::uint32_t version = 0;
    ArtifactMeta db_sql, skills_zip;
};
// Present only with the right format and version 1; anything else is none.
std::optional<V1Manifest> parse_v1_manifest(std::string_view bytes);

// Remote folders below the base address.
std::vector<std::string> split_segments(std::string_view text);
std::vector<std::string> current_folder(const core::WebDavSyncSettings& s);
std::vector<std::string> legacy_v2_folder(const core::WebDavSyncSettings& s);
std::vector<std::string> v1_folder(const core::WebDavSyncSettings& s);

// The device name written into a snapshot.
std::string device_name();
std::optional<std::string> normalize_device_name(std::string_view candidate);
// UTC now in RFC 3339 with "+00:00".
std::string created_at_now();

// ---- local side ----

struct LocalSnapshot {
    std::string db_sql, skills_zip, manifest;
    std::string manifest_hash;
};
Result<LocalSnapshot> build_local_snapshot();
// The first user_version line of an SQL text, when one parses.
std::optional<std::int32_t> sql_schema_version(std::string_view sql);
Status apply_snapshot(const std::string& sql, const std::string& skills_zip);

// ---- operations ----

struct WebDavSyncOutcome {
    std::string message;
    std::uint8_t kind = 0; // 0 remote changed, 1 local replaced, 2 only V1 data found
};

// The local side of a download: runs `replace` (which replaces the database and
// the skills) while nothing else can change the configuration, or refuses with
// the reason. The proxy service gives the real one: under the state-mutation
// lock, refused while a proxy serves or a tool's files are taken over.
using RestoreGuard = std::function<Status(const std::function<Status()>& replace)>;

Status run_check_connection_blocking();
Result<WebDavSyncOutcome> run_upload_blocking();
Result<WebDavSyncOutcome> run_download_blocking(const RestoreGuard& guard);
Result<WebDavSyncOutcome> run_migrate_v1_to_v2_blocking(const RestoreGuard& guard);

} // namespace brindle::services::webdav_sync

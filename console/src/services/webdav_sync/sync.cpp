/*
 * Runs the sync operations against the WebDAV server: connection check, upload, download and
 * migration of the V1 layout. Each operation starts by loading and validating the settings into a
 * Context, which supplies address and credentials to the helpers. Uploads write the two artifacts
 * and then the manifest, while downloads read the manifest first and verify each artifact against
 * it. Restoring goes through the caller's guard, and the sync status is recorded after the data
 * has moved. Old V1 data is deleted at the very end, and a failure there is logged without failing
 * the operation.
 */
#include <spdlog/spdlog.h>

#include <chrono>

#include "database/database.h"
#include "services/webdav/webdav.h"
#include "services/webdav_sync/webdav_sync.h"
#include "device_settings/settings.h"
#include "text/clock.h"

namespace brindle::services::webdav_sync {

namespace {

namespace dav = services::webdav;

// Settings and credentials for one operation. auth() points into this object and yields null when
// there are no credentials, so the Context must outlive every request that uses the pointer.
struct Context {
    core::WebDavSyncSettings settings;
    std::optional<dav::Credentials> credentials;
    const dav::Credentials* auth() const { return credentials ? &*credentials : nullptr; }
    const std::string& base() const { return settings.base_url; }
};

// The checks go from general to specific, so the user hears "not configured" or "not enabled"
// before any complaint about single fields or the password. No request is sent here.
Result<Context> require_sync_settings() {
    auto stored = device_settings::get_webdav_sync_settings();
    if (!stored)
        return std::unexpected(error::core_error_localized("webdav.sync.not_configured", "未配置 WebDAV 同步",
                                                           "WebDAV sync is not configured"));
    if (!stored->enabled)
        return std::unexpected(
            error::core_error_localized("webdav.sync.not_enabled", "WebDAV 同步未启用", "WebDAV sync is not enabled"));
    if (auto st = device_settings::validate_webdav(*stored); !st) return std::unexpected(st.error());
    if (auto st = device_settings::webdav_password_usable(*stored); !st) return std::unexpected(st.error());
    Context c{*stored, dav::auth_from_settings(*stored)};
    return c;
}

// Works on a copy of the folder, so callers can reuse the same list for the manifest and both
// artifacts.
Result<std::string> url_in(const Context& c, const std::vector<std::string>& folder, const char* file) {
    auto segments = folder;
    segments.emplace_back(file);
    return dav::build_remote_url(c.base(), segments);
}

// Called once both sides hold the same snapshot, which is why a single hash fills the local and
// the remote field. A failure to store it is logged and swallowed, because the sync itself has
// already taken place.
void persist_sync_status(const std::string& manifest_hash, const std::optional<std::string>& etag) {
    core::WebDavSyncStatus status;
    status.last_sync_at = text::now_s();
    status.last_remote_etag = etag;
    status.last_local_manifest_hash = manifest_hash;
    status.last_remote_manifest_hash = manifest_hash;
    if (auto st = device_settings::set_webdav_sync_status(status); !st)
        spdlog::warn("持久化同步状态失败（非致命）: {}", error::error_text(st.error()));
}

// Best effort: the upload is complete by now, so a failure costs the recorded ETag and nothing
// else. Status 0 means that no HTTP answer came, and r.error then holds the reason. A 404 gives no
// ETag and is not logged.
std::optional<std::string> probe_etag(const Context& c, const std::string& url) {
    auto r = dav::send({.method = "HEAD", .url = url, .credentials = c.auth()});
    std::string failure;
    if (r.status == 0) failure = dav::append_service_hint(c.base(), "WebDAV HEAD 请求失败: " + r.error);
    else if (r.status == 404) return std::nullopt;
    else if (r.status >= 200 && r.status <= 299) return r.etag;
    else failure = error::error_text(dav::status_error(c.base(), "HEAD", r.status, url));
    spdlog::debug("[WebDAV] Failed to fetch ETag after upload: {}", failure);
    return std::nullopt;
}

// Returns nothing on purpose: callers have finished their real work, and leftover V1 data must not
// turn that into an error. 404 and 410 both count as already gone.
void cleanup_v1(const Context& c) {
    auto url = dav::build_remote_url(c.base(), v1_folder(c.settings));
    if (!url) return;
    auto r = dav::send({.method = "DELETE", .url = *url, .credentials = c.auth()});
    if (r.status >= 200 && r.status <= 299) {
        spdlog::info("[WebDAV] V1 remote data cleaned up");
        return;
    }
    if (r.status == 404 || r.status == 410) {
        spdlog::debug("[WebDAV] V1 remote data already gone");
        return;
    }
    std::string failure =
        r.status == 0
            ? dav::append_service_hint(c.base(), "WebDAV DELETE 请求失败: " + dav::redact_url(*url) + ": " + r.error)
            : error::error_text(dav::status_error(c.base(), "DELETE", r.status, *url));
    spdlog::warn("[WebDAV] Failed to clean up V1 remote data: {}", failure);
}

// For messages only; the comparison itself uses the full hash. A manifest may carry a hash shorter
// than eight characters, which is then shown whole.
std::string short_hash(const std::string& h) {
    return h.size() < 8 ? h : h.substr(0, 8);
}

// Downloads one file of a snapshot and checks it against the manifest.
Result<std::string> download_artifact(const Context& c, const std::vector<std::string>& folder,
                                      const std::map<std::string, ArtifactMeta>& artifacts, const char* name) {
    const std::string n = name;
    auto meta = artifacts.find(n);
    if (meta == artifacts.end())
        return std::unexpected(error::core_error_localized("webdav.sync.manifest_missing_artifact",
                                                           "manifest 中缺少 artifact: " + n,
                                                           "Manifest missing artifact: " + n));
    const std::string limit_mb = std::to_string(kArtifactLimit / (1024 * 1024));
    // The size announced in the manifest is judged before any request, so an oversized artifact
    // costs no transfer. Exactly 512 MB still passes. The same limit goes to get_file below, since
    // the server may send more than the manifest says.
    if (meta->second.size > kArtifactLimit)
        return std::unexpected(error::core_error_localized(
            "webdav.sync.artifact_too_large", "artifact " + n + " 超过下载上限（" + limit_mb + " MB）",
            "Artifact " + n + " exceeds download limit (" + limit_mb + " MB)"));
    auto url = url_in(c, folder, name);
    if (!url) return std::unexpected(url.error());
    // Written to a temporary file as it arrives: only a body of the announced size is read into memory.
    auto got = dav::get_file(c.base(), *url, c.auth(), kArtifactLimit);
    if (!got) return std::unexpected(got.error());
    // Two layers: an error in got means the request failed, while an empty value inside it means
    // the server has no such file.
    if (!*got)
        return std::unexpected(error::core_error_localized("webdav.sync.remote_missing_artifact",
                                                           "远端缺少 artifact 文件: " + n,
                                                           "Remote artifact file missing: " + n));
    const std::uint64_t received = (*got)->file.size();
    // Size is compared before hashing, so a truncated file is reported with both sizes and not as
    // a bare hash mismatch.
    if (received != meta->second.size) {
        const std::string sizes =
            " (expected: " + std::to_string(meta->second.size) + ", got: " + std::to_string(received) + ")";
        return std::unexpected(error::core_error_localized("webdav.sync.artifact_size_mismatch",
                                                           "artifact " + n + " 大小不匹配" + sizes,
                                                           "Artifact " + n + " size mismatch" + sizes));
    }
    auto read = (*got)->file.read_all();
    if (!read) return std::unexpected(read.error());
    std::string bytes = std::move(*read);
    const std::string hash = sha256_hex(bytes);
    // Equal size does not prove equal content. The bytes are returned only after this check, so
    // callers never see unverified data.
    if (hash != meta->second.sha256) {
        const std::string e = short_hash(meta->second.sha256), g = short_hash(hash);
        return std::unexpected(error::core_error_localized(
            "webdav.sync.artifact_hash_mismatch",
            "artifact " + n + " SHA256 校验失败 (expected: " + e + "..., got: " + g + "...)",
            "Artifact " + n + " SHA256 verification failed (expected: " + e + "..., got: " + g + "...)"));
    }
    return bytes;
}

// Applies the same sequence as download_artifact (limit, presence, size, hash), but takes the
// metadata directly, because a V1 manifest has one fixed field per artifact and not a map to
// search. The folder is always the V1 one.
Result<std::string> download_v1_artifact(const Context& c, const ArtifactMeta& meta, const char* name) {
    const std::string n = name;
    const std::string limit_mb = std::to_string(kArtifactLimit / (1024 * 1024));
    if (meta.size > kArtifactLimit)
        return std::unexpected(error::core_error_localized(
            "webdav.sync.v1_artifact_too_large", "V1 artifact " + n + " 超过下载上限（" + limit_mb + " MB）",
            "V1 artifact " + n + " exceeds download limit (" + limit_mb + " MB)"));
    auto url = url_in(c, v1_folder(c.settings), name);
    if (!url) return std::unexpected(url.error());
    auto got = dav::get_file(c.base(), *url, c.auth(), kArtifactLimit);
    if (!got) return std::unexpected(got.error());
    if (!*got)
        return std::unexpected(error::core_error_localized(
            "webdav.sync.v1_artifact_missing", "V1 远端缺少 artifact: " + n, "V1 remote artifact missing: " + n));
    if ((*got)->file.size() != meta.size)
        return std::unexpected(error::core_error_localized("webdav.sync.v1_artifact_size_mismatch",
                                                           "V1 artifact " + n + " 大小不匹配",
                                                           "V1 artifact " + n + " size mismatch"));
    auto read = (*got)->file.read_all();
    if (!read) return std::unexpected(read.error());
    std::string bytes = std::move(*read);
    if (sha256_hex(bytes) != meta.sha256)
        return std::unexpected(error::core_error_localized("webdav.sync.v1_artifact_hash_mismatch",
                                                           "V1 artifact " + n + " SHA256 校验失败",
                                                           "V1 artifact " + n + " SHA256 verification failed"));
    return bytes;
}

// An empty result covers two cases that callers cannot tell apart: no manifest on the server, or
// one that parse_v1_manifest does not accept. An error means that the address could not be built
// or the request failed.
Result<std::optional<V1Manifest>> fetch_v1_manifest(const Context& c) {
    auto url = url_in(c, v1_folder(c.settings), kManifestFile);
    if (!url) return std::unexpected(url.error());
    auto got = dav::get_bytes(c.base(), *url, c.auth(), kManifestLimit);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::optional<V1Manifest>{};
    return parse_v1_manifest((*got)->bytes);
}

// The snapshot applied inside the guard, which decides whether it may run.
Status restore_locally(const RestoreGuard& guard, const std::string& sql, const std::string& skills) {
    // Calling an empty std::function would throw, so a missing guard becomes an ordinary error and
    // the snapshot is not applied.
    if (!guard)
        return std::unexpected(error::message_error("WebDAV 恢复被拒绝：没有保护本地配置的手段")
                                   .in_english("WebDAV restore refused: nothing guards the local configuration"));
    // The lambda holds sql and skills by reference, so a guard has to run it before returning and
    // must not keep it for later.
    return guard([&] { return apply_snapshot(sql, skills); });
}

// More than a probe: after the server answers, it also makes sure the current sync folder exists,
// so the check covers creating folders as well as reading.
Status check_connection() {
    auto c = require_sync_settings();
    if (!c) return std::unexpected(c.error());
    // Depth 0 asks about the base folder alone, without a listing of its contents.
    auto r = dav::send({.method = "PROPFIND", .url = c->base(), .credentials = c->auth(), .headers = {"Depth: 0"}});
    if (r.status == 0)
        return std::unexpected(dav::hinted_error(c->base(), "WebDAV 连接测试失败: " + r.error,
                                                 "WebDAV connection test failed: " + r.error));
    // 207 Multi-Status is the regular PROPFIND answer; 200 and 204 are accepted as well. Any other
    // status is reported as an error.
    if (r.status != 200 && r.status != 204 && r.status != 207)
        return std::unexpected(dav::status_error(c->base(), "PROPFIND", r.status, c->base()));
    return dav::ensure_remote_dirs(c->base(), current_folder(c->settings), c->auth());
}

// The remote folders are prepared before the snapshot is built, so an unreachable server is
// noticed before the database is exported and the skills are packed.
Result<WebDavSyncOutcome> upload() {
    auto c = require_sync_settings();
    if (!c) return std::unexpected(c.error());
    const auto folder = current_folder(c->settings);
    if (auto st = dav::ensure_remote_dirs(c->base(), folder, c->auth()); !st) return std::unexpected(st.error());
    auto snap = build_local_snapshot();
    if (!snap) return std::unexpected(snap.error());
    // Borrows the bytes from snap, which therefore has to stay alive and unmodified until the loop
    // is done.
    struct Put {
        const char* name;
        const std::string* bytes;
        const char* type;
    };
    // The manifest goes last: until it is written the old one stays current.
    const Put puts[] = {{kDbFile, &snap->db_sql, "application/sql"},
                        {kSkillsFile, &snap->skills_zip, "application/zip"},
                        {kManifestFile, &snap->manifest, "application/json"}};
    std::string manifest_url;
    for (const auto& p : puts) {
        auto url = url_in(*c, folder, p.name);
        if (!url) return std::unexpected(url.error());
        if (auto st = dav::put_bytes(c->base(), *url, c->auth(), *p.bytes, p.type); !st)
            return std::unexpected(st.error());
        // Overwritten on each pass, so after the loop it holds the address of the last entry. The
        // ETag request relies on that entry being the manifest; anything added behind it in the
        // table would have the wrong file probed.
        manifest_url = *url;
    }
    persist_sync_status(snap->manifest_hash, probe_etag(*c, manifest_url));
    return WebDavSyncOutcome{"WebDAV upload completed", 0};
}

// Looks for a manifest in the current folder, then in the older V2 folder, then in the V1 folder.
// The first two lead to a restore. V1 data is merely reported with kind 2, and nothing local
// changes until migrate_v1_to_v2 is run.
Result<WebDavSyncOutcome> download(const RestoreGuard& guard) {
    auto c = require_sync_settings();
    if (!c) return std::unexpected(c.error());
    auto folder = current_folder(c->settings);
    bool legacy = false;
    auto url = url_in(*c, folder, kManifestFile);
    if (!url) return std::unexpected(url.error());
    auto got = dav::get_bytes(c->base(), *url, c->auth(), kManifestLimit);
    if (!got) return std::unexpected(got.error());
    if (!*got) {
        // folder is reassigned and not just used for this one request, because the artifacts must
        // come from the same place as the manifest that describes them. The legacy flag tells
        // validate_manifest which folder it came from.
        folder = legacy_v2_folder(c->settings);
        legacy = true;
        url = url_in(*c, folder, kManifestFile);
        if (!url) return std::unexpected(url.error());
        got = dav::get_bytes(c->base(), *url, c->auth(), kManifestLimit);
        if (!got) return std::unexpected(got.error());
    }
    // Tests the result of the second request if there was one. With a manifest in the current
    // folder, both blocks are skipped and legacy stays false.
    if (!*got) {
        auto v1 = fetch_v1_manifest(*c);
        if (!v1) return std::unexpected(v1.error());
        if (*v1) return WebDavSyncOutcome{"", 2};
        return std::unexpected(error::core_error_localized("webdav.sync.remote_empty", "远端没有可下载的同步数据",
                                                           "No downloadable sync data found on the remote"));
    }
    auto manifest = parse_manifest((*got)->bytes);
    if (!manifest) return std::unexpected(manifest.error());
    if (auto st = validate_manifest(*manifest, legacy); !st) return std::unexpected(st.error());
    // Taken over the bytes as received, not over a re-serialized manifest, so it matches the
    // manifest_hash the uploading side recorded for the same file.
    const std::string manifest_hash = sha256_hex((*got)->bytes);
    // Both artifacts are fetched and verified before the restore starts, so a failure in the
    // second one leaves the local state untouched.
    auto sql = download_artifact(*c, folder, manifest->artifacts, kDbFile);
    if (!sql) return std::unexpected(sql.error());
    auto skills = download_artifact(*c, folder, manifest->artifacts, kSkillsFile);
    if (!skills) return std::unexpected(skills.error());
    if (auto st = restore_locally(guard, *sql, *skills); !st) return std::unexpected(st.error());
    // Reached only after a successful restore; a refused or failed one keeps the previously
    // recorded status, so that status does not claim a sync that never happened. The V1 cleanup
    // waits for the same reason.
    persist_sync_status(manifest_hash, (*got)->etag);
    cleanup_v1(*c);
    return WebDavSyncOutcome{"WebDAV download completed", 1};
}

// Goes through the local machine: the V1 data replaces the local state, and upload then builds a
// fresh snapshot from that state and writes it in the current layout. The V1 files are not copied
// across on the server. Loading the settings again and recording the sync status are left to
// upload.
Result<WebDavSyncOutcome> migrate_v1_to_v2(const RestoreGuard& guard) {
    auto c = require_sync_settings();
    if (!c) return std::unexpected(c.error());
    auto v1 = fetch_v1_manifest(*c);
    if (!v1) return std::unexpected(v1.error());
    if (!*v1)
        return std::unexpected(error::core_error_localized("webdav.sync.v1_not_found", "远端未找到 V1 同步数据",
                                                           "No V1 sync data found on the remote"));
    auto sql = download_v1_artifact(*c, (*v1)->db_sql, kDbFile);
    if (!sql) return std::unexpected(sql.error());
    auto skills = download_v1_artifact(*c, (*v1)->skills_zip, kSkillsFile);
    if (!skills) return std::unexpected(skills.error());
    if (auto st = restore_locally(guard, *sql, *skills); !st) return std::unexpected(st.error());
    // If this fails, the local state has already been replaced, but the V1 data is still on the
    // server because its cleanup comes afterwards, so the migration can be run again.
    if (auto up = upload(); !up) return std::unexpected(up.error());
    cleanup_v1(*c);
    return WebDavSyncOutcome{"V1 → V2 migration completed", 1};
}

} // namespace

// The entry points declared in the header. They add nothing to the functions above and return once
// the whole operation, network traffic included, has ended.
Status run_check_connection_blocking() {
    return check_connection();
}
Result<WebDavSyncOutcome> run_upload_blocking() {
    return upload();
}
Result<WebDavSyncOutcome> run_download_blocking(const RestoreGuard& guard) {
    return download(guard);
}
Result<WebDavSyncOutcome> run_migrate_v1_to_v2_blocking(const RestoreGuard& guard) {
    return migrate_v1_to_v2(guard);
}

} // namespace brindle::services::webdav_sync

/*
 * Writes, reads and checks the manifest of a remote snapshot and derives the names that go with
 * it. `parse_manifest` establishes only the shape of the data; `validate_manifest` then decides
 * whether this program can use the snapshot. `snapshot_id` condenses the artifact hashes into one
 * id through `sha256_hex`. The folder functions turn the settings into path segments, with one
 * layout for each generation of the protocol. `device_name` tries several sources in turn and
 * passes each through `normalize_device_name`.
 */
#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "core/sync_update.h"
#include "json/reader.h"
#include "json/record.h"
#include "process/capture.h"
#include "text/text.h"
#include "text/utf8.h"
#include "json/writer.h"
#include "services/webdav_sync/webdav_sync.h"
#include "text/clock.h"

namespace brindle::services::webdav_sync {

namespace {

std::string n(std::uint64_t v) {
    return std::to_string(v);
}

// Decodes UTF-8; none when the bytes are not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The leading bits give the length: 110 means 2 bytes, 1110 means 3, 11110 means 4. A
        // continuation byte in first place gets 0 and is refused, as is a sequence cut off by the
        // end of the input.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return std::nullopt;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) return std::nullopt;
            // Each continuation byte adds 6 bits: C3 A9 starts as 3 and becomes 3 * 64 + 41 = 233,
            // which is U+00E9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses values written with more bytes than they need (C0 80 decodes to 0, below the
        // 0x80 that 2 bytes require), surrogates, and values beyond the Unicode range.
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// The standard output of `hostname`, run directly (no shell).
std::optional<std::string> hostname_output() {
    // Time and output are bounded, so a hanging command cannot hold up the caller for long. The
    // line end it prints is still in the result; `normalize_device_name` removes it.
    auto r = process::run_captured({.argv = {"hostname"}}, {.max_bytes = 4096, .timeout = std::chrono::seconds(5)});
    if (!r || r->timed_out || !process::succeeded(r->status)) return std::nullopt;
    return r->out;
}

} // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: byte 0xA3 gives "a3", and the 32 bytes of SHA-256 give 64 characters.
        // `snapshot_id` hashes text of this kind, so a change to upper case would change its ids.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string manifest_to_json(const SyncManifest& m) {
    json::Value art = json::Value::object({});
    for (const auto& [name, meta] : m.artifacts)
        art.as_object().insert_or_assign(
            name, json::Value::object({{"sha256", json::Value(meta.sha256)},
                                       {"size", json::Value(static_cast<unsigned long long>(meta.size))}}));
    json::Value v = json::Value::object({{"format", json::Value(m.format)}, {"version", json::Value(m.version)}});
    auto& o = v.as_object();
    // An absent version leaves the key out altogether; `validate_manifest` treats absence as a
    // case of its own.
    if (m.db_compat_version) o.insert_or_assign("dbCompatVersion", json::Value(*m.db_compat_version));
    o.insert_or_assign("deviceName", json::Value(m.device_name));
    o.insert_or_assign("createdAt", json::Value(m.created_at));
    o.insert_or_assign("artifacts", std::move(art));
    o.insert_or_assign("snapshotId", json::Value(m.snapshot_id));
    return json::to_pretty_string(v);
}

Result<SyncManifest> parse_manifest(std::string_view bytes) {
    auto read = json::from_bytes<core::SyncManifest>(bytes);
    // Fails only when the bytes cannot be read as a manifest. A foreign format or version gets
    // through and is left to `validate_manifest`.
    if (!read) return std::unexpected(core::CoreError::json(kManifestFile, read.error()));
    SyncManifest m;
    m.format = std::move(read->format);
    m.version = read->version;
    m.db_compat_version = read->db_compat_version;
    m.device_name = std::move(read->device_name);
    m.created_at = std::move(read->created_at);
    for (auto& [name, meta] : read->artifacts) m.artifacts[name] = ArtifactMeta{std::move(meta.sha256), meta.size};
    m.snapshot_id = std::move(read->snapshot_id);
    return m;
}

std::string snapshot_id(const std::map<std::string, ArtifactMeta>& artifacts) {
    std::string text;
    // The map is sorted by name, so the id does not depend on the order of insertion. Hashes "11"
    // for a and "22" for b give the text "a:11|b:22". Sizes, device name and time do not enter, so
    // equal contents give equal ids.
    for (const auto& [name, meta] : artifacts) {
        if (!text.empty()) text += "|";
        text += name + ":" + meta.sha256;
    }
    return sha256_hex(text);
}

Status validate_manifest(const SyncManifest& m, bool from_legacy_folder) {
    if (m.format != kFormat)
        return std::unexpected(error::core_error_localized("webdav.sync.manifest_format_incompatible",
                                                           "远端 manifest 格式不兼容: " + m.format,
                                                           "Remote manifest format is incompatible: " + m.format));
    if (m.version != kProtocolVersion)
        return std::unexpected(error::core_error_localized("webdav.sync.manifest_version_incompatible",
                                                           "远端 manifest 协议版本不兼容: v" + n(m.version) +
                                                               " (本地 v" + n(kProtocolVersion) + ")",
                                                           "Remote manifest protocol version is incompatible: v" +
                                                               n(m.version) + " (local v" + n(kProtocolVersion) + ")"));
    // The current layout demands exactly `kDbCompatVersion`. A legacy folder also accepts older
    // versions: one below the local version passes there and is refused here, while one above is
    // refused in both.
    if (!from_legacy_folder) {
        if (!m.db_compat_version)
            return std::unexpected(error::core_error_localized(
                "webdav.sync.manifest_db_version_missing", "远端 manifest 缺少数据库兼容版本",
                "Remote manifest is missing the database compatibility version."));
        if (*m.db_compat_version != kDbCompatVersion)
            return std::unexpected(error::core_error_localized(
                "webdav.sync.manifest_db_version_incompatible",
                "远端数据库快照版本不兼容: db-v" + n(*m.db_compat_version) + " (本地 db-v" + n(kDbCompatVersion) + ")",
                "Remote database snapshot version is incompatible: db-v" + n(*m.db_compat_version) + " (local db-v" +
                    n(kDbCompatVersion) + ")"));
        return {};
    }
    // A legacy manifest may lack the field, which then counts as `kLegacyDbCompatVersion` instead
    // of an error.
    const std::uint32_t db = m.db_compat_version.value_or(kLegacyDbCompatVersion);
    if (db > kDbCompatVersion)
        return std::unexpected(error::core_error_localized(
            "webdav.sync.manifest_db_version_incompatible",
            "远端数据库快照版本不兼容: db-v" + n(db) + " (本地最高支持 db-v" + n(kDbCompatVersion) + ")",
            "Remote database snapshot version is incompatible: db-v" + n(db) + " (local supports up to db-v" +
                n(kDbCompatVersion) + ")"));
    return {};
}

std::optional<V1Manifest> parse_v1_manifest(std::string_view bytes) {
    auto read = json::from_bytes<core::V1Manifest>(bytes);
    // Unreadable data and a foreign format or version both give none, so the caller sees them as
    // no V1 manifest; only a parse failure leaves a trace, in the debug log.
    if (!read) {
        spdlog::debug("[WebDAV] V1 manifest parse failed, treating as absent: {}", read.error().to_string());
        return std::nullopt;
    }
    if (read->format != kFormat || read->version != 1) return std::nullopt;
    V1Manifest m;
    m.format = std::move(read->format);
    m.version = read->version;
    m.db_sql = ArtifactMeta{std::move(read->artifacts.db_sql.sha256), read->artifacts.db_sql.size};
    m.skills_zip = ArtifactMeta{std::move(read->artifacts.skills_zip.sha256), read->artifacts.skills_zip.size};
    return m;
}

std::vector<std::string> split_segments(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto slash = text.find('/', pos);
        if (slash == std::string_view::npos) slash = text.size();
        // Empty pieces are skipped, so leading, trailing and doubled slashes do no harm: "/a//b/"
        // gives "a" and "b", and an empty text gives no segments.
        if (slash > pos) out.emplace_back(text.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return out;
}

namespace {
std::vector<std::string> folder(const core::WebDavSyncSettings& s, std::initializer_list<std::string> middle) {
    // The root and the profile may each span several levels: root "/sync/", middle "v1" and
    // profile "home/pc" give sync, v1, home, pc.
    auto out = split_segments(s.remote_root);
    out.insert(out.end(), middle.begin(), middle.end());
    for (auto& p : split_segments(s.profile)) out.push_back(std::move(p));
    return out;
}
} // namespace

std::vector<std::string> current_folder(const core::WebDavSyncSettings& s) {
    return folder(s, {"v" + n(kProtocolVersion), "db-v" + n(kDbCompatVersion)});
}

std::vector<std::string> legacy_v2_folder(const core::WebDavSyncSettings& s) {
    // Differs from `current_folder` only by the missing db-v level, so the path says nothing about
    // the database version and the manifest has to.
    return folder(s, {"v" + n(kProtocolVersion)});
}

std::vector<std::string> v1_folder(const core::WebDavSyncSettings& s) {
    return folder(s, {"v1"});
}

std::optional<std::string> normalize_device_name(std::string_view candidate) {
    auto cps = decode_utf8(candidate);
    if (!cps) return std::nullopt;
    std::string out;
    bool pending_space = false;
    std::size_t chars = 0;
    for (char32_t c : *cps) {
        // Tested before the control characters, so a tab or line break that counts as space
        // separates words instead of vanishing. A run of spaces is only remembered here and
        // written as one when another character follows, which also drops spaces at both ends.
        if (::brindle::text::is_unicode_space(c)) {
            pending_space = true;
            continue;
        }
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        if (pending_space && !out.empty()) {
            if (chars == 64) break;
            out += ' ';
            ++chars;
        }
        pending_space = false;
        // The limit counts code points, not bytes. If the pending space was number 64, the loop
        // ends here and the trim below leaves 63.
        if (chars == 64) break;
        text::append_utf8(out, static_cast<std::uint32_t>(c));
        ++chars;
    }
    // A space may have been the 64th character: trim it.
    out.erase(text::trim_end(out, " ").size());
    if (out.empty()) return std::nullopt;
    return out;
}

std::string device_name() {
    // The first source with a usable name wins. A variable that is set but blank or not valid
    // UTF-8 is passed over like an unset one, and `hostname` is run only after all three have
    // failed.
    for (const char* var : {"BRINDLE_DEVICE_NAME", "COMPUTERNAME", "HOSTNAME"})
        if (const char* v = std::getenv(var))
            if (auto name = normalize_device_name(v)) return *name;
    if (auto out = hostname_output())
        if (auto name = normalize_device_name(*out)) return *name;
    return "Unknown Device";
}

std::string created_at_now() {
    return text::rfc3339_utc(std::chrono::system_clock::now());
}

} // namespace brindle::services::webdav_sync

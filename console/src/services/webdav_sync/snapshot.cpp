/*
 * Turns the local database and skills folder into one in-memory snapshot with a hashed manifest,
 * and puts a downloaded snapshot back in their place. Building exports the SQL, packs the skills
 * through a temporary folder, then hashes the resulting bytes. Applying first checks the SQL text,
 * then saves the current skills, replaces them, and imports the database last. A failed import
 * brings the saved skills back, so the temporary folders have to outlive that step.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "database/backup.h"
#include "database/database.h"
#include "services/skill/skill_service.h"
#include "services/skill/skills_archive.h"
#include "services/webdav_sync/webdav_sync.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "text/text.h"

namespace brindle::services::webdav_sync {

namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary area, removed with its contents
// when the owner goes.
class TempDir {
public:
    // The path goes into a mutable string because mkdtemp writes the chosen name over the trailing
    // XXXXXX of its argument.
    static Result<TempDir> create(const char* context) {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) return std::unexpected(error::io_context(context, ec));
        std::string pattern = (base / "brindle-webdav-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return std::unexpected(error::io_context(context, std::error_code(errno, std::generic_category())));
        return TempDir(pattern);
    }
    // Clearing the source path keeps a moved-from object from deleting the folder. Handing the
    // object out through Result moves it, so without this the folder would vanish before the
    // caller used it.
    TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    TempDir& operator=(TempDir&&) = delete;
    // Errors during removal land in ec and are dropped: a destructor has nobody to report to and
    // must not throw.
    ~TempDir() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit TempDir(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

// Reads the whole file in binary mode. An empty file sets the fail bit on buf and not on in, so it
// comes back as an empty string and not as an error.
Result<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(error::core_error_io(path, std::error_code(errno, std::generic_category())));
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return std::unexpected(error::core_error_io(path, std::make_error_code(std::errc::io_error)));
    return buf.str();
}

// Walks the text one sequence at a time: the lead byte gives the length, then the continuation
// bytes are checked, then the ranges that the bit patterns alone let through. On failure why names
// the offset where the bad sequence starts, which need not be the offending byte itself. Empty
// text is valid.
bool valid_utf8(std::string_view s, std::string& why) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the text fails here, which also keeps the reads of s[i
        // + k] below within bounds.
        bool ok = len != 0 && i + static_cast<std::size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
        // C0 and C1 would encode values below 0x80 in two bytes, which is an overlong form.
        if (ok && len == 2) ok = c >= 0xC2;
        if (ok && len == 3) {
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            // After E0 a second byte below A0 is overlong, and after ED one from A0 upward is a
            // UTF-16 surrogate. ED 9F BF (U+D7FF) passes, ED A0 80 (U+D800) does not.
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        }
        if (ok && len == 4) {
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            // After F0 a second byte below 90 is overlong. F4 8F BF BF is U+10FFFF, the last code
            // point, so F4 90 and everything above it is refused.
            ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (!ok) {
            why = "invalid utf-8 sequence at byte " + std::to_string(i);
            return false;
        }
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// An optional sign followed by digits, within the signed 32-bit range.
std::optional<std::int32_t> parse_i32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // The length limit keeps the sum far inside 64 bits, so the loop cannot overflow. It counts
    // leading zeros too, and a lone sign ends here as empty.
    if (s.empty() || s.size() > 11) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    // The sign is applied before the range check, so "-2147483648" is accepted while "2147483648"
    // is not.
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

} // namespace

std::optional<std::int32_t> sql_schema_version(std::string_view sql) {
    std::size_t pos = 0;
    while (pos < sql.size()) {
        auto nl = sql.find('\n', pos);
        std::string_view line = sql.substr(pos, (nl == std::string_view::npos ? sql.size() : nl) - pos);
        // Advanced before the line is examined, so the continue below cannot loop on the same
        // line.
        pos = nl == std::string_view::npos ? sql.size() : nl + 1;
        while (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        line = text::trim(line, " \t\r\f\v");
        if (line.starts_with("PRAGMA user_version")) {
            std::string_view rest = text::trim(line.substr(19), " \t\r\f\v");
            if (!rest.starts_with("=")) continue;
            rest = rest.substr(1);
            while (!rest.empty() && (rest.back() == ';' || rest.back() == ' ' || rest.back() == '\t'))
                rest.remove_suffix(1);
            if (auto v = parse_i32(text::trim(rest, " \t\r\f\v"))) return v;
        } else if (line.starts_with("-- user_version:")) {
            if (auto v = parse_i32(text::trim(line.substr(16), " \t\r\f\v"))) return v;
        }
    }
    return std::nullopt;
}

// Everything is read into memory before returning, since the temporary folder holding the archive
// is removed on the way out. Any failing step ends the build, so there is no partial snapshot.
Result<LocalSnapshot> build_local_snapshot() {
    auto tmp =
        TempDir::create("创建 WebDAV 快照临时目录失败 (Failed to create temporary directory for WebDAV snapshot)");
    if (!tmp) return std::unexpected(tmp.error());
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    // Local-only tables and settings stay on this machine.
    auto sql = database::backup::export_sql_for_sync(**db);
    if (!sql) return std::unexpected(sql.error());
    auto skills = skill::ssot_dir();
    if (!skills) return std::unexpected(skills.error());
    const fs::path zip = tmp->path() / kSkillsFile;
    if (auto st = skill::archive::archive_skills_dir(*skills, zip); !st) return std::unexpected(st.error());
    std::error_code exists_ec;
    // An archive without entries is never written to disk: it is the bare
    // end-of-central-directory record.
    auto zip_bytes = fs::exists(zip, exists_ec)
                         ? read_bytes(zip)
                         : Result<std::string>(std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    if (!zip_bytes) return std::unexpected(zip_bytes.error());

    SyncManifest m;
    m.device_name = device_name();
    m.created_at = created_at_now();
    // Hash and size are taken from the very strings that are handed out, and before the moves
    // below empty them.
    m.artifacts[kDbFile] = {sha256_hex(*sql), sql->size()};
    m.artifacts[kSkillsFile] = {sha256_hex(*zip_bytes), zip_bytes->size()};
    // Needs both artifacts entered first. Device name and creation time do not go into it.
    m.snapshot_id = snapshot_id(m.artifacts);
    LocalSnapshot out;
    out.manifest = manifest_to_json(m);
    // Hash of the serialized text itself, so it equals what a downloader computes over the
    // manifest bytes it receives.
    out.manifest_hash = sha256_hex(out.manifest);
    out.db_sql = std::move(*sql);
    out.skills_zip = std::move(*zip_bytes);
    return out;
}

Status apply_snapshot(const std::string& sql, const std::string& skills_zip) {
    std::string why;
    if (!valid_utf8(sql, why))
        return std::unexpected(error::core_error_localized("webdav.sync.sql_not_utf8", "SQL 非 UTF-8: " + why,
                                                           "SQL is not valid UTF-8: " + why));
    // A version equal to the supported one passes, and so does a text in which no version is
    // found. The check comes before anything local is touched.
    if (auto found = sql_schema_version(sql); found && *found > database::kSchemaVersion) {
        const std::string f = std::to_string(*found), ours = std::to_string(database::kSchemaVersion);
        return std::unexpected(error::core_error_localized(
            "webdav.sync.db_schema_too_new",
            "远端数据库版本过新（" + f + "），当前应用仅支持 " + ours + "，请先升级应用后再同步",
            "Remote database schema is too new (" + f + "); this app supports up to " + ours +
                ". Upgrade before syncing."));
    }
    auto skills = skill::ssot_dir();
    if (!skills) return std::unexpected(skills.error());

    auto backup =
        TempDir::create("创建 skills 备份临时目录失败 (Failed to create temporary directory for skills backup)");
    if (!backup) return std::unexpected(backup.error());
    const fs::path saved = backup->path() / "skills-backup";
    std::error_code ec;
    // With no skills folder yet, nothing is saved, and the rollback below recognizes that case by
    // the absence of the saved copy.
    if (fs::exists(*skills, ec))
        if (auto st = skill::archive::copy_dir_recursive(*skills, saved); !st) return st;

    auto work =
        TempDir::create("创建 skills 解压临时目录失败 (Failed to create temporary directory for skills extraction)");
    if (!work) return std::unexpected(work.error());
    const fs::path zip = work->path() / kSkillsFile;
    if (auto st = file_layer::write_text_atomic(zip, skills_zip); !st) return st;
    // Unpacking happens beside the archive in the temporary folder, so an archive that fails to
    // extract leaves the current skills as they were.
    const fs::path extracted = work->path() / "skills-extracted";
    if (auto st = skill::archive::extract_skills_zip(zip, extracted); !st) return st;
    if (auto st = skill::archive::replace_skills_dir(*skills, extracted); !st) return st;

    // Run as a lambda so that each early return yields a Status to examine, not an exit from
    // apply_snapshot past the rollback.
    auto imported = [&]() -> Status {
        auto db = database::Database::init();
        if (!db) return std::unexpected(db.error());
        auto r = database::backup::import_sql(**db, sql, &database::backup::sync_data_policy());
        if (!r) return std::unexpected(r.error());
        return {};
    }();
    if (imported) return {};

    // Put the old skills back.
    auto rollback = [&]() -> Status {
        std::error_code rm;
        // The folder is removed whole first, so files that came with the download do not linger
        // among the restored ones.
        if (fs::exists(*skills, rm)) fs::remove_all(*skills, rm);
        if (rm) return std::unexpected(error::core_error_io(*skills, rm));
        if (fs::exists(saved, rm)) {
            fs::create_directories(*skills, rm);
            if (rm) return std::unexpected(error::core_error_io(*skills, rm));
            if (auto st = skill::archive::copy_dir_recursive(saved, *skills); !st) return st;
        } else {
            fs::create_directories(*skills, rm);
        }
        return {};
    }();
    // Restoring the skills does not turn the call into a success: the caller still gets the import
    // error.
    if (rollback) return imported;
    // Each half says the inner errors in its own language.
    return std::unexpected(
        error::core_error_localized("webdav.sync.db_import_and_rollback_failed",
                                    "导入数据库失败: " + imported.error().to_chinese_string() +
                                        "; 同时回滚 Skills 失败: " + rollback.error().to_chinese_string(),
                                    "Database import failed: " + imported.error().to_english_string() +
                                        "; skills rollback also failed: " + rollback.error().to_english_string()));
}

} // namespace brindle::services::webdav_sync

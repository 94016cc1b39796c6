#include "services/backup/config_backup.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "database/backup.h"
#include "database/database.h"
#include "config_dir/config.h"
#include "file_layer/writes.h"
#include "file_layer/files.h"
#include "text/text.h"
#include "text/utf8.h"
#include "text/clock.h"

namespace brindle::services::backup {

namespace {

error::Result<fs::path> backups_folder_beside(const fs::path& path) {
    if (path.has_parent_path()) return path.parent_path() / "backups";
    fs::path db = database::database_path();
    if (db.has_parent_path()) return db.parent_path() / "backups";
    return std::unexpected(error::config_error("无效的配置路径").in_english("Invalid config path"));
}

void prune_backups(const fs::path& folder) {
    database::backup::prune_oldest_files(folder, ".sql", kMaxSqlBackups, "Failed to remove old backup ");
}

// A backup name or id must stay one file name inside the backups folder.
bool has_path_parts(std::string_view s) {
    return s == "." || s == ".." || s.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

// The backup itself, from an open database (a fresh handle when none is
// given). With `prune` the oldest backups beyond the kept number go; an import
// prunes only once it has succeeded, so refused imports never push real
// backups out.
error::Result<std::string> write_backup(const fs::path& path, const std::optional<std::string>& name,
                                        database::Database* open, bool prune = true) {
    std::error_code ec;
    if (!fs::exists(database::database_path(), ec)) return std::string();
    if (name && has_path_parts(*name))
        return std::unexpected(error::invalid_input("备份名称不能包含路径分隔符: " + *name)
                                   .in_english("Backup name must not contain path separators: " + *name));
    const std::string stamp = text::format_now("%Y%m%d_%H%M%S", text::Zone::Utc);
    auto folder = backups_folder_beside(path);
    if (!folder) return std::unexpected(folder.error());
    if (auto st = database::normalize_path(*folder); !st) return std::unexpected(st.error());
    database::DatabasePtr holder;
    if (!open) {
        auto db = database::Database::init();
        if (!db) return std::unexpected(db.error());
        holder = *db;
        open = holder.get();
    }
    auto text = database::backup::export_sql_string(*open);
    if (!text) return std::unexpected(text.error());
    const std::string base = name ? *name : "backup";
    // Through the file layer's write of a new file: the whole export is written
    // and flushed under a temporary name first and only then linked to its own,
    // so a kill leaves no empty or cut backup for a restore to offer, only a
    // temporary file the next start removes. A second backup within the same
    // second never replaces the first one (a restore's safety backup would
    // otherwise overwrite the very backup being restored): the name part gets
    // "-2", "-3", ..., and two processes at once cannot pick the same one.
    std::string id;
    for (int n = 1;; ++n) {
        id = n == 1 ? base + "_" + stamp : base + "-" + std::to_string(n) + "_" + stamp;
        auto made = file_layer::create_text_file(*folder / (id + ".sql"), *text);
        if (!made) return std::unexpected(made.error());
        if (*made) break;
        if (n >= 10000)
            return std::unexpected(
                file_layer::write_failed_error(*folder / (id + ".sql"), std::make_error_code(std::errc::file_exists)));
    }
    if (prune) prune_backups(*folder);
    return id;
}

} // namespace

std::optional<BackupEntry> backup_entry_for(const fs::path& file) {
    const std::string stem = file.stem().string();
    if (stem.empty() || !text::is_valid_utf8(stem)) return std::nullopt;
    const auto last = stem.rfind('_');
    if (last == std::string::npos) return std::nullopt;
    const auto second = last == 0 ? std::string::npos : stem.rfind('_', last - 1);
    BackupEntry e;
    e.id = stem;
    e.path = file;
    const std::size_t ts_begin = second == std::string::npos ? 0 : second + 1;
    e.timestamp = stem.substr(ts_begin);
    e.display_name = e.id;
    const std::string& ts = e.timestamp;
    // yyyymmdd_hhmmss: every field must be a run of digits.
    if (ts.size() == 15 && ts[8] == '_' && brindle::text::all_digits(ts.substr(0, 8)) &&
        brindle::text::all_digits(ts.substr(9))) {
        std::string when = fmt::format("{}-{}-{} {}:{}:{}", ts.substr(0, 4), ts.substr(4, 2), ts.substr(6, 2),
                                       ts.substr(9, 2), ts.substr(11, 2), ts.substr(13, 2));
        if (stem.rfind("backup_", 0) == 0) {
            e.display_name = when;
        } else {
            std::string front = second == std::string::npos ? std::string() : stem.substr(0, second);
            e.display_name = (front.empty() ? e.id : front) + " (" + when + ")";
        }
    }
    return e;
}

error::Result<std::string> create_backup(const fs::path& path, const std::optional<std::string>& name) {
    return write_backup(path, name, nullptr);
}

error::Result<std::vector<BackupEntry>> list_backups(const fs::path& path) {
    if (!path.has_parent_path())
        return std::unexpected(error::config_error("无效的配置路径").in_english("Invalid config path"));
    const fs::path folder = path.parent_path() / "backups";
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::vector<BackupEntry>{};
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(error::core_error_io(folder, ec));
    // Newest first. Names carry the time to the second only, and a reset, an
    // import and a named backup often fall in one second: within it, the file
    // written last comes first (the folder's own listing order is arbitrary).
    std::vector<std::pair<BackupEntry, fs::file_time_type>> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() != ".sql") continue;
        std::error_code time_ec;
        const auto written = fs::last_write_time(it->path(), time_ec);
        if (auto e = backup_entry_for(it->path())) found.emplace_back(std::move(*e), written);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first.timestamp != b.first.timestamp) return a.first.timestamp > b.first.timestamp;
        if (a.second != b.second) return a.second > b.second;
        return a.first.id > b.first.id;
    });
    std::vector<BackupEntry> entries;
    entries.reserve(found.size());
    for (auto& [entry, written] : found) entries.push_back(std::move(entry));
    return entries;
}

error::Result<std::string> import_sql(const fs::path& source, app_state::AppState& state) {
    std::error_code ec;
    if (!fs::exists(database::database_path(), ec))
        return std::unexpected(error::config_error("数据库不存在，无法导入")
                                   .in_english("The database does not exist; nothing can be imported"));
    const fs::path config_path = brindle::config_dir::get_app_config_path();
    auto safety = write_backup(config_path, std::nullopt, state.db.get(), false);
    if (!safety) return std::unexpected(safety.error());
    auto folder = backups_folder_beside(config_path);
    if (auto r = database::backup::import_sql_from_file(*state.db, source); !r) {
        // The database is unchanged: its safety copy is not needed, and it
        // must not take one of the kept places from a real backup.
        if (folder && !safety->empty()) (void)file_layer::delete_file_if_exists(*folder / (*safety + ".sql"));
        return std::unexpected(r.error());
    }
    if (folder) prune_backups(*folder);
    if (auto st = state.reload_with_migrations(); !st) return std::unexpected(st.error());
    return *safety;
}

error::Result<std::string> restore_backup(const std::string& id, app_state::AppState& state) {
    const fs::path config_path = brindle::config_dir::get_app_config_path();
    if (!config_path.has_parent_path())
        return std::unexpected(error::config_error("无效的配置路径").in_english("Invalid config path"));
    const fs::path file = config_path.parent_path() / "backups" / (id + ".sql");
    std::error_code ec;
    if (has_path_parts(id) || !fs::exists(file, ec))
        return std::unexpected(
            error::message_error("备份文件不存在: " + id).in_english("Backup file not found: " + id));
    return import_sql(file, state);
}

error::Status export_sql(const fs::path& target) {
    auto db = database::Database::init();
    if (!db) return std::unexpected(db.error());
    return database::backup::export_sql_file(**db, target);
}

} // namespace brindle::services::backup

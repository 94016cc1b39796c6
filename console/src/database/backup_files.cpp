// File backups of the database, their rotation, and the sweep of what killed
// imports and backups left behind.
#include "database/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "database/backup_common.h"
#include "text/clock.h"

namespace brindle::database::backup {

namespace {

std::atomic<std::uint64_t> g_backup_sequence{0};

// Beside a database backup while it is written.
constexpr std::string_view kPartialSuffix = ".partial";

std::string backup_name() {
    auto now = std::chrono::system_clock::now();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(ns % 1000000000));
    return "db_backup_" + text::format_time(ns / 1000000000, "%Y%m%d_%H%M%S", text::Zone::Utc).value_or("") + "_" +
           frac + "_" + std::to_string(::getpid()) + "_" + std::to_string(g_backup_sequence.fetch_add(1)) + ".db";
}

// Whether the process of this id is gone (a process we may not signal runs).
bool process_gone(std::string_view pid_text) {
    if (pid_text.empty() || pid_text.size() > 9 || pid_text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const long pid = std::strtol(std::string(pid_text).c_str(), nullptr, 10);
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool older_than(const fs::path& file, std::chrono::minutes age) {
    std::error_code ec;
    auto when = fs::last_write_time(file, ec);
    return !ec && fs::file_time_type::clock::now() - when > age;
}

// "brindle-import-<pid>-XXXXXX" and its "-journal", "-wal", "-shm": the
// writer's pid. The older "brindle-import-XXXXXX" names carry none.
std::optional<std::string_view> scratch_owner(std::string_view name) {
    if (name.substr(0, kScratchPrefix.size()) != kScratchPrefix) return std::nullopt;
    std::string_view rest = name.substr(kScratchPrefix.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::string_view();
    return rest.substr(0, dash);
}

// "<id>.sql.tmp.<pid>.<ns>": the writer's pid.
std::optional<std::string_view> backup_temp_owner(std::string_view name) {
    auto at = name.find(".sql.tmp.");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = name.substr(at + 9);
    auto dot = rest.find('.');
    if (dot == std::string_view::npos || rest.substr(dot + 1).find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return rest.substr(0, dot);
}

// The unfinished copy a journal of SQLite's belongs to ("….db.partial" of
// "….db.partial-journal", "-wal" or "-shm"), else the name as it is.
std::string_view without_partial_journal(std::string_view name) {
    for (std::string_view journal : {"-journal", "-wal", "-shm"})
        if (name.ends_with(journal) && name.substr(0, name.size() - journal.size()).ends_with(kPartialSuffix))
            return name.substr(0, name.size() - journal.size());
    return name;
}

// "db_backup_<date>_<time>_<ns>_<pid>_<n>.db" (and its ".partial", with the
// journals SQLite keeps beside that): the writer's pid.
std::optional<std::string_view> db_backup_owner(std::string_view name) {
    if (name.rfind("db_backup_", 0) != 0) return std::nullopt;
    name = without_partial_journal(name);
    if (name.ends_with(kPartialSuffix)) name.remove_suffix(kPartialSuffix.size());
    if (!name.ends_with(".db")) return std::nullopt;
    name.remove_suffix(3);
    auto last = name.rfind('_');
    if (last == std::string_view::npos) return std::nullopt;
    auto before = name.rfind('_', last - 1);
    if (before == std::string_view::npos) return std::nullopt;
    return name.substr(before + 1, last - before - 1);
}

// Whether an SQLite file is whole: its header, and as many pages as the header
// counts (a copy cut short by a kill has fewer).
bool whole_database_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char h[100] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
    if (std::memcmp(h, "SQLite format 3", 16) != 0) return false;
    std::uint64_t page = (std::uint64_t(h[16]) << 8) | h[17];
    if (page == 1) page = 65536;
    const std::uint64_t pages =
        (std::uint64_t(h[28]) << 24) | (std::uint64_t(h[29]) << 16) | (std::uint64_t(h[30]) << 8) | h[31];
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return !ec && page >= 512 && pages > 0 && size >= page * pages;
}

std::size_t remove_leftover(const fs::path& file) {
    std::error_code ec;
    if (!fs::remove(file, ec)) return 0;
    spdlog::info("Removed a file left by an interrupted import or backup: {}", file.string());
    return 1;
}

} // namespace

Result<std::optional<fs::path>> create_db_backup(Database& db) {
    if (!db.path()) return std::optional<fs::path>{};
    const fs::path& file = *db.path();
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::optional<fs::path>{};
    if (!file.has_parent_path())
        return std::unexpected(error::config_error("无效的数据库路径").in_english("Invalid database path"));
    fs::path folder = file.parent_path() / "backups";
    if (auto st = normalize_path(folder); !st) return std::unexpected(st.error());
    fs::path target;
    {
        auto g = db.lock();
        if (!g) return std::unexpected(g.error());
        bool reserved = false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = folder / backup_name();
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                target = candidate;
                reserved = true;
                break;
            }
            if (errno != EEXIST)
                return std::unexpected(
                    error::core_error_io(candidate, std::error_code(errno, std::generic_category())));
        }
        if (!reserved)
            return std::unexpected(
                error::io_context(folder.string() + ": 无法分配唯一的数据库备份路径",
                                  std::make_error_code(std::errc::file_exists))
                    .in_english(folder.string() + ": failed to allocate a unique database backup path"));

        // The copy is made under a name of its own and takes the reserved one
        // only when whole: a kill leaves no cut backup among the restorable ones,
        // only a ".partial" file the next start removes.
        const fs::path partial = fs::path(target.string() + std::string(kPartialSuffix));
        auto fail = [&](core::CoreError e) -> Result<std::optional<fs::path>> {
            std::error_code rec;
            fs::remove(partial, rec);
            fs::remove(target, rec);
            return std::unexpected(std::move(e));
        };
        // Made first with the backup's own mode (the user's alone), which SQLite keeps.
        if (int pfd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); pfd >= 0) ::close(pfd);
        else return fail(error::core_error_io(partial, std::error_code(errno, std::generic_category())));
        {
            auto dest = sqlite::Connection::open(partial.string(), sqlite::kReadWrite | sqlite::kCreate | sqlite::kUri |
                                                                       sqlite::kNoMutex);
            if (!dest) return fail(sql_error(dest.error()));
            if (auto r = dest->restore_from(g->conn()); !r) return fail(sql_error(r.error()));
        }
        if (::rename(partial.c_str(), target.c_str()) != 0)
            return fail(error::core_error_io(target, std::error_code(errno, std::generic_category())));
    }
    cleanup_db_backups(folder);
    return std::optional<fs::path>(target);
}

void cleanup_db_backups(const fs::path& folder) {
    prune_oldest_files(folder, ".db", kDbBackupRetain, "[brindle_lib::database::backup] 删除旧数据库备份失败 ");
}

void prune_oldest_files(const fs::path& folder, std::string_view extension, std::size_t keep,
                        std::string_view failure_text) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    struct Entry {
        fs::path path;
        fs::file_time_type mtime;
    };
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& p = it->path();
        if (p.extension() != extension) continue;
        std::error_code mec;
        auto t = fs::last_write_time(p, mec);
        if (mec) continue;
        entries.push_back({p, t});
    }
    if (entries.size() <= keep) return;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
    for (std::size_t i = 0; i + keep < entries.size(); ++i) {
        std::error_code dec;
        if (!fs::remove(entries[i].path, dec) && dec)
            spdlog::warn("{}{}: {}", failure_text, entries[i].path.string(), dec.message());
    }
}

std::size_t sweep_import_leftovers(const fs::path& backups_folder) {
    std::size_t removed = 0;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec) {
        for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            auto owner = scratch_owner(name);
            if (!owner) continue;
            // An older version named its scratch file without its pid: only
            // one no import has touched for an hour is taken for abandoned.
            const bool abandoned =
                owner->empty() ? older_than(it->path(), std::chrono::minutes(60)) : process_gone(*owner);
            std::error_code tec;
            if (abandoned && it->symlink_status(tec).type() == fs::file_type::regular)
                removed += remove_leftover(it->path());
        }
    }
    for (fs::directory_iterator it(backups_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        const std::string name = file.filename().string();
        std::error_code tec;
        if (it->symlink_status(tec).type() != fs::file_type::regular) continue;
        if (auto owner = backup_temp_owner(name)) {
            if (process_gone(*owner)) removed += remove_leftover(file);
        } else if (auto writer = db_backup_owner(name)) {
            // Unfinished, or (an older version's) cut short: nothing to restore.
            if (process_gone(*writer) &&
                (without_partial_journal(name).ends_with(kPartialSuffix) || !whole_database_file(file)))
                removed += remove_leftover(file);
        } else if (file.extension() == ".sql" && fs::file_size(file, tec) == 0 && !tec &&
                   older_than(file, std::chrono::minutes(1))) {
            removed += remove_leftover(file);
        }
    }
    // The whole backups of killed imports (their safety copies) were never
    // counted into the rotation: they are now.
    cleanup_db_backups(backups_folder);
    prune_oldest_files(backups_folder, ".sql", kSqlBackupRetain, "删除旧 SQL 备份失败 ");
    return removed;
}

bool is_sql_export_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string head(512, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return begins_as_export(head);
}

} // namespace brindle::database::backup

/*
 * Builds the errors shown when the database file cannot be used, each with a fixed key, a Chinese
 * text and an English one. Other code tells them apart by key, not by text: is_database_file_error
 * recognizes them, and the overload that takes an error uses it to hand on one that already
 * explains the file. The disk is consulted only to see whether backups exist, which decides the
 * advice given.
 */
#include "database/open_errors.h"

namespace brindle::database {

namespace fs = std::filesystem;

namespace {

// The English form of an error's text; a database error's English prefix is
// left out, as the open error says it already.
std::string english_text(const core::CoreError& e) {
    // Without the cut, the message would read "Cannot open the database ...: Database error: ...".
    // Errors of other kinds keep their text whole.
    std::string text = e.to_english_string();
    constexpr std::string_view kDatabase = "Database error: ";
    if (e.kind() == core::CoreError::Kind::Database && text.starts_with(kDatabase)) text.erase(0, kDatabase.size());
    return text;
}

} // namespace

bool has_backups(const fs::path& dir) {
    // A folder that is missing or cannot be listed sets ec and counts as having no backups.
    // Subfolders are not searched, and a folder named "x.sql" does not count.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".sql" && it->is_regular_file(ec)) return true;
    return false;
}

core::CoreError unreadable_database_error(const fs::path& file, std::string_view cause_zh, std::string_view cause_en) {
    // Backups are expected beside the file: /d/app.db gives /d/backups.
    const std::string path = file.string(), backups_dir = (file.parent_path() / "backups").string();
    const std::string zh(cause_zh), en(cause_en);
    // Nothing here changes the file: it stays where it is, and only a restore
    // or an import moves it aside.
    const std::string aside = path + ".unreadable-<time>";
    if (has_backups(backups_dir))
        return error::core_error_localized(
            "database.unreadable",
            "无法打开数据库 " + path + ": " + zh + "\n数据库文件未被改动，仍在 " + path + "。备份位于 " + backups_dir +
                "；`brindle config restore --file <备份.sql>` 或 `brindle config import <文件.sql>` 可替换它，"
                "替换前会先把此文件移到 " +
                aside + "。",
            "Cannot open the database " + path + ": " + en + "\nThe file was not changed and is still at " + path +
                ". Backups are in " + backups_dir +
                "; `brindle config restore --file <backup.sql>` or `brindle config import <file.sql>` replaces it, "
                "first moving this file to " +
                aside + ".");
    // With nothing to restore from, only the import command is offered.
    return error::core_error_localized(
        "database.unreadable",
        "无法打开数据库 " + path + ": " + zh + "\n数据库文件未被改动，仍在 " + path + "。" + backups_dir +
            " 中没有备份；`brindle config import <文件.sql>` 可用导出的文件替换它，替换前会先把此文件移到 " + aside +
            "。",
        "Cannot open the database " + path + ": " + en + "\nThe file was not changed and is still at " + path +
            ". There are no backups in " + backups_dir +
            "; `brindle config import <file.sql>` replaces it with an exported file, first moving this file to " +
            aside + ".");
}

core::CoreError unreadable_database_error(const fs::path& file, const core::CoreError& cause) {
    // Wrapping a full-disk or busy error would tell the user to replace a sound file.
    if (is_database_file_error(cause)) return cause;
    return unreadable_database_error(file, cause.to_chinese_string(), english_text(cause));
}

core::CoreError disk_full_database_error(const fs::path& file) {
    const std::string path = file.string();
    return error::core_error_localized(
        "database.disk_full",
        "磁盘已满，无法写入数据库 " + path + "。数据库文件完好，未被改动，请不要移走或替换它；释放磁盘空间后重试即可。",
        "The disk is full, so the database " + path +
            " cannot be written. The database file is sound and was not changed, so do not move or replace it; free "
            "some disk space and try again.");
}

// Database::init compares this key to decide whether to wait and try again, so renaming it here
// alone would end those retries.
core::CoreError busy_database_error(const fs::path& file) {
    const std::string path = file.string();
    return error::core_error_localized(
        "database.busy",
        "数据库 " + path + " 正被另一个 brindle 进程使用，等待后仍未释放。数据库文件完好，未被改动；稍后重试即可。",
        "The database " + path +
            " is in use by another brindle process and stayed locked while this one waited. The file is sound and "
            "was not changed; try again in a moment.");
}

// A new key for a file error must be added here, or the wrapping overload will present it as an
// unreadable database. Any key starting with "file." is accepted.
bool is_database_file_error(const core::CoreError& e) {
    const std::string_view key = e.key();
    return key == "database.unreadable" || key == "database.disk_full" || key == "database.busy" ||
           key.starts_with("file.");
}

} // namespace brindle::database

#include "pavo_data/legacy_migration.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "pavo_base/atomic_file.h"
#include "pavo_base/file_error.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "platform/user_folders.h"

namespace fs = std::filesystem;
namespace pb = pavo_base;

namespace pavo_data {

namespace {

// A failure of the copy by kind, in the user's words (a full disk its own).
[[noreturn]] void throw_errno(const char*, const fs::path& path, int err) {
    pb::throw_file_error(path, std::error_code(err, std::generic_category()), pb::FileAccess::write);
}

// stat() following links.
struct stat stat_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw_errno("cannot examine", path, errno);
    return st;
}

// The source's permission bits and access and modification times onto `target`.
void copy_metadata(const struct stat& source, const fs::path& target) {
    if (::chmod(target.c_str(), source.st_mode & 07777) != 0) throw_errno("cannot set permissions", target, errno);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) throw_errno("cannot set times", target, errno);
}

// Copies one file (links followed) with its content, times and permission bits.
// `made` turns true as soon as the target may have been created.
void copy_file_with_metadata(const fs::path& source, const fs::path& target, bool& made) {
    const struct stat st = stat_of(source);
    try {
        fs::copy_file(source, target, fs::copy_options::none);
    } catch (const fs::filesystem_error& e) {
        made = e.code() != std::errc::file_exists;
        pb::throw_file_error(target, e.code(), pb::FileAccess::write);
    }
    made = true;
    copy_metadata(st, target);
}

// Copies a folder tree, links followed. A link that leads back to a folder
// being copied would make the tree endless; it fails as a link loop.
void copy_tree(const fs::path& source, const fs::path& target, std::set<std::pair<dev_t, ino_t>>& open_folders,
               bool& made) {
    const struct stat st = stat_of(source);
    if (!open_folders.emplace(st.st_dev, st.st_ino).second) throw_errno("link loop in", source, ELOOP);
    if (!fs::create_directory(target)) throw_errno("already exists", target, EEXIST);
    made = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        const fs::path to = target / entry.path().filename();
        bool inner_made = false;
        if (entry.is_directory()) {
            copy_tree(entry.path(), to, open_folders, inner_made);
        } else {
            copy_file_with_metadata(entry.path(), to, inner_made);
        }
    }
    copy_metadata(st, target);
    open_folders.erase({st.st_dev, st.st_ino});
}

// exists(), is_regular_file() and is_directory() with links followed; a
// missing path (or a file where a folder should be) is no error, any other
// failure to look is thrown.
fs::file_status status_of(const fs::path& path) {
    std::error_code ec;
    fs::file_status s = fs::status(path, ec);
    if (ec && s.type() != fs::file_type::not_found) throw fs::filesystem_error("cannot examine", path, ec);
    return s;
}

// Runs one copy; an operating-system error removes what the copy made (never
// a target that was there before) and reports false.
template <class Copy>
bool copy_item(const fs::path& target, Copy copy) {
    bool made = false;
    try {
        copy(made);
        return true;
    } catch (const std::system_error&) {
        std::error_code ignored;
        if (made) fs::remove_all(target, ignored);
        return false;
    }
}

// The record of an earlier run when the file holds a JSON object, whatever its
// members (any object counts, so a hand-made one also stops the copies).
std::optional<pb::Dict> stored_record(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    auto bytes = pb::read_file_bytes(file);
    if (!bytes || !pb::is_valid_utf8(*bytes)) return std::nullopt;
    auto doc = pb::parse_json(*bytes);
    if (!doc || !doc->is_dict()) return std::nullopt;
    return doc->as_dict();
}

pb::List label_list(const std::vector<std::string>& labels) {
    pb::List out;
    for (const std::string& label : labels) out.push_back(label);
    return out;
}

} // namespace

MigrationReport migrate_legacy_user_data(const fs::path& program_root, const std::optional<PavoDataPaths>& given) {
    const PavoDataPaths paths = given ? *given : PavoDataPaths::defaults();
    paths.ensure();
    MigrationReport report;
    if (const std::optional<pb::Dict> stored = stored_record(paths.migration_file())) {
        // The earlier run's record answers, as it was stored.
        report.record = *stored;
        return report;
    }

    report.ran = true;
    std::vector<std::string>& migrated = report.migrated;
    std::vector<std::string>& skipped = report.skipped;
    std::vector<std::string>& failed = report.failed;
    const fs::path legacy_home = platform::home_dir() / ".quillmoor";
    const std::pair<fs::path, fs::path> files[] = {
        {program_root / "pavo_shell_state.json", paths.settings / "pavo_shell_state.json"},
        {legacy_home / "auth.json", paths.auth / "auth.json"},
        {legacy_home / "billing_settings.json", paths.settings / "billing_settings.json"},
    };
    for (const auto& [source, target] : files) {
        const std::string label = target.filename().string();
        if (fs::exists(status_of(target)) || !fs::is_regular_file(status_of(source))) {
            skipped.push_back(label);
            continue;
        }
        const bool ok = copy_item(target, [&](bool& made) {
            fs::create_directories(target.parent_path());
            copy_file_with_metadata(source, target, made);
        });
        (ok ? migrated : failed).push_back(label);
    }

    for (const fs::path& root : {program_root / "runtime" / "installed-skills", program_root / "skills"}) {
        if (!fs::is_directory(status_of(root))) continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
            if (!fs::is_directory(status_of(entry.path()))) continue;
            const fs::path target = paths.skills / entry.path().filename();
            const std::string label = "skill:" + entry.path().filename().string();
            if (fs::exists(status_of(target))) {
                skipped.push_back(label);
                continue;
            }
            const bool ok = copy_item(target, [&](bool& made) {
                std::set<std::pair<dev_t, ino_t>> open_folders;
                copy_tree(entry.path(), target, open_folders, made);
            });
            (ok ? migrated : failed).push_back(label);
        }
    }

    report.completed_at = static_cast<std::int64_t>(std::time(nullptr));
    report.record = pb::Dict{
        {"version", 1},
        {"completed_at", report.completed_at},
        {"migrated", label_list(migrated)},
        {"skipped", label_list(skipped)},
        {"failed", label_list(failed)},
        {"source_data_preserved", true},
    };
    if (failed.empty()) atomic_json(paths.migration_file(), report.record);
    return report;
}

} // namespace pavo_data

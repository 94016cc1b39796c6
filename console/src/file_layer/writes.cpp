#include "file_layer/writes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "config_dir/config.h"
#include "file_layer/files.h"
#include "language/language.h"
#include "text/text.h"

namespace brindle::file_layer {

using namespace brindle::error;
using config_dir::get_app_config_dir;
using config_dir::path_is_inside;
using config_dir::resolve_config_dir;
using config_dir::resolve_managed_path;

namespace {

core::CoreError folder_failed_error(const fs::path& folder, std::error_code why) {
    const std::string p = folder.string(), text = core::CoreError::io_text(why);
    return core_error_localized("file.folder_failed", "无法创建文件夹 " + p + "：" + text,
                                "Cannot create the folder " + p + ": " + text);
}

} // namespace

Status create_private_dirs(const fs::path& path, bool always_private) {
    if (path.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(path, ec)) return {};
    fs::path cfg = get_app_config_dir();
    std::optional<fs::path> cfg_resolved;
    if (auto r = resolve_config_dir(cfg)) cfg_resolved = *r;
    // Create one level at a time so the new folders inside the configuration
    // folder get 0700 from the start.
    std::vector<fs::path> missing;
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        if (fs::exists(p, ec)) {
            // Something that is no folder stands where one is needed: say
            // what it is rather than the system's "Not a directory" later.
            if (!fs::is_directory(p, ec)) {
                const std::string at = p.string(), zh = file_type_name(fs::status(p, ec).type(), false),
                                  en = file_type_name(fs::status(p, ec).type(), true);
                return std::unexpected(core_error_localized("file.not_a_folder",
                                                            at + " 是" + zh + "，不是文件夹；未改动它。",
                                                            at + " is " + en + ", not a folder; it was not changed."));
            }
            break;
        }
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        bool private_dir =
            always_private || path_is_inside(*it, cfg) || (cfg_resolved && path_is_inside(*it, *cfg_resolved));
        if (::mkdir(it->c_str(), private_dir ? 0700 : 0755) != 0 && errno != EEXIST)
            return std::unexpected(folder_failed_error(*it, std::error_code(errno, std::generic_category())));
    }
    return {};
}

Status create_dir_all_checked(const fs::path& path) {
    auto managed = resolve_managed_path(path);
    if (!managed) return std::unexpected(managed.error());
    return create_private_dirs(managed->value_or(path));
}

Status create_parent_dir_checked(const fs::path& path) {
    auto managed = resolve_managed_path(path);
    if (!managed) return std::unexpected(managed.error());
    fs::path target = managed->value_or(path);
    fs::path parent = target.parent_path();
    if (parent.empty()) return {};
    return create_private_dirs(parent);
}

namespace {

// Where a write to `path` lands: the file at the end of its chain of links
// (relative links read from the folder that holds them), so a link the user
// keeps (a dotfiles checkout) stays a link and its target gets the text.
Result<fs::path> written_through_links(const fs::path& path) {
    fs::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        const auto st = fs::symlink_status(at, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(core_error_io(at, ec));
        if (st.type() != fs::file_type::symlink) return at;
        fs::path next = fs::read_symlink(at, ec);
        if (ec) return std::unexpected(core_error_io(at, ec));
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return std::unexpected(unreadable_file_error(path, std::make_error_code(std::errc::too_many_symbolic_link_levels)));
}

// The failure of a write step on the temporary beside `target`: said of the
// file the user knows (and where its link leads), a full disk as one.
core::CoreError write_failure(const fs::path& path, const fs::path& target, int err) {
    // A link to a place whose folder is not there (a dotfiles checkout not made yet).
    if (path != target && err == ENOENT) {
        const std::string p = path.string(), t = target.string();
        return core_error_localized(
            "file.dangling_link", p + " 是指向 " + t + " 的符号链接，该目标及其所在文件夹不存在；未改动它。",
            p + " is a symbolic link to " + t + ", which does not exist, nor its folder; it was not changed.");
    }
    const fs::path shown = path == target ? target : fs::path(path.string() + " → " + target.string());
    return write_failed_error(shown, std::error_code(err, std::generic_category()));
}

} // namespace

namespace {

enum class Put { Replace, OnlyNew };

// The one atomic write; with OnlyNew the file is put in place only where none
// stands yet, and `existed` says whether one did.
Status put_text(const fs::path& path, std::string_view bytes, bool secret, Put put, bool* existed) {
    auto managed = resolve_managed_path(path);
    if (!managed) return std::unexpected(managed.error());
    const bool inside = managed->has_value();
    if (inside) {
        if (auto st = create_parent_dir_checked(path); !st) return st;
    } else if (!managed->value_or(path).parent_path().empty()) {
        std::error_code ec;
        fs::create_directories(managed->value_or(path).parent_path(), ec);
        if (ec) return std::unexpected(write_failed_error(path, ec));
    }
    auto through = written_through_links(managed->value_or(path));
    if (!through) return std::unexpected(through.error());
    const fs::path target = *through;
    if (target.filename().empty()) return std::unexpected(config_error("无效的文件名").in_english("Invalid file name"));
    if (!target.has_parent_path() && target.is_absolute())
        return std::unexpected(config_error("无效的路径").in_english("Invalid path"));

    // Files of the configuration folder hold keys: owner-only. Elsewhere an
    // existing file keeps its mode (less group and other access when the text
    // carries a key) and a new one is owner-only as well. Only a regular file
    // is ever replaced: a folder, pipe or device standing there is refused.
    mode_t mode = 0600;
    if (struct stat st{}; ::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            std::error_code ec;
            return std::unexpected(not_a_regular_file_error(target, fs::status(target, ec).type()));
        }
        if (!inside) mode = st.st_mode & 07777;
    }
    if (!inside && secret) mode &= 07700;

    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    if (nanos < 0) nanos = 0;
    // The writer's process id lets a later run tell a killed writer's leftover
    // from a write in progress; O_EXCL keeps two writers off one temporary.
    fs::path tmp = target;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tmp.replace_filename(target.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                             std::to_string(nanos + attempt));
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return std::unexpected(write_failure(path, target, errno));
    }
    if (fd < 0) return std::unexpected(write_failure(path, target, EEXIST));
    auto fail = [&](int err) -> Status {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(write_failure(path, target, err));
    };
    ::fchmod(fd, mode);
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        off += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(write_failure(path, target, err));
    }
    if (put == Put::OnlyNew) {
        // link() never replaces: when another writer got there first, its file stays.
        const int linked = ::link(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
        ::unlink(tmp.c_str());
        if (linked == EEXIST) {
            if (existed) *existed = true;
            return {};
        }
        if (linked != 0) return std::unexpected(write_failure(path, target, linked));
    } else if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(write_failure(path, target, err));
    }
    // Make the rename itself durable.
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

} // namespace

Status write_text_atomic(const fs::path& path, std::string_view bytes, bool secret) {
    return put_text(path, bytes, secret, Put::Replace, nullptr);
}

Result<bool> create_text_file(const fs::path& path, std::string_view bytes) {
    bool existed = false;
    if (auto st = put_text(path, bytes, true, Put::OnlyNew, &existed); !st) return std::unexpected(st.error());
    return !existed;
}

namespace {

std::size_t sweep_folder(const fs::path& folder, const std::vector<std::string>& names) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    std::size_t removed = 0;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string file = it->path().filename().string();
        for (const std::string& name : names) {
            const std::string prefix = name + ".tmp.";
            if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) continue;
            std::string_view rest = std::string_view(file).substr(prefix.size());
            if (rest.find_first_not_of("0123456789.") != std::string_view::npos) continue;
            bool stale = false;
            if (auto dot = rest.find('.'); dot != std::string_view::npos) {
                long pid = std::strtol(std::string(rest.substr(0, dot)).c_str(), nullptr, 10);
                stale = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
            } else {
                std::error_code tec;
                auto when = fs::last_write_time(it->path(), tec);
                stale = !tec && now - when > std::chrono::minutes(1);
            }
            std::error_code rec;
            if (stale && fs::remove(it->path(), rec)) {
                spdlog::info("Removed a temporary file left by an interrupted write: {}", it->path().string());
                ++removed;
            }
            break;
        }
    }
    return removed;
}

} // namespace

std::size_t sweep_stale_temp_files(const fs::path& folder, std::initializer_list<std::string_view> names) {
    std::size_t removed = sweep_folder(folder, std::vector<std::string>(names.begin(), names.end()));
    // A file that is a link was written beside the file it leads to: a killed
    // writer's temporary is there.
    for (std::string_view name : names) {
        std::error_code ec;
        if (!fs::is_symlink(folder / std::string(name), ec)) continue;
        auto target = written_through_links(folder / std::string(name));
        if (target && target->parent_path() != folder)
            removed += sweep_folder(target->parent_path(), {target->filename().string()});
    }
    return removed;
}

Result<fs::path> move_aside(const fs::path& path, const std::string& suffix) {
    int err = EEXIST;
    for (int n = 0; n < 1000 && err == EEXIST; ++n) {
        fs::path target = path;
        target += n == 0 ? suffix : suffix + "." + std::to_string(n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        err = errno;
        if (err != EINVAL && err != ENOSYS) continue;
        // A file system without the no-replace rename: a new hard link takes the
        // name only when it is free, then the old name goes.
        if (::link(path.c_str(), target.c_str()) == 0) {
            ::unlink(path.c_str());
            return target;
        }
        err = errno;
    }
    return std::unexpected(write_failed_error(path, std::error_code(err, std::generic_category())));
}

Status delete_file_if_exists(const fs::path& path) {
    // A link the user keeps (a dotfiles checkout) stays: the file it leads to
    // goes, and a later write through the link puts it back there.
    auto through = written_through_links(path);
    if (!through) return std::unexpected(through.error());
    const fs::path target = *through;
    std::error_code ec;
    auto st = fs::symlink_status(target, ec);
    if (ec || st.type() == fs::file_type::not_found) return {};
    if (st.type() != fs::file_type::regular) return std::unexpected(not_a_regular_file_error(target, st.type()));
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        const std::string why = core::CoreError::io_text(std::error_code(errno, std::generic_category()));
        return std::unexpected(core_error_localized("file.remove_failed", "无法删除 " + target.string() + "：" + why,
                                                    "Cannot remove " + target.string() + ": " + why));
    }
    return {};
}

Status copy_file(const fs::path& from, const fs::path& to) {
    // Through the one writer: the copy lands whole or not at all, and a link
    // at `to` is written through.
    FileRead read = read_whole_file(from);
    if (read.status != FileRead::Status::Read) return std::unexpected(read_failure_error(from, read));
    return write_text_atomic(to, read.text);
}

} // namespace brindle::file_layer

#include "config_dir/config.h"

#include <fcntl.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "config_dir/files.h"
#include "text/text.h"

namespace brindle::config_dir {

using namespace brindle::error;

namespace {

// English unless Chinese was chosen, as the command line's language.
std::atomic<bool> g_settings_english{true};

std::string system_dir_text(const fs::path& path, const fs::path& resolved) {
    if (english_messages())
        return "BRINDLE_CONFIG_DIR must not be a system directory: " + path.string() +
               " (resolved: " + resolved.string() + ")";
    return "BRINDLE_CONFIG_DIR 不能设置为系统目录: " + path.string() + "（解析后: " + resolved.string() + "）";
}

std::string last_component_text(const fs::path& path) {
    if (english_messages())
        return "Invalid config directory path; unable to resolve the final directory component: " + path.string();
    return "配置目录路径无效，无法解析最后一层目录: " + path.string();
}

std::string parent_missing_text(const fs::path& path) {
    if (english_messages())
        return "Invalid config directory path; only the final directory component may be missing: " + path.string();
    return "配置目录路径无效，仅允许最后一层目录不存在: " + path.string();
}

core::CoreError folder_failed_error(const fs::path& folder, std::error_code why) {
    const std::string p = folder.string(), text = core::CoreError::io_text(why);
    return core_error_localized("file.folder_failed", "无法创建文件夹 " + p + "：" + text,
                                "Cannot create the folder " + p + ": " + text);
}

bool has_parent_component(const fs::path& p) {
    for (const auto& c : p)
        if (c == "..") return true;
    return false;
}

} // namespace

bool english_messages() {
    return g_settings_english.load();
}

void note_settings_language(bool english) {
    g_settings_english.store(english);
}

std::string shown_text(const core::CoreError& e) {
    return english_messages() ? e.to_english_string() : e.to_string();
}

fs::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
    std::fputs("无法获取用户主目录\n", stderr);
    std::exit(1);
}

fs::path get_app_config_dir() {
    if (const char* v = std::getenv("BRINDLE_CONFIG_DIR"); v && !::brindle::text::is_unicode_blank(v))
        return fs::path(v);
    return home_dir() / ".brindle";
}

fs::path get_app_config_path() {
    return get_app_config_dir() / "config.json";
}

bool is_root_path(const fs::path& path) {
    if (path.empty()) return false;
    fs::path root("/");
    auto a = path.begin();
    auto b = root.begin();
    for (; a != path.end() && b != root.end(); ++a, ++b)
        if (*a != *b) return false;
    return a == path.end() && b == root.end();
}

bool is_system_folder(const fs::path& path) {
    if (is_root_path(path)) return true;
    if (!path.is_absolute()) return false;
    auto it = path.begin();
    ++it; // the root
    if (it == path.end()) return true;
    const std::string top = it->string();
    const bool only_top = std::next(it) == path.end() || (std::next(it)->empty() && std::next(it, 2) == path.end());
    // What the system itself keeps: the folder and everything in it.
    static constexpr std::string_view kWhole[] = {"etc", "usr", "bin", "sbin", "boot", "dev", "proc", "sys"};
    for (std::string_view name : kWhole)
        if (top == name) return true;
    if (top.starts_with("lib")) return true;
    // Folders whose insides hold users' and services' own data, but which
    // are not a place for one program's files themselves.
    static constexpr std::string_view kTopOnly[] = {"var", "run", "home", "tmp", "opt", "srv", "mnt", "media"};
    for (std::string_view name : kTopOnly)
        if (top == name && only_top) return true;
    return false;
}

bool path_is_inside(const fs::path& path, const fs::path& folder) {
    auto a = path.begin();
    for (auto b = folder.begin(); b != folder.end(); ++b, ++a) {
        if (b->empty() && std::next(b) == folder.end()) break; // trailing separator
        if (a == path.end() || *a != *b) return false;
    }
    return true;
}

Result<fs::path> canonicalize_config_dir(const fs::path& path) {
    if (has_parent_component(path))
        return std::unexpected(
            invalid_input("配置目录路径不能包含父目录组件: " + path.string())
                .in_english("The configuration folder's path cannot contain a \"..\" component: " + path.string()));
    std::error_code ec;
    fs::path canon = fs::canonical(path, ec);
    if (!ec) {
        if (is_system_folder(path) || is_system_folder(canon))
            return std::unexpected(invalid_input(system_dir_text(path, canon)));
        return canon;
    }
    fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return std::unexpected(invalid_input(last_component_text(path)));
    fs::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code pec;
    fs::path cparent = fs::canonical(parent, pec);
    if (pec) return std::unexpected(io_context(parent_missing_text(path), pec));
    fs::path result = cparent / name;
    if (is_system_folder(result)) return std::unexpected(invalid_input(system_dir_text(path, result)));
    // Every opening of the state checks the folder again: say it once per folder.
    static std::mutex said_lock;
    static std::set<std::string> said;
    bool first = false;
    {
        std::lock_guard lk(said_lock);
        first = said.insert(result.string()).second;
    }
    if (first)
        spdlog::debug("Config dir does not exist yet, resolved parent and rebuilt path: {} -> {} ({})", path.string(),
                      result.string(), ec.message());
    return result;
}

Result<fs::path> resolve_config_dir(const fs::path& input) {
    fs::path path = input;
    if (!path.is_absolute()) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        if (ec) return std::unexpected(core_error_io(".", ec));
        path = cwd / path;
    }
    std::vector<fs::path> parts(path.begin(), path.end());
    fs::path rebuilt;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const fs::path& c = parts[i];
        if (c == "/" || (c.has_root_directory() && c.filename().empty())) {
            rebuilt /= c;
            continue;
        }
        if (c == "." || c.empty()) continue;
        if (c == "..")
            return std::unexpected(
                invalid_input("配置目录路径不能包含父目录组件: " + input.string())
                    .in_english("The configuration folder's path cannot contain a \"..\" component: " +
                                input.string()));
        rebuilt /= c;
        std::error_code ec;
        auto st = fs::symlink_status(rebuilt, ec);
        if (!ec && st.type() == fs::file_type::symlink)
            return std::unexpected(
                invalid_input("配置目录路径不能包含符号链接: " + rebuilt.string())
                    .in_english("The configuration folder's path cannot contain a symbolic link: " + rebuilt.string()));
        if (!ec && st.type() != fs::file_type::not_found) continue;
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(core_error_io(rebuilt, ec));
        // Not found.
        bool last = true;
        for (std::size_t j = i + 1; j < parts.size(); ++j)
            if (!(parts[j] == "." || parts[j].empty())) last = false;
        if (!last)
            return std::unexpected(
                io_context(parent_missing_text(input), std::make_error_code(std::errc::no_such_file_or_directory)));
        break;
    }
    return canonicalize_config_dir(rebuilt);
}

Status validate_config_dir_override() {
    fs::path dir = get_app_config_dir();
    // Said as a system folder before anything else (/bin is a link on most systems).
    if (is_system_folder(dir)) {
        std::error_code ec;
        const fs::path canon = fs::weakly_canonical(dir, ec);
        return std::unexpected(invalid_input(system_dir_text(dir, ec ? dir : canon)));
    }
    auto resolved = resolve_config_dir(dir);
    if (!resolved) return std::unexpected(resolved.error());
    if (is_system_folder(dir) || is_system_folder(*resolved))
        return std::unexpected(invalid_input(system_dir_text(dir, *resolved)));
    return {};
}

Result<std::optional<fs::path>> resolve_managed_path(const fs::path& path) {
    fs::path dir = get_app_config_dir();
    if (!path_is_inside(path, dir)) return std::optional<fs::path>{};
    auto resolved = resolve_config_dir(dir);
    if (!resolved) return std::unexpected(resolved.error());
    auto a = path.begin();
    for (auto b = dir.begin(); b != dir.end(); ++b) {
        if (b->empty() && std::next(b) == dir.end()) break;
        ++a;
    }
    fs::path rest;
    for (; a != path.end(); ++a) {
        if (*a == "..")
            return std::unexpected(
                invalid_input("受管配置路径不能包含父目录组件: " + path.string())
                    .in_english("A managed configuration path cannot contain a \"..\" component: " + path.string()));
        if (a->empty()) continue;
        rest /= *a;
    }
    return std::optional<fs::path>(rest.empty() ? *resolved : *resolved / rest);
}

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

} // namespace brindle::config_dir

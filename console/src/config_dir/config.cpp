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

#include "language/language.h"
#include "text/text.h"

namespace brindle::config_dir {

using namespace brindle::error;

namespace {

std::string system_dir_text(const fs::path& path, const fs::path& resolved) {
    if (language::english_messages())
        return "BRINDLE_CONFIG_DIR must not be a system directory: " + path.string() +
               " (resolved: " + resolved.string() + ")";
    return "BRINDLE_CONFIG_DIR 不能设置为系统目录: " + path.string() + "（解析后: " + resolved.string() + "）";
}

std::string last_component_text(const fs::path& path) {
    if (language::english_messages())
        return "Invalid config directory path; unable to resolve the final directory component: " + path.string();
    return "配置目录路径无效，无法解析最后一层目录: " + path.string();
}

std::string parent_missing_text(const fs::path& path) {
    if (language::english_messages())
        return "Invalid config directory path; only the final directory component may be missing: " + path.string();
    return "配置目录路径无效，仅允许最后一层目录不存在: " + path.string();
}

bool has_parent_component(const fs::path& p) {
    for (const auto& c : p)
        if (c == "..") return true;
    return false;
}

} // namespace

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

} // namespace brindle::config_dir

#include "pavo_base/atomic_file.h"

#include "pavo_base/errors.h"
#include "pavo_base/file_error.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <ctime>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace pavo_base {

namespace {

// Every failure of a write names the file the caller gave (the name the user
// knows), whatever step met it, and comes with its kind.
[[noreturn]] void throw_errno(const char*, const fs::path& p, int err) {
    throw_file_error(p, std::error_code(err, std::generic_category()), FileAccess::write);
}

// Owns a file descriptor; closes it on scope exit.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

void write_all(int fd, std::string_view bytes, const fs::path& p) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot write", p, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void close_checked(Fd& f, const fs::path& p) {
    if (::close(f.release()) != 0) throw_errno("cannot close", p, errno);
}

void sync_folder(const fs::path& folder) {
    Fd d{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0) throw_errno("cannot open folder", folder, errno);
    if (::fsync(d.fd) != 0) throw_errno("cannot sync folder", folder, errno);
}

void create_folders(const fs::path& folder, fs::perms mode) {
    if (folder.empty()) return;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    create_folders(folder.parent_path() == folder ? fs::path() : folder.parent_path(), mode);
    if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
        throw_errno("cannot create folder", folder, errno);
    if (!fs::is_directory(folder, ec)) throw_errno("cannot create folder", folder, ENOTDIR);
}

// Creates `path` for writing with exactly `mode`; fails (EEXIST) when it is
// there. Links are not followed.
int create_exclusive(const fs::path& path, fs::perms mode) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = err;
        return -1;
    }
    return fd;
}

// Creates a uniquely named sibling of `target`; returns its fd and path.
std::pair<int, fs::path> create_unique_sibling(const fs::path& target, fs::perms mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = target.parent_path() / unique_temp_name(target);
        const int fd = create_exclusive(p, mode);
        if (fd >= 0) return {fd, p};
        if (errno != EEXIST) throw_errno("cannot create temporary file", p, errno);
    }
    throw_errno("cannot create temporary file", target, EEXIST);
}

void copy_to_backup(const fs::path& target, const fs::path& backup, bool sync) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return; // nothing to keep
    auto bytes = read_file_bytes(target);
    if (!bytes) throw fs::filesystem_error("cannot read for backup", target, bytes.error());
    auto [fd, staged] = create_unique_sibling(backup, static_cast<fs::perms>(st.st_mode & 07777));
    Fd f{fd};
    try {
        write_all(f.fd, *bytes, staged);
        // The backup carries the previous file's times as well as its content and mode.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(f.fd, times) != 0) throw_errno("cannot set times", staged, errno);
        if (sync && ::fsync(f.fd) != 0) throw_errno("cannot sync", staged, errno);
        close_checked(f, staged);
        if (::rename(staged.c_str(), backup.c_str()) != 0) throw_errno("cannot replace backup", backup, errno);
    } catch (...) {
        ::unlink(staged.c_str());
        throw;
    }
}

} // namespace

std::string unique_temp_name(const fs::path& target) {
    static std::atomic<unsigned long long> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format("{}.{}.{}.{:08x}.tmp", target.filename().string(), ::getpid(), ++counter,
                       static_cast<std::uint32_t>(rng()));
}

namespace {

bool all_of_class(std::string_view text, int (*in_class)(int)) {
    return !text.empty() &&
           std::ranges::all_of(text, [in_class](char c) { return in_class(static_cast<unsigned char>(c)) != 0; });
}

// Whether a process of this id runs (one of another user's counts): its
// folder under /proc stands while it does, and asking sends it nothing.
bool process_runs(long pid) {
    std::error_code ec;
    const bool there = std::filesystem::exists("/proc/" + std::to_string(pid), ec);
    return there || ec; // a /proc that cannot be read leaves every temporary alone
}

} // namespace

fs::path aside_name(const fs::path& target) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = target.filename().string() + ".broken-" + stamp;
    fs::path aside = target.parent_path() / base;
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)) && n < 1000; ++n)
        aside = target.parent_path() / (base + "-" + std::to_string(n));
    return aside;
}

std::optional<long> temporary_owner(std::string_view name) {
    // "<name>.<pid>.<counter>.<8 hex digits>.tmp", read from the end: the
    // target's own name may hold dots and digits.
    if (!name.ends_with(".tmp")) return std::nullopt;
    name.remove_suffix(4);
    std::string_view fields[3];
    for (int i = 2; i >= 0; --i) {
        const std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0) return std::nullopt;
        fields[i] = name.substr(dot + 1);
        name = name.substr(0, dot);
    }
    if (fields[2].size() != 8 || !all_of_class(fields[2], ::isxdigit) || !all_of_class(fields[1], ::isdigit) ||
        !all_of_class(fields[0], ::isdigit) || fields[0].size() > 9)
        return std::nullopt;
    const long pid = std::stol(std::string(fields[0]));
    if (pid <= 0) return std::nullopt;
    return pid;
}

namespace {

// Whether `file` is a temporary of unique_temp_name's pattern whose process no longer runs.
bool abandoned(const fs::path& file) {
    const std::optional<long> owner = temporary_owner(file.filename().native());
    return owner && !process_runs(*owner);
}

// The file a name of unique_temp_name's pattern stages for: the name with
// its last four dotted fields taken off.
std::string_view staged_for(std::string_view name) {
    for (int field = 0; field < 4; ++field) {
        const std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos) return {};
        name = name.substr(0, dot);
    }
    return name;
}

void remove_abandoned_beside_link_target(const fs::path& link, std::vector<fs::path>& removed) {
    std::error_code ec;
    const fs::path target = fs::canonical(link, ec);
    if (ec || !fs::is_regular_file(target, ec)) return;
    // Only the temporaries of the linked file's own name: the folder is the user's.
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code kind_ec;
        if (it->is_symlink(kind_ec) || !it->is_regular_file(kind_ec)) continue;
        if (staged_for(p.filename().native()) != target.filename().native() || !abandoned(p)) continue;
        if (::unlink(p.c_str()) == 0) removed.push_back(p);
    }
}

} // namespace

std::vector<fs::path> remove_abandoned_temporaries(const fs::path& folder, const std::vector<fs::path>& skip) {
    std::vector<fs::path> removed;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code kind_ec;
        if (entry.is_directory(kind_ec) && !entry.is_symlink(kind_ec)) {
            if (std::ranges::find(skip, entry.path()) != skip.end()) it.disable_recursion_pending();
            continue;
        }
        if (entry.is_symlink(kind_ec)) {
            // A file kept elsewhere through a link is saved beside the file it
            // leads to: a killed save's temporary is there, under its name.
            remove_abandoned_beside_link_target(entry.path(), removed);
            continue;
        }
        if (!entry.is_regular_file(kind_ec)) continue;
        if (abandoned(entry.path()) && ::unlink(entry.path().c_str()) == 0) removed.push_back(entry.path());
    }
    return removed;
}

void atomic_write_file(const fs::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
    atomic_write_file(target, std::vector<std::string_view>{bytes}, options);
}

namespace {

// Where a write to `path` lands: the file at the end of its chain of links
// (a relative link read from the folder that holds it), so a link the user
// keeps (a dotfiles checkout, a synced folder) stays a link and the file it
// leads to gets the text. A link that leads nowhere, or round in a loop, is
// refused: writing there would make a file the user never named.
fs::path written_through_links(const fs::path& path) {
    fs::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT && hops == 0) return at; // a new file
            if (err == ENOENT)
                throw FileError(FileProblem::dangling_link, FileAccess::write, path,
                                std::error_code(err, std::generic_category()));
            throw_errno("cannot look at", path, err);
        }
        if (!S_ISLNK(st.st_mode)) return at;
        std::error_code ec;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) throw_file_error(path, ec, FileAccess::write);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    throw FileError(FileProblem::link_loop, FileAccess::write, path,
                    std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// The permission bits the new content gets: the ones asked; else an existing
// file's own (a user's 0644 stays 0644; a file with a key loses what others
// may do), else 0600. The owner can always read back what was written.
mode_t mode_for(const struct stat* existing, const AtomicWriteOptions& options) {
    mode_t mode = options.mode ? static_cast<mode_t>(*options.mode) : existing ? existing->st_mode & 07777 : 0600;
    if (options.secret) mode &= 07700;
    return mode | 0600;
}

void write_parts(int fd, const std::vector<std::string_view>& parts, const fs::path& temp) {
    if (parts.size() == 1) {
        write_all(fd, parts.front(), temp);
        return;
    }
    // Small parts gather in a buffer; a large one goes out as it is.
    constexpr std::size_t kBuffer = 1u << 20;
    std::string buffer;
    buffer.reserve(kBuffer);
    for (std::string_view part : parts) {
        if (buffer.size() + part.size() > kBuffer) {
            write_all(fd, buffer, temp);
            buffer.clear();
        }
        if (part.size() >= kBuffer) write_all(fd, part, temp);
        else buffer.append(part);
    }
    write_all(fd, buffer, temp);
}

void write_through(const fs::path& given, const std::vector<std::string_view>& parts,
                   const AtomicWriteOptions& options) {
    if (options.create_parents) create_folders(given.parent_path(), options.folder_mode);
    const fs::path target = written_through_links(given);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // Only a regular file is ever replaced: a folder, pipe, socket or device
    // standing there is refused before anything is made beside it.
    if (exists && !S_ISREG(st.st_mode))
        throw FileError(FileProblem::not_a_file, FileAccess::write, given,
                        std::make_error_code(std::errc::invalid_argument));
    if (options.backup) copy_to_backup(target, *options.backup, options.sync);

    auto [fd, temp] = create_unique_sibling(target, static_cast<fs::perms>(mode_for(exists ? &st : nullptr, options)));
    Fd f{fd};
    try {
        write_parts(f.fd, parts, temp);
        if (options.sync && ::fsync(f.fd) != 0) throw_errno("cannot sync", temp, errno);
        close_checked(f, temp);
        if (::rename(temp.c_str(), target.c_str()) != 0) throw_errno("cannot replace", target, errno);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    if (options.sync) sync_folder(target.parent_path());
}

} // namespace

void atomic_write_file(const fs::path& target, const std::vector<std::string_view>& parts,
                       const AtomicWriteOptions& options) {
    try {
        write_through(target, parts, options);
    } catch (const FileError& e) {
        if (e.path1() == target) throw;
        throw_file_error(target, e.code(), FileAccess::write);
    } catch (const fs::filesystem_error& e) {
        throw_file_error(target, e.code(), FileAccess::write);
    }
}

std::expected<fs::path, std::error_code> set_aside(const fs::path& target, const std::string* bytes) {
    const fs::path aside = aside_name(target);
    if (bytes) {
        try {
            atomic_write_file(aside, *bytes, {.sync = true, .create_parents = false});
            return aside;
        } catch (const std::exception&) {
            // No room for a copy (a full disk): the file itself is moved.
            drop_error(std::current_exception(), "the file is moved aside instead of copied");
        }
    }
    if (::rename(target.c_str(), aside.c_str()) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return aside;
}

namespace {

std::expected<std::string, std::error_code> read_regular(const fs::path& path, std::size_t max_bytes, bool whole) {
    // Opened without waiting: a pipe (or a device) under the name is refused
    // at once instead of holding the reader until something writes into it.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (const int flags = ::fcntl(f.fd, F_GETFL); flags < 0 || ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    // A file past the bound is refused before a byte of it is held.
    if (whole && static_cast<unsigned long long>(st.st_size) > max_bytes)
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    std::string out;
    if (st.st_size > 0) out.reserve(std::min(static_cast<std::size_t>(st.st_size), max_bytes));
    char buf[65536];
    while (out.size() < max_bytes) {
        const ssize_t n = ::read(f.fd, buf, std::min(sizeof buf, max_bytes - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    // One that grew past it while it was read is refused as well.
    if (whole && out.size() == max_bytes) {
        char one = 0;
        for (ssize_t n; (n = ::read(f.fd, &one, 1)) != 0;) {
            if (n > 0) return std::unexpected(std::make_error_code(std::errc::file_too_large));
            if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
        }
    }
    return out;
}

} // namespace

std::expected<std::string, std::error_code> read_file_bytes(const fs::path& path, std::size_t max_bytes) {
    return read_regular(path, max_bytes, true);
}

std::expected<std::string, std::error_code> read_file_prefix(const fs::path& path, std::size_t max_bytes) {
    return read_regular(path, max_bytes, false);
}

} // namespace pavo_base

#include "pavo_artifacts/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "pavo_artifacts/models.h"
#include "pavo_artifacts/random_id.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/file_error.h"
#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"

namespace fs = std::filesystem;

namespace pavo_artifacts {

namespace {

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// A failure of a copy by kind, in the user's words (a full disk its own).
[[noreturn]] void throw_errno(const std::string&, const fs::path& p) {
    pavo_base::throw_file_error(p, std::error_code(errno, std::generic_category()), pavo_base::FileAccess::write);
}

void remove_if_present(const fs::path& p) {
    std::error_code ignored;
    fs::remove(p, ignored);
}

// Copies `from` to a new staging file `to` (created exclusively, 0600 while it is
// being filled), forces it to disk and gives it `from`'s times and, last,
// permission bits. The caller renames it into place and removes it on failure.
void copy_to_staging(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw_errno("open", from);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int err = errno;
        ::close(in);
        errno = err;
        throw_errno("stat", from);
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        errno = err;
        throw_errno("create", to);
    }
    auto fail = [&](const char* what, const fs::path& p) {
        const int err = errno;
        ::close(in);
        ::close(out);
        errno = err;
        throw_errno(what, p);
    };
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", from);
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                fail("write", to);
            }
            done += w;
        }
    }
    if (::fsync(out) != 0) fail("fsync", to);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) fail("set times", to);
    if (::fchmod(out, st.st_mode & 07777) != 0) fail("chmod", to);
    ::close(in);
    if (::close(out) != 0) throw_errno("close", to);
}

// Copies `from` onto `to` through a staging sibling and an atomic rename.
void copy_file_atomically(const fs::path& from, const fs::path& to, const std::string& staging_name) {
    const fs::path staging = to.parent_path() / staging_name;
    try {
        copy_to_staging(from, staging);
        if (::rename(staging.c_str(), to.c_str()) != 0) throw_errno("rename", to);
    } catch (...) {
        remove_if_present(staging);
        throw;
    }
    remove_if_present(staging);
}

// The last path component of a chosen name (trailing slashes ignored).
std::string last_component(std::string name) {
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Every stored path is a direct child of its type folder: the name is one
// plain path component (no separator, not "." or ".."). The suffix and name
// rules already ensure it; this is the last check before a file is placed.
fs::path child_of(const fs::path& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw pavo_base::ArgumentError("artifact path escapes its folder");
    return folder / name;
}

} // namespace

std::string json_file_text(const pavo_base::Value& value) {
    return pavo_base::to_json(value, pavo_base::JsonFormat{.indent = 2, .sort_keys = true});
}

fs::path atomic_bytes_write(const fs::path& destination, std::string_view payload, AtomicWriteFlags flags) {
    const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    const fs::path target = folder / destination.filename();
    const fs::path backup = folder / (destination.filename().string() + ".backup");
    fs::create_directories(folder);

    pavo_base::AtomicWriteOptions options;
    options.sync = true;
    options.mode = kOwnerOnly;
    // The backup keeps the destination's content (and times and permission
    // bits) from the start of this call; only then may a failed write put it
    // back. Its staging copy is 0600 while it is filled.
    const bool backed_up_now = flags.keep_backup && fs::exists(target);
    if (backed_up_now)
        copy_file_atomically(target, backup, backup.filename().string() + "." + random_uuid_hex() + ".tmp");
    try {
        pavo_base::atomic_write_file(target, payload, options);
    } catch (...) {
        // The rename replaces the destination whole or not at all, so only a
        // destination that was gone already lacks its content: the last
        // backed-up one comes back, whichever call made it. A failure of that
        // copy is the one the caller hears of.
        std::error_code ec;
        if (!fs::exists(target, ec) && fs::exists(backup, ec))
            copy_file_atomically(backup, target, target.filename().string() + "." + random_uuid_hex() + ".tmp");
        throw;
    }
    return destination;
}

fs::path atomic_json_write(const fs::path& destination, const pavo_base::Value& value, AtomicWriteFlags flags) {
    const std::string text = json_file_text(value);
    return atomic_bytes_write(destination, text, flags);
}

ArtifactStorage::ArtifactStorage(std::optional<fs::path> root)
    : root_(root && !root->empty() ? *root : pavo_data::PavoDataPaths::defaults().artifacts) {}

fs::path ArtifactStorage::directory(std::string_view artifact_type) const {
    if (!is_artifact_type(artifact_type)) throw pavo_base::ArgumentError("unsupported artifact storage type");
    const fs::path folder = root_ / std::string(artifact_type);
    fs::create_directories(folder);
    return folder;
}

fs::path ArtifactStorage::allocate(std::string_view artifact_type, std::string_view suffix) const {
    std::string normalized(suffix);
    for (char& c : normalized)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool valid = !normalized.empty() && normalized.front() == '.' && normalized.size() <= 12;
    for (char c : normalized) valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.');
    if (!valid) throw pavo_base::ArgumentError("artifact suffix is invalid");
    const fs::path folder = directory(artifact_type);
    return child_of(folder, std::string(artifact_type) + "_" + random_uuid_hex() + normalized);
}

fs::path ArtifactStorage::import_file(const fs::path& source, std::string_view artifact_type,
                                      std::optional<std::string> filename) const {
    const fs::path resolved = fs::canonical(fs::absolute(source));
    const std::string safe = last_component(filename && !filename->empty() ? *filename : resolved.filename().string());
    if (safe.empty() || safe == "." || safe == "..") throw pavo_base::ArgumentError("artifact filename is invalid");
    const fs::path folder = directory(artifact_type);
    const fs::path destination = child_of(folder, safe);
    copy_file_atomically(resolved, destination, safe + "." + random_uuid_hex() + ".tmp");
    return fs::canonical(fs::absolute(destination));
}

} // namespace pavo_artifacts

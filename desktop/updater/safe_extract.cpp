#include "updater/safe_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace pavo_updater {
namespace {

constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kLinkType = 0120000;

struct Archive {
    zip_t* zip = nullptr;
    ~Archive() {
        if (zip) zip_discard(zip);
    }
};

bool inside(const fs::path& root, const fs::path& candidate) {
    auto r = root.begin(), c = candidate.begin();
    for (; r != root.end(); ++r, ++c)
        if (c == candidate.end() || *r != *c) return false;
    return true;
}

// The entry's POSIX mode when the archive stores one, else 0.
unsigned entry_mode(zip_t* zip, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0) return 0;
    return attributes >> 16;
}

void check_entries(zip_t* zip, const fs::path& root) {
    zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        std::string name = raw ? raw : "";
        fs::path target = (root / name).lexically_normal();
        if (!inside(root, target))
            throw UpdaterError("更新包条目位于解压目录之外：" + target.string() + " 不在 " + root.string() + " 之内");
        if ((entry_mode(zip, static_cast<zip_uint64_t>(i)) & kTypeMask) == kLinkType) throw UpdaterError(kLinkRefused);
    }
}

void write_entry(zip_t* zip, zip_uint64_t index, const fs::path& target) {
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip, index, 0), zip_fclose);
    if (!file) throw UpdaterError(zip_strerror(zip));
    fs::create_directories(target.parent_path());
    unsigned mode = entry_mode(zip, index) & 0777;
    // The program's own files need their execute bits; nothing wider than 0755.
    mode = mode == 0 ? 0644 : ((mode & 0755) | 0600);
    if (fs::is_symlink(fs::symlink_status(target))) fs::remove(target);
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw fs::filesystem_error("open", target, std::error_code(errno, std::generic_category()));
    std::vector<char> buffer(1 << 20);
    zip_int64_t n = 0;
    while ((n = zip_fread(file.get(), buffer.data(), buffer.size())) > 0) {
        for (zip_int64_t done = 0; done < n;) {
            ssize_t w = ::write(fd, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                std::error_code ec(errno, std::generic_category());
                ::close(fd);
                throw fs::filesystem_error("write", target, ec);
            }
            done += w;
        }
    }
    ::fchmod(fd, mode);
    ::close(fd);
    if (n < 0) throw UpdaterError(zip_file_strerror(file.get()));
}

} // namespace

void safe_extract(const fs::path& package, const fs::path& destination) {
    fs::create_directories(destination);
    fs::path root = fs::canonical(destination);
    int error = 0;
    Archive archive{zip_open(package.c_str(), ZIP_RDONLY, &error)};
    if (!archive.zip) {
        zip_error_t z;
        zip_error_init_with_code(&z, error);
        std::string text = zip_error_strerror(&z);
        zip_error_fini(&z);
        throw UpdaterError(text);
    }
    check_entries(archive.zip, root);
    zip_int64_t count = zip_get_num_entries(archive.zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        std::string name = zip_get_name(archive.zip, index, ZIP_FL_ENC_RAW);
        fs::path target = (root / name).lexically_normal();
        if (name.ends_with('/') || target == root) fs::create_directories(target);
        else write_entry(archive.zip, index, target);
    }
}

} // namespace pavo_updater

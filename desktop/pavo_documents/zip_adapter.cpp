#include "pavo_documents/zip_adapter.h"

#include <zip.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/file_store.h"

namespace fs = std::filesystem;

namespace pavo_documents {

bool re_drive(std::string_view name) {
    std::size_t pos = 0;
    if (name.empty()) return false;
    pavo_base::decode_utf8(name, pos);
    return pos < name.size() && name[pos] == ':';
}

namespace {

struct ArchiveCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool inside(const fs::path& root, const fs::path& target) {
    auto r = root.begin(), t = target.begin();
    for (; r != root.end(); ++r, ++t)
        if (t == target.end() || *r != *t) return false;
    return true;
}

// A failure of the file system stays one; any other is the archive's content,
// said in the user's words (the whole file, or its `member`; an empty name:
// a member without one).
[[noreturn]] void zip_failure(const std::string& what, zip_error_t* error, const fs::path& archive,
                              const std::optional<std::string>& member = std::nullopt) {
    const int sys = zip_error_code_system(error);
    const std::string message = what + ": " + zip_error_strerror(error);
    if (zip_error_system_type(error) == ZIP_ET_SYS && sys != 0)
        throw fs::filesystem_error(message, archive, std::error_code(sys, std::generic_category()));
    const int code = zip_error_code_zip(error);
    if (!member) throw UnreadableContentError("它不是有效的 ZIP 压缩包，文件可能已损坏，或扩展名与实际内容不符。");
    if (member->empty()) throw UnreadableContentError("压缩包已损坏，其中的文件无法读取。");
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP)
        throw UnreadableContentError("压缩包中的“" + *member + "”已加密，无法解压。");
    throw UnreadableContentError("压缩包已损坏，其中的“" + *member + "”无法解压。");
}

using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

Archive open_archive(const fs::path& archive) {
    int error_code = 0;
    Archive zip(zip_open(archive.c_str(), ZIP_RDONLY, &error_code));
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, error_code);
        struct Guard {
            zip_error_t* e;
            ~Guard() { zip_error_fini(e); }
        } guard{&error};
        zip_failure("cannot open archive", &error, archive);
    }
    return zip;
}

// The folders and file a member's name walks down, its backslashes read as
// slashes; a name that starts at the root, climbs with ".." or carries a drive
// is refused.
std::vector<std::string> member_path(std::string& entry_name) {
    for (char& c : entry_name)
        if (c == '\\') c = '/';
    std::vector<std::string> parts;
    bool climbs = false;
    for (std::size_t b = 0; b <= entry_name.size();) {
        std::size_t e = entry_name.find('/', b);
        if (e == std::string::npos) e = entry_name.size();
        const std::string part = entry_name.substr(b, e - b);
        if (part == "..") climbs = true;
        if (!part.empty() && part != ".") parts.push_back(part);
        b = e + 1;
    }
    if ((!entry_name.empty() && entry_name.front() == '/') || climbs || re_drive(entry_name))
        throw UnsafeArchiveError("压缩包包含路径穿越项：" + entry_name);
    return parts;
}

void refuse_symbolic_link(zip_t* zip, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes);
    if ((((attributes >> 16) & 0xFFFF) & 0xF000) == 0xA000) throw UnsafeArchiveError("压缩包中的符号链接已被拒绝。");
}

// What the archive may still unpack: the sizes its central directory
// declares and the bytes that really come out, each against the limit.
struct Budget {
    std::int64_t size_limit_mb = 0;
    unsigned __int128 limit_bytes = 0;
    unsigned __int128 declared = 0;
    unsigned __int128 extracted = 0;

    explicit Budget(std::int64_t limit_mb)
        : size_limit_mb(limit_mb), limit_bytes(limit_mb < 0 ? 0 : static_cast<unsigned __int128>(limit_mb) * 1048576) {}

    void declare(const zip_stat_t& st, double ratio_limit) {
        const zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        const zip_uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        declared += size;
        if (size_limit_mb < 0 || declared > limit_bytes) throw DocumentLimitError("压缩包解压后大小超过限制。");
        if (compressed != 0 &&
            static_cast<double>(size) / static_cast<double>(std::max<zip_uint64_t>(1, compressed)) > ratio_limit)
            throw UnsafeArchiveError("压缩包压缩比异常，疑似压缩炸弹。");
    }
};

[[noreturn]] void cannot_write(const fs::path& file) {
    throw fs::filesystem_error("cannot write extracted file", file, std::error_code(errno, std::generic_category()));
}

// Copies member `index` to `target`. The central directory's sizes are only
// claims: the bytes that really come out are counted against the member's
// declared size (which passed the ratio test) and against the archive's
// limit, and writing stops before the first byte over either.
void copy_member(zip_t* zip, zip_uint64_t index, const std::string& entry_name, const fs::path& target,
                 zip_uint64_t declared, const fs::path& archive, Budget& budget, std::vector<char>& buffer) {
    std::unique_ptr<zip_file_t, FileCloser> member(zip_fopen_index(zip, index, 0));
    if (!member) zip_failure("cannot open archive member " + entry_name, zip_get_error(zip), archive, entry_name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) cannot_write(target);
    zip_uint64_t member_bytes = 0;
    while (true) {
        const zip_int64_t n = zip_fread(member.get(), buffer.data(), buffer.size());
        if (n < 0)
            zip_failure("cannot read archive member " + entry_name, zip_file_get_error(member.get()), archive,
                        entry_name);
        if (n == 0) break;
        const auto got = static_cast<zip_uint64_t>(n);
        if (got > declared - member_bytes) {
            out.write(buffer.data(), static_cast<std::streamsize>(declared - member_bytes));
            throw UnsafeArchiveError("压缩包压缩比异常，疑似压缩炸弹。");
        }
        member_bytes += got;
        budget.extracted += got;
        if (budget.extracted > budget.limit_bytes) throw DocumentLimitError("压缩包解压后大小超过限制。");
        out.write(buffer.data(), n);
        if (!out) cannot_write(target);
    }
}

} // namespace

std::vector<fs::path> ZipAdapter::safe_extract(const fs::path& archive, const fs::path& destination,
                                               const DocumentLimits& limits, int depth) const {
    if (depth >= limits.max_archive_depth) throw UnsafeArchiveError("压缩包嵌套层级超过限制。");

    fs::create_directories(destination);
    const fs::path root = fs::canonical(destination);
    const Archive zip = open_archive(archive);
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count > limits.max_archive_files) throw DocumentLimitError("压缩包文件数量超过限制。");

    Budget budget(limits.max_archive_uncompressed_mb);
    std::vector<fs::path> written;
    std::vector<char> buffer(1 << 20);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip.get(), index, ZIP_FL_ENC_STRICT, &st) != 0)
            zip_failure("cannot read archive member", zip_get_error(zip.get()), archive, "");
        std::string entry_name = st.name ? st.name : "";
        const std::vector<std::string> parts = member_path(entry_name);
        refuse_symbolic_link(zip.get(), index);
        budget.declare(st, limits.max_compression_ratio);

        fs::path target = root;
        for (const std::string& part : parts) target /= part;
        const fs::path resolved = fs::weakly_canonical(target);
        if (!inside(root, resolved)) throw UnsafeArchiveError("压缩包路径越界：" + entry_name);

        const bool is_directory = !entry_name.empty() && entry_name.back() == '/';
        if (is_directory) {
            fs::create_directories(resolved);
            continue;
        }
        if (parts.empty()) continue; // "./" names the destination itself
        fs::create_directories(resolved.parent_path());
        copy_member(zip.get(), index, entry_name, resolved, (st.valid & ZIP_STAT_SIZE) ? st.size : 0, archive, budget,
                    buffer);
        written.push_back(resolved);
    }
    return written;
}

} // namespace pavo_documents

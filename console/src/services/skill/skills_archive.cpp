/*
 * Packs the skills folder into a zip archive, unpacks such archives under limits, and swaps an
 * unpacked tree in for the current folder. Packing walks the tree recursively and only queues
 * entries; libzip reads their contents when the archive is closed, so the buffers must live until
 * then. Unpacking first checks what all entries declare, then writes them while counting the real
 * bytes. The swap keeps the old folder aside until the copy has succeeded. Packing and copying
 * both record the canonical path of each folder entered, which ends link loops.
 */
#include "services/skill/skills_archive.h"

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <spdlog/spdlog.h>

#include "services/skill/zip_entries.h"
#include "config_dir/config.h"
#include "file_layer/files.h"

namespace brindle::services::skill::archive {

namespace {

core::CoreError localized(const char* key, std::string zh, std::string en) {
    return error::core_error_localized(key, std::move(zh), std::move(en));
}

struct ZipDiscard {
    // Discarding drops the queued changes, so an early return while packing writes no archive.
    // After a successful zip_close the handle is already freed and must not reach this.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Fixed time (1980-01-01 00:00:00 in DOS form) and permissions, so an unchanged
// tree gives the same bytes.
constexpr zip_uint16_t kDosTime = 0;
// A DOS date holds the year since 1980 from bit 9, the month from bit 5 and the day in the low
// bits: 0 for the year, 1 << 5 for January and 1 for the day give 33.
constexpr zip_uint16_t kDosDate = (1 << 5) | 1;

void fix_entry(zip_t* z, zip_uint64_t idx, bool dir) {
    zip_file_set_dostime(z, idx, kDosTime, kDosDate, 0);
    // For entries marked as Unix, the file mode sits in the upper 16 bits of the external
    // attributes: a folder gives 0x41ED0000, a file 0x81A40000. The permissions on disk, execute
    // bits included, are not carried over.
    zip_uint32_t mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    zip_file_set_external_attributes(z, idx, 0, ZIP_OPSYS_UNIX, mode << 16);
}

// Adds the contents of one folder and recurses into its sub-folders. The root must be canonical,
// because each entry is resolved before it is compared with it; visited and keep_alive are shared
// by the whole walk.
Status add_dir(zip_t* z, const fs::path& root, const fs::path& dir, std::set<fs::path>& visited,
               std::deque<std::string>& keep_alive) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(error::core_error_io(dir, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(error::core_error_io(dir, ec));
        entries.push_back(*it);
    }
    // The file system lists entries in no fixed order; sorting by file name is what makes the
    // archive repeatable, together with the fixed times and modes.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    for (const auto& e : entries) {
        std::string fname = e.path().filename().string();
        // Names starting with "." are left out, along with everything below them.
        if (!fname.empty() && fname.front() == '.') continue;
        std::error_code cec;
        fs::path resolved = fs::canonical(e.path(), cec);
        if (cec) resolved = e.path();
        if (!config_dir::path_is_inside(resolved, root)) {
            spdlog::warn("[WebDAV] Skipping symlink outside skills root: {}", e.path().string());
            continue;
        }
        std::error_code rec;
        // The archive name comes from the resolved path, not from the link: a folder link "alias"
        // to "shared/pdf" is stored as "shared/pdf/". The entry's own path serves only when no
        // relative path results.
        fs::path rel = resolved.lexically_relative(root);
        if (rel.empty()) rel = e.path().lexically_relative(root);
        if (rel.empty())
            return std::unexpected(localized("webdav.sync.zip_relative_path_failed",
                                             "生成 ZIP 相对路径失败: " + e.path().string(),
                                             "Failed to build relative ZIP path: " + e.path().string()));
        std::string name = rel.generic_string();
        std::replace(name.begin(), name.end(), '\\', '/');
        if (fs::is_directory(resolved, rec)) {
            auto fresh = mark_visited(visited, resolved);
            if (!fresh) return std::unexpected(fresh.error());
            // A folder reached a second time, through a link or a loop, is skipped; without this a
            // link to a parent folder would recurse without end.
            if (!*fresh) {
                spdlog::warn("[WebDAV] Skipping already visited directory: {}", e.path().string());
                continue;
            }
            // Folders get entries of their own so that empty ones survive; the trailing "/" is
            // also how extract_zip_entries tells them from files.
            zip_int64_t idx = zip_dir_add(z, (name + "/").c_str(), ZIP_FL_ENC_UTF_8);
            if (idx < 0) {
                std::string err = zip_strerror(z);
                return std::unexpected(localized("webdav.sync.zip_add_directory_failed", "写入 ZIP 目录失败: " + err,
                                                 "Failed to write ZIP directory entry: " + err));
            }
            fix_entry(z, static_cast<zip_uint64_t>(idx), true);
            if (auto st = add_dir(z, root, resolved, visited, keep_alive); !st) return st;
            continue;
        }
        file_layer::FileRead read = file_layer::read_whole_file(resolved);
        if (read.status != file_layer::FileRead::Status::Read)
            return std::unexpected(file_layer::read_failure_error(resolved, read));
        // A deque does not move its elements when it grows at the end, so pointers handed to
        // libzip stay valid. In a vector, growth would move the strings, and short ones hold their
        // bytes inside the object.
        keep_alive.push_back(std::move(read.text));
        const std::string& data = keep_alive.back();
        // The last argument, 0, leaves the buffer's ownership with keep_alive, so libzip neither
        // copies nor frees it.
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_int64_t idx = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0) {
            // Once added, the source belongs to the archive; only after a failed add does it have
            // to be freed here.
            if (src) zip_source_free(src);
            std::string err = zip_strerror(z);
            return std::unexpected(localized("webdav.sync.zip_start_file_failed", "写入 ZIP 文件头失败: " + err,
                                             "Failed to start ZIP file entry: " + err));
        }
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
        fix_entry(z, static_cast<zip_uint64_t>(idx), false);
    }
    return {};
}

// Copies one folder level and recurses, replacing files that exist in the destination. Names
// starting with "." are copied as well, unlike in add_dir. A missing source counts as success and
// creates nothing.
Status copy_visited(const fs::path& source, const fs::path& dest, std::set<fs::path>& visited) {
    std::error_code ec;
    if (!fs::exists(source, ec)) return {};
    // Canonical paths are compared, so a link inside "a" that points back to "a" is recognised and
    // skipped, while the rest of the copy goes on.
    auto fresh = mark_visited(visited, source);
    if (!fresh) return std::unexpected(fresh.error());
    if (!*fresh) {
        spdlog::warn("[WebDAV] Skipping already visited copy path: {}", source.string());
        return {};
    }
    fs::create_directories(dest, ec);
    if (ec) return std::unexpected(error::core_error_io(dest, ec));
    fs::directory_iterator it(source, ec);
    if (ec) return std::unexpected(error::core_error_io(source, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(error::core_error_io(source, ec));
        fs::path to = dest / it->path().filename();
        std::error_code dec;
        if (fs::is_directory(it->path(), dec)) {
            if (auto st = copy_visited(it->path(), to, visited); !st) return st;
        } else {
            fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, dec);
            if (dec) return std::unexpected(error::core_error_io(to, dec));
        }
    }
    return {};
}

} // namespace

// True means the folder is new to this walk, false that it was entered before. A path that cannot
// be resolved is an error, not a false.
Result<bool> mark_visited(std::set<fs::path>& visited, const fs::path& dir) {
    std::error_code ec;
    fs::path canon = fs::canonical(dir, ec);
    if (ec) return std::unexpected(error::core_error_io(dir, ec));
    return visited.insert(canon).second;
}

Status archive_skills_dir(const fs::path& skills_dir, const fs::path& zip_path) {
    std::error_code ec;
    fs::path root = fs::canonical(skills_dir, ec);
    if (ec) root = skills_dir;
    std::set<fs::path> visited;
    // Enters the root before the walk, so a link back to it is skipped. A skills folder that does
    // not exist also ends here with an error, before an archive is opened.
    if (auto m = mark_visited(visited, root); !m) return std::unexpected(m.error());
    int err = 0;
    std::unique_ptr<zip_t, ZipDiscard> z(zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err));
    if (!z) return std::unexpected(error::core_error_io(zip_path, std::make_error_code(std::errc::io_error)));
    // The file sources point into these strings until the archive is written.
    std::deque<std::string> keep_alive;
    if (auto st = add_dir(z.get(), root, root, visited, keep_alive); !st) return st;
    // The entries' contents are written as the archive is finished: a failure
    // here is the failure to write skills.zip.
    if (zip_close(z.get()) != 0) {
        std::string e = zip_strerror(z.get());
        return std::unexpected(localized("webdav.sync.skills_zip_write_failed", "写入 skills.zip 失败: " + e,
                                         "Failed to write skills.zip: " + e));
    }
    // zip_close has freed the handle, so the pointer must give it up or ZipDiscard would free it
    // again. After a failed close the handle is still owned, and ZipDiscard cleans it up.
    z.release();
    return {};
}

// Unpacks in two passes, first names and declared sizes, then contents. The label's key prefixes
// the error codes: "webdav.sync.skills_zip" yields "webdav.sync.skills_zip_too_large".
Status extract_zip_entries(zip_t* z, const fs::path& target, std::string_view strip, const ZipLabel& label) {
    const std::string key = label.key;
    // libzip reports a missing archive as -1; the clamp keeps that from becoming a huge unsigned
    // count.
    const auto count = static_cast<std::size_t>(std::max<zip_int64_t>(0, zip_get_num_entries(z, 0)));
    if (count > kMaxEntries)
        return std::unexpected(
            localized((key + "_too_many_entries").c_str(),
                      std::string(label.zh) + " 条目数过多（" + std::to_string(count) + "），上限 10000",
                      std::string(label.en) + " has too many entries (" + std::to_string(count) + "), limit is 10000"));
    const std::string limit_mb = std::to_string(kMaxExtractedBytes / (1024 * 1024));
    auto too_large = [&] {
        return localized((key + "_too_large").c_str(),
                         std::string(label.zh) + " 解压后体积超过上限（" + limit_mb + " MB）",
                         std::string(label.en) + " extracted size exceeds limit (" + limit_mb + " MB)");
    };
    // The entries to unpack, with what they declare: a bomb that says what it
    // holds is refused before a byte is written.
    struct Entry {
        zip_uint64_t index;
        std::string rel;
    };
    std::vector<Entry> entries;
    std::uint64_t declared = 0;
    for (std::size_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            std::string e = zip_strerror(z);
            return std::unexpected(localized((key + "_entry_read_failed").c_str(), "读取 ZIP 项失败: " + e,
                                             "Failed to read ZIP entry: " + e));
        }
        std::string_view name = st.name;
        // With strip "repo-main/", the entry "repo-main/pdf/SKILL.md" becomes "pdf/SKILL.md"; the
        // entry "repo-main/" itself and names outside the prefix are left out. An empty strip
        // keeps the names whole.
        if (!name.starts_with(strip) || name.size() == strip.size()) continue;
        std::string rel(name.substr(strip.size()));
        if (!skill::safe_relative_name(rel)) continue;
        // A link entry would let later entries be written through it, outside
        // the folder; skills do not need links.
        if (skill::is_link_entry(z, i)) {
            spdlog::warn("跳过 ZIP 中的符号链接: {}", st.name);
            continue;
        }
        if (st.valid & ZIP_STAT_SIZE) {
            // Compares with the room left instead of adding, since a huge declared size could wrap
            // the sum. With a limit of 100 and 70 declared, 30 more pass and 31 are refused;
            // std::min keeps the subtraction from going below zero.
            if (st.size > kMaxExtractedBytes - std::min(declared, kMaxExtractedBytes))
                return std::unexpected(too_large());
            declared += st.size;
        }
        // Entries that declare no size are accepted here and are held to the limit only by the
        // count taken while reading.
        entries.push_back({i, std::move(rel)});
    }
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(error::core_error_io(target, ec));
    std::uint64_t total = 0;
    for (const auto& [index, rel] : entries) {
        fs::path out = target / fs::path(rel);
        if (rel.back() == '/' || rel.back() == '\\') {
            fs::create_directories(out, ec);
            if (ec) return std::unexpected(error::core_error_io(out, ec));
            continue;
        }
        // An archive need not list its folders, so a file's parents are created here whether or
        // not an entry for them came first.
        fs::create_directories(out.parent_path(), ec);
        if (ec) return std::unexpected(error::core_error_io(out.parent_path(), ec));
        std::unique_ptr<zip_file_t, ZipFileClose> f(zip_fopen_index(z, index, 0));
        if (!f) return std::unexpected(error::core_error_io(out, std::make_error_code(std::errc::io_error)));
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        if (!file)
            return std::unexpected(error::core_error_io(out, std::make_error_code(std::errc::permission_denied)));
        char buf[16384];
        for (;;) {
            zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
            if (n < 0) return std::unexpected(error::core_error_io(out, std::make_error_code(std::errc::io_error)));
            if (n == 0) break;
            // What is read counts too: a declared size is only the archive's word.
            if (total + static_cast<std::uint64_t>(n) > kMaxExtractedBytes) return std::unexpected(too_large());
            // The total runs across all entries, and the check precedes the write, so the bytes
            // written never pass the limit. On refusal the files already unpacked stay in the
            // target.
            total += static_cast<std::uint64_t>(n);
            file.write(buf, n);
            if (!file) return std::unexpected(error::core_error_io(out, std::make_error_code(std::errc::io_error)));
        }
    }
    return {};
}

Status extract_skills_zip(const fs::path& zip_path, const fs::path& target) {
    int err = 0;
    std::unique_ptr<zip_t, ZipDiscard> z(zip_open(zip_path.c_str(), ZIP_RDONLY, &err));
    if (!z) {
        zip_error_t ze;
        // When opening fails there is no handle to ask for a message, only the code, so a
        // temporary error object turns it into text and has to be released with zip_error_fini.
        zip_error_init_with_code(&ze, err);
        std::string e = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return std::unexpected(localized("webdav.sync.skills_zip_parse_failed", "解析 skills.zip 失败: " + e,
                                         "Failed to parse skills.zip: " + e));
    }
    return extract_zip_entries(z.get(), target, "", {"webdav.sync.skills_zip", "skills.zip", "skills.zip"});
}

Status copy_dir_recursive(const fs::path& source, const fs::path& dest) {
    std::set<fs::path> visited;
    return copy_visited(source, dest, visited);
}

Status replace_skills_dir(const fs::path& skills_dir, const fs::path& extracted) {
    fs::path aside = skills_dir;
    // The extension is replaced, not appended: "skills" becomes "skills.bak", and "skills.d" would
    // become "skills.bak" too.
    aside.replace_extension("bak");
    std::error_code ec;
    if (fs::exists(skills_dir, ec)) {
        // A backup left by an earlier run has to go first, because renaming onto a folder that is
        // not empty fails.
        fs::remove_all(aside, ec);
        fs::rename(skills_dir, aside, ec);
        if (ec) return std::unexpected(error::core_error_io(skills_dir, ec));
    }
    // Copying, unlike renaming, also works when the extracted tree lies on another file system.
    auto copied = copy_dir_recursive(extracted, skills_dir);
    if (copied) {
        fs::remove_all(aside, ec);
        return {};
    }
    // After a failed copy the partial folder is removed before the backup is renamed back. The
    // caller receives the copy's error, whether or not the restore succeeded.
    if (fs::exists(aside, ec)) {
        fs::remove_all(skills_dir, ec);
        fs::rename(aside, skills_dir, ec);
    }
    return copied;
}

} // namespace brindle::services::skill::archive

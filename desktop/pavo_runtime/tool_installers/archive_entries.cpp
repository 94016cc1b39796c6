/*
 * Reads a compressed tar once from front to back and collects the wanted files in memory, keyed by
 * the caller's own spelling of each name. Any read error discards everything collected so far.
 */
#include "pavo_runtime/tool_installers/archive_entries.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

#include "pavo_base/text.h"

namespace pavo_runtime::tool_installers {

std::map<std::string, std::string> read_named_entries(const std::filesystem::path& path,
                                                      const std::vector<std::string>& names) {
    std::map<std::string, std::string> wanted; // folded -> asked
    // Names that differ only in case share one slot, and the last one asked for supplies the key.
    for (const std::string& n : names) wanted[pavo_base::casefold(n)] = n;
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 1 << 20) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a.get()));
    std::map<std::string, std::string> out;
    archive_entry* entry = nullptr;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        const char* raw = archive_entry_pathname(entry);
        std::string stored = raw ? raw : "";
        while (!stored.empty() && stored.back() == '/') stored.pop_back();
        // For example, pkg/bin/Tool gives Tool, which is then matched without regard to case.
        std::string last =
            stored.substr(stored.find_last_of('/') == std::string::npos ? 0 : stored.find_last_of('/') + 1);
        auto it = wanted.find(pavo_base::casefold(last));
        if (it == wanted.end() || archive_entry_filetype(entry) == AE_IFDIR) continue;
        // A tar hard link can be reported as a regular file, so the file type alone would let it
        // through.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry))
            throw std::runtime_error("压缩包中的 " + it->second + " 是链接，已拒绝");
        std::string data;
        char buffer[65536];
        la_ssize_t n = 0;
        while ((n = archive_read_data(a.get(), buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
        if (n < 0) throw std::runtime_error(archive_error_string(a.get()));
        out[it->second] = std::move(data);
    }
    // The loop ends on any status but OK, so only a true end of archive counts as success and a
    // truncated one throws.
    if (rc != ARCHIVE_EOF) throw std::runtime_error(archive_error_string(a.get()));
    return out;
}

} // namespace pavo_runtime::tool_installers

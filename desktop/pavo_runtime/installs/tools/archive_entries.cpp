/*
 * Passes the caller's path and names to the shared archive reader, adding the per-entry size limit
 * and the message for an archive it refuses.
 */
#include "pavo_runtime/installs/tools/archive_entries.h"

#include "pavo_download/extract.h"

namespace pavo_runtime::installs::tools {

std::map<std::string, std::string> read_named_entries(const std::filesystem::path& path,
                                                      const std::vector<std::string>& names) {
    return pavo_download::read_named_entries(path, names, MAX_NAMED_ENTRY_BYTES,
                                             "压缩包中的文件过大或条目过多，已拒绝。");
}

} // namespace pavo_runtime::installs::tools

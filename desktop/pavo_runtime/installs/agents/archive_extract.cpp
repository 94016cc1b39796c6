/*
 * Hands archives to the extractor of pavo_download and turns its ArchiveError into InstallError,
 * the failure type of the installs. Both extract functions pass their call through
 * as_install_error, and the messages argument selects the refusal texts.
 */
#include "pavo_runtime/installs/agents/archive_extract.h"

#include "pavo_runtime/installs/agents/install_layout.h"

namespace pavo_runtime::installs::agents {

namespace fs = std::filesystem;

namespace {

// Runs an extraction; a refused archive fails the install with the archive's text.
template <class Extract>
void as_install_error(const Extract& extract) {
    // Only ArchiveError is translated; another exception, such as a file system error, passes
    // through with its own type.
    try {
        extract();
    } catch (const pavo_download::ArchiveError& e) {
        throw InstallError(e.what());
    }
}

} // namespace

const ArchiveMessages& general_archive_messages() {
    return pavo_download::general_archive_messages();
}

const ArchiveMessages& python_archive_messages() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid for callers that hold on to it.
    static const ArchiveMessages m{"Python 运行时压缩包包含不安全路径。", "Python 运行时压缩包包含链接，已拒绝解压。",
                                   "Python 运行时压缩包为空。", "Python 运行时压缩包内容过大或文件过多，已拒绝解压。",
                                   false};
    return m;
}

void safe_extract_zip(const fs::path& zip_path, const fs::path& destination, const ArchiveMessages& messages,
                      const ExtractLimits& limits) {
    as_install_error([&] { pavo_download::extract_zip(zip_path, destination, messages, limits); });
}

void safe_extract_tar(const fs::path& archive_path, const fs::path& destination, const ArchiveMessages& messages,
                      const ExtractLimits& limits) {
    as_install_error([&] { pavo_download::extract_tar(archive_path, destination, messages, limits); });
}

} // namespace pavo_runtime::installs::agents

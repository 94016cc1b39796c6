/*
 * Checks an installed source tree for the API names the program relies on, and rewrites one
 * function of the community installer. Both work on exact text: the installer is first normalised
 * to LF without a byte-order mark so that the expected function can be compared byte for byte.
 * Every check runs before the write, so a refused installer stays unchanged on disk.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_source.h"

#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/install_layout.h"

namespace pavo_runtime::installs::agents::hermes {

namespace fs = std::filesystem;

namespace {

// Compared byte for byte with the installer's text, so spacing, quotes and line breaks here must
// equal those of the published function.
constexpr std::string_view kSyncEnvPath =
    "function Sync-EnvPath {\n"
    "    $env:Path = [Environment]::GetEnvironmentVariable(\"Path\", \"User\") + \";\" + "
    "[Environment]::GetEnvironmentVariable(\"Path\", \"Machine\")\n"
    "}";

// Private runtimes first (PAVO_HERMES_RUNTIME_PATHS, else the private Git),
// then the registry PATH the installer reads.
constexpr std::string_view kPatchedSyncEnvPath =
    "function Sync-EnvPath {\n"
    "    $registryPath = [Environment]::GetEnvironmentVariable(\"Path\", \"User\") + \";\" + "
    "[Environment]::GetEnvironmentVariable(\"Path\", \"Machine\")\n"
    "    # PAVO-HERMES-PRIVATE-GIT-PATH-V1\n"
    "    if ($env:PAVO_HERMES_RUNTIME_PATHS) {\n"
    "        $env:Path = $env:PAVO_HERMES_RUNTIME_PATHS + \";\" + $registryPath\n"
    "    } elseif ($env:PAVO_HERMES_GIT_PATHS) {\n"
    "        $env:Path = $env:PAVO_HERMES_GIT_PATHS + \";\" + $registryPath\n"
    "    } else {\n"
    "        $env:Path = $registryPath\n"
    "    }\n"
    "}";

std::string read_bytes(const fs::path& file) {
    auto bytes = pavo_base::read_file_bytes(file);
    if (!bytes) throw InstallError("无法读取文件：" + file.string() + "（" + bytes.error().message() + "）");
    return std::move(*bytes);
}

// UTF-8 text with one leading byte-order mark dropped and CR LF / CR read as LF.
std::string read_lf_text(const fs::path& file) {
    std::string bytes = read_bytes(file);
    if (pavo_base::has_utf8_bom(bytes)) bytes.erase(0, 3);
    if (!pavo_base::is_valid_utf8(bytes)) throw InstallError("文件不是有效的 UTF-8 文本：" + file.string());
    return pavo_base::lf_newlines(bytes);
}

// Counts matches that do not overlap. `needle` must not be empty, since the search would then
// never move forward.
std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

} // namespace

void validate_hermes_source_contract(const fs::path& install_dir) {
    const fs::path server = install_dir / HERMES_API_SERVER_FILE;
    std::error_code ec;
    if (!fs::is_regular_file(server, ec))
        throw InstallError(std::string("Hermes 镜像版本与 Pavo 不兼容：缺少 ") + HERMES_API_SERVER_FILE + "。");
    const std::string text = read_bytes(server);
    if (!pavo_base::is_valid_utf8(text)) throw InstallError("Hermes API 服务源码不是有效的 UTF-8 文本。");
    std::string missing;
    for (const char* capability : {"run_submission", "run_stop"})
        if (text.find(capability) == std::string::npos)
            missing += (missing.empty() ? "" : "、") + std::string(capability);
    if (!missing.empty()) throw InstallError("Hermes 镜像版本与 Pavo 不兼容：缺少 Runs API 能力 " + missing + "。");
}

void patch_hermes_community_installer(const fs::path& installer) {
    std::string text = read_lf_text(installer);
    if (text.find(HERMES_PATH_PATCH_MARKER) == std::string::npos) {
        // Zero copies means the function has changed, and with two it would be unclear which one
        // takes effect; neither case is patched.
        if (occurrences(text, kSyncEnvPath) != 1)
            throw InstallError("Hermes 中文社区安装器 PATH 结构已变化，无法安全注入私有 Git。");
        text.replace(text.find(kSyncEnvPath), kSyncEnvPath.size(), kPatchedSyncEnvPath);
    }
    // Also reached when the marker was already there, so such a file is still rewritten in its
    // normalised form.
    pavo_base::atomic_write_file(installer, text);
}

} // namespace pavo_runtime::installs::agents::hermes

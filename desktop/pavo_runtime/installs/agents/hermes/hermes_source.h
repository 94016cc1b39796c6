// The pinned Hermes source and the checks around it: the Runs API contract of
// the installed API server, and the community installer's patch that keeps
// the program's private runtimes first on the PATH its stages rebuild.
#pragma once

#include <filesystem>

namespace pavo_runtime::installs::agents::hermes {

// The API server every Hermes source tree holds, relative to its root.
inline constexpr const char* HERMES_API_SERVER_FILE = "gateway/platforms/api_server.py";
// The comment that marks an installer as patched.
inline constexpr const char* HERMES_PATH_PATCH_MARKER = "PAVO-HERMES-PRIVATE-GIT-PATH-V1";

// Throws InstallError when the API server is missing or names neither
// "run_submission" nor "run_stop" (plain text search, comments count).
void validate_hermes_source_contract(const std::filesystem::path& install_dir);

// Rewrites the installer's Sync-EnvPath in place (UTF-8, LF line breaks, no
// byte-order mark). An installer that already carries the marker keeps its
// text; one without exactly one copy of the expected function is refused
// ("…PATH 结构已变化…") and left as it was.
void patch_hermes_community_installer(const std::filesystem::path& installer);

} // namespace pavo_runtime::installs::agents::hermes

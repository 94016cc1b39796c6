// Where the tool installers download from and the digests they check: the
// settings file <data dir>/settings/tool_installers.json, whose members
// override the defaults below. A digest has no default: an installer whose
// digest is not set refuses to download, with a message that says so.
#pragma once

#include <string>

namespace pavo_runtime::installs::tools {

struct ToolSettings {
    // The uv project's release downloads (ends in "/releases/download/").
    std::string uv_release_base = "https://github.com/astral-sh/uv/releases/download/";
    // SHA-256 of the pinned uv archive (uv-x86_64-unknown-linux-gnu.tar.gz).
    std::string uv_archive_sha256;
    // The GitHub REST API, the web host and the repository of the FFmpeg builds.
    std::string github_api = "https://api.github.com";
    std::string github_web = "https://github.com";
    std::string ffmpeg_repo = "BtbN/FFmpeg-Builds";
    // The owner of the official agent-browser repository (<owner>/agent-browser).
    std::string agent_browser_owner = "vercel-labs";
};

// Read afresh at every call; a missing or unreadable file gives the defaults.
ToolSettings tool_settings();

} // namespace pavo_runtime::installs::tools

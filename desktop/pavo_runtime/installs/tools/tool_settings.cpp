/*
 * Starts from the built-in defaults and lays over them whatever usable texts the settings file
 * holds, member by member.
 */
#include "pavo_runtime/installs/tools/tool_settings.h"

#include "pavo_base/atomic_file.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"

namespace pavo_runtime::installs::tools {

ToolSettings tool_settings() {
    ToolSettings s;
    auto bytes = pavo_base::read_file_bytes(pavo_data::PavoDataPaths::defaults().settings / "tool_installers.json");
    if (!bytes) return s;
    auto parsed = pavo_base::parse_json(*bytes, {.skip_bom = true});
    if (!parsed || !parsed->is_dict()) return s;
    // A member counts only as a string with something besides whitespace, and is stored stripped.
    // A number, a null or "  " leaves the default of that member alone and does not disturb the
    // others.
    auto text = [&](std::string_view key, std::string& into) {
        pavo_base::Value v = parsed->get(key);
        if (v.is_string() && !pavo_base::strip(v.as_string()).empty()) into = pavo_base::strip(v.as_string());
    };
    text("uv_release_base", s.uv_release_base);
    text("uv_archive_sha256", s.uv_archive_sha256);
    text("github_api", s.github_api);
    text("github_web", s.github_web);
    text("ffmpeg_repo", s.ffmpeg_repo);
    text("agent_browser_owner", s.agent_browser_owner);
    return s;
}

} // namespace pavo_runtime::installs::tools

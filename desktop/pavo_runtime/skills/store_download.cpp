/*
 * Routes one skill to its download by kind and adds a tool installer for two of them. The agent
 * browser skill and the Blender skill first go through download_skill_from_git, and their
 * installer runs once that succeeds; a refusal from the Git step is handed back as it is. Other
 * skills take the external asset path when their download_url is not blank, and otherwise go to
 * Git.
 */
#include "pavo_runtime/skills/store_download.h"

#include <exception>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/codex_route/codex_route.h"
#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/skills/store_asset.h"
#include "pavo_runtime/skills/store_catalog.h"

namespace pavo_runtime::skills {

using pavo_base::Dict;

DownloadResult download_skill(const StoreSettings& store, const Dict& skill, const LineCallback& on_line, bool update,
                              const RunWatch& stop) {
    const ToolInstallers tools = tool_installers();
    if (is_agent_browser_skill(skill)) {
        DownloadResult git = download_skill_from_git(store, skill, on_line, update, stop);
        // An already installed folder also counts as success here, so choosing the skill again
        // still runs the tool installer below.
        if (!git.first) return git;
        if (!tools.browser) throw pavo_base::RuntimeError("浏览器控制工具安装器不可用");
        tools.browser(on_line);
        return {true, "浏览器控制已安装，可选择"};
    }
    if (is_blender_mcp_skill(skill)) {
        DownloadResult git = download_skill_from_git(store, skill, on_line, update, stop);
        if (!git.first) return git;
        if (!tools.blender) throw pavo_base::RuntimeError("Blender MCP 工具安装器不可用");
        tools.blender(on_line);
        // The new MCP server belongs in every conversation's configuration,
        // the background ones' too: each route is written again at its next
        // preparation.
        for (const auto& state : pavo_runtime::core::live_states()) {
            // Caught per conversation, so one failing state does not keep the rest from being
            // invalidated.
            try {
                pavo_runtime::codex_route::invalidate_codex_config(*state);
            } catch (const std::exception& caught) {
                // The next Codex start writes the configuration afresh.
                pavo_base::drop_error(caught, "the next Codex start writes its configuration");
            }
        }
        return {true, "Blender Skill 与 MCP 工具已下载；请在 Blender 中手动安装并启用 addon.py"};
    }
    if (!pavo_base::strip(pavo_base::text_form(skill.get("download_url"))).empty())
        return download_external_asset(store, skill, on_line, update);
    return download_skill_from_git(store, skill, on_line, update, stop);
}

} // namespace pavo_runtime::skills

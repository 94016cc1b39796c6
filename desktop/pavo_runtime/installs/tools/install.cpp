/*
 * Registers callbacks with the skill store, the Codex route and the child-process environment,
 * through which they reach the Blender and browser runtimes. Registering installs nothing and
 * checks nothing; that work runs when a holder calls its callback.
 */
#include "pavo_runtime/installs/tools/install.h"

#include "pavo_runtime/skills/store_install.h"
#include "pavo_runtime/codex_route/blender_server.h"
#include "pavo_runtime/core/child_environment.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/installs/tools/blender_runtime.h"
#include "pavo_runtime/installs/tools/browser_runtime.h"

namespace pavo_runtime::installs::tools {
using namespace pavo_runtime::core;

void install_tool_installers() {
    skills::ToolInstallers installers;
    installers.blender = [](const skills::LineCallback& on_line) {
        installs::tools::blender_runtime::install(on_line);
    };
    installers.browser = [](const skills::LineCallback& on_line) {
        installs::tools::browser_runtime::install(on_line);
    };
    skills::set_tool_installers(std::move(installers));
    skills::set_browser_ready_check([] { return installs::tools::browser_runtime::is_ready(); });
    // The Codex agent gets the Blender MCP server once its tools are ready.
    codex_route::set_blender_server_lookup([]() -> std::optional<std::filesystem::path> {
        // The paths and the readiness are worked out at each lookup, so tools installed after this
        // registration are found without registering again. nullopt means "not ready"; a path is
        // given only once the check on these same paths has passed.
        const auto paths = installs::tools::blender_runtime::runtime_paths();
        if (!installs::tools::blender_runtime::is_ready(paths)) return std::nullopt;
        return paths.server_executable;
    });
    // Every agent child finds a ready agent browser on its PATH.
    set_child_environment_step(installs::tools::browser_runtime::augment_entries);
}

} // namespace pavo_runtime::installs::tools

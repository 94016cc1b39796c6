#include "pavo_runtime/installs/agents/start_check.h"

#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/install_layout.h"

namespace pavo_runtime::installs::agents {

namespace fs = std::filesystem;

std::string validate_agent_binary(std::string_view agent_id, const fs::path& executable, double timeout_seconds,
                                  std::optional<std::vector<std::string>> env) {
    std::error_code ec;
    if (!fs::is_regular_file(executable, ec)) throw InstallError("安装后的 Agent 主程序不存在。");
    const AgentSpec* spec = find_agent_spec(agent_id);
    const std::string name = spec ? spec->display_name : std::string(agent_id);
    CapturedRun run;
    // OpenCode makes its cache, configuration, data and state folders at its
    // first start: the check gives it folders of its own, gone with the check,
    // so the user's home gets none (the adapter's server has its own as well).
    const fs::path scratch = agent_id == "opencode" ? agents_root() / "opencode" / (".check-" + random_hex8()) : "";
    struct Removed {
        const fs::path& path;
        ~Removed() {
            if (!path.empty()) remove_quietly(path);
        }
    } removed{scratch};
    try {
        if (!scratch.empty()) {
            fs::create_directories(scratch);
            auto own = xdg_folders_in(scratch);
            own.emplace_back("HOME", (scratch / "home").string());
            env = environment_with(own);
        }
        run = capture_output({executable.string(), "--version"}, env, timeout_seconds);
    } catch (const std::exception& e) {
        std::throw_with_nested(InstallError(name + " 启动校验失败：" + e.what()));
    }
    std::string output(pavo_base::strip(!run.out.empty() ? run.out : run.err));
    if (run.exit_code != 0) {
        if (output.empty()) throw InstallError(name + " 启动校验失败。");
        throw InstallError(name + " 启动校验失败：" + std::string(pavo_base::cp_slice(output, 0, 240)));
    }
    return output;
}

} // namespace pavo_runtime::installs::agents

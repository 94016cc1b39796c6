// The API server's dependency that the community installer's minimal mode
// leaves out: installed into the Hermes virtual environment with uv from the
// PyPI mirror, then proved by importing it in that environment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pavo_runtime::installs::agents {
class InstallJob;
}

namespace pavo_runtime::installs::agents::hermes {

// The requirements installed, in order ("aiohttp==3.14.1").
const std::vector<std::string>& hermes_pavo_dependencies();

// Runs after the stages (progress 0.982, "补齐 Hermes API 依赖"). uv is
// <home>/bin/uv, else the first "uv" on this program's PATH; the interpreter
// <install dir>/venv/bin/python. Raises InstallError
// ("Hermes 安装完成，但无法定位运行环境。", "Hermes API 依赖安装失败：\n…",
// "Hermes API 依赖校验进程无法启动。…", "Hermes API 依赖校验失败（Python 退出码 N）。…")
// or InstallCancelled; a failing check leaves a "hermes-aiohttp-*.json" record.
void ensure_hermes_pavo_dependencies(InstallJob& job, const std::filesystem::path& hermes_home,
                                     const std::filesystem::path& install_dir);

} // namespace pavo_runtime::installs::agents::hermes

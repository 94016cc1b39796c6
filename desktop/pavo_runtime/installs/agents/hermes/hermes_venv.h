// The Hermes virtual environment: <install dir>/venv, created by the private
// uv from exactly the managed Python 3.11 (never a Python found elsewhere),
// reused when its Python already answers as 3.11.
#pragma once

#include <filesystem>

namespace pavo_runtime::installs::agents {
class InstallJob;
}

namespace pavo_runtime::installs::agents::hermes {

// <install dir>/venv/bin/python and <install dir>/venv/bin/hermes.
std::filesystem::path hermes_venv_python(const std::filesystem::path& install_dir);
std::filesystem::path hermes_venv_executable(const std::filesystem::path& install_dir);

// Makes sure the environment exists and returns its Python (progress 0.49 to
// 0.58, status "创建 Hermes 独立环境"). The uv child is registered with the job
// (a cancel stops its group: InstallCancelled "Hermes 安装已取消。"). Raises
// InstallError when the managed Python or the new environment's Python does
// not answer as 3.11, or uv fails ("Hermes 独立环境创建失败：\n…").
std::filesystem::path ensure_hermes_venv(InstallJob& job, const std::filesystem::path& uv,
                                         const std::filesystem::path& python, const std::filesystem::path& hermes_home,
                                         const std::filesystem::path& install_dir);

} // namespace pavo_runtime::installs::agents::hermes

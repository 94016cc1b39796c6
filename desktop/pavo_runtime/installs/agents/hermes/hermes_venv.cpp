/*
 * Builds or reuses the virtual environment Hermes runs in and returns the path of its Python. The
 * managed Python is probed first, then a Python already in the environment; if that one answers as
 * 3.11, the work ends there. Otherwise the folder is cleared, uv runs as a child of the job, and
 * the new Python is probed before its path is returned. The probes and the uv run share one
 * environment list, so the interpreter is tested under the settings uv gets.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_venv.h"

#include <deque>

#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/hermes/hermes_environment.h"
#include "pavo_runtime/installs/agents/hermes/hermes_probe.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_security/redaction.h"

namespace pavo_runtime::installs::agents::hermes {

namespace fs = std::filesystem;
using pavo_base::Dict;

namespace {

constexpr const char* kStatus = "创建 Hermes 独立环境";

// The uv environment: the isolated one, held to exactly the managed Python.
std::vector<std::string> uv_environment(const fs::path& home, const fs::path& python) {
    std::vector<std::string> env = isolated_hermes_python_env({}, home);
    // Inherited entries for these names go first, so the values pushed below are the sole ones;
    // with a name listed twice, the reader would decide which counts. The "=" belongs to the
    // match: "UV_PYTHON=" must not also catch "UV_PYTHON_DOWNLOADS=". The names not pushed again
    // below stay unset.
    std::erase_if(env, [](const std::string& entry) {
        for (std::string_view name : {"UV_MANAGED_PYTHON=", "UV_NO_MANAGED_PYTHON=", "UV_PYTHON=",
                                      "UV_PYTHON_INSTALL_DIR=", "UV_PYTHON_INSTALL_MIRROR=", "UV_PYTHON_DOWNLOADS=",
                                      "UV_SYSTEM_CERTS=", "UV_NO_CONFIG=", "PYTHONUTF8=", "PYTHONIOENCODING="})
            if (entry.starts_with(name)) return true;
        return false;
    });
    env.push_back("UV_PYTHON=" + python.string());
    env.push_back("UV_PYTHON_DOWNLOADS=never");
    env.push_back("UV_SYSTEM_CERTS=1");
    env.push_back("UV_NO_CONFIG=1");
    env.push_back("PYTHONUTF8=1");
    env.push_back("PYTHONIOENCODING=utf-8");
    return env;
}

// The probe's error output, else its output, else `fallback`.
std::string probe_detail(const Dict& probe, const fs::path& fallback) {
    std::string text = member_text(probe, "stderr");
    if (text.empty()) text = member_text(probe, "stdout");
    return text.empty() ? fallback.string() : text;
}

} // namespace

fs::path hermes_venv_python(const fs::path& install_dir) {
    return install_dir / "venv" / "bin" / "python";
}

fs::path hermes_venv_executable(const fs::path& install_dir) {
    return install_dir / "venv" / "bin" / "hermes";
}

fs::path ensure_hermes_venv(InstallJob& job, const fs::path& uv, const fs::path& python, const fs::path& hermes_home,
                            const fs::path& install_dir) {
    const fs::path venv_dir = install_dir / "venv";
    const fs::path venv_python = hermes_venv_python(install_dir);
    const std::vector<std::string> env = uv_environment(hermes_home, python);

    // Checked before the existing folder is touched, so a broken managed Python ends the run with
    // the old environment still in place.
    const Dict managed = run_environment_probe({python.string(), "--version"}, env);
    if (!python_311_ready({managed}))
        throw InstallError("Hermes 独立环境创建前，Pavo 管理的 Python 3.11 校验失败：" + probe_detail(managed, python));

    std::error_code ec;
    // Follows symbolic links: a venv Python whose target is gone counts as missing and leads to a
    // rebuild.
    if (fs::is_regular_file(venv_python, ec)) {
        const Dict present = run_environment_probe({venv_python.string(), "--version"}, env);
        if (python_311_ready({present})) {
            const std::string out = member_text(present, "stdout");
            job.progress(0.58, kStatus, out.empty() ? "独立环境已就绪" : out);
            return venv_python;
        }
    }
    // Whatever is left of an environment that did not answer goes first, so uv starts without its
    // remains. An error here is not raised, whereas create_directories on the next line throws.
    fs::remove_all(venv_dir, ec);
    fs::create_directories(install_dir);

    job.progress(0.49, kStatus, "正在使用 Pavo 管理的 Python 3.11…");
    std::deque<std::string> kept;
    const int code = run_job_child(job, {uv.string(), "venv", venv_dir.string(), "--python", python.string()}, env,
                                   [&](const std::string& raw) {
                                       const std::string_view trimmed = pavo_base::strip(raw);
                                       if (trimmed.empty()) return;
                                       // Redacted before the line is stored or shortened, because
                                       // both the dialog and the error text below are fed from it,
                                       // and a secret cut in half might no longer be recognised.
                                       const std::string line = pavo_security::redact_sensitive_text(trimmed);
                                       kept.push_back(line);
                                       // Bounds the memory of a talkative child; the error message
                                       // takes just the last 6 lines.
                                       if (kept.size() > 100) kept.pop_front();
                                       job.progress(0.54, kStatus, std::string(pavo_base::cp_slice(line, 0, 180)));
                                   });
    // Has to come before the exit code check: a cancel kills the child, and its exit status would
    // otherwise be reported as a failed creation.
    if (job.cancelled()) throw InstallCancelled("Hermes 安装已取消。");
    if (code != 0) {
        std::string detail = last_lines(kept, 6);
        if (detail.empty()) detail = "uv venv 退出码 " + std::to_string(code);
        throw InstallError("Hermes 独立环境创建失败：\n" + detail);
    }
    // Exit code 0 is not taken as proof; the interpreter itself must start and answer as 3.11.
    const Dict created = run_environment_probe({venv_python.string(), "--version"}, env);
    if (!python_311_ready({created}))
        throw InstallError("Hermes 独立环境创建完成，但 venv Python 校验失败：" + probe_detail(created, venv_python));
    const std::string out = member_text(created, "stdout");
    job.progress(0.58, kStatus, out.empty() ? "完成" : out);
    return venv_python;
}

} // namespace pavo_runtime::installs::agents::hermes

/*
 * Installs the pinned extra packages into the Hermes virtual environment and then proves them with
 * a separate Python process. ensure_hermes_pavo_dependencies finds uv and the interpreter and
 * builds one isolated environment that the install and the check share, so both see the same
 * settings. The output of uv feeds the progress display and, on failure, the error text. When the
 * check fails, a diagnostic record is written and its path put into the error.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_api_deps.h"

#include <deque>

#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/child_runner.h"
#include "pavo_runtime/installs/agents/hermes/hermes_diagnostics.h"
#include "pavo_runtime/installs/agents/hermes/hermes_environment.h"
#include "pavo_runtime/installs/agents/hermes/hermes_stages.h"
#include "pavo_runtime/installs/agents/hermes/hermes_venv.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/install_settings.h"
#include "pavo_security/redaction.h"

namespace pavo_runtime::installs::agents::hermes {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;

namespace {

// A failed import makes Python exit with a code other than 0, and that code is the test; the
// printed version only ends up in the captured output.
constexpr const char* kImportCheck = "import aiohttp; print(aiohttp.__version__)";

// Of the check's environment, only the variables that decide which Python and
// index it used.
Dict recorded_environment(const std::vector<std::string>& env) {
    // A variable absent from env is left out instead of being stored empty, so the record tells
    // unset from empty.
    Dict out;
    for (const char* name : {"PYTHONHOME", "PYTHONPATH", "VIRTUAL_ENV", "CONDA_PREFIX", "UV_PYTHON",
                             "UV_PROJECT_ENVIRONMENT", "UV_DEFAULT_INDEX", "PYTHONNOUSERSITE", "PATH"})
        if (const auto v = env_entry(env, name)) out.set(name, *v);
    return out;
}

void install_dependencies(InstallJob& job, const fs::path& uv, const fs::path& python,
                          const std::vector<std::string>& env) {
    // Naming the interpreter makes uv install into that virtual environment without its being
    // activated.
    std::vector<std::string> args{uv.string(),
                                  "pip",
                                  "install",
                                  "--python",
                                  python.string(),
                                  "--default-index",
                                  mirror_settings().hermes_pypi_mirror};
    for (const std::string& dependency : hermes_pavo_dependencies()) args.push_back(dependency);
    std::deque<std::string> lines;
    const int code = run_job_child(job, args, env, [&](const std::string& raw) {
        const std::string_view trimmed = pavo_base::strip(raw);
        if (trimmed.empty()) return;
        // Redacted before it is kept or shown, so the progress text and the error detail both
        // carry the redacted form.
        const std::string line = pavo_security::redact_sensitive_text(trimmed);
        lines.push_back(line);
        // Bounds the memory for a talkative uv; the error text below needs only the last 4 lines.
        if (lines.size() > 400) lines.pop_front();
        job.progress(0.982, "补齐 Hermes API 依赖", std::string(pavo_base::cp_slice(line, 0, 180)));
    });
    // A cancel that stopped a silent uv is a cancel, not a failed install.
    if (job.cancelled()) throw InstallCancelled("Hermes 安装已取消。");
    if (code == 0) return;
    std::string detail = last_lines(lines, 4);
    // A silent failure still gets a reason: exit code 2 without output reads "uv 退出码 2".
    if (detail.empty()) detail = "uv 退出码 " + std::to_string(code);
    throw InstallError("Hermes API 依赖安装失败：\n" + detail);
}

} // namespace

const std::vector<std::string>& hermes_pavo_dependencies() {
    static const std::vector<std::string> dependencies{"aiohttp==3.14.1"};
    return dependencies;
}

void ensure_hermes_pavo_dependencies(InstallJob& job, const fs::path& hermes_home, const fs::path& install_dir) {
    fs::path uv = hermes_home / "bin" / "uv";
    // The uv in the Hermes home goes first. When PATH has none either, the path becomes empty,
    // which the test below turns into an InstallError.
    if (!is_program(uv)) uv = program_on_path("uv").value_or(fs::path());
    const fs::path python = hermes_venv_python(install_dir);
    // With an error code, a path that cannot be examined counts as missing instead of raising a
    // file system error.
    std::error_code ec;
    if (uv.empty() || !fs::is_regular_file(python, ec)) throw InstallError("Hermes 安装完成，但无法定位运行环境。");
    // UV_NO_CONFIG keeps uv from reading configuration files, so an index set in one of them
    // cannot replace the mirror given here.
    const std::vector<std::string> env = isolated_hermes_python_env(
        {{"UV_DEFAULT_INDEX", mirror_settings().hermes_pypi_mirror}, {"UV_SYSTEM_CERTS", "1"}, {"UV_NO_CONFIG", "1"}},
        hermes_home);
    install_dependencies(job, uv, python, env);

    const std::vector<std::string> check{python.string(), "-c", kImportCheck};
    // Put together before the run, so a check that never starts can be recorded as well; each
    // outcome below adds its own fields.
    Dict diagnostic{{"check", "hermes-aiohttp-import"},
                    {"created_at", diagnostic_created_at()},
                    {"python", python.string()},
                    {"python_exists", fs::is_regular_file(python, ec)},
                    {"install_dir", install_dir.string()},
                    {"command", List{check[0], check[1], check[2]}},
                    {"environment", recorded_environment(env)}};
    CapturedRun run;
    try {
        run = capture_output(check, env, 20.0);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        // capture_output throws InstallTimeout for an overrun and a plain InstallError for a
        // failed start. The record holds these two fixed names, not C++ type names.
        const std::string type = dynamic_cast<const InstallTimeout*>(&e) ? "ProcessTimeout" : "ProcessStartError";
        diagnostic.set("exception_type", type);
        diagnostic.set("exception", pavo_security::redact_sensitive_text(message));
        const fs::path log = write_hermes_dependency_diagnostic(diagnostic);
        throw InstallError("Hermes API 依赖校验进程无法启动。\n异常：" + type + ": " + message + "\n完整日志：" +
                           log.string());
    }
    diagnostic.set("return_code", run.exit_code);
    diagnostic.set("stdout", pavo_security::redact_sensitive_text(run.out));
    diagnostic.set("stderr", pavo_security::redact_sensitive_text(run.err));
    // A passing check returns before the record is written, so it leaves no file behind.
    if (run.exit_code == 0) return;
    const fs::path log = write_hermes_dependency_diagnostic(diagnostic);
    // The detail comes from standard error, then from standard output, and last from a fixed
    // sentence, so the message never has an empty reason.
    std::string detail(pavo_base::strip(run.err));
    if (detail.empty()) detail = std::string(pavo_base::strip(run.out));
    // A negative start counts from the end: of 800 characters the last 500 stay. A Python
    // traceback names its exception at the end, so that part is the one to keep.
    if (pavo_base::cp_length(detail) > 500) detail = std::string(pavo_base::cp_slice(detail, -500));
    if (detail.empty()) detail = "Python 没有返回错误文字。";
    throw InstallError("Hermes API 依赖校验失败（Python 退出码 " + std::to_string(run.exit_code) + "）。\n错误：" +
                       detail + "\n完整日志：" + log.string());
}

} // namespace pavo_runtime::installs::agents::hermes

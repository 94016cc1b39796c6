#include "pavo_runtime/installs/agents/hermes/hermes_stages.h"

#include <fnmatch.h>

#include <cstdlib>
#include <functional>

#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/hermes/hermes_diagnostics.h"
#include "pavo_runtime/installs/agents/hermes/hermes_environment.h"
#include "pavo_runtime/installs/agents/hermes/hermes_probe.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/install_settings.h"

namespace pavo_runtime::installs::agents::hermes {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;

const std::vector<HermesStage>& hermes_pipeline_stages() {
    static const std::vector<HermesStage> stages{{"dependencies", "安装 Hermes 依赖", 0.58, 0.88},
                                                 {"config-templates", "写入 Hermes 配置模板", 0.88, 0.94},
                                                 {"bootstrap-marker", "完成 Hermes 安装", 0.94, 0.98}};
    return stages;
}

std::string hermes_stage_shell_setting() {
    const char* v = std::getenv("PAVO_HERMES_STAGE_SHELL");
    const std::string text(pavo_base::strip(v ? v : ""));
    return text.empty() ? "pwsh" : text;
}

std::string hermes_stage_shell_missing_message(const std::string& shell) {
    return "Hermes 安装阶段需要 PowerShell，但没有找到可运行的解释器：" + shell +
           "\n请安装 PowerShell（pwsh），或用环境变量 PAVO_HERMES_STAGE_SHELL 指定解释器。";
}

std::optional<fs::path> program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        const fs::path p = fs::path(dir.empty() ? "." : dir) / name;
        if (is_program(p)) return fs::absolute(p);
    }
    return std::nullopt;
}

bool hermes_stage_shell_available() {
    try {
        resolve_hermes_stage_shell();
        return true;
    } catch (const InstallError&) {
        return false;
    }
}

fs::path resolve_hermes_stage_shell() {
    const std::string shell = hermes_stage_shell_setting();
    if (shell.find('/') == std::string::npos) {
        if (auto found = program_on_path(shell)) return *found;
    } else if (const fs::path p = fs::absolute(shell); is_program(p)) {
        return p;
    }
    throw InstallError(hermes_stage_shell_missing_message(shell));
}

std::vector<std::string> hermes_stage_command(const fs::path& shell, const fs::path& installer,
                                              const std::string& stage, const fs::path& hermes_home,
                                              const fs::path& install_dir, const std::string& mirror_commit) {
    return {shell.string(),
            "-NoProfile",
            "-ExecutionPolicy",
            "Bypass",
            "-File",
            installer.string(),
            "-Stage",
            stage,
            "-Json",
            "-NonInteractive",
            "-SkipSetup",
            "-HermesHome",
            hermes_home.string(),
            "-InstallDir",
            install_dir.string(),
            "-Commit",
            mirror_commit};
}

std::vector<std::string> hermes_stage_environment(const fs::path& hermes_home, const std::string& mirror_commit) {
    const MirrorSettings& mirrors = mirror_settings();
    return isolated_hermes_python_env({{"HERMES_HOME", hermes_home.string()},
                                       {"UV_INSTALL_DIR", (hermes_home / "bin").string()},
                                       {"UV_CACHE_DIR", (hermes_home / "cache" / "uv").string()},
                                       {"UV_PYTHON_INSTALL_DIR", (hermes_home / "python").string()},
                                       {"PIP_CACHE_DIR", (hermes_home / "cache" / "pip").string()},
                                       {"PLAYWRIGHT_BROWSERS_PATH", (hermes_home / "browsers").string()},
                                       {"PAVO_HERMES_EXPECTED_MIRROR_COMMIT", mirror_commit},
                                       {"HERMES_PIP_INDEX_URL", mirrors.hermes_pypi_mirror},
                                       {"UV_DEFAULT_INDEX", mirrors.hermes_pypi_mirror},
                                       {"UV_MANAGED_PYTHON", "1"},
                                       {"UV_PYTHON_DOWNLOADS", "automatic"},
                                       {"UV_PYTHON_INSTALL_MIRROR", mirrors.hermes_python_mirror},
                                       {"UV_SYSTEM_CERTS", "1"},
                                       {"UV_NO_CONFIG", "1"},
                                       {"PYTHONUTF8", "1"},
                                       {"PYTHONIOENCODING", "utf-8"}},
                                      hermes_home);
}

namespace {

// Files below `root` whose path relative to it passes `match`, in the order
// of the folder walk.
std::vector<fs::path> matches_below(const fs::path& root, const std::function<bool(const std::string&)>& match) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it.depth() > 12) it.disable_recursion_pending();
        if (it->is_regular_file(ec) && match(it->path().lexically_relative(root).string())) out.push_back(it->path());
    }
    return out;
}

// "**/<tail>": `tail` as the last components, at any depth.
std::function<bool(const std::string&)> at_any_depth(const std::string& tail) {
    return [tail](const std::string& rel) { return rel == tail || rel.ends_with("/" + tail); };
}

std::function<bool(const std::string&)> glob(const std::string& pattern) {
    return [pattern](const std::string& rel) { return ::fnmatch(pattern.c_str(), rel.c_str(), FNM_PATHNAME) == 0; };
}

List probes_of(const std::vector<fs::path>& candidates, const std::vector<std::string>& env, std::vector<Dict>& kept) {
    List out;
    for (const fs::path& file : unique_existing_files(candidates)) {
        Dict probe = run_environment_probe({file.string(), "--version"}, env);
        kept.push_back(probe);
        out.push_back(probe);
    }
    return out;
}

void append(std::vector<fs::path>& to, const std::vector<fs::path>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// One round of probes; the snapshot without "attempt".
std::pair<bool, Dict> probe_round(const std::string& stage, const fs::path& home, const std::vector<std::string>& env) {
    if (stage == "python") {
        const fs::path root = home / "python";
        std::vector<fs::path> candidates{root / "bin" / "python3"};
        append(candidates, matches_below(root, glob("cpython-3.11*-linux-*/bin/python3")));
        append(candidates, matches_below(root, at_any_depth("bin/python3")));
        std::vector<Dict> probes;
        const List listed = probes_of(candidates, env, probes);
        const bool ok = python_311_ready(probes);
        return {ok, Dict{{"python_probes", listed}, {"ok", ok}}};
    }
    const fs::path root = home / "git";
    std::vector<fs::path> git{root / "cmd" / "git", root / "bin" / "git"};
    std::vector<fs::path> bash{root / "bin" / "bash", root / "usr" / "bin" / "bash"};
    if (const auto v = env_entry(env, "PAVO_HERMES_GIT_PATH"); v && !v->empty()) git.emplace_back(*v);
    if (const auto v = env_entry(env, "HERMES_GIT_BASH_PATH"); v && !v->empty()) bash.emplace_back(*v);
    append(git, matches_below(root, at_any_depth("git")));
    append(bash, matches_below(root, at_any_depth("bash")));
    std::vector<Dict> git_probes, bash_probes;
    const List git_listed = probes_of(git, env, git_probes);
    const List bash_listed = probes_of(bash, env, bash_probes);
    const bool ok = git_ready(git_probes, bash_probes);
    return {ok, Dict{{"git_probes", git_listed}, {"bash_probes", bash_listed}, {"ok", ok}}};
}

} // namespace

std::pair<bool, Dict> verify_hermes_stage_environment(InstallJob& job, const std::string& stage,
                                                      const fs::path& hermes_home, const std::vector<std::string>& env,
                                                      int attempts, double delay_seconds) {
    List history;
    const int rounds = std::max(1, attempts);
    for (int attempt = 1; attempt <= rounds; ++attempt) {
        job.check_cancelled();
        if (stage != "python" && stage != "git")
            return {false, Dict{{"stage", stage}, {"supported", false}, {"attempts", List{}}}};
        auto [ok, round] = probe_round(stage, hermes_home, env);
        Dict snapshot{{"attempt", attempt}};
        snapshot.update(round);
        history.push_back(snapshot);
        if (ok) return {true, Dict{{"stage", stage}, {"supported", true}, {"attempts", history}, {"ok", true}}};
        if (attempt < rounds) ::usleep(static_cast<useconds_t>(delay_seconds * attempt * 1e6));
    }
    return {false, Dict{{"stage", stage}, {"supported", true}, {"attempts", history}, {"ok", false}}};
}

} // namespace pavo_runtime::installs::agents::hermes

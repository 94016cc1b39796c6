/*
 * Drives a whole install from the script download to the published manifest. install_hermes fills
 * a Run with the script data and the folders, and guarded_steps then works through the tools, the
 * source and the installer stages, adding each tool and source record to the chain log. A
 * user-level variable is read before those steps and put back on the way out, whether they succeed
 * or fail. manifest_of needs the repository record that guarded_steps stores in the Run, so it can
 * only follow it.
 */
#include "pavo_runtime/installs/agents/hermes/hermes_pipeline.h"

#include <exception>

#include "pavo_base/atomic_file.h"
#include "pavo_base/text.h"
#include "pavo_runtime/installs/agents/hermes/hermes_api_deps.h"
#include "pavo_runtime/installs/agents/hermes/hermes_diagnostics.h"
#include "pavo_runtime/installs/agents/hermes/hermes_env_guard.h"
#include "pavo_runtime/installs/agents/hermes/hermes_environment.h"
#include "pavo_runtime/core/own_program.h"
#include "pavo_runtime/installs/agents/hermes/hermes_gateway.h"
#include "pavo_runtime/installs/agents/hermes/hermes_installer.h"
#include "pavo_runtime/installs/agents/hermes/hermes_pipeline_runtimes.h"
#include "pavo_runtime/installs/agents/hermes/hermes_source.h"
#include "pavo_runtime/installs/agents/hermes/hermes_stage_runner.h"
#include "pavo_runtime/installs/agents/hermes/hermes_stages.h"
#include "pavo_runtime/installs/agents/hermes/hermes_uv.h"
#include "pavo_runtime/installs/agents/hermes/hermes_venv.h"
#include "pavo_runtime/installs/agents/install_job.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "pavo_runtime/installs/agents/install_settings.h"
#include "pavo_runtime/installs/agents/start_check.h"
#include "pavo_runtime/installs/agents/hermes/hermes_names.h"

namespace pavo_runtime::installs::agents::hermes {
using namespace pavo_runtime::core;

namespace {

// Does not repeat the UTF-8 test, which download_hermes_installer made before it saved the script.
std::string installer_text(const fs::path& installer) {
    auto bytes = pavo_base::read_file_bytes(installer);
    if (!bytes) throw InstallError("无法读取 Hermes 安装器：" + bytes.error().message());
    std::string text = std::move(*bytes);
    if (pavo_base::has_utf8_bom(text)) text.erase(0, 3);
    return text;
}

// Compares resolved paths, so "/a/b/../c" equals "/a/c" when b is a plain folder, and a link
// equals its target. An empty text or a path that cannot be resolved counts as different.
bool same_folder(const std::string& a, const fs::path& b) {
    if (a.empty()) return false;
    std::error_code ec;
    const fs::path ra = fs::weakly_canonical(fs::absolute(a, ec), ec);
    if (ec) return false;
    const fs::path rb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ec && ra == rb;
}

// The executable the environment's install left: venv/bin/hermes, else the
// first regular file named "hermes" below the install folder.
std::optional<fs::path> locate_hermes(const fs::path& install_dir) {
    // The environment's own entry comes first because the walk below takes whichever match it
    // meets first, in no fixed order.
    const fs::path venv = hermes_venv_executable(install_dir);
    if (is_file(venv)) return venv;
    std::error_code ec;
    // The error code makes an unreadable folder end the walk without throwing; the caller then
    // sees nullopt and reports the missing executable.
    for (auto it = fs::recursive_directory_iterator(install_dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename() == "hermes" && it->is_regular_file(ec)) return it->path();
    return std::nullopt;
}

// State shared by the steps of one install. The job is only referenced and must outlive the Run;
// the folders have to be set before guarded_steps, and the repository record is empty until its
// source step is done.
struct Run {
    InstallJob& job;
    HermesInstaller installer;
    fs::path install_dir, hermes_home, downloads_dir;
    Dict repository;
};

// The tool and source steps and the stages; their records go into `chain`.
void guarded_steps(Run& run, Dict& chain) {
    List assets;
    // The list is stored again after each record, so a failure log shows what was finished: if
    // Node.js fails, the uv, Python and Git records are already there.
    auto keep = [&](const Value& record) {
        assets.push_back(record);
        chain.set("assets", assets);
    };
    InstallJob& job = run.job;
    // Comes first because its executable is needed to choose the Python build and later to create
    // the virtual environment.
    const HermesUv uv = ensure_hermes_uv(job, run.installer.script, run.hermes_home, run.downloads_dir);
    for (const Value& r : uv.records) keep(r);
    const auto [python, python_record] = ensure_hermes_python(job, uv.uv, run.hermes_home, run.downloads_dir);
    keep(python_record);
    keep(ensure_hermes_git(job, run.hermes_home).record);
    keep(ensure_hermes_node(job, run.hermes_home, run.downloads_dir, 0.29, 0.34).second);
    // The archive mirror's base address is read out of the installer script, so the script has to
    // be on disk and patched by now.
    run.repository =
        install_hermes_repository_archive(job, run.installer.mirror_version, run.installer.commit, run.install_dir,
                                          run.downloads_dir, hermes_mirror_base(installer_text(run.installer.script)));
    keep(run.repository);
    // Must follow the source step, which may delete and replace the whole install folder, and the
    // environment inside it would go too.
    ensure_hermes_venv(job, uv.uv, python, run.hermes_home, run.install_dir);
    for (const HermesStage& stage : hermes_pipeline_stages())
        run_hermes_stage(job, run.installer.script, stage.name, stage.title, stage.start, stage.end, run.hermes_home,
                         run.install_dir, run.installer.commit);
}

// Describes the install for both manifest files. The script address is the configured one, while
// the repository address is the one that delivered the archive, or null if the record has no text
// there.
Dict manifest_of(const Run& run, const fs::path& executable) {
    const std::string& commit = run.installer.commit;
    const Value final_url = run.repository.get("final_url");
    return Dict{{"agent_id", "hermes"},
                {"display_name", "Hermes"},
                {"version", run.installer.mirror_version},
                {"mirror_version", run.installer.mirror_version},
                {"mirror_commit", commit},
                {"install_dir", run.install_dir.string()},
                {"executable", executable.string()},
                {"data_dir", run.hermes_home.string()},
                {"source", "hermes-china-community-mirror"},
                {"source_url", mirror_settings().hermes_installer_url},
                {"repository_source_url", final_url.is_string() ? final_url : Value()},
                {"source_commit", commit},
                {"installed_at", unix_now()}};
}

} // namespace

Dict install_hermes(InstallJob& job) {
    // The installer's stages need their interpreter: say so before anything is downloaded.
    resolve_hermes_stage_shell();
    ensure_agent_directories();
    job.progress(0.01, "获取 Hermes 安装组件", "正在连接下载地址…");
    // The download has to come before the folders are set, because the install folder is named
    // after the commit found in the script.
    Run run{job, download_hermes_installer(job), {}, {}, {}, {}};
    // Patched once, before the steps below read the script or run its stages.
    patch_hermes_community_installer(run.installer.script);
    const fs::path agent_root = agents_root() / "hermes";
    const fs::path channel = agent_root / "cn";
    run.install_dir = channel / run.installer.commit.substr(0, 12);
    run.hermes_home = agent_data_root() / "hermes";
    fs::create_directories(run.hermes_home);
    fs::create_directories(channel);
    const auto active = read_installed_manifest("hermes");
    // Worked out before anything changes. When the same commit is installed again over the active
    // version, a failure must not delete the folder that is in use.
    const bool target_is_current = active && same_folder(member_text(*active, "install_dir"), run.install_dir);
    // Lies beside the script, so each release and commit keeps its own downloads.
    run.downloads_dir = run.installer.script.parent_path() / "assets";
    fs::create_directories(run.downloads_dir);

    // Starts with an empty asset list, so a failure in the first step still writes a complete log.
    Dict chain{{"check", "hermes-powershell-download-chain"},           {"created_at", diagnostic_created_at()},
               {"mirror_version", run.installer.mirror_version},        {"upstream_commit", run.installer.commit},
               {"gateway", pavo_runtime::core::own_program().string()}, {"assets", List{}}};
    const fs::path chain_log = agent_install_logs_root() / ("hermes-download-chain-" + log_stamp() + ".json");
    // Read before the guarded steps, so that the value from before the install can be put back on
    // every way out of them.
    const UserEnvironmentState saved = read_user_environment(HERMES_GUARDED_USER_VARIABLE);
    try {
        guarded_steps(run, chain);
        chain.set("ok", true);
        write_json_atomic(chain_log, chain);
    } catch (const std::exception& e) {
        chain.set("ok", false);
        chain.set("error_type", error_type_name(e));
        chain.set("error", std::string(e.what()));
        // If the log cannot be written, the variable is still restored and the write error is
        // passed on, because the usual message would name a log that is not there.
        try {
            write_json_atomic(chain_log, chain);
        } catch (...) {
            restore_user_environment(HERMES_GUARDED_USER_VARIABLE, saved);
            throw;
        }
        // The half-built version folder goes unless it is the active one. The error code keeps a
        // failed removal from hiding the real cause.
        if (!target_is_current) {
            std::error_code ec;
            fs::remove_all(run.install_dir, ec);
        }
        restore_user_environment(HERMES_GUARDED_USER_VARIABLE, saved);
        // A cancel too ends here as the install's failure; the log names what ran and why.
        std::throw_with_nested(InstallError("Hermes 安装失败。\n完整下载链日志：" + chain_log.string()));
    }
    restore_user_environment(HERMES_GUARDED_USER_VARIABLE, saved);

    // From here on errors reach the caller with their own text and the version folder stays, so a
    // later run for this commit can find its source by the marker.
    ensure_hermes_pavo_dependencies(job, run.hermes_home, run.install_dir);
    const auto executable = locate_hermes(run.install_dir);
    if (!executable) throw InstallError("Hermes 安装完成，但没有找到 hermes 可执行文件。");
    const Dict manifest = manifest_of(run, *executable);
    // The channel's manifest is written before the checks; the one at current_manifest_path waits
    // until both have passed.
    write_json_atomic(channel / "manifest.json", manifest);
    job.progress(0.985, "校验 Hermes 兼容性", "正在检查 Pavo 所需的 Runs API…");
    validate_hermes_source_contract(run.install_dir);
    job.progress(0.99, "校验 Hermes", "正在确认新版本可以正常启动…");
    // Hermes starts in its isolated environment, as the adapter runs it.
    validate_agent_binary("hermes", *executable, 25.0, isolated_hermes_python_env());
    write_json_atomic(current_manifest_path("hermes"), manifest);
    job.progress(1.0, "Hermes 安装完成", "已安装镜像版本 " + run.installer.mirror_version);
    return manifest;
}

} // namespace pavo_runtime::installs::agents::hermes

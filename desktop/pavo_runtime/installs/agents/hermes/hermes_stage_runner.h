// One stage of the community installer, run for an install job.
//
// The interpreter starts without a shell as the leader of a process group of
// its own, registered with the job: a cancel stops the group (the
// interpreter and everything it started). Its output is read line by line:
// "PAVO_HERMES_DOWNLOAD_START|<url>|<total>" announces a download, download
// progress lines move the stage's progress, every other line is shown as the
// detail and kept (the last 400) for the diagnostics. Every line shown or
// kept passes redact_sensitive_text first.
//
// Exit code 0 is success. A failing "python" or "git" stage is checked
// against the tools really present and run at most twice; a stage that
// succeeded only so, or failed, leaves a diagnostic in the install-log folder.
#pragma once

#include <filesystem>
#include <string>

namespace pavo_runtime::installs::agents {
class InstallJob;
}

namespace pavo_runtime::installs::agents::hermes {

// Runs `stage` with progress between `start` and `end` under `title`. Raises
// InstallCancelled, InstallError "Hermes 安装阶段失败：<title>\n<last 6 lines,
// or "PowerShell 退出码 <n>">\n完整日志：<diagnostic>", or the missing
// interpreter's InstallError before anything starts.
void run_hermes_stage(InstallJob& job, const std::filesystem::path& installer, const std::string& stage,
                      const std::string& title, double start, double end, const std::filesystem::path& hermes_home,
                      const std::filesystem::path& install_dir, const std::string& mirror_commit);

} // namespace pavo_runtime::installs::agents::hermes

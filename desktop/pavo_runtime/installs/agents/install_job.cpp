#include "pavo_runtime/installs/agents/install_job.h"

#include <signal.h>

#include <chrono>
#include <filesystem>

#include "pavo_runtime/core/agent_process.h"

namespace pavo_runtime::installs::agents {

std::string error_type_name(const std::exception& e) {
    if (dynamic_cast<const InstallCancelled*>(&e)) return "InstallCancelled";
    if (dynamic_cast<const InstallError*>(&e)) return "InstallError";
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "filesystem_error";
    return "RuntimeError";
}

InstallJob::InstallJob(std::string agent_id, ProgressFn progress)
    : agent_id_(std::move(agent_id)), progress_(std::move(progress)) {}

void InstallJob::progress(double fraction, const std::string& status, const std::string& detail) const {
    if (progress_) progress_(fraction, status, detail);
}

namespace {
// The child leads a process group of its own (OwnedProcess); npm runs node and
// the package's install script in it, so the group goes, not only the root.
// The handle signals it under its own lock, and only while the group's number
// is still the child's: a child the worker has reaped meanwhile is left alone.
void kill_group(const std::shared_ptr<pavo_process::OwnedProcess>& process) {
    if (process) process->signal_group(SIGKILL);
}
} // namespace

void InstallJob::cancel() {
    std::shared_ptr<pavo_process::OwnedProcess> process;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        process = process_;
    }
    stop_.request_stop();
    cv_.notify_all();
    kill_group(process);
}

bool InstallJob::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void InstallJob::check_cancelled() const {
    if (cancelled()) throw InstallCancelled("下载已取消。");
}

bool InstallJob::wait_cancelled(double seconds) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return cancelled_; });
}

void InstallJob::set_process(std::shared_ptr<pavo_process::OwnedProcess> process) {
    bool stop = false;
    {
        std::lock_guard lock(mutex_);
        process_ = process;
        stop = cancelled_ && process;
    }
    if (stop) kill_group(process);
}

} // namespace pavo_runtime::installs::agents

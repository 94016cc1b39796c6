// The handle of one install run: the progress sink of its dialog, the cancel
// flag, and the one child process now running for it, so that a cancel from
// the UI thread stops that child (and everything it started) at once.
//
// Protocol of the long steps: report progress at step boundaries and as work
// advances; call check_cancelled between steps, per output line and per
// downloaded chunk; wait on the job (wait_cancelled) instead of sleeping.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "pavo_runtime/installs/agents/install_layout.h"

namespace pavo_process {
class OwnedProcess;
}

namespace pavo_runtime::installs::agents {

// A step that stopped because the user cancelled.
class InstallCancelled : public InstallError {
public:
    using InstallError::InstallError;
};

// The name of an error's type as the install logs record it ("error_type"):
// "InstallCancelled", "InstallError", "filesystem_error", else "RuntimeError".
std::string error_type_name(const std::exception& e);

// The result of `attempt` for the first of `sources` it succeeds with; a
// cancel ends the search at once; when every source fails, the first
// source's error (or `none` when there is no source).
template <class Result, class Attempt>
Result first_source_that_answers(const std::vector<std::string>& sources, Attempt&& attempt, const char* none) {
    std::optional<InstallError> first_error;
    for (const std::string& source : sources) {
        try {
            return attempt(source);
        } catch (const InstallCancelled&) {
            throw;
        } catch (const InstallError& e) {
            if (!first_error) first_error = e;
        }
    }
    throw first_error.value_or(InstallError(none));
}

using ProgressFn = std::function<void(double fraction, const std::string& status, const std::string& detail)>;

class InstallJob {
public:
    InstallJob(std::string agent_id, ProgressFn progress);
    InstallJob(const InstallJob&) = delete;
    InstallJob& operator=(const InstallJob&) = delete;

    const std::string& agent_id() const { return agent_id_; }
    void progress(double fraction, const std::string& status, const std::string& detail) const;

    // Sets the cancel flag and kills the registered child's process group when
    // it still runs (no waiting: the step that owns the child waits for it).
    // Any thread, any number of times.
    void cancel();
    bool cancelled() const;
    // Throws InstallCancelled("下载已取消。") once cancelled.
    void check_cancelled() const;
    // Waits up to `seconds`; true when the wait ended because of a cancel.
    bool wait_cancelled(double seconds) const;
    // Stopped by the cancel: the requests of the run give up with it.
    std::stop_token stop_token() const { return stop_.get_token(); }
    // Registers the child now running for the job (nullptr clears). A child
    // handed over after the cancel is stopped at once.
    void set_process(std::shared_ptr<pavo_process::OwnedProcess> process);

private:
    const std::string agent_id_;
    const ProgressFn progress_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool cancelled_ = false;
    std::stop_source stop_;
    std::shared_ptr<pavo_process::OwnedProcess> process_;
};

} // namespace pavo_runtime::installs::agents

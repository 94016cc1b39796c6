// The media worker: a short-lived process that carries out exactly one media
// task of the task store and leaves it final (completed, failed with a retry
// flag, or cancelled). It reports only through the task's row; what it prints
// goes to the task's log file.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_runtime/media/mcp/task_store.h"

namespace pavo_runtime::media::mcp {

// A cancel flag backed by the task's cancel_requested column: every check is
// a fresh read of the store, so a request from any process is seen at once.
class DatabaseCancelEvent {
public:
    DatabaseCancelEvent(MediaTaskStore& store, std::string task_id) : store_(store), task_id_(std::move(task_id)) {}
    bool is_set() const;
    // Kept so the flag offers a whole event's operations to generation code that
    // expects one; nothing here sets it (cancellation arrives through the store).
    void set() const;
    // Sleeps `timeout` seconds when > 0, then reads the flag.
    bool wait(double timeout = 0) const;

private:
    MediaTaskStore& store_;
    std::string task_id_;
};

// Whether a failure with this message may help when tried again.
bool retryable(std::string_view message);

// 0: final and nothing went wrong; 1: the task failed; 2: no such task.
int run_task(const std::string& task_id, const std::filesystem::path& db_path);

// The auxiliary task "pavo_media_worker.py": --task-id ID --db PATH.
int media_worker_main(const std::vector<std::string>& argv);

// The runs of the kinds (worker_runs.cpp); each raises what it meets.
pavo_base::Dict run_image(MediaTaskStore& store, const pavo_base::Dict& task);
pavo_base::Dict run_video(MediaTaskStore& store, const pavo_base::Dict& task, const DatabaseCancelEvent& cancel);
pavo_base::Dict run_audio(MediaTaskStore& store, const pavo_base::Dict& task, const DatabaseCancelEvent& cancel);

} // namespace pavo_runtime::media::mcp

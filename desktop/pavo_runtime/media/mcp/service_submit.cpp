// Task submission: the stored request, its hash, the task record, the worker.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "pavo_base/errors.h"
#include "pavo_base/small_digest.h"
#include "pavo_process/owned_process.h"
#include "pavo_runtime/media/mcp/turn_login.h"
#include "pavo_runtime/media/mcp/context.h"
#include "pavo_runtime/media/mcp/paths.h"
#include "pavo_runtime/media/mcp/service.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/mcp/values.h"
#include "pavo_runtime/media/mcp/worker_liveness.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "pavo_version/pavo_version.h"

namespace pavo_runtime::media::mcp {
using namespace pavo_runtime::agent_tools;
using namespace pavo_runtime::core;

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

// Turns a checked request into a stored task with a running worker. submit completes the request,
// hashes it and has the store create a task or find the earlier one; only a new task gets a
// worker, and its process id or the reason it did not start is written back. The worker's command
// line carries just the task id and the store's path, so the task must be stored before the worker
// starts. public_task shapes the record for callers and adds this text when a task ended without
// completing.
constexpr std::string_view kTerminalInstruction =
    "This media task is terminal. Do not submit another generation task automatically. Report this failure to the "
    "user; retry only when the user explicitly asks to retry.";

} // namespace

MediaTurnContext active_context() {
    std::optional<MediaTurnContext> context = read_media_turn_context();
    // An empty turn id is treated like no context, because submit files tasks and hashes requests
    // under it.
    if (!context || context->turn_id.empty())
        throw pavo_base::RuntimeError("No active Pavo media turn context. Start the tool from a Pavo Agent turn.");
    return std::move(*context);
}

// Every key of the payload counts. As submit puts the turn id in, the same prompt in another turn
// gives another hash and so a new task.
std::string request_hash(const Dict& payload) {
    return pavo_base::small_sha256_hex(canonical_json(Value(payload)));
}

std::string result_marker(const Dict& result) {
    return std::string(media::generation::MEDIA_RESULT_PREFIX) + canonical_json(Value(result));
}

// Builds a new Dict from chosen fields, so internal ones such as worker_pid and worker_started do
// not reach the caller.
Dict public_task(const Dict& task, bool deduplicated) {
    const Dict result = dict_or_empty(task.get("result"));
    const std::string status = text_form(task.get("status"));
    Dict out{{"task_id", text_form(task.get("task_id"))},
             {"kind", text_form(task.get("kind"))},
             {"model", text_form(task.get("model"))},
             {"status", status},
             {"progress", text_form(task.get("progress_text"))},
             {"retryable", pavo_base::truthy(task.get("retryable"))},
             {"cancel_requested", pavo_base::truthy(task.get("cancel_requested"))},
             {"deduplicated", deduplicated}};
    if (!is_empty(task.get("error_message"))) out.set("error", text_form(task.get("error_message")));
    if (!result.empty()) {
        out.set("result", result);
        // A result is shown for any status, but the marker goes only with a completed task.
        if (status == "completed") out.set("result_marker", result_marker(result));
    }
    // Failed or otherwise ended tasks tell the agent not to resubmit by itself; a lost worker has
    // its own wording.
    if (is_terminal_status(status) && status != "completed")
        out.set("instruction", worker_was_lost(task) ? LOST_WORKER_INSTRUCTION : kTerminalInstruction);
    return out;
}

std::vector<std::string> worker_command(const std::string& task_id, const std::string& db_path) {
    return {media_mcp_program().string(), "pavo_media_worker.py", "--task-id", task_id, "--db", db_path};
}

// Returns as soon as the process has been started, without waiting for its work. A start time the
// system does not give is written as 0.
long spawn_worker(const std::string& task_id, std::int64_t* start_time) {
    // One log per task. If the check below creates it, only its owner may read or write it, and an
    // existing log keeps its text.
    const fs::path log = worker_log_dir() / (task_id + ".log");
    {
        // The log must be writable before anything starts.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            throw pavo_base::RuntimeError(fmt::format("cannot open {}: {}", log.string(), std::strerror(errno)));
        ::close(fd);
    }
    // Detached: the worker outlives this server (and the agent that started
    // it); it is this program and reads the media turn's settings from the
    // environment it was given.
    pavo_process::ProcessOptions options;
    options.argv = worker_command(task_id, task_db_file().string());
    options.cwd = pavo_version::app_root();
    options.env_base = pavo_process::EnvBase::inherited;
    // A login that only this process holds goes to the worker in its
    // environment, never on its command line or into a file.
    if (auto login = worker_login_entry()) options.env_set.push_back(std::move(*login));
    options.stdout_stream = pavo_process::Stream::file(log);
    // Errors go to the same log as normal output, so one file tells the whole run.
    options.stderr_stream = pavo_process::Stream::same_as_stdout();
    pid_t pid = 0;
    try {
        pid = pavo_process::start_detached(options);
    } catch (const std::system_error& e) {
        // Names the program that did not start; submit catches this and stores it in the task's
        // error message.
        throw pavo_base::RuntimeError(fmt::format("{}: {}", options.argv[0], std::strerror(e.code().value())));
    }
    // The start time tells this worker from a later process with the same id.
    if (start_time) *start_time = process_start_time(pid).value_or(0);
    return static_cast<long>(pid);
}

Dict submit(const std::string& kind, Dict request, const MediaTurnContext* context) {
    const MediaTurnContext ctx = context ? *context : active_context();
    const std::string model = selected_model(ctx, kind);
    // These four keys overwrite any the caller set, so the stored request and its hash agree with
    // the turn and model used.
    request.set("kind", kind);
    request.set("model", model);
    request.set("turn_id", ctx.turn_id);
    request.set("conversation_id", ctx.conversation_id);
    Dict digest = request;
    // A creation time would make each hash unique and no repeat would be found. Only the copy
    // loses it; the stored request keeps it.
    digest.erase("created_at");
    MediaTaskStore store;
    CreatedTask created = store.create_or_get(request_hash(digest), text_form(request.get("turn_id")),
                                              text_form(request.get("conversation_id")), kind, model, request);
    Dict task = created.task;
    // A repeated request skips this block and returns the earlier task as it stands, without a
    // second worker.
    if (created.created) {
        const std::string task_id = text_form(task.get("task_id"));
        std::optional<Dict> updated;
        long pid = 0;
        std::int64_t started = 0;
        std::string failure;
        try {
            pid = spawn_worker(task_id, &started);
        } catch (const std::exception& e) {
            // Kept rather than thrown on: the task is already stored, and must be marked failed or
            // it would wait for a worker that never started.
            failure = e.what();
        }
        if (failure.empty())
            updated = store.update(task_id, {{"worker_pid", static_cast<std::int64_t>(pid)},
                                             {"worker_started", started},
                                             {"progress_text", "Worker started."}});
        else
            updated = store.update(task_id, {{"status", "failed"},
                                             {"error_message", "Unable to start Pavo media worker: " + failure},
                                             {"retryable", false}});
        // If the update gives nothing back, the record from creation is returned.
        if (updated) task = *updated;
    }
    return public_task(task, !created.created);
}

} // namespace pavo_runtime::media::mcp

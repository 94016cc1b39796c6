// Task submission: the stored request, its hash, the task record, the worker.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "pavo_base/errors.h"
#include "pavo_base/small_digest.h"
#include "pavo_runtime/media/mcp/context.h"
#include "pavo_runtime/media/mcp/paths.h"
#include "pavo_runtime/media/mcp/service.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/mcp/values.h"
#include "pavo_runtime/media/mcp/worker_liveness.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/agent_tools/media_mcp_config.h"
#include "pavo_version/pavo_version.h"

extern char** environ;

namespace pavo_runtime::media_mcp {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;

namespace {

constexpr std::string_view kTerminalInstruction =
    "This media task is terminal. Do not submit another generation task automatically. Report this failure to the "
    "user; retry only when the user explicitly asks to retry.";

// Ends the worker's zombie once it exits; its status is not read.
void reap_later(pid_t pid) {
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }).detach();
}

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

Dict active_context() {
    Dict context = read_media_turn_context();
    if (is_empty(context.get("turn_id")))
        throw pavo_base::RuntimeError("No active Pavo media turn context. Start the tool from a Pavo Agent turn.");
    return context;
}

std::string request_hash(const Dict& payload) {
    return pavo_base::small_sha256_hex(canonical_json(Value(payload)));
}

std::string result_marker(const Dict& result) {
    return std::string(media_generation::MEDIA_RESULT_PREFIX) + canonical_json(Value(result));
}

Dict public_task(const Dict& task, bool deduplicated) {
    const Dict result = dict_or_empty(task.get("result"));
    const std::string status = text_of(task.get("status"));
    Dict out{{"task_id", text_of(task.get("task_id"))},
             {"kind", text_of(task.get("kind"))},
             {"model", text_of(task.get("model"))},
             {"status", status},
             {"progress", text_of(task.get("progress_text"))},
             {"retryable", pavo_base::truthy(task.get("retryable"))},
             {"cancel_requested", pavo_base::truthy(task.get("cancel_requested"))},
             {"deduplicated", deduplicated}};
    if (!is_empty(task.get("error_message"))) out.set("error", text_of(task.get("error_message")));
    if (!result.empty()) {
        out.set("result", result);
        if (status == "completed") out.set("result_marker", result_marker(result));
    }
    if (is_terminal_status(status) && status != "completed")
        out.set("instruction", worker_was_lost(task) ? LOST_WORKER_INSTRUCTION : kTerminalInstruction);
    return out;
}

std::vector<std::string> worker_command(const std::string& task_id, const std::string& db_path) {
    return {media_mcp_program().string(), "pavo_media_worker.py", "--task-id", task_id, "--db", db_path};
}

long spawn_worker(const std::string& task_id, std::int64_t* start_time) {
    const fs::path log = worker_log_dir() / (task_id + ".log");
    const std::vector<std::string> command = worker_command(task_id, task_db_file().string());
    const std::string app = pavo_version::app_root().string();
    SpawnActions s;
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
    // Only the three standard streams: an inherited pipe of the agent would
    // stay open for as long as the worker runs.
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    posix_spawn_file_actions_addchdir_np(&s.actions, app.c_str());
    posix_spawnattr_setflags(&s.attributes, POSIX_SPAWN_SETSID);
    {
        // The log must be writable before anything starts.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            throw pavo_base::RuntimeError(fmt::format("cannot open {}: {}", log.string(), std::strerror(errno)));
        ::close(fd);
    }
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &s.actions, &s.attributes, argv.data(), environ);
    if (rc != 0) throw pavo_base::RuntimeError(fmt::format("{}: {}", command[0], std::strerror(rc)));
    // Read before the reaper may take an early exit away: the start time
    // tells this worker from a later process with the same id.
    if (start_time) *start_time = process_start_time(pid).value_or(0);
    reap_later(pid);
    return static_cast<long>(pid);
}

Dict submit(const std::string& kind, Dict request, const Dict* context) {
    const Dict ctx = context ? *context : active_context();
    const std::string model = selected_model(ctx, kind);
    request.set("kind", kind);
    request.set("model", model);
    request.set("turn_id", text_of(ctx.get("turn_id")));
    request.set("conversation_id", text_of(ctx.get("conversation_id")));
    Dict digest = request.deep_copy();
    digest.erase("created_at");
    MediaTaskStore store;
    CreatedTask created = store.create_or_get(request_hash(digest), text_of(request.get("turn_id")),
                                              text_of(request.get("conversation_id")), kind, model, request);
    Dict task = created.task;
    if (created.created) {
        const std::string task_id = text_of(task.get("task_id"));
        std::optional<Dict> updated;
        long pid = 0;
        std::int64_t started = 0;
        std::string failure;
        try {
            pid = spawn_worker(task_id, &started);
        } catch (const std::exception& e) {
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
        if (updated) task = *updated;
    }
    return public_task(task, !created.created);
}

} // namespace pavo_runtime::media_mcp

// The tools that follow a submitted task: status, waiting, cancellation.
#include <algorithm>
#include <chrono>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/mcp/service.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/mcp/values.h"
#include "pavo_runtime/media/mcp/worker_liveness.h"

namespace pavo_runtime::media::mcp {

using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

// Follows a stored task by its id: reads it once, asks for its cancellation, or polls it until it
// ends or the time is up. The handlers share one error for an id the store does not find, and
// answer with public_task. Status and waiting pass the record through checked_task first, so a
// task whose worker died is not shown as running.
[[noreturn]] void unknown_task() {
    throw pavo_base::RuntimeError("Unknown media task_id.");
}

// A number argument clamped to [low, high]; an empty value gives the default.
double bounded_seconds(const Value& v, const char* name, double fallback, double low, double high) {
    if (is_empty(v)) return fallback;
    double d = 0;
    if (v.is_number()) d = v.as_double();
    else if (v.is_bool()) d = 1.0;
    else {
        const std::string text(pavo_base::strip(text_form(v)));
        try {
            std::size_t used = 0;
            d = std::stod(text, &used);
            // stod stops at the first character it cannot use: "10s" uses 2 of 3 and is refused.
            // The throw lands in the catch below, as do stod's own errors.
            if (used != text.size()) throw std::invalid_argument(text);
        } catch (const std::exception&) {
            throw pavo_base::ArgumentError(std::string(name) + " must be a number of seconds.");
        }
    }
    // Out-of-range numbers are moved to the nearest limit, not refused: a timeout of 5000 becomes
    // 1200.
    return std::max(low, std::min(d, high));
}

// Only sets the progress number in wait_for_media; is_terminal_status decides when the loop ends.
bool still_active(const std::string& status) {
    return status == "queued" || status == "running" || status == "processing";
}

} // namespace

Dict get_media_status(const Dict& args, const ToolCallContext&) {
    MediaTaskStore store;
    auto task = store.get(text_form(args.get("task_id")));
    if (!task) unknown_task();
    return public_task(checked_task(store, *task));
}

Dict cancel_media(const Dict& args, const ToolCallContext&) {
    MediaTaskStore store;
    auto task = store.request_cancel(text_form(args.get("task_id")));
    if (!task) unknown_task();
    return public_task(*task);
}

Dict wait_for_media(const Dict& args, const ToolCallContext& call) {
    const std::string task_id = text_form(args.get("task_id"));
    const double limit = bounded_seconds(args.get("timeout_seconds"), "timeout_seconds", 1200, 1, 1200);
    const double pause = bounded_seconds(args.get("poll_interval_seconds"), "poll_interval_seconds", 2, 0.5, 10);
    MediaTaskStore store;
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit));
    std::pair<std::string, std::string> reported;
    for (;;) {
        auto found = store.get(task_id);
        if (!found) unknown_task();
        // A worker that was killed writes nothing more: its task fails here.
        const std::optional<Dict> task = checked_task(store, *found);
        const std::string status = text_form(task->get("status"));
        std::string progress = text_form(task->get("progress_text"));
        if (progress.empty()) progress = status;
        if (std::pair{status, progress} != reported) {
            reported = {status, progress};
            call.progress(progress, still_active(status) ? 0 : 1, 1);
        }
        // Tested before the deadline, so a task that ended during the last pause is returned as
        // ended, not as timed out.
        if (is_terminal_status(status)) return public_task(*task);
        // Checked once per round: a timeout of 1 with a pause of 10 returns after about 10
        // seconds. Running out of time is an answer, not an error, and leaves the task alone.
        if (std::chrono::steady_clock::now() >= deadline) {
            Dict out = public_task(*task);
            out.set("wait_timed_out", true);
            out.set("instruction", "The same task is still running. Do not call a generate tool again.");
            return out;
        }
        if (!call.pause(pause)) throw pavo_base::RuntimeError("The media MCP client closed the connection.");
    }
}

} // namespace pavo_runtime::media::mcp

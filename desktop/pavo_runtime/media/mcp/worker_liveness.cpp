/*
 * Tells from /proc whether the process recorded in a task's row still lives, and fails the row
 * when it does not. read_stat does the parsing for both process functions; checked_task compares
 * its answer with the pid and start time in the row and writes to the store only when the worker
 * is gone. worker_was_lost later recognises such a row by the ending of its request_hash.
 */
#include "pavo_runtime/media/mcp/worker_liveness.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "pavo_runtime/media/mcp/values.h"

namespace pavo_runtime::media::mcp {

using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;

namespace {

struct ProcessStat {
    char state = '?';
    std::int64_t start_time = 0;
};

std::optional<ProcessStat> read_stat(long pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    // The command name (field 2) is in parentheses and may hold blanks or
    // parentheses itself: the fields that follow start after the last ")".
    const auto close = line.rfind(')');
    // For "42 (a) b) S 1 ..." the rest begins at " S 1", so the state is the first thing read.
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    ProcessStat stat;
    rest >> stat.state;
    // Fields 4 to 21, then the start time (field 22).
    std::string skipped;
    for (int field = 4; field <= 21; ++field) rest >> skipped;
    rest >> stat.start_time;
    // A line cut short fails the stream and counts as no process.
    if (!rest) return std::nullopt;
    return stat;
}

// Any other type gives 0, which callers read as "no worker" for a pid and "not recorded" for a
// start time.
std::int64_t integer_of(const Value& v) {
    if (v.is_int()) return v.as_int();
    if (v.is_double()) return static_cast<std::int64_t>(v.as_double());
    return 0;
}

} // namespace

std::optional<std::int64_t> process_start_time(long pid) {
    auto stat = read_stat(pid);
    if (!stat) return std::nullopt;
    return stat->start_time;
}

bool process_running(long pid, std::int64_t start_time) {
    auto stat = read_stat(pid);
    // Zombie and dead processes still have a stat entry but do no more work.
    if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->state == 'x') return false;
    return start_time == 0 || stat->start_time == start_time;
}

Dict checked_task(MediaTaskStore& store, const Dict& task) {
    const std::string status = text_form(task.get("status"));
    if (is_terminal_status(status)) return task;
    const long pid = static_cast<long>(integer_of(task.get("worker_pid")));
    // No worker yet: the server that took the task is about to start it.
    if (pid <= 0) return task;
    if (process_running(pid, integer_of(task.get("worker_started")))) return task;
    const std::string message = fmt::format(
        "Pavo media worker (process {}) stopped before the task finished; the task can be submitted again.", pid);
    auto failed = store.fail_lost_worker(text_form(task.get("task_id")), message);
    // When the store returns no row, the caller gets its own copy back, still unfinished.
    return failed ? *failed : task;
}

// The ending holds the task's own id: task "t1" matches only a hash ending in ":lost:t1".
bool worker_was_lost(const Dict& task) {
    return text_form(task.get("request_hash")).ends_with(":lost:" + text_form(task.get("task_id")));
}

} // namespace pavo_runtime::media::mcp

/*
 * Prints each diagnostic line, then stores it in the account state through an installed target.
 * The target is one process-wide value behind a mutex; logging copies it under the lock and uses
 * the copy afterwards.
 */
#include "pavo_runtime/core/runtime_log.h"

#include <cstdio>
#include <mutex>

#include "pavo_base/errors.h"
#include "pavo_runtime/core/codex_event_stream.h"

namespace pavo_runtime::core {

using pavo_state::AccountState;
using pavo_state::RuntimeLogEntry;
using pavo_state::RuntimeLogRef;

namespace {

// A function-local static is created on first use, so the lock works even for calls made during
// static initialisation.
std::mutex& target_mutex() {
    static std::mutex m;
    return m;
}

RuntimeLogTarget& target() {
    static RuntimeLogTarget t;
    return t;
}

} // namespace

void set_runtime_log_target(RuntimeLogTarget t) {
    std::lock_guard lock(target_mutex());
    target() = std::move(t);
}

bool has_runtime_log_target() {
    std::lock_guard lock(target_mutex());
    return static_cast<bool>(target().state);
}

void append_runtime_log(pavo_state::StateRef state, const std::string& text, double ts) {
    pavo_state::RefList<RuntimeLogEntry> logs = state.ensure_rows(&AccountState::runtime_logs); // the stored list
    RuntimeLogRef entry = RuntimeLogRef::make();
    entry.set(&RuntimeLogEntry::ts, ts);
    entry.set(&RuntimeLogEntry::text, text);
    logs.append(entry);
    // Trimming after the append keeps the new entry and drops the oldest.
    logs.keep_last(RUNTIME_LOG_LIMIT);
}

void runtime_log(const std::string& text) {
    std::printf("[pavo-runtime] %s\n", text.c_str());
    std::fflush(stdout);
    RuntimeLogTarget t;
    {
        std::lock_guard lock(target_mutex());
        // The callbacks run on this copy with the lock released, so one that logs again cannot
        // deadlock here.
        t = target();
    }
    if (!t.state) return;
    // The time is taken now, so a posted entry records when it was logged, not when it was stored.
    auto keep = [t, text, ts = codex_event_stream::epoch_seconds()] {
        try {
            append_runtime_log(t.state(), text, ts);
            if (t.save) t.save();
        } catch (...) {
            pavo_base::drop_error(std::current_exception(),
                                  "a log line never fails its caller; the entry is then missing from the state");
        }
    };
    if (t.post) t.post(std::move(keep));
    else keep();
}

} // namespace pavo_runtime::core

/*
 * Carries one stored task from the command line to an exit code. media_worker_main parses the
 * arguments, adopts the login and calls run_task, which loads the row, marks it running, hands it
 * to the run of its kind and writes the outcome through finish. Cancellation arrives through the
 * store alone: DatabaseCancelEvent polls it, and run_task looks both before and after the
 * generation. What a run throws ends in run_task as a cancelled or failed row, while errors
 * outside that try block reach media_worker_main and only set the exit code.
 */
#include "pavo_runtime/media/mcp/turn_login.h"
#include "pavo_runtime/media/mcp/worker.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <typeinfo>

#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/mcp/values.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/media/tencent_mps.h"

namespace pavo_runtime::media::mcp {

using pavo_base::Dict;
using pavo_base::text_form;
using pavo_base::Value;
using pavo_runtime::media::music::TencentMPSMusicCancelled;
using pavo_runtime::media::music::TencentMPSMusicError;

namespace {

// Searched for as substrings of the lower-cased message, so an entry has to be lower case itself
// to match. A hit anywhere counts: "Rate limit reached" contains "limit" and is not retryable.
constexpr std::string_view kPermanent[] = {"余额",      "balance",     "api key", "密钥", "unauthorized",
                                           "forbidden", "unsupported", "不支持",  "参数", "invalid",
                                           "不存在",    "not found",   "limit",   "超过", "too large"};

constexpr const char* kUsage = "usage: pavo_media_worker [-h] --task-id TASK_ID --db DB\n";

// Status, text and the extra columns go out in one update call, so a reader of the row gets the
// status together with its result or error.
void finish(MediaTaskStore& store, const std::string& id, const char* status, const std::string& progress,
            std::vector<std::pair<std::string, Value>> more = {}) {
    std::vector<std::pair<std::string, Value>> changes{{"status", status}, {"progress_text", progress}};
    changes.insert(changes.end(), more.begin(), more.end());
    store.update(id, changes);
}

// The image run gets no cancel flag, so run_task notices a cancel made during it only afterwards.
// The message for an unknown kind contains "unsupported", which retryable() takes as permanent.
Dict run_kind(MediaTaskStore& store, const Dict& task, const DatabaseCancelEvent& cancel) {
    const std::string kind = text_form(task.get("kind"));
    if (kind == "image") return run_image(store, task);
    if (kind == "video") return run_video(store, task, cancel);
    if (kind == "audio") return run_audio(store, task, cancel);
    throw pavo_base::ArgumentError("Unsupported media task kind: " + kind);
}

} // namespace

bool DatabaseCancelEvent::is_set() const {
    return store_.is_cancel_requested(task_id_);
}

void DatabaseCancelEvent::set() const {
    store_.request_cancel(task_id_);
}

// The sleep is not interrupted: a cancel requested meanwhile is seen when the whole timeout has
// passed.
bool DatabaseCancelEvent::wait(double timeout) const {
    if (timeout > 0) std::this_thread::sleep_for(std::chrono::duration<double>(timeout));
    return is_set();
}

// A message with none of the keywords counts as retryable, the empty one included.
bool retryable(std::string_view message) {
    const std::string lowered = pavo_base::lower(message);
    for (std::string_view keyword : kPermanent)
        if (lowered.find(keyword) != std::string::npos) return false;
    return true;
}

int run_task(const std::string& task_id, const std::filesystem::path& db_path) {
    MediaTaskStore store(db_path);
    const std::optional<Dict> task = store.get(task_id);
    if (!task) {
        std::fprintf(stderr, "Unknown task: %s\n", task_id.c_str());
        return 2;
    }
    // A second worker started for a finished task leaves its row alone and generates nothing.
    if (is_terminal_status(text_form(task->get("status")))) return 0;
    const DatabaseCancelEvent cancel(store, task_id);
    if (cancel.is_set()) {
        finish(store, task_id, "cancelled", "Cancelled before provider submission.", {{"retryable", false}});
        return 0;
    }
    finish(store, task_id, "running", "Media worker is running.");
    try {
        const Dict result = run_kind(store, *task, cancel);
        // Needed even after a run that polls, since a cancel may come after its last look. It
        // stands before the registration, so a cancelled result is dropped and not published.
        if (cancel.is_set()) {
            finish(store, task_id, "cancelled", "Generation finished after cancellation; result was not published.",
                   {{"retryable", false}});
            return 0;
        }
        // Registered first, so the row turns "completed" only with the published result in hand; a
        // throw here fails the task through the handlers below.
        const Dict published = store.register_completed_task(*task, result);
        finish(store, task_id, "completed", "Media generation completed.",
               {{"result", published}, {"retryable", false}});
        return 0;
    } catch (const media::generation::MediaCancelled& e) {
        // The cancel handlers must stay above the std::exception one, because the first handler
        // that matches wins and a cancel would otherwise be stored as a failure.
        finish(store, task_id, "cancelled", e.what(), {{"error_message", e.what()}, {"retryable", false}});
        return 0;
    } catch (const TencentMPSMusicCancelled& e) {
        finish(store, task_id, "cancelled", e.what(), {{"error_message", e.what()}, {"retryable", false}});
        return 0;
    } catch (const std::exception& e) {
        // Decides only the progress text and the form of the log line. Expected or not, the row
        // becomes "failed" with the exception's own text, and the exit code is 1.
        const bool expected = dynamic_cast<const std::invalid_argument*>(&e) ||
                              dynamic_cast<const media::generation::MediaGenerationError*>(&e) ||
                              dynamic_cast<const TencentMPSMusicError*>(&e);
        finish(store, task_id, "failed", expected ? "Media generation failed." : "Media worker failed unexpectedly.",
               {{"error_message", e.what()}, {"retryable", retryable(e.what())}});
        if (expected) std::fprintf(stderr, "%s\n", e.what());
        else std::fprintf(stderr, "Traceback: %s: %s\n", typeid(e).name(), e.what());
        return 1;
    }
}

int media_worker_main(const std::vector<std::string>& argv) {
    std::optional<std::string> task_id, db;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Null means an unknown argument; a slot with nothing after it means a missing value. The
        // next argument is taken as the value whatever it looks like, and a repeated option keeps
        // its last value.
        std::optional<std::string>* slot = a == "--task-id" ? &task_id : a == "--db" ? &db : nullptr;
        if (slot && i + 1 < argv.size()) {
            *slot = argv[++i];
            continue;
        }
        std::fprintf(stderr, "%spavo_media_worker: error: %s\n", kUsage,
                     slot ? ("argument " + a + ": expected one argument").c_str()
                          : ("unrecognized arguments: " + a).c_str());
        return 2;
    }
    if (!task_id || !db) {
        std::fprintf(stderr, "%spavo_media_worker: error: the following arguments are required: %s\n", kUsage,
                     !task_id && !db ? "--task-id, --db"
                     : !task_id      ? "--task-id"
                                     : "--db");
        return 2;
    }
    // Has to come before run_task, whose generation calls may need the login.
    adopt_worker_login();
    try {
        return run_task(*task_id, *db);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Traceback: %s: %s\n", typeid(e).name(), e.what());
        return 1;
    }
}

} // namespace pavo_runtime::media::mcp

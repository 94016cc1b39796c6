// The media task store: one SQLite file ("media-tasks.sqlite3") shared by the
// desktop program, every media MCP server process and every media worker.
//
// Three tables: media_tasks (one row per requested generation), media_assets
// (finished or uploaded media that can be referred to again) and
// media_presentations (which assets a turn shows again). Every operation opens
// its own connection (WAL, 30 s busy time-out), commits on success, rolls back
// on failure and closes it; writes hold the instance's re-entrant lock for their
// whole transaction. Nothing is cached between operations, so an instance is
// cheap to make and callers make one per request.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_runtime::media::mcp {

inline constexpr std::array<std::string_view, 3> TERMINAL_STATUSES = {"completed", "failed", "cancelled"};
inline constexpr std::array<std::string_view, 3> ACTIVE_STATUSES = {"queued", "running", "processing"};
bool is_terminal_status(std::string_view status);

// prefix + the first 32 hex digits of SHA-256("part|part|..."); a false part
// (absent, empty, zero) counts as the empty text.
std::string stable_id(std::string_view prefix, const std::vector<pavo_base::Value>& parts);
// `supplied` when not empty, else the type of the path's extension, else by kind.
std::string mime_type_for(std::string_view kind, std::string_view path, std::string_view supplied = "");
// Seconds since the Unix epoch, with fraction.
double now_seconds();

// The optional fields of an asset registration (conversation, kind and local
// path are required and passed apart).
struct AssetFields {
    std::string turn_id;
    std::string source_task_id;
    std::string provider_task_id;
    std::string source_type = "generated";
    std::string artifact_id;
    std::string media_id;
    std::string mime_type;
    std::string result_url;
    std::string poster_path;
    std::string model;
    std::string filename;
    pavo_base::Value metadata; // a dict, or null
};

struct CreatedTask {
    pavo_base::Dict task; // empty when no row could be read
    bool created = false;
};

class MediaTaskStore {
public:
    // `path` empty: task_db_file(). Creates the folder, the tables, the
    // indexes and the missing asset columns.
    explicit MediaTaskStore(std::filesystem::path path = {});

    const std::filesystem::path& path() const { return path_; }

    // Records the task "queued", or returns the turn's task of that request hash.
    CreatedTask create_or_get(const std::string& request_hash, const std::string& turn_id,
                              const std::string& conversation_id, const std::string& kind, const std::string& model,
                              const pavo_base::Dict& request);
    std::optional<pavo_base::Dict> get(const std::string& task_id);
    // Changes in the caller's order; names outside status, progress_text,
    // result, error_message, retryable, cancel_requested, worker_pid,
    // worker_started are ignored.
    std::optional<pavo_base::Dict> update(const std::string& task_id,
                                          const std::vector<std::pair<std::string, pavo_base::Value>>& changes);
    std::optional<pavo_base::Dict> request_cancel(const std::string& task_id);
    bool is_cancel_requested(const std::string& task_id);
    // Fails a task that is still unfinished because its worker is gone:
    // retryable, with `message`, and its request hash freed so that the same
    // request in the same turn makes a new task. A finished task is kept.
    std::optional<pavo_base::Dict> fail_lost_worker(const std::string& task_id, const std::string& message);
    // Oldest created first.
    std::vector<pavo_base::Dict> list_turn(const std::string& turn_id);

    pavo_base::Dict register_asset(const std::string& conversation_id, const std::string& kind,
                                   const std::string& local_path, const AssetFields& fields = {});
    pavo_base::Dict register_completed_task(const pavo_base::Dict& task, const pavo_base::Dict& result);
    // Most recently updated first; `limit` clamped to 1..100.
    std::vector<pavo_base::Dict> list_recent_assets(const std::string& conversation_id, std::int64_t limit = 24);
    std::optional<pavo_base::Dict> get_asset(const std::string& reference_id, const std::string& conversation_id = "");
    // Attach an existing asset to a turn without creating a media task.
    std::optional<pavo_base::Dict> present_asset(const std::string& reference_id, const std::string& turn_id,
                                                 const std::string& conversation_id);
    std::vector<pavo_base::Dict> list_presented_assets(const std::string& turn_id);

private:
    void initialize();

    std::filesystem::path path_;
    std::recursive_mutex lock_;
};

// The task row decoded: request/result parsed, flags as booleans.
pavo_base::Dict decode_task(pavo_base::Dict row);
// The asset row decoded: metadata parsed, the alias keys added.
pavo_base::Dict decode_asset(pavo_base::Dict row);

} // namespace pavo_runtime::media::mcp

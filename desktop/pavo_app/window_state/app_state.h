// The application state document on disk: which file belongs to which account,
// loading with adoption of the single-user files of earlier editions, repair of
// replies left running, and the atomic save.
//
// Saving: the window's thread gathers the text of its records (a message
// unchanged since its last save is its saved text again, shared: only what
// changed is written anew), and the one state-writer thread writes that text
// (a temporary sibling of this save's own, fsync, rename), so the window thread is never
// blocked by disk work. Saves are written in the order they were taken; a
// newer pending text replaces an older one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pavo_jobs/executor.h"
#include "pavo_base/value.h"
#include "pavo_state/codec.h"
#include "pavo_state/records.h"
#include "pavo_state/refs.h"

namespace pavo_app::window_state {

// Where the state files live.
struct StatePaths {
    std::filesystem::path data;     // per-user "data" folder: accounts/<key>/...
    std::filesystem::path settings; // per-user "settings" folder
    std::filesystem::path app_dir;  // the program folder
    // Default workspace of a new state: a folder under the user's data tree.
    std::filesystem::path default_workspace;

    std::filesystem::path state_file() const { return settings / "pavo_shell_state.json"; }
    std::filesystem::path legacy_state_file() const { return app_dir / "pavo_shell_state.json"; }
    std::filesystem::path legacy_owner_file() const { return settings / "legacy-state-owner.json"; }
};

inline constexpr std::string_view kEventStreamDemoId = "pavo-event-stream-demo-v1";
inline constexpr std::string_view kNewTaskTitle = "新建任务";

// 32 lower-case hex digits identifying the signed-in account, or "" when there
// is no access token or no identity field.
std::string account_key(const pavo_base::Value& auth, const pavo_base::Value& me = nullptr);
std::optional<std::filesystem::path> account_state_file(const StatePaths& paths, std::string_view key);
// Whether this account owns the single-user documents; claims them when
// nobody does (writes the owner file).
bool legacy_state_belongs_to(const StatePaths& paths, std::string_view key);

// The documents, made as records.
pavo_state::Conversation new_session_record(std::string_view title = kNewTaskTitle);
pavo_state::AccountState default_account_state(const StatePaths& paths);
pavo_state::AccountState logged_out_account_state(const StatePaths& paths);
// A new empty conversation, a record of its own for the window's list.
pavo_state::ConversationRef new_session(std::string_view title = kNewTaskTitle);
pavo_state::StateRef default_state(const StatePaths& paths);
pavo_state::StateRef logged_out_state(const StatePaths& paths);

// Settles messages left "_running" by an earlier process: with content they
// are closed and folded, blank ones are dropped. The event-stream demo is left
// alone. Returns the number of messages changed or dropped.
int finalize_interrupted_messages(pavo_state::AccountState& state);

// What loading did with the account's file when it did not use it (it could
// not be read, or did not read as a document with conversations): its bytes
// are kept aside as "<name>.broken-<UTC date-time>" (a copy beside it, or the
// file itself moved there when it could not be read), so the next save
// destroys nothing; when neither could be done, saves to it are held.
struct UnusedStateFile {
    std::filesystem::path kept_aside; // where the file's bytes are kept
    std::filesystem::path held;       // the file nothing may be written over
    // The conversations a close could not save, kept aside then and taken
    // back into the document now (keep_unsaved_aside).
    std::filesystem::path taken_back;
};

// Keeps the text of a save a close could not write where the next start
// finds it: beside `state_file` when that can be written, else (a full
// disk, a folder that refuses) in the user's runtime folder or the
// temporary folder, in a folder of this user's alone; the file is 0600, the
// folder 0700. Where it went; the last error when it could be kept nowhere.
std::expected<std::filesystem::path, std::string> keep_unsaved_aside(const std::filesystem::path& state_file,
                                                                     const pavo_state::StateText& text);
// The places keep_unsaved_aside tries for `state_file`, in its order.
std::vector<std::filesystem::path> unsaved_places(const std::filesystem::path& state_file);

// Loads the document for `target` (none: signed out). An account's file that
// is there but is not used is first kept aside (see UnusedStateFile), and
// what became of it goes to `unused`. Conversations a close kept aside for
// it (keep_unsaved_aside) are the document when they are newer than the
// file (the file's later saves hold them then: a stale copy is removed).
pavo_state::StateRef load_state(const StatePaths& paths, const std::optional<std::filesystem::path>& target,
                                std::string_view account_key, UnusedStateFile* unused = nullptr);

// Adds (or repairs) a document's demo conversations: the media samples' (taken
// from `program_folder`'s assets) and the event stream's. True when the state
// changed (the caller saves it); a failure goes to `log`.
bool ensure_demo_sessions(pavo_state::StateRef state, const std::filesystem::path& program_folder,
                          const std::function<void(const std::string&)>& log);

// Removes retired skill ids from "selected_skills" (a list); other values stay.
void clean_selected_skills(pavo_state::AccountState& state);
void clean_selected_skills(pavo_state::StateRef state);

// The state files' text form of a tree: indent 2, non-ASCII kept, insertion
// order, no final newline (the owner file; the state document itself is
// written through pavo_state's codec, in the same form).
std::string serialize_state(const pavo_base::Value& state);
// Writes `text` to `target` through a temporary sibling of its own (never
// shared with another save, of this process or another) with fsync before
// the rename. A `target` that is a symbolic link to a file is written where
// the link leads (the sibling beside that file), and stays a link. Throws
// std::filesystem::filesystem_error.
void write_state_text(const std::filesystem::path& target, std::string_view text);
// The same for a save's text, its pieces written one after the other.
void write_state_text(const std::filesystem::path& target, const pavo_state::StateText& text);

// The process-wide writer of state snapshots.
class StateWriter {
public:
    static constexpr std::chrono::milliseconds kDefaultRetryInterval{5000};
    using ErrorSink = std::function<void(const std::string&)>;
    // Called on the writer's thread when saving starts failing (the error)
    // or succeeds again (""), not on every write.
    using StatusSink = std::function<void(const std::string&)>;
    // A failed snapshot waits `retry_interval` before it is tried again.
    explicit StateWriter(std::chrono::milliseconds retry_interval = kDefaultRetryInterval);
    ~StateWriter(); // writes what is pending, then stops
    StateWriter(const StateWriter&) = delete;
    StateWriter& operator=(const StateWriter&) = delete;

    // Queues the text of a save for `target` (it never changes).
    void submit(std::filesystem::path target, pavo_state::StateText text);
    // Waits until every snapshot submitted so far is on disk. Returns false when
    // the last write failed (its message is in last_error()).
    bool flush();
    std::string last_error() const;
    // The save that failed last and waits to be tried again (nothing when
    // every save was written): its file and text.
    std::optional<std::pair<std::filesystem::path, pavo_state::StateText>> unwritten() const;
    // How many saves were submitted so far (a save's number).
    std::uint64_t submitted() const;
    void set_error_sink(ErrorSink sink);
    void set_status_sink(StatusSink sink);

private:
    void run();
    mutable std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::optional<std::pair<std::filesystem::path, pavo_state::StateText>> pending_, retry_;
    const std::chrono::milliseconds retry_interval_;
    std::uint64_t submitted_ = 0, written_ = 0;
    bool stop_ = false;
    std::string last_error_;
    ErrorSink sink_;
    StatusSink status_sink_;
    pavo_jobs::Thread thread_;
};

} // namespace pavo_app::window_state

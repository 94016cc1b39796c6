// The media task store on real SQLite files: schema and WAL, de-duplicated
// creation raced by several processes, updates and cancellation, assets,
// presentations and the collection of a turn's media.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "pavo_base/json.h"
#include "pavo_runtime/media/mcp/integration.h"
#include "pavo_runtime/media/mcp/task_store.h"
#include "pavo_runtime/media/media_generation.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::Value;
using namespace pavo_runtime;
using namespace pavo_runtime::media::mcp;

namespace {

// Opens a connection of its own, so a check sees what is committed in the file and not what a
// store object holds in memory. The first column of the first row comes back as text, which is why
// counts are compared with strings such as "3". A statement that does not prepare, a result
// without rows and a NULL all give "".
std::string scalar(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
    std::string out;
    // SQLite returns a null pointer for a NULL column, and a std::string cannot be assigned from
    // one.
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // The text pointer belongs to the statement, so it is copied into out before this. The
    // finalize must also come before the close, because sqlite3_close refuses a connection that
    // still has a live statement.
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

// Runs each statement in the semicolon-separated text. The result code is dropped, so a mistake in
// the SQL shows up only in the expectations that follow.
void exec(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(h);
}

} // namespace

TEST(MediaTaskStore, FreshFileHasTheTablesIndexesAndWal) {
    testing_support::TempDir dir;
    // The test makes neither "a" nor "b": opening the store has to create the parent folders.
    const fs::path db = dir / "a" / "b" / "media-tasks.sqlite3";
    MediaTaskStore store(db);
    // A second open of the same file runs over an existing schema and must neither throw nor add
    // to it, as the counts below confirm.
    MediaTaskStore again(db);
    // WAL mode is recorded in the database file itself, so even the unrelated connection in
    // scalar() reports it.
    EXPECT_EQ(scalar(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'media_%'"), "3");
    // The indexes SQLite makes for PRIMARY KEY and UNIQUE are named sqlite_autoindex_..., so the
    // pattern counts just the explicitly named ones.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_media_%'"), "6");
}

TEST(MediaTaskStore, AnOlderAssetsTableGainsItsMissingColumns) {
    testing_support::TempDir dir;
    const fs::path db = dir / "old.sqlite3";
    // This table has 17 columns, numbered 0 to 16 by SQLite. The row names just the columns that
    // have no default, plus its key.
    exec(db, "CREATE TABLE media_assets (media_id TEXT PRIMARY KEY, artifact_id TEXT NOT NULL, conversation_id TEXT "
             "NOT NULL, turn_id TEXT NOT NULL DEFAULT '', source_task_id TEXT NOT NULL DEFAULT '', provider_task_id "
             "TEXT NOT NULL DEFAULT '', source_type TEXT NOT NULL DEFAULT 'generated', media_type TEXT NOT NULL "
             "DEFAULT '', kind TEXT NOT NULL, mime_type TEXT NOT NULL DEFAULT '', local_path TEXT NOT NULL DEFAULT "
             "'', result_url TEXT NOT NULL DEFAULT '', model TEXT NOT NULL DEFAULT '', filename TEXT NOT NULL DEFAULT "
             "'', upstream_task_id TEXT NOT NULL DEFAULT '', created_at REAL NOT NULL, updated_at REAL NOT NULL);"
             "INSERT INTO media_assets (media_id, artifact_id, conversation_id, kind, created_at, updated_at) VALUES "
             "('m1', 'a1', 'c1', 'image', 1, 1);");
    MediaTaskStore store(db);
    // ALTER TABLE appends columns, so what the store added begins at cid 17. The joined names also
    // fix the order in which they were added.
    EXPECT_EQ(scalar(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('media_assets') "
                         "WHERE cid >= 17)"),
              "poster_path,name,metadata_json");
    // The row from before the change must be readable through the new columns: poster_path comes
    // back as empty text, and metadata_json is surfaced as "metadata", an empty Dict instead of
    // raw text.
    auto asset = store.get_asset("m1");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->get("poster_path"), Value(""));
    EXPECT_EQ(asset->get("metadata"), Value(Dict()));
}

// A store written before workers were known by their start time: its tasks
// gain the column, and a lost worker fails only an unfinished task, freeing
// its request for a new task of the same turn.
TEST(MediaTaskStore, LostWorkersOnAnOlderTasksTable) {
    testing_support::TempDir dir;
    const fs::path db = dir / "old-tasks.sqlite3";
    // The INSERT is positional and fills all 16 columns of this schema, so a column added here
    // needs a value at the same place. The worker pid 99999999 lies above the largest pid Linux
    // hands out (4194304), so it can never name a live process.
    exec(db, "CREATE TABLE media_tasks (task_id TEXT PRIMARY KEY, request_hash TEXT NOT NULL, turn_id TEXT NOT NULL, "
             "conversation_id TEXT NOT NULL, kind TEXT NOT NULL, model TEXT NOT NULL, status TEXT NOT NULL, "
             "progress_text TEXT NOT NULL DEFAULT '', request_json TEXT NOT NULL, result_json TEXT NOT NULL DEFAULT "
             "'{}', error_message TEXT NOT NULL DEFAULT '', retryable INTEGER NOT NULL DEFAULT 0, cancel_requested "
             "INTEGER NOT NULL DEFAULT 0, worker_pid INTEGER NOT NULL DEFAULT 0, created_at REAL NOT NULL, "
             "updated_at REAL NOT NULL, UNIQUE(turn_id, request_hash));"
             "INSERT INTO media_tasks VALUES ('old', 'h', 't', 'c', 'image', 'm', 'running', '', '{}', '{}', '', 0, 0, "
             "99999999, 1, 1);");
    MediaTaskStore store(db);
    EXPECT_EQ(store.get("old")->get("worker_started"), Value(0));
    // The task was "running", so it becomes failed, takes the given text as its error and is
    // marked retryable.
    const Dict failed = *store.fail_lost_worker("old", "gone");
    EXPECT_EQ(failed.get("status"), Value("failed"));
    EXPECT_EQ(failed.get("retryable"), Value(true));
    EXPECT_EQ(failed.get("error_message"), Value("gone"));
    // The table declares UNIQUE(turn_id, request_hash), and the failed row held exactly ("t",
    // "h"). A new task for that pair is possible only because failing the old one released it.
    const CreatedTask again = store.create_or_get("h", "t", "c", "image", "m", Dict{});
    EXPECT_TRUE(again.created);
    // Once the second task is finished, a report that its worker is lost must return it unchanged
    // as "completed". A worker that exits after finishing its work is no failure.
    store.update(pavo_base::text_form(again.task.get("task_id")), {{"status", "completed"}});
    EXPECT_EQ(store.fail_lost_worker(pavo_base::text_form(again.task.get("task_id")), "gone")->get("status"),
              Value("completed"));
    // A completed task keeps its claim on the request, unlike the failed one above, so the same
    // hash and turn now find it again.
    EXPECT_FALSE(store.create_or_get("h", "t", "c", "image", "m", Dict{}).created);
}

TEST(MediaTaskStore, EightProcessesRaceOneRequestAndExactlyOneCreates) {
    testing_support::TempDir dir;
    const fs::path db = dir / "race.sqlite3";
    // Opening the store once before the forks puts the schema in place, so the children race for
    // the row and not for the creation of the tables.
    const MediaTaskStore opened(db);
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The exit code carries each child's outcome: 1 created the task, 0 found an existing
            // one, 3 stands for an exception.
            int code = 3;
            try {
                // Each child opens a store of its own, because an SQLite connection must not be
                // carried across fork().
                MediaTaskStore store(db);
                // The request body differs in every child ({"n": 0} to {"n": 7}), yet they all ask
                // for the same task: the hash and the turn decide, not the body.
                CreatedTask t = store.create_or_get("hash-1", "turn-1", "conv", "image", "m", Dict{{"n", i}});
                code = t.created ? 1 : 0;
            } catch (...) {}
            // _exit ends the child without unwinding. A normal return would run the destructor of
            // dir in the child and remove the folder under the other processes, and would carry on
            // with the remaining tests.
            _exit(code);
        }
        children.push_back(pid);
    }
    int created = 0, reused = 0, failed = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal has no exit code. It maps to -1 and so counts as failed, as 3
        // does.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        (code == 1 ? created : code == 0 ? reused : failed) += 1;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(reused, 7);
    EXPECT_EQ(failed, 0);
    // The exit codes tell what the children believed; this row count tells what the file holds.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM media_tasks"), "1");
}

TEST(MediaTaskStore, CreationUpdatesAndCancellation) {
    testing_support::TempDir dir;
    MediaTaskStore store(dir / "t.sqlite3");
    CreatedTask first = store.create_or_get("h", "turn", "conv", "video", "m", Dict{{"prompt", "一只猫"}, {"x", 1.0}});
    ASSERT_TRUE(first.created);
    const std::string id = pavo_base::to_str(first.task.get("task_id"));
    EXPECT_EQ(id.size(), 38U);
    EXPECT_EQ(first.task.get("status"), Value("queued"));
    EXPECT_EQ(first.task.get("progress_text"), Value("Task accepted; waiting for worker."));
    // Both stamps of a new task are the same value, so a later difference means that the row was
    // updated.
    EXPECT_EQ(first.task.get("created_at"), first.task.get("updated_at"));
    // The request is stored as compact JSON: no blanks, Chinese text unescaped, and 1.0 still
    // written as a float.
    EXPECT_EQ(scalar(dir / "t.sqlite3", "SELECT request_json FROM media_tasks"), R"({"prompt":"一只猫","x":1.0})");
    // Conversation, kind and model all differ here, but the hash and turn match, so the first task
    // is returned. The same hash under "turn-2" below makes a new one.
    CreatedTask second = store.create_or_get("h", "turn", "other", "image", "n", Dict());
    EXPECT_FALSE(second.created);
    EXPECT_EQ(second.task.get("task_id"), Value(id));
    EXPECT_TRUE(store.create_or_get("h", "turn-2", "conv", "video", "m", Dict()).created);

    // Names outside the allowed set write nothing.
    const Value before = store.get(id)->get("updated_at");
    // Had the caller's value been taken, updated_at would read 1.
    EXPECT_EQ(store.update(id, {{"request", Dict()}, {"updated_at", 1}})->get("updated_at"), before);
    // Values are brought into the column's form: the text "yes" becomes true, and a null result
    // reads back as an empty Dict.
    auto running = store.update(id, {{"status", "running"}, {"result", Value()}, {"retryable", "yes"}});
    EXPECT_EQ(running->get("status"), Value("running"));
    EXPECT_EQ(running->get("retryable"), Value(true));
    EXPECT_EQ(running->get("result"), Value(Dict()));
    // Cancelling a running task raises the flag and changes the progress text but leaves the
    // status alone; the final state is for the worker to write.
    auto cancelled = store.request_cancel(id);
    EXPECT_EQ(cancelled->get("status"), Value("running"));
    EXPECT_EQ(cancelled->get("cancel_requested"), Value(true));
    EXPECT_EQ(cancelled->get("progress_text"), Value("Cancellation requested."));
    EXPECT_TRUE(store.is_cancel_requested(id));
    store.update(id, {{"status", "completed"}});
    const Value done_at = store.get(id)->get("updated_at");
    // A finished task is not touched by a late cancel request, which the unchanged stamp shows.
    EXPECT_EQ(store.request_cancel(id)->get("updated_at"), done_at);
    // An unknown id is an ordinary answer, an empty optional or false, and not an exception.
    EXPECT_FALSE(store.request_cancel("nope"));
    EXPECT_FALSE(store.is_cancel_requested("nope"));
    EXPECT_EQ(store.list_turn("turn").size(), 1U);
    EXPECT_TRUE(store.list_turn("none").empty());
}

TEST(MediaTaskStore, AssetsRegisterLookUpAndPresent) {
    testing_support::TempDir dir;
    MediaTaskStore store(dir / "a.sqlite3");
    // The kind is lowered on the way in, and the file name and MIME type are derived from the
    // path.
    Dict cat = store.register_asset("c1", "IMAGE", "/x/cat.png");
    EXPECT_EQ(cat.get("kind"), Value("image"));
    EXPECT_EQ(cat.get("filename"), Value("cat.png"));
    EXPECT_EQ(cat.get("mime_type"), Value("image/png"));
    EXPECT_EQ(cat.get("metadata"), Value(Dict()));
    EXPECT_EQ(pavo_base::to_str(cat.get("media_id")).size(), 38U);
    EXPECT_EQ(pavo_base::to_str(cat.get("artifact_id")).size(), 41U);
    EXPECT_EQ(cat.get("status"), Value("completed"));
    // The same identity in the conversation addresses the same row.
    AssetFields poster;
    poster.poster_path = "/x/p.jpg";
    // This call stores a poster for the existing row, and the next one, without a poster, clears
    // it again. Registering anew replaces such fields, while media_id and created_at stay.
    EXPECT_EQ(store.register_asset("c1", "image", "/x/cat.png", poster).get("media_id"), cat.get("media_id"));
    Dict again = store.register_asset("c1", "image", "/x/cat.png");
    EXPECT_EQ(again.get("poster_path"), Value(""));
    EXPECT_EQ(again.get("created_at"), cat.get("created_at"));
    // The conversation is part of the identity, so the same path in "c2" is another asset.
    EXPECT_NE(store.register_asset("c2", "image", "/x/cat.png").get("media_id"), cat.get("media_id"));

    Dict task{{"task_id", "media-t1"}, {"kind", "video"}, {"conversation_id", "c1"}, {"turn_id", "r1"}, {"model", "m"}};
    // Two task ids meet here: "media-t1" is the store's own and goes to source_task_id, while the
    // "prov-9" inside the result is the provider's and goes to provider_task_id.
    Dict published = store.register_completed_task(
        task, Dict{{"local_path", "/x/v.mp4"}, {"task_id", "prov-9"}, {"duration_ms", 5000.9}, {"extra", 1}});
    EXPECT_EQ(published.get("media_type"), Value("video"));
    EXPECT_EQ(published.get("provider_task_id"), Value("prov-9"));
    EXPECT_EQ(published.get("extra"), Value(1));
    // Just the known keys reach the metadata column, with defaults for those the result lacks.
    // 5000.9 is cut to 5000, not rounded, and "extra" appears in the returned Dict but is not
    // stored here.
    EXPECT_EQ(
        scalar(dir / "a.sqlite3", "SELECT metadata_json FROM media_assets WHERE source_task_id='media-t1'"),
        R"({"duration_seconds":0.0,"duration_ms":5000,"has_audio":null,"last_frame_url":"","last_frame_path":""})");
    // The provider's id serves as a lookup key too, but within the conversation given: the same id
    // under "c2" finds nothing.
    EXPECT_EQ(store.get_asset("prov-9", "c1")->get("media_id"), published.get("media_id"));
    EXPECT_FALSE(store.get_asset("prov-9", "c2"));
    // "c1" holds two assets by now, the cat and the video. A limit of 0 still returns one, so it
    // is neither "none" nor "no limit".
    EXPECT_EQ(store.list_recent_assets("c1", 0).size(), 1U);
    // The newest asset comes first.
    EXPECT_EQ(store.list_recent_assets("c1").front().get("media_id"), published.get("media_id"));

    // Presenting the same asset twice in a turn succeeds both times but leaves one entry, as the
    // size below shows. An asset that cannot be found gives false.
    EXPECT_TRUE(store.present_asset("prov-9", "r2", "c1"));
    EXPECT_TRUE(store.present_asset("prov-9", "r2", "c1"));
    EXPECT_FALSE(store.present_asset("unknown", "r2", "c1"));
    EXPECT_EQ(store.list_presented_assets("r2").size(), 1U);
    EXPECT_TRUE(store.list_presented_assets("r3").empty());
}

TEST(MediaTaskStore, StableIdsAndMimeTypes) {
    // A null part hashes like an empty text, so a missing value and "" lead to the same id.
    EXPECT_EQ(stable_id("media-", {Value(), "a"}), stable_id("media-", {"", "a"}));
    // "media-" takes 6 characters and the remaining 32 have a fixed length, whatever the parts
    // are.
    EXPECT_EQ(stable_id("media-", {"a"}).size(), 38U);
    // An extension that tells nothing falls back to the default of the kind. An explicit type
    // beats the extension, and with neither a known kind nor a path the generic binary type is
    // left.
    EXPECT_EQ(mime_type_for("video", "/x/clip.unknownext"), "video/mp4");
    EXPECT_EQ(mime_type_for("image", "/x/a.png", "image/x-mine"), "image/x-mine");
    EXPECT_EQ(mime_type_for("other", ""), "application/octet-stream");
}

TEST(MediaCollection, CompletedTasksAndPresentedAssetsInsideTheArtifactFolder) {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    testing_support::TempDir dir;
    // This has to come before the store is built: both the store without a path and the collection
    // below find their database through this variable.
    env.set("PAVO_MEDIA_TASK_DB", (dir / "c.sqlite3").string());
    const fs::path& root = pavo_runtime::media::generation::artifact_root();
    const fs::path image = root / "images" / "a.png";
    testing_support::write_file(image, "png");
    testing_support::write_file(root / "images" / "empty.png", "");
    MediaTaskStore store;
    // The caller's hash keeps the tasks apart. With a repeated hash, create_or_get would hand back
    // the earlier task and the update would overwrite it.
    auto add = [&](const std::string& hash, const std::string& status, const Dict& result) {
        const std::string id =
            pavo_base::to_str(store.create_or_get(hash, "turn", "c", "image", "m", Dict()).task.get("task_id"));
        store.update(id, {{"status", status}, {"result", result}});
        return id;
    };
    // Of these four tasks just the first yields a record. The second names an empty file, the
    // third a file outside the artifact folder, and the fourth names the good image but has
    // failed.
    add("1", "completed", Dict{{"local_path", image.string()}});
    add("2", "completed", Dict{{"local_path", (root / "images" / "empty.png").string()}});
    add("3", "completed", Dict{{"local_path", "/etc/hostname"}});
    add("4", "failed", Dict{{"local_path", image.string()}});
    // The source_task_id "old" is what present_asset on the next line finds the asset by.
    store.register_asset("c", "image", image.string(), {.source_task_id = "old"});
    store.present_asset("old", "turn", "c");
    const std::vector<pavo_state::MediaItemRef> records = collect_completed_media_records("turn");
    ASSERT_EQ(records.size(), 1U); // the presented asset is the same file
    const Dict& record = records[0].tree();
    // The number of keys is fixed on purpose: adding or dropping a field of the record has to be
    // matched here.
    EXPECT_EQ(record.size(), 23U);
    EXPECT_EQ(record.get("local_path"), Value(fs::weakly_canonical(image).string()));
    EXPECT_EQ(pavo_base::to_str(record.get("media_id")).substr(0, 6), "media-");
    // A result without "has_audio" gives null: the key stands, as the result held nothing.
    EXPECT_TRUE(record.contains("has_audio"));
    EXPECT_TRUE(record.get("has_audio").is_null());
}

// A result's durations are read whole (" 12 " is 12, "12abc" fails the
// call) and its "has_audio" is kept exactly as it holds it.
TEST(MediaCollection, DurationTextsAreReadWholeAndHasAudioAsHeld) {
    // One result as a worker would leave it, and what the collection should make of it.
    struct Case {
        Dict result;
        std::string record; // the three keys as JSON, or "" for a failed call
    } cases[] = {
        {Dict{{"duration_seconds", " 12 "}, {"duration_ms", "1500"}, {"has_audio", true}},
         R"({"duration_seconds": 12.0, "duration_ms": 1500, "has_audio": true})"},
        {Dict{{"has_audio", "yes"}}, R"({"duration_seconds": 0.0, "duration_ms": 0, "has_audio": "yes"})"},
        {Dict{{"duration_seconds", "12abc"}}, ""},
        {Dict{{"duration_ms", "15.5"}}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Home, environment and database are new for each case. The cases share one turn, so a
        // result that makes the collection throw would otherwise spoil the cases after it.
        testing_support::TempHome home;
        testing_support::ScopedEnv env;
        testing_support::TempDir dir;
        env.set("PAVO_MEDIA_TASK_DB", (dir / "c.sqlite3").string());
        const fs::path image = pavo_runtime::media::generation::artifact_root() / "images" / "a.png";
        testing_support::write_file(image, "png");
        MediaTaskStore store;
        const std::string id = pavo_base::to_str(
            store.create_or_get("h" + std::to_string(++n), "turn", "c", "image", "m", Dict()).task.get("task_id"));
        Dict result = c.result;
        // Without a real file in the artifact folder the task would give no record, whatever its
        // durations are.
        result.set("local_path", image.string());
        store.update(id, {{"status", "completed"}, {"result", result}});
        if (c.record.empty()) {
            // One unreadable duration makes the whole collection throw; the item is not dropped
            // silently or set to 0.
            EXPECT_ANY_THROW(collect_completed_media_records("turn")) << pavo_base::to_json(c.result);
            continue;
        }
        const auto records = collect_completed_media_records("turn");
        ASSERT_EQ(records.size(), 1U);
        const Dict& record = records[0].tree();
        // The expected texts are compared as JSON, so the keys are put in here in the order in
        // which they are written there.
        const Dict three{{"duration_seconds", record.get("duration_seconds")},
                         {"duration_ms", record.get("duration_ms")},
                         {"has_audio", record.get("has_audio")}};
        EXPECT_EQ(pavo_base::to_json(three), c.record);
    }
}

// A turn that waits for the media of workers it started (the Agnes route)
// does not sit out its wait for a worker that is gone: the task fails.
TEST(MediaCollection, AWaitingTurnFailsTheTaskOfAWorkerThatIsGone) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    env.set("PAVO_MEDIA_TASK_DB", (dir / "w.sqlite3").string());
    MediaTaskStore store;
    // A child that exits at once supplies a pid that was real and is now gone. It has to be reaped
    // by waitpid first, since a zombie still answers as an existing process.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string id =
        pavo_base::text_form(store.create_or_get("h", "turn-w", "conv-w", "image", "m", Dict{}).task.get("task_id"));
    // The row now looks like that of a worker that died in the middle of its job: unfinished, with
    // a pid nobody has.
    store.update(id, {{"status", "running"}, {"worker_pid", static_cast<std::int64_t>(gone)}});
    // The second argument lets the collection wait for unfinished tasks. This one would never
    // finish by itself, so noticing the dead pid is what ends the wait early.
    EXPECT_TRUE(collect_completed_media_records("turn-w", 600).empty());
    const Dict task = *store.get(id);
    EXPECT_EQ(task.get("status"), Value("failed"));
    EXPECT_EQ(task.get("retryable"), Value(true));
}

/*
 * Runs the artifact registry against real SQLite files in temporary folders and checks both what
 * its calls return and what lands in the file. Several tests write through the registry and then
 * open a separate connection to the same file, so layout, version number and stored text are seen
 * without the registry's own reading code. Others go the opposite way and prepare a file with raw
 * SQL, which shows how the registry treats databases it did not write. The last test has forked
 * processes and threads writing into one file together.
 */
#include "pavo_artifacts/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "pavo_artifacts/migrations.h"
#include "pavo_artifacts/sqlite.h"
#include "pavo_base/errors.h"
#include "testing/temp_env.h"

namespace pa = pavo_artifacts;
namespace fs = std::filesystem;
using pavo_base::Dict;

namespace {

// Fills the fields no test cares about with fixed values, so records differ only in type, time and
// id. An empty id leaves what the constructor set. An unsupported type has to get through here:
// the rebuild test builds its "bogus" record outside the try block and expects the refusal later.
pa::Artifact record(std::string type, std::string created_at, std::string id = "") {
    pa::Artifact a(std::move(type), "audio/mpeg", "file:///x", "/x", "x.mp3", "X");
    a.created_at = std::move(created_at);
    if (!id.empty()) a.artifact_id = std::move(id);
    return a;
}

// Keeps the list's order, so comparing the result checks the sorting as well as the selection.
std::vector<std::string> ids(const std::vector<pa::Artifact>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.artifact_id);
    return out;
}

void set_user_version(const fs::path& db, int version) {
    pa::sqlite::Connection c(db, 1000);
    c.exec("PRAGMA user_version = " + std::to_string(version));
}

// Returns the CREATE statements in the order they were made. The index SQLite builds by itself for
// the TEXT primary key has a NULL sql and is skipped, so a complete registry file gives two
// entries: the table and its one named index.
std::vector<std::string> schema_sql(const fs::path& db) {
    pa::sqlite::Connection c(db, 1000);
    auto s = c.prepare("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid");
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
}

// Counts through a connection of its own, so only committed rows are seen.
std::int64_t row_count(const fs::path& db) {
    pa::sqlite::Connection c(db, 15000);
    return c.query_int("SELECT COUNT(*) FROM artifacts");
}

} // namespace

TEST(ArtifactRegistryDatabase, NewFileGetsTheSharedLayoutVersionAndWal) {
    testing_support::TempDir dir;
    // The "nested" folder does not exist yet; the registry has to create it before SQLite can open
    // the file.
    const fs::path db = dir / "nested" / "artifacts.db";
    pa::ArtifactRegistry registry(db);
    EXPECT_EQ(registry.schema_version(), 1);
    // Other programs read this file: its columns, their types, defaults and
    // the key are the layout they rely on.
    const std::vector<std::string> columns = {
        "artifact_id TEXT pk",
        "type TEXT not-null",
        "mime_type TEXT not-null",
        "uri TEXT not-null",
        "local_path TEXT not-null",
        "filename TEXT not-null",
        "title TEXT not-null",
        "duration_ms INTEGER not-null default 0",
        "provider TEXT not-null default ''",
        "model TEXT not-null default ''",
        "usage_json TEXT not-null default '{}'",
        "metadata_json TEXT not-null default '{}'",
        "created_at TEXT not-null",
        "schema_version INTEGER not-null default 1",
    };
    // Renders each column as one string, with pk, not-null and default appended in that order, so
    // a single comparison covers the layout: duration_ms gives "duration_ms INTEGER not-null
    // default 0". The key shows no not-null because SQLite does not imply it for a TEXT primary
    // key.
    auto layout = [&] {
        pa::sqlite::Connection c(db, 1000);
        std::vector<std::string> out;
        // "notnull" is quoted because it is also an SQL keyword.
        auto info = c.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('artifacts')");
        while (info.step()) {
            std::string column = info.text(0) + " " + info.text(1);
            if (info.text(4) != "0") column += " pk";
            if (info.text(2) != "0") column += " not-null";
            // The default arrives as SQL source text, so an empty string default reads as two
            // quote characters; a column without a default gives NULL.
            if (!info.is_null(3)) column += " default " + info.text(3);
            out.push_back(column);
        }
        // index_xinfo also lists the rowid SQLite appends to the index; the key filter leaves only
        // the declared columns.
        auto index = c.prepare("SELECT name, \"desc\" FROM pragma_index_xinfo('idx_artifacts_type_created') WHERE key");
        while (index.step()) out.push_back("index " + index.text(0) + (index.text(1) == "1" ? " desc" : ""));
        return out;
    };
    std::vector<std::string> expected = columns;
    expected.insert(expected.end(), {"index type", "index created_at desc"});
    EXPECT_EQ(layout(), expected);
    pa::sqlite::Connection c(db, 1000);
    // WAL mode is recorded in the database file itself, so a fresh connection reports what the
    // registry set.
    auto mode = c.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");

    // A second registry on the same file changes nothing.
    const std::vector<std::string> before = schema_sql(db);
    pa::ArtifactRegistry again(db);
    EXPECT_EQ(schema_sql(db), before);
}

TEST(ArtifactRegistryDatabase, VersionsOtherThanZeroAreLeftAlone) {
    testing_support::TempDir dir;
    const fs::path newer = dir / "newer.db", negative = dir / "negative.db", trusted = dir / "trusted.db";
    set_user_version(newer, 2);
    try {
        pa::ArtifactRegistry r(newer);
        FAIL() << "newer layout accepted";
    } catch (const pavo_base::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "artifact registry schema 2 is newer than supported 1");
    }
    // The refusal comes before any table is made, so a newer file is left as it was.
    EXPECT_TRUE(schema_sql(newer).empty());

    // -3 is below the supported version, so it is not refused as newer, yet it is not 0 either:
    // the file opens, keeps its number and gets no tables.
    set_user_version(negative, -3);
    pa::ArtifactRegistry r(negative);
    EXPECT_EQ(r.schema_version(), -3);
    EXPECT_TRUE(schema_sql(negative).empty());

    set_user_version(trusted, 1);
    pa::ArtifactRegistry t(trusted);
    EXPECT_THROW(t.list(), pa::sqlite::DatabaseError); // no table: shows at the first query
}

TEST(ArtifactRegistryDatabase, VersionZeroFileWithRowsKeepsThemAndGainsIndex) {
    testing_support::TempDir dir;
    const fs::path db = dir / "artifacts.db";
    {
        pa::sqlite::Connection c(db, 1000);
        std::string script = pa::migrations::SCHEMA_SCRIPT;
        // Cuts the script just before the index, which leaves a file holding the table alone at
        // version 0. This relies on the table coming first in the script.
        c.exec(script.substr(0, script.find("CREATE INDEX")));
        // Names eight of the fourteen columns; the other six are left to the table's defaults.
        c.exec("INSERT INTO artifacts (artifact_id, type, mime_type, uri, local_path, filename, title, created_at) "
               "VALUES ('a1', 'audio', 'audio/mpeg', '', '', 'a.mp3', '', '2026-01-01T00:00:00+00:00')");
    }
    pa::ArtifactRegistry r(db);
    EXPECT_EQ(r.schema_version(), 1);
    // Two entries mean the existing table was kept and only the index was added.
    EXPECT_EQ(schema_sql(db).size(), 2u);
    // Column defaults fill what the insert left out.
    const pa::Artifact a = r.get("a1");
    EXPECT_EQ(a.duration_ms, 0);
    EXPECT_EQ(a.provider, "");
    EXPECT_TRUE(a.usage.if_dict()->empty());
    EXPECT_EQ(a.schema_version, 1);
}

TEST(ArtifactRegistry, RegisterUpsertsAndReturnsTheSameObject) {
    testing_support::TempDir dir;
    pa::ArtifactRegistry r(dir / "artifacts.db");
    pa::Artifact first = record("audio", "2026-01-01T00:00:00+00:00", "same");
    first.usage = Dict{{"说明", "中文 text"}};
    // Compares addresses: the call hands back the caller's own object, not a copy.
    EXPECT_EQ(&r.register_artifact(first), &first);
    pa::Artifact second = record("video", "2026-02-02T00:00:00.5+00:00", "same");
    second.title = "second";
    r.register_artifact(second);
    EXPECT_EQ(row_count(r.database()), 1);
    EXPECT_EQ(r.get("same"), second);

    // The January record replaces the February one: the last call wins, whatever created_at says.
    r.register_artifact(first);
    EXPECT_EQ(r.get("same"), first);
    pa::sqlite::Connection c(r.database(), 1000);
    auto s = c.prepare("SELECT usage_json FROM artifacts");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), "{\"说明\": \"中文 text\"}");

    pa::Artifact invalid = record("audio", "2026-03-03T00:00:00+00:00", "other");
    // The id is new, so a count still at 1 shows that the record was refused before anything was
    // written.
    invalid.duration_ms = -5;
    EXPECT_THROW(r.register_artifact(invalid), pavo_base::ArgumentError);
    EXPECT_EQ(row_count(r.database()), 1);
}

TEST(ArtifactRegistry, GetAndDeleteByIdentity) {
    testing_support::TempDir dir;
    pa::ArtifactRegistry r(dir / "artifacts.db");
    r.register_artifact(record("audio", "2026-01-01T00:00:00+00:00", "a1"));
    r.delete_artifact("a1");
    // Deleting an id that was not stored is no error, while reading one throws and carries the id
    // as its key.
    r.delete_artifact("never-stored");
    try {
        r.get("a1");
        FAIL();
    } catch (const pavo_base::NotFoundError& e) {
        EXPECT_EQ(e.key(), "a1");
    }
}

TEST(ArtifactRegistry, ListIsNewestFirstFilteredAndClamped) {
    testing_support::TempDir dir;
    pa::ArtifactRegistry r(dir / "artifacts.db");
    r.register_artifact(record("audio", "2026-01-01T00:00:00+00:00", "old-audio"));
    r.register_artifact(record("image", "2026-01-02T00:00:00+00:00", "image"));
    // Without fraction sorts before the same second with one.
    r.register_artifact(record("audio", "2026-01-03T00:00:00+00:00", "new-audio"));
    // Even compared as text these two order correctly: they first differ at "+" (0x2B) against "."
    // (0x2E), and "+" is smaller.
    r.register_artifact(record("audio", "2026-01-03T00:00:00.000001+00:00", "newest-audio"));
    EXPECT_EQ(ids(r.list()), (std::vector<std::string>{"newest-audio", "new-audio", "image", "old-audio"}));
    // An empty type means no filter, the same as leaving it out.
    EXPECT_EQ(ids(r.list("")).size(), 4u);
    EXPECT_EQ(ids(r.list("audio")), (std::vector<std::string>{"newest-audio", "new-audio", "old-audio"}));
    // Limits below one are raised to one, so 0 and -5 both give a single row.
    EXPECT_EQ(r.list(std::nullopt, 0).size(), 1u);
    EXPECT_EQ(r.list(std::nullopt, -5).size(), 1u);
    EXPECT_EQ(r.list(std::nullopt, 100000).size(), 4u);
}

TEST(ArtifactRegistry, RowsWrittenByOthersReadWithFallbacks) {
    testing_support::TempDir dir;
    pa::ArtifactRegistry r(dir / "artifacts.db");
    {
        pa::sqlite::Connection c(r.database(), 1000);
        // Values go in by position, so column defaults play no part: both JSON columns hold '' and
        // schema_version holds 0. They must read back as an empty dict and 1.
        c.exec("INSERT INTO artifacts VALUES ('e', 'file', 'text/plain', '', '', 'e.txt', '', 0, '', '', '', '', "
               "'2026-01-01T00:00:00+00:00', 0)");
        // '[1]' is valid JSON but not an object, so there is no fallback for it.
        c.exec("INSERT INTO artifacts VALUES ('bad', 'file', 'text/plain', '', '', 'b.txt', '', 0, '', '', '[1]', "
               "'{}', '2026-01-01T00:00:00+00:00', 1)");
    }
    const pa::Artifact e = r.get("e");
    EXPECT_TRUE(e.usage.if_dict() && e.usage.if_dict()->empty());
    EXPECT_EQ(e.schema_version, 1);
    EXPECT_THROW(r.get("bad"), pavo_base::ArgumentError);
    EXPECT_THROW(r.list(), pavo_base::ArgumentError); // one bad row fails the whole list
}

TEST(ArtifactRegistry, RebuildStopsAtTheFirstRefusedRecord) {
    testing_support::TempDir dir;
    pa::ArtifactRegistry r(dir / "artifacts.db");
    r.register_artifact(record("audio", "2026-01-01T00:00:00+00:00", "stale"));
    std::vector<pa::Artifact> records = {
        record("audio", "2026-01-01T00:00:00+00:00", "a"), record("image", "2026-01-02T00:00:00+00:00", "b"),
        record("video", "2026-01-03T00:00:00+00:00", "b"), record("bogus", "2026-01-01T00:00:00+00:00", "broken"),
        record("image", "2026-01-04T00:00:00+00:00", "c")};
    try {
        r.rebuild(records);
        FAIL() << "the failing record was not reported";
    } catch (const pavo_base::ArgumentError& e) {
        EXPECT_STREQ(e.what(), "unsupported artifact type: bogus");
    }
    // "stale" went when the rebuild began, "a" and both "b" records were written, and "bogus"
    // stopped it before "c". What was written before the failure stays. "b" leads because its
    // surviving record is dated 3 January.
    EXPECT_EQ(ids(r.list()), (std::vector<std::string>{"b", "a"}))
        << "the records after the refused one are not written";
    EXPECT_EQ(r.get("b").type, "video"); // the later record with the same id wins

    r.rebuild({});
    EXPECT_TRUE(r.list().empty());
}

TEST(ArtifactRegistry, ProcessesAndThreadsRegisterAtOnce) {
    testing_support::TempDir dir;
    const fs::path db = dir / "artifacts.db";
    constexpr int kProcesses = 4, kEach = 100;
    std::vector<pid_t> children;
    // The children are forked before this process opens its registry or starts threads, because an
    // SQLite connection must not be carried across a fork. The file does not exist yet, so the
    // processes also compete to create the layout.
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it neither runs the rest of the test nor destroys its
        // copy of the temporary folder object while the others still use the folder.
        if (pid == 0) {
            int status = 0;
            try {
                pa::ArtifactRegistry r(db);
                for (int i = 0; i < kEach; ++i)
                    r.register_artifact(
                        record("audio", pa::models::now(), "p" + std::to_string(p) + "-" + std::to_string(i)));
            } catch (...) {
                // A failure noted inside the child would not reach the parent's test run; the exit
                // status carries it over.
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    // Threads of this process register at the same time.
    pa::ArtifactRegistry r(db);
    std::vector<std::thread> threads;
    // Both threads share the one registry object, unlike the processes, which each open their own.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                r.register_artifact(
                    record("image", pa::models::now(), "t" + std::to_string(t) + "-" + std::to_string(i)));
        });
    for (auto& t : threads) t.join();
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Each writer puts its own prefix in its ids, so no two records merge: (4 + 2) * 100 = 600
    // rows, and a lost write would show as fewer.
    EXPECT_EQ(row_count(db), (kProcesses + 2) * kEach);
}

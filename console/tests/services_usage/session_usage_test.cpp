/*
 * Exercises the importers that read token counts from the session files of Claude, Codex, Gemini
 * and OpenCode and store them as rows in proxy_request_logs. A typical case writes files below the
 * fixture's home directory, runs one importer through ok(), then checks both the returned counts
 * and the stored rows. Repeat runs rely on sync state saved per file or session, so cases that
 * change a source also move its modification time forward before the next run. The last cases
 * cover the pass over all sources, the removal of imported rows that a proxy row doubles, the
 * maintenance run and the periodic task.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <fstream>

#include "../common/log_capture.h"
#include "fixture.h"
#include "services/session_usage/session_usage.h"

namespace {

namespace su = brindle::services::session_usage;
namespace fs = std::filesystem;
using testing_support::write_file;
using usage_test::UsageDb;

// Adds to the end without a newline of its own, so a test can finish a line that was cut in the
// middle. The stream closes on return, which puts the text on disk before the importer opens the
// file.
void append(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::app | std::ios::binary);
    out << text;
}

// Moves a file's modification time forward so a rewrite within the same clock
// tick still counts as a change.
void touch_later(const fs::path& p, int seconds) {
    // The step is relative to the file's present time, not to the clock. A rewrite resets that
    // time, so a second rewrite in one test needs a larger step than the first to be sure of
    // ending up later.
    auto t = fs::last_write_time(p);
    fs::last_write_time(p, t + std::chrono::seconds(seconds));
}

// Builds one finished transcript line, newline included. Input (100), cache reads (20) and cache
// creation (30) are fixed, so only the output count changes the cost. With stop false the
// stop_reason is null, which marks an answer still being written.
std::string claude_line(const std::string& msg_id, int output, bool stop,
                        const std::string& ts = "2025-01-02T03:04:05Z", const std::string& session = "sess-1") {
    return R"({"type":"assistant","sessionId":")" + session + R"(","timestamp":")" + ts + R"(","message":{"id":")" +
           msg_id + R"(","model":"claude-sonnet-4-5-20250929","stop_reason":)" + (stop ? "\"end_turn\"" : "null") +
           R"(,"usage":{"input_tokens":100,"output_tokens":)" + std::to_string(output) +
           R"(,"cache_read_input_tokens":20,"cache_creation_input_tokens":30}}})" + "\n";
}

// Fixture for the importers: an empty request log, plus helpers for the directories they search
// and for counting rows.
class SessionImport : public UsageDb {
protected:
    void SetUp() override {
        // With these two variables unset, the importers look below the home directory, where
        // claude_projects() and codex_sessions() point. A value inherited from the developer's
        // shell would send them elsewhere.
        env_.set("CLAUDE_CONFIG_DIR", std::nullopt);
        env_.set("CODEX_HOME", std::nullopt);
        UsageDb::SetUp();
        // Rows are counted over the whole table in several tests, so the log has to start empty.
        exec("DELETE FROM proxy_request_logs");
    }
    fs::path claude_projects() const { return home_.home() / ".claude" / "projects"; }
    fs::path codex_sessions() const { return home_.home() / ".codex" / "sessions"; }
    // The default condition "1" is true for every row in SQLite, so rows() without an argument
    // counts the whole log.
    std::int64_t rows(const std::string& where = "1") {
        return integer("SELECT COUNT(*) FROM proxy_request_logs WHERE " + where);
    }
    su::SessionSyncResult run(su::SessionSyncResult r) { return r; }
    template <class F>
    su::SessionSyncResult ok(F importer) {
        // A failed import is recorded as a test failure, but the test goes on with an empty
        // result. The count checks that follow then fail too, instead of reading a value that is
        // not there.
        auto r = importer(*db_);
        EXPECT_TRUE(r) << (r ? "" : brindle::error::error_text(r.error()));
        return r.value_or(su::SessionSyncResult{});
    }
    testing_support::ScopedEnv env_;
};

// Three answers become rows: msg_1, msg_badts and msg_sub. msg_never has no stop reason, msg_zero
// has no output and msg_nousage has no usage block; none of them counts as imported or as skipped.
TEST_F(SessionImport, ClaudeKeepsTheFinalLineOfEachAnswer) {
    price("claude-sonnet-4-5", "3", "15", "0.3", "3.75");
    const fs::path t = claude_projects() / "-work-app" / "a.jsonl";
    write_file(t, R"({"type":"user","sessionId":"sess-1","message":{"role":"user","content":"hi"}})"
                  "\n" +
                      claude_line("msg_1", 5, false) + claude_line("msg_1", 40, false) +
                      claude_line("msg_1", 38, true) + claude_line("msg_never", 12, false) +
                      claude_line("msg_zero", 0, true) +
                      R"({"type":"assistant","message":{"id":"msg_nousage","stop_reason":"end_turn"}})"
                      "\n" +
                      claude_line("msg_badts", 7, true, "yesterday"));
    // Sub-agent transcripts count; a transcript directly in projects does not.
    write_file(claude_projects() / "-work-app" / "sess-1" / "subagents" / "agent.jsonl",
               claude_line("msg_sub", 9, true));
    // This file lies beside the project directories instead of inside one, so it must not show up
    // even in files_scanned.
    write_file(claude_projects() / "stray.jsonl", claude_line("msg_stray", 9, true));

    auto r = ok(su::sync_claude_session_usage);
    EXPECT_EQ(r.files_scanned, 2u);
    EXPECT_EQ(r.imported, 3u);
    EXPECT_EQ(r.skipped, 0u);
    EXPECT_EQ(rows(), 3);
    // The line with a stop reason decides, not the largest count: 38 is stored although an
    // unfinished line had already reported 40.
    EXPECT_EQ(integer("SELECT output_tokens FROM proxy_request_logs WHERE request_id = 'session:msg_1'"), 38);
    // Joins the columns into one string so that a single comparison covers them all. The model
    // keeps its full dated name here, while the price is found under the undated one.
    EXPECT_EQ(text("SELECT data_source || '|' || provider_id || '|' || app_type || '|' || session_id || '|' || "
                   "request_model || '|' || status_code || '|' || cost_multiplier FROM proxy_request_logs WHERE "
                   "request_id = 'session:msg_1'"),
              "session_log|_session|claude|sess-1|claude-sonnet-4-5-20250929|200|1.0");
    // 1735787045 is 2025-01-02T03:04:05Z in Unix seconds, the timestamp claude_line() writes by
    // default.
    EXPECT_EQ(integer("SELECT created_at FROM proxy_request_logs WHERE request_id = 'session:msg_1'"), 1735787045);
    // 100*3 + 38*15 + 20*0.3 + 30*3.75 = 300 + 570 + 6 + 112.5 per million.
    EXPECT_EQ(text("SELECT total_cost_usd FROM proxy_request_logs WHERE request_id = 'session:msg_1'"), "0.0009885");
    // "yesterday" cannot be parsed as a timestamp. The answer is still imported, with a later time
    // than the one its neighbours carry, so its tokens are not lost.
    EXPECT_GT(integer("SELECT created_at FROM proxy_request_logs WHERE request_id = 'session:msg_badts'"), 1735787045);
    EXPECT_EQ(rows("request_id = 'session:msg_stray'"), 0);

    // Nothing changed: nothing read, nothing counted but the files.
    auto again = ok(su::sync_claude_session_usage);
    // Both counts are unsigned, so a sum of zero means that each of them is zero.
    EXPECT_EQ(again.imported + again.skipped, 0u);
    EXPECT_EQ(again.files_scanned, 2u);
}

TEST_F(SessionImport, AClaudeLineWrittenInTwoPiecesIsImportedOnceWhole) {
    const fs::path t = claude_projects() / "p" / "s.jsonl";
    const std::string line = claude_line("msg_split", 77, true);
    // The second line stops after 60 characters and has no newline, as when the importer reads
    // while the program is still writing.
    write_file(t, claude_line("msg_a", 3, true) + line.substr(0, 60));
    auto first = ok(su::sync_claude_session_usage);
    EXPECT_EQ(first.imported, 1u);
    // The offset counts complete lines and is stored under the file's path. Counting the half line
    // would make the next run start behind it, and msg_split would never be imported.
    EXPECT_EQ(su::get_sync_state(*db_, t.string())->last_line_offset, 1) << "the unfinished line is not counted";

    append(t, line.substr(60));
    touch_later(t, 2);
    auto second = ok(su::sync_claude_session_usage);
    EXPECT_EQ(second.imported, 1u);
    EXPECT_EQ(integer("SELECT output_tokens FROM proxy_request_logs WHERE request_id = 'session:msg_split'"), 77);
    EXPECT_EQ(su::get_sync_state(*db_, t.string())->last_line_offset, 2);
}

TEST_F(SessionImport, ClaudeSkipsAnswersTheProxyAlreadyLogged) {
    // Importing msg_p would produce this very request id. The row that is already there wins, and
    // the answer counts as skipped rather than imported.
    log({.id = "session:msg_p", .app = "claude", .model = "claude-sonnet-4-5-20250929", .input = 100, .output = 9});
    write_file(claude_projects() / "p" / "s.jsonl", claude_line("msg_p", 9, true) + claude_line("msg_q", 9, true));
    auto r = ok(su::sync_claude_session_usage);
    EXPECT_EQ(r.imported, 1u);
    EXPECT_EQ(r.skipped, 1u);
    EXPECT_EQ(text("SELECT data_source FROM proxy_request_logs WHERE request_id = 'session:msg_p'"), "proxy");
}

// Builds a token_count event. The kind argument chooses the key around the counts:
// total_token_usage holds running totals for the session, last_token_usage holds the counts of a
// single request.
std::string codex_event(int input, int cached, int output, const char* kind = "total_token_usage") {
    return R"({"timestamp":"2025-03-04T05:06:07.123Z","type":"event_msg","payload":{"type":"token_count","info":{")" +
           std::string(kind) + R"(":{"input_tokens":)" + std::to_string(input) + R"(,"cached_input_tokens":)" +
           std::to_string(cached) + R"(,"output_tokens":)" + std::to_string(output) + "}}}}\n";
}

// Each row holds the difference from the totals before it. From 100/10/10 to 250/200/30, input
// grows by 150 and cached by 190, but cached is held to the input, which gives 150/150/20. The
// repeated 250/200/45 adds nothing and uses up no number, and the agent_message event is ignored
// although it carries totals.
TEST_F(SessionImport, CodexTurnsRunningTotalsIntoPerRequestRows) {
    const fs::path f = codex_sessions() / "2025" / "03" / "04" / "rollout-1.jsonl";
    write_file(
        f,
        R"({"type":"session_meta","payload":{"id":"cx-1"}})"
        "\n"
        R"({"type":"turn_context","payload":{"model":"OpenAI/GPT-5-2025-08-07"}})"
        "\n" +
            codex_event(100, 10, 10) + codex_event(250, 200, 30) + codex_event(250, 200, 45) +
            codex_event(250, 200, 45) + codex_event(240, 0, 50) +
            R"({"type":"event_msg","payload":{"type":"agent_message","info":{"total_token_usage":{"input_tokens":9999}}}})"
            "\n" +
            codex_event(7, 3, 2, "last_token_usage"));
    // Too deep to be found.
    write_file(codex_sessions() / "a" / "b" / "c" / "d" / "deep.jsonl", codex_event(1, 0, 1));
    // The archive directory is searched as well. This rollout has no session_meta line, so its row
    // falls back to the session name "unknown".
    write_file(home_.home() / ".codex" / "archived_sessions" / "old.jsonl", codex_event(5, 0, 5));

    auto r = ok(su::sync_codex_session_usage);
    EXPECT_EQ(r.files_scanned, 2u);
    // Five rows come from rollout-1 and one from the archived file.
    EXPECT_EQ(r.imported, 6u);
    const char* q = "SELECT input_tokens || '/' || cache_read_tokens || '/' || output_tokens || '/' || model FROM "
                    "proxy_request_logs WHERE request_id = ";
    EXPECT_EQ(text(std::string(q) + "'codex_session:cx-1:1'"), "100/10/10/gpt-5");
    EXPECT_EQ(text(std::string(q) + "'codex_session:cx-1:2'"), "150/150/20/gpt-5");
    EXPECT_EQ(text(std::string(q) + "'codex_session:cx-1:3'"), "0/0/15/gpt-5");
    EXPECT_EQ(text(std::string(q) + "'codex_session:cx-1:4'"), "0/0/5/gpt-5") << "lower totals give 0, not a wrap";
    // Counts under last_token_usage are stored as they stand, without subtracting the totals seen
    // before.
    EXPECT_EQ(text(std::string(q) + "'codex_session:cx-1:5'"), "7/3/2/gpt-5");
    EXPECT_EQ(rows("request_id = 'codex_session:unknown:1'"), 1) << "archived rollout without session id";

    // One appended event is written alone, numbered after the others.
    append(f, codex_event(300, 0, 60));
    touch_later(f, 2);
    auto more = ok(su::sync_codex_session_usage);
    EXPECT_EQ(more.imported, 1u);
    // 300 - 240 = 60 and 60 - 50 = 10. The base is the latest total, even though its input was
    // lower than the one before, and the 7/3/2 event did not move it. A resumed run therefore
    // still needs the totals, model and session id set by lines it has already counted.
    EXPECT_EQ(text(std::string(q) + "'codex_session:cx-1:6'"), "60/0/10/gpt-5");
}

// The name is put in lower case, loses everything up to the slash and loses a trailing date in
// either form, 2025-08-07 or 20241022. A short ending such as "4o" is no date and stays.
TEST(CodexModel, NormalisedWithoutVendorOrDate) {
    EXPECT_EQ(su::normalize_codex_model("OpenAI/GPT-5-2025-08-07"), "gpt-5");
    EXPECT_EQ(su::normalize_codex_model("claude-3-5-sonnet-20241022"), "claude-3-5-sonnet");
    EXPECT_EQ(su::normalize_codex_model("gpt-4o"), "gpt-4o");
}

// Builds a whole chat file. Only m1's output varies; m2 stays at 1/1 and m0 has no tokens, so it
// never becomes a row. The extra user message changes the file without changing any count.
std::string gemini_chat(int output, bool with_user) {
    std::string msgs = R"([{"id":"m1","type":"gemini","model":"gemini-2.5-pro","timestamp":"2025-01-01T00:00:00Z",)"
                       R"("tokens":{"input":100,"output":)" +
                       std::to_string(output) +
                       R"(,"cached":40,"thoughts":50}},)"
                       R"({"id":"m2","type":"gemini","model":"gemini-2.5-pro","tokens":{"input":1,"output":1}},)"
                       R"({"id":"m0","type":"gemini","tokens":{"input":0,"output":0}})";
    if (with_user) msgs += R"(,{"id":"u","type":"user","content":"more"})";
    return R"({"sessionId":"g-1","messages":)" + msgs + "]}";
}

TEST_F(SessionImport, GeminiUpdatesAMessageWhoseCountsGrew) {
    const fs::path chat = home_.home() / ".gemini" / "tmp" / "proj" / "chats" / "session-1.json";
    write_file(chat, gemini_chat(10, false));
    // The content is a valid chat, but the name does not start with "session-", so the file is not
    // scanned.
    write_file(chat.parent_path() / "notes.json", gemini_chat(10, false));
    write_file(chat.parent_path() / "session-2.json", "[1, 2]");
    auto r = ok(su::sync_gemini_session_usage);
    EXPECT_EQ(r.files_scanned, 2u);
    EXPECT_EQ(r.imported, 2u);
    // Thinking tokens are added to the output: 10 + 50 = 60.
    EXPECT_EQ(integer("SELECT output_tokens FROM proxy_request_logs WHERE request_id = 'gemini_session:g-1:m1'"), 60);

    // The file is newer and longer but the counts are the same, so m1 and m2 are compared with
    // their rows and counted as skipped.
    write_file(chat, gemini_chat(10, true));
    touch_later(chat, 2);
    auto same = ok(su::sync_gemini_session_usage);
    EXPECT_EQ(same.imported, 0u);
    EXPECT_EQ(same.skipped, 2u);

    write_file(chat, gemini_chat(70, true));
    // Four seconds rather than two, because the rewrite reset the time and the run before has
    // already seen a stamp moved two seconds ahead.
    touch_later(chat, 4);
    auto grown = ok(su::sync_gemini_session_usage);
    // Only m1 grew, to 70 + 50 = 120. Its row is updated in place, so the table still holds two
    // Gemini rows.
    EXPECT_EQ(grown.imported, 1u);
    EXPECT_EQ(integer("SELECT output_tokens FROM proxy_request_logs WHERE request_id = 'gemini_session:g-1:m1'"), 120);
    EXPECT_EQ(rows("app_type = 'gemini'"), 2);
    EXPECT_EQ(su::get_sync_state(*db_, (chat.parent_path() / "session-2.json").string())->last_modified, 0)
        << "a file that is no chat is read again next time";
}

TEST_F(SessionImport, GeminiLeavesARowOfAnotherSourceAlone) {
    // Holds the id that m2 would get, but comes from the log rather than from an import. Updating
    // counts is meant for imported rows, so this one keeps its model "x" and m2 is skipped.
    log({.id = "gemini_session:g-1:m2", .app = "gemini", .model = "x", .input = 5, .output = 5});
    write_file(home_.home() / ".gemini" / "tmp" / "p" / "chats" / "session-a.json", gemini_chat(10, false));
    auto r = ok(su::sync_gemini_session_usage);
    EXPECT_EQ(r.imported, 1u);
    EXPECT_EQ(r.skipped, 1u);
    EXPECT_EQ(text("SELECT model FROM proxy_request_logs WHERE request_id = 'gemini_session:g-1:m2'"), "x");
}

TEST_F(SessionImport, GeminiLineChatsCountOnlyFinishedLinesAndTheLatestCopyOfAMessage) {
    const fs::path chat = home_.home() / ".gemini" / "tmp" / "p" / "chats" / "session-2026-01-01-x.jsonl";
    const std::string message =
        R"({"id":"g1","type":"gemini","model":"gemini-2.5-pro","tokens":{"input":10,"output":4,"cached":0,"thoughts":1}})";
    // A line-based chat: the session id stands on the first line, the $set line carries no tokens,
    // and the last message breaks off after 20 characters without a newline.
    write_file(chat, R"({"sessionId":"line-1","kind":"main"})"
                     "\n" +
                         message + "\n" +
                         R"({"$set":{"lastUpdated":"x"}})"
                         "\n" +
                         message.substr(0, 20));
    auto r = ok(su::sync_gemini_session_usage);
    EXPECT_EQ(r.imported, 1u);
    EXPECT_EQ(integer("SELECT output_tokens FROM proxy_request_logs WHERE request_id = 'gemini_session:line-1:g1'"), 5);

    // The same message written again with more tokens replaces its row.
    std::string grown = message;
    // The length 10 covers exactly the text "output":4 with its quotes, so only the digit changes.
    // With one thinking token the stored output goes from 4 + 1 = 5 to 9 + 1 = 10.
    grown.replace(grown.find("\"output\":4"), 10, "\"output\":9");
    write_file(chat, R"({"sessionId":"line-1","kind":"main"})"
                     "\n" +
                         message + "\n" + grown + "\n");
    // The rewritten file holds both copies of g1. The later one must win, and the two together
    // count as one import and one row.
    touch_later(chat, 2);
    EXPECT_EQ(ok(su::sync_gemini_session_usage).imported, 1u);
    EXPECT_EQ(integer("SELECT output_tokens FROM proxy_request_logs WHERE request_id = 'gemini_session:line-1:g1'"),
              10);
    EXPECT_EQ(rows("app_type = 'gemini'"), 1);
}

// Plays the program that owns the OpenCode database. It keeps its connection open while the
// importer reads, so the importer has to cope with a live database in WAL mode.
class OpenCodeDb {
public:
    explicit OpenCodeDb(const fs::path& file) {
        fs::create_directories(file.parent_path());
        sqlite3_open(file.c_str(), &db_);
        exec("PRAGMA journal_mode=WAL; CREATE TABLE session (id TEXT PRIMARY KEY, time_updated INTEGER); "
             "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated "
             "INTEGER, data TEXT);");
    }
    ~OpenCodeDb() { sqlite3_close(db_); }
    // ASSERT_EQ needs a function that returns void. On failure it leaves only exec(), and the
    // calling test carries on.
    void exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    }
    // Writes a message and its session, replacing rows with the same id, which is how a test lets
    // a running message finish. The texts are pasted into the SQL between single quotes, so they
    // must not contain one. The session's own time stays at 1; only the message times move.
    void message(const std::string& session, const std::string& id, int updated, const std::string& data) {
        exec("INSERT OR REPLACE INTO session VALUES ('" + session + "', 1)");
        exec("INSERT OR REPLACE INTO message VALUES ('" + id + "', '" + session + "', " + std::to_string(updated) +
             ", " + std::to_string(updated) + ", '" + data + "')");
    }

private:
    sqlite3* db_ = nullptr;
};

TEST_F(SessionImport, OpenCodeWaitsForRunningMessagesAndKeepsItsOwnCost) {
    price("claude-sonnet-4-5", "3", "15");
    // XDG_DATA_HOME must be set by now, since a path cannot be built from the null pointer getenv
    // would return.
    const fs::path file = fs::path(std::getenv("XDG_DATA_HOME")) / "opencode" / "opencode.db";
    OpenCodeDb oc(file);
    oc.message(
        "s1", "a1", 10,
        R"({"role":"assistant","modelID":"claude-sonnet-4-5","cost":0.0123,"time":{"created":1700000000123,"completed":1},"tokens":{"input":10,"output":50,"reasoning":200,"cache":{"read":1,"write":2}}})");
    oc.message(
        "s1", "a2", 11,
        R"({"role":"assistant","modelID":"claude-sonnet-4-5","cost":0,"time":{"created":0,"completed":1},"tokens":{"input":1000,"output":0}})");
    oc.message("s1", "a3", 12, R"({"role":"assistant","time":{"created":1},"tokens":{"input":5,"output":5}})");
    oc.message("s1", "u1", 13, R"({"role":"user","tokens":{"input":5}})");

    // a1 and a2 are imported. a3 has no completed time and has to wait, and u1 is a user message.
    auto r = ok(su::sync_opencode_session_usage);
    EXPECT_EQ(r.files_scanned, 1u);
    EXPECT_EQ(r.imported, 2u);
    const char* q = "SELECT total_cost_usd || '|' || input_cost_usd || '|' || output_tokens || '|' || "
                    "cache_creation_tokens || '|' || created_at FROM proxy_request_logs WHERE request_id = ";
    // The reported cost of 0.0123 is kept as the total, with no input part worked out. Output is
    // 50 + 200 reasoning tokens, and 1700000000123 milliseconds become 1700000000 seconds.
    EXPECT_EQ(text(std::string(q) + "'opencode_session:s1:a1'"), "0.0123|0|250|2|1700000000");
    // A reported cost of 0 counts as no cost, so the price table is used: 1000 * 3 / 1e6 = 0.003.
    // The created time of 0 is likewise replaced by a later one.
    EXPECT_EQ(text("SELECT total_cost_usd FROM proxy_request_logs WHERE request_id = 'opencode_session:s1:a2'"),
              "0.003");
    EXPECT_GT(integer("SELECT created_at FROM proxy_request_logs WHERE request_id = 'opencode_session:s1:a2'"),
              1700000000);
    EXPECT_EQ(su::get_sync_state(*db_, file.string() + ":s1")->last_modified, 0) << "a3 is still running";

    // a3 finishes: only it is new; the others count as skipped.
    oc.message(
        "s1", "a3", 14,
        R"({"role":"assistant","modelID":"m","time":{"created":1,"completed":2},"tokens":{"input":5,"output":5}})");
    touch_later(file, 3);
    // While the writer is open, its newest rows may sit in the -wal file and not in the main one,
    // so both times are moved forward.
    if (fs::exists(file.string() + "-wal")) touch_later(file.string() + "-wal", 3);
    auto second = ok(su::sync_opencode_session_usage);
    EXPECT_EQ(second.imported, 1u);
    EXPECT_EQ(second.skipped, 2u);
    // With nothing left running, the session's state moves to 14, the newest message time. Until
    // then it stayed at 0, which is why a1 and a2 were read again and skipped.
    EXPECT_EQ(su::get_sync_state(*db_, file.string() + ":s1")->last_modified, 14);
}

TEST_F(SessionImport, FullPassReportsEachFailedSourceAndGoesOn) {
    write_file(claude_projects() / "p" / "ok.jsonl", claude_line("msg_ok", 4, true));
    const fs::path locked = claude_projects() / "p" / "locked.jsonl";
    write_file(locked, claude_line("msg_locked", 4, true));
    ::chmod(locked.c_str(), 0);
    // Root can read a file whatever its mode, so under root the locked file is imported too and
    // there is no error to check.
    const bool root = ::geteuid() == 0;
    auto r = su::sync_all_session_usage(*db_);
    EXPECT_EQ(r.imported, root ? 2u : 1u);
    if (!root) {
        ASSERT_EQ(r.errors.size(), 1u);
        // rfind with position 0 tests for a prefix. The rest of the message is the system's
        // reason, which can differ between machines.
        EXPECT_EQ(r.errors[0].rfind(locked.string() + ": 配置错误: 无法打开文件: ", 0), 0u) << r.errors[0];
    }
    EXPECT_EQ(r.to_json().as_object().size(), 4u);
}

// The window includes its edge: 600 seconds before t is removed, 601 is kept. s-unknown goes as
// well, because a row with the model "unknown" matches any name, and p-other stays because it was
// not imported from a session.
TEST_F(SessionImport, ProxyRowsRemoveTheImportedCopiesTheyDouble) {
    const std::int64_t t = 1'700'000'000;
    log({.id = "s-near",
         .app = "codex",
         .model = "gpt-5",
         .source = "codex_session",
         .input = 10,
         .output = 5,
         .created_at = t - 600});
    log({.id = "s-far",
         .app = "codex",
         .model = "gpt-5",
         .source = "codex_session",
         .input = 10,
         .output = 5,
         .created_at = t - 601});
    log({.id = "s-unknown",
         .app = "codex",
         .model = "unknown",
         .source = "codex_session",
         .input = 10,
         .output = 5,
         .created_at = t});
    log({.id = "p-other", .app = "codex", .model = "gpt-5", .input = 10, .output = 5, .created_at = t});
    // "GPT-5" matches rows stored as "gpt-5". The last count, 3, is cache creation, which the
    // session rows do not set, and they match all the same.
    auto n = su::delete_session_duplicates(conn(), "codex", "GPT-5", {10, 5, 0, 3}, t);
    release();
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2);
    EXPECT_EQ(rows("request_id IN ('s-far', 'p-other')"), 2);
    auto none = su::delete_session_duplicates(conn(), "codex", "gpt-5", {}, t);
    release();
    // The -1 makes a failed call differ from a call that removed nothing.
    EXPECT_EQ(none.value_or(-1), 0);
}

TEST_F(SessionImport, MaintenanceBackfillsThenImports) {
    // The row "old" has tokens but no cost, so it is left to the backfill: 1000 * 3 / 1e6 =
    // 0.003000.
    price("claude-sonnet-4-5", "3", "15");
    log({.id = "old", .model = "claude-sonnet-4-5", .input = 1000, .created_at = std::time(nullptr)});
    write_file(claude_projects() / "p" / "s.jsonl", claude_line("msg_m", 4, true));
    {
        // Inside this block the name log means the capture and hides the fixture's log(), so rows
        // have to be added before it.
        testsupport::LogCapture log;
        su::run_usage_maintenance(*db_, "test");
        // Both lines name the module's target.
        EXPECT_EQ(log.count("[brindle_lib::services::session_usage] Usage cost backfill completed (test): updated=1"),
                  1u)
            << log.text();
        EXPECT_EQ(log.count("[brindle_lib::services::session_usage] Session usage sync completed (test): imported=1"),
                  1u)
            << log.text();
    }
    EXPECT_EQ(text("SELECT total_cost_usd FROM proxy_request_logs WHERE request_id = 'old'"), "0.003000");
    EXPECT_EQ(rows("request_id = 'session:msg_m'"), 1);

    brindle::app_state::StartupTasks tasks;
    // Only checks that the task is filled in; it is not run here.
    su::fill_startup_tasks(tasks);
    ASSERT_TRUE(tasks.sync_and_backfill);
}

TEST_F(SessionImport, PeriodicSyncRunsAtOnceAndStopsWithItsHandle) {
    write_file(claude_projects() / "p" / "s.jsonl", claude_line("msg_periodic", 4, true));
    {
        auto task = su::start_periodic_sync(db_, "test");
        // Waits up to 500 * 10 ms = 5 seconds for the first pass and leaves the loop as soon as
        // one is counted.
        for (int i = 0; i < 500 && task->runs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(task->runs(), 1);
    }
    // Read after the block, when the task's handle is gone.
    EXPECT_EQ(rows("request_id = 'session:msg_periodic'"), 1);
}

} // namespace

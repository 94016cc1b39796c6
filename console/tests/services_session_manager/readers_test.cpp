// Each tool's reader against small stores shaped like the tool's own.
#include <gtest/gtest.h>

#include <algorithm>

#include "services/session_manager/providers/providers.h"
#include "session_home.h"

namespace {

using namespace brindle::services::session_manager;
namespace p = brindle::services::session_manager::providers;
using session_test::lines;
using session_test::sql;
using session_test::write;

// The result points into the list itself, so it is valid for as long as the list lives and its
// vector does not reallocate. With repeated ids the first entry wins; an id that is not listed
// gives null.
const SessionMeta* find(const std::vector<SessionMeta>& list, const std::string& id) {
    for (const auto& s : list)
        if (s.session_id == id) return &s;
    return nullptr;
}

// The scan has to yield five entries: s1, nameless, t, and the id "outside" twice, once through
// each link. The agent file and whatever lies behind the link named up must add nothing.
TEST(ClaudeSessions, ListsTranscriptsWithTitlesSummariesAndTimes) {
    session_test::SessionHome h;
    const auto dir = h.claude() / "-home-me-app";
    // The first two user messages carry command markup, so neither becomes the title. The third
    // does, trimmed, even though a line that is not JSON comes before it. The summary stays
    // "Done." because the line after it is marked isMeta.
    write(
        dir / "s1.jsonl",
        lines(
            {R"({"type":"user","sessionId":"s1","cwd":"/home/me/app","timestamp":"2024-05-01T10:00:00Z","message":{"role":"user","content":"<command-name>/init</command-name>"}})",
             R"({"type":"user","message":{"role":"user","content":"note <local-command-caveat> x"}})", R"(not json)",
             R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"  Fix the build  "}]}})",
             R"({"type":"assistant","message":{"role":"assistant","content":"Done."},"timestamp":"2024-05-01T10:05:00Z"})",
             R"({"type":"user","isMeta":true,"message":{"role":"user","content":"meta text"}})"}));
    // Its one line has the same shape as the first line of titled.jsonl, which is listed, so it is
    // the file name that keeps this one out.
    write(dir / "agent-1.jsonl", lines({R"({"sessionId":"agent","message":{"role":"user","content":"x"}})"}));
    // With no sessionId in any line, the id falls back to the file name without its extension.
    // With no user message either, the title stays unset.
    write(dir / "nameless.jsonl", lines({R"({"type":"assistant","message":{"content":"only"}})"}));
    // A custom title beats the first user message and is trimmed. The blank one after it must not
    // wipe out "Renamed".
    write(dir / "titled.jsonl", lines({R"({"sessionId":"t","message":{"role":"user","content":"first"}})",
                                       R"({"type":"custom-title","customTitle":"  Renamed  "})",
                                       R"({"type":"custom-title","customTitle":"  "})"}));

    // Links are read through (a dotfiles folder keeps them elsewhere): a linked
    // folder and a linked transcript are both listed; a link back up the tree
    // ends the walk instead of going round.
    write(h.root() / "elsewhere/x.jsonl", lines({R"({"sessionId":"outside"})"}));
    // Creating a link does not create its parent folder, so the links come after the writes that
    // fill dir.
    fs::create_directory_symlink(h.root() / "elsewhere", h.claude() / "linked");
    fs::create_symlink(h.root() / "elsewhere/x.jsonl", dir / "linked.jsonl");
    // If the walk followed this link without noticing the loop, s1 and its neighbours would be
    // listed again under dir/up and the count below would rise above five.
    fs::create_directory_symlink(h.claude(), dir / "up");

    auto list = p::claude::scan_sessions();
    ASSERT_EQ(list.size(), 5u);
    // Two paths lead to the same transcript and both stay in the list: entries are not merged by
    // session id here.
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const SessionMeta& m) { return m.session_id == "outside"; }),
              2);
    const SessionMeta* s1 = find(list, "s1");
    ASSERT_TRUE(s1);
    EXPECT_EQ(s1->title, "Fix the build");
    EXPECT_EQ(s1->summary, "Done.");
    EXPECT_EQ(s1->project_dir, "/home/me/app");
    EXPECT_EQ(s1->created_at, 1714557600000);
    // Five minutes, or 300000 ms, after created_at: the first line's timestamp gives the start and
    // the assistant's reply the last activity.
    EXPECT_EQ(s1->last_active_at, 1714557900000);
    EXPECT_EQ(s1->resume_command, "claude --resume s1");
    EXPECT_EQ(s1->source_path, (dir / "s1.jsonl").string());
    const SessionMeta* nameless = find(list, "nameless");
    ASSERT_TRUE(nameless);
    EXPECT_EQ(nameless->title, std::nullopt);
    EXPECT_EQ(find(list, "t")->title, "Renamed");
}

// A line damaged by a byte that is not UTF-8 does not end the transcript: the
// session's last activity and summary still come from the lines after it, and
// the damaged message shows with U+FFFD in place of the byte.
TEST(ClaudeSessions, ADamagedLineKeepsTheLinesAfterIt) {
    session_test::SessionHome h;
    const auto file = h.claude() / "p" / "d.jsonl";
    // The damaged line is an ordinary literal because a raw string would keep \xe9 as four
    // characters instead of one byte. The backslash of the next escape ends the hex number, so no
    // further character is drawn into it.
    write(file,
          lines({R"({"sessionId":"d","timestamp":"2024-05-01T10:00:00Z","message":{"role":"user","content":"hi"}})",
                 R"({"message":{"role":"assistant","content":"ok"}})",
                 "{\"message\":{\"role\":\"user\",\"content\":\"caf\xe9\"}}",
                 R"({"message":{"role":"assistant","content":"Later."},"timestamp":"2024-05-01T11:00:00Z"})"}));
    auto list = p::claude::scan_sessions();
    const SessionMeta* d = find(list, "d");
    ASSERT_TRUE(d);
    // 11:00:00Z, one hour after the first line. Stopping at the damaged third line would leave the
    // 10:00:00Z time and the summary "ok".
    EXPECT_EQ(d->last_active_at, 1714561200000);
    EXPECT_EQ(d->summary, "Later.");
    auto msgs = p::claude::load_messages(file);
    ASSERT_TRUE(msgs);
    ASSERT_EQ(msgs->size(), 4u);
    EXPECT_EQ((*msgs)[2].content, "caf\xEF\xBF\xBD");
    EXPECT_EQ((*msgs)[3].content, "Later.");
}

TEST(ClaudeSessions, MessagesMapToolResultsAndUnknownRoles) {
    session_test::SessionHome h;
    const auto file = h.claude() / "p" / "m.jsonl";
    // Six lines give three messages. The isMeta line, the assistant text made of spaces and the
    // two bytes that are not JSON are dropped without failing the load.
    write(
        file,
        lines(
            {R"({"message":{"role":"user","content":[{"type":"tool_result","content":"ok"}]},"timestamp":1714557600})",
             R"({"message":{"role":"user","content":[{"type":"tool_result","content":"r"},{"type":"text","text":"and"}]}})",
             R"({"message":{"content":"who"}})", R"({"isMeta":true,"message":{"role":"user","content":"hidden"}})",
             R"({"message":{"role":"assistant","content":"  "}})", "\xff\xfe"}));
    auto msgs = p::claude::load_messages(file);
    ASSERT_TRUE(msgs);
    ASSERT_EQ(msgs->size(), 3u);
    // A user entry that holds nothing but tool results is shown as "tool". The next one also has a
    // text part, so it stays "user" and its parts are joined with a newline.
    EXPECT_EQ((*msgs)[0].role, "tool");
    EXPECT_EQ((*msgs)[0].ts, 1714557600000);
    EXPECT_EQ((*msgs)[1].role, "user");
    EXPECT_EQ((*msgs)[1].content, "r\nand");
    EXPECT_EQ((*msgs)[2].role, "unknown");
    auto missing = p::claude::load_messages(h.claude() / "none.jsonl");
    ASSERT_FALSE(missing);
    // The whole text is compared, including the system's wording and error number, so a change to
    // how open failures are reported shows up here.
    EXPECT_EQ(missing.error(), "Failed to open session file: No such file or directory (os error 2)");
}

// Four files give two entries: c1 from the dated folder and the archived rollout, which is known
// by the uuid in its file name.
TEST(CodexSessions, ListsRolloutsFromBothFoldersButNotSubagents) {
    session_test::SessionHome h;
    const std::string uuid = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    // This file name carries a uuid too, yet the session is listed as c1, so the id in
    // session_meta comes before the one in the name. The user message that opens with AGENTS.md
    // rules is passed over, which leaves "Add tests" as the title.
    write(
        h.codex() / ("sessions/2025/01/02/rollout-2025-01-02T10-00-00-" + uuid + ".jsonl"),
        lines(
            {R"({"timestamp":"2025-01-02T10:00:00Z","type":"session_meta","payload":{"id":"c1","cwd":"/w/proj","source":"cli"}})",
             R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"# AGENTS.md rules"}]}})",
             R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Add tests"}]}})",
             R"({"timestamp":"2025-01-02T10:09:00Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Added."}]}})"}));
    // Here source is an object with a subagent key, where the listed session has the string "cli".
    // That is what leaves this one out, although its id is present.
    write(h.codex() / "sessions/sub.jsonl",
          lines({R"({"type":"session_meta","payload":{"id":"sub","source":{"subagent":"review"}}})"}));
    // There is no session_meta line, so the id has to come from the file name. Its time is a
    // number in seconds, which the reader multiplies by 1000.
    write(
        h.codex() / ("archived_sessions/rollout-2024-12-01T08-00-00-" + uuid + ".jsonl"),
        lines(
            {R"({"timestamp":1733040000,"type":"response_item","payload":{"type":"message","role":"user","content":"old"}})"}));
    // Neither the content nor the name offers an id, so the file yields no entry.
    write(h.codex() / "sessions/no-id.jsonl", lines({R"({"type":"response_item"})"}));

    auto list = p::codex::scan_sessions();
    ASSERT_EQ(list.size(), 2u);
    const SessionMeta* c1 = find(list, "c1");
    ASSERT_TRUE(c1);
    EXPECT_EQ(c1->title, "Add tests");
    EXPECT_EQ(c1->summary, "Added.");
    EXPECT_EQ(c1->resume_command, "codex resume c1");
    const SessionMeta* archived = find(list, uuid);
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->created_at, 1733040000000);
    // The date part of the name contains dashes as well, so the id cannot be found by cutting at
    // the first or last dash; the full 36-character uuid at the end has to come back.
    EXPECT_EQ(p::codex::session_id_from_file_name("rollout-2025-01-02T10-00-00-" + uuid + ".jsonl"), uuid);
}

TEST(CodexSessions, MessagesShowToolCallsAndOutputs) {
    session_test::SessionHome h;
    const auto file = h.codex() / "sessions/r.jsonl";
    // The call becomes an assistant message naming its tool and the output becomes a "tool"
    // message. Reasoning is skipped, and so is the event_msg line: its payload looks like a user
    // message, but its outer type is not response_item.
    write(file, lines({R"({"type":"response_item","payload":{"type":"function_call","name":"shell"}})",
                       R"({"type":"response_item","payload":{"type":"function_call_output","output":"ok"}})",
                       R"({"type":"response_item","payload":{"type":"reasoning","summary":[]}})",
                       R"({"type":"event_msg","payload":{"type":"message","role":"user","content":"no"}})"}));
    auto msgs = p::codex::load_messages(file);
    ASSERT_EQ(msgs->size(), 2u);
    EXPECT_EQ((*msgs)[0].role, "assistant");
    EXPECT_EQ((*msgs)[0].content, "[Tool: shell]");
    EXPECT_EQ((*msgs)[1].role, "tool");
}

TEST(GeminiSessions, ChatsTakeTheirFolderFromProjectRoot) {
    session_test::SessionHome h;
    const auto project = h.gemini() / "abc123";
    write(project / ".project_root", "/home/me/site\n");
    write(
        project / "chats/session-1.json",
        R"({"sessionId":"g1","startTime":"2025-03-01T09:00:00Z","messages":[{"type":"user","content":"Explain the code"},{"type":"gemini","content":"Sure"}]})");
    // The first user message holds an array of parts, which gives no title in this format, and the
    // plain string in the later message is not taken in its place.
    write(
        project / "chats/session-2.json",
        R"({"sessionId":"g2","startTime":"2025-03-01T09:00:00Z","lastUpdated":"2025-03-02T09:00:00Z","messages":[{"type":"user","content":[{"text":"array"}]},{"type":"user","content":"later"}]})");
    // A chat that does not parse is passed over; it must not stop the scan before or after its
    // neighbours are read.
    write(project / "chats/broken.json", "{");
    // A project folder with no chats folder adds nothing to the list.
    write(h.gemini() / "nochats/.project_root", "/x");

    auto list = p::gemini::scan_sessions();
    ASSERT_EQ(list.size(), 2u);
    const SessionMeta* g1 = find(list, "g1");
    EXPECT_EQ(g1->title, "Explain the code");
    EXPECT_EQ(g1->summary, "Explain the code");
    // session-1 has no lastUpdated, so its start time serves as the last activity too.
    EXPECT_EQ(g1->last_active_at, g1->created_at);
    // The folder is the content of .project_root as it stands, line break included; trimming it in
    // the reader would change this result.
    EXPECT_EQ(g1->project_dir, "/home/me/site\n");
    EXPECT_EQ(g1->resume_command, "gemini --resume g1");
    EXPECT_EQ(find(list, "g2")->title, std::nullopt);
}

TEST(GeminiSessions, MessagesJoinPartsAndToolCalls) {
    session_test::SessionHome h;
    const auto file = h.gemini() / "p/chats/c.json";
    // Each tool call becomes a line of its own, and text parts are joined in the same way. The
    // "info" entry is neither side of the conversation and is left out, so two messages remain of
    // three.
    write(file,
          R"({"sessionId":"g","messages":[{"type":"gemini","content":"","toolCalls":[{"name":"read"},{"name":"edit"}]},
                {"type":"info","content":"skip"},{"type":"user","content":[{"text":"a"},{"text":"b"}],"timestamp":"2025-01-01T00:00:00Z"}]})");
    auto msgs = p::gemini::load_messages(file);
    ASSERT_EQ(msgs->size(), 2u);
    EXPECT_EQ((*msgs)[0].content, "[Tool: read]\n[Tool: edit]");
    EXPECT_EQ((*msgs)[0].role, "assistant");
    EXPECT_EQ((*msgs)[1].content, "a\nb");
    write(h.gemini() / "p/chats/none.json", "{}");
    // A document that parses but has no messages array is an error, not an empty conversation.
    EXPECT_EQ(p::gemini::load_messages(h.gemini() / "p/chats/none.json").error(), "No messages array found");

    // Deleting compares the id stored in the file with the one the caller expects. On a mismatch
    // it must refuse before touching the disk, hence the check that the file still exists.
    auto wrong = p::gemini::delete_session(file, "other");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "Gemini session ID mismatch: expected other, found g");
    EXPECT_TRUE(fs::exists(file));
}

TEST(GeminiSessions, JsonlRecordsFoldIntoTheSession) {
    // The form newer CLIs append to: metadata, messages, and change records.
    session_test::SessionHome h;
    const auto project = h.gemini() / "hash1";
    write(project / ".project_root", "/home/me/app");
    const auto file = project / "chats/session-2026-01-02T10-00-abcd1234.jsonl";
    // Records apply in file order. The rewind to m1 removes m1 itself along with m2, so "First
    // try" is gone and m3 supplies the title. The patch then gives m4 the content "Done", and $set
    // moves lastUpdated to 10:02. The last record breaks off midway, as an interrupted append
    // would, and is ignored.
    write(
        file,
        std::string(
            R"({"sessionId":"j1","projectHash":"hash1","startTime":"2026-01-02T10:00:00Z","lastUpdated":"2026-01-02T10:00:00Z","kind":"main"})") +
            "\n" + R"({"id":"m1","timestamp":"2026-01-02T10:00:01Z","type":"user","content":[{"text":"First try"}]})" +
            "\n" +
            R"({"id":"m2","timestamp":"2026-01-02T10:00:02Z","type":"gemini","content":"","toolCalls":[{"id":"t1","name":"read_file"}]})" +
            "\n" + R"({"$rewindTo":"m1"})" + "\n" +
            R"({"id":"m3","timestamp":"2026-01-02T10:01:00Z","type":"user","content":[{"text":"Fix the build"}]})" +
            "\n" + R"({"id":"m4","timestamp":"2026-01-02T10:01:05Z","type":"gemini","content":""})" + "\n" +
            R"({"$patch":{"id":"m4","content":"Done"}})" + "\n" + R"({"$set":{"lastUpdated":"2026-01-02T10:02:00Z"}})" +
            "\n" + R"({"id":"m5","type":"us)");
    auto list = p::gemini::scan_sessions();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].session_id, "j1");
    EXPECT_EQ(list[0].title, "Fix the build");
    EXPECT_EQ(list[0].project_dir, "/home/me/app");
    // The start stays at 10:00 while the $set record moves the last activity on, so the two must
    // differ.
    EXPECT_NE(list[0].last_active_at, list[0].created_at);
    EXPECT_EQ(list[0].resume_command, "gemini --resume j1");

    auto msgs = p::gemini::load_messages(file);
    ASSERT_TRUE(msgs) << msgs.error();
    ASSERT_EQ(msgs->size(), 2u);
    EXPECT_EQ((*msgs)[0].content, "Fix the build");
    EXPECT_EQ((*msgs)[1].content, "Done");
    EXPECT_EQ((*msgs)[1].role, "assistant");

    // The delete comes last because it removes the file the checks above read. The id matches
    // here, so it goes through.
    ASSERT_TRUE(p::gemini::delete_session(file, "j1"));
    EXPECT_FALSE(fs::exists(file));
}

TEST(HermesSessions, DatabaseRowsComeFirstAndFilesFillIn) {
    session_test::SessionHome h;
    // The id and created_at columns have no declared type, so SQLite keeps values as inserted: 7
    // stays a number and '2024' stays text. An INTEGER column would turn '2024' into a number, and
    // the case of a text time would be lost.
    std::vector<std::string> st = {
        "CREATE TABLE sessions (id, title TEXT, cwd TEXT, directory TEXT, started_at REAL, ended_at INTEGER)",
        "CREATE TABLE messages (session_id TEXT, role TEXT, content TEXT, created_at)",
        "INSERT INTO sessions VALUES ('h1', '" + std::string(90, 'T') + "', NULL, '/dir', 1714557600.75, NULL)",
        "INSERT INTO sessions VALUES (7, 'numeric id', NULL, NULL, NULL, NULL)",
        "INSERT INTO messages VALUES ('h1', 'user', 'hello', 1714557600)",
        "INSERT INTO messages VALUES ('h1', 'assistant', 'text time', '2024')",
        "INSERT INTO messages VALUES ('h1', 'assistant', '   ', 1)"};
    sql(h.hermes() / "state.db", st);
    // This file repeats the id of a database row. The row wins and the file adds no second entry.
    write(h.hermes() / "sessions/dup.jsonl", lines({R"({"type":"session","id":"h1"})"}));
    // The two messages come in different shapes: one flat with ts, the other nested under
    // "message" with timestamp. Both have to be read, and despite the .json name the file holds
    // one record per line.
    write(h.hermes() / "sessions/file1.json",
          lines({R"({"type":"init","id":"f1","title":")" + std::string(90, 'F') +
                     R"(","cwd":"/f","timestamp":1714557600})",
                 "", R"({"role":"user","content":"question","ts":1714557700})",
                 R"({"type":"message","message":{"role":"assistant","content":"answer"},"timestamp":1714557800})"}));
    write(h.hermes() / "sessions/anon.jsonl", lines({R"({"role":"user","content":"hi"})"}));

    auto list = p::hermes::scan_sessions();
    // These are h1 from the database, then f1 and anon from files. The row whose id is the number
    // 7 is left out, since its id is not text.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].session_id, "h1");
    EXPECT_EQ(list[0].title, std::string(80, 'T') + "...");
    EXPECT_EQ(list[0].project_dir, std::nullopt); // the cwd column wins even when null
    // The column holds 1714557600.75; the fraction is dropped and does not become 750 ms.
    EXPECT_EQ(list[0].created_at, 1714557600000);
    EXPECT_EQ(list[0].last_active_at, 1714557600000);
    EXPECT_EQ(list[0].source_path, "sqlite:" + (h.hermes() / "state.db").string() + "#h1");
    const SessionMeta* f1 = find(list, "f1");
    ASSERT_TRUE(f1);
    // A title from a file is kept at its full 90 characters, unlike the database title above,
    // which is cut at 80.
    EXPECT_EQ(f1->title, std::string(90, 'F'));
    EXPECT_EQ(f1->summary, "question");
    EXPECT_EQ(f1->last_active_at, 1714557800000);
    EXPECT_TRUE(find(list, "anon"));

    auto msgs = p::hermes::load_messages(*list[0].source_path);
    ASSERT_TRUE(msgs) << msgs.error();
    // The third row contains only spaces, so it is not shown as a message.
    ASSERT_EQ(msgs->size(), 2u);
    EXPECT_EQ((*msgs)[0].ts, 1714557600000);
    // The text '2024' is not accepted as a time, but the message is still kept, without one.
    EXPECT_EQ((*msgs)[1].ts, std::nullopt);
    // The same call that took a sqlite: reference above also takes the path of a session file.
    auto file_msgs = p::hermes::load_messages(f1->source_path->c_str());
    ASSERT_EQ(file_msgs->size(), 2u);
    EXPECT_EQ((*file_msgs)[1].role, "assistant");
    EXPECT_EQ((*file_msgs)[1].ts, 1714557800000);
}

TEST(HermesSessions, ListsTheNewestFiveHundredRows) {
    session_test::SessionHome h;
    // This table has just an id and a time, and the time is named created_at instead of
    // started_at, so the scan must cope with absent columns. The transaction spares SQLite a
    // separate commit for each of the 600 inserts.
    std::vector<std::string> st = {"CREATE TABLE sessions (id TEXT, created_at INTEGER)", "BEGIN"};
    for (int i = 1; i <= 600; ++i)
        st.push_back("INSERT INTO sessions VALUES ('s" + std::to_string(i) + "', " + std::to_string(i) + ")");
    st.push_back("COMMIT");
    sql(h.hermes() / "state.db", st);
    auto list = p::hermes::scan_sessions();
    ASSERT_EQ(list.size(), 500u);
    // Rows are ordered by time, newest first, and cut at 500, so 600 down to 101 remain. Ordering
    // by id as text would put s99 first.
    EXPECT_EQ(list.front().session_id, "s600");
    EXPECT_EQ(list.back().session_id, "s101");
}

TEST(HermesSessions, SourceReferencesSplitAtTheLastHash) {
    // The folder name itself contains a hash, so cutting at the first one would give the path
    // "/a".
    EXPECT_EQ(p::hermes::parse_sqlite_source("sqlite:/a#b/state.db#s1"),
              (std::pair<std::string, std::string>{"/a#b/state.db", "s1"}));
    EXPECT_EQ(p::hermes::parse_sqlite_source("sqlite:/a/state.db#"), std::nullopt);
    // The error quotes the reference in full, and the reference is rejected before any database is
    // opened.
    EXPECT_EQ(p::hermes::load_messages("sqlite:/a/state.db#").error(),
              "Invalid SQLite source reference: sqlite:/a/state.db#");
}

TEST(OpenClawSessions, TitlesComeFromTheIndexThenTheFirstUserMessage) {
    session_test::SessionHome h;
    const auto main = h.openclaw() / "main/sessions";
    // The 85-character name is cut to 80 plus dots when used as a title. Entry "c" is a string
    // instead of an object and must not spoil the entries beside it.
    write(main / "sessions.json", R"({"a":{"sessionId":"o1","displayName":")" + std::string(85, 'D') +
                                      R"("},"b":{"sessionId":"o2","displayName":""},"c":"text"})");
    write(main / "o1.jsonl", lines({R"({"type":"session","id":"o1","cwd":"/repo","timestamp":"2025-02-01T00:00:00Z"})",
                                    R"({"type":"message","message":{"role":"user","content":"hi"}})"}));
    // The title skips the assistant's greeting and takes the user's text without its message_id
    // line. The summary has no such preference for the user, so the greeting, which comes first,
    // is used there.
    write(
        main / "o2.jsonl",
        lines(
            {R"({"type":"session","id":"o2"})",
             R"({"type":"message","message":{"role":"assistant","content":"greeting"}})",
             R"({"type":"message","message":{"role":"user","content":[{"type":"text","text":"hello\n[message_id: 42]"}]}})"}));
    // No session line gives an id here, so the file name does: "loose".
    write(
        h.openclaw() / "second/sessions/loose.jsonl",
        lines(
            {R"({"type":"message","timestamp":1738368000,"message":{"role":"toolResult","content":"out\n[message_id: 9]"}})"}));
    // A plain file where a folder is expected must not end the scan of the other agents.
    write(h.openclaw() / "third/sessions", "a file, not a folder");

    auto list = p::openclaw::scan_sessions();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(find(list, "o1")->title, std::string(80, 'D') + "...");
    EXPECT_EQ(find(list, "o2")->title, "hello");
    EXPECT_EQ(find(list, "o2")->summary, "greeting");
    EXPECT_EQ(find(list, "o2")->resume_command, std::nullopt);
    ASSERT_TRUE(find(list, "loose"));

    auto msgs = p::openclaw::load_messages(h.openclaw() / "second/sessions/loose.jsonl");
    ASSERT_EQ(msgs->size(), 1u);
    EXPECT_EQ((*msgs)[0].role, "tool");
    // The message_id line is kept when messages are loaded; leaving it out applies to the title.
    EXPECT_EQ((*msgs)[0].content, "out\n[message_id: 9]");
}

// An agent folder, a sessions folder, the index and a transcript that are
// links (a dotfiles checkout) are each read through their link.
TEST(OpenClawSessions, LinkedFoldersIndexAndTranscriptsAreReadThroughTheirLinks) {
    const std::vector<std::string> linked = {"agent folder", "sessions folder", "sessions.json", "transcript"};
    for (const std::string& which : linked) {
        // Adds the name of the linked piece to a failure, since the four rounds run the same
        // checks.
        SCOPED_TRACE(which);
        // Built inside the loop so that each round starts from a new home; files left from an
        // earlier round would stand where the next one needs a link.
        session_test::SessionHome h;
        const fs::path away = h.root() / "dotfiles";
        const fs::path agent = h.openclaw() / "main", sessions = agent / "sessions";
        // In each round one piece lives under dotfiles and the rest stay in place. For "sessions
        // folder", for example, real_agent is still main, while real_sessions is
        // dotfiles/sessions.
        const fs::path real_agent = which == "agent folder" ? away / "main" : agent;
        const fs::path real_sessions = which == "sessions folder" ? away / "sessions" : real_agent / "sessions";
        const std::string index = R"({"a":{"sessionId":"o1","displayName":"From the index"}})";
        const std::string transcript = lines({R"({"type":"session","id":"o1","timestamp":"2025-02-01T00:00:00Z"})",
                                              R"({"type":"message","message":{"role":"user","content":"hi"}})"});
        write(which == "sessions.json" ? away / "sessions.json" : real_sessions / "sessions.json", index);
        write(which == "transcript" ? away / "o1.jsonl" : real_sessions / "o1.jsonl", transcript);
        // With the agent folder linked, nothing has been written below h.openclaw() yet, so it is
        // made here to hold the link. The agent path must not exist at this point, or creating the
        // link would fail.
        fs::create_directories(h.openclaw());
        if (which == "agent folder") fs::create_directory_symlink(real_agent, agent);
        if (which == "sessions folder") {
            fs::create_directories(agent);
            fs::create_directory_symlink(real_sessions, sessions);
        }
        // The sessions folder already exists in both file cases, because the file that is not
        // linked was written there.
        if (which == "sessions.json") fs::create_symlink(away / "sessions.json", sessions / "sessions.json");
        if (which == "transcript") fs::create_symlink(away / "o1.jsonl", sessions / "o1.jsonl");

        auto list = p::openclaw::scan_sessions();
        ASSERT_EQ(list.size(), 1u);
        // This title proves that both files were reached: without the index it would be "hi", the
        // first user message.
        EXPECT_EQ(list[0].title, "From the index");
    }
}

TEST(OpenCodeSessions, StorageAndDatabaseMergeWithTheDatabaseWinning) {
    session_test::SessionHome h;
    const auto storage = h.opencode() / "storage";
    // Session times here are in seconds and are scaled to milliseconds. The title shown, "alpha",
    // is the last part of the directory.
    write(storage / "session/proj/ses_a.json",
          R"({"id":"ses_a","title":"","directory":"/src/alpha","time":{"created":1714557600,"updated":1714557700}})");
    write(storage / "session/proj/ses_b.json",
          R"({"id":"ses_b","title":"Stored title","directory":"/b","time":{"created":1}})");
    // The same id is also a database row, and "From db" must replace this title.
    write(storage / "session/proj/ses_c.json", R"({"id":"ses_c","title":"old","time":{"created":1}})");
    write(storage / "session/proj/noid.json", R"({"title":"x"})");
    // Messages are filed under their session and parts under their message. m2 is written before
    // m1, but the created times 10, 20 and 30 set the order, so the summary comes from m1's tool
    // part and not from "later question".
    write(storage / "message/ses_a/m2.json", R"({"id":"m2","role":"user","time":{"created":20}})");
    write(storage / "message/ses_a/m1.json", R"({"id":"m1","role":"user","time":{"created":10}})");
    write(storage / "message/ses_a/m3.json", R"({"id":"m3","role":"assistant","time":{"created":30}})");
    write(storage / "part/m1/p1.json", R"({"type":"tool","tool":"grep"})");
    write(storage / "part/m2/p1.json", R"({"type":"text","text":"later question"})");
    write(storage / "part/m3/p1.json", R"({"type":"text","text":"answer"})");
    // Of the three messages for ses_c one survives. msg2's data is not JSON, and msg3 has just a
    // reasoning part, which gives no text.
    sql(h.opencode() / "opencode.db",
        {"CREATE TABLE session (id TEXT, title TEXT, directory TEXT, time_created INTEGER, time_updated INTEGER)",
         "CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data TEXT)",
         "CREATE TABLE part (id TEXT, message_id TEXT, session_id TEXT, time_created INTEGER, data TEXT)",
         "INSERT INTO session VALUES ('ses_c', 'From db', '/c', 5, 9)",
         "INSERT INTO session VALUES ('ses_d', '', '', 1, 2)", "INSERT INTO session VALUES ('ses_e', NULL, '/e', 1, 2)",
         R"(INSERT INTO message VALUES ('msg1', 'ses_c', 100, '{"role":"user"}'))",
         R"(INSERT INTO message VALUES ('msg2', 'ses_c', 200, 'not json'))",
         R"(INSERT INTO message VALUES ('msg3', 'ses_c', 300, '{"role":"assistant"}'))",
         R"(INSERT INTO part VALUES ('p1', 'msg1', 'ses_c', 1, '{"type":"text","text":"q"}'))",
         R"(INSERT INTO part VALUES ('p2', 'msg1', 'ses_c', 2, '{"type":"tool"}'))",
         R"(INSERT INTO part VALUES ('p3', 'msg3', 'ses_c', 3, '{"type":"reasoning","text":"r"}'))"});

    auto list = p::opencode::scan_sessions();
    // These are ses_c and ses_d from the database, then ses_a and ses_b from storage. ses_e is
    // dropped for its NULL title and noid.json for having no id.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].session_id, "ses_c");
    EXPECT_EQ(list[0].title, "From db");
    EXPECT_EQ(list[0].source_path, "sqlite:" + (h.opencode() / "opencode.db").string() + ":ses_c");
    EXPECT_EQ(list[1].session_id, "ses_d");
    EXPECT_EQ(list[1].title, std::nullopt);
    EXPECT_EQ(list[1].project_dir, std::nullopt);
    const SessionMeta* a = find(list, "ses_a");
    EXPECT_EQ(a->title, "alpha");
    EXPECT_EQ(a->summary, "[Tool: grep]");
    EXPECT_EQ(a->created_at, 1714557600000);
    EXPECT_EQ(a->resume_command, "opencode session resume ses_a");
    // ses_b has no messages to draw on, so its title doubles as the summary.
    EXPECT_EQ(find(list, "ses_b")->summary, "Stored title");

    auto db_msgs = p::opencode::load_messages(*list[0].source_path);
    ASSERT_TRUE(db_msgs) << db_msgs.error();
    ASSERT_EQ(db_msgs->size(), 1u);
    // A tool part without a name still leaves a trace, as "unknown", on a line of its own.
    EXPECT_EQ((*db_msgs)[0].content, "q\n[Tool: unknown]");
    // Database times are taken as milliseconds already; scaling them like the stored ones would
    // give 100000.
    EXPECT_EQ((*db_msgs)[0].ts, 100);
    auto stored = p::opencode::load_messages(*a->source_path);
    ASSERT_EQ(stored->size(), 3u);
    EXPECT_EQ((*stored)[0].content, "[Tool: grep]");
    EXPECT_EQ((*stored)[2].role, "assistant");
}

TEST(OpenCodeSessions, SourceReferencesSplitAtTheLastSessionPrefix) {
    // The cut is made at the last ":ses_", so the colon after the drive letter stays in the path.
    EXPECT_EQ(p::opencode::parse_sqlite_source("sqlite:C:\\data\\opencode.db:ses_1"),
              (std::pair<std::string, std::string>{"C:\\data\\opencode.db", "ses_1"}));
    // A colon followed by something other than ses_ does not mark a session id, so the reference
    // is refused.
    EXPECT_EQ(p::opencode::parse_sqlite_source("sqlite:/d/opencode.db:abc"), std::nullopt);
    session_test::SessionHome h;
    h.env.set("XDG_DATA_HOME", "");
    EXPECT_EQ(p::opencode::opencode_data_dir(), h.root() / ".local/share/opencode");
}

} // namespace

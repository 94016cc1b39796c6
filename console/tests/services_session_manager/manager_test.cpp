// Listing order, selectors, and reading and deleting behind the path guard.
#include <gtest/gtest.h>

#include <stdexcept>

#include "device_settings/settings.h"
#include "json/reader.h"
#include "services/session_manager/providers/providers.h"
#include "session_home.h"

namespace {

using namespace brindle::services::session_manager;
using brindle::core::AppType;
using session_test::lines;
using session_test::sql;
using session_test::write;

// The provider id is fixed, which is why the expected error texts below read `codex:s12`. A time
// that is left out stays unset and does not become zero, and the ordering test depends on that.
SessionMeta meta(std::string id, std::optional<std::int64_t> last, std::optional<std::int64_t> created = {}) {
    return SessionMeta{
        .provider_id = "codex", .session_id = std::move(id), .created_at = created, .last_active_at = last};
}

// Keeps the order of the list, so comparing the result also checks the sorting.
std::vector<std::string> ids(const std::vector<SessionMeta>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.session_id);
    return out;
}

// A Codex rollout with the given id, last touched at `minute` past 10:00.
void codex_session(const session_test::SessionHome& h, const std::string& id, int minute,
                   const std::string& folder = "sessions") {
    // The two-digit field turns minute 5 into `10:05`; values from 0 to 59 give a valid time. The
    // text takes 20 characters plus the terminator. A larger minute makes a newer session, which
    // is how tests choose the order.
    char ts[32];
    std::snprintf(ts, sizeof ts, "2025-01-02T10:%02d:00Z", minute);
    // The id serves as file name and as JSON text without escaping, so it must be plain. The
    // rollout holds only its session_meta line and no messages.
    write(h.codex() / folder / (id + ".jsonl"),
          lines({std::string(R"({"timestamp":")") + ts + R"(","type":"session_meta","payload":{"id":")" + id +
                 R"("}})"}));
}

// `created` has no last activity and is placed by its creation time 15, between 20 and 10. `a` and
// `b` tie at 10 and must keep their input order; `none`, with no time at all, goes last.
TEST(SessionOrder, NewestFirstByLastActivityElseCreationStable) {
    std::vector<SessionMeta> list = {meta("none", {}), meta("a", 10), meta("created", {}, 15), meta("b", 10),
                                     meta("new", 20)};
    sort_sessions(list);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"new", "created", "a", "b", "none"}));
}

// The throwing scanner adds nothing and must not take the others down with it. The merged result
// is sorted: `two` (time 2) precedes `one` (time 1), although its scanner stands later in the
// list.
TEST(SessionListing, AllToolsSurviveAScannerThatFails) {
    std::vector<detail::Scanner> scanners = {
        [] { return std::vector<SessionMeta>{meta("one", 1)}; },
        []() -> std::vector<SessionMeta> { throw std::runtime_error("broken store"); },
        [] { return std::vector<SessionMeta>{meta("two", 2)}; },
    };
    EXPECT_EQ(ids(detail::scan_in_parallel(scanners)), (std::vector<std::string>{"two", "one"}));
}

TEST(SessionListing, ScopeFollowsProviderThenAllThenApp) {
    session_test::SessionHome h;
    codex_session(h, "cx", 1);
    write(h.claude() / "p/cl.jsonl", lines({R"({"sessionId":"cl","timestamp":"2025-01-02T11:00:00Z"})"}));
    // With no tool, no provider and no request for all, the listing falls back to Claude.
    EXPECT_EQ(ids(list_sessions_for(std::nullopt, std::nullopt, false)), std::vector<std::string>{"cl"});
    // An explicit provider outranks both the current tool and the flag for all tools.
    EXPECT_EQ(ids(list_sessions_for(AppType::Claude, AppType::Codex, true)), std::vector<std::string>{"cx"});
    // All tools are merged newest first: `cl` at 11:00 comes before `cx` at 10:01.
    EXPECT_EQ(ids(list_sessions_for(AppType::Gemini, std::nullopt, true)), (std::vector<std::string>{"cl", "cx"}));
    // This function takes the exact lower-case id. An unknown name gives an empty list, not an
    // error.
    EXPECT_TRUE(list_sessions("Claude").empty());
}

// The name is trimmed, lowered and stripped of hyphens before the lookup, so ` Open-Code ` is read
// as `opencode`. An unknown name gives nullopt.
TEST(ProviderNames, CaseSpacesAndHyphensDoNotMatter) {
    EXPECT_EQ(parse_provider(" Open-Code "), AppType::OpenCode);
    EXPECT_EQ(parse_provider("CODEX"), AppType::Codex);
    EXPECT_EQ(parse_provider("cursor"), std::nullopt);
}

// The ids overlap on purpose: `abc` is a prefix of `abcdef`, `abq` shares `ab` with both but
// belongs to Claude, and the Gemini id itself contains a colon.
TEST(Selectors, ResolveByIdPrefixAndToolPrefix) {
    session_test::SessionHome h;
    codex_session(h, "abc", 1);
    codex_session(h, "abcdef", 2);
    codex_session(h, "xyz", 3);
    write(h.claude() / "p/abq.jsonl", lines({R"({"sessionId":"abq"})"}));
    write(h.gemini() / "p/chats/g.json", R"({"sessionId":"gemini:1"})");

    // An exact id wins over longer ids that begin with it, so `abc` is not ambiguous. `ab` matches
    // two Codex sessions, listed newest first, and Claude's `abq` stays out because the provider
    // is set. `gemini:` has nothing after the colon and still finds `gemini:1`. An unknown tool
    // name is not split off: the error quotes `nope/abc` whole.
    struct Case {
        std::optional<AppType> provider;
        const char* selector;
        const char* found; // nullptr: an error with `error`
        const char* error;
    } cases[] = {
        {AppType::Codex, "abc", "abc", nullptr},
        {AppType::Codex, "xy", "xyz", nullptr},
        {std::nullopt, "codex/abcd", "abcdef", nullptr},
        {std::nullopt, " codex : xyz ", "xyz", nullptr},
        {std::nullopt, "nope/abc", nullptr, "未找到会话 'nope/abc'。"},
        {AppType::Gemini, "gemini:", "gemini:1", nullptr},
        {AppType::Codex, "ab", nullptr, "会话选择器 'ab' 有歧义: codex:abcdef, codex:abc"},
        {std::nullopt, "   ", nullptr, "无效输入: 会话选择器不能为空"},
    };
    for (const auto& c : cases) {
        // The current tool is Claude and the search is not for all tools, so the rows with no
        // provider reach Codex sessions only through the tool prefix in the selector.
        auto r = resolve_session(AppType::Claude, c.provider, false, c.selector);
        if (c.found) {
            ASSERT_TRUE(r) << c.selector << ": " << r.error().to_string();
            EXPECT_EQ(r->session_id, c.found) << c.selector;
        } else {
            ASSERT_FALSE(r) << c.selector;
            EXPECT_EQ(r.error().to_string(), c.error) << c.selector;
        }
    }
}

TEST(Selectors, AmbiguityListsTheEightNewest) {
    std::vector<SessionMeta> twelve;
    // Built newest first, from s12 down to s1, so the eight names expected in the message are
    // simply the front of the list.
    for (int i = 12; i >= 1; --i) twelve.push_back(meta("s" + std::to_string(i), i));
    EXPECT_EQ(ambiguous_selector_error("s", twelve).to_string(),
              "会话选择器 's' 有歧义: codex:s12, codex:s11, codex:s10, codex:s9, codex:s8, codex:s7, codex:s6, "
              "codex:s5, ...");
    // Exactly eight entries fit in full; the dots may appear only when some were left out.
    twelve.resize(8);
    EXPECT_EQ(ambiguous_selector_error("s", twelve).to_string().find("..."), std::string::npos);
}

// Deleting stays inside the tool's own folder; a listed session is read wherever it lies.
TEST(SessionGuard, DeletingStaysInsideTheToolsFolderReadingGoesWhereTheSourcePoints) {
    session_test::SessionHome h;
    codex_session(h, "live", 1);
    codex_session(h, "old", 2, "archived_sessions");
    // `sessions-other` begins with the same letters as `sessions`. A guard that compared paths as
    // plain text, not folder by folder, would let this file be deleted.
    codex_session(h, "elsewhere", 3, "sessions-other");
    const fs::path outside = h.root() / "outside.jsonl";
    write(outside, lines({R"({"type":"session_meta","payload":{"id":"out"}})"}));
    // The link lies inside the sessions folder but its target does not, so the guard has to
    // resolve links before it compares.
    fs::create_symlink(outside, h.codex() / "sessions" / "link.jsonl");

    const std::string archived = (h.codex() / "archived_sessions/old.jsonl").string();
    // The result is true when the read succeeded, even though this rollout has no messages to
    // return.
    EXPECT_TRUE(load_session_messages("codex", archived));
    auto refused = delete_session("codex", "old", archived);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Session source path is outside provider root: " + archived);
    // A refusal must come before anything is removed, so the file is checked as well as the error.
    EXPECT_TRUE(fs::exists(archived));

    const std::string sibling = (h.codex() / "sessions-other/elsewhere.jsonl").string();
    EXPECT_FALSE(delete_session("codex", "elsewhere", sibling));
    EXPECT_TRUE(load_session_messages("codex", sibling));
    EXPECT_TRUE(fs::exists(sibling));

    const std::string link = (h.codex() / "sessions/link.jsonl").string();
    // `out` is the id stored in the target, so an id mismatch cannot be what stops this call. The
    // error quotes the path as it was passed, not the resolved one.
    EXPECT_EQ(delete_session("codex", "out", link).error(), "Session source path is outside provider root: " + link);
    EXPECT_TRUE(load_session_messages("codex", link));
    EXPECT_TRUE(load_session_messages("codex", outside.string()));
    // The path starts with the sessions folder as text and climbs out again through `..`.
    const std::string dotted = (h.codex() / "sessions/../../outside.jsonl").string();
    EXPECT_FALSE(delete_session("codex", "out", dotted));
    EXPECT_TRUE(fs::exists(outside));

    // A missing file gets an error of its own. The same missing path with an unsupported provider
    // reports the provider, so the name is checked before the path.
    const std::string missing = (h.codex() / "sessions/none.jsonl").string();
    EXPECT_EQ(delete_session("codex", "none", missing).error(), "session source not found: " + missing);
    EXPECT_EQ(delete_session("Claude", "x", missing).error(), "Unsupported provider: Claude");
    EXPECT_EQ(load_session_messages("cursor", missing).error(), "Unsupported provider: cursor");

    // The id in the file is compared with the requested one, so a stale or mixed-up path cannot
    // delete another session. The next call uses the same file and succeeds, which shows that the
    // mismatch left it in place.
    auto wrong_id = delete_session("codex", "other", (h.codex() / "sessions/live.jsonl").string());
    EXPECT_EQ(wrong_id.error(), "Codex session ID mismatch: expected other, found live");
    EXPECT_EQ(delete_session("codex", "live", (h.codex() / "sessions/live.jsonl").string()), true);
    EXPECT_FALSE(fs::exists(h.codex() / "sessions/live.jsonl"));
}

TEST(SessionGuard, DatabaseSourcesToDeleteFromMustNameTheToolsOwnStore) {
    session_test::SessionHome h;
    const std::vector<std::string> schema = {"CREATE TABLE sessions (id TEXT)", "INSERT INTO sessions VALUES ('s1')"};
    sql(h.hermes() / "state.db", schema);
    sql(h.root() / "other.db", schema);
    // Only other.db gets a messages table. The tool's own state.db stays without one, which the
    // deletion below relies on.
    sql(h.root() / "other.db", {"CREATE TABLE messages (session_id TEXT, role TEXT, content TEXT, created_at)",
                                "INSERT INTO messages VALUES ('s1', 'user', 'kept elsewhere', 1714557600)"});
    const std::string other = "sqlite:" + (h.root() / "other.db").string() + "#s1";
    // Reading goes where the source points; deleting does not.
    auto read_other = load_session_messages("hermes", other);
    ASSERT_TRUE(read_other) << read_other.error();
    ASSERT_EQ(read_other->size(), 1u);
    EXPECT_EQ((*read_other)[0].content, "kept elsewhere");
    EXPECT_EQ(delete_session("hermes", "s1", other).error(), "SQLite path does not match expected Hermes database");
    const std::string own = "sqlite:" + (h.hermes() / "state.db").string() + "#s1";
    // The part after `#` names the session and must equal the id passed in; a mismatch leaves the
    // row in place for the next call.
    EXPECT_EQ(delete_session("hermes", "s2", own).error(), "Hermes SQLite session ID mismatch: expected s2, found s1");
    // No messages table: the session row still goes.
    EXPECT_EQ(delete_session("hermes", "s1", own), true);
    // With the row gone the call still succeeds but returns false: nothing was deleted, which is
    // not an error.
    EXPECT_EQ(delete_session("hermes", "s1", own), false);
}

// Hermes kept in a folder of the user's choosing: its sessions are listed from
// there and each listed one is read from where its source points.
TEST(SessionReading, AListedHermesSessionIsReadWhereverItsSourcePoints) {
    session_test::SessionHome h;
    const fs::path elsewhere = h.root() / "work" / "hermes-home";
    write(h.root() / ".brindle" / "settings.json", R"({"hermesConfigDir":")" + elsewhere.string() + R"("})");
    // The reset comes after the settings file is written, so that the listing works with the
    // folder named there.
    brindle::device_settings::reset_for_tests();
    sql(elsewhere / "state.db", {"CREATE TABLE sessions (id TEXT, title TEXT, started_at REAL)",
                                 "CREATE TABLE messages (session_id TEXT, role TEXT, content TEXT, created_at)",
                                 "INSERT INTO sessions VALUES ('db1', 'from the database', 1714557600)",
                                 "INSERT INTO messages VALUES ('db1', 'user', 'asked there', 1714557600)"});
    // The second session lives in a JSONL file beside the database. The listing must combine both
    // stores, hence the two entries expected below.
    write(elsewhere / "sessions" / "file1.jsonl",
          lines({R"({"type":"session","id":"file1"})", R"({"role":"assistant","content":"answered there"})"}));
    const auto listed = list_sessions("hermes");
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& s : listed) {
        SCOPED_TRACE(s.session_id);
        // The path is optional and is dereferenced in the next lines, so the test has to stop here
        // if it is unset.
        ASSERT_TRUE(s.source_path);
        EXPECT_NE(s.source_path->find(elsewhere.string()), std::string::npos) << *s.source_path;
        auto messages = load_session_messages("hermes", *s.source_path);
        ASSERT_TRUE(messages) << messages.error();
        ASSERT_EQ(messages->size(), 1u);
        EXPECT_EQ((*messages)[0].content, s.session_id == "db1" ? "asked there" : "answered there");
    }
    // Reset once more, so the folder chosen here is not carried into later tests.
    brindle::device_settings::reset_for_tests();
}

// The sidecar shares the session's name without its extension. It is a folder with nested content
// for c1, a plain file for c2 and absent for c3; each form must let the deletion succeed. The
// empty folder at the end proves that nothing stayed behind.
TEST(SessionDeletion, ClaudeTakesItsSidecarAlong) {
    session_test::SessionHome h;
    const auto dir = h.claude() / "proj";
    write(dir / "c1.jsonl", lines({R"({"sessionId":"c1"})"}));
    write(dir / "c1/tool-results/r.txt", "x");
    write(dir / "c2.jsonl", lines({R"({"sessionId":"c2"})"}));
    write(dir / "c2", "sidecar file");
    write(dir / "c3.jsonl", lines({R"({"sessionId":"c3"})"}));
    for (const char* id : {"c1", "c2", "c3"})
        EXPECT_EQ(delete_session("claude", id, (dir / (std::string(id) + ".jsonl")).string()), true) << id;
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(SessionDeletion, OpenClawRewritesItsIndexWithoutTheSession) {
    session_test::SessionHome h;
    const auto dir = h.openclaw() / "main/sessions";
    write(dir / "o1.jsonl", lines({R"({"type":"session","id":"o1"})"}));
    // canonical() needs an existing file, so the session is written first. The index then holds
    // the resolved path, even when the test home is reached through a link.
    const std::string file = fs::canonical(dir / "o1.jsonl").string();
    // The session is named in two ways: k1 by its id and k3 by its file path, and both entries
    // must go. k2 is not an object and k4 belongs to another session, so both stay.
    write(dir / "sessions.json", R"({"k1":{"sessionId":"o1"},"k2":"text","k3":{"sessionFile":")" + file +
                                     R"("},"k4":{"sessionId":"o2","displayName":"Keep"}})");
    EXPECT_EQ(delete_session("openclaw", "o1", (dir / "o1.jsonl").string()), true);
    // The exact text is compared: two-space indent, the old key order and no newline at the end.
    EXPECT_EQ(testing_support::read_file(dir / "sessions.json"),
              "{\n  \"k2\": \"text\",\n  \"k4\": {\n    \"sessionId\": \"o2\",\n    \"displayName\": \"Keep\"\n  }\n}");
    EXPECT_FALSE(fs::exists(dir / "o1.jsonl"));
}

TEST(SessionDeletion, OpenCodeStorageRemovesPartsDiffMessagesAndSessionFile) {
    session_test::SessionHome h;
    const auto storage = h.opencode() / "storage";
    write(storage / "session/p/ses_1.json", R"({"id":"ses_1"})");
    write(storage / "message/ses_1/m1.json", R"({"id":"m1","role":"user"})");
    // Parts are stored in a folder named after the message id. Joined to `storage/part`, the id
    // `../../keep` leads to the `keep` folder beside `storage`, so using it unchecked would delete
    // precious.txt.
    write(storage / "message/ses_1/evil.json", R"({"id":"../../keep","role":"user"})");
    write(storage / "part/m1/p.json", R"({"type":"text","text":"x"})");
    write(storage / "session_diff/ses_1.json", "[]");
    write(h.opencode() / "keep/precious.txt", "stays");
    write(storage / "message/ses_2/m.json", R"({"id":"m"})");

    // Here the source is a message folder, and its name has to match the session id. The error
    // shows the resolved path, hence canonical() in the expected text.
    auto mismatch = delete_session("opencode", "ses_x", (storage / "message/ses_2").string());
    EXPECT_EQ(mismatch.error(), "OpenCode session path does not match session ID: expected ses_x, found " +
                                    fs::canonical(storage / "message/ses_2").string());
    // Only the message folder is passed in. The session file, the diff and the parts of m1 have to
    // be found from the session id and the ids inside the message files.
    EXPECT_EQ(delete_session("opencode", "ses_1", (storage / "message/ses_1").string()), true);
    for (const char* gone : {"session/p/ses_1.json", "message/ses_1", "part/m1", "session_diff/ses_1.json"})
        EXPECT_FALSE(fs::exists(storage / gone)) << gone;
    EXPECT_TRUE(fs::exists(h.opencode() / "keep/precious.txt"));
    EXPECT_TRUE(fs::exists(storage / "message/ses_2"));
}

TEST(SessionDeletion, OpenCodeDatabaseRowsGoInOneTransaction) {
    session_test::SessionHome h;
    sql(h.opencode() / "opencode.db",
        {"CREATE TABLE session (id TEXT)", "CREATE TABLE message (id TEXT, session_id TEXT)",
         "CREATE TABLE part (id TEXT, session_id TEXT)", "INSERT INTO session VALUES ('ses_1')",
         "INSERT INTO message VALUES ('m', 'ses_1')", "INSERT INTO part VALUES ('p', 'ses_1')"});
    // The session id follows a colon here, whereas the Hermes references above use `#`.
    const std::string ref = "sqlite:" + (h.opencode() / "opencode.db").string() + ":ses_1";
    EXPECT_EQ(delete_session("opencode", "ses_1", ref), true);
    // Repeating the deletion finds no session row and returns false without an error.
    EXPECT_EQ(delete_session("opencode", "ses_1", ref), false);
    // The ending `bad` is refused as an invalid reference, not reported as a mismatch with
    // `ses_1`.
    EXPECT_EQ(delete_session("opencode", "ses_1", "sqlite:/x/opencode.db:bad").error(),
              "Invalid SQLite source reference: sqlite:/x/opencode.db:bad");
}

} // namespace

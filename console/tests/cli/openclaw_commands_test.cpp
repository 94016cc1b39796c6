/*
 * Runs the `config openclaw` commands, and a few provider commands, as a user would in a sandbox
 * home and checks exit codes, exact messages and what ends up in openclaw.json. A test builds its
 * own OpenClawBox, so nothing carries over between tests. Within a test the runs are separate
 * processes that share only the files and the database in the sandbox, so a later check depends on
 * what the earlier commands saved. Two ways of reading the file back are used: its raw text, where
 * a refused command must leave it byte for byte, and json5_read, where the values count and not
 * the layout.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "database/dao/providers.h"
#include "database/database.h"
#include "json/reader.h"
#include "run_brindle.h"
#include "../common/node_json5.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Sandbox;
using test_common::json5_read;
using testing_support::read_file;
using testing_support::write_file;

// A sandbox that knows the default OpenClaw folder below its home. The paths are fixed: after `dir
// set` has moved the folder, oc() and file() still name the default one, so such a test must build
// the new path itself.
struct OpenClawBox : Sandbox {
    fs::path oc() const { return home() / ".openclaw"; }
    fs::path file() const { return oc() / "openclaw.json"; }
    // Callers pass only what follows `config openclaw`: {"env", "show"} runs as `config openclaw
    // env show`. The input becomes the program's standard input, and the variable is set on each
    // run made this way, so a command such as `workspace open-dir` needs no special call.
    testing_support::ProcessResult oc_run(std::vector<std::string> args, std::string input = {}) const {
        args.insert(args.begin(), {"config", "openclaw"});
        return run(std::move(args), std::move(input), {{"BRINDLE_TEST_DISABLE_OPEN", "1"}});
    }
    // A missing file reads as empty text, so a missing and an empty file look alike here. Where
    // the difference matters, the tests ask fs::exists.
    std::string text() const { return fs::exists(file()) ? read_file(file()) : std::string(); }
};

TEST(OpenClawCommands, PathAndHealthOfAFolderWithoutConfig) {
    OpenClawBox box;
    auto path = box.oc_run({"path"});
    ASSERT_EQ(path.status.code, 0) << path.err;
    // Only the head and the tail of the output are pinned. The lines between them can change
    // without breaking this test.
    EXPECT_TRUE(path.out.starts_with("OpenClaw Configuration Paths\n" + std::string(50, '=') +
                                     "\nConfig dir:   " + box.oc().string() + "\n"))
        << path.out;
    EXPECT_TRUE(path.out.ends_with("Override dir: N/A\nExists:       no\n")) << path.out;
    auto health = box.oc_run({"health"});
    // Having no config file at all counts as healthy; only a file that is there and cannot be read
    // gives the warnings of the next test.
    EXPECT_TRUE(health.out.ends_with("No warnings.\n")) << health.out;
}

TEST(OpenClawCommands, HealthOfAnUnparsableFileWarnsForTheFileAndEachSection) {
    OpenClawBox box;
    write_file(box.file(), "{ not json5 ");
    auto r = box.oc_run({"health", "--json"});
    ASSERT_EQ(r.status.code, 0) << r.err;
    // The three sections are named one by one because they cannot be read either when the file
    // does not parse.
    for (const char* path : {"\"path\": \"env\"", "\"path\": \"tools\"", "\"path\": \"agents.defaults\""})
        EXPECT_NE(r.out.find(path), std::string::npos) << r.out;
    // Counts the occurrences of the warning code. Going on from pos + 1 keeps find from returning
    // the same match again, which would never end.
    std::size_t count = 0;
    for (auto pos = r.out.find("config_parse_failed"); pos != std::string::npos;
         pos = r.out.find("config_parse_failed", pos + 1))
        ++count;
    // Four is one warning for the file itself and one each for env, tools and agents.defaults.
    EXPECT_EQ(count, 4u);
    // Looking at the health of a broken file must not repair or rewrite it.
    EXPECT_EQ(box.text(), "{ not json5 ");
}

// The value typed is tried as JSON first and kept as text when that fails, so the same command can
// store a number or a string without an option to choose.
TEST(OpenClawCommands, EnvValuesAreJsonWhenTheyParseAndTextOtherwise) {
    OpenClawBox box;
    for (const auto& args : std::vector<std::vector<std::string>>{{"env", "put", "PORT", "8080"},
                                                                  {"env", "put", "NAME", "hello"},
                                                                  {"env", "put", "EMPTY", ""},
                                                                  {"env", "put", "QUOTED", "\"x y\""},
                                                                  {"env", "unset", "MISSING"}}) {
        auto r = box.oc_run(args);
        ASSERT_EQ(r.status.code, 0) << r.err;
        // The last command unsets a key that was never there, and it too reports a save and exits
        // with 0.
        EXPECT_TRUE(r.out.starts_with("OpenClaw env config saved.\n")) << r.out;
    }
    auto shown = box.oc_run({"env", "show"});
    // 8080 parses and becomes a number, hello does not and becomes a string. The empty value is no
    // JSON and stays an empty string, while the quoted one parses as a JSON string and so loses
    // its typed quotes. The keys keep the order in which they were put.
    EXPECT_EQ(shown.out,
              "{\n  \"PORT\": 8080,\n  \"NAME\": \"hello\",\n  \"EMPTY\": \"\",\n  \"QUOTED\": \"x y\"\n}\n");
    // A key of blanks only is refused, though the value 1 would be fine.
    auto blank = box.oc_run({"env", "put", "  ", "1"});
    EXPECT_EQ(blank.err, "Error: Invalid input: key cannot be empty.\n");

    EXPECT_EQ(box.oc_run({"env", "set"}).err, "Error: Invalid input: OpenClaw env JSON is required.\n");
    auto bad = box.oc_run({"env", "set", "--json", "[1"});
    EXPECT_TRUE(bad.err.starts_with("Error: Invalid input: Invalid JSON: ")) << bad.err;
    // `env set` replaces the whole section: the four keys put before are gone and only A is left.
    // Its value was a string in the JSON given, so it stays "1" and does not become a number.
    ASSERT_EQ(box.oc_run({"env", "set", "--json", R"({"A":"1"})"}).status.code, 0);
    EXPECT_EQ(box.oc_run({"env", "show", "--json"}).out, "{\n  \"A\": \"1\"\n}\n");
}

TEST(OpenClawCommands, ToolRuleListsFollowOneBasedPositions) {
    OpenClawBox box;
    auto blank = box.oc_run({"tools", "deny", "add", "   "});
    EXPECT_EQ(blank.err, "Error: Invalid input: rule cannot be empty.\n");
    // A refused rule must stop before the save, so not even an empty config file appears.
    EXPECT_FALSE(fs::exists(box.file()));

    // The allow list goes [read], [read, exec], [read, exec, read], then web at position 4 gives
    // [read, exec, read, web], and set-at 2 gives [read, shell, read, web]. Removing read takes
    // out both copies and leaves [shell, web]. So add trims its text but keeps duplicates, and
    // position 4 is valid only because of the second read.
    for (auto args : std::vector<std::vector<std::string>>{{"tools", "allow", "add", " read "},
                                                           {"tools", "allow", "add", "exec"},
                                                           {"tools", "allow", "add", "read"},
                                                           {"tools", "allow", "insert-at", "4", "web"},
                                                           {"tools", "allow", "set-at", "2", "shell"},
                                                           {"tools", "allow", "remove", "read"},
                                                           {"tools", "allow", "remove", "absent"},
                                                           {"tools", "profile", "coding"}}) {
        auto r = box.oc_run(args);
        ASSERT_EQ(r.status.code, 0) << args[2] << ": " << r.err;
        // Removing a rule that is not in the list is no error: it reports a save like the others.
        EXPECT_TRUE(r.out.starts_with("OpenClaw tools config saved.\n")) << r.out;
    }
    EXPECT_EQ(box.oc_run({"tools", "allow", "list"}).out, "Allow:\n  1. shell\n  2. web\n");
    EXPECT_EQ(box.oc_run({"tools", "allow", "list", "--json"}).out, "[\n  \"shell\",\n  \"web\"\n]\n");
    // A list that was never written shows as N/A, also after a refused add.
    EXPECT_EQ(box.oc_run({"tools", "deny", "list"}).out, "Deny: N/A\n");

    // The allow list has two entries here. set-at and remove-at need an existing entry, so 1 to 2
    // is valid; insert-at may also append, so its range ends at 3. Positions start at 1, which
    // makes 0 out of range for both. An empty list has no range to name and gets its own message.
    struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"tools", "allow", "set-at", "0", "x"}, "Allow index 0 is out of range; expected 1..=2."},
        {{"tools", "allow", "insert-at", "0", "x"}, "Allow index 0 is out of range; expected 1..=3."},
        {{"tools", "allow", "remove-at", "3"}, "Allow index 3 is out of range; expected 1..=2."},
        {{"tools", "deny", "remove-at", "1"}, "Deny index 1 is out of range; list is empty."},
        {{"tools", "profile"}, "Provide a profile value or --clear."},
    };
    for (const auto& c : refused) {
        auto r = box.oc_run(c.args);
        EXPECT_EQ(r.status.code, 1);
        EXPECT_EQ(r.err, "Error: Invalid input: " + c.err + "\n");
    }
    // Run after the refusals, so it also shows that none of them changed the lists or the profile.
    auto shown = box.oc_run({"tools", "show"});
    EXPECT_EQ(shown.out,
              "OpenClaw Tools\n" + std::string(50, '=') + "\nProfile: coding\nAllow:\n  - shell\n  - web\nDeny: N/A\n");
}

TEST(OpenClawCommands, AgentDefaultsShowAndFallbackPositions) {
    OpenClawBox box;
    // Without stored defaults the JSON form is null, not an empty object, while the text form
    // lists each field as N/A.
    EXPECT_EQ(box.oc_run({"agents", "show", "--json"}).out, "null\n");
    EXPECT_EQ(box.oc_run({"agents", "show"}).out,
              "OpenClaw Agents Defaults\n" + std::string(50, '=') +
                  "\nPrimary model:  N/A\nFallbacks: N/A\nWorkspace:      N/A\nTimeout:        N/A\n"
                  "Context tokens: N/A\nMax concurrent: N/A\n");
    // On an empty list set-at has nothing to replace, yet insert-at 1 just below succeeds, because
    // it appends.
    EXPECT_EQ(box.oc_run({"agents", "fallback", "set-at", "1", "M"}).err,
              "Error: Invalid input: Fallbacks index 1 is out of range; list is empty.\n");
    ASSERT_EQ(box.oc_run({"agents", "fallback", "insert-at", "1", "M"}).status.code, 0);
    // With one fallback stored, 2 would append and 3 would leave a gap, so the range given is
    // 1..=2.
    EXPECT_EQ(box.oc_run({"agents", "fallback", "insert-at", "3", "M"}).err,
              "Error: Invalid input: Fallbacks index 3 is out of range; expected 1..=2.\n");
    EXPECT_EQ(box.oc_run({"agents", "primary"}).err, "Error: Invalid input: Provide a primary model or --clear.\n");
    ASSERT_EQ(box.oc_run({"agents", "primary", "p/m"}).status.code, 0);
    ASSERT_EQ(box.oc_run({"agents", "runtime", "set", "context-tokens", "2000"}).status.code, 0);
    // Setting the primary model must join the model object that the fallback command made and not
    // replace it, so M is still there. The runtime value is stored as a number although it came in
    // as text.
    EXPECT_EQ(box.oc_run({"agents", "show", "--json"}).out,
              "{\n  \"model\": {\n    \"primary\": \"p/m\",\n    \"fallbacks\": [\n      \"M\"\n    ]\n  },\n"
              "  \"contextTokens\": 2000\n}\n");
}

TEST(OpenClawCommands, LegacyTimeoutMustBeNumericExceptWhenReplaced) {
    OpenClawBox box;
    // The legacy key holds text that is no number, and contextTokens holds an object that the
    // number field cannot show. The test follows both through commands that do not set them.
    write_file(box.file(), "{\n  agents: { defaults: { timeout: 'soon', contextTokens: { a: 1 } } },\n}\n");
    const std::string legacy = "Error: Invalid input: Legacy agents.defaults.timeout must be numeric before saving.\n";
    // Neither command touches the timeout, but saving would have to carry the legacy value over to
    // timeoutSeconds, and soon has no number to carry. So both are refused and the file keeps its
    // line.
    EXPECT_EQ(box.oc_run({"agents", "primary", "M"}).err, legacy);
    EXPECT_EQ(box.oc_run({"agents", "fallback", "add", "M"}).err, legacy);
    EXPECT_NE(box.text().find("timeout: 'soon'"), std::string::npos);

    // Giving a new timeout is the way out: the unusable old value is no longer needed, so the save
    // goes through and the legacy key disappears.
    auto replaced = box.oc_run({"agents", "runtime", "set", "timeout-seconds", "30"});
    ASSERT_EQ(replaced.status.code, 0) << replaced.err;
    auto json = box.oc_run({"agents", "show", "--json"}).out;
    EXPECT_NE(json.find("\"timeoutSeconds\": 30"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"timeout\""), std::string::npos) << json;
    // The object under contextTokens was neither set nor cleared by the command, so it must
    // survive the save even though it is no number.
    EXPECT_NE(json.find("\"contextTokens\": {"), std::string::npos) << json;

    // An explicit unset does remove it, whatever its type.
    ASSERT_EQ(box.oc_run({"agents", "runtime", "unset", "context-tokens"}).status.code, 0);
    EXPECT_EQ(box.oc_run({"agents", "show", "--json"}).out.find("contextTokens"), std::string::npos);
}

TEST(OpenClawCommands, NumberFieldsRefuseTextAndLeaveTheFileAsItWas) {
    OpenClawBox box;
    // Written as JSON5 with bare keys and trailing commas, so the comparison of the text below
    // would also notice a file that was rewritten with equal values.
    const std::string before = "{\n  agents: { defaults: { timeoutSeconds: 30, maxConcurrent: 2 } },\n}\n";
    write_file(box.file(), before);
    // The same rule is checked on two ways in: `runtime set`, which gets text from the command
    // line, and `set --json`, which gets values that already have a type. One case pairs bad
    // contextTokens with a valid maxConcurrent of 4: the valid half must not be saved on its own.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"agents", "runtime", "set", "timeout-seconds", "abc"}, "Timeout must be a number."},
        {{"agents", "runtime", "set", "context-tokens", "lots"}, "Context tokens must be a number."},
        {{"agents", "runtime", "set", "max-concurrent", "2x"}, "Max concurrent must be a number."},
        {{"agents", "set", "--json", R"({"timeoutSeconds":"soon"})"}, "Timeout must be a number."},
        {{"agents", "set", "--json", R"({"contextTokens":"lots","maxConcurrent":4})"},
         "Context tokens must be a number."},
        // Values that are no text at all: a list, an object, true, null.
        {{"agents", "set", "--json", R"({"contextTokens":[1]})"}, "Context tokens must be a number."},
        {{"agents", "set", "--json", R"({"maxConcurrent":{"n":2}})"}, "Max concurrent must be a number."},
        {{"agents", "set", "--json", R"({"timeoutSeconds":true})"}, "Timeout must be a number."},
        {{"agents", "set", "--json", R"({"timeout":[30]})"}, "Timeout must be a number."},
        {{"agents", "set", "--json", R"({"contextTokens":null})"}, "Context tokens must be a number."},
        {{"agents", "runtime", "set", "context-tokens", "[1]"}, "Context tokens must be a number."},
    };
    for (const auto& c : cases) {
        auto r = box.oc_run(c.args);
        EXPECT_EQ(r.status.code, 1) << c.args[2];
        EXPECT_EQ(r.err, "Error: Invalid input: " + c.err + "\n") << c.args[2];
        // Checked after each case, because the cases share one box: a write that slipped through
        // would otherwise show up under a later case.
        EXPECT_EQ(box.text(), before) << c.args[2];
    }
    // Numbers, blanks around them and the workspace's free text still save.
    ASSERT_EQ(box.oc_run({"agents", "runtime", "set", "context-tokens", " 1e3 "}).status.code, 0);
    // The workspace is free text, so the number rule must not reach it, and its inner blank and
    // tilde are kept as typed.
    ASSERT_EQ(box.oc_run({"agents", "runtime", "set", "workspace", "~/w abc"}).status.code, 0);
    auto json = box.oc_run({"agents", "show", "--json"}).out;
    // 1e3 is written as a float, the way it was typed: with an exponent.
    EXPECT_NE(json.find("\"contextTokens\": 1000.0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"workspace\": \"~/w abc\""), std::string::npos) << json;
}

// Health holds its four checks only: a number field that holds something else
// is no warning of its own (the commands that write such a field refuse it).
TEST(OpenClawCommands, HealthHoldsItsFourChecksOnly) {
    OpenClawBox box;
    // A list and a quoted number sit in number fields, next to a valid timeout under its current
    // key. None of the three may give a warning.
    write_file(box.file(), R"({"agents":{"defaults":{"contextTokens":[1],"maxConcurrent":"2","timeoutSeconds":30}}})");
    auto health = box.oc_run({"health"});
    ASSERT_EQ(health.status.code, 0) << health.err;
    EXPECT_NE(health.out.find("No warnings."), std::string::npos) << health.out;
    // This file does hold two faults that health knows. The legacy timeout warns although 30 is a
    // valid number, since the old key alone is the reason. The text in contextTokens still goes
    // unnamed.
    write_file(box.file(), R"({"agents":{"defaults":{"timeout":30,"contextTokens":"x"}},"tools":{"profile":"odd"}})");
    health = box.oc_run({"health"});
    ASSERT_EQ(health.status.code, 0) << health.err;
    EXPECT_NE(health.out.find("legacy_agents_timeout [agents.defaults.timeout]"), std::string::npos) << health.out;
    EXPECT_NE(health.out.find("invalid_tools_profile [tools.profile]"), std::string::npos) << health.out;
    EXPECT_EQ(health.out.find("contextTokens"), std::string::npos) << health.out;
}

TEST(OpenClawCommands, WorkspaceFilesShowSetAndList) {
    OpenClawBox box;
    auto missing = box.oc_run({"workspace", "show", "AGENTS.md"});
    ASSERT_EQ(missing.status.code, 0) << missing.err;
    // A workspace file that has not been written yet is a normal state: the message goes to
    // standard output and the exit code is 0.
    EXPECT_EQ(missing.out, "Workspace file does not exist.\n");
    // Names are held against a fixed set. README.md is a plain file name and still refused, and
    // ../x.md, which would leave the workspace folder, gets the same error.
    EXPECT_EQ(box.oc_run({"workspace", "show", "README.md"}).err, "Error: Invalid workspace filename: README.md\n");
    EXPECT_EQ(box.oc_run({"workspace", "set", "../x.md", "--content", "x"}).err,
              "Error: Invalid workspace filename: ../x.md\n");

    // An empty --content counts as given. The file is written empty and the text on standard input
    // is not used in its place.
    auto empty = box.oc_run({"workspace", "set", "AGENTS.md", "--content", ""}, "not read");
    ASSERT_EQ(empty.status.code, 0) << empty.err;
    EXPECT_EQ(empty.out, "OpenClaw workspace file saved.\n");
    EXPECT_EQ(read_file(box.oc() / "workspace" / "AGENTS.md"), "");
    // Without --content the text comes from standard input. It is stored and shown as it came,
    // with no newline added at the end.
    ASSERT_EQ(box.oc_run({"workspace", "set", "SOUL.md"}, "from stdin\nno newline").status.code, 0);
    EXPECT_EQ(box.oc_run({"workspace", "show", "SOUL.md"}).out, "from stdin\nno newline");

    EXPECT_EQ(box.oc_run({"workspace", "exists", "AGENTS.md"}).out, "yes\n");
    EXPECT_EQ(box.oc_run({"workspace", "exists", "USER.md", "--json"}).out,
              "{\n  \"filename\": \"USER.md\",\n  \"exists\": false\n}\n");
    auto list = box.oc_run({"workspace", "list"});
    // Counts table rows by the name's ending and the blank after it. Nine rows appear although the
    // test has written only two files, so missing ones are listed too.
    std::size_t rows = 0;
    for (auto pos = list.out.find(".md "); pos != std::string::npos; pos = list.out.find(".md ", pos + 1)) ++rows;
    EXPECT_EQ(rows, 9u) << list.out;
    EXPECT_EQ(box.oc_run({"workspace", "open-dir"}).out, "Opened OpenClaw workspace directory.\n");
}

TEST(OpenClawCommands, DailyMemoryListSearchAndGuardedDelete) {
    OpenClawBox box;
    EXPECT_EQ(box.oc_run({"memory", "list", "--json"}).out, "[]\n");
    EXPECT_EQ(box.oc_run({"memory", "list"}).out, "No daily memory files found.\n");
    EXPECT_EQ(box.oc_run({"memory", "search", "x", "--json"}).out, "[]\n");
    // A query of blanks finds nothing; it does not match everything.
    EXPECT_EQ(box.oc_run({"memory", "search", "   "}).out, "No daily memory matches found.\n");

    ASSERT_EQ(box.oc_run({"memory", "set", "2025-01-02.md", "--content", "Met Alice"}).status.code, 0);
    // The query occurs in the file's name but not in its text, so the file is found with a
    // matchCount of 0 and the snippet shows its text. The next search, alice, finds Alice whatever
    // the case and counts 1.
    auto found = box.oc_run({"memory", "search", "2025-01", "--json"});
    EXPECT_NE(found.out.find("\"snippet\": \"Met Alice\",\n    \"matchCount\": 0"), std::string::npos) << found.out;
    EXPECT_NE(box.oc_run({"memory", "search", "alice"}).out.find("│ 2025-01-02.md ┆ 1       ┆ Met Alice │"),
              std::string::npos);

    // An empty line takes the default answer, which is no. Cancelling is not a failure, so the
    // exit code is 0 and the file must still be there.
    auto kept = box.oc_run({"memory", "delete", "2025-01-02.md"}, "\n");
    ASSERT_EQ(kept.status.code, 0) << kept.err;
    EXPECT_EQ(kept.out, "Delete daily memory file '2025-01-02.md'? (y/N) Cancelled.\n");
    EXPECT_TRUE(fs::exists(box.oc() / "workspace" / "memory" / "2025-01-02.md"));
    EXPECT_EQ(box.oc_run({"memory", "delete", "2025-01-02.md", "--yes"}).out, "OpenClaw daily memory file deleted.\n");
    EXPECT_FALSE(fs::exists(box.oc() / "workspace" / "memory" / "2025-01-02.md"));
    // Deleting a file that is already gone succeeds with the same message, so the command can be
    // repeated.
    EXPECT_EQ(box.oc_run({"memory", "delete", "2025-01-02.md", "--yes"}).out, "OpenClaw daily memory file deleted.\n");
    // The month has one digit here; the name must follow the form of a full date with two.
    EXPECT_EQ(box.oc_run({"memory", "show", "2025-1-02.md"}).err,
              "Error: Invalid daily memory filename: 2025-1-02.md\n");
}

TEST(OpenClawCommands, DirectoryOverrideIsSavedAndBlankClearsIt) {
    OpenClawBox box;
    // Not created yet on purpose: the setting is saved for a folder that does not exist, but the
    // live sync has nowhere to write and says that it was skipped.
    fs::path other = box.dir.path() / "elsewhere";
    auto set = box.oc_run({"dir", "set", other.string()});
    ASSERT_EQ(set.status.code, 0) << set.err;
    EXPECT_EQ(set.out, "OpenClaw config directory saved.\nOpenClaw live config sync skipped.\n");
    EXPECT_EQ(box.oc_run({"dir", "show", "--json"}).out,
              "{\n  \"configDir\": \"" + other.string() + "\",\n  \"configPath\": \"" +
                  (other / "openclaw.json").string() + "\",\n  \"overrideDir\": \"" + other.string() + "\"\n}\n");
    // Once the folder exists, the same command syncs, and the line about skipping is gone.
    fs::create_directories(other);
    auto synced = box.oc_run({"dir", "set", other.string()});
    EXPECT_EQ(synced.out, "OpenClaw config directory saved.\n");
    ASSERT_EQ(box.oc_run({"dir", "clear"}).status.code, 0);
    EXPECT_TRUE(box.oc_run({"dir", "show"}).out.ends_with("Override:  N/A\n"));
}

// Setting the folder writes OpenClaw's providers into the file there and
// nothing else: a provider the user keeps out of the live file stays out, and
// every other tool's hand-written file is left byte for byte.
TEST(OpenClawCommands, SettingTheFolderWritesOnlyTheManagedOpenClawProviders) {
    OpenClawBox box;
    // The program runs once before the database is opened directly, so its first start in this
    // sandbox is over when the test adds its own rows.
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    {
        // The block ends the life of this handle before the next command runs, so the test does
        // not hold the database open while the program uses it.
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db.has_value());
        const char* settings =
            R"({"baseUrl":"https://oc.example/v1","api":"openai-completions","models":[{"id":"m"}]})";
        for (const char* id : {"kept", "out"}) {
            brindle::core::Provider p;
            p.id = id;
            p.name = id;
            p.settings_config = *brindle::json::parse(settings);
            // Both providers have the same settings; only this mark tells them apart. A provider
            // without it, such as kept, is written to the live file.
            if (std::string_view(id) == "out") p.meta.emplace().live_config_managed = false;
            ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "openclaw", p).has_value());
        }
        brindle::core::Provider c;
        c.id = "mine";
        c.name = "Mine";
        c.settings_config = *brindle::json::parse(
            R"({"env":{"ANTHROPIC_BASE_URL":"https://c.example","ANTHROPIC_AUTH_TOKEN":"sk-c"}})");
        ASSERT_TRUE(brindle::database::dao::providers::save_provider(**db, "claude", c).has_value());
    }
    fs::create_directories(box.home() / ".claude");
    ASSERT_EQ(box.run({"provider", "switch", "mine"}).status.code, 0);
    // The other tools' files as the user wrote them, the current provider's
    // values included.
    const std::vector<std::pair<fs::path, std::string>> others = {
        {box.home() / ".claude" / "settings.json",
         R"({"env":{"ANTHROPIC_BASE_URL":"https://c.example","ANTHROPIC_AUTH_TOKEN":"sk-c"},"mine":1})"},
        {box.home() / ".codex" / "config.toml", "# mine\nmodel   =   \"x\"\n"},
        {box.home() / ".config" / "opencode" / "opencode.json", R"({"provider":{"x":{}}})"},
        {box.home() / ".hermes" / "config.yaml", "model: {default: m}  # mine\n"},
    };
    // Written after the switch, which may itself change the Claude file. From here on `dir set` is
    // the only command, so a difference found below can only come from it. The odd spacing, the
    // comments and the extra key would not survive a rewrite.
    for (const auto& [file, text] : others) write_file(file, text);
    const fs::path other = box.dir.path() / "elsewhere";
    // The folder must exist first, or the sync would be skipped and the test would prove nothing.
    fs::create_directories(other);
    auto set = box.oc_run({"dir", "set", other.string()});
    ASSERT_EQ(set.status.code, 0) << set.err;
    EXPECT_EQ(set.out, "OpenClaw config directory saved.\n");
    for (const auto& [file, text] : others) EXPECT_EQ(read_file(file), text) << file;
    ASSERT_TRUE(fs::exists(other / "openclaw.json"));
    const std::string written = read_file(other / "openclaw.json");
    EXPECT_NE(written.find("kept"), std::string::npos) << written;
    // A plain text search is enough, because the letters of this id occur nowhere in the settings
    // shared by both providers.
    EXPECT_EQ(written.find("out"), std::string::npos) << written;
}

} // namespace

namespace {

// A value the user did not change is written as it was, through every agents
// form and a switch: Infinity and NaN stay numbers OpenClaw reads as such
// (never the text "null"), a provider holding them in its models can be
// switched to and back, and a model named by its text alone stays so.
TEST(OpenClawCommands, NumbersJson5HoldsAndJsonDoesNotStayAsWrittenThroughEveryForm) {
    // The default model is a bare string and not an object, and Infinity, -Infinity and NaN stand
    // both in the agents defaults and in the costs of oc2. JSON has no way to write these numbers,
    // so a step that passes them through plain JSON would lose them.
    const std::string original =
        "{\n"
        "  models: {\n"
        "    mode: 'merge',\n"
        "    providers: {\n"
        "      oc1: { baseUrl: 'http://a/v1', api: 'openai-completions', models: [{ id: 'm1', name: 'M1' }] },\n"
        "      oc2: { baseUrl: 'http://b/v1', api: 'openai-completions', models: [{ id: 'm2', name: 'M2', "
        "maxTokens: Infinity, cost: { input: 1, output: -Infinity, cacheRead: NaN, cacheWrite: 0 } }] },\n"
        "    },\n"
        "  },\n"
        "  agents: { defaults: { model: 'oc1/m1', timeoutSeconds: Infinity, contextTokens: NaN, maxConcurrent: "
        "-Infinity } },\n"
        "}\n";
    struct Case {
        std::vector<std::string> args;
        // Takes what the command sets out of the document `d` before the comparison.
        const char* set;
    } cases[] = {
        {{"config", "openclaw", "agents", "primary", "oc1/m1"}, ""},
        {{"config", "openclaw", "agents", "fallback", "add", "oc2/m2"}, "delete d.agents.defaults.model;"},
        {{"config", "openclaw", "agents", "runtime", "set", "workspace", "~/w"}, "delete d.agents.defaults.workspace;"},
        {{"-a", "open-claw", "use", "oc2"}, ""},
        {{"-a", "open-claw", "provider", "remove-from-config", "oc2"}, "delete d.models.providers.oc2;"},
    };
    // Each command starts from the original text in a fresh box, so one command's change cannot
    // hide a loss made by another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2] + " " + c.args[3]);
        OpenClawBox box;
        write_file(box.file(), original);
        // Everything but what the command sets, as OpenClaw reads it.
        const std::string all = "(() => { " + std::string(c.set) + " return d; })()";
        // The same expression is read before and after the command. What the command is meant to
        // change is deleted on both sides, so the rest must be equal.
        const std::string before = json5_read(box.file(), all);
        // Guards the comparison itself: the reader must report Infinity as a word. If it gave
        // null, as JavaScript's own JSON output does, a lost number would compare as equal.
        ASSERT_NE(before.find("\"timeoutSeconds\":\"Infinity\""), std::string::npos) << before;
        ASSERT_EQ(box.run({"-a", "open-claw", "provider", "list"}).status.code, 0);
        auto r = box.run(c.args);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        // An unchanged provider that holds such numbers must not be taken for one edited in the
        // live file.
        EXPECT_EQ(r.err.find("Live conflict"), std::string::npos) << r.err;
        EXPECT_EQ(json5_read(box.file(), all), before) << box.text();
        EXPECT_EQ(json5_read(box.file(), "[d.agents.defaults.timeoutSeconds, d.agents.defaults.contextTokens, "
                                         "d.agents.defaults.maxConcurrent]"),
                  "[\"Infinity\",\"NaN\",\"-Infinity\"]\n")
            << box.text();
        // Looks at the raw text as well, so a null is found wherever it was written.
        EXPECT_EQ(box.text().find("null"), std::string::npos) << box.text();
    }
}

// A provider can be taken out of the file while the default model is written
// as its text alone; the one the default model names cannot.
TEST(OpenClawCommands, RemovingAProviderReadsADefaultModelWrittenAsText) {
    OpenClawBox box;
    // The default model is the text b/m2, whose part before the slash names provider b. So a is
    // free to go and b is not.
    write_file(box.file(), "{\n  models: { mode: 'merge', providers: {\n"
                           "    a: { baseUrl: 'http://a/v1', api: 'openai-completions', models: [{ id: 'm1' }] },\n"
                           "    b: { baseUrl: 'http://b/v1', api: 'openai-completions', models: [{ id: 'm2' }] } } },\n"
                           "  agents: { defaults: { model: 'b/m2' } },\n}\n");
    ASSERT_EQ(box.run({"-a", "open-claw", "provider", "list"}).status.code, 0);
    auto removed = box.run({"-a", "open-claw", "provider", "remove-from-config", "a"});
    ASSERT_EQ(removed.status.code, 0) << removed.err;
    EXPECT_EQ(json5_read(box.file(), "Object.keys(d.models.providers)"), "[\"b\"]\n") << box.text();
    auto kept = box.run({"-a", "open-claw", "provider", "remove-from-config", "b"});
    EXPECT_EQ(kept.status.code, 1);
    EXPECT_NE(kept.err.find("Cannot remove the OpenClaw provider referenced by the current default model"),
              std::string::npos)
        << kept.err;
    // The refused removal must leave both the provider and the default model in place.
    EXPECT_EQ(json5_read(box.file(), "[Object.keys(d.models.providers), d.agents.defaults.model]"),
              "[[\"b\"],\"b/m2\"]\n");
}

// A timeout given under both its keys with two values is refused, naming
// both, and nothing is written; given once, or alike under both, it saves.
TEST(OpenClawCommands, ATimeoutGivenApartUnderBothKeysIsRefused) {
    OpenClawBox box;
    const std::string before = "{\n  agents: { defaults: { timeoutSeconds: 30 } },\n}\n";
    write_file(box.file(), before);
    // 5 and 9 contradict each other and neither key wins silently. The valid model in the same
    // document is not saved either, as the unchanged text shows.
    auto both =
        box.oc_run({"agents", "set", "--json", R"({"model":{"primary":"c/m3"},"timeout":5,"timeoutSeconds":9})"});
    EXPECT_EQ(both.status.code, 1);
    EXPECT_EQ(both.err,
              "Error: Invalid input: Give the timeout under timeoutSeconds or under the legacy timeout, not both "
              "(timeout: 5, timeoutSeconds: 9).\n");
    EXPECT_EQ(box.text(), before);
    // With 9 under both keys there is nothing to choose between. It is saved under timeoutSeconds
    // and replaces the 30 in the file.
    auto alike =
        box.oc_run({"agents", "set", "--json", R"({"model":{"primary":"c/m3"},"timeout":9,"timeoutSeconds":9})"});
    ASSERT_EQ(alike.status.code, 0) << alike.err;
    EXPECT_EQ(json5_read(box.file(), "[d.agents.defaults.timeoutSeconds, d.agents.defaults.model.primary]"),
              "[9,\"c/m3\"]\n")
        << box.text();
}

} // namespace

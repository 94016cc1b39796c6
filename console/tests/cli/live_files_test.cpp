// What the live writers leave of the tools' own files, read by the tools' own
// readers, through the commands a user runs.
#include <gtest/gtest.h>

#include "run_brindle.h"
#include "../common/dotenv_read.h"
#include "../common/node_json5.h"
#include "../common/pyyaml.h"

namespace {

using cli_test::Sandbox;
using test_common::dotenv_read;
using test_common::json5_read;
using test_common::pyyaml_read;
using testing_support::read_file;
using testing_support::write_file;

// `provider list` of `app` with `text` written to its file `file` first.
testing_support::ProcessResult listed_with(const Sandbox& box, const char* app, const std::filesystem::path& file,
                                           const char* text) {
    write_file(file, text);
    return box.run({"-a", app, "provider", "list"});
}

// A Gemini switch sets and removes only the variables of the providers; every
// other line of `.env` (an `export` line, a quoted value over two lines, a
// comment, a value with a note after it) reads as it read before, and the
// switch back gives the provider's key back.
TEST(GeminiEnv, ASwitchAndBackLeavesEveryOtherLineAsADotenvReaderReadsIt) {
    Sandbox box;
    const auto file = box.home() / ".gemini" / ".env";
    write_file(file, "# mine\n"
                     "export FOO=bar\n"
                     "MULTI=\"line1\n"
                     "line2\"\n"
                     "GEMINI_API_KEY=sk-orig-1234567890\n"
                     "PLAIN=x # note\n"
                     "SINGLE='a b'\n");
    const std::string before = dotenv_read(file);
    const std::string others = "('FOO', 'bar'), ('MULTI', 'line1\\nline2'), ('PLAIN', 'x'), ('SINGLE', 'a b')";
    ASSERT_EQ(before, "[('FOO', 'bar'), ('GEMINI_API_KEY', 'sk-orig-1234567890'), ('MULTI', 'line1\\nline2'), "
                      "('PLAIN', 'x'), ('SINGLE', 'a b')]\n");
    ASSERT_EQ(box.run({"-a", "gemini", "provider", "list"}).status.code, 0);
    auto away = box.run({"-a", "gemini", "use", "gemini-official"});
    ASSERT_EQ(away.status.code, 0) << away.err;
    EXPECT_EQ(dotenv_read(file), "[" + others + "]\n") << read_file(file);
    auto back = box.run({"-a", "gemini", "use", "default"});
    ASSERT_EQ(back.status.code, 0) << back.err;
    EXPECT_EQ(dotenv_read(file), before) << read_file(file);
    EXPECT_NE(read_file(file).find("MULTI=\"line1\nline2\""), std::string::npos) << read_file(file);
    // The `export` line is a variable of the file's own: kept as written.
    EXPECT_NE(read_file(file).find("export FOO=bar"), std::string::npos) << read_file(file);
}

// `mcp sync` writes a Hermes MCP server's command, arguments, environment,
// address and headers, keeps the user's switches, and leaves every other key
// of the entry (its own `mode`, `when`, `ratio`, a set of flags) as Hermes
// read it.
TEST(HermesMcp, SyncKeepsTheKeysOfTheEntryItDoesNotWrite) {
    Sandbox box;
    const auto file = box.home() / ".hermes" / "config.yaml";
    write_file(file, "mcp_servers:\n"
                     "  fs:\n"
                     "    command: npx\n"
                     "    args: [a]\n"
                     "    mode: fast\n"
                     "    when: always\n"
                     "    ratio: 0.5\n"
                     "    flags: !!set {x, y}\n"
                     "    enabled: false\n");
    const std::string expr =
        "sorted((k, sorted(v) if isinstance(v, set) else v) for k, v in d['mcp_servers']['fs'].items())";
    const std::string before = pyyaml_read(file, expr);
    ASSERT_NE(before.find("('flags', ['x', 'y'])"), std::string::npos) << before;
    ASSERT_EQ(box.run({"mcp", "import"}).status.code, 0);
    auto synced = box.run({"mcp", "sync"});
    ASSERT_EQ(synced.status.code, 0) << synced.err;
    EXPECT_EQ(pyyaml_read(file, expr), before) << read_file(file);
}

// A live file the tool reads but brindle's strict reader does not is said
// with its file and line at the default level: `provider list` warns, and a
// form stops before its first question instead of failing at its last step.
TEST(UnreadableLiveFiles, AreSaidWithFileAndLineBeforeAnyQuestion) {
    struct Case {
        const char* app;
        const char* file;
        const char* text;
        const char* said;
    } cases[] = {
        {"claude", ".claude/settings.json", "{\"env\":{\"X\":1e400}}\n", "line 1 column 17"},
        {"claude", ".claude/settings.json", "{\"a\":\"\\ud800\"}\n", "line 1"},
        {"gemini", ".gemini/settings.json", "{\n  // mine\n  \"theme\": \"x\"\n}\n", "line 2"},
        {"open-code", ".config/opencode/opencode.json", "{\n  // mine\n  \"provider\": {}\n}\n", "line 2"},
        {"open-code", ".config/opencode/opencode.json", "{\"provider\": {},}\n", "line 1"},
        {"hermes", ".hermes/config.yaml", "custom_providers:\n- name: a\n  base_url: x\n  base_url: y\n",
         "line 4 column 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.app) + " " + c.text);
        Sandbox box;
        const auto file = box.home() / c.file;
        auto listed = listed_with(box, c.app, file, c.text);
        // The warning is the reader's own words, whole in the session's language.
        EXPECT_EQ(listed.err.rfind("⚠ ", 0), 0u) << listed.err;
        EXPECT_EQ(listed.err.find("错误"), std::string::npos) << listed.err;
        EXPECT_NE(listed.err.find(file.string()), std::string::npos) << listed.err;
        EXPECT_NE(listed.err.find(c.said), std::string::npos) << listed.err;
        auto added = box.run({"-a", c.app, "provider", "add"});
        EXPECT_EQ(added.status.code, 1);
        EXPECT_NE(added.err.find(file.string()), std::string::npos) << added.err;
        EXPECT_NE(added.err.find("nothing was asked or changed"), std::string::npos) << added.err;
        EXPECT_EQ(added.out.find("Select provider type"), std::string::npos) << added.out;
        EXPECT_EQ(read_file(file), c.text);
    }
}

// In a file that reads, an entry whose values the provider record does not
// take ("12x" for a number, a number past 64 bits, NaN) is named with its
// file and id, and the others are imported.
TEST(UnreadableLiveFiles, AnEntryTheRecordRefusesIsNamedAndTheOthersImported) {
    struct Case {
        const char* app;
        const char* file;
        const char* text;
    } cases[] = {
        {"open-claw", ".openclaw/openclaw.json",
         "{\n  models: { providers: {\n"
         "    bad: { baseUrl: 'http://b/v1', api: 'openai-completions', models: [{ id: 'm', contextWindow: '12x' }] "
         "},\n"
         "    good: { baseUrl: 'http://g/v1', api: 'openai-completions', models: [{ id: 'g' }] } } },\n}\n"},
        {"open-claw", ".openclaw/openclaw.json",
         "{\n  models: { providers: {\n"
         "    bad: { baseUrl: 'http://b/v1', api: 'openai-completions', models: [{ id: 'm', contextWindow: NaN }] },\n"
         "    good: { baseUrl: 'http://g/v1', api: 'openai-completions', models: [{ id: 'g' }] } } },\n}\n"},
        {"open-code", ".config/opencode/opencode.json",
         "{\"provider\": {\"bad\": {\"npm\": \"x\", \"name\": \"Bad\", \"options\": {\"baseURL\": \"http://b\"}, "
         "\"models\": {\"m\": {\"limit\": {\"context\": \"12x\"}}}}, "
         "\"good\": {\"npm\": \"x\", \"name\": \"Good\", \"options\": {\"baseURL\": \"http://g\"}, \"models\": {\"g\": "
         "{\"name\": \"G\"}}}}}\n"},
        {"open-code", ".config/opencode/opencode.json",
         "{\"provider\": {\"bad\": {\"npm\": \"x\", \"name\": \"Bad\", \"options\": {\"baseURL\": \"http://b\"}, "
         "\"models\": {\"m\": {\"limit\": {\"context\": 99999999999999999999}}}}, "
         "\"good\": {\"npm\": \"x\", \"name\": \"Good\", \"options\": {\"baseURL\": \"http://g\"}, \"models\": {\"g\": "
         "{\"name\": \"G\"}}}}}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.app) + " " + c.text);
        Sandbox box;
        const auto file = box.home() / c.file;
        auto listed = listed_with(box, c.app, file, c.text);
        ASSERT_EQ(listed.status.code, 0) << listed.err;
        EXPECT_NE(listed.err.find(file.string() + ": provider 'bad': "), std::string::npos) << listed.err;
        EXPECT_EQ(listed.err.find("'good'"), std::string::npos) << listed.err;
        EXPECT_NE(listed.out.find("good"), std::string::npos) << listed.out;
        EXPECT_EQ(read_file(file), c.text);
    }
}

// A size written as "128k" where a number goes is read as its number wherever
// it stands: the entry is imported with the number, and a switch to it writes
// the number, which brindle's and the tool's own readers take.
TEST(LiveSizes, ASizeWrittenAsTextIsImportedAndWrittenAsItsNumber) {
    struct Case {
        const char* app;
        const char* file;
        const char* text;
        const char* written;
    } cases[] = {
        {"open-claw", ".openclaw/openclaw.json",
         "{\n  models: { providers: {\n"
         "    big: { baseUrl: 'http://b/v1', api: 'openai-completions', "
         "models: [{ id: 'm', contextWindow: '128k', maxTokens: '8k' }] },\n"
         "    good: { baseUrl: 'http://g/v1', api: 'openai-completions', models: [{ id: 'g' }] } } },\n}\n",
         "\"contextWindow\": 128000"},
        {"open-code", ".config/opencode/opencode.json",
         "{\"provider\": {\"big\": {\"npm\": \"x\", \"name\": \"Big\", \"options\": {\"baseURL\": \"http://b\"}, "
         "\"models\": {\"m\": {\"name\": \"M\", \"limit\": {\"context\": \"128k\", \"output\": \"8k\"}}}}, "
         "\"good\": {\"npm\": \"x\", \"name\": \"Good\", \"options\": {\"baseURL\": \"http://g\"}, \"models\": {\"g\": "
         "{\"name\": \"G\"}}}}}\n",
         "\"context\": 128000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        Sandbox box;
        const auto file = box.home() / c.file;
        auto listed = listed_with(box, c.app, file, c.text);
        ASSERT_EQ(listed.status.code, 0) << listed.err;
        EXPECT_EQ(listed.err.find("Left out"), std::string::npos) << listed.err;
        EXPECT_NE(listed.out.find("big"), std::string::npos) << listed.out;
        auto removed = box.run({"-a", c.app, "provider", "remove-from-config", "big"});
        ASSERT_EQ(removed.status.code, 0) << removed.err;
        auto used = box.run({"-a", c.app, "use", "big"});
        ASSERT_EQ(used.status.code, 0) << used.err;
        const std::string now = read_file(file);
        EXPECT_NE(now.find(c.written), std::string::npos) << now;
        EXPECT_EQ(now.find("128k"), std::string::npos) << now;
        auto again = box.run({"-a", c.app, "provider", "list"});
        EXPECT_EQ(again.err.find("Left out"), std::string::npos) << again.err;
    }
}

// A number the tool's file holds that JSON has no text for (OpenClaw's
// `Infinity`, Hermes's `.inf` and `.nan`) is kept in the stored record: a
// duplicate is a copy, and a provider written again from its record alone
// writes the numbers as they were.
TEST(LiveRecords, NumbersJsonCannotWriteAreKeptInTheStoredRecord) {
    Sandbox box;
    const auto claw = box.home() / ".openclaw" / "openclaw.json";
    write_file(claw, "{\n  models: { providers: {\n"
                     "    b: { baseUrl: 'http://b/v1', api: 'openai-completions', models: [{ id: 'm', "
                     "maxTokens: Infinity, cost: { input: 1, output: -Infinity } }] } } },\n}\n");
    ASSERT_EQ(box.run({"-a", "open-claw", "provider", "list"}).status.code, 0);
    auto removed = box.run({"-a", "open-claw", "provider", "remove-from-config", "b"});
    ASSERT_EQ(removed.status.code, 0) << removed.err;
    auto used = box.run({"-a", "open-claw", "use", "b"});
    ASSERT_EQ(used.status.code, 0) << used.err;
    EXPECT_EQ(json5_read(claw, "d.models.providers.b.models[0].maxTokens"), "\"Infinity\"\n") << read_file(claw);
    EXPECT_EQ(json5_read(claw, "d.models.providers.b.models[0].cost.output"), "\"-Infinity\"\n") << read_file(claw);
    auto copied = box.run({"-a", "open-claw", "provider", "duplicate", "b"});
    ASSERT_EQ(copied.status.code, 0) << copied.err << copied.out;
    EXPECT_EQ(copied.err.find("null"), std::string::npos) << copied.err;

    const auto hermes = box.home() / ".hermes" / "config.yaml";
    write_file(hermes, "custom_providers:\n- name: h\n  base_url: http://h/v1\n  ratio: .inf\n  floor: -.inf\n"
                       "  spread: .nan\n");
    ASSERT_EQ(box.run({"-a", "hermes", "provider", "list"}).status.code, 0);
    auto dup = box.run({"-a", "hermes", "provider", "duplicate", "h"});
    ASSERT_EQ(dup.status.code, 0) << dup.err << dup.out;
    auto into_file = box.run({"-a", "hermes", "use", "h-copy"});
    ASSERT_EQ(into_file.status.code, 0) << into_file.err << into_file.out;
    const std::string copies =
        pyyaml_read(hermes, "[(e['ratio'], e['floor'], str(e['spread'])) for e in d['custom_providers']]");
    EXPECT_EQ(copies, "[(inf, -inf, 'nan'), (inf, -inf, 'nan')]\n") << read_file(hermes);
}

// `mcp import` reads each tool on its own: a tool file that does not read is
// named with its line and why, every other tool's servers are still imported,
// and the command's status says that not everything was read.
TEST(LiveFiles, McpImportNamesAFileThatDoesNotReadAndImportsTheRest) {
    Sandbox box;
    write_file(box.home() / ".claude.json", R"({"mcpServers":{"fs":{"command":"npx"}}})");
    const auto hermes = box.home() / ".hermes" / "config.yaml";
    write_file(hermes, "mcp_servers:\n  a:\n    command: x\nmodel: m\nmodel: n\n");
    auto r = box.run({"mcp", "import"});
    EXPECT_NE(r.status.code, 0) << r.out;
    EXPECT_NE(r.err.find(hermes.string() + ": duplicate key `model` at line 5"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Imported 1 MCP server"), std::string::npos) << r.out;
    auto listed = box.run({"mcp", "list"});
    EXPECT_NE(listed.out.find("fs"), std::string::npos) << listed.out;
    EXPECT_EQ(read_file(hermes), "mcp_servers:\n  a:\n    command: x\nmodel: m\nmodel: n\n");
}

} // namespace

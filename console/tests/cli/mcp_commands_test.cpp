/*
 * Runs `brindle mcp` subcommands in a throwaway home folder and checks the exit code, the exact
 * texts and the config files left behind. A test usually seeds `.claude.json`, takes its servers
 * into brindle's store with `import`, then changes them and reads back the listing or the tools'
 * own files. Where a command opens an editor, a shell script stands in for it, and the test steers
 * that script through files in the sandbox. State carries over from one command to the next within
 * a test, so the order of the calls matters, while each test starts with a sandbox of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "run_brindle.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Sandbox;
using testing_support::read_file;
using testing_support::write_file;

// A sandbox with Claude installed and an editor that keeps the text it was
// given (in opened.json) and puts the content of reply.json in its place (or
// leaves the text alone when there is no reply).
struct McpBox : Sandbox {
    // The script looks for reply.json each time it runs, not when it is written here, so a test
    // can add, replace or remove the reply between two commands. The `.claude` folder is made
    // because a tool without its folder gets nothing written.
    McpBox() {
        fs::create_directories(home() / ".claude");
        write_file(dir.path() / "editor.sh", "#!/bin/sh\ncp \"$1\" \"" + (dir.path() / "opened.json").string() +
                                                 "\"\n"
                                                 "if [ -f \"" +
                                                 reply().string() + "\" ]; then cat \"" + reply().string() +
                                                 "\" > \"$1\"; fi\n");
        // The script is handed over by path as EDITOR, so it needs the execute bit.
        fs::permissions(dir.path() / "editor.sh", fs::perms::owner_all);
    }
    fs::path reply() const { return dir.path() / "reply.json"; }
    // Holds the text of the latest editor run, since each run of the script copies over the one
    // before.
    std::string opened() const { return read_file(dir.path() / "opened.json"); }
    // Puts "mcp" in front, so options that must precede it, such as `--app`, need `run` directly.
    // VISUAL is taken out of the environment so that a value from the machine running the tests
    // cannot compete with the script.
    testing_support::ProcessResult mcp(std::vector<std::string> args, std::string input = {}) const {
        args.insert(args.begin(), "mcp");
        return run(std::move(args), std::move(input),
                   {{"EDITOR", (dir.path() / "editor.sh").string()}, {"VISUAL", std::nullopt}});
    }
    // A missing file reads as empty text, so a search in it finds nothing instead of the read
    // failing.
    std::string claude_json() const {
        return fs::exists(home() / ".claude.json") ? read_file(home() / ".claude.json") : std::string();
    }
};

TEST(McpCommands, ListImportAndListAgain) {
    McpBox box;
    auto empty = box.mcp({"list"});
    ASSERT_EQ(empty.status.code, 0) << empty.err;
    EXPECT_EQ(empty.out, "No MCP servers found.\nUse 'brindle mcp add' or 'brindle mcp import' to add servers.\n");

    // "b" stands before "a" on purpose: the listing check below then proves sorting by id, not
    // file order. The two entries also cover both kinds of server, one with a command and one with
    // a URL.
    write_file(box.home() / ".claude.json",
               R"({"mcpServers":{"b":{"command":"npx"},"a":{"type":"http","url":"http://x"}}})");
    auto imported = box.mcp({"import"});
    ASSERT_EQ(imported.status.code, 0) << imported.err;
    EXPECT_EQ(imported.out, "Importing MCP servers from supported app live configs...\n"
                            "✓ Imported 2 MCP server(s) from supported apps\n"
                            "Note: Servers have been added to unified configuration.\n");
    // Both ids are stored by now, so a second import counts nothing as new and still succeeds.
    EXPECT_EQ(box.mcp({"import"}).out, "Importing MCP servers from supported app live configs...\n"
                                       "No new MCP servers found in supported app configs.\n");

    auto listed = box.run({"--app", "gemini", "mcp", "list"});
    ASSERT_EQ(listed.status.code, 0) << listed.err;
    // The border and the spaces tie the match to a table cell; a bare "a" or "b" would match
    // inside other words.
    auto a = listed.out.find("│ a "), b = listed.out.find("│ b ");
    ASSERT_NE(a, std::string::npos) << listed.out;
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_NE(listed.out.find("\n\nℹ Viewing from: gemini perspective\n→ ✓ = Enabled for this app\n"),
              std::string::npos)
        << listed.out;
}

TEST(McpCommands, AddOpensATemplateForTheCurrentAppAndRefusesBlankFields) {
    McpBox box;
    // There is no reply.json yet, so the template comes back untouched and its blank id and name
    // are refused.
    auto unchanged =
        box.run({"--app", "codex", "mcp", "add"}, "", {{"EDITOR", (box.dir.path() / "editor.sh").string()}});
    EXPECT_EQ(unchanged.status.code, 1);
    EXPECT_EQ(unchanged.err, "Error: Invalid input: missing required fields: id, name\n");
    EXPECT_EQ(box.opened(),
              "{\n  \"id\": \"\",\n  \"name\": \"\",\n  \"server\": {\n    \"command\": \"\",\n    \"args\": []\n  },\n"
              "  \"apps\": {\n    \"claude\": false,\n    \"codex\": true,\n    \"gemini\": false,\n"
              "    \"opencode\": false,\n    \"hermes\": false\n  }\n}");
    // No entry in the template's apps stands for this tool, so none is preset to true. The check
    // also shows that the editor ran again: had it not, opened.json would still hold the codex
    // template with its `true`.
    box.run({"--app", "open-claw", "mcp", "add"}, "", {{"EDITOR", (box.dir.path() / "editor.sh").string()}});
    EXPECT_EQ(box.opened().find("true"), std::string::npos);

    write_file(box.reply(), "{not json");
    auto broken = box.mcp({"add"});
    EXPECT_EQ(broken.status.code, 1);
    EXPECT_TRUE(broken.err.starts_with("Error: invalid JSON: ")) << broken.err;

    write_file(
        box.reply(),
        R"({"id":"srv","name":"Server","server":{"command":"npx"},"apps":{"claude":true,"codex":false,"gemini":false,"opencode":false,"hermes":false}})");
    auto saved = box.mcp({"add"});
    ASSERT_EQ(saved.status.code, 0) << saved.err;
    EXPECT_EQ(saved.out, "Add New MCP Server\nOpening external editor...\n✓ MCP server saved\n"
                         "Tip: Use 'brindle mcp list' to view all servers.\n");
    // The reply enables claude, so saving also writes the server to Claude's own file.
    EXPECT_NE(box.claude_json().find("\"srv\""), std::string::npos);
}

TEST(McpCommands, EditKeepsTheIdAndSeesTrailingWhiteSpaceAsNoChange) {
    McpBox box;
    write_file(
        box.reply(),
        R"({"id":"srv","name":"Server","server":{"command":"npx"},"apps":{"claude":true,"codex":false,"gemini":false,"opencode":false,"hermes":false}})");
    ASSERT_EQ(box.mcp({"add"}).status.code, 0);

    EXPECT_EQ(box.mcp({"edit", "ghost"}).err, "Error: Invalid input: MCP server 'ghost' not found\n");

    fs::remove(box.reply());
    // EDITOR still points at this path, so replacing the script's content changes what the next
    // edit does. This one appends two newlines and leaves the JSON itself alone.
    write_file(box.dir.path() / "editor.sh", "#!/bin/sh\nprintf '\\n\\n' >> \"$1\"\n");
    auto same = box.mcp({"edit", "srv"});
    ASSERT_EQ(same.status.code, 0) << same.err;
    EXPECT_EQ(same.out, "Editing MCP server 'srv'...\nOpening external editor...\nNo changes detected.\n");

    // The id typed into the text is ignored; the name change is stored.
    write_file(box.dir.path() / "editor.sh",
               "#!/bin/sh\nsed -i 's/\"srv\"/\"other\"/; s/\"Server\"/\"Renamed\"/' \"$1\"\n");
    auto edited = box.mcp({"edit", "srv"});
    ASSERT_EQ(edited.status.code, 0) << edited.err;
    EXPECT_NE(edited.out.find("✓ MCP server updated"), std::string::npos);
    auto list = box.mcp({"list"});
    // The row pairs the old id with the new name: of the two replacements made by sed, just the
    // one on the name was stored.
    EXPECT_NE(list.out.find("│ srv ┆ Renamed ┆"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("other"), std::string::npos);
}

TEST(McpCommands, DeleteAsksFirstAndReportsTheToolsItLeaves) {
    McpBox box;
    write_file(box.home() / ".claude.json", R"({"mcpServers":{"s":{"command":"npx"}}})");
    ASSERT_EQ(box.mcp({"import"}).status.code, 0);

    // No answer is supplied, yet the error is about the id and not about the prompt, so the id is
    // looked up before the question is asked.
    EXPECT_EQ(box.mcp({"delete", "ghost"}).err, "Error: MCP server 'ghost' not found\n");
    // A bare Enter takes the default, N, and cancelling counts as success. With no input at all,
    // as in the next call, the prompt has no answer to read and the command fails with code 1.
    auto kept = box.mcp({"delete", "s"}, "\n");
    ASSERT_EQ(kept.status.code, 0) << kept.err;
    EXPECT_EQ(kept.out, "Server to be deleted:\nID:   s\nName: s\nEnabled for: Claude\n\n"
                        "Are you sure you want to delete MCP server 's'? (y/N) Cancelled.\n");
    auto aborted = box.mcp({"delete", "s"});
    EXPECT_EQ(aborted.status.code, 1);
    EXPECT_EQ(aborted.err, "Error: Prompt failed: this command asks \"Are you sure you want to delete MCP server "
                           "'s'?\" and needs a terminal to answer it; nothing was changed\n");

    // That the server can still be deleted here shows that neither the cancelled nor the failed
    // attempt removed it.
    auto gone = box.mcp({"delete", "s"}, "y\n");
    ASSERT_EQ(gone.status.code, 0) << gone.err;
    EXPECT_NE(gone.out.find("✓ Deleted MCP server 's'\n  Removed from: Claude\n"), std::string::npos) << gone.out;
    EXPECT_EQ(box.claude_json().find("\"s\""), std::string::npos);
}

TEST(McpCommands, SwitchingToolsChecksTargetsBeforeTheServer) {
    McpBox box;
    write_file(box.home() / ".claude.json", R"({"mcpServers":{"x":{"command":"npx"}}})");
    // Codex gets its folder and OpenCode does not, so one `enable` for both covers a written file
    // and a skipped one.
    fs::create_directories(box.home() / ".codex");
    ASSERT_EQ(box.mcp({"import"}).status.code, 0);

    // The cases run in order on one store, so moving one changes the later results. Server x
    // starts with claude; enabling adds opencode and codex; `disable` without `--apps` takes
    // claude away; `set-apps` replaces the rest with codex and claude, dropping the repeated
    // codex. In the second case both the server and the app are unknown, and the error names the
    // app, which shows that targets are checked first.
    struct {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    } cases[] = {
        {{"enable", "ghost", "--apps", "codex"}, 1, "", "Error: MCP server 'ghost' not found\n"},
        {{"enable", "ghost", "--apps", "vim"},
         1,
         "",
         "Error: Invalid input: Unsupported app id: 'vim'. Supported apps: claude, codex, gemini, opencode, hermes\n"},
        {{"enable", "x", "--apps", "openclaw"},
         1,
         "",
         "Error: Invalid input: MCP does not support openclaw yet. Supported apps: claude, codex, gemini, opencode, "
         "hermes\n"},
        {{"enable", "x", "--apps", "Open-Code", "--apps", "codex"},
         0,
         "✓ Enabled MCP server 'x' for opencode, codex\nNote: Configuration has been synced to live file.\nNote: "
         "OpenCode's folder " +
             (box.home() / ".config/opencode").string() + " does not exist; nothing was written for OpenCode.\n",
         ""},
        {{"disable", "x"},
         0,
         "✓ Disabled MCP server 'x' for claude\nNote: Configuration has been removed from live file.\n",
         ""},
        {{"set-apps", "x", "--apps", "codex,claude,codex"},
         0,
         "✓ Set MCP server 'x' apps to codex, claude\nNote: Live configuration files have been updated.\n",
         ""},
        {{"set-apps", "ghost", "--apps", "codex"}, 1, "", "Error: MCP server 'ghost' not found\n"},
    };
    for (const auto& c : cases) {
        auto r = box.mcp(c.args);
        EXPECT_EQ(r.status.code, c.code) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
    }
    // `disable` had taken x out of Claude's file, so finding it there again is the work of
    // `set-apps`.
    EXPECT_NE(read_file(box.home() / ".codex" / "config.toml").find("[mcp_servers.x]"), std::string::npos);
    EXPECT_NE(box.claude_json().find("\"x\""), std::string::npos);

    // OpenCode was dropped by `set-apps`, so the exact output has no note about its missing
    // folder.
    auto synced = box.mcp({"sync"});
    ASSERT_EQ(synced.status.code, 0) << synced.err;
    EXPECT_EQ(synced.out, "Syncing all enabled MCP servers...\n✓ All MCP servers synced successfully\n"
                          "Note: Live configuration files have been updated.\n");
}

// With no server enabled anywhere, a sync still says the live files are up to date.
TEST(McpCommands, SyncWithNoEnabledServerStillNotesTheLiveFiles) {
    McpBox box;
    // The first round syncs an empty store, the second a store whose one server is enabled for no
    // app. The steps after the sync prepare that second state.
    for (int round = 0; round < 2; ++round) {
        auto synced = box.mcp({"sync"});
        ASSERT_EQ(synced.status.code, 0) << synced.err;
        EXPECT_EQ(synced.out, "Syncing all enabled MCP servers...\n✓ All MCP servers synced successfully\n"
                              "Note: Live configuration files have been updated.\n");
        write_file(box.home() / ".claude.json", R"({"mcpServers":{"fs":{"command":"npx"}}})");
        ASSERT_EQ(box.mcp({"import"}).status.code, 0);
        ASSERT_EQ(box.mcp({"disable", "fs"}).status.code, 0);
    }
}

// A tool that refuses its file (a config.toml that does not parse) refuses
// the whole command: the tools named with it and the stored apps stay as
// they were.
TEST(McpCommands, EnablingForSeveralToolsIsOneChange) {
    McpBox box;
    write_file(box.home() / ".claude.json", R"({"mcpServers":{"x":{"command":"npx"}}})");
    ASSERT_EQ(box.mcp({"import"}).status.code, 0);
    // With its folder present, Gemini could be written, so a missing settings.json below is due to
    // the refusal and not to a skipped tool.
    fs::create_directories(box.home() / ".gemini");
    // The table header lacks its closing bracket, which makes the file invalid TOML.
    const std::string broken = "model = \"m\"\n[mcp_servers\n";
    write_file(box.home() / ".codex" / "config.toml", broken);
    const std::string listed = box.mcp({"list"}).out;

    // Gemini is named before the failing codex, so a command that wrote tool by tool would already
    // have left a Gemini file behind.
    auto r = box.mcp({"enable", "x", "--apps", "gemini", "--apps", "codex"});
    EXPECT_EQ(r.status.code, 1);
    // `rfind` with position 0 can match just at the start, so this tests the prefix and leaves the
    // parser's own wording open.
    EXPECT_EQ(r.err.rfind("Error: TOML parse error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(box.home() / ".gemini" / "settings.json"));
    EXPECT_EQ(read_file(box.home() / ".codex" / "config.toml"), broken);
    EXPECT_EQ(box.mcp({"list"}).out, listed);
}

// The missing command is reported on standard output with exit code 0, so a script cannot tell the
// result from the code.
TEST(McpCommands, ValidateReportsAMissingCommandWithoutFailing) {
    Sandbox box;
    auto r = box.run({"mcp", "validate", "surely-not-a-command-xyz"});
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(
        r.out,
        "Validating command 'surely-not-a-command-xyz'...\n✗ Command 'surely-not-a-command-xyz' not found in PATH\n"
        "Make sure the command is installed and accessible.\n");
}

} // namespace

namespace {

// A tool that is not set up here (its folder is missing) gets nothing written,
// and the command says so instead of reporting a synced file.
TEST(McpCommands, AToolWithoutItsFolderIsToldApartFromAWrittenOne) {
    McpBox box;
    write_file(box.home() / ".claude.json", R"({"mcpServers":{"fs":{"command":"npx"}}})");
    ASSERT_EQ(box.mcp({"import"}).status.code, 0);
    // Each pair holds the value given to `--app` and the name shown in notes. "open-code" is the
    // odd one: output spells it "opencode" and its folder is `.config/opencode`, whereas codex
    // gives simply `.codex`.
    const std::vector<std::pair<std::string, std::string>> tools = {
        {"codex", "Codex"}, {"gemini", "Gemini"}, {"open-code", "OpenCode"}, {"hermes", "Hermes"}};
    for (const auto& [app, name] : tools) {
        const std::string folder =
            app == "open-code" ? (box.home() / ".config/opencode").string() : (box.home() / ("." + app)).string();
        auto r = box.run({"--app", app, "mcp", "enable", "fs"});
        ASSERT_EQ(r.status.code, 0) << r.err;
        const std::string id = app == "open-code" ? "opencode" : app;
        EXPECT_EQ(r.out, "✓ Enabled MCP server 'fs' for " + id + "\nNote: " + name + "'s folder " + folder +
                             " does not exist; nothing was written for " + name + ".\n");
        auto off = box.run({"--app", app, "mcp", "disable", "fs"});
        ASSERT_EQ(off.status.code, 0) << off.err;
        EXPECT_EQ(off.out, "✓ Disabled MCP server 'fs' for " + id + "\nNote: " + name + "'s folder " + folder +
                               " does not exist; nothing was written for " + name + ".\n");
        // Enabled once more so that the sync below has these tools to report on. The check after
        // it covers all three commands: none of them may create the folder.
        ASSERT_EQ(box.run({"--app", app, "mcp", "enable", "fs"}).status.code, 0);
        EXPECT_FALSE(fs::exists(folder)) << app;
    }
    auto synced = box.mcp({"sync"});
    ASSERT_EQ(synced.status.code, 0) << synced.err;
    // Claude's file was written; the four others were not.
    EXPECT_NE(synced.out.find("Note: Live configuration files have been updated.\n"), std::string::npos);
    EXPECT_NE(synced.out.find("Note: Codex's folder "), std::string::npos) << synced.out;
    EXPECT_NE(synced.out.find("Note: Hermes's folder "), std::string::npos) << synced.out;

    fs::create_directories(box.home() / ".codex");
    // The server is already enabled for codex in the store, yet enabling it again writes the file
    // now that the folder exists.
    auto written = box.run({"--app", "codex", "mcp", "enable", "fs"});
    EXPECT_EQ(written.out, "✓ Enabled MCP server 'fs' for codex\nNote: Configuration has been synced to live file.\n");
    EXPECT_NE(read_file(box.home() / ".codex/config.toml").find("[mcp_servers.fs]"), std::string::npos);
}

} // namespace

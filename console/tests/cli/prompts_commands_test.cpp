/*
 * Runs the `prompts` commands of the built program in a sandbox and checks exit status, printed
 * text and the live prompt file left behind. A generated shell script plays the user's editor: it
 * supplies the preset text, and its trace file tells whether it was started. Commands go through
 * `Prompts::run`, which adds the subcommand word and the editor variables, while the input string
 * answers the questions the program asks. Presets stay stored between the runs of one test, so
 * later steps rely on earlier ones and their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "run_brindle.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Sandbox;
using testing_support::read_file;
using testing_support::write_file;

// An editor that replaces the file with `text` and leaves a trace that it ran.
std::string editor_writing(const Sandbox& box, const std::string& name, const std::string& text) {
    // All the files take their names from `name`: "ed" gives ed, ed.txt and ed.ran. Calling again
    // with the same name replaces script and text but leaves an existing trace file, so a test
    // that checks for the trace needs a name that has not run yet.
    fs::path script = box.dir.path() / name;
    fs::path body = box.dir.path() / (name + ".txt");
    // The text travels through its own file and `cat`, so quotes, blank lines and a missing final
    // newline reach the edited file unchanged without shell quoting.
    write_file(body, text);
    // `$1` is the file the program hands to its editor, and `>` empties it before the new text
    // goes in.
    write_file(script, "#!/bin/sh\ntouch '" + (box.dir.path() / (name + ".ran")).string() + "'\ncat '" + body.string() +
                           "' > \"$1\"\n");
    // The script is started as a program of its own, so it needs the execute bit.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
}

struct Prompts {
    Sandbox box;
    // Set this before a command that opens an editor; each run reads it afresh, so a test can swap
    // editors between two commands.
    std::string editor;
    testing_support::ProcessResult run(std::vector<std::string> args, std::string input = {}) {
        // The word goes in front of everything, options included: {"--app", "codex", "live"} runs
        // as `prompts --app codex live`.
        args.insert(args.begin(), "prompts");
        // VISUAL gets no value, so that EDITOR alone names the editor the test relies on.
        return box.run(args, input, {{"EDITOR", editor}, {"VISUAL", std::nullopt}});
    }
    fs::path claude_md() const { return box.home() / ".claude" / "CLAUDE.md"; }
};

// Returns the whole line whose cell holds `id`, or an empty string without a match, in which case
// a caller's search for a cell fails too. The space after the id keeps "a" from matching a longer
// id that starts with it.
std::string table_row_of(const std::string& out, const std::string& id) {
    auto at = out.find("┆ " + id + " ");
    if (at == std::string::npos) return {};
    // On the first line `rfind` gives npos, and adding one wraps to 0, the start of the text.
    auto start = out.rfind('\n', at) + 1;
    // Without a closing newline the count becomes huge and `substr` stops at the end of the text.
    return out.substr(start, out.find('\n', at) - start);
}

} // namespace

TEST(PromptsCommand, CreateActivateDeactivateAndDeleteKeepTheLiveFileInStep) {
    Prompts p;
    // The two trailing newlines are there to be dropped: the live file is later expected to hold
    // just "Answer in English.".
    p.editor = editor_writing(p.box, "ed", "Answer in English.\n\n");
    auto empty = p.run({"list"});
    EXPECT_EQ(empty.out, "No prompt presets found.\nUse 'brindle prompts create' to create a new prompt preset.\n");

    auto blank = p.run({"create", "--name", "   "});
    EXPECT_EQ(blank.status.code, 1);
    EXPECT_EQ(blank.err, "Error: Invalid input: Prompt preset name cannot be empty\n");
    // This has to come before the first successful create, which runs the same editor and leaves
    // ed.ran behind.
    EXPECT_FALSE(fs::exists(p.box.dir.path() / "ed.ran")) << "the editor opened for a refused name";

    // Asked for, a blank name is refused and asked again; the next answer counts.
    auto asked = p.run({"create", "--description", "d"}, "  \nAsked Name\n");
    // The input's first line is two spaces and is refused; the second gives the name, from which
    // the id "asked-name" is formed in lower case with a hyphen.
    ASSERT_EQ(asked.status.code, 0) << asked.err;
    EXPECT_NE(asked.out.find("✗ Invalid input: Prompt preset name cannot be empty\nPrompt name:"), std::string::npos)
        << asked.out;
    EXPECT_NE(asked.out.find("✓ Created prompt preset 'asked-name'"), std::string::npos) << asked.out;
    ASSERT_EQ(p.run({"delete", "asked-name"}, "y\n").status.code, 0);

    // The stray word after the name changes nothing: the name stays "English Only".
    auto created = p.run({"create", "--name", "English Only", "Ignored", "--description", "tone"});
    ASSERT_EQ(created.status.code, 0) << created.err;
    EXPECT_EQ(created.out,
              "Create New Prompt Preset\nOpening external editor...\n✓ Created prompt preset 'english-only'\n"
              "  Name: English Only\n  Application: claude\nTip: Use 'brindle prompts list' to view all presets.\n");

    // Hand-written text in the live file is kept as a backup preset.
    write_file(p.claude_md(), "my own notes\n");
    auto activated = p.run({"activate", "english-only"});
    ASSERT_EQ(activated.status.code, 0) << activated.err;
    EXPECT_EQ(read_file(p.claude_md()), "Answer in English.");
    auto list = p.run({"list"});
    EXPECT_NE(table_row_of(list.out, "english-only").find("│ ✓ ┆"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("自动备份的原始提示词"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\nℹ Application: claude\n→ ✓ = Currently active\n"), std::string::npos);

    // The "y" is already waiting, yet the refusal comes first: the empty output below shows that
    // no question was printed.
    auto active_delete = p.run({"delete", "english-only"}, "y\n");
    EXPECT_EQ(active_delete.status.code, 1);
    EXPECT_EQ(active_delete.err,
              "Error: Cannot delete the currently active prompt. Please activate another prompt first.\n");
    EXPECT_EQ(active_delete.out, "");

    auto deactivated = p.run({"deactivate"});
    EXPECT_EQ(deactivated.status.code, 0);
    EXPECT_EQ(read_file(p.claude_md()), "");
    EXPECT_EQ(p.run({"deactivate"}).out,
              "No active prompt to deactivate.\nUse 'brindle prompts activate <id>' to activate a prompt preset.\n");

    // Answering "n" still exits with 0, and the delete that follows can only succeed because the
    // preset was kept.
    auto kept = p.run({"delete", "english-only"}, "n\n");
    EXPECT_EQ(kept.status.code, 0);
    EXPECT_NE(kept.out.find("Prompt to be deleted:\nID:   english-only\nName: English Only\nDesc: tone\n\n"),
              std::string::npos);
    EXPECT_NE(kept.out.find("Cancelled.\n"), std::string::npos);
    auto deleted = p.run({"delete", "english-only"}, "y\n");
    EXPECT_NE(deleted.out.find("✓ Deleted prompt preset 'english-only'"), std::string::npos);

    for (const char* word : {"activate", "delete", "show"}) {
        auto r = p.run({word, "english-only"});
        EXPECT_EQ(r.status.code, 1) << word;
        EXPECT_EQ(r.err, "Error: Prompt preset 'english-only' not found\n") << word;
    }
    // These two put "Invalid input:" before the same message, unlike the three commands above.
    for (const char* word : {"edit", "rename"}) {
        auto r = p.run({word, "english-only"});
        EXPECT_EQ(r.err, "Error: Invalid input: Prompt preset 'english-only' not found\n") << word;
    }
}

TEST(PromptsCommand, ListCutsLongDescriptionsAndCurrentPreviewsTenLines) {
    Prompts p;
    // Eleven lines are one more than the preview shows, which gives the "(1 more lines)" below.
    std::string eleven;
    for (int i = 1; i <= 11; ++i) eleven += "line " + std::to_string(i) + "\n";
    p.editor = editor_writing(p.box, "ed", eleven);
    const std::string ascii41(41, 'd');
    std::string wide;
    for (int i = 0; i < 14; ++i) wide += "描"; // 42 bytes, 14 characters
    ASSERT_EQ(p.run({"create", "--id", "a", "--name", "A", "--description", ascii41}).status.code, 0);
    ASSERT_EQ(p.run({"create", "--id", "b", "--name", "B", "--description", wide}).status.code, 0);
    auto list = p.run({"list"});
    EXPECT_NE(table_row_of(list.out, "a").find("┆ " + std::string(40, 'd') + "... ┆"), std::string::npos) << list.out;
    // The limit of 40 is compared with bytes but the cut counts characters: 42 bytes are too long,
    // so the dots appear, yet 14 characters are fewer than 40, so none is lost and none is split.
    EXPECT_NE(table_row_of(list.out, "b").find("┆ " + wide + "... "), std::string::npos) << list.out;

    ASSERT_EQ(p.run({"activate", "a"}).status.code, 0);
    auto current = p.run({"current"});
    EXPECT_NE(current.out.find("Content Preview:\n" + std::string(50, '-') + "\nline 1\n"), std::string::npos);
    EXPECT_NE(current.out.find("line 10\n...\n(1 more lines)\n"), std::string::npos) << current.out;
    EXPECT_EQ(current.out.find("line 11"), std::string::npos);

    auto show = p.run({"show", "a"});
    EXPECT_NE(show.out.find("Status:      Active\n"), std::string::npos);
    // Nine lines of 7 bytes and two of 8 make 79; the stored text lacks the last newline, so 78 is
    // shown.
    EXPECT_NE(show.out.find("Lines: 11\nSize:  " + std::to_string(eleven.size() - 1) + " bytes\n"), std::string::npos)
        << show.out;
}

TEST(PromptsCommand, LiveImportEditAndRename) {
    Prompts p;
    p.editor = editor_writing(p.box, "ed", "v1");
    auto none = p.run({"--app", "codex", "live"});
    EXPECT_EQ(none.out, "No live prompt file found for codex.\n");
    // An empty file is reported differently from the missing one just above.
    write_file(p.box.home() / ".codex" / "AGENTS.md", "");
    EXPECT_EQ(p.run({"--app", "codex", "live"}).out,
              "Live Prompt File: codex\n" + std::string(50, '=') + "\nThe live prompt file is empty.\n");

    write_file(p.claude_md(), "from the file\n");
    auto imported = p.run({"import"});
    ASSERT_EQ(imported.status.code, 0) << imported.err;
    // `rfind` from position 0 tests for a prefix; the rest of the id is left open because the
    // program makes it up.
    EXPECT_EQ(imported.out.rfind("✓ Imported live prompt file as preset 'imported-", 0), 0u);
    EXPECT_NE(imported.out.find("  Name: 导入的提示词 "), std::string::npos);

    ASSERT_EQ(p.run({"create", "--id", "x", "--name", "X"}).status.code, 0);
    // Only trailing white space added: nothing to store.
    p.editor = editor_writing(p.box, "ed2", "v1  \n\n");
    EXPECT_EQ(p.run({"edit", "x"}).out,
              "Editing prompt preset 'x'...\nOpening external editor...\nNo changes detected.\n");
    p.editor = editor_writing(p.box, "ed3", "v2\n");
    // The preset must be active before the edit, or the edit would have no reason to touch the
    // live file.
    ASSERT_EQ(p.run({"activate", "x"}).status.code, 0);
    EXPECT_NE(p.run({"edit", "x"}).out.find("✓ Updated prompt preset 'x'"), std::string::npos);
    EXPECT_EQ(read_file(p.claude_md()), "v2") << "an active preset's edit reaches the live file";

    // Accepting the offered name changes nothing.
    auto same = p.run({"rename", "x"}, "\n");
    EXPECT_EQ(same.status.code, 0) << same.err;
    EXPECT_NE(same.out.find("No changes detected."), std::string::npos);
    auto renamed = p.run({"rename", "x", "--id", "y"});
    EXPECT_EQ(renamed.out, "✓ Updated prompt preset 'y'\n  Name: X\n  Application: claude\n");
    // Cuts the imported preset's id out of the message, from after the first quote up to the
    // second, to try a rename onto an id already in use.
    auto taken =
        p.run({"rename", "y", "--id",
               imported.out.substr(imported.out.find('\'') + 1, imported.out.find('\'', imported.out.find('\'') + 1) -
                                                                    imported.out.find('\'') - 1)});
    EXPECT_EQ(taken.status.code, 1);
    EXPECT_NE(taken.err.find("already exists"), std::string::npos) << taken.err;
}

// An id the preset cannot have is refused before the editor opens, so nothing
// written there is lost.
TEST(PromptsCommand, CreateRefusesAnUnusableIdBeforeTheEditorOpens) {
    Prompts p;
    // A different script name keeps this successful create from leaving ed.ran, the file whose
    // absence is checked for each refused row.
    p.editor = editor_writing(p.box, "first", "first text");
    ASSERT_EQ(p.run({"create", "--name", "Taken", "--id", "taken"}).status.code, 0);
    struct Row {
        const char* id;
        const char* error;
    };
    // The last row shows that the id is trimmed before it is checked: with its spaces kept, "
    // taken " would fail for its characters rather than as a duplicate.
    for (const Row& row :
         {Row{"bad id", "Error: Invalid input: Prompt ID can only contain letters, numbers, dots, underscores "
                        "and hyphens\n"},
          Row{"taken", "Error: Invalid input: Prompt ID taken already exists\n"},
          Row{" taken ", "Error: Invalid input: Prompt ID taken already exists\n"}}) {
        p.editor = editor_writing(p.box, "ed", "text that must not be lost");
        auto r = p.run({"create", "--name", "Second", "--id", row.id});
        EXPECT_EQ(r.status.code, 1) << row.id;
        EXPECT_EQ(r.err, row.error) << row.id;
        EXPECT_EQ(r.out, "") << row.id;
        EXPECT_FALSE(fs::exists(p.box.dir.path() / "ed.ran")) << "the editor opened for id '" << row.id << "'";
    }
    auto list = p.run({"list"});
    EXPECT_EQ(list.out.find("Second"), std::string::npos) << list.out;
}

// A live prompt file that is no UTF-8 text is refused by name: nothing is
// imported, and reading it says the same.
TEST(PromptsCommand, ALiveFileThatIsNoTextIsRefused) {
    Prompts p;
    // In UTF-8 0xE4 opens a three-byte sequence and must be followed by a continuation byte, which
    // 0xF6 is not. The full stop also ends the last hex escape, which would otherwise swallow any
    // hex digit after it.
    write_file(p.claude_md(), "Antworte auf Deutsch \xe4\xf6\xfc.\n"); // Latin-1 umlauts
    const std::string refusal = "Error: IO error: " + p.claude_md().string() + ": stream did not contain valid UTF-8\n";
    auto imported = p.run({"import"});
    EXPECT_EQ(imported.status.code, 1);
    EXPECT_EQ(imported.err, refusal);
    EXPECT_EQ(imported.out, "");
    EXPECT_EQ(p.run({"list"}).out,
              "No prompt presets found.\nUse 'brindle prompts create' to create a new prompt preset.\n");
    auto live = p.run({"live"});
    EXPECT_EQ(live.status.code, 1);
    EXPECT_EQ(live.err, refusal);
    EXPECT_EQ(read_file(p.claude_md()), "Antworte auf Deutsch \xe4\xf6\xfc.\n") << "the file stays as it was";
}

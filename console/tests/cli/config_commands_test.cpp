/*
 * Runs the `config` commands against a sandbox and checks what they print and what they leave in
 * the database, the settings file and the backups folder. Many tests record the state, run a
 * command that must change or keep it, and compare. Where no command can produce or show a state,
 * the test opens the database itself with Database::init_at; handles used for planting data sit in
 * their own block, so they are closed before the next program run. The last test kills imports
 * midway and then checks the backups that the next start leaves.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "database/database.h"
#include "database/sqlite.h"
#include "run_brindle.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Sandbox;
using testing_support::read_file;
using testing_support::write_file;

std::string editor_script(const Sandbox& box, const std::string& text) {
    fs::path script = box.dir.path() / "editor.sh";
    write_file(script, "#!/bin/sh\nprintf '%s' '" + text + "' > \"$1\"\n");
    // The program has to start the script, so the file needs its execute bit.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
}

// "✓ Backup created: <id>" -> id
std::string created_id(const std::string& out, const std::string& marker) {
    auto at = out.find(marker);
    // An empty id makes the caller's check of the id's prefix fail with the output shown, where
    // substr past the end would throw.
    if (at == std::string::npos) return {};
    auto start = at + marker.size();
    // If no line break follows, find returns npos, and npos minus start is still larger than what
    // is left, so substr takes the rest.
    return out.substr(start, out.find('\n', start) - start);
}

// What the database holds, as the commands show it.
std::string observable_state(const Sandbox& box) {
    // Exit codes are not looked at, so a caller must check that the text holds what it expects
    // before comparing two of them. The settings file is not part of it and needs its own
    // comparison.
    return box.run({"config", "show"}).out + box.run({"proxy", "show"}).out + box.run({"prompts", "list"}).out +
           box.run({"config", "common", "show"}).out;
}

} // namespace

TEST(ConfigCommand, BackupResetRestoreReturnsDatabaseAndSettingsToWhatTheyWere) {
    Sandbox box;
    const std::string editor = editor_script(box, "Be brief.");
    ASSERT_EQ(box.run({"proxy", "config", "--listen-address", "0.0.0.0", "--listen-port", "15800"}).status.code, 0);
    // The prompt's body comes from the editor, so EDITOR points at the script and no one has to
    // type.
    ASSERT_EQ(box.run({"prompts", "create", "--name", "Short"}, "", {{"EDITOR", editor}}).status.code, 0);
    auto common = box.run({"config", "common", "set", "--snippet", R"({"env":{"TEAM":"x"}})"});
    ASSERT_EQ(common.status.code, 0) << common.err;
    ASSERT_EQ(box.run({"settings", "visible-apps", "set", "codex", "claude"}).status.code, 0);
    const std::string before = observable_state(box);
    const std::string settings_before = read_file(box.config() / "settings.json");
    // Two empty or failed outputs would also compare equal at the end. These checks make sure that
    // the recorded state really contains the changes.
    ASSERT_NE(before.find("0.0.0.0"), std::string::npos);
    ASSERT_NE(before.find("Short"), std::string::npos);

    auto backup = box.run({"config", "backup", "--name", "before"});
    ASSERT_EQ(backup.status.code, 0) << backup.err;
    const std::string id = created_id(backup.out, "✓ Backup created: ");
    // The program adds its own suffix to the given name, so the id has to be read from the output
    // and cannot be predicted.
    ASSERT_EQ(id.rfind("before_", 0), 0u) << backup.out;
    EXPECT_NE(backup.out.find("Location: " + (box.config() / "backups" / (id + ".sql")).string()), std::string::npos);

    auto reset = box.run({"config", "reset"}, "y\n");
    ASSERT_EQ(reset.status.code, 0) << reset.err;
    // Reset makes its own backup first, under the prefix backup_, which keeps it apart from the
    // one named "before".
    EXPECT_NE(reset.out.find("✓ Configuration reset to defaults\n  Backup created: backup_"), std::string::npos);
    const std::string after_reset = observable_state(box);
    // The restore proves something only if the reset really removed the address and the prompt.
    EXPECT_EQ(after_reset.find("0.0.0.0"), std::string::npos);
    EXPECT_EQ(after_reset.find("Short"), std::string::npos);

    auto restore = box.run({"config", "restore", id}, "y\n");
    ASSERT_EQ(restore.status.code, 0) << restore.err;
    // Restore also saves the current state before it replaces it, so the step can be undone.
    EXPECT_NE(restore.out.find("✓ Configuration restored from backup '" + id + "'\n  Pre-restore backup: backup"),
              std::string::npos)
        << restore.out;
    EXPECT_NE(restore.out.find("Note: Restart your CLI clients to apply the changes."), std::string::npos);
    EXPECT_EQ(observable_state(box), before);
    EXPECT_EQ(read_file(box.config() / "settings.json"), settings_before);
}

// A database of a newer or unknown version is refused before anything is
// changed. A newer file is whole: the refusal alone says to update. Of an
// unknown version the error names the file where it still is, and points at
// the backups only when there are some.
TEST(ConfigCommand, ADatabaseOfAnotherVersionIsLeftWhereItIsAndTheErrorSaysSo) {
    // An empty `kept` marks a database of a newer version, whose message stands alone; otherwise
    // it is the sentence that must come before the file's path. The expected texts give 11 as the
    // program's own version, so 12 is one too new and -1 is unknown.
    struct Case {
        int version;
        bool with_backup, chinese;
        std::string cause, kept;
    } cases[] = {
        {12, false, false,
         "This database was created by a newer version of Brindle, which this version cannot open.\n"
         "Database version: 12",
         ""},
        {-1, false, false, "Unknown database version -1, cannot migrate it to 11",
         "The file was not changed and is still at "},
        {12, true, true, "当前数据库由较新版本的 Brindle 创建，旧版本无法打开。\n数据库版本: 12", ""},
        {-1, true, true, "未知的数据库版本 -1，无法迁移到 11", "数据库文件未被改动，仍在 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Sandbox box;
        // Any first command creates the database, which the version is then written into.
        ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
        // The backup and the language have to be set now, while the program can still open the
        // database.
        if (c.with_backup) {
            ASSERT_EQ(box.run({"config", "backup"}).status.code, 0);
        }
        if (c.chinese) {
            ASSERT_EQ(box.run({"settings", "language", "zh"}).status.code, 0);
        }
        const fs::path file = box.config() / "brindle.db";
        {
            // The braces release the lock and the handle before the file is read and the program
            // starts again.
            auto db = brindle::database::Database::init_at(file);
            ASSERT_TRUE(db.has_value());
            auto guard = (*db)->lock();
            ASSERT_TRUE(guard.has_value());
            // SQLite keeps user_version in the file itself, so this alone makes a sound database
            // look like one of another version.
            ASSERT_TRUE((*guard)->exec("PRAGMA user_version = " + std::to_string(c.version)).has_value());
        }
        // The full content is kept, so that any write during the refused start shows up below.
        const std::string before = read_file(file);
        auto r = box.run({"provider", "list"});
        EXPECT_EQ(r.status.code, 1);
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
        const std::string backups = (box.config() / "backups").string();
        if (c.kept.empty()) {
            // Whole in the session's language.
            if (c.chinese) {
                // The message must begin with the cause, with no file path or database error label
                // in front of it.
                EXPECT_EQ(r.err.rfind("Error: 当前数据库由较新版本的 Brindle 创建", 0), 0u) << r.err;
            } else {
                EXPECT_EQ(r.err.rfind("Error: This database was created by a newer version of Brindle", 0), 0u)
                    << r.err;
            }
            // Even when a backup exists, as in the Chinese case, a newer database must not send
            // the user to the backups: updating is enough.
            EXPECT_EQ(r.err.find(backups), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("config import"), std::string::npos) << r.err;
        } else {
            // Here the path comes first, then the cause, and the Chinese text has a label between
            // them.
            EXPECT_NE(r.err.find(file.string() + (c.chinese ? ": 数据库错误: " : ": ") + c.cause), std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(c.kept + file.string()), std::string::npos) << r.err;
            const std::string where =
                c.with_backup ? (c.chinese ? "备份位于 " + backups + "；" : "Backups are in " + backups + ";")
                              : "There are no backups in " + backups + ";";
            EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
        }
        // Together with the loop below, this checks that the file was not treated as unreadable
        // and renamed.
        EXPECT_EQ(r.err.find("kept aside"), std::string::npos) << r.err;
        // Looking for backups must not create the folder: it exists only in the cases that made a
        // backup.
        EXPECT_EQ(fs::exists(backups), c.with_backup);
        EXPECT_EQ(read_file(file), before);
        for (const auto& e : fs::directory_iterator(box.config()))
            EXPECT_FALSE(e.path().filename().string().starts_with("brindle.db.unreadable-")) << e.path();
    }
}

TEST(ConfigCommand, PathAndValidateReportTheFilesAndCounts) {
    Sandbox box;
    auto path = box.run({"config", "path"});
    ASSERT_EQ(path.status.code, 0);
    const std::string dir = box.config().string();
    // Everything up to the first blank line is compared exactly. The file size comes after it and
    // varies, so it is matched only by its label.
    EXPECT_EQ(path.out.substr(0, path.out.find("\n\n")),
              "Configuration Paths\n" + std::string(50, '=') + "\nDB file:      " + dir +
                  "/brindle.db\nLegacy JSON:  " + dir + "/config.json\nConfig dir:   " + dir);
    EXPECT_NE(path.out.find("✓ Database exists\nFile size:    "), std::string::npos);
    // The backups lines are left out as long as the folder does not exist.
    EXPECT_EQ(path.out.find("Backups"), std::string::npos);

    write_file(box.config() / "backups" / "readme.txt", "not a backup");
    // The count goes by the files in the folder and not by their content: readme.txt is no backup
    // and still gives 1.
    EXPECT_NE(
        box.run({"config", "path"}).out.find("Backups dir:  " + dir + "/backups\nBackups:      1 backup(s) found\n"),
        std::string::npos);

    auto validate = box.run({"config", "validate"});
    ASSERT_EQ(validate.status.code, 0) << validate.err;
    // A new database already holds one provider for each of these three apps, which is why the
    // counts are 1 and not 0.
    EXPECT_NE(validate.out.find("Database Summary:\nClaude providers:  1\nCodex providers:   1\nGemini providers:  1\n"
                                "MCP servers:       0\nSkills installed:  0\n\n✓ Database validation passed\n"),
              std::string::npos)
        << validate.out;
}

TEST(ConfigCommand, ExportImportAndRestoreDialogues) {
    Sandbox box;
    // Export creates the folder; over an existing file it asks, and "no" keeps it.
    auto exported = box.run({"config", "export", "out/db.sql"});
    ASSERT_EQ(exported.status.code, 0) << exported.err;
    EXPECT_EQ(exported.out, "Exporting configuration to out/db.sql...\n✓ Configuration exported to out/db.sql\n");
    const fs::path file = box.dir.path() / "out" / "db.sql";
    ASSERT_TRUE(fs::exists(file));
    // The export is replaced by a short known text, so that an overwrite despite the "no" would be
    // noticed.
    write_file(file, "kept");
    auto declined = box.run({"config", "export", "out/db.sql"}, "n\n");
    EXPECT_EQ(declined.status.code, 0);
    EXPECT_NE(declined.out.find("Cancelled."), std::string::npos);
    EXPECT_EQ(read_file(file), "kept");

    struct Missing {
        std::vector<std::string> args;
        std::string error;
    } missing[] = {
        {{"config", "import", "missing.sql"}, "Error: File 'missing.sql' not found\n"},
        {{"config", "restore", "--file", "missing.sql"}, "Error: File 'missing.sql' not found\n"},
    };
    // The answer y is ready on the input, yet the question must not appear: a missing file is
    // reported before the user has to decide anything.
    for (const auto& c : missing) {
        auto r = box.run(c.args, "y\n");
        EXPECT_EQ(r.status.code, 1);
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.out.find("Continue"), std::string::npos) << "asked before checking the file";
    }

    // A file that is not an export of this program is refused.
    write_file(box.dir.path() / "foreign.sql", "DELETE FROM providers;\n");
    // The statement would empty the providers table if it ran. The count of 1 afterwards shows
    // that it did not.
    auto foreign = box.run({"config", "import", "foreign.sql"}, "y\n");
    EXPECT_EQ(foreign.status.code, 1);
    EXPECT_NE(box.run({"config", "validate"}).out.find("Claude providers:  1"), std::string::npos);

    // Without backups the interactive restore says so and asks nothing.
    fs::remove_all(box.config() / "backups");
    auto none = box.run({"config", "restore"});
    EXPECT_EQ(none.status.code, 0);
    EXPECT_NE(none.out.find("No backups found.\nCreate a backup first: brindle config backup\n"), std::string::npos);

    // With an id the order is the reverse of --file: the question comes first and the backup is
    // looked up after the yes, so the output holds the question as well as the error.
    auto unknown = box.run({"config", "restore", "nothing_20250101_000000"}, "y\n");
    EXPECT_EQ(unknown.status.code, 1);
    EXPECT_NE(unknown.out.find("This will replace your current configuration. Continue?"), std::string::npos);
    EXPECT_EQ(unknown.err, "Error: Backup file not found: nothing_20250101_000000\n");

    // The interactive restore picks by number.
    ASSERT_EQ(box.run({"config", "backup"}).status.code, 0);
    // The first line picks backup 1 from the list and the second confirms replacing the
    // configuration.
    auto picked = box.run({"config", "restore"}, "1\ny\n");
    EXPECT_EQ(picked.status.code, 0) << picked.err;
    EXPECT_NE(picked.out.find("Found 1 backup(s):"), std::string::npos);
    EXPECT_NE(picked.out.find("✓ Configuration restored from: "), std::string::npos);
    // The input ends before anything is picked. That is an error with status 1, unlike a "no" to a
    // question, which ends with 0.
    auto cancelled = box.run({"config", "restore"}, "");
    EXPECT_EQ(cancelled.status.code, 1);
    EXPECT_EQ(cancelled.err, "Error: Selection cancelled\n");
}

TEST(ConfigCommand, ShowPrintsTheWholeConfigurationWhateverTheApp) {
    Sandbox box;
    auto plain = box.run({"config", "show"});
    ASSERT_EQ(plain.status.code, 0);
    EXPECT_EQ(plain.out.rfind("Current Configuration\n" + std::string(50, '=') + "\n\n{\n  \"version\": 2,", 0), 0u);
    // The global --app option must not narrow the output, so both texts have to be identical.
    EXPECT_EQ(box.run({"--app", "codex", "config", "show"}).out, plain.out);
}

TEST(ConfigCommonCommand, SnippetInputIsCheckedBeforeAnythingIsStored) {
    Sandbox box;
    // All cases share one box. No case before `show` stores a snippet, so `show` finds none; a
    // case that sets one would have to come after it. Claude snippets are handled as JSON and
    // codex ones as TOML: the trailing spaces and blank lines after model = "x" shrink to one line
    // break, and a blank snippet formats to nothing.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"config", "common", "set"}, 1, "", "Error: Invalid input: Please provide --json or --file\n"},
        // Each names an option it takes: `format` has no --json.
        {{"config", "common", "format"}, 1, "", "Error: Invalid input: Please provide --snippet or --file\n"},
        {{"config", "common", "set", "--snippet", "[1]"},
         1,
         "",
         "Error: Invalid input: Common config must be a JSON object (e.g. {\"env\":{...}})\n"},
        {{"config", "common", "format", "--snippet", R"({"env":{"A":"1"}})"},
         0,
         "{\n  \"env\": {\n    \"A\": \"1\"\n  }\n}\n",
         ""},
        {{"config", "common", "format", "--snippet", "   "}, 0, "", ""},
        {{"--app", "codex", "config", "common", "format", "--snippet", "model = \"x\"  \n\n"},
         0,
         "model = \"x\"\n",
         ""},
        {{"config", "common", "show"},
         0,
         "Common Config Snippet\n" + std::string(50, '=') + "\nApp: claude\n\nNo common config snippet is set.\n",
         ""},
        {{"--app", "open-code", "config", "common", "clear"},
         0,
         "✓ Common config snippet cleared for app 'opencode'\n",
         ""},
    };
    for (const auto& c : cases) {
        auto r = box.run(c.args);
        EXPECT_EQ(r.status.code, c.code) << c.args.back() << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
    // This case stands outside the table because only the start of the error is fixed; the
    // parser's detail after "Invalid TOML: " is not compared.
    auto toml = box.run({"--app", "codex", "config", "common", "set", "--snippet", "model = "});
    EXPECT_EQ(toml.status.code, 1);
    EXPECT_NE(toml.err.find("Invalid TOML: "), std::string::npos) << toml.err;
}

TEST(ConfigCommonCommand, SetShowExtractAndClear) {
    Sandbox box;
    auto set = box.run({"config", "common", "set", "--json", R"({"env":{"TEAM":"x"}})"});
    ASSERT_EQ(set.status.code, 0) << set.err;
    // Only the first line is compared, so further notes after it do not matter.
    EXPECT_EQ(set.out.substr(0, set.out.find('\n')), "✓ Common config snippet set for app 'claude'");
    auto show = box.run({"config", "common", "show"});
    // The snippet was given on one line and is shown indented, so it is printed as formatted JSON.
    EXPECT_NE(show.out.find("App: claude\n\n{\n  \"env\": {\n    \"TEAM\": \"x\"\n  }\n}\n"), std::string::npos)
        << show.out;

    // The settings come from the argument, so this works without a matching provider in the
    // database.
    auto extracted = box.run({"config", "common", "extract", "--settings-config", R"({"env":{"TEAM":"x","K":"v"}})"});
    EXPECT_EQ(extracted.status.code, 0) << extracted.err;
    auto missing = box.run({"config", "common", "extract", "--provider", "nope"});
    EXPECT_EQ(missing.status.code, 1);
    EXPECT_EQ(missing.err, "Error: Provider not found: nope\n");

    // Setting a blank snippet succeeds and has the effect of clearing it: `show` reports none
    // afterwards, although {"env":{"TEAM":"x"}} was stored before.
    auto blank = box.run({"config", "common", "set", "--snippet", "   "});
    EXPECT_EQ(blank.status.code, 0) << blank.err;
    EXPECT_NE(blank.out.find("✓ Common config snippet set for app 'claude'"), std::string::npos);
    EXPECT_NE(box.run({"config", "common", "show"}).out.find("No common config snippet is set."), std::string::npos);
}

// An import whose provider settings are no JSON object stores them as the
// record reads them: the program's own database (which the record accepts so)
// comes back whole, and the provider stays listed.
TEST(ConfigCommand, AProviderWhoseSettingsAreNoObjectIsImportedAsTheRecordReadsThem) {
    Sandbox box;
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    {
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db.has_value());
        auto g = (*db)->lock();
        ASSERT_TRUE(g->conn().execute("INSERT INTO providers (id, app_type, name, settings_config, sort_index, meta) "
                                      "VALUES ('alpha', 'claude', 'Alpha', '{\"env\":{\"K\":\"alpha\"}}', 1, '{}')"));
    }
    ASSERT_EQ(box.run({"config", "export", "db.sql"}).status.code, 0);
    std::string text = read_file(box.dir.path() / "db.sql");
    // This is the value as the SQL export writes it, with its single quotes, so the replacement
    // swaps one complete literal for another.
    const std::string stored = "'{\"env\":{\"K\":\"alpha\"}}'";
    // The replace below would throw if the literal were missing, so the test stops here and prints
    // the export.
    ASSERT_NE(text.find(stored), std::string::npos) << text;
    // Each pair holds the SQL literal put into the file and the text expected in the database.
    // '[1]' is valid JSON, though no object, and stays [1]; '{not json' cannot be parsed and
    // becomes null.
    for (const auto& [written, read] : {std::pair<std::string, std::string>{"'[1]'", "[1]"}, {"'{not json'", "null"}}) {
        SCOPED_TRACE(written);
        // Each round edits a fresh copy of the good export, so the second literal does not depend
        // on the first.
        std::string bad = text;
        bad.replace(bad.find(stored), stored.size(), written);
        write_file(box.dir.path() / "bad.sql", bad);
        auto r = box.run({"config", "import", "bad.sql"}, "y\n");
        EXPECT_EQ(r.status.code, 0) << r.err;
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db.has_value());
        auto g = (*db)->lock();
        EXPECT_EQ(
            g->conn()
                .query_int("SELECT COUNT(*) FROM providers WHERE id = 'alpha' AND settings_config = '" + read + "'")
                .value_or(-1),
            1);
        EXPECT_NE(box.run({"provider", "list"}).out.find("alpha"), std::string::npos);
    }
}

// Imports killed at any moment: the next start keeps at most the rotation's
// number of backups of each kind, every one of them whole.
TEST(ConfigCommand, BackupsOfKilledImportsCountIntoTheRotationAtTheNextStart) {
    Sandbox box;
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
    {
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db.has_value());
        // The row is planted before any backup is made, so every later backup must contain it.
        auto g = (*db)->lock();
        // Large enough that an import takes a while to back it up.
        ASSERT_TRUE(g->conn().execute("INSERT INTO providers (id, app_type, name, settings_config, sort_index, meta, "
                                      "notes) VALUES ('alpha', 'claude', 'Alpha', '{}', 1, '{}', ?1)",
                                      std::string(24u << 20, 'n')));
    }
    ASSERT_EQ(box.run({"config", "export", "db.sql"}).status.code, 0);
    const fs::path backups = box.config() / "backups";
    // The rotation is full before the imports begin.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(box.run({"config", "backup"}).status.code, 0);
    for (int i = 0; i < 24; ++i) {
        // The import needs a handle that can be killed while it runs, so the child is started
        // directly and is given the sandbox's directories by hand.
        testing_support::ChildOptions o;
        o.argv = {BRINDLE_BIN, "config", "import", "db.sql"};
        o.env = {{"HOME", box.home().string()}, {"BRINDLE_CONFIG_DIR", box.config().string()}, {"NO_COLOR", "1"}};
        o.cwd = box.dir.path();
        testing_support::ChildProcess child(std::move(o));
        child.write_stdin("y\n");
        // Killed at a different point of its work each time (or not at all, when it was done).
        std::this_thread::sleep_for(std::chrono::milliseconds(40 * i));
        // SIGKILL cannot be caught, so the import gets no chance to clean up and leaves whatever
        // it had written.
        child.kill(SIGKILL);
        // Waiting for the child to end keeps two imports from working on the same folder at once.
        ASSERT_TRUE(child.wait(std::chrono::seconds(20)).has_value());
    }
    ASSERT_EQ(box.run({"provider", "list"}).status.code, 0); // the next start
    std::size_t sql = 0, db = 0;
    for (const auto& e : fs::directory_iterator(backups)) {
        const std::string name = e.path().filename().string();
        // Names with .partial or .tmp. would be files left half written, and none may remain after
        // that start.
        EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
        if (e.path().extension() == ".sql") {
            ++sql;
            // These are the last statements of an export, so a file that was cut short does not
            // end with them.
            EXPECT_TRUE(read_file(e.path()).ends_with("COMMIT;\nPRAGMA foreign_keys=ON;\n")) << name;
        } else if (e.path().extension() == ".db") {
            ++db;
            // Opened read-only, so the check itself cannot alter the backup it looks at.
            auto c =
                brindle::database::sqlite::Connection::open(e.path().string(), brindle::database::sqlite::kReadOnly);
            ASSERT_TRUE(c) << name;
            auto n = c->query_int("SELECT COUNT(*) FROM providers WHERE id = 'alpha'");
            // The row's presence shows that the copy opens, can be queried and holds the data from
            // before the import.
            EXPECT_TRUE(n && *n == 1) << name;
        }
    }
    // The two kinds are limited separately, so the folder may hold ten of each.
    EXPECT_LE(sql, 10u);
    EXPECT_LE(db, 10u);
    // An empty folder would pass the loop and both limits without checking anything.
    EXPECT_GT(sql + db, 0u) << "no import got as far as its backups";
}

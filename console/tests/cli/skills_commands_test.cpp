/*
 * Drives the skills commands by running the program in a sandbox home, with repository downloads
 * sent to a local HTTP server. The repository parser is also called directly, without a process.
 * Runs share nothing but the sandbox's files and that server, so the order of commands in a test
 * matters: a skill is imported or installed first, then switched, shown or removed. Results are
 * checked in the printed text and in the links and folders left on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../services_skill/zip_builder.h"
#include "cli/commands/skills_repos.h"
#include "run_brindle.h"
#include "testing/http_server.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Sandbox;
using testing_support::HttpServer;
using testing_support::ScriptedResponse;
using testing_support::write_file;

// Joins one home with one server for the length of a test. run() hands the server's address to the
// program through the environment, so an archive request for acme/tools arrives at this server and
// can be scripted or counted.
struct Skills {
    Sandbox box;
    HttpServer server;
    testing_support::ProcessResult run(std::vector<std::string> args) {
        return box.run(args, {}, {{"BRINDLE_SKILL_REPO_HOST", server.base_url()}});
    }
    // The folder in which Claude's skills are placed. It is separate from the program's own store,
    // which lies under config() / "skills".
    fs::path claude() const { return box.home() / ".claude" / "skills"; }
};

TEST(SkillsRepoSpec, ParsesOwnerNameAndBranchFromTheAcceptedForms) {
    // Spaces, closing slashes and repeated .git endings are dropped, so "name.git.git/" gives
    // "name". The first slash splits owner from name and later ones stay in the name:
    // "owner/group/name" gives "owner" and "group/name". A missing @ means main, but an @ with
    // nothing after it gives an empty branch.
    struct Case {
        const char* text;
        const char* owner;
        const char* name;
        const char* branch;
    } cases[] = {
        {"owner/name", "owner", "name", "main"},
        {"  owner/name//  ", "owner", "name", "main"},
        {"https://github.com/owner/name.git", "owner", "name", "main"},
        {"http://github.com/owner/name.git.git/", "owner", "name", "main"},
        {"owner/name@dev", "owner", "name", "dev"},
        {"owner/name@", "owner", "name", ""},
        {"owner/group/name", "owner", "group/name", "main"},
    };
    for (const auto& c : cases) {
        auto r = brindle::cli::commands::skills::parse_repo_spec(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->owner, c.owner) << c.text;
        EXPECT_EQ(r->name, c.name) << c.text;
        EXPECT_EQ(r->branch, c.branch) << c.text;
        EXPECT_TRUE(r->enabled);
    }
    // " /// " has nothing left after trimming and is reported as empty, while "name" has text but
    // no slash and is reported as a bad format.
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {{"name", "无效输入: 无效的仓库格式，请使用 owner/name 或 https://github.com/owner/name"},
               {" /// ", "无效输入: 仓库不能为空"}};
    for (const auto& b : bad) {
        auto r = brindle::cli::commands::skills::parse_repo_spec(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error().to_string(), b.message);
    }
}

TEST(SkillsCommand, RepositoriesAreAddedReplacedToggledAndRemoved) {
    Skills s;
    auto added = s.run({"skills", "repos", "add", "https://github.com/acme/tools.git"});
    ASSERT_EQ(added.status.code, 0) << added.err;
    EXPECT_EQ(added.out, "✓ Repository added.\n");
    // The same owner and name with another branch updates the stored entry, so the listing below
    // shows dev instead of main.
    ASSERT_EQ(s.run({"skills", "repos", "add", "acme/tools@dev"}).status.code, 0);
    // The branch in the argument plays no part in finding the entry: "@ignored" still disables the
    // one stored with dev.
    ASSERT_EQ(s.run({"skills", "repos", "disable", "acme/tools@ignored"}).status.code, 0);
    auto listed = s.run({"skills", "repos", "list"});
    ASSERT_EQ(listed.status.code, 0);
    // The first cell is blank because the repository was just disabled. The match includes the
    // padding, so a change in column widths breaks it too.
    EXPECT_NE(listed.out.find("│         ┆ acme/tools                       ┆ dev    │"), std::string::npos)
        << listed.out;
    auto missing = s.run({"skills", "repos", "enable", "nobody/none"});
    EXPECT_EQ(missing.status.code, 1);
    EXPECT_EQ(missing.err, "Error: Repository not found: nobody/none\n");
    // Removing an unknown repository counts as success, unlike enabling one, which exits with 1.
    auto removed = s.run({"skills", "repos", "remove", "nobody/none"});
    EXPECT_EQ(removed.out, "✓ Repository removed.\n");
}

TEST(SkillsCommand, SyncMethodIsShownAndStored) {
    Skills s;
    // With no argument the command reads the method, and with one it stores it. A fresh home
    // reports Auto.
    EXPECT_EQ(s.run({"skills", "sync-method"}).out, "Skill Sync Method\nAuto\n");
    EXPECT_EQ(s.run({"skills", "sync-method", "copy"}).out, "✓ Skill sync method set to Copy\n");
    EXPECT_EQ(s.run({"skills", "sync-method"}).out, "Skill Sync Method\nCopy\n");
}

TEST(SkillsCommand, EmptyListsAndMissingInputEndCleanly) {
    Skills s;
    EXPECT_EQ(s.run({"skills", "list"}).out, "No installed skills found.\n");
    EXPECT_EQ(s.run({"skills", "scan-unmanaged"}).out, "No unmanaged skills found.\n");
    auto none = s.run({"skills", "import-from-apps"});
    EXPECT_EQ(none.status.code, 1);
    EXPECT_EQ(none.err, "Error: Invalid input: Please provide at least one directory\n");
    auto claw = s.run({"--app", "open-claw", "skills", "install", "pdf"});
    EXPECT_EQ(claw.status.code, 1);
    EXPECT_EQ(
        claw.err,
        "Error: Invalid input: Skills install does not support openclaw yet. Supported apps: claude, codex, gemini, "
        "opencode, hermes\n");
    // No request reached the server, so the unsupported app was turned down before the network was
    // used.
    EXPECT_EQ(s.server.request_count(), 0u) << "refused before any download";
}

TEST(SkillsCommand, ImportedSkillIsSwitchedPerToolAndShown) {
    Skills s;
    // The folder is written straight into Claude's directory and is unknown to the store, which is
    // what makes the scan list it as unmanaged.
    write_file(s.claude() / "MySkill" / "SKILL.md", skill_test::skill_md("My Skill", "Does things"));
    auto scanned = s.run({"skills", "scan-unmanaged"});
    EXPECT_NE(scanned.out.find("MySkill"), std::string::npos);
    auto imported = s.run({"skills", "import-from-apps", "MySkill"});
    ASSERT_EQ(imported.status.code, 0) << imported.err;
    EXPECT_EQ(imported.out, "✓ Imported 1 skill(s) into SSOT\n");
    // Skills are found without regard to case: "myskill" and "MYSKILL" both reach MySkill. The
    // enable message repeats the spelling that was typed, while info prints the stored one.
    ASSERT_EQ(s.run({"skills", "disable", "myskill"}).status.code, 0);
    // symlink_status looks at the link itself. A plain exists() follows it and would report a
    // leftover dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.claude() / "MySkill")));
    auto enabled = s.run({"skills", "enable", "myskill"});
    EXPECT_EQ(enabled.out, "✓ Enabled 'myskill' for claude\n");
    // What began as a real folder is now a link, because the skill's files live in the store after
    // the import.
    EXPECT_TRUE(fs::is_symlink(s.claude() / "MySkill"));
    auto info = s.run({"skills", "info", "MYSKILL"});
    EXPECT_EQ(info.out, "Skill\nDirectory: MySkill\nName:      My Skill\nDesc:      Does things\n"
                        "Enabled:   claude=true codex=false gemini=false opencode=false hermes=false\n");
    auto set = s.run({"skills", "set-apps", "MySkill", "--apps", "codex,gemini"});
    EXPECT_EQ(set.out, "✓ Set skill 'MySkill' apps to codex, gemini\n");
    EXPECT_TRUE(fs::is_symlink(s.box.home() / ".codex" / "skills" / "MySkill"));
    auto unknown = s.run({"skills", "info", "nothing"});
    EXPECT_EQ(unknown.err, "Error: Skill not found: nothing\n");
}

TEST(SkillsCommand, DiscoverFiltersByNameOrDirectoryAndInstallLinksTheSkill) {
    Skills s;
    // The archive wraps its files in a "tools-main" folder. Of its three skills, one matches "PDF"
    // by folder and name, one by folder alone (its name is Portable), and one not at all.
    s.server.on("GET", "/acme/tools/archive/refs/heads/main.zip",
                ScriptedResponse::text(
                    200,
                    skill_test::make_zip({{"tools-main/pdf-tools/SKILL.md", skill_test::skill_md("pdf-tools", "")},
                                          {"tools-main/PDF/SKILL.md", skill_test::skill_md("Portable", "")},
                                          {"tools-main/other/SKILL.md", skill_test::skill_md("other", "")}}),
                    "application/zip"));
    ASSERT_EQ(s.run({"skills", "repos", "add", "acme/tools"}).status.code, 0);
    auto found = s.run({"skills", "search", "PDF"});
    ASSERT_EQ(found.status.code, 0) << found.err;
    EXPECT_NE(found.out.find("pdf-tools"), std::string::npos);
    EXPECT_NE(found.out.find("Portable"), std::string::npos);
    EXPECT_EQ(found.out.find("other"), std::string::npos);
    // A query made of spaces filters nothing, so "other", which the search above left out, is
    // listed again.
    auto all = s.run({"skills", "discover", "   "});
    EXPECT_NE(all.out.find("other"), std::string::npos);
    auto installed = s.run({"skills", "install", "pdf-tools"});
    ASSERT_EQ(installed.status.code, 0) << installed.err;
    // No --app was given, and the skill is enabled for claude.
    EXPECT_EQ(installed.out, "✓ Installed skill 'pdf-tools' (enabled for claude)\n");
    EXPECT_TRUE(fs::exists(s.claude() / "pdf-tools" / "SKILL.md"));
    auto listed = s.run({"skills", "list"});
    EXPECT_NE(listed.out.find("pdf-tools"), std::string::npos);
    auto gone = s.run({"skills", "uninstall", "pdf-tools"});
    EXPECT_EQ(gone.out, "✓ Uninstalled skill 'pdf-tools'\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.claude() / "pdf-tools")));
}

// A SKILL.md over 1 MiB (here 100 MB, sparse) is not read: the folder name
// stands for the skill, and a line says what was skipped.
TEST(SkillsCommand, AnOversizedSkillFileIsSkippedWithALineSayingSo) {
    Skills s;
    const fs::path big = s.claude() / "Big" / "SKILL.md";
    write_file(big, skill_test::skill_md("Big One", "never read"));
    // The valid header written first stays at the start and the file grows with zeros to
    // 104,857,600 bytes. "Big One" would therefore be found if the file were read, which gives the
    // check for its absence a meaning.
    fs::resize_file(big, 100u << 20);
    write_file(s.claude() / "Small" / "SKILL.md", skill_test::skill_md("Small One", "read"));
    const std::string skipped = ": it is larger than 1 MiB, so the skill's name and description were not read.\n";
    auto scanned = s.run({"skills", "scan-unmanaged"});
    ASSERT_EQ(scanned.status.code, 0) << scanned.err;
    // The skipped line comes before the list of skills, and it names the full path.
    EXPECT_TRUE(scanned.out.starts_with("Skipped " + big.string() + skipped)) << scanned.out;
    EXPECT_NE(scanned.out.find("Small One"), std::string::npos) << scanned.out;
    EXPECT_EQ(scanned.out.find("Big One"), std::string::npos) << scanned.out;
    auto imported = s.run({"skills", "import-from-apps", "Big"});
    ASSERT_EQ(imported.status.code, 0) << imported.err;
    EXPECT_NE(imported.out.find("Skipped " + big.string() + skipped), std::string::npos) << imported.out;
    EXPECT_NE(imported.out.find("✓ Imported 1 skill(s) into SSOT\n"), std::string::npos) << imported.out;
    EXPECT_NE(s.run({"skills", "info", "Big"}).out.find("Name:      Big\n"), std::string::npos);

    // A repository's oversized file, named by its skill folder.
    std::string large = skill_test::skill_md("Large", "");
    // 2,097,152 bytes, twice the limit. Unlike the sparse file above, this text is held in memory
    // because it goes into the archive.
    large.resize(2u << 20, ' ');
    s.server.on(
        "GET", "/acme/tools/archive/refs/heads/main.zip",
        ScriptedResponse::text(200, skill_test::make_zip({{"tools-main/large/SKILL.md", large}}), "application/zip"));
    ASSERT_EQ(s.run({"skills", "repos", "add", "acme/tools"}).status.code, 0);
    auto found = s.run({"skills", "discover"});
    ASSERT_EQ(found.status.code, 0) << found.err;
    // The path is relative to the repository, without the archive's "tools-main" folder.
    EXPECT_NE(found.out.find("Skipped large/SKILL.md" + skipped), std::string::npos) << found.out;
}

} // namespace

// A skill whose folder went from the store does not keep the others from being
// placed: they are, and the missing one is named in the error.
TEST(SkillsCommand, SyncPlacesEverySkillItCanAndNamesTheMissingOne) {
    Skills s;
    for (const char* name : {"Alpha", "Beta"})
        write_file(s.claude() / name / "SKILL.md", skill_test::skill_md(name, "d"));
    ASSERT_EQ(s.run({"skills", "import-from-apps", "Alpha", "Beta"}).status.code, 0);
    // Alpha loses its files in the store but is still recorded as an imported skill, so sync will
    // look for it.
    fs::remove_all(s.box.config() / "skills" / "Alpha");
    // Clearing Claude's folder removes what the import placed there, so a link found later was
    // made by this sync.
    fs::remove_all(s.claude());

    auto synced = s.run({"skills", "sync"});
    EXPECT_EQ(synced.status.code, 1);
    // The failure is reported through the exit code and the error stream, with nothing on standard
    // output, although Beta was placed.
    EXPECT_EQ(synced.err, "Error: Skill not found in SSOT: Alpha\n");
    EXPECT_EQ(synced.out, "");
    EXPECT_TRUE(fs::is_symlink(s.claude() / "Beta")) << "the skill after the missing one was not placed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.claude() / "Alpha")));
}

// The isolated installer: the two approval gates, containment of the source
// and the destination, the provenance file, links in skill trees, and a
// reinstall that never loses the earlier copy.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_runtime/skills/errors.h"
#include "pavo_runtime/skills/catalog_installer.h"
#include "pavo_runtime/skills/tree_copy.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;

namespace {

// Drives the installer against a throwaway cache of two source repositories and a hand-written
// index, with every path under one temporary folder. SetUp writes both before a test body runs,
// because the catalog reads the index when it is built. Each fixture test then builds a
// SkillCatalog over the paths and an installer on top of it, so a result can be checked on disk
// and through catalog.get(), which carries the installed and enabled flags. The last two tests
// need no fixture and call the tree-copy helpers directly.
struct InstallerFixture : ::testing::Test {
    TempDir dir;
    // The initialiser uses dir, so dir has to stay declared above it. The fixture never creates
    // the data folder, which lets a test prove that a refused install made nothing.
    CatalogPaths paths{dir / "catalogs", dir / "repos", dir / "data" / "skills", dir / "data" / "state.json"};

    void SetUp() override {
        write_file(paths.repo_cache / "humanizer" / "LICENSE", "MIT License");
        write_file(paths.repo_cache / "humanizer" / "skills" / "plain" / "SKILL.md", "# Plain\n");
        // A dot file in a subfolder shows that the copy descends into folders and does not skip
        // hidden names.
        write_file(paths.repo_cache / "humanizer" / "skills" / "plain" / "notes" / ".hidden", "h");
        write_file(paths.repo_cache / "humanizer" / "skills" / "script" / "SKILL.md", "# Script\n");
        // This one file is what puts the skill behind the executable-code approval.
        write_file(paths.repo_cache / "humanizer" / "skills" / "script" / "run.py", "print(1)");
        // Lies in the repository but above the skill's own folder, as the target of a link that
        // must not be copied.
        write_file(paths.repo_cache / "humanizer" / "outside.md", "secret");
        write_file(paths.repo_cache / "scientific-agent-skills" / "tools" / "SKILL.md", "# Tools\n");
        // The ids are the rows of the gate table. An item with no license member passes the
        // license gate; only the status "unknown" stops it. A source_path may name the skill
        // folder as well as its SKILL.md. The escape path climbs out of humanizer and ends at
        // scientific-agent-skills/tools/SKILL.md, a file that exists, so its refusal comes from
        // containment and not from a missing file.
        write_catalog(R"({"skills": [
          {"id": "humanizer:plain", "source_id": "humanizer", "source_path": "skills/plain/SKILL.md",
           "repository": "https://example.invalid/humanizer", "commit": "abc123", "license": {"status": "detected", "spdx": "MIT", "file": "LICENSE"}},
          {"id": "humanizer:script", "source_id": "humanizer", "source_path": "skills/script/SKILL.md"},
          {"id": "humanizer:unknown", "source_id": "humanizer", "source_path": "skills/plain", "license": {"status": "unknown"}},
          {"id": "humanizer:both", "source_id": "humanizer", "source_path": "skills/script/SKILL.md", "license": {"status": "unknown"}},
          {"id": "humanizer:escape", "source_id": "humanizer", "source_path": "../humanizer/../scientific-agent-skills/tools/SKILL.md"},
          {"id": "humanizer:missing", "source_id": "humanizer", "source_path": "skills/none/SKILL.md"},
          {"id": "humanizer:nopath", "source_id": "humanizer"},
          {"id": ".", "source_id": "humanizer", "source_path": "skills/plain/SKILL.md"},
          {"id": "tools", "source_id": "scientific-agent-skills", "source_path": "tools/SKILL.md"}]})");
    }
    void write_catalog(const std::string& json) {
        write_file(paths.program_catalogs / "scientific_skill_index.json", json);
    }
    // Lists whatever lies directly in the skills root, unfiltered, so a staging folder left behind
    // would show up as an extra name. A root that does not exist yet counts as empty. The sort is
    // needed because directory iteration has no fixed order.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        if (!fs::exists(paths.installed_skills)) return out;
        for (const auto& e : fs::directory_iterator(paths.installed_skills)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

// All rows share one installer and one skills folder, so installs pile up from row to row and the
// final list depends on the whole table.
TEST_F(InstallerFixture, GatesAndContainmentTable) {
    SkillCatalog catalog(paths);
    IsolatedSkillInstaller installer(catalog);
    enum class Outcome { Installed, NotFound, Missing, License, Executable, Argument };
    // The row for "both" approves only the executable code and must still stop at the license, so
    // one approval does not stand in for the other. The id "." has a valid source, so its refusal
    // is about the destination: joined to the skills root it would name the root itself.
    const struct {
        const char* id;
        InstallApprovals approvals;
        Outcome outcome;
    } cases[] = {
        {"nobody", {}, Outcome::NotFound},
        {"humanizer:nopath", {}, Outcome::NotFound},
        {"humanizer:missing", {}, Outcome::Missing},
        {"humanizer:escape", {}, Outcome::Argument},
        {"humanizer:unknown", {}, Outcome::License},
        {"humanizer:unknown", {.approve_unknown_license = true}, Outcome::Installed},
        {"humanizer:script", {}, Outcome::Executable},
        {"humanizer:script", {.approve_executable_code = true}, Outcome::Installed},
        {"humanizer:both", {.approve_executable_code = true}, Outcome::License},
        {".", {}, Outcome::Argument},
        {"humanizer:plain", {}, Outcome::Installed},
        {"tools", {}, Outcome::Installed},
    };
    for (const auto& c : cases) {
        // Taken anew for each row, since earlier rows may have installed something.
        const auto before = leftovers();
        try {
            const fs::path dest = installer.install(c.id, c.approvals);
            EXPECT_EQ(c.outcome, Outcome::Installed) << c.id;
            // The folder name comes from the id, for example "humanizer:plain" becomes
            // "humanizer__plain".
            EXPECT_EQ(dest, paths.installed_skills / IsolatedSkillInstaller::folder_name(c.id));
            EXPECT_TRUE(fs::is_regular_file(dest / ".pavo-install.json"));
            EXPECT_TRUE(catalog.get(c.id).get("installed").as_bool());
            // Installing does not enable; that takes a separate call.
            EXPECT_FALSE(catalog.get(c.id).get("enabled").as_bool());
            // A successful row changes the folder list, so it must skip the unchanged check after
            // the catch blocks.
            continue;
        } catch (const pavo_base::NotFoundError&) {
            EXPECT_EQ(c.outcome, Outcome::NotFound) << c.id;
        } catch (const MissingFileError&) {
            EXPECT_EQ(c.outcome, Outcome::Missing) << c.id;
        } catch (const PermissionError& e) {
            // Both gates throw the same type, so the start of the message tells them apart. A
            // message that does not begin with "license" counts as the executable gate.
            EXPECT_EQ(c.outcome, std::string(e.what()).starts_with("license") ? Outcome::License : Outcome::Executable)
                << c.id << ": " << e.what();
        } catch (const pavo_base::ArgumentError&) {
            EXPECT_EQ(c.outcome, Outcome::Argument) << c.id;
        }
        // A refused install leaves the skills as they were.
        EXPECT_EQ(leftovers(), before) << c.id;
    }
    EXPECT_EQ(leftovers(),
              (std::vector<std::string>{"humanizer__plain", "humanizer__script", "humanizer__unknown", "tools"}));
    // The unknown id created nothing at all, the root came with the first real install.
}

TEST_F(InstallerFixture, UnknownIdCreatesNothing) {
    SkillCatalog catalog(paths);
    IsolatedSkillInstaller installer(catalog);
    EXPECT_THROW(installer.install("nobody"), pavo_base::NotFoundError);
    EXPECT_FALSE(fs::exists(paths.installed_skills));
}

TEST_F(InstallerFixture, ProvenanceRecordsTheItemAndTheScan) {
    SkillCatalog catalog(paths);
    IsolatedSkillInstaller installer(catalog);
    const fs::path dest = installer.install("humanizer:plain");
    EXPECT_TRUE(fs::is_regular_file(dest / "notes" / ".hidden"));
    const std::string text = read_file(dest / ".pavo-install.json");
    // Compares raw text because parsing would hide the layout: CRLF line ends, two-space
    // indentation and the order of the first members.
    EXPECT_TRUE(text.starts_with("{\r\n  \"schema_version\": 1,\r\n  \"skill_id\": \"humanizer:plain\",\r\n"));
    EXPECT_FALSE(text.ends_with("\n"));
    const Value record = *pavo_base::parse_json(text);
    // The full key list in order, so an added, lost or moved member fails here.
    EXPECT_EQ(record.as_dict().keys(), (std::vector<std::string>{"schema_version", "skill_id", "repository", "commit",
                                                                 "source_path", "license", "security_scan"}));
    EXPECT_EQ(record.get("commit"), Value("abc123"));
    EXPECT_EQ(record.get("source_path"), Value("skills/plain/SKILL.md"));
    EXPECT_EQ(record.get("license").get("spdx"), Value("MIT"));
    EXPECT_EQ(record.get("security_scan").get("rating"), Value("low"));
    const fs::path tools = installer.install("tools");
    const Value bare = *pavo_base::parse_json(read_file(tools / ".pavo-install.json"));
    // The index entry for tools has neither a repository nor a license. The first is recorded as
    // null and the second as an empty object, so both members are present in either case.
    EXPECT_TRUE(bare.get("repository").is_null());
    EXPECT_EQ(bare.get("license"), Value(Dict()));
}

TEST_F(InstallerFixture, ReinstallReplacesTheCopyAndDisables) {
    SkillCatalog catalog(paths);
    IsolatedSkillInstaller installer(catalog);
    const fs::path dest = installer.install("humanizer:plain");
    // Enabled first, so the later check proves that the reinstall cleared the flag and did not
    // merely find it unset.
    installer.enable("humanizer:plain");
    // A file the source does not have. It would survive if the new copy were merged into the old
    // folder instead of replacing it.
    write_file(dest / "stale.txt", "old");
    installer.install("humanizer:plain");
    EXPECT_FALSE(fs::exists(dest / "stale.txt"));
    EXPECT_FALSE(catalog.get("humanizer:plain").get("enabled").as_bool());
    EXPECT_EQ(leftovers(), std::vector<std::string>{"humanizer__plain"});
}

TEST_F(InstallerFixture, AFailedCopyKeepsTheEarlierInstallation) {
    SkillCatalog catalog(paths);
    IsolatedSkillInstaller installer(catalog);
    const fs::path dest = installer.install("humanizer:plain");
    installer.enable("humanizer:plain");
    // An unreadable file makes the new copy fail half-way.
    const fs::path locked = paths.repo_cache / "humanizer" / "skills" / "plain" / "locked.md";
    write_file(locked, "x");
    // With no permission bits an ordinary user can list the file but not open it, so the error
    // comes from the copy itself.
    fs::permissions(locked, fs::perms::none);
    // A process such as root reads the file despite its mode; the copy would then succeed and the
    // test would prove nothing.
    if (::access(locked.c_str(), R_OK) == 0) GTEST_SKIP() << "running with rights that read any file";
    EXPECT_THROW(installer.install("humanizer:plain"), fs::filesystem_error);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_regular_file(dest / "SKILL.md"));
    EXPECT_TRUE(fs::is_regular_file(dest / ".pavo-install.json"));
    // Still enabled, although a successful reinstall disables the skill: the status may change
    // only once the new copy is in place.
    EXPECT_TRUE(catalog.get("humanizer:plain").get("enabled").as_bool());
    EXPECT_EQ(leftovers(), std::vector<std::string>{"humanizer__plain"});
}

TEST_F(InstallerFixture, LinksAreFollowedOnlyInsideTheTree) {
    const fs::path skill = paths.repo_cache / "humanizer" / "skills" / "plain";
    fs::create_symlink("SKILL.md", skill / "alias.md");
    fs::create_symlink("notes", skill / "notes-link");
    // Resolves from skills/plain to humanizer/outside.md, which is inside the repository yet
    // outside the skill, so the limit is the skill folder and not the repository.
    fs::create_symlink("../../outside.md", skill / "out.md");
    fs::create_symlink("/etc", skill / "etc");
    fs::create_symlink("nowhere", skill / "dangling");
    // Points at the skill folder itself. Following it would copy the tree into itself without end.
    fs::create_symlink(".", skill / "loop");
    // A pipe is neither file nor folder, and opening one for reading can block while nobody writes
    // to it.
    ASSERT_EQ(::mkfifo((skill / "pipe").c_str(), 0600), 0);
    SkillCatalog catalog(paths);
    IsolatedSkillInstaller installer(catalog);
    const fs::path dest = installer.install("humanizer:plain");
    EXPECT_EQ(read_file(dest / "alias.md"), "# Plain\n");
    // A followed link arrives as a plain file with the target's content, so the installed copy
    // does not lean on the cache.
    EXPECT_FALSE(fs::is_symlink(dest / "alias.md"));
    EXPECT_TRUE(fs::is_regular_file(dest / "notes-link" / ".hidden"));
    // symlink_status looks at the entry itself, so a dangling link that had been copied as a link
    // would be found too; a plain exists() on the path would miss it.
    for (const char* absent : {"out.md", "etc", "dangling", "loop", "pipe"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(dest / absent))) << absent;
}

TEST_F(InstallerFixture, UninstallEnableAndDisable) {
    SkillCatalog catalog(paths);
    IsolatedSkillInstaller installer(catalog);
    EXPECT_THROW(installer.enable("humanizer:plain"), pavo_base::ArgumentError);
    // Disabling a skill that is not installed is accepted, unlike enabling it.
    installer.disable("humanizer:plain");
    const fs::path dest = installer.install("humanizer:plain");
    installer.enable("humanizer:plain");
    EXPECT_TRUE(catalog.get("humanizer:plain").get("enabled").as_bool());
    // The folder is gone before the uninstall, which must still succeed and clear the installed
    // flag.
    fs::remove_all(dest);
    installer.uninstall("humanizer:plain");
    EXPECT_FALSE(catalog.get("humanizer:plain").get("installed").as_bool());
    // Joined to the skills root, the first two name the root itself and the others lead out of it.
    // Each must be refused before anything is deleted, hence the check that the root is still
    // there.
    for (const std::string bad : {"", ".", "..", "../data"}) {
        EXPECT_THROW(installer.uninstall(bad), pavo_base::ArgumentError) << bad;
        EXPECT_TRUE(fs::is_directory(paths.installed_skills));
    }
    // An id the catalog does not know: its folder goes, then the status update fails.
    write_file(paths.installed_skills / "stray" / "x", "");
    EXPECT_THROW(installer.uninstall("stray"), pavo_base::NotFoundError);
    EXPECT_FALSE(fs::exists(paths.installed_skills / "stray"));
}

TEST(SkillTreeCopy, StrictlyInside) {
    EXPECT_TRUE(strictly_inside("/a/b/c", "/a/b"));
    EXPECT_FALSE(strictly_inside("/a/b", "/a/b"));
    // "/a/bc" begins with the text "/a/b" but is a sibling, so a bare string prefix test would
    // give the wrong answer.
    EXPECT_FALSE(strictly_inside("/a/bc", "/a/b"));
    EXPECT_FALSE(strictly_inside("/a", "/a/b"));
}

TEST(SkillTreeCopy, AFailedFillKeepsTheEarlierCopyAndLeavesNoStaging) {
    TempDir dir;
    const fs::path dest = dir / "skills" / "one";
    write_file(dest / "SKILL.md", "old");
    EXPECT_THROW(install_staged(dest,
                                [](const fs::path& staging) {
                                    // Writes a file before throwing, so there is a half-filled
                                    // staging folder to clean up.
                                    write_file(staging / "SKILL.md", "half");
                                    throw std::runtime_error("disk full");
                                }),
                 std::runtime_error);
    EXPECT_EQ(read_file(dest / "SKILL.md"), "old");
    // One entry means only "one" is left. Counting entries catches a staging folder beside it
    // under whatever name it has.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "skills"), {}), 1);
    install_staged(dest, [](const fs::path& staging) { write_file(staging / "SKILL.md", "new"); });
    EXPECT_EQ(read_file(dest / "SKILL.md"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "skills"), {}), 1);
}

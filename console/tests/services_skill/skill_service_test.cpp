/*
 * Runs the skill service against a temporary home and a loopback server that plays the repository
 * host. Tests plant folders, database records or ZIP archives, call the service's free functions,
 * and then check the returned errors, the stored records and the files on disk. Master copies live
 * in one folder of the program's own, and the tools' folders receive links to them or copies of
 * them. The fixture switches off the repositories that a fresh store comes with, so listings
 * depend on what a test adds. Device settings outlive a single test within the process, so the
 * fixture resets them at both ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../common/log_capture.h"

#include "database/dao/catalog.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "services/skill/skill_service.h"
#include "services/skill/skills_archive.h"
#include "device_settings/settings.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"
#include "zip_builder.h"

namespace svc = brindle::services::skill;
namespace fs = std::filesystem;
using brindle::core::AppType;
using brindle::core::InstalledSkill;
using brindle::core::SkillRepo;
using brindle::core::SkillSyncMethod;
using skill_test::make_zip;
using skill_test::skill_md;
using testing_support::HttpServer;
using testing_support::read_file;
using testing_support::ScriptedResponse;
using testing_support::write_file;

namespace {

// Gives each test its own home, environment and server. A record made with `save_skill` and a
// folder written under `ssot()` are independent, which lets a test set up one without the other.
class SkillService : public ::testing::Test {
protected:
    // The configuration folder is set before the reset and before the first database access, so
    // that both work on the temporary home.
    void SetUp() override {
        env_.set("BRINDLE_CONFIG_DIR", (home_.home() / ".brindle").string());
        brindle::device_settings::reset_for_tests();
        // Only the repositories a test adds are fetched.
        auto repos = svc::list_repos();
        ASSERT_TRUE(repos) << repos.error().to_string();
        for (auto r : *repos) {
            // Adding a repository with the same owner and name replaces its record, so this
            // switches the existing one off without adding a second.
            r.enabled = false;
            ASSERT_TRUE(svc::add_repo(r));
        }
    }
    // Runs while the temporary home and the environment still exist, since members are destroyed
    // after TearDown. Settings of this test do not carry over to the next.
    void TearDown() override { brindle::device_settings::reset_for_tests(); }

    fs::path home() const { return home_.home(); }
    // The folder of master copies. The tools' folders below point into it or hold copies taken
    // from it.
    fs::path ssot() const { return home() / ".brindle" / "skills"; }
    fs::path claude() const { return home() / ".claude" / "skills"; }
    fs::path codex() const { return home() / ".codex" / "skills"; }

    // Sets the host directly and so does not depend on the environment variable that
    // build_http_client() reads.
    svc::HttpClient client() const {
        svc::HttpClient c;
        c.repo_host = server_.base_url();
        return c;
    }
    // The route is for one branch only. A request for another branch of the same repository is not
    // answered by it.
    void serve(const std::string& owner, const std::string& name, const std::string& branch, const std::string& zip) {
        server_.on("GET", "/" + owner + "/" + name + "/archive/refs/heads/" + branch + ".zip",
                   ScriptedResponse::text(200, zip, "application/zip"));
    }
    // A failed ASSERT in a helper like this one ends the helper and marks the test as failed, but
    // the test body goes on.
    void add_repo(const std::string& owner, const std::string& name, const std::string& branch) {
        ASSERT_TRUE(svc::add_repo({owner, name, branch, true}));
    }
    // Changes a copy of the current settings and writes it back whole, so the other settings keep
    // their values.
    void set_method(SkillSyncMethod m) {
        auto s = brindle::device_settings::get_settings();
        s.skill_sync_method = m;
        ASSERT_TRUE(brindle::device_settings::update_settings(s));
    }
    // Writes the record straight to the database, past the service's own checks, and creates no
    // files. A test that needs a master copy has to write it separately.
    void save_skill(const InstalledSkill& k) {
        auto db = brindle::database::Database::init();
        ASSERT_TRUE(db);
        ASSERT_TRUE(brindle::database::dao::skills::save_skill(**db, k));
    }
    // A skill with no repository behind it: the id is "local:" plus the folder name, and no tool
    // is switched on.
    static InstalledSkill local_skill(const std::string& dir, const std::string& name) {
        InstalledSkill k;
        k.id = "local:" + dir;
        k.name = name;
        k.directory = dir;
        return k;
    }

    testing_support::TempHome home_;
    testing_support::ScopedEnv env_;
    // Mutable so that the const helper client() can ask it for its address.
    mutable HttpServer server_;
};

// ---- Store ----

TEST_F(SkillService, FreshStoreHasFourDefaultRepositoriesAndNoSkills) {
    auto store = svc::load_skill_store();
    ASSERT_TRUE(store);
    // The fixture disabled the defaults but did not remove them, so they still count.
    EXPECT_EQ(store->repos.size(), 4u);
    EXPECT_TRUE(store->skills.empty());
    ASSERT_TRUE(svc::remove_repo("anthropics", "skills"));
    // Loading is what restores the missing default, so the check needs a second load after the
    // removal.
    auto again = svc::load_skill_store();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->repos.size(), 4u) << "a removed default repository comes back at the next load";
}

TEST_F(SkillService, AddRepoReplacesSameOwnerAndNameButOwnerCaseMakesANewOne) {
    add_repo("o", "r", "main");
    // Same owner and name with a new branch and switched off: both fields must come from this
    // later call.
    ASSERT_TRUE(svc::add_repo({"o", "r", "dev", false}));
    ASSERT_TRUE(svc::add_repo({"O", "r", "main", true}));
    // Removing a repository that is not there counts as success.
    ASSERT_TRUE(svc::remove_repo("nobody", "nothing"));
    auto repos = svc::list_repos();
    ASSERT_TRUE(repos);
    int lower = 0, upper = 0;
    // The list also holds the default repositories, so the loop counts matches and does not check
    // the total size.
    for (const auto& r : *repos) {
        if (r.owner == "o" && r.name == "r") {
            ++lower;
            EXPECT_EQ(r.branch, "dev");
            EXPECT_FALSE(r.enabled);
        }
        if (r.owner == "O") ++upper;
    }
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 1);
}

// Works on a store built in memory; nothing is read from the database.
TEST_F(SkillService, IdentifiersResolveByKeyLetterCaseOrId) {
    brindle::core::SkillsIndex store;
    auto k = local_skill("pdf", "PDF");
    // The id is made different from the key, so that "O/R:PDF" can match only through the id.
    k.id = "o/r:pdf";
    store.skills.insert_or_assign("pdf", k);
    struct Case {
        const char* given;
        std::optional<std::string> want;
    } cases[] = {{"  pdf ", "pdf"}, {"PDF", "pdf"}, {"O/R:PDF", "pdf"}, {"   ", std::nullopt}, {"other", std::nullopt}};
    // Surrounding spaces are dropped first, so a text of blanks alone is no identifier and finds
    // nothing.
    for (const auto& c : cases) EXPECT_EQ(svc::resolve_installed_key(store, c.given), c.want) << c.given;
}

TEST_F(SkillService, InstalledSkillsAreSortedByNameIgnoringCase) {
    // Saved out of order, so the order of insertion would not pass.
    save_skill(local_skill("b", "beta"));
    save_skill(local_skill("a", "Alpha"));
    save_skill(local_skill("g", "gamma"));
    auto list = svc::list_installed_sorted();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].name, "Alpha");
    EXPECT_EQ((*list)[1].name, "beta");
    EXPECT_EQ((*list)[2].name, "gamma");
}

TEST_F(SkillService, StructuredSkillErrorsAreCompactJson) {
    // Callers get the error as one line of JSON without spaces, with the code, context and
    // suggestion in that order. Tests below compare such text exactly.
    EXPECT_EQ(svc::skill_error("DOWNLOAD_FAILED", {{"status", "403"}}, "http403").to_string(),
              R"({"code":"DOWNLOAD_FAILED","context":{"status":"403"},"suggestion":"http403"})");
}

// ---- Archives ----

TEST_F(SkillService, ExtractionLeavesOutNamesThatClimbOutAndLinkEntries) {
    // The shared top folder is stripped from each name. The entry marked true is a symbolic link
    // to /tmp, and the file listed after it would land in /tmp if that link were created and
    // followed. The last entry shows that extraction goes on after the refused ones.
    std::string zip = make_zip({{"top/", ""},
                                {"top/ok/SKILL.md", "x"},
                                {"top/../../escaped.txt", "evil"},
                                {"top/ok/../../../escaped2.txt", "evil"},
                                {"top/link", "/tmp", true},
                                {"top/link/planted.txt", "evil"},
                                {"top/last.txt", "kept"}});
    testing_support::TempDir dir;
    fs::path target = dir.path() / "out";
    fs::create_directories(target);
    ASSERT_TRUE(svc::discovery::extract_top_folder(zip, target));
    EXPECT_EQ(read_file(target / "ok" / "SKILL.md"), "x");
    EXPECT_EQ(read_file(target / "last.txt"), "kept");
    EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
    // From the target's "ok" folder, three steps up lead to the parent of the temporary folder, so
    // that is where this file would have appeared.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped2.txt"));
    EXPECT_FALSE(fs::is_symlink(target / "link"));
    EXPECT_FALSE(fs::exists("/tmp/planted.txt"));
}

TEST_F(SkillService, BrokenAndEmptyArchivesAreReported) {
    testing_support::TempDir dir;
    auto bad = svc::discovery::extract_top_folder("not a zip", dir.path());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("Invalid ZIP"), std::string::npos);
    // The smallest valid ZIP: an end record of 4 signature bytes and 18 zero bytes, 22 in all,
    // with no entries. The length of 4 is given explicitly, and the zeros need a counted string
    // because a C string would stop at the first one.
    const std::string empty_zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    auto empty = svc::discovery::extract_top_folder(empty_zip, dir.path());
    ASSERT_FALSE(empty);
    // An archive that opens but holds nothing has its own code, apart from the "Invalid ZIP" of
    // unreadable bytes.
    EXPECT_NE(empty.error().to_string().find("EMPTY_ARCHIVE"), std::string::npos);
}

// Skills are instructions the agents follow: a stand-in host is taken only where
// nothing reaches another machine in the clear, and never in a packaged build
// (where the switch reads as unset).
TEST_F(SkillService, RepositoryHostStandInIsHttpsOrLoopbackOnly) {
    // An unusable value falls back to the public host and raises no error. An accepted one loses
    // all its trailing slashes, as the two in the last case show.
    const std::pair<const char*, const char*> cases[] = {
        {"", "https://github.com"},
        {"http://example.com", "https://github.com"},
        {"ftp://127.0.0.1", "https://github.com"},
        {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
        {"https://mirror.example//", "https://mirror.example"},
    };
    for (const auto& [set, host] : cases) {
        // The variable is read when a client is built, so each pass needs a new client to see the
        // new value.
        env_.set("BRINDLE_SKILL_REPO_HOST", set);
        auto c = svc::build_http_client();
        ASSERT_TRUE(c);
        EXPECT_EQ(c->repo_host, host) << set;
    }
}

// ---- Repository listing ----

TEST_F(SkillService, RepositoryListingWalksSkillFoldersAndFallsBackToMain) {
    // One archive holds the listing rules side by side. A SKILL.md at the root is ignored, the
    // search does not go below a folder that is itself a skill (a/b), and node_modules and dot
    // folders are skipped. Front matter may begin with a byte order mark, and a skill whose front
    // matter cannot be read is still listed under its folder name.
    serve("o", "r", "main",
          make_zip({{"r-main/", ""},
                    {"r-main/SKILL.md", skill_md("root", "never listed")},
                    {"r-main/skills/pdf/SKILL.md", skill_md("PDF Tools", "Read PDFs")},
                    {"r-main/a/SKILL.md", "no front matter"},
                    {"r-main/a/b/SKILL.md", skill_md("nested", "")},
                    {"r-main/node_modules/x/SKILL.md", skill_md("x", "")},
                    {"r-main/.github/y/SKILL.md", skill_md("y", "")},
                    {"r-main/Target/z/SKILL.md", "\xEF\xBB\xBF---\nname: zed\n---\n"},
                    {"r-main/dup/SKILL.md", "---\nname: one\nname: two\n---\n"},
                    {"r-main/listkey/SKILL.md", "---\n? [a, b]\n: x\nname: listed\n---\n"},
                    {"r-main/tags/SKILL.md", "---\ntags: a\ntags: b\nname: kept\n---\n"},
                    {"r-main/other/SKILL.md", "---\ntags: a\nname: kept\n---\n"}}));
    // The configured branch is missing, so the listing has to come from the main archive served
    // above.
    server_.on("GET", "/o/r/archive/refs/heads/dev.zip", ScriptedResponse::text(404, "no"));
    auto skills = svc::discovery::fetch_repo_skills(client(), {"o", "r", "dev", true});
    ASSERT_TRUE(skills) << skills.error().to_string();
    std::map<std::string, svc::DiscoverableSkill> by_dir;
    for (const auto& s : *skills) by_dir[s.directory] = s;
    // Checked before the lookups with [], which would add an entry for a missing name. The seven
    // are pdf, a, z, dup, listkey, tags and other.
    EXPECT_EQ(by_dir.size(), 7u);
    ASSERT_TRUE(by_dir.contains("pdf"));
    EXPECT_EQ(by_dir["pdf"].key, "o/r:pdf");
    EXPECT_EQ(by_dir["pdf"].name, "PDF Tools");
    // The configured branch is kept in the record and in the link below, although the files came
    // from main.
    EXPECT_EQ(by_dir["pdf"].repo_branch, "dev");
    EXPECT_EQ(by_dir["pdf"].readme_url, server_.base_url() + "/o/r/tree/dev/skills/pdf");
    // Without front matter the folder name stands in for the name, and the description is empty.
    EXPECT_EQ(by_dir["a"].name, "a");
    EXPECT_EQ(by_dir["a"].description, "");
    EXPECT_EQ(by_dir["z"].name, "zed");
    EXPECT_EQ(by_dir["dup"].name, "dup") << "a field given twice makes the front matter unreadable";
    EXPECT_EQ(by_dir["listkey"].name, "listkey") << "a list as a key makes the front matter unreadable";
    EXPECT_EQ(by_dir["tags"].name, "tags") << "any key given twice makes the front matter unreadable";
    EXPECT_EQ(by_dir["other"].name, "kept") << "another key once is skipped";
    EXPECT_FALSE(by_dir.contains("b"));
    EXPECT_FALSE(by_dir.contains("x"));
    EXPECT_FALSE(by_dir.contains("y"));
}

TEST_F(SkillService, FolderSearchByNameWarnsUnderItsTargetWhenSeveralMatch) {
    testing_support::TempDir root;
    // Two folders match when letter case is ignored. The third only begins with the name, so it
    // must not be counted.
    for (const char* d : {"a/PDF", "b/pdf", "c/pdfx"}) {
        std::filesystem::create_directories(root.path() / d);
        std::ofstream(root.path() / d / "SKILL.md") << "---\nname: x\n---\n";
    }
    // Starts before the search so that the warning is captured.
    testsupport::LogCapture log;
    auto found = svc::discovery::find_skill_dir_by_name(root.path(), " pdf ");
    ASSERT_TRUE(found);
    // Two layers: the outer result says whether the search worked, the inner one whether it found
    // a folder.
    ASSERT_TRUE(*found);
    const std::string first = (*found)->filename().string();
    // The order in which a directory is walked is not fixed, so either match may come first.
    EXPECT_TRUE(first == "PDF" || first == "pdf") << first;
    // The message gives the trimmed name and the number of matches, 2, and must be logged exactly
    // once.
    EXPECT_EQ(
        log.count(
            "[brindle_lib::services::skill::discovery] 发现多个同名 skill 目录 'pdf'，将使用第一个匹配项（共 2 个）"),
        1u)
        << log.text();
}

// The configured branch's archive came but is of no use: the next branch is
// tried, and its good archive is the listing.
TEST_F(SkillService, ABrokenArchiveOfOneBranchGivesWayToTheNext) {
    const std::string empty_zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    const std::pair<const char*, std::string> broken[] = {{"no zip", "not a zip"}, {"empty", empty_zip}};
    // Each kind of broken archive gets a repository of its own, b0 and b1, so the routes of one
    // pass do not answer for the other.
    for (std::size_t i = 0; i < std::size(broken); ++i) {
        SCOPED_TRACE(broken[i].first);
        const std::string name = "b" + std::to_string(i);
        server_.on("GET", "/o/" + name + "/archive/refs/heads/dev.zip",
                   ScriptedResponse::text(200, broken[i].second, "application/zip"));
        // Only main is good, so a single listed skill proves that the unusable dev archive was
        // passed over.
        serve("o", name, "main", make_zip({{name + "-main/pdf/SKILL.md", skill_md("PDF Tools", "Read PDFs")}}));
        auto skills = svc::discovery::fetch_repo_skills(client(), {"o", name, "dev", true});
        ASSERT_TRUE(skills) << skills.error().to_string();
        ASSERT_EQ(skills->size(), 1u);
        EXPECT_EQ(skills->front().name, "PDF Tools");
    }
    // Broken on every branch: the last branch's failure is the answer.
    server_.on("GET", "/o/all/archive/refs/heads/main.zip", ScriptedResponse::text(200, "not a zip"));
    // The two branches fail differently on purpose: main is no ZIP at all and master is empty.
    // Finding EMPTY_ARCHIVE shows that the answer comes from master, which is tried second.
    server_.on("GET", "/o/all/archive/refs/heads/master.zip", ScriptedResponse::text(200, empty_zip));
    auto none = svc::discovery::download_repo_archive(client(), {"o", "all", "", true});
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().to_string().find("EMPTY_ARCHIVE"), std::string::npos) << none.error().to_string();
}

TEST_F(SkillService, DownloadFailuresCarryStatusAndSuggestion) {
    // Both branch requests get this refusal, so the reported status is that of the last attempt.
    server_.enqueue(ScriptedResponse::text(403, "rate limited"));
    auto r = svc::discovery::download_repo_archive(client(), {"o", "r", "", true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), R"({"code":"DOWNLOAD_FAILED","context":{"status":"403"},"suggestion":"http403"})");
    EXPECT_EQ(server_.request_count(), 2u) << "a blank branch tries main then master";
    // The program has to name itself in its requests, and the test fixes that name.
    auto ua = server_.requests().front().header("User-Agent");
    EXPECT_EQ(ua, "brindle");
}

// A hostile repository: an archive that unpacks past the bound (two entries of
// 300 MiB of zeros, a ZIP of well under a MiB), one of too many entries, one
// that says it is larger than the download bound and one that never ends.
// Each is refused, and nothing of it is left in the temporary folder.
TEST_F(SkillService, HostileRepositoryArchivesAreRefusedWithinTheirBounds) {
    testing_support::TempDir temp;
    // Temporary files go to a folder of this test's own, so anything left behind shows up in the
    // check for emptiness.
    env_.set("TMPDIR", temp.path().string());
    std::vector<skill_test::ZipEntry> many;
    // The <= makes one entry more than the limit, 10001 for a limit of 10000, so the case sits
    // right at the boundary.
    for (std::size_t i = 0; i <= svc::archive::kMaxEntries; ++i)
        many.push_back({"r-main/d" + std::to_string(i) + "/", ""});
    ScriptedResponse announced = ScriptedResponse::text(200, "PK", "application/zip");
    // The body is two bytes, but the announced length is one byte over the bound. The refusal has
    // to come from the announced length.
    announced.declared_length = svc::discovery::kMaxRepoArchiveBytes + 1;
    announced.ending = ScriptedResponse::Ending::close;
    // No length is announced and the same 64 KiB piece is sent again and again, so only a count
    // kept while reading can stop the download.
    ScriptedResponse endless = ScriptedResponse::chunked(200, {{std::string(1 << 16, 'P')}}, "application/zip");
    endless.ending = ScriptedResponse::Ending::repeat;
    struct Case {
        const char* what;
        ScriptedResponse answer;
        std::string error;
    };
    // Each bomb entry is 300 MiB, which is under the 512 MB limit. Only the sum of 600 MiB is over
    // it, so sizes must be added up across entries.
    const std::vector<Case> cases{
        {"bomb",
         ScriptedResponse::text(
             200, skill_test::make_zero_zip({{"r-main/a/SKILL.md", 300ull << 20}, {"r-main/b/SKILL.md", 300ull << 20}}),
             "application/zip"),
         "The repository ZIP extracted size exceeds limit (512 MB)"},
        {"many entries", ScriptedResponse::text(200, make_zip(many), "application/zip"),
         "The repository ZIP has too many entries (10001), limit is 10000"},
        {"announced too large", announced, "The repository ZIP exceeds the download limit (256 MB)"},
        {"endless", endless, "The repository ZIP exceeds the download limit (256 MB)"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        // A repository per case keeps the routes apart.
        const std::string name = "r" + std::to_string(i);
        // Every candidate branch answers alike, so the last failure is this one.
        server_.on("GET", "/o/" + name + "/archive/refs/heads/main.zip", c.answer);
        server_.on("GET", "/o/" + name + "/archive/refs/heads/master.zip", c.answer);
        auto r = svc::discovery::download_repo_archive(client(), {"o", name, "main", true});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
        // Checked after each case, so a leftover is reported for the archive that caused it.
        EXPECT_TRUE(fs::is_empty(temp.path())) << "left in the temporary folder";
    }
}

// ---- Install, placement, uninstall ----

TEST_F(SkillService, InstallDownloadsRecordsAndLinksThenReusesForAnotherTool) {
    add_repo("o", "r", "main");
    serve("o", "r", "main",
          make_zip({{"r-main/skills/pdf/SKILL.md", skill_md("pdf", "Read PDFs")},
                    {"r-main/skills/pdf/tool.py", "print(1)"}}));
    // The name is given in capitals and the folder is lower case, so this also covers finding a
    // skill regardless of letter case.
    auto k = svc::install_skill(client(), "PDF", AppType::Claude);
    ASSERT_TRUE(k) << k.error().to_string();
    EXPECT_EQ(k->id, "o/r:pdf");
    EXPECT_TRUE(k->apps.claude);
    // The files live in the master folder. The tool's folder gets a link to it, and reading
    // through that link shows that it leads to the right place.
    EXPECT_EQ(read_file(ssot() / "pdf" / "tool.py"), "print(1)");
    EXPECT_TRUE(fs::is_symlink(claude() / "pdf"));
    EXPECT_EQ(read_file(claude() / "pdf" / "tool.py"), "print(1)");
    // Taken after the first install, so the second one can be measured by the difference.
    const auto downloads = server_.request_count();

    auto again = svc::install_skill(client(), "o/r:pdf", AppType::Codex);
    ASSERT_TRUE(again) << again.error().to_string();
    // The second install adds its tool to the existing record and leaves the first tool's flag
    // set.
    EXPECT_TRUE(again->apps.claude && again->apps.codex);
    EXPECT_EQ(server_.request_count(), downloads + 1) << "only the listing, no second archive download";
    EXPECT_TRUE(fs::exists(codex() / "pdf" / "SKILL.md"));

    ASSERT_TRUE(svc::uninstall_skill("pdf"));
    // symlink_status looks at the link itself. A plain exists() follows it and would also say
    // false for a link left dangling after the master copy was deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(claude() / "pdf")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(codex() / "pdf")));
    EXPECT_FALSE(fs::exists(ssot() / "pdf"));
    auto store = svc::load_skill_store();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->skills.empty());
}

TEST_F(SkillService, InstallRefusesAmbiguousNamesAndForeignOwnersOfTheFolder) {
    add_repo("o", "r", "main");
    add_repo("p", "q", "main");
    serve("o", "r", "main", make_zip({{"r-main/pdf/SKILL.md", skill_md("pdf", "")}}));
    serve("p", "q", "main", make_zip({{"q-main/pdf/SKILL.md", skill_md("pdf", "")}}));
    // Both repositories offer a folder of this name, so the bare name cannot decide between them.
    // The full key used further down can.
    auto ambiguous = svc::install_skill(client(), "pdf", AppType::Claude);
    ASSERT_FALSE(ambiguous);
    EXPECT_NE(ambiguous.error().to_string().find("Skill 名称不唯一"), std::string::npos);
    auto missing = svc::install_skill(client(), "nothing", AppType::Claude);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "未找到可安装的 Skill: nothing");
    auto blank = svc::install_skill(client(), "  ", AppType::Claude);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().to_string(), "无效输入: Skill 不能为空");

    // A record without a repository already holds the folder name. The conflict error therefore
    // shows its origin as unknown/unknown.
    save_skill(local_skill("pdf", "pdf"));
    // Installing over the record would replace one skill's files with another's, so it is refused
    // until the old one is uninstalled.
    auto conflict = svc::install_skill(client(), "o/r:pdf", AppType::Claude);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().to_string(),
              R"({"code":"SKILL_DIRECTORY_CONFLICT","context":{"directory":"pdf","existing_repo":"unknown/unknown",)"
              R"("new_repo":"o/r"},"suggestion":"uninstallFirst"})");
}

TEST_F(SkillService, InstallForOpenClawRecordsNoToolAndPlacesNothing) {
    add_repo("o", "r", "main");
    serve("o", "r", "main", make_zip({{"r-main/pdf/SKILL.md", skill_md("pdf", "")}}));
    auto k = svc::install_skill(client(), "pdf", AppType::OpenClaw);
    ASSERT_TRUE(k) << k.error().to_string();
    // Compared with a default value, which has every flag off: the install succeeds and the record
    // names no tool.
    EXPECT_EQ(k->apps, brindle::core::SkillApps{});
    EXPECT_FALSE(fs::exists(home() / ".openclaw"));
}

TEST_F(SkillService, CopiedPlacementKeepsLinksInsideTheSkillAndLeavesOutsideOnesOut) {
    // Links are the placement seen in the other tests. Here the files themselves are copied, so
    // links inside the skill need rules of their own.
    set_method(SkillSyncMethod::Copy);
    write_file(ssot() / "pdf" / "SKILL.md", skill_md("pdf", ""));
    write_file(ssot() / "pdf" / "docs" / "a.txt", "inside");
    write_file(home() / "secret" / "key.txt", "secret");
    // Three links, three situations: one stays inside the skill, one leads to a folder outside it,
    // and one leads back to the skill's own root.
    fs::create_directory_symlink(ssot() / "pdf" / "docs", ssot() / "pdf" / "docs-link");
    fs::create_directory_symlink(home() / "secret", ssot() / "pdf" / "outside");
    fs::create_directory_symlink(ssot() / "pdf", ssot() / "pdf" / "docs" / "loop");
    save_skill(local_skill("pdf", "pdf"));
    ASSERT_TRUE(svc::set_skill_app_enabled("pdf", AppType::Claude, true));
    EXPECT_FALSE(fs::is_symlink(claude() / "pdf"));
    EXPECT_EQ(read_file(claude() / "pdf" / "docs" / "a.txt"), "inside");
    // Following this link would have copied the outside file into the tool's folder.
    EXPECT_FALSE(fs::exists(claude() / "pdf" / "outside"));
    // A copy that followed the loop would find docs again beneath it, and so on without end.
    EXPECT_FALSE(fs::exists(claude() / "pdf" / "docs" / "loop" / "docs"));
}

TEST_F(SkillService, SetAppsTouchesOnlyChangedToolsAndDisablingRemovesOnlyTheLink) {
    write_file(ssot() / "pdf" / "SKILL.md", skill_md("pdf", ""));
    auto k = local_skill("pdf", "pdf");
    k.apps.claude = true;
    save_skill(k);
    // Called without a tool, it brings all of them into line with the records. This puts the link
    // in place that the change below has to remove.
    ASSERT_TRUE(svc::sync_skills(std::nullopt));
    ASSERT_TRUE(fs::is_symlink(claude() / "pdf"));
    write_file(codex() / "pdf" / "mine.txt", "hand-made"); // not ours to replace unless codex changes
    // The codex flag is off here and in the stored record, so it does not change and the hand-made
    // folder of that tool must be left alone.
    brindle::core::SkillApps apps;
    apps.claude = false;
    apps.gemini = true;
    ASSERT_TRUE(svc::set_skill_apps("pdf", apps));
    // The link has to be gone itself, so the check does not follow it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(claude() / "pdf")));
    EXPECT_TRUE(fs::exists(ssot() / "pdf" / "SKILL.md")) << "removing a link keeps the master copy";
    EXPECT_TRUE(fs::is_symlink(home() / ".gemini" / "skills" / "pdf"));
    EXPECT_EQ(read_file(codex() / "pdf" / "mine.txt"), "hand-made");
    // A key with no record is an error, not a silent success.
    auto unknown = svc::set_skill_app_enabled("nope", AppType::Claude, true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "未找到已安装的 Skill: nope");
}

TEST_F(SkillService, EnablingASkillWithoutMasterCopyFailsAndKeepsTheFlagOff) {
    // A record alone, with no master copy written, so there is nothing to link to.
    save_skill(local_skill("gone", "gone"));
    auto r = svc::set_skill_app_enabled("gone", AppType::Codex, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Skill 不存在于 SSOT: gone");
    auto store = svc::load_skill_store();
    ASSERT_TRUE(store);
    // Read back from the store: the flag must not claim a placement that failed.
    EXPECT_FALSE(store->skills.find("gone")->apps.codex);
}

TEST_F(SkillService, OverriddenToolFolderReceivesTheSkill) {
    write_file(ssot() / "pdf" / "SKILL.md", skill_md("pdf", ""));
    save_skill(local_skill("pdf", "pdf"));
    auto s = brindle::device_settings::get_settings();
    // The override replaces the tool's whole configuration folder, and "skills" is still added
    // beneath it.
    s.codex_config_dir = (home() / "elsewhere").string();
    ASSERT_TRUE(brindle::device_settings::update_settings(s));
    ASSERT_TRUE(svc::set_skill_app_enabled("pdf", AppType::Codex, true));
    EXPECT_TRUE(fs::is_symlink(home() / "elsewhere" / "skills" / "pdf"));
    // The usual folder must not be created as a side effect.
    EXPECT_FALSE(fs::exists(codex()));
}

// ---- Migration ----

TEST_F(SkillService, PendingMigrationRebuildsRecordsFromTheToolsFolders) {
    // Both tools hold a folder of the same name with different text, so the test can tell which
    // one becomes the master copy.
    write_file(claude() / "pdf" / "SKILL.md", skill_md("PDF", "from claude"));
    write_file(codex() / "pdf" / "SKILL.md", skill_md("PDF", "from codex"));
    write_file(codex() / ".hidden" / "SKILL.md", "x");
    // Migration takes a folder without SKILL.md as well, while the dot folder above is passed
    // over.
    write_file(codex() / "bare" / "notes.txt", "x");
    {
        // The block closes this database handle before the service opens its own.
        auto db = brindle::database::Database::init();
        ASSERT_TRUE(db);
        ASSERT_TRUE(brindle::database::dao::settings::set_setting(**db, "skills_ssot_migration_pending", "true"));
    }
    // Listing is enough to start a pending migration; the test does not call it directly.
    auto list = svc::list_installed_sorted();
    ASSERT_TRUE(list) << list.error().to_string();
    ASSERT_EQ(list->size(), 2u);
    // Sorted by name ignoring case, so "bare" comes before "PDF".
    const InstalledSkill& bare = (*list)[0];
    const InstalledSkill& pdf = (*list)[1];
    EXPECT_EQ(bare.name, "bare");
    EXPECT_FALSE(bare.description);
    EXPECT_EQ(pdf.id, "local:pdf");
    // The two folders became one record with both flags set. The description and the master copy
    // come from claude.
    EXPECT_TRUE(pdf.apps.claude && pdf.apps.codex);
    EXPECT_EQ(pdf.description, "from claude");
    EXPECT_NE(read_file(ssot() / "pdf" / "SKILL.md").find("from claude"), std::string::npos);
    auto store = svc::load_skill_store();
    ASSERT_TRUE(store);
    // The mark is cleared once the migration has run, so the rebuild does not start again at the
    // next listing.
    EXPECT_FALSE(store->ssot_migration_pending);
}

TEST_F(SkillService, PendingMigrationRecoversMissingMasterCopiesFromAnyTool) {
    write_file(home() / ".gemini" / "skills" / "pdf" / "SKILL.md", skill_md("Portable Docs", "from gemini"));
    save_skill(local_skill("pdf", "PDF")); // every flag off: all tools are searched
    auto db = brindle::database::Database::init();
    ASSERT_TRUE(db);
    // The pending mark is accepted as "1" as well as "true".
    ASSERT_TRUE(brindle::database::dao::settings::set_setting(**db, "skills_ssot_migration_pending", "1"));
    auto store = svc::load_skill_store();
    ASSERT_TRUE(store);
    // Works on the store passed in and updates it in place, which is why the checks below read the
    // same object without loading again.
    auto count = svc::migrate_ssot_if_pending(*store);
    ASSERT_TRUE(count) << count.error().to_string();
    EXPECT_EQ(*count, 1u);
    // The name and description are taken afresh from the recovered SKILL.md, replacing the "PDF"
    // of the old record.
    EXPECT_EQ(store->skills.find("pdf")->name, "Portable Docs");
    EXPECT_EQ(store->skills.find("pdf")->description, "from gemini");
    EXPECT_TRUE(fs::exists(ssot() / "pdf" / "SKILL.md"));
    // Marked pending again by hand. The master copy now exists, so the second run has nothing to
    // recover and counts 0.
    store->ssot_migration_pending = true;
    auto again = svc::migrate_ssot_if_pending(*store);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
}

TEST_F(SkillService, BestEffortSyncGoesOnPastAToolThatFails) {
    write_file(ssot() / "pdf" / "SKILL.md", skill_md("pdf", ""));
    auto k = local_skill("pdf", "pdf");
    k.apps.claude = true;
    k.apps.codex = true;
    save_skill(k);
    // A plain file blocks the place where the folder for claude would be made, so that tool fails
    // however often it is tried.
    write_file(home() / ".claude" / "skills", "a file where the folder should be");
    // The strict form reports the failure. The best-effort form below succeeds and still has to
    // reach codex, the tool whose folder is not blocked.
    EXPECT_FALSE(svc::sync_skills(std::nullopt));
    ASSERT_TRUE(svc::sync_to_app_best_effort());
    EXPECT_TRUE(fs::is_symlink(codex() / "pdf"));
}

// ---- Unmanaged skills ----

TEST_F(SkillService, ScanFindsUnknownSkillFoldersOnceWithEveryPlace) {
    // The same folder in two tools must come back as one entry that names both places.
    write_file(claude() / "pdf" / "SKILL.md", skill_md("pdf", ""));
    write_file(codex() / "pdf" / "SKILL.md", skill_md("pdf", ""));
    write_file(codex() / "nomd" / "x.txt", "");
    // A folder among the master copies that has no record also counts as unmanaged, and its place
    // is given as "brindle".
    write_file(ssot() / "mine" / "SKILL.md", skill_md("Mine", ""));
    // Differs from the recorded "known" only in letter case. The comparison is exact, so it is
    // still reported.
    write_file(claude() / "Known" / "SKILL.md", skill_md("k", ""));
    save_skill(local_skill("known", "known"));
    auto found = svc::scan_unmanaged_skills();
    ASSERT_TRUE(found);
    std::map<std::string, std::vector<std::string>> where;
    for (const auto& u : *found) where[u.directory] = u.found_in;
    EXPECT_EQ(where["pdf"], (std::vector<std::string>{"claude", "codex"}));
    EXPECT_EQ(where["mine"], (std::vector<std::string>{"brindle"}));
    EXPECT_EQ(where["Known"], (std::vector<std::string>{"claude"}));
    // A folder without SKILL.md is no skill to the scan. The [] lookups above did not ask for this
    // name, so they cannot have added it.
    EXPECT_FALSE(where.contains("nomd"));
    EXPECT_FALSE(where.contains("known"));
}

TEST_F(SkillService, ImportTakesOriginFromTheAgentsLockFile) {
    write_file(home() / ".agents" / "skills" / "pdf" / "SKILL.md", skill_md("pdf", "d"));
    write_file(home() / ".agents" / "skills" / "doc" / "SKILL.md", skill_md("doc", ""));
    // Both skills come from one repository, but only doc has an address that names a branch.
    write_file(
        home() / ".agents" / ".skill-lock.json",
        R"({"skills":{"pdf":{"source":"acme/tools","sourceType":"github"},)"
        R"("doc":{"source":"acme/tools","sourceType":"github","sourceUrl":"https://x/acme/tools/tree/dev/doc"}}})");
    write_file(home() / ".openclaw" / "skills" / "claw" / "SKILL.md", skill_md("claw", ""));
    // Four names are asked for and three come back, in the order given: the one that would climb
    // out of the folder is dropped without failing the rest.
    auto imported = svc::import_unmanaged_skills_found({"pdf", "doc", "claw", "../escape"});
    ASSERT_TRUE(imported) << imported.error().to_string();
    ASSERT_EQ(imported->size(), 3u);
    EXPECT_EQ((*imported)[0].id, "acme/tools:pdf");
    // With no branch known the record leaves it empty, and the link falls back to HEAD.
    EXPECT_FALSE((*imported)[0].repo_branch);
    EXPECT_NE((*imported)[0].readme_url->find("/acme/tools/blob/HEAD/pdf/SKILL.md"), std::string::npos);
    EXPECT_EQ((*imported)[1].repo_branch, "dev");
    EXPECT_EQ((*imported)[2].apps, brindle::core::SkillApps{}) << "openclaw sets no flag";
    EXPECT_TRUE(fs::exists(ssot() / "pdf" / "SKILL.md"));
    auto repos = svc::list_repos();
    ASSERT_TRUE(repos);
    int acme = 0;
    for (const auto& r : *repos)
        if (r.owner == "acme" && r.name == "tools") {
            ++acme;
            // Two skills share the repository, yet it is added once, with HEAD as its branch even
            // though doc was pinned to dev.
            EXPECT_EQ(r.branch, "HEAD");
        }
    EXPECT_EQ(acme, 1);
}

TEST_F(SkillService, LockOriginsReadBranchFromSeveralPlaces) {
    brindle::json::OrderedMap<brindle::core::AgentsLockSkill> lock;
    // Builds a lock entry in which only the fields under test differ; the source is the same for
    // all.
    auto entry = [](std::optional<std::string> type, std::optional<std::string> url,
                    std::optional<std::string> branch = std::nullopt) {
        brindle::core::AgentsLockSkill e;
        e.source = "o/r";
        e.source_type = std::move(type);
        e.source_url = std::move(url);
        e.branch = std::move(branch);
        return e;
    };
    // Each entry hides the branch somewhere else: after /tree/, in a ref parameter, or after the
    // hash sign. What follows it, such as "/skills/x" or "&x", is cut off.
    lock.insert_or_assign("tree", entry("github", "https://h/o/r/tree/dev/skills/x"));
    lock.insert_or_assign("query", entry("github", "https://h/o/r?x&ref=stable"));
    lock.insert_or_assign("hash", entry("github", "https://h/o/r#feature&x"));
    // A branch field of its own wins over the dev in the address, and its spaces are trimmed.
    lock.insert_or_assign("field", entry("github", "https://h/o/r/tree/dev", "  pinned "));
    lock.insert_or_assign("caps", entry("GitHub", std::nullopt));
    auto origins = svc::collect_lock_origins(lock);
    EXPECT_EQ(origins["tree"].branch, "dev");
    EXPECT_EQ(origins["query"].branch, "stable");
    EXPECT_EQ(origins["hash"].branch, "feature");
    EXPECT_EQ(origins["field"].branch, "pinned");
    // The source type is compared with letter case, so "GitHub" gives no origin. A missing address
    // is not the reason: the import test above gets an origin without one.
    EXPECT_FALSE(origins.contains("caps"));
}

} // namespace

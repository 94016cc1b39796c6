// The repository indexer over a fixture cache of real Git checkouts: the two
// catalog files against goldens, the walk and its order, README fallback,
// duplicate folding, links left alone, missing git; and the pavo-skill-index
// program run for real against a loopback git daemon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "pavo_base/json.h"
#include "pavo_runtime/skills/catalog.h"
#include "pavo_runtime/skills/catalog_sources.h"
#include "pavo_runtime/skills/indexer.h"
#include "pavo_runtime/skills/skill_document.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;

namespace {

using Files = std::map<std::string, std::string>;

// Each entry feeds one rule of the walk. Five SKILL.md files lie under skills, but dup-a and
// dup-b, whose names hold no Latin letters, both come out under the repository's id and fold into
// one, so four skills are expected. Deep Review has no front matter, and its id comes out as
// deep-review like its folder. The files under node_modules and .backup must not be indexed at
// all.
const Files SCIENTIFIC_FILES = {
    {"LICENSE", "MIT License\n\nCopyright (c) the authors\n"},
    {"README.md", "# Scientific Agent Skills\n"},
    {"skills/literature-review/SKILL.md",
     "---\nname: Literature Review\ndescription: |\n  Systematic literature review with DOI checks\n  and citation "
     "export.\nallowed-tools: Read, WebFetch\n---\n\n# Literature Review\n\n## Tools\n- PubMed search\n- Crossref\n\n"
     "## Inputs and outputs\n- a research question\n\n## Setup\n\n```\npip install pyalex.\n```\n\nSet "
     "OPENALEX_API_KEY; see https://openalex.org.\n"},
    {"skills/Deep Review/SKILL.md", "A review without front matter.\n\nReads the draft and writes a peer review of "
                                    "it, section by section.\n"},
    {"skills/dup-a/SKILL.md", "---\nname: 文献综述\n---\n\n中文写作的文献综述技能，帮助整理论文。\n"},
    {"skills/dup-b/SKILL.md", "---\nname: 论文\n---\n\n另一个中文技能。\n"},
    {"skills/B/SKILL.md", "---\nname: statistics\n---\n\nBayesian statistics for clinical data, with plots.\n"},
    {"node_modules/pkg/SKILL.md", "---\nname: ignored-module\n---\n"},
    {".backup/old/SKILL.md", "---\nname: ignored-backup\n---\n"},
};

// A fixture cache: checkouts made with real git (one plain folder), links included.
struct IndexerFixture : ::testing::Test {
    // Declared ahead of paths, whose initialiser reads it; members are built in declaration order,
    // so moving it down would use a folder that does not exist yet.
    TempDir dir;
    CatalogPaths paths{dir / "program" / "runtime" / "catalogs", dir / "cache", dir / "skills", dir / "state.json"};
    // Full commit hash by checkout name. Plain folders get no entry, and normalised() relies on
    // that.
    std::map<std::string, std::string> commits;
    // Read before the constructor body changes the base, so the destructor can put back what was
    // there.
    std::string saved_base = catalog_source_base();

    // The audit's repository addresses begin with this base, so it is pinned here to keep the
    // golden text the same whatever base was set before.
    IndexerFixture() { set_catalog_source_base("https://github.com"); }
    ~IndexerFixture() override { set_catalog_source_base(saved_base); }

    // Writes the files under the repository cache and, unless with_git is false, commits them and
    // records the hash. The branch is named outright so that the user's own git settings cannot
    // change it. The hash has to be read after the commit, as HEAD points at nothing until then.
    fs::path checkout(const std::string& name, const Files& files, bool with_git = true) {
        const fs::path repo = paths.repo_cache / name;
        for (const auto& [path, text] : files) write_file(repo / path, text);
        if (!with_git) return repo;
        skills_testing::git({"init", "-q", "-b", "main", repo.string()});
        skills_testing::git({"-C", repo.string(), "add", "-A"});
        skills_testing::git({"-C", repo.string(), "commit", "-q", "-m", "fixture"});
        commits[name] = skills_testing::git({"-C", repo.string(), "rev-parse", "HEAD"});
        return repo;
    }

    // Builds seven of the twelve sources, each for a different case; the other five stay absent
    // and are reported as not cached.
    void make_fixture_cache() {
        // The links below are added after this commit, so they exist in the working tree alone.
        // That is enough, because the indexer walks the folder on disk. The relative target
        // "literature-review" is resolved from the link's own folder, skills.
        const fs::path science = checkout("scientific-agent-skills", SCIENTIFIC_FILES);
        // A linked folder and a linked document: neither is followed or read.
        fs::create_directory_symlink("literature-review", science / "skills" / "linked");
        // Lies outside the cache, with a name found nowhere else in the fixture, so one search of
        // the audit text shows whether a link was read through.
        write_file(dir / "outside" / "SKILL.md", "---\nname: outside-secret\n---\n");
        fs::create_directory(science / "skills" / "outside-link");
        fs::create_symlink(dir / "outside" / "SKILL.md", science / "skills" / "outside-link" / "SKILL.md");
        checkout("humanizer", {{"SKILL.md", "---\nname: humanizer\n---\n\nRemoves the AI tone from English "
                                            "writing.\n"}});
        // One document at the root and one in a subfolder, so a root SKILL.md is tried together
        // with a nested one.
        checkout("taste-skill", {{"SKILL.md", "---\nname: Taste\n---\n\nA bundle of design taste skills.\n"},
                                 {"ui/SKILL.md", "---\nname: Taste UI\n---\n\nInterface taste for slides.\n"}});
        // Has no SKILL.md, so the root README.md is taken as a prompt skill instead. Its licence
        // file holds free text rather than a known licence.
        checkout("ai-flavor-remover",
                 {{"README.md", "# AI flavor remover\n\n去 AI 味的中文改写提示词，让文字更自然。\n"},
                  {"LICENSE.txt", "Some custom licence text\n"}});
        // A README below the root does not count as a fallback: this source is available yet
        // yields zero skills.
        checkout("shuorenhua", {{"docs/README.md", "# Only nested\n"}});
        // Without a repository of its own the folder is still indexed, with an empty commit.
        checkout("nuwa-skill", {{"SKILL.md", "---\nname: nuwa\n---\n\nA workflow bundle kept as a plain folder.\n"}},
                 false);
        // The script starts a process and calls eval, and the source is expected to be rated high.
        checkout("chatgpt-comparison-detection",
                 {{"SKILL.md", "---\nname: detector\n---\n\nDetects generated text; run detect.py.\n"},
                  {"detect.py", "import subprocess\nsubprocess.run(['ls'])\nprint(eval('1+1'))\n"}});
    }

    // The file text with line ends as LF, each commit and clock reading as a placeholder.
    std::string normalised(const fs::path& path) const {
        std::string text = read_file(path);
        std::string out;
        // Drops a CR just when an LF follows; a lone CR stays in the text and would show up as a
        // difference from the golden.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            out.push_back(text[i]);
        }
        // Each search starts again from the beginning, which ends because the placeholder holds
        // the checkout's name and not its hash. An empty hash would match at position 0 for ever,
        // hence no entry in commits for plain folders.
        for (const auto& [name, commit] : commits)
            for (std::size_t at = out.find(commit); at != std::string::npos; at = out.find(commit))
                out.replace(at, commit.size(), "{{commit " + name + "}}");
        const std::string key = "\"generated_at\": \"";
        // The key stays in the text after the replacement, so the next search begins at at + 1;
        // starting at the same place would find it again without end. The replaced stretch runs
        // from just after the opening quote up to the next quote.
        for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
            const std::size_t start = at + key.size();
            out.replace(start, out.find('"', start) - start, "{{now}}");
        }
        return out;
    }

    // Compares a written file with its stored golden after normalising it. PROJECT_SOURCE_DIR must
    // be set in the environment, since the golden's path is built from it.
    void expect_golden(const fs::path& written, const std::string& golden_name) const {
        const fs::path golden =
            fs::path(std::getenv("PROJECT_SOURCE_DIR")) / "desktop/tests/pavo_runtime/skills/goldens" / golden_name;
        const std::string got = normalised(written);
        // The presence of the variable is enough, whatever its value. The golden is then
        // overwritten before it is read back, so such a run records the present output rather than
        // testing it.
        if (std::getenv("PAVO_UPDATE_GOLDENS")) write_file(golden, got);
        EXPECT_EQ(got, read_file(golden)) << golden_name;
    }
};

// Keeps the list's order, so comparing the result checks the sorting as well as the members.
std::vector<std::string> ids_of(const Value& items) {
    std::vector<std::string> out;
    for (const Value& item : items.as_list()) out.push_back(item.get("id").as_string());
    return out;
}

} // namespace

TEST_F(IndexerFixture, CatalogFilesMatchTheGoldensForTheFixtureCache) {
    make_fixture_cache();
    // The index path comes first in the pair and the audit path second.
    const auto [index_path, audit_path] = RepositoryIndexer(paths).write();
    EXPECT_EQ(index_path, paths.program_catalogs / "scientific_skill_index.json");
    EXPECT_EQ(audit_path, paths.program_catalogs / "skill_source_audit.json");
    // Byte-level form is checked on the raw text, because normalised() removes the CRs and the
    // golden comparison could not notice a missing one. Both files must use CRLF, have no line end
    // after the last character and start without a byte order mark.
    for (const fs::path& path : {index_path, audit_path}) {
        const std::string text = read_file(path);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n');
        EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') {
                ASSERT_EQ(text[i - 1], '\r') << path << " at " << i;
            }
    }
    // The doubled backslashes are JSON escapes inside a raw string. The path keeps %LOCALAPPDATA%
    // unexpanded, so the audit does not carry the temporary folder of this run.
    EXPECT_NE(read_file(audit_path).find(R"("cached_at": "%LOCALAPPDATA%\\Pavo\\skill-repos\\humanizer")"),
              std::string::npos);
    EXPECT_EQ(read_file(audit_path).find("outside-secret"), std::string::npos);
    expect_golden(index_path, "scientific_skill_index.json");
    expect_golden(audit_path, "skill_source_audit.json");

    // The catalog reads what the indexer wrote: the audit file, OfficeCLI left out.
    SkillCatalog catalog(paths);
    // The audit lists twelve sources, and the catalog drops one of them.
    EXPECT_EQ(catalog.repositories.size(), 11u);
    EXPECT_EQ(catalog.get("literature-review").get("name").as_string(), "Literature Review");
    EXPECT_FALSE(catalog.search("literature review").empty());
}

TEST_F(IndexerFixture, WalkOrderDuplicatesReadmesAndCommits) {
    make_fixture_cache();
    // build() returns the two documents as values, where write() returns the paths of the files.
    const auto [index, audit] = RepositoryIndexer(paths).build();
    const List repos = audit.get("repositories").as_list();
    ASSERT_EQ(repos.size(), 12u);
    std::map<std::string, Dict> by_id;
    for (const Value& r : repos) by_id[r.get("id").as_string()] = r.as_dict();

    // Sorted component by component, lower-cased: B before Deep Review before dup-a.
    EXPECT_EQ(ids_of(index.get("skills")),
              (std::vector<std::string>{"statistics", "deep-review", "scientific-agent-skills", "literature-review"}));
    // dup-a comes first in the walk and keeps the entry; dup-b shares its id and is kept as an
    // alternate path.
    const Dict folded = index.get("skills").as_list()[2].as_dict();
    EXPECT_EQ(folded.get("source_path").as_string(), "skills/dup-a/SKILL.md");
    EXPECT_EQ(folded.get("alternate_source_paths"), Value(List{"skills/dup-b/SKILL.md"}));
    EXPECT_EQ(by_id["scientific-agent-skills"].get("skill_count").as_int(), 4);
    EXPECT_EQ(index.get("commit").as_string(), commits["scientific-agent-skills"]);

    const List items = audit.get("catalog_items").as_list();
    // Stays empty when no item has that source, so the checks below fail instead of passing by
    // accident.
    Dict prompt;
    for (const Value& item : items)
        if (item.get("source_id").as_string() == "ai-flavor-remover") prompt = item.as_dict();
    EXPECT_EQ(prompt.get("kind").as_string(), "prompt_skill");
    EXPECT_EQ(prompt.get("source_path").as_string(), "README.md");
    // The key is left out when nothing was folded, rather than written as an empty list.
    EXPECT_FALSE(prompt.contains("alternate_source_paths"));
    EXPECT_EQ(by_id["shuorenhua"].get("skill_count").as_int(), 0);
    EXPECT_TRUE(by_id["shuorenhua"].get("available").as_bool());
    EXPECT_EQ(by_id["nuwa-skill"].get("commit").as_string(), "");
    EXPECT_EQ(by_id["nuwa-skill"].get("skill_count").as_int(), 1);
    EXPECT_EQ(by_id["officecli"].get("error").as_string(), "not cached");
    // A source that is not cached has no license key at all, so readers must allow for its
    // absence.
    EXPECT_FALSE(by_id["officecli"].contains("license"));
    EXPECT_EQ(by_id["chatgpt-comparison-detection"].get("security").get("rating").as_string(), "high");
}

TEST_F(IndexerFixture, AnEmptyCacheGivesTwelveMissingSourcesAndNoGitRun) {
    testing_support::ScopedEnv env;
    // Points PATH at a folder that does not exist, so git cannot be found. The next test shows
    // that needing git then throws; a build that succeeds here therefore never asked for it.
    env.set("PATH", (dir / "no-programs").string());
    const auto [index, audit] = RepositoryIndexer(paths).build();
    EXPECT_EQ(audit.get("repositories").as_list().size(), 12u);
    for (const Value& r : audit.get("repositories").as_list()) {
        EXPECT_FALSE(r.get("available").as_bool());
        EXPECT_EQ(r.get("error").as_string(), "not cached");
    }
    EXPECT_TRUE(audit.get("catalog_items").as_list().empty());
    EXPECT_EQ(index.get("skill_count").as_int(), 0);
    EXPECT_EQ(index.get("commit").as_string(), "");
}

TEST_F(IndexerFixture, WithoutGitAPresentCheckoutStopsTheRunBeforeAnythingIsWritten) {
    // A plain folder is enough to make the indexer ask git for a commit. PATH is changed after the
    // folder is in place.
    checkout("humanizer", {{"SKILL.md", "x"}}, false);
    testing_support::ScopedEnv env;
    env.set("PATH", (dir / "no-programs").string());
    EXPECT_THROW(RepositoryIndexer(paths).write(), std::system_error);
    // The output folder itself must not exist: the failure comes before the first step of writing,
    // so no half-made catalog is left behind.
    EXPECT_FALSE(fs::exists(paths.program_catalogs));
}

TEST_F(IndexerFixture, ADocumentThatCannotBeReadStopsTheRun) {
    const fs::path repo = checkout("humanizer", {{"SKILL.md", "x"}}, false);
    fs::permissions(repo / "SKILL.md", fs::perms::none);
    // Root can read a file with no permission bits, and the read would succeed, so the test is
    // skipped there.
    if (::access((repo / "SKILL.md").c_str(), R_OK) == 0) GTEST_SKIP() << "running as root";
    EXPECT_THROW(RepositoryIndexer(paths).build(), fs::filesystem_error);
}

TEST_F(IndexerFixture, ASkillDocumentPastTheLimitIsSkippedAndNamedWhileTheOthersAreIndexed) {
    const fs::path folder = dir / "plain";
    write_file(folder / "a" / "SKILL.md", "---\nname: kept\n---\n");
    write_file(folder / "b" / "SKILL.md", "---\nname: at-limit\n---\n");
    write_file(folder / "c" / "SKILL.md", "---\nname: huge\n---\n");
    // Grown to exactly the limit, which is still accepted. The added bytes are zeros after the
    // front matter, so the name at the top stays readable.
    fs::resize_file(folder / "b" / "SKILL.md", MAX_SKILL_DOCUMENT_BYTES);
    // Sparse: 2 GiB on disk costs nothing, reading it whole would.
    fs::resize_file(folder / "c" / "SKILL.md", std::uintmax_t{2} << 30);
    // Kept as a named object because skipped_documents is read from it after the call.
    RepositoryIndexer indexer(paths);
    // Called directly with a commit, licence and security result made up here, so neither git nor
    // the cache layout plays a part.
    const auto items = indexer.index_repository(catalog_sources().at(0), folder, "", Dict{{"status", "unknown"}},
                                                Dict{{"rating", "low"}, {"executable_file_count", 0}});
    std::vector<std::string> ids;
    for (const Dict& item : items) ids.push_back(item.get("local_id").as_string());
    EXPECT_EQ(ids, (std::vector<std::string>{"kept", "at-limit"}));
    EXPECT_EQ(indexer.skipped_documents, (std::vector<fs::path>{folder / "c" / "SKILL.md"}));
    // Reading the same file directly throws; index_repository turns that case into an entry in
    // skipped_documents and goes on.
    EXPECT_THROW(read_skill_document(folder / "c" / "SKILL.md"), SkillDocumentTooLarge);
}

TEST(SkillIndexCommand, WithoutOutputWritesBesideTheRunningProgramAndNamesSkippedDocuments) {
    TempDir dir;
    // The program copied elsewhere, as an installation places it.
    const fs::path program = dir / "installed" / "pavo-skill-index";
    // copy_file does not create missing parent folders, so they have to exist first.
    fs::create_directories(program.parent_path());
    fs::copy_file(fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "pavo-skill-index", program);
    const fs::path cache = dir / "local" / "Pavo" / "skill-repos";
    write_file(cache / "humanizer" / "SKILL.md", "---\nname: humanizer\n---\n");
    write_file(cache / "humanizer" / "big" / "SKILL.md", "x");
    // Set to 2 GiB without writing data, well past the limit the program names in its message.
    fs::resize_file(cache / "humanizer" / "big" / "SKILL.md", std::uintmax_t{2} << 30);
    testing_support::ChildOptions options;
    options.argv = {program.string()};
    // The program finds its cache at Pavo/skill-repos under this folder.
    options.env = {{"LOCALAPPDATA", (dir / "local").string()}};
    const auto result = testing_support::run_process(options);
    // A skipped document is reported on the error stream but does not make the run fail.
    ASSERT_EQ(result.status.code, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("skipped " + (cache / "humanizer" / "big" / "SKILL.md").string() + ": larger than "),
              std::string::npos)
        << result.err;
    // The count leaves out the oversized document. The search stops at the word commit, as this
    // plain folder has no hash to compare.
    EXPECT_NE(result.out.find("humanizer: 1 skill, commit"), std::string::npos) << result.out;
    EXPECT_TRUE(fs::exists(dir / "installed" / "runtime" / "catalogs" / "skill_source_audit.json"));
    EXPECT_TRUE(fs::exists(dir / "installed" / "runtime" / "catalogs" / "scientific_skill_index.json"));
}

TEST(SkillIndexCommand, FetchesTheSourcesFromTheDaemonAndWritesTheCatalogFiles) {
    skills_testing::GitServer server;
    const std::string science =
        server.commit("K-Dense-AI/scientific-agent-skills", {{"skills/a/SKILL.md", "---\nname: alpha\n---\n"},
                                                             {"skills/b/SKILL.md", "---\nname: beta\n---\n"}});
    // These two repositories are all the daemon offers, so fetching the other sources fails.
    server.commit("blader/humanizer", {{"SKILL.md", "---\nname: humanizer\n---\n"}});
    TempDir dir;
    testing_support::ChildOptions options;
    options.argv = {(fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "pavo-skill-index").string(),
                    "--fetch",
                    "--source-base",
                    server.base_url(),
                    "--output",
                    (dir / "catalogs").string()};
    // With prompts turned off git fails at once instead of waiting for a user name or password
    // that nobody will type.
    options.env = {{"LOCALAPPDATA", (dir / "local").string()}, {"GIT_TERMINAL_PROMPT", "0"}};
    const auto result = testing_support::run_process(options);
    // Sources that could not be fetched do not change the exit code: officecli is named on both
    // streams and the run still ends with 0.
    ASSERT_EQ(result.status.code, 0) << result.out << result.err;
    // The printed hash equals the one the server committed, so the index was made from what was
    // fetched.
    EXPECT_NE(result.out.find("scientific-agent-skills: 2 skills, commit " + science), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("humanizer: 1 skill, commit "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("officecli: not cached"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("officecli: "), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_directory(dir / "local" / "Pavo" / "skill-repos" / "humanizer" / ".git"));
    const auto audit = pavo_base::parse_json(read_file(dir / "catalogs" / "skill_source_audit.json"));
    ASSERT_TRUE(audit.has_value());
    // Items of the scientific source keep their bare id, while those of another source are
    // prefixed with the source's id, as in humanizer:humanizer.
    EXPECT_EQ(ids_of(audit->get("catalog_items")), (std::vector<std::string>{"alpha", "beta", "humanizer:humanizer"}));
    EXPECT_EQ(audit->get("repositories").as_list()[0].get("repository").as_string(),
              server.base_url() + "/K-Dense-AI/scientific-agent-skills");

    // The list copies argv[0] before the assignment replaces the vector, so the program path
    // survives. An unknown option ends with code 2 and the usage text.
    options.argv = {options.argv[0], "--bogus"};
    const auto bad = testing_support::run_process(options);
    EXPECT_EQ(bad.status.code, 2);
    EXPECT_NE(bad.err.find("usage: pavo-skill-index"), std::string::npos);
}

TEST(SkillDocuments, SortedComponentByComponentWithoutLinksFoldersOrSkippedTrees) {
    TempDir dir;
    const fs::path repo = dir / "repo";
    // Covers the exact file name (skill.md in lower case is passed over), skipped folders at the
    // top and deeper down, and names that sort differently by text and by component.
    for (const char* path : {"skills/B/SKILL.md", "skills/a-b/SKILL.md", "skills/a/x/SKILL.md", "skills/a/SKILL.md",
                             "skills/a/b/SKILL.md", "skills/lower/skill.md", "node_modules/m/SKILL.md",
                             "deep/.git/SKILL.md", ".backup/SKILL.md", "outside/SKILL.md"})
        write_file(dir / (std::string(path).starts_with("outside") ? "" : "repo") / path, "x");
    // A folder bearing the document's name must not be taken for a document.
    fs::create_directories(repo / "skills" / "folder" / "SKILL.md");
    fs::create_directories(repo / "skills" / "link");
    fs::create_symlink(dir / "outside" / "SKILL.md", repo / "skills" / "link" / "SKILL.md");
    fs::create_directory_symlink(repo / "skills" / "a", repo / "skills" / "again");
    std::vector<std::string> got;
    for (const fs::path& p : RepositoryIndexer::skill_documents(repo))
        got.push_back(p.lexically_relative(repo).string());
    // Comparing whole paths as text would put a-b before a/, since '-' sorts below '/'. By
    // component, a is shorter than a-b and comes first. Inside a, the order is b, SKILL.md, x
    // because case is ignored, and B likewise follows a-b instead of leading.
    EXPECT_EQ(got, (std::vector<std::string>{"skills/a/b/SKILL.md", "skills/a/SKILL.md", "skills/a/x/SKILL.md",
                                             "skills/a-b/SKILL.md", "skills/B/SKILL.md"}));
    // This folder does not exist, and the answer is an empty list rather than an exception.
    EXPECT_TRUE(RepositoryIndexer::skill_documents(dir / "node_modules" / "pkg").empty());
}

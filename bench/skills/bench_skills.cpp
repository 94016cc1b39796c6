// The skill catalog's hot paths at their targets' sizes: the search index of
// 5,000 items (build, unchanged rebuild, query), the security scan of 500
// scripts, the tree digest of a 50 MB skill, the update check's
// same-commit road (one ls-remote) against a loopback git daemon, and indexing
// a 300-skill checkout (in process without git, and the pavo-skill-index
// program started for real, its git run included).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "pavo_runtime/skills/indexer.h"
#include "pavo_runtime/skills/search.h"
#include "pavo_runtime/skills/security.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/store_download.h"
#include "pavo_runtime/skills/store_install.h"
#include "pavo_runtime/skills/store_update.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using namespace pavo_runtime;

namespace {

std::vector<Dict> items(int n) {
    static const char* words[] = {"pdf",     "excel",    "文献", "检索",     "research",
                                  "writing", "数据分析", "图表", "citation", "review"};
    std::vector<Dict> out;
    for (int i = 0; i < n; ++i)
        out.push_back(Dict{{"id", "skill-" + std::to_string(i)},
                           {"name", std::string(words[i % 10]) + " helper " + std::to_string(i)},
                           {"description", std::string("Does ") + words[(i * 7) % 10] + " and " + words[(i * 3) % 10]},
                           {"tags", List{words[i % 10], words[(i + 1) % 10]}},
                           {"category", i % 2 ? "academic" : "office"}});
    return out;
}

void BM_SearchIndexBuild5000(benchmark::State& state) {
    const auto records = items(5000);
    for (auto _ : state) {
        skills::SkillSearchIndex index;
        index.build(records);
        benchmark::DoNotOptimize(index.size());
    }
}
BENCHMARK(BM_SearchIndexBuild5000)->Unit(benchmark::kMillisecond);

void BM_SearchIndexUnchangedRebuild5000(benchmark::State& state) {
    const auto records = items(5000);
    skills::SkillSearchIndex index;
    index.build(records);
    for (auto _ : state) index.build(records);
}
BENCHMARK(BM_SearchIndexUnchangedRebuild5000)->Unit(benchmark::kMillisecond);

// One query per run, the worst of them being the figure to hold against the target.
void BM_SearchQuery5000(benchmark::State& state) {
    static const char* queries[] = {"pdf helper", "文献检索", "citation review", "", "zzz"};
    skills::SkillSearchIndex index;
    index.build(items(5000));
    const char* query = queries[state.range(0)];
    state.SetLabel(*query ? query : "(empty)");
    for (auto _ : state) benchmark::DoNotOptimize(index.search(query).size());
}
BENCHMARK(BM_SearchQuery5000)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_SecurityScan500Scripts(benchmark::State& state) {
    testing_support::TempDir dir;
    for (int i = 0; i < 500; ++i)
        testing_support::write_file(dir / ("s" + std::to_string(i / 50)) / ("f" + std::to_string(i) + ".py"),
                                    std::string(2000, 'x') + "\nimport subprocess\nos.environ['A']\n");
    for (auto _ : state) benchmark::DoNotOptimize(skills::static_security_scan(dir.path()).size());
}
BENCHMARK(BM_SecurityScan500Scripts)->Unit(benchmark::kMillisecond);

void BM_TreeDigest50MB(benchmark::State& state) {
    testing_support::TempDir dir;
    for (int i = 0; i < 50; ++i) {
        std::ofstream out(dir / ("part" + std::to_string(i) + ".bin"), std::ios::binary);
        const std::string block(1 << 20, static_cast<char>('a' + i % 26));
        out << block;
    }
    for (auto _ : state) benchmark::DoNotOptimize(skills::skill_tree_digest(dir.path()));
}
BENCHMARK(BM_TreeDigest50MB)->Unit(benchmark::kMillisecond);

void BM_UpdateCheckSameCommit(benchmark::State& state) {
    skills_testing::GitServer server;
    server.commit("acme/skill", {{"SKILL.md", "# skill\n"}});
    testing_support::TempDir dir;
    skills::StoreSettings store;
    store.folders = {dir / "app", dir / "skills"};
    store.github = {"github.test", server.base_url() + "/"};
    const Dict skill{{"id", "skill"}, {"repo_url", "https://github.test/acme/skill"}};
    skills::download_skill(store, skill);
    for (auto _ : state) {
        const Dict result = skills::check_github_skill_update(store, skill);
        if (result.get("reason").as_string() != "same-commit") state.SkipWithError("not the same-commit road");
    }
}
BENCHMARK(BM_UpdateCheckSameCommit)->Unit(benchmark::kMillisecond);

// A skill document of the usual size: front matter, sections, commands, addresses.
std::string skill_document(int i) {
    std::string text = "---\nname: Skill " + std::to_string(i) +
                       "\ndescription: |\n  Literature review and citation checks for research papers,\n"
                       "  with statistics and figures.\nallowed-tools: Read, Grep, WebFetch\n---\n\n"
                       "# Skill " +
                       std::to_string(i) + "\n\n文献检索与数据分析，帮助整理论文引用。\n\n## Tools\n";
    for (int t = 0; t < 8; ++t) text += "- tool " + std::to_string(t) + " for PDF and DOCX parsing\n";
    text += "\n## Inputs\n- a research question\n- a bibliography\n\n## Outputs\n- a review draft\n\n## Setup\n\n"
            "```bash\npip install pyalex crossref-commons\nnpm install citation-js\n```\n\n"
            "Set OPENALEX_API_KEY; see https://openalex.org/docs and https://api.crossref.org.\n\n";
    for (int p = 0; p < 30; ++p)
        text += "Paragraph " + std::to_string(p) +
                " explains the workflow step by step, with a hypothesis, the "
                "experimental design, the statistical analysis and the peer review of the result.\n\n";
    return text;
}

// A checkout of 300 skills in 30 folders, with a licence and a few scripts.
void make_checkout(const fs::path& repo) {
    testing_support::write_file(repo / "LICENSE", "MIT License\n");
    testing_support::write_file(repo / "README.md", "# Skills\n");
    for (int i = 0; i < 300; ++i) {
        const fs::path folder = repo / ("group-" + std::to_string(i / 10)) / ("skill-" + std::to_string(i));
        testing_support::write_file(folder / "SKILL.md", skill_document(i));
        if (i % 10 == 0) testing_support::write_file(folder / "scripts" / "run.py", "import subprocess\n");
    }
}

// What the indexer does for one present checkout, the git run left out.
void BM_IndexCheckout300Skills(benchmark::State& state) {
    testing_support::TempDir dir;
    const fs::path repo = dir / "scientific-agent-skills";
    make_checkout(repo);
    const skills::RepositoryIndexer indexer(
        skills::CatalogPaths{dir / "catalogs", dir.path(), dir / "skills", dir / "state.json"});
    const skills::CatalogSource source = skills::catalog_sources().front();
    for (auto _ : state) {
        const auto license = skills::detect_license(repo);
        const auto security = skills::static_security_scan(repo);
        const auto items = indexer.index_repository(source, repo, "", license, security);
        if (items.size() != 300) state.SkipWithError("not 300 items");
    }
}
BENCHMARK(BM_IndexCheckout300Skills)->Unit(benchmark::kMillisecond);

// The whole command as a user runs it on a cache holding that checkout: a real
// process start, git's rev-parse included, both files written.
void BM_IndexCommandProcess300Skills(benchmark::State& state) {
    testing_support::TempDir dir;
    make_checkout(dir / "local" / "Pavo" / "skill-repos" / "scientific-agent-skills");
    testing_support::ChildOptions options;
    options.argv = {SKILL_INDEX_PROGRAM, "--output", (dir / "catalogs").string()};
    options.env = {{"LOCALAPPDATA", (dir / "local").string()}};
    for (auto _ : state) {
        const auto result = testing_support::run_process(options);
        if (result.status.code != 0) state.SkipWithError(result.err.c_str());
    }
}
BENCHMARK(BM_IndexCommandProcess300Skills)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

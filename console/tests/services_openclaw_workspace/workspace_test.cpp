/*
 * Exercises the OpenClaw workspace functions on real files below a test home, covering workspace
 * files, daily memory files, search and opening the folder. The functions take names and not
 * paths, so the tests lay out files, folders and symbolic links first and then check the returned
 * value or the exact error text. Reads return a result around an optional, which keeps a missing
 * file apart from a refused one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "console/tests/common/live_home.h"
#include "services/openclaw_workspace/workspace.h"
#include "testing/temp_env.h"

namespace ws = brindle::services::openclaw_workspace;
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

class Workspace : public LiveHome {
protected:
    // Only computes a path. The folder stays absent until a test or the code under test creates
    // it, and some tests rely on that.
    fs::path dir() const { return home() / ".openclaw" / "workspace"; }
    fs::path memory() const { return dir() / "memory"; }
};

// Repeats a whole string, not a byte: repeat("é", 120) is 120 characters but 240 bytes in UTF-8,
// which lets a test tell the two counts apart.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

} // namespace

TEST_F(Workspace, FileNamesAreCheckedExactly) {
    // The comparison is case-sensitive, so the lower-case spelling of an accepted name is refused.
    EXPECT_EQ(ws::read_workspace_file("agents.md").error(), "Invalid workspace filename: agents.md");
    EXPECT_EQ(ws::write_workspace_file("../AGENTS.md", "x").error(), "Invalid workspace filename: ../AGENTS.md");
    EXPECT_EQ(ws::read_daily_memory_file("2025-1-02.md").error(), "Invalid daily memory filename: 2025-1-02.md");
    EXPECT_EQ(ws::delete_daily_memory_file("../x.md").error(), "Invalid daily memory filename: ../x.md");
    // The check covers the shape and not the calendar: month 13 and day 45 pass, and so do digits
    // of another script. The extension must be lower case and nothing may stand before or after
    // the pattern.
    struct {
        const char* name;
        bool ok;
    } names[] = {{"2025-13-45.md", true},  {"2025-01-02.md", true},      {"٢٠٢٥-٠١-٠٢.md", true},
                 {"2025-01-02.MD", false}, {"2025-01-02.md.bak", false}, {"x2025-01-02.md", false}};
    for (const auto& n : names) EXPECT_EQ(ws::is_daily_memory_filename(n.name), n.ok) << n.name;
}

TEST_F(Workspace, WorkspaceFilesAreWrittenReadAndReportedMissing) {
    auto missing = ws::read_workspace_file("SOUL.md");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    EXPECT_FALSE(*ws::workspace_file_exists("SOUL.md"));
    ASSERT_TRUE(ws::write_workspace_file("SOUL.md", "be kind\n"));
    EXPECT_EQ(read_file(dir() / "SOUL.md"), "be kind\n");
    // The first star unwraps the result, the second the optional that is empty for a missing file.
    EXPECT_EQ(**ws::read_workspace_file("SOUL.md"), "be kind\n");
    EXPECT_TRUE(*ws::workspace_file_exists("SOUL.md"));
}

TEST_F(Workspace, SymbolicLinksAreNeverFollowed) {
    // The target really exists and has content, so following the link would return "secret"
    // instead of an error.
    fs::path outside = home() / "outside";
    write_file(outside / "AGENTS.md", "secret");
    // A linked file is refused for reading and does not count as existing.
    write_file(dir() / "USER.md", "x");
    fs::create_symlink(outside / "AGENTS.md", dir() / "AGENTS.md");
    EXPECT_EQ(ws::read_workspace_file("AGENTS.md").error(),
              "Refusing to read workspace file symlink: " + (dir() / "AGENTS.md").string());
    EXPECT_FALSE(*ws::workspace_file_exists("AGENTS.md"));

    // A linked memory folder is refused for everything inside it.
    fs::create_directories(outside / "mem");
    fs::create_symlink(outside / "mem", memory());
    const std::string refused = "Refusing to use symlinked daily memory directory: " + memory().string();
    EXPECT_EQ(ws::list_daily_memory_files().error(), refused);
    EXPECT_EQ(ws::write_daily_memory_file("2025-01-01.md", "x").error(), refused);
    // Looks at the link's target to show that the refused write left nothing behind there.
    EXPECT_FALSE(fs::exists(outside / "mem" / "2025-01-01.md"));

    // A linked workspace folder is refused for workspace and memory alike.
    fs::remove_all(dir());
    // remove_all deletes links without entering them, so the outside folder still holds AGENTS.md.
    // The new link would make that file readable under the workspace path.
    fs::create_symlink(outside, dir());
    const std::string ws_refused = "Refusing to use symlinked workspace directory: " + dir().string();
    EXPECT_EQ(ws::read_workspace_file("AGENTS.md").error(), ws_refused);
    EXPECT_EQ(ws::search_daily_memory("x").error(), ws_refused);
    EXPECT_EQ(ws::open_workspace_directory("").error(), ws_refused);
}

TEST_F(Workspace, DeletingRemovesALinkNotItsTargetAndMissingFilesAreFine) {
    write_file(home() / "target.md", "keep");
    fs::create_directories(memory());
    fs::create_symlink(home() / "target.md", memory() / "2025-01-01.md");
    ASSERT_TRUE(ws::delete_daily_memory_file("2025-01-01.md"));
    // is_symlink looks at the directory entry itself, whereas exists would follow the link to its
    // target.
    EXPECT_FALSE(fs::is_symlink(memory() / "2025-01-01.md"));
    EXPECT_EQ(read_file(home() / "target.md"), "keep");
    EXPECT_TRUE(ws::delete_daily_memory_file("2030-01-01.md"));
}

TEST_F(Workspace, ListingSkipsForeignEntriesAndPreviewsAtMost120Characters) {
    EXPECT_TRUE(ws::list_daily_memory_files()->empty()); // no folder yet
    // Exactly 120 characters, so the preview is complete and has no dots. The file below has 121
    // and is cut to 120 plus "...".
    write_file(memory() / "2025-01-01.md", repeat("é", 120));
    write_file(memory() / "2025-01-03.md", repeat("a", 121));
    write_file(memory() / "2025-1-02.md", "ignored");
    write_file(memory() / "notes.txt", "ignored");
    // A folder and a link with valid names are skipped too, so two of the six entries remain.
    fs::create_directories(memory() / "2025-01-04.md");
    fs::create_symlink(memory() / "2025-01-01.md", memory() / "2025-01-05.md");
    auto list = ws::list_daily_memory_files();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].filename, "2025-01-03.md");
    EXPECT_EQ((*list)[0].date, "2025-01-03");
    EXPECT_EQ((*list)[0].preview, repeat("a", 120) + "...");
    EXPECT_EQ((*list)[0].size_bytes, 121u);
    EXPECT_GT((*list)[0].modified_at, 0u);
    EXPECT_EQ((*list)[1].preview, repeat("é", 120));
}

TEST_F(Workspace, SearchCountsMatchesCaseInsensitivelyAndCutsSnippets) {
    write_file(memory() / "2025-01-01.md", "aaaa");
    // The snippet keeps up to 40 characters on each side of the first match. Here the 10 before it
    // reach the start, so no dots lead; of the 187 after it, 40 stay and dots follow.
    write_file(memory() / "2025-02-01.md", repeat("x", 10) + "Foo" + repeat("y", 187));
    // With 50 characters before the match, 40 are kept behind leading dots. Only 13 follow the
    // first match, so the end is not cut.
    write_file(memory() / "2025-03-01.md", repeat("z", 50) + "FOO and foo" + repeat("w", 5));
    write_file(memory() / "2024-12-31.md", "nothing here");

    auto aa = ws::search_daily_memory("aa");
    ASSERT_TRUE(aa);
    ASSERT_EQ(aa->size(), 1u);
    // Matches do not overlap: in "aaaa" they start at 0 and 2, which gives two and not three.
    EXPECT_EQ((*aa)[0].match_count, 2u);

    auto foo = ws::search_daily_memory("  Foo ");
    ASSERT_TRUE(foo);
    ASSERT_EQ(foo->size(), 2u);
    EXPECT_EQ((*foo)[0].filename, "2025-03-01.md"); // newest first
    EXPECT_EQ((*foo)[0].match_count, 2u);
    EXPECT_EQ(*(*foo)[0].snippet, "..." + repeat("z", 40) + "FOO and foo" + repeat("w", 5));
    EXPECT_EQ(*(*foo)[1].snippet, repeat("x", 10) + "Foo" + repeat("y", 40) + "...");

    // A date-only match lists the file with its preview and no count.
    auto month = ws::search_daily_memory("2024-12");
    ASSERT_TRUE(month);
    ASSERT_EQ(month->size(), 1u);
    EXPECT_EQ((*month)[0].match_count, 0u);
    EXPECT_EQ(*(*month)[0].snippet, "nothing here");

    // A blank query finds nothing; it does not list every file.
    EXPECT_TRUE(ws::search_daily_memory("   ")->empty());
}

TEST_F(Workspace, SearchMapsMatchesBackThroughCharactersThatLowerCaseLonger) {
    // "İ" lower-cases to two characters; the snippet still cuts at whole characters.
    write_file(memory() / "2025-01-01.md", "İstanbul trip");
    // The match starts at character 9 of the original but at character 10 of the lower-cased text,
    // so an offset taken from the latter must be mapped back before cutting.
    auto r = ws::search_daily_memory("trip");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(*(*r)[0].snippet, "İstanbul trip");
}

TEST_F(Workspace, OpeningCreatesTheFolderWithoutAFileManagerInTests) {
    // Set before the call so that opening is limited to what the test can observe, the creation of
    // the folder.
    env_.set("BRINDLE_TEST_DISABLE_OPEN", "1");
    ASSERT_TRUE(ws::open_workspace_directory("memory"));
    EXPECT_TRUE(fs::is_directory(memory()));
}

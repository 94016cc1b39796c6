#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>

#include "services/skill/skills_archive.h"
#include "testing/temp_env.h"
#include "zip_builder.h"

namespace archive = brindle::services::skill::archive;
namespace fs = std::filesystem;
using skill_test::make_zip;
using testing_support::read_file;
using testing_support::write_file;

namespace {

std::vector<std::string> entry_names(const fs::path& zip_path) {
    int err = 0;
    zip_t* z = zip_open(zip_path.c_str(), ZIP_RDONLY, &err);
    std::vector<std::string> out;
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) out.push_back(zip_get_name(z, i, 0));
    zip_discard(z);
    return out;
}

TEST(SkillsArchive, ArchiveIsStableAndLeavesOutHiddenNamesAndOutsideLinks) {
    testing_support::TempDir dir;
    fs::path skills = dir.path() / "skills";
    write_file(skills / "pdf" / "SKILL.md", "pdf");
    write_file(skills / "a.txt", "a");
    write_file(skills / ".hidden" / "x", "x");
    write_file(skills / ".dotfile", "x");
    write_file(dir.path() / "outside" / "secret", "s");
    fs::create_directory_symlink(dir.path() / "outside", skills / "out-link");
    fs::create_directory_symlink(skills / "pdf", skills / "z-pdf-link");
    ASSERT_TRUE(archive::archive_skills_dir(skills, dir.path() / "one.zip"));
    ASSERT_TRUE(archive::archive_skills_dir(skills, dir.path() / "two.zip"));
    EXPECT_EQ(read_file(dir.path() / "one.zip"), read_file(dir.path() / "two.zip"));
    EXPECT_EQ(entry_names(dir.path() / "one.zip"), (std::vector<std::string>{"a.txt", "pdf/", "pdf/SKILL.md"}));

    fs::path restored = dir.path() / "restored";
    ASSERT_TRUE(archive::extract_skills_zip(dir.path() / "one.zip", restored));
    EXPECT_EQ(read_file(restored / "pdf" / "SKILL.md"), "pdf");
    EXPECT_FALSE(fs::exists(restored / ".hidden"));
}

// The archive is written as it is finished: a place it cannot be written to
// is the failure to write skills.zip.
TEST(SkillsArchive, AnArchiveThatCannotBeWrittenSaysSo) {
    testing_support::TempDir dir;
    fs::path skills = dir.path() / "skills";
    write_file(skills / "pdf" / "SKILL.md", "pdf");
    auto r = archive::archive_skills_dir(skills, dir.path() / "no-such-folder" / "skills.zip");
    ASSERT_FALSE(r);
    const std::string text = r.error().to_string();
    EXPECT_TRUE(text.starts_with("写入 skills.zip 失败: ")) << text;
    EXPECT_NE(text.find("(Failed to write skills.zip: "), std::string::npos) << text;
}

TEST(SkillsArchive, ExtractionPassesOverEscapingNamesAndLinks) {
    testing_support::TempDir dir;
    write_file(
        dir.path() / "s.zip",
        make_zip({{"../up.txt", "evil"}, {"/abs.txt", "evil"}, {"link", "/tmp", true}, {"ok/file.txt", "fine"}}));
    fs::path target = dir.path() / "t";
    ASSERT_TRUE(archive::extract_skills_zip(dir.path() / "s.zip", target));
    EXPECT_EQ(read_file(target / "ok" / "file.txt"), "fine");
    EXPECT_FALSE(fs::exists(dir.path() / "up.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "link")));
}

TEST(SkillsArchive, MoreThanTenThousandEntriesAreRefusedBeforeExtracting) {
    testing_support::TempDir dir;
    for (std::size_t n : {archive::kMaxEntries, archive::kMaxEntries + 1}) {
        std::vector<skill_test::ZipEntry> entries;
        for (std::size_t i = 0; i < n; ++i) entries.push_back({"d" + std::to_string(i) + "/", ""});
        fs::path zip = dir.path() / ("n" + std::to_string(n) + ".zip");
        write_file(zip, make_zip(entries));
        fs::path target = dir.path() / ("t" + std::to_string(n));
        auto r = archive::extract_skills_zip(zip, target);
        if (n == archive::kMaxEntries) {
            EXPECT_TRUE(r);
        } else {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().to_string().find("too many entries (10001)"), std::string::npos);
            EXPECT_FALSE(fs::exists(target));
        }
    }
}

TEST(SkillsArchive, ReplacingTheSkillsFolderKeepsNoAsideCopy) {
    testing_support::TempDir dir;
    fs::path skills = dir.path() / "skills";
    write_file(skills / "old" / "SKILL.md", "old");
    write_file(dir.path() / "new" / "fresh" / "SKILL.md", "new");
    ASSERT_TRUE(archive::replace_skills_dir(skills, dir.path() / "new"));
    EXPECT_EQ(read_file(skills / "fresh" / "SKILL.md"), "new");
    EXPECT_FALSE(fs::exists(skills / "old"));
    EXPECT_FALSE(fs::exists(dir.path() / "skills.bak"));
}

} // namespace

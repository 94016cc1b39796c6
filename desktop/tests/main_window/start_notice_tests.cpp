// The words of a start that could not go on before its window: each names
// the file in the way and what to do, in Chinese, whatever the system said.
#include "pavo_app/main_window/start_notice.h"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "pavo_base/file_error.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_app::main_window::start_failure_words;

namespace {

fs::filesystem_error failed(const fs::path& path, int err) {
    return {"cannot create directories", path, std::error_code(err, std::generic_category())};
}

} // namespace

TEST(StartNotice, SaysWhatStandsInTheWayNamingTheFile) {
    testing_support::TempDir dir;
    const fs::path updates = dir.path() / "Pavo" / "updates";
    fs::create_directories(updates.parent_path());
    fs::create_symlink(dir.path() / "gone", updates);
    struct Case {
        fs::filesystem_error error;
        std::string names, says;
    };
    const Case cases[] = {
        {failed(dir.path() / "a", EROFS), dir.path() / "a", "只读"},
        {failed(dir.path() / "a", EACCES), dir.path() / "a", "没有权限"},
        {failed(dir.path() / "a", ENOTDIR), dir.path() / "a", "有一个文件"},
        {failed(updates / "stage", EEXIST), updates, "符号链接"},
        {failed(dir.path() / "a", ELOOP), dir.path() / "a", "循环"},
        {failed(dir.path() / "a", ENOSPC), dir.path() / "a", "磁盘空间已满"},
        {failed(dir.path() / "a", EIO), dir.path() / "a", "EIO"},
    };
    for (const Case& c : cases) {
        const std::string words = start_failure_words(c.error);
        SCOPED_TRACE(words);
        EXPECT_TRUE(words.starts_with("Pavo 无法启动："));
        EXPECT_NE(words.find(c.names), std::string::npos);
        EXPECT_NE(words.find(c.says), std::string::npos);
        EXPECT_EQ(words.find("cannot create"), std::string::npos) << "the system's own words";
    }
    // The file layer's words are its own, already in Chinese.
    const pavo_base::FileError layer(pavo_base::FileProblem::not_a_file, pavo_base::FileAccess::read,
                                     dir.path() / "device.json", std::error_code(EISDIR, std::generic_category()));
    EXPECT_EQ(start_failure_words(layer), "Pavo 无法启动：" + std::string(layer.what()));
}

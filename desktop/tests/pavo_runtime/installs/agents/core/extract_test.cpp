// The installs' extraction: the one extractor's refusals reach the installs
// as InstallError with the installs' texts (the rules themselves are tested
// with the extractor).
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "pavo_runtime/installs/agents/archive_extract.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "testing/temp_env.h"
#include "tests/support/runtime_failure.h"

namespace dm = pavo_runtime::installs::agents;
namespace fs = std::filesystem;

namespace {

// A .tar.xz of symbolic links (name -> target), or of nothing.
void write_links(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& links) {
    archive* a = archive_write_new();
    archive_write_add_filter_xz(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, path.c_str());
    for (const auto& [name, target] : links) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        archive_entry_set_symlink(e, target.c_str());
        archive_write_header(a, e);
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::string refusal(const std::function<void()>& f) {
    return test_support::failure_text<dm::InstallError>(f);
}

TEST(InstallsExtract, PythonArchivesRefuseEveryLinkAndEmptinessAsInstallErrors) {
    testing_support::TempDir dir;
    const auto& m = dm::python_archive_messages();
    const fs::path tar = dir / "p.tar.xz";
    write_links(tar, {{"python/bin/python3", "python3.11"}});
    EXPECT_EQ(refusal([&] { dm::safe_extract_tar(tar, dir / "out", m); }), "Python 运行时压缩包包含链接，已拒绝解压。");
    write_links(tar, {});
    EXPECT_EQ(refusal([&] { dm::safe_extract_tar(tar, dir / "out", m); }), "Python 运行时压缩包为空。");
    testing_support::write_file(dir / "bad.zip", "not a zip");
    EXPECT_TRUE(refusal([&] { dm::safe_extract_zip(dir / "bad.zip", dir / "out"); }).starts_with("无法打开压缩包："));
}

} // namespace

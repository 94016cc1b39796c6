// Safe extraction of hostile and ordinary archives: nothing is written before
// every member passed, links stay inside, limits hold.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "pavo_runtime/installs/archive_extract.h"
#include "pavo_runtime/installs/install_layout.h"
#include "testing/temp_env.h"
#include "tests/support/runtime_failure.h"

namespace dm = pavo_agent_download_manager;
namespace fs = std::filesystem;

namespace {

struct Member {
    std::string name;
    std::string data;
    char kind = 'f'; // f file, d folder, l symbolic link (data = target), h hard link (data = target)
    int mode = 0644;
    long long declared = -1;
};

void write_tar(const fs::path& path, const std::vector<Member>& members) {
    archive* a = archive_write_new();
    archive_write_add_filter_xz(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, path.c_str());
    for (const Member& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_perm(e, static_cast<mode_t>(m.mode));
        if (m.kind == 'd') {
            archive_entry_set_filetype(e, AE_IFDIR);
        } else if (m.kind == 'l') {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, m.data.c_str());
        } else if (m.kind == 'h') {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, m.data.c_str());
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_size(e, m.declared >= 0 ? m.declared : static_cast<la_int64_t>(m.data.size()));
        }
        archive_write_header(a, e);
        if (m.kind == 'f' && m.declared < 0) archive_write_data(a, m.data.data(), m.data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

void write_zip(const fs::path& path, const std::vector<Member>& members) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const Member& m : members) {
        if (m.kind == 'd') {
            zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_RAW);
            continue;
        }
        zip_source_t* src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
        const zip_int64_t i = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_RAW);
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>((S_IFREG | m.mode) << 16));
    }
    zip_close(z);
}

std::string refusal(const std::function<void()>& f) {
    return test_support::failure_text<dm::InstallError>(f);
}

class SafeExtract : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    fs::path dest() const { return dir.path() / "out"; }
    bool untouched() const { return fs::is_directory(dest()) && fs::is_empty(dest()); }
};

TEST_F(SafeExtract, NodeLikeArchiveKeepsExecutablesAndInsideLinks) {
    const fs::path tar = dir / "node.tar.xz";
    write_tar(tar, {{"node-v1/", "", 'd', 0755},
                    {"node-v1/bin/node", "#!/bin/sh\n", 'f', 06777},
                    {"node-v1/lib/npm-cli.js", "js", 'f', 0644},
                    {"node-v1/bin/npm", "../lib/npm-cli.js", 'l'},
                    {"a/../b.txt", "b"}});
    dm::safe_extract_tar(tar, dest());
    const auto node = fs::status(dest() / "node-v1" / "bin" / "node").permissions();
    EXPECT_NE(node & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(node & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::others_write), fs::perms::none);
    EXPECT_TRUE(fs::is_symlink(dest() / "node-v1" / "bin" / "npm"));
    EXPECT_EQ(testing_support::read_file(dest() / "node-v1" / "bin" / "npm"), "js");
    EXPECT_TRUE(fs::exists(dest() / "b.txt"));
}

TEST_F(SafeExtract, HostileTarsAreRefusedBeforeAnythingIsWritten) {
    const std::string path = dm::general_archive_messages().unsafe_path;
    const std::string link = dm::general_archive_messages().link;
    const std::string big = dm::general_archive_messages().too_large;
    const std::vector<std::tuple<std::string, std::vector<Member>, std::string>> cases{
        {"dot-dot", {{"ok.txt", "1"}, {"../evil", "x"}}, path},
        {"deep dot-dot", {{"a/../../evil", "x"}}, path},
        {"backslashes", {{"a\\..\\..\\evil", "x"}}, path},
        {"absolute", {{"/tmp/evil", "x"}}, path},
        {"link out", {{"ok", "1"}, {"l", "../../etc", 'l'}}, link},
        {"absolute link", {{"l", "/etc/passwd", 'l'}}, link},
        {"hard link", {{"a", "1"}, {"b", "a", 'h'}}, link},
        {"through a link", {{"l", "sub", 'l'}, {"l/x", "1"}}, path},
        {"oversized", {{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}}, big},
        {"too many members", {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}}, big},
    };
    for (const auto& [name, members, message] : cases) {
        const fs::path tar = dir / (name + ".tar.xz");
        write_tar(tar, members);
        fs::remove_all(dest());
        const dm::ExtractLimits limits{1000, 3};
        EXPECT_EQ(refusal([&] { dm::safe_extract_tar(tar, dest(), dm::general_archive_messages(), limits); }), message)
            << name;
        EXPECT_TRUE(untouched()) << name;
    }
}

TEST_F(SafeExtract, PythonArchivesRefuseEveryLinkAndEmptiness) {
    const auto& m = dm::python_archive_messages();
    const fs::path tar = dir / "p.tar.xz";
    write_tar(tar, {{"python/bin/python3", "python3.11", 'l'}});
    EXPECT_EQ(refusal([&] { dm::safe_extract_tar(tar, dest(), m); }), "Python 运行时压缩包包含链接，已拒绝解压。");
    write_tar(tar, {});
    EXPECT_EQ(refusal([&] { dm::safe_extract_tar(tar, dest(), m); }), "Python 运行时压缩包为空。");
}

TEST_F(SafeExtract, ZipArchives) {
    const fs::path zip = dir / "a.zip";
    write_zip(zip, {{"top/", "", 'd'}, {"top/run", "#!/bin/sh\n", 'f', 0755}, {"./", "", 'd'}});
    dm::safe_extract_zip(zip, dest());
    EXPECT_NE(fs::status(dest() / "top" / "run").permissions() & fs::perms::owner_exec, fs::perms::none);
    for (const std::string bad : {"../evil", "a/../../evil", "/abs", "..\\evil", "C:/evil"}) {
        write_zip(zip, {{"fine", "1"}, {bad, "x"}});
        fs::remove_all(dest());
        EXPECT_EQ(refusal([&] { dm::safe_extract_zip(zip, dest()); }), "压缩包包含不安全路径，已拒绝解压。") << bad;
        EXPECT_TRUE(untouched()) << bad;
    }
    // An empty archive is its end record alone (libzip writes no file for it).
    testing_support::write_file(zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    fs::remove_all(dest());
    dm::safe_extract_zip(zip, dest()); // an empty ZIP is fine
    EXPECT_TRUE(untouched());
}

TEST_F(SafeExtract, ContainmentFollowsExistingLinks) {
    fs::create_directories(dest());
    fs::create_directory_symlink("/tmp", dest() / "escape");
    const fs::path root = fs::weakly_canonical(dest());
    EXPECT_FALSE(dm::member_inside(root, "escape/x"));
    EXPECT_TRUE(dm::member_inside(root, "./"));
    EXPECT_TRUE(dm::member_inside(root, "a/../b"));
}

} // namespace

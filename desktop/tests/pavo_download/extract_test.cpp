// The one extractor against hostile and ordinary archives: nothing is written
// before every member passed, links stay inside, devices and hard links are
// refused, limits hold (announced sizes, sparse members and inflation).
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <zip.h>

#include "pavo_download/extract.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"
#include "tests/support/runtime_failure.h"

namespace dm = pavo_download;
namespace fs = std::filesystem;

namespace {

// One entry for write_tar or write_zip. Write_zip knows only folders and regular files: kinds
// other than d are stored as files.
struct Member {
    std::string name;
    std::string data;
    // f file, d folder, l symbolic link (data = target), h hard link (data = target), c character device
    char kind = 'f';
    int mode = 0644;
    // Negative means the header announces the real size of data. With zero or more the header
    // announces this number instead, and write_tar writes no content for the member.
    long long declared = -1;
};

// Builds the archive with libarchive directly, so names, modes and types that the extractor must
// refuse go in as given. Compression is xz unless gzip is asked for.
void write_tar(const fs::path& path, const std::vector<Member>& members, bool gzip = false) {
    archive* a = archive_write_new();
    if (gzip) archive_write_add_filter_gzip(a);
    else archive_write_add_filter_xz(a);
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
        } else if (m.kind == 'c') {
            archive_entry_set_filetype(e, AE_IFCHR);
            archive_entry_set_rdev(e, makedev(1, 3));
        } else if (m.kind == 'h') {
            // A tar hard link is a regular entry that names an earlier member and has no content,
            // so neither size nor data is set.
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, m.data.c_str());
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_size(e, m.declared >= 0 ? m.declared : static_cast<la_int64_t>(m.data.size()));
        }
        // The header has to come before the content. Links and devices are complete with it; only
        // regular files have bytes to follow.
        archive_write_header(a, e);
        if (m.kind == 'f' && m.declared < 0) archive_write_data(a, m.data.data(), m.data.size());
        archive_entry_free(e);
    }
    // Closing writes the end of the archive and flushes the compressor, so the file is complete
    // only after this.
    archive_write_close(a);
    archive_write_free(a);
}

void write_zip(const fs::path& path, const std::vector<Member>& members) {
    int err = 0;
    // Truncating lets a test write several archives to one path without members of the last one
    // staying behind.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const Member& m : members) {
        if (m.kind == 'd') {
            // The raw flag stores the name's bytes as they are, so a hostile name reaches the
            // extractor unchanged.
            zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_RAW);
            continue;
        }
        // The 0 tells libzip not to free the buffer. It is not copied either: libzip reads it
        // during zip_close, so members must live until then.
        zip_source_t* src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
        const zip_int64_t i = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_RAW);
        // On Unix the file's type and mode sit in the upper 16 bits of the external attributes, so
        // 0755 is stored as 0100755 shifted left by 16.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>((S_IFREG | m.mode) << 16));
    }
    zip_close(z);
}

std::string refusal(const std::function<void()>& f) {
    return test_support::failure_text<dm::ArchiveError>(f);
}

// GoogleTest builds a new fixture for each test, so each one has a temporary folder of its own.
class SafeExtract : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    fs::path dest() const { return dir.path() / "out"; }
    // Asks for a destination that exists and is empty: a refused archive may leave the folder
    // itself but nothing in it.
    bool untouched() const { return fs::is_directory(dest()) && fs::is_empty(dest()); }
};

TEST_F(SafeExtract, NodeLikeArchiveKeepsExecutablesAndInsideLinks) {
    const fs::path tar = dir / "node.tar.xz";
    // Mode 06777 has set-uid, set-gid and write for others, all of which must go while execution
    // by the owner stays. The npm link climbs out of bin but ends in node-v1/lib, inside the root.
    // The name a/../b.txt folds to b.txt and is accepted here, whereas ZipAdapter refuses a name
    // with dot-dot.
    write_tar(tar, {{"node-v1/", "", 'd', 0755},
                    {"node-v1/bin/node", "#!/bin/sh\n", 'f', 06777},
                    {"node-v1/lib/npm-cli.js", "js", 'f', 0644},
                    {"node-v1/bin/npm", "../lib/npm-cli.js", 'l'},
                    {"a/../b.txt", "b"}});
    dm::extract_tar(tar, dest());
    const auto node = fs::status(dest() / "node-v1" / "bin" / "node").permissions();
    EXPECT_NE(node & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(node & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::others_write), fs::perms::none);
    EXPECT_TRUE(fs::is_symlink(dest() / "node-v1" / "bin" / "npm"));
    // Read through the link, so its target has to be right as well as its type.
    EXPECT_EQ(testing_support::read_file(dest() / "node-v1" / "bin" / "npm"), "js");
    EXPECT_TRUE(fs::exists(dest() / "b.txt"));
}

TEST_F(SafeExtract, HostileTarsAreRefusedBeforeAnythingIsWritten) {
    const std::string path = dm::general_archive_messages().unsafe_path;
    const std::string link = dm::general_archive_messages().link;
    const std::string big = dm::general_archive_messages().too_large;
    // Where a good member comes first, writing it before the bad one was seen would show in the
    // destination. In a/../../evil the first dot-dot cancels a and the second leaves the root. The
    // link l to sub is fine by itself; what is refused is the member placed beneath it. The last
    // two pass the limits set below: 600 + 600 bytes against 1000, and four members against three.
    const std::vector<std::tuple<std::string, std::vector<Member>, std::string>> cases{
        {"dot-dot", {{"ok.txt", "1"}, {"../evil", "x"}}, path},
        {"deep dot-dot", {{"a/../../evil", "x"}}, path},
        {"backslashes", {{"a\\..\\..\\evil", "x"}}, path},
        {"absolute", {{"/tmp/evil", "x"}}, path},
        {"link out", {{"ok", "1"}, {"l", "../../etc", 'l'}}, link},
        {"absolute link", {{"l", "/etc/passwd", 'l'}}, link},
        {"hard link", {{"a", "1"}, {"b", "a", 'h'}}, link},
        {"device", {{"ok", "1"}, {"null", "", 'c'}}, path},
        {"through a link", {{"l", "sub", 'l'}, {"l/x", "1"}}, path},
        {"oversized", {{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}}, big},
        {"too many members", {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}}, big},
    };
    for (const auto& [name, members, message] : cases) {
        const fs::path tar = dir / (name + ".tar.xz");
        write_tar(tar, members);
        // Each case starts without a destination, so the emptiness checked below is the result of
        // this extraction alone.
        fs::remove_all(dest());
        const dm::ExtractLimits limits{1000, 3};
        EXPECT_EQ(refusal([&] { dm::extract_tar(tar, dest(), dm::general_archive_messages(), limits); }), message)
            << name;
        EXPECT_TRUE(untouched()) << name;
    }
}

TEST_F(SafeExtract, ZipArchives) {
    const fs::path zip = dir / "a.zip";
    // The entry "./" stands for the destination itself and must not count as an unsafe path.
    write_zip(zip, {{"top/", "", 'd'}, {"top/run", "#!/bin/sh\n", 'f', 0755}, {"./", "", 'd'}});
    dm::extract_zip(zip, dest());
    EXPECT_NE(fs::status(dest() / "top" / "run").permissions() & fs::perms::owner_exec, fs::perms::none);
    // Backslashes separate parts just as slashes do, and a drive prefix is refused on this
    // platform too.
    for (const std::string bad : {"../evil", "a/../../evil", "/abs", "..\\evil", "C:/evil"}) {
        write_zip(zip, {{"fine", "1"}, {bad, "x"}});
        fs::remove_all(dest());
        EXPECT_EQ(refusal([&] { dm::extract_zip(zip, dest()); }), "压缩包包含不安全路径，已拒绝解压。") << bad;
        EXPECT_TRUE(untouched()) << bad;
    }
    // An empty archive is its end record alone (libzip writes no file for it).
    testing_support::write_file(zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    fs::remove_all(dest());
    dm::extract_zip(zip, dest()); // an empty ZIP is fine
    EXPECT_TRUE(untouched());
}

TEST_F(SafeExtract, SparseMembersAndInflationAreBoundedByTheBytesTheyWouldWrite) {
    // A sparse 10 GiB member takes a few KiB of tar: refused by the size it announces.
    const fs::path sparse = dir / "sparse";
    testing_support::write_file(sparse, "");
    // Growing the file leaves a hole, so it has a size of 10 GiB while taking almost no disk
    // space.
    fs::resize_file(sparse, std::uintmax_t{10} << 30);
    const fs::path tar = dir / "sparse.tar";
    const auto made = testing_support::run_process(
        {.argv = {"tar", "--sparse", "-C", dir.path().string(), "-cf", tar.string(), "sparse"}});
    ASSERT_EQ(made.status.code, 0) << made.err;
    // Confirms that tar stored the hole as a hole; a full copy would not test the announced size
    // against a small archive.
    ASSERT_LT(fs::file_size(tar), std::uintmax_t{1} << 20);
    // No limits are passed, so it is the default bound on size that 10 GiB exceeds.
    EXPECT_EQ(refusal([&] { dm::extract_tar(tar, dest()); }), dm::general_archive_messages().too_large);
    EXPECT_TRUE(untouched());

    // A member whose header understates it: gzip inflates past the bound.
    const fs::path bomb = dir / "bomb.tar.gz";
    write_tar(bomb, {{"zeros", std::string(8 << 20, '\0')}}, /*gzip=*/true);
    ASSERT_LT(fs::file_size(bomb), std::uintmax_t{1} << 20);
    fs::remove_all(dest());
    // The bound is 1 MiB of output against 8 MiB of zeros, while the count of 10 stays out of
    // reach, so only the size can refuse.
    const dm::ExtractLimits small{1 << 20, 10};
    EXPECT_EQ(refusal([&] { dm::extract_tar(bomb, dest(), dm::general_archive_messages(), small); }),
              dm::general_archive_messages().too_large);
    EXPECT_TRUE(untouched());
    // Inflation goes through a temporary file beside the archive, named after it, and a refusal
    // has to remove that file as well.
    EXPECT_FALSE(fs::exists(dir / "bomb.tar.gz.tar.tmp")) << "the inflated copy goes";

    // A ZIP bomb: announced sizes past the bound are refused before writing.
    const fs::path zip = dir / "bomb.zip";
    write_zip(zip, {{"zeros", std::string(8 << 20, '\0')}});
    ASSERT_LT(fs::file_size(zip), std::uintmax_t{1} << 20);
    fs::remove_all(dest());
    EXPECT_EQ(refusal([&] { dm::extract_zip(zip, dest(), dm::general_archive_messages(), small); }),
              dm::general_archive_messages().too_large);
    EXPECT_TRUE(untouched());
}

TEST_F(SafeExtract, ZipLinkEntriesAndOutsideNamesCanCarryTheCallersOwnTexts) {
    // A copy of the general texts, changed for this test only.
    dm::ArchiveMessages messages = dm::general_archive_messages();
    messages.zip_links_refused = true;
    // Called with the resolved place of the member and the resolved root, and its text replaces
    // the general message for unsafe paths.
    messages.outside = [](const fs::path& place, const fs::path& root) {
        return place.string() + " not in " + root.string();
    };
    const fs::path zip = dir / "l.zip";
    int err = 0;
    // Built by hand because write_zip marks its files as regular. The type in the attributes makes
    // this entry a link, and its content, the 11 characters of the path, is the target.
    zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    zip_source_t* src = zip_source_buffer(z, "/etc/passwd", 11, 0);
    const zip_int64_t i = zip_file_add(z, "pavo", src, ZIP_FL_ENC_RAW);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
    zip_close(z);
    EXPECT_EQ(refusal([&] { dm::extract_zip(zip, dest(), messages); }), messages.link);
    EXPECT_TRUE(untouched());
    write_zip(zip, {{"../evil", "x"}});
    // The extractor reports resolved paths, so the expected text is built from the resolved root;
    // the temporary folder may itself be reached through a link. From out, the name ../evil leads
    // to a sibling of the root.
    const fs::path root = fs::weakly_canonical(dest());
    EXPECT_EQ(refusal([&] { dm::extract_zip(zip, dest(), messages); }),
              (root.parent_path() / "evil").string() + " not in " + root.string());
    testing_support::write_file(zip, "not a zip");
    EXPECT_TRUE(
        refusal([&] { dm::extract_zip(zip, dest(), messages); }).starts_with("无法打开压缩包：Not a zip archive"))
        << refusal([&] { dm::extract_zip(zip, dest(), messages); });
}

TEST_F(SafeExtract, ContainmentFollowsExistingLinks) {
    fs::create_directories(dest());
    // The name escape/x looks harmless as text; it leaves the root only because escape is a link
    // on disk.
    fs::create_directory_symlink("/tmp", dest() / "escape");
    const fs::path root = fs::weakly_canonical(dest());
    EXPECT_FALSE(dm::member_inside(root, "escape/x"));
    // The root counts as inside itself, which lets entries such as "./" pass.
    EXPECT_TRUE(dm::member_inside(root, "./"));
    // Neither part has to exist: the dot-dot folds to b, which is below the root.
    EXPECT_TRUE(dm::member_inside(root, "a/../b"));
    // A name the system cannot resolve (a part too long for it) is refused,
    // and nothing is said of it.
    testing::internal::CaptureStderr();
    // A part of 300 characters is over the usual limit of 255 for a file name. The failure to
    // resolve it must come back as false and not as an exception.
    EXPECT_FALSE(dm::member_inside(root, std::string(300, 'a') + "/b"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace

/*
 * Checks the atomic file writers and the artifact folder store on real files, down to permission
 * bits, modification times and writers killed partway. The writer tests list the folder
 * afterwards, so a leftover staging file shows up as an extra name. The storage tests go from
 * picking a kind's folder, to naming a new file in it, to copying a file in; the folder is created
 * along the way, but not for a request that is refused. Two tests change the current folder, which
 * belongs to the whole process, and put it back at their end.
 */
#include "pavo_artifacts/storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "testing/temp_env.h"
#include "tests/support/temp_names.h"

namespace pa = pavo_artifacts;
using pavo_base::Dict;
using pavo_base::List;

namespace {

// Sorted because directory iteration has no defined order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps only the permission bits, and follows a symbolic link to its target.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Gives the message of an ArgumentError, or "" when nothing was thrown, so comparing with a
// message also fails if the call was accepted. Other exceptions pass through.
std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const pavo_base::ArgumentError& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(AtomicWriters, CreatesFoldersThenKeepsPreviousContentAsBackup) {
    testing_support::TempDir dir;
    const fs::path dest = dir / "a" / "b" / "settings.json";
    EXPECT_EQ(pa::atomic_bytes_write(dest, "first"), dest);
    EXPECT_EQ(read_file(dest), "first");
    // The first write has no earlier content, so no backup appears.
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "settings.json.backup"));
    EXPECT_EQ(mode_of(dest), 0600u);

    // Moves the file's time back an hour. Finding that same time on the backup shows it was
    // carried over from the old file, not set when the backup was made.
    const auto first_written = fs::last_write_time(dest) - std::chrono::hours(1);
    fs::last_write_time(dest, first_written);
    pa::atomic_bytes_write(dest, "second");
    EXPECT_EQ(read_file(dest), "second");
    EXPECT_EQ(read_file(dir / "a" / "b" / "settings.json.backup"), "first");
    EXPECT_EQ(fs::last_write_time(dir / "a" / "b" / "settings.json.backup"), first_written);
    EXPECT_EQ(mode_of(dir / "a" / "b" / "settings.json.backup"), 0600u);
    EXPECT_EQ(names_in(dir / "a" / "b"), (std::vector<std::string>{"settings.json", "settings.json.backup"}));

    // Without keep_backup the older backup is neither refreshed nor removed: it still holds
    // "first", although "second" was just replaced.
    pa::atomic_bytes_write(dest, "", {.keep_backup = false});
    EXPECT_EQ(read_file(dest), "");
    EXPECT_EQ(read_file(dir / "a" / "b" / "settings.json.backup"), "first");
}

TEST(AtomicWriters, RelativeDestinationIsReturnedUnchanged) {
    testing_support::TempDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    // The path has no parent part, so the writer must cope with an empty folder name and return
    // the path as given, not made absolute.
    EXPECT_EQ(pa::atomic_bytes_write("state.json", "x"), fs::path("state.json"));
    EXPECT_EQ(read_file(dir / "state.json"), "x");
    fs::current_path(old);
}

TEST(AtomicWriters, FailedWriteRemovesStagingAndKeepsDestination) {
    testing_support::TempDir dir;
    // A folder occupies the destination's name: the rename is refused.
    fs::create_directories(dir / "busy.json" / "inside");
    // POSIX refuses to rename a regular file over a folder, so the failure comes at the last step,
    // after the staging file was written.
    EXPECT_THROW(pa::atomic_bytes_write(dir / "busy.json", "x", {.keep_backup = false}), fs::filesystem_error);
    EXPECT_THROW(pa::atomic_bytes_write(dir / "busy.json", "x"), fs::filesystem_error);
    // Neither a staging file nor a busy.json.backup remains, even from the second call, which
    // asked for a backup.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"busy.json"}));
    EXPECT_TRUE(fs::is_directory(dir / "busy.json" / "inside"));
}

TEST(AtomicWriters, FailedWriteLeavesWhatStandsAtTheDestinationAndTheBackup) {
    testing_support::TempDir dir;
    // Something stands where the destination goes, a backup is left from an
    // earlier call, and the write fails: neither is touched.
    write_file(dir / "gone.json.backup", "stale");
    fs::create_directories(dir / "gone.json" / "x"); // makes the write fail
    EXPECT_THROW(pa::atomic_bytes_write(dir / "gone.json", "new", {.keep_backup = false}), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(dir / "gone.json"));
    EXPECT_EQ(read_file(dir / "gone.json.backup"), "stale");
}

TEST(AtomicWriters, JsonFormIsSortedIndentedUtf8WithoutFinalNewline) {
    testing_support::TempDir dir;
    // The keys are given out of order to show the sorting. The empty dict stays on one line, the
    // tab is escaped and the Chinese text is written as it is.
    Dict value{{"b", 1}, {"a", List{1, 2}}, {"c", Dict{}}, {"d", "中文\tx"}};
    pa::atomic_json_write(dir / "v.json", value);
    EXPECT_EQ(read_file(dir / "v.json"),
              "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1,\n  \"c\": {},\n  \"d\": \"中文\\tx\"\n}");
}

TEST(AtomicWriters, KilledWriterNeverLeavesABrokenFile) {
    testing_support::TempDir dir;
    const fs::path dest = dir / "state.json";
    // The padding makes each write long enough for a kill to have a fair chance of landing inside
    // one.
    const std::string big(200000, 'x');
    // Both texts have the same length and differ in one letter, so only a full comparison can tell
    // a whole file from a mixed one.
    const Dict a{{"v", "a"}, {"pad", big}}, b{{"v", "b"}, {"pad", big}};
    pa::atomic_json_write(dest, a);
    const std::string text_a = read_file(dest), text_b = pa::json_file_text(b);
    for (int round = 0; round < 15; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Loops until killed, so the child does not get back into the test code. It starts
            // with b, because the file already holds a.
            for (int i = 0;; ++i) pa::atomic_json_write(dest, i % 2 ? a : b);
        }
        // Waits 3 ms in the first round and 31 ms in the last, which spreads the kills over
        // different points of the write.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 2));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const std::string now = read_file(dest);
        ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
        // A kill may come before the first backup was made, so its absence is accepted; a backup
        // that exists must be whole.
        if (fs::exists(dir / "state.json.backup")) {
            const std::string backup = read_file(dir / "state.json.backup");
            ASSERT_TRUE(backup == text_a || backup == text_b) << "backup broken in round " << round;
        }
    }
}

TEST(ArtifactStorage, DirectoryAcceptsOnlyTheFiveKinds) {
    testing_support::TempDir dir;
    pa::ArtifactStorage storage(dir / "root");
    // Building the storage touches nothing on disk; the folders appear at the first directory()
    // call, and a repeated call is harmless.
    EXPECT_FALSE(fs::exists(dir / "root"));
    EXPECT_EQ(storage.directory("image"), dir / "root" / "image");
    EXPECT_TRUE(fs::is_directory(dir / "root" / "image"));
    EXPECT_EQ(storage.directory("image"), dir / "root" / "image");
    // Kinds must match exactly: case, a trailing space, an empty name and a path are refused
    // alike.
    for (const char* bad : {"Image", "audio ", "", "../audio"})
        EXPECT_EQ(error_of([&] { storage.directory(bad); }), "unsupported artifact storage type") << bad;
}

TEST(ArtifactStorage, DefaultRootIsTheDataFolderArtifacts) {
    testing_support::TempHome home;
    // An empty path counts as no root given, so both objects must end up at the same default.
    pa::ArtifactStorage storage, empty(fs::path{});
    EXPECT_EQ(storage.root(), home.local_app_data() / "Pavo" / "artifacts");
    EXPECT_EQ(empty.root(), storage.root());
    EXPECT_FALSE(fs::exists(storage.root()));
}

TEST(ArtifactStorage, AllocateNormalisesSuffixAndRefusesUnsafeOnes) {
    testing_support::TempDir dir;
    pa::ArtifactStorage storage(dir.path());
    const fs::path p = storage.allocate("audio", ".MP3"), q = storage.allocate("audio", ".MP3");
    EXPECT_NE(p, q);
    EXPECT_EQ(p.parent_path(), dir / "audio");
    const std::string name = p.filename().string();
    // "audio_" is 6 characters, the unique part 32 and ".mp3" 4, so the suffix starts at 38.
    ASSERT_EQ(name.size(), 6 + 32 + 4);
    EXPECT_EQ(name.substr(0, 6), "audio_");
    EXPECT_EQ(name.substr(38), ".mp3");
    EXPECT_FALSE(fs::exists(p));
    EXPECT_TRUE(storage.allocate("file", ".").string().ends_with("."));
    // A dot and eleven characters is the longest suffix taken; the list below holds one with
    // twelve, which is refused.
    EXPECT_TRUE(storage.allocate("file", ".abcdefghijk").string().ends_with(".abcdefghijk"));

    for (const char* bad : {"mp3", "", " .mp3", ".abcdefghijkl", "./../../x", ".a/b", ".mp3\\x", ".mp 3", ".é"})
        EXPECT_EQ(error_of([&] { storage.allocate("audio", bad); }), "artifact suffix is invalid") << bad;
    // Kind and suffix are both wrong here, and the suffix message shows that the suffix is checked
    // first.
    EXPECT_EQ(error_of([&] { storage.allocate("sound", "mp3"); }), "artifact suffix is invalid");
    EXPECT_EQ(error_of([&] { storage.allocate("sound", ".mp3"); }), "unsupported artifact storage type");
    // The refused "sound" left no folder behind.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"audio", "file"}));
}

TEST(ArtifactStorage, ImportCopiesUnderTheLastNameComponent) {
    testing_support::TempDir dir;
    write_file(dir / "src" / "one.txt", "one");
    write_file(dir / "src" / "two.txt", "two");
    fs::permissions(dir / "src" / "one.txt", fs::perms(0640));
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    pa::ArtifactStorage storage(fs::path("store"));

    const fs::path stored = storage.import_file("src/one.txt", "document", "a/b/report.txt");
    EXPECT_TRUE(stored.is_absolute());
    // canonical() resolves links in the temporary path, so the stored path is compared in the same
    // resolved form.
    EXPECT_EQ(stored, fs::canonical(dir / "store" / "document" / "report.txt"));
    EXPECT_EQ(read_file(stored), "one");
    // An import keeps the source's permissions, unlike the atomic writers, which gave 0600 above.
    EXPECT_EQ(mode_of(stored), 0640u);

    // A second import under the same name replaces the file and leaves no backup.
    storage.import_file(dir / "src" / "two.txt", "document", "report.txt");
    EXPECT_EQ(read_file(stored), "two");
    EXPECT_EQ(names_in(dir / "store" / "document"), (std::vector<std::string>{"report.txt"}));

    // Without a given name the link is followed first, so the copy is named after the file it
    // leads to.
    fs::create_symlink(dir / "src" / "one.txt", dir / "link.txt");
    EXPECT_EQ(storage.import_file(dir / "link.txt", "file").filename(), "one.txt");

    EXPECT_EQ(error_of([&] { storage.import_file(dir / "src" / "one.txt", "file", ".."); }),
              "artifact filename is invalid");
    // Only the last component counts, and here it is "..", which would lead out of the kind's
    // folder.
    EXPECT_EQ(error_of([&] { storage.import_file(dir / "src" / "one.txt", "file", "x/.."); }),
              "artifact filename is invalid");
    EXPECT_THROW(storage.import_file(dir / "missing.txt", "image"), fs::filesystem_error);
    // The missing source is noticed before the kind's folder is created.
    EXPECT_FALSE(fs::exists(dir / "store" / "image"));
    fs::current_path(old);
}

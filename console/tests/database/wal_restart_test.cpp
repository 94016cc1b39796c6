// The request-log writer after its WAL was wholly copied: the next commit
// starts the WAL over, and that commit's pages are counted from the WAL's head,
// so a busy writer's long batches go on (rather than taking the restarted WAL
// as a commit of a few pages).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/batch_writer.h"
#include "database/database.h"
#include "test_support.h"
#include "testing/temp_env.h"

using brindle::database::BatchWriter;
using brindle::database::Database;
namespace sqlite = brindle::database::sqlite;

namespace {

// The WAL index (`-shm`): the frames the WAL holds (the header's mxFrame) and
// how many of them the last checkpoint copied into the file (nBackfill).
struct WalIndex {
    std::uint32_t frames = 0, copied = 0;
};

WalIndex wal_index(const std::filesystem::path& shm) {
    WalIndex w;
    const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return w;
    unsigned char head[100] = {};
    if (::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head)) {
        std::memcpy(&w.frames, head + 16, 4);
        std::memcpy(&w.copied, head + 96, 4);
    }
    ::close(fd);
    return w;
}

// The id of this process's thread named `name`, or 0.
pid_t thread_named(const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n == name) return static_cast<pid_t>(std::stol(e.path().filename().string()));
    }
    return 0;
}

// Whether the thread sleeps in a futex wait (202: futex on x86-64, 98 on arm64).
bool waits_on_futex(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    in >> number;
    return number == 202 || number == 98;
}

// Waits (up to a minute, a bound for a stuck machine, not a measure) until the
// checkpointer has copied the whole WAL and gone back to waiting for work.
bool wal_copied_whole(const std::filesystem::path& db_file) {
    const auto shm = std::filesystem::path(db_file.string() + "-shm");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
        const WalIndex w = wal_index(shm);
        const pid_t checkpointer = thread_named("brindle-ckpt");
        if (w.frames > 0 && w.copied == w.frames && checkpointer != 0 && waits_on_futex(checkpointer)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A database file of its own in a temporary folder.
struct FileDb {
    testing_support::TempDir dir;
    std::filesystem::path file = dir.path() / "brindle.db";
    brindle::database::DatabasePtr db = Database::init_at(file).value_or(nullptr);
};

} // namespace

TEST(BatchWriter, AWalStartedOverKeepsABusyWritersLongBatches) {
    FileDb f;
    ASSERT_TRUE(f.db);
    for (const char* table : {"pages (id INTEGER PRIMARY KEY, pad BLOB)", "small (n INTEGER)"})
        dbtest::exec(*f.db, std::string("CREATE TABLE ") + table);
    // Batches end when 9,000 rows wait (or four times that while batches are
    // long) or at a flush, never by the clock within this test.
    BatchWriter writer(f.db, BatchWriter::Options{.interval = std::chrono::minutes(10), .max_batch = 9000});
    auto page_row = [](sqlite::Connection& c) { (void)c.exec("INSERT INTO pages (pad) VALUES (randomblob(4000))"); };

    // A batch writing a page a row: some 9,050 pages of WAL, past the point
    // where the checkpointer copies it; the writer's batches become long.
    for (int i = 0; i < 9000; ++i) writer.submit(page_row);
    writer.flush();
    ASSERT_TRUE(wal_copied_whole(f.file)) << "the checkpointer never copied the WAL";

    // The next batch starts the WAL over and writes more pages than it held:
    // still a page a row, so the batches stay long.
    for (int i = 0; i < 9500; ++i) writer.submit(page_row);
    writer.flush();

    // 35,000 rows then wait together: a long batch (36,000) takes them all at
    // once; a short one would have been cut at 9,000 while they came (the
    // writer is given the processor every 500 rows to take them).
    std::vector<std::uint64_t> batches;
    for (int i = 0; i < 35000; ++i) {
        writer.submit([&batches](sqlite::Connection& c) {
            batches.push_back(BatchWriter::current_batch());
            (void)c.exec("INSERT INTO small (n) VALUES (1)");
        });
        if (i % 500 == 499) std::this_thread::yield();
    }
    writer.flush();
    ASSERT_EQ(batches.size(), 35000u);
    EXPECT_EQ(std::set<std::uint64_t>(batches.begin(), batches.end()).size(), 1u)
        << "the rows were cut into batches of the short size";
    EXPECT_EQ(dbtest::integer(*f.db, "SELECT COUNT(*) FROM pages"), 18500);
}

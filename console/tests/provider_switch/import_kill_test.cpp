// `brindle config import` killed with SIGKILL at each of its fsyncs and file
// writes in turn (strace injects the signal into the real process): the next
// command's restore list offers only backups a restore can take, no
// temporary backup and no scratch database of the import is left, and the
// import still runs through once nothing stops it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/ci_skip.h"
#include "stores.h"

namespace {

bool have_strace() {
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         ++it)
        names.push_back(it->path().filename().string());
    return names;
}

} // namespace

TEST(ImportKilled, AtEachWriteLeavesOnlyRestorableBackupsAndNoScratchFiles) {
    if (!have_strace()) SKIP_UNLESS_CI() << "strace is not installed";
    switch_test::Stores box;
    const std::filesystem::path tmp = box.dir.path() / "tmp";
    std::filesystem::create_directories(tmp);
    const std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"TMPDIR", tmp.string()}};
    const std::filesystem::path exported = box.dir.path() / "all.sql";
    ASSERT_EQ(box.run({"config", "export", exported.string()}, {}, env).status.code, 0);
    const std::filesystem::path backups = box.config() / "backups";
    for (const char* syscall : {"fsync", "write"}) {
        int kills = 0;
        bool finished = false;
        for (int when = 1; when <= 60 && !finished; ++when) {
            const std::string context = std::string("SIGKILL at ") + syscall + " #" + std::to_string(when);
            SCOPED_TRACE(context);
            auto run = box.run({"--version"}, {}, env); // keeps the sandbox folders made
            ASSERT_EQ(run.status.code, 0);
            testing_support::ChildOptions o;
            o.argv = {"strace",
                      "-f",
                      "-qq",
                      "-o",
                      "/dev/null",
                      "-e",
                      std::string("trace=") + syscall,
                      "-e",
                      std::string("inject=") + syscall + ":signal=SIGKILL:when=" + std::to_string(when),
                      BRINDLE_BIN,
                      "config",
                      "import",
                      exported.string()};
            o.env = {{"HOME", box.home().string()},
                     {"BRINDLE_CONFIG_DIR", box.config().string()},
                     {"BRINDLE_LOG", std::nullopt},
                     {"NO_COLOR", "1"},
                     {"TMPDIR", tmp.string()}};
            o.cwd = box.dir.path();
            auto import = testing_support::run_process(std::move(o), "y\n");
            finished = import.status.code == 0;
            kills += finished ? 0 : 1;

            // The next command: its start removes what the killed import left.
            auto listed = box.run({"config", "restore"}, {}, env);
            EXPECT_EQ(entries(tmp), std::vector<std::string>{});
            for (const auto& name : entries(backups)) {
                EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
                if (name.size() < 4 || name.substr(name.size() - 4) != ".sql") continue;
                const std::string text = testing_support::read_file(backups / name);
                EXPECT_EQ(text.rfind("-- Brindle SQLite 导出", 0), 0u) << name << " is not a whole backup";
                EXPECT_NE(listed.out.find(name.substr(0, name.size() - 4)), std::string::npos)
                    << name << " is not offered\n"
                    << listed.out;
            }
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_TRUE(finished) << syscall;
        EXPECT_GE(kills, 1) << syscall;
    }
}

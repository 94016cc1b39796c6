// The terminal UI against what a real machine may hold at the files it opens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "console/tests/common/tmux_driver.h"
#include "machine.h"

namespace fs = std::filesystem;

namespace {

// Its log a pipe or a folder (nothing reads the pipe): the UI draws all the
// same, and what stands there is left as it was.
TEST(TerminalUiLog, APipeOrAFolderWhereTheLogBelongsNeverHoldsTheScreenBack) {
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "a pipe" : "a folder");
        cli_test::Sandbox box;
        ASSERT_EQ(box.run({"settings", "language", "en"}).status.code, 0);
        const fs::path log = box.config() / "logs" / "tui.log";
        fs::create_directories(log.parent_path());
        if (pipe) ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        else fs::create_directories(log);
        tmux_test::TmuxDriver tm("brindle-tui-log");
        tm.open_pane("env HOME=" + tmux_test::quote(box.home().string()) +
                         " BRINDLE_CONFIG_DIR=" + tmux_test::quote(box.config().string()) +
                         " BRINDLE_TEST_DISABLE_OPEN=1 TERM=xterm-256color NO_COLOR=1 " + tmux_test::quote(BRINDLE_BIN),
                     120, 40, box.dir.path().string());
        EXPECT_TRUE(tm.wait_for("Menu")) << tm.capture();
        tm.kill_server();
        EXPECT_EQ(fs::symlink_status(log).type(), pipe ? fs::file_type::fifo : fs::file_type::directory);
    }
}

} // namespace

// A hand-edited settings file that cannot be read, met by the real program: the
// user is told what happened and where their file went, and one copy is kept,
// however many times the command reads the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../cli/run_brindle.h"
#include "console/tests/common/tmux_driver.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

std::vector<fs::path> kept_copies(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("settings.json.corrupt")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The screen's rows as characters (every character here is one column wide).
std::vector<std::u32string> screen_rows(const std::string& screen) {
    std::vector<std::u32string> rows(1);
    for (std::size_t i = 0; i < screen.size();) {
        const auto c = static_cast<unsigned char>(screen[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n && i + k < screen.size(); ++k) cp = (cp << 6) | (screen[i + k] & 0x3F);
        i += n;
        if (cp == U'\n') rows.emplace_back();
        else rows.back() += cp;
    }
    return rows;
}

// What the box whose first row begins with `start` says, its rows joined and
// its blanks dropped, so that the text is found however the box wraps it.
std::string box_text_from(const std::string& screen, const std::string& start) {
    const auto rows = screen_rows(screen);
    std::string ascii_start;
    for (const auto& row : rows) {
        std::string flat;
        for (char32_t c : row) flat += c < 0x80 ? static_cast<char>(c) : '?';
        const auto at = flat.find(start);
        if (at == std::string::npos) continue;
        const auto left = flat.rfind('?', at); // the box's left border
        if (left == std::string::npos) return {};
        std::string text;
        for (auto r = static_cast<std::size_t>(&row - rows.data()); r < rows.size(); ++r) {
            if (rows[r].size() <= left || rows[r][left] != U'\u2502') break;
            for (auto x = left + 1; x < rows[r].size() && rows[r][x] != U'\u2502'; ++x)
                if (rows[r][x] != U' ' && rows[r][x] < 0x80) text += static_cast<char>(rows[r][x]);
        }
        return text;
    }
    return {};
}

TEST(UnreadableSettingsFile, IsKeptAsideOnceAndTheUserIsToldWhere) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> command;
    } cases[] = {
        {"a duplicate key", R"({"showInTray": true, "showInTray": false})", {"settings", "show"}},
        {"a broken line", "{\n  \"language\": \"zh\",\n  \"showInTray\" true\n}\n", {"settings", "show"}},
        // A command that saves the settings reads the file a second time.
        {"a duplicate key, then a save", R"({"language": "en", "language": "zh"})", {"settings", "language", "en"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cli_test::Sandbox box;
        const fs::path file = box.config() / "settings.json";
        write_file(file, c.text);
        auto r = box.run(c.command);
        EXPECT_EQ(r.status.code, 0) << r.err;
        const auto copies = kept_copies(box.config());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0], fs::path(file.string() + ".corrupt"));
        EXPECT_EQ(read_file(copies[0]), c.text);
        struct stat st {};
        ASSERT_EQ(::stat(copies[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(r.err.find("The settings file " + file.string() + " could not be read ("), std::string::npos)
            << r.err;
        EXPECT_NE(
            r.err.find("the settings were reset to the defaults. Your file was kept at " + copies[0].string() + ".\n"),
            std::string::npos)
            << r.err;

        // A later start over the same unreadable text (the user wrote it back, or
        // the first run saved nothing) keeps no second copy and names the first.
        write_file(file, c.text);
        auto again = box.run({"settings", "show"});
        EXPECT_EQ(again.status.code, 0) << again.err;
        EXPECT_EQ(kept_copies(box.config()), copies);
        EXPECT_NE(again.err.find("Your file was kept at " + copies[0].string() + ".\n"), std::string::npos)
            << again.err;
        // Other unreadable text is kept beside it, under the next free name.
        write_file(file, c.text + " ");
        auto other = box.run({"settings", "show"});
        const auto both = kept_copies(box.config());
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(both[1], fs::path(file.string() + ".corrupt.1"));
        EXPECT_EQ(read_file(both[1]), c.text + " ");
        EXPECT_NE(other.err.find("Your file was kept at " + both[1].string() + ".\n"), std::string::npos) << other.err;
    }
}

// The terminal UI covers what was written on stderr before it took the screen:
// it says the same as a warning.
TEST(UnreadableSettingsFile, TheTerminalUiSaysItToo) {
    cli_test::Sandbox box;
    fs::create_directories(box.home());
    write_file(box.config() / "settings.json", R"({"showInTray": true, "showInTray": false})");
    tmux_test::TmuxDriver tm("brindle-settings");
    tm.open_pane("env HOME=" + tmux_test::quote(box.home().string()) + " BRINDLE_CONFIG_DIR=" +
                     tmux_test::quote(box.config().string()) + " NO_COLOR=1 " + tmux_test::quote(BRINDLE_BIN),
                 220, 40, box.dir.path().string());
    // Once the screen is the terminal UI's, the line before it is covered.
    ASSERT_TRUE(tm.wait_for("Menu"));
    ASSERT_TRUE(tm.wait_for("The settings file"));
    EXPECT_NE(box_text_from(tm.capture(), "The settings file").find("couldnotberead(duplicatefield`showInTray`"),
              std::string::npos)
        << tm.capture();
    tm.kill_server();
}

} // namespace

// What a new user reads in the terminal UI, in tmux at 120×36 and 80×24 over a
// fresh HOME: the first provider's live file that could not be written, the
// keys the help names on the provider pages, the hint row and header of a
// narrow terminal, the picker's selection in colour and without, and the
// prompt editor's starting text and long lines.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../common/foreground_proxy.h"
#include "../common/tmux_driver.h"
#include "console/tests/tui/screen_text.h"
#include "testing/child_process.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using tmux_test::quote;

namespace {

class NewUser : public tmux_test::TmuxDriver {
public:
    NewUser() : TmuxDriver("brindle-new-user-test") { fs::create_directories(home()); }
    ~NewUser() { kill_server(); }

    fs::path home() const { return dir_.path() / "home"; }

    testing_support::ProcessResult run(std::vector<std::string> args, std::string input = {}) {
        testing_support::ChildOptions o;
        o.argv = {BRINDLE_BIN};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {{"HOME", home().string()}, {"NO_COLOR", "1"}};
        o.cwd = dir_.path();
        return testing_support::run_process(std::move(o), input);
    }

    // `colour` is the terminal's colour words ("NO_COLOR=1" by default).
    void start(int w, int h, const std::string& colour = "NO_COLOR=1") {
        open_pane("env -u COLORTERM -u BRINDLE_COLOR_MODE -u TERM_PROGRAM -u SSH_TTY HOME=" + quote(home().string()) +
                      " BRINDLE_TEST_DISABLE_OPEN=1 TERM=xterm-256color " + colour + " " + BRINDLE_BIN +
                      "; echo EXITED rc=$?; sleep 600",
                  w, h, dir_.path().string());
        wait_for("brindle");
        wait_gone("Loading brindle data");
        wait_data_shown();
        answer_question_shown();
    }
    void open_providers() const {
        keys("Left");
        for (int i = 0; i < 12; ++i) keys("Up");
        keys("Down Enter");
        wait_for("Claude Official");
        keys("Right");
    }

private:
    // The HOME lies in /tmp whatever TMPDIR says: a toast that names it wraps
    // the same on every machine.
    static testing_support::TempDir temp_in_tmp() {
        testing_support::ScopedEnv env;
        env.set("TMPDIR", "/tmp");
        return testing_support::TempDir();
    }
    testing_support::TempDir dir_ = temp_in_tmp();
};

const std::pair<int, int> kSizes[] = {{120, 36}, {80, 24}};

std::string row_with(const std::string& screen, const std::string& text) {
    const auto at = screen.find(text);
    if (at == std::string::npos) return {};
    const auto begin = screen.rfind('\n', at);
    const auto end = screen.find('\n', at);
    return screen.substr(begin == std::string::npos ? 0 : begin + 1,
                         end - (begin == std::string::npos ? 0 : begin + 1));
}

} // namespace

// The first provider becomes current although ~/.claude does not exist: the
// live file is not written, and the toast says so. The header keeps
// the provider's name whole (the app tabs give way first), the hint row ends
// in "? more" where the keys do not fit, o answers with the temporary-launch
// refusal and x does nothing.
TEST(NewUserInTmux, FirstProviderKeysHintsAndHeader) {
    for (auto [w, h] : kSizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        NewUser s;
        s.start(w, h);
        s.open_providers();
        s.keys("Space");
        s.wait_for("Switched provider.");
        // The toast box breaks its text where a row is full; read whole.
        auto screen = s.capture();
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(screen, "", "Live sync skipped:")) << screen;
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(screen, "", "initialize, then retry.")) << screen;
        EXPECT_FALSE(fs::exists(s.home() / ".claude" / "settings.json"));
        s.wait_for("Provider: Claude Official");
        screen = s.capture();
        const std::string header = row_with(screen, "Provider: ");
        EXPECT_NE(header.find("claude"), std::string::npos) << header;
        EXPECT_EQ(header.find("…"), std::string::npos) << header;
        const std::string hints = row_with(screen, "Enter=details");
        if (w == 80) {
            EXPECT_NE(hints.find("?=more"), std::string::npos) << hints;
        }
        EXPECT_EQ(hints.find("…"), std::string::npos) << hints;

        s.keys("o");
        s.wait_for("Temporary launch failed");
        screen = s.capture();
        // In the English interface a localised error shows its English text alone.
        EXPECT_TRUE(brindle::cli::tui::testing::box_shows(screen, "", "is not supported on this platform.")) << screen;
        EXPECT_EQ(screen.find("当前平台"), std::string::npos) << screen;
        s.wait_gone("Temporary launch failed");
        s.keys("x");
        // Claude has no default model to set: x leaves the screen as it was.
        const std::string after_x = s.settled();
        EXPECT_EQ(after_x.find("Hermes"), std::string::npos) << after_x;
        EXPECT_NE(after_x.find("Claude Official"), std::string::npos) << after_x;
        // The same keys on the provider's detail page.
        s.keys("Enter");
        s.wait_for("Provider Detail");
        s.keys("o");
        s.wait_for("Temporary launch failed");
    }
    // The command line says the same when it adds the first Codex provider.
    NewUser cli;
    auto added = cli.run({"--app", "codex", "provider", "switch", "codex-official"});
    EXPECT_NE(
        added.out.find("⚠ Live sync skipped: codex client not initialized; run it once to initialize, then retry."),
        std::string::npos)
        << added.out << added.err;
}

// A picker marks its selected row by colour alone in colour mode, and by
// "➤ " without colours.
TEST(NewUserInTmux, PickerSelectionMarkFollowsTheColourMode) {
    for (auto [w, h] : kSizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        for (const bool colour : {true, false}) {
            NewUser s;
            s.start(w, h, colour ? "COLORTERM=truecolor" : "NO_COLOR=1");
            s.open_providers();
            s.keys("t");
            s.wait_for("stream check");
            const std::string screen = s.capture();
            const std::string row = row_with(screen, "speedtest");
            if (colour) {
                EXPECT_EQ(screen.find("➤"), std::string::npos) << screen;
                // The highlight is there: the row's cells are drawn in colour.
                EXPECT_NE(row_with(s.capture(true), "speedtest").find("\x1b["), std::string::npos);
            } else {
                EXPECT_NE(row.find("➤ speedtest"), std::string::npos) << screen;
                EXPECT_NE(row_with(screen, "stream check").find("  stream check"), std::string::npos) << screen;
            }
        }
    }
}

// The new prompt's starting text is selected: the first key typed replaces it.
// A long first line stays on screen, wrapped, while the cursor is on the line
// below it.
TEST(NewUserInTmux, PromptEditorStartingTextAndLongLines) {
    for (auto [w, h] : kSizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        NewUser s;
        s.start(w, h);
        s.keys("Left");
        for (int i = 0; i < 12; ++i) s.keys("Up");
        for (int i = 0; i < 5; ++i) s.keys("Down");
        s.keys("Enter");
        s.wait_for("Prompts");
        s.keys("Right a");
        s.wait_for("# Write your prompt here");
        s.keys("Tab");
        const std::string first = "L1-" + std::string(219, 'a');
        s.type(first);
        s.keys("Enter");
        s.type("second");
        s.wait_for("second");
        const std::string screen = s.settled();
        EXPECT_EQ(screen.find("# Write your prompt here"), std::string::npos) << screen;
        EXPECT_NE(screen.find("L1-aaaa"), std::string::npos) << screen;
    }
}

// The header's proxy badge shows the running proxy on every page it loads
// with, and Home follows it as it stops.
TEST(NewUserInTmux, ProxyBadgeShowsTheProxyAndHomeFollowsItsStop) {
    for (auto [w, h] : kSizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        NewUser s;
        fs::create_directories(s.home() / ".claude");
        ASSERT_EQ(s.run({"provider", "switch", "claude-official"}).status.code, 0);
        auto proxy = test_common::start_foreground_proxy(BRINDLE_BIN, s.home(), "claude");
        ASSERT_TRUE(proxy);
        s.start(w, h);
        s.open_providers();
        s.wait_for("Proxy: On");
        // Ctrl-C in the proxy's terminal: it stops and gives the live config back.
        proxy->kill(SIGINT);
        ASSERT_TRUE(proxy->wait(std::chrono::seconds(20)));
        s.keys("Escape");
        s.wait_for("Proxy: Off");
        EXPECT_NE(s.capture().find("Claude Official"), std::string::npos);
    }
}

// The provider form's preview shows the attached common snippet merged in,
// its lines on the surface background.
TEST(NewUserInTmux, PreviewMarksTheCommonConfigLines) {
    for (auto [w, h] : kSizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        NewUser s;
        ASSERT_EQ(s.run({"config", "common", "set", "--json", R"({"env":{"SNIP_KEY":"1"}})"}).status.code, 0);
        s.start(w, h, "COLORTERM=truecolor");
        s.open_providers();
        s.keys("a");
        s.wait_for("SNIP_KEY");
        const std::string shown = s.capture(true);
        // What the preview pane draws on the key's row up to the key: from the
        // pane's left border on.
        auto before_key = [&](const std::string& key) {
            const std::string row = row_with(shown, key);
            const auto at = row.find(key);
            const auto border = row.rfind("│", at);
            return row.substr(border == std::string::npos ? 0 : border, at - border);
        };
        // The marked text sits on a background colour of its own; the line of
        // the object holding it does not.
        EXPECT_NE(before_key("\"SNIP_KEY\"").find("48;2;"), std::string::npos) << before_key("\"SNIP_KEY\"");
        EXPECT_EQ(before_key("\"env\"").find("48;2;"), std::string::npos) << before_key("\"env\"");
    }
}

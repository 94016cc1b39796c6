// The terminal prompt layer driven in-process over a pseudo-terminal pair.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "cli/ui/prompt.h"
#include "pty_inprocess.h"

namespace ui = brindle::cli::ui;

namespace {

using cli_test::drive;
using namespace cli_test::keys;

std::vector<std::string> fruits() {
    return {"Apple", "Banana", "Cherry", "Date", "Elder", "Fig", "Grape", "Honeydew", "Kiwi"};
}

} // namespace

TEST(PromptSelect, ArrowsMoveFilterNarrowsAndEnterReturnsTheOriginalIndex) {
    struct Case {
        std::vector<std::string> keys;
        std::size_t start;
        std::size_t expected;
    };
    std::vector<Case> cases = {
        {{kEnter}, 0, 0},
        {{kDown, kDown, kEnter}, 0, 2},
        {{kUp, kEnter}, 0, 8}, // wraps to the last entry
        {{kEnter}, 4, 4},
        {{"an", kEnter}, 0, 1},       // "Banana"
        {{"E", kDown, kEnter}, 0, 2}, // Apple, Cherry, Date, ... -> the second match
        {{"zz", kBackspace, kBackspace, "kiw", kEnter}, 0, 8},
    };
    for (auto& c : cases) {
        auto r = drive(c.keys, [&] { return ui::select({.message = "Pick:", .options = fruits(), .start = c.start}); });
        ASSERT_TRUE(r.has_value()) << r.error().text();
        EXPECT_EQ(*r, c.expected);
    }
}

TEST(PromptSelect, ShowsSevenEntriesAndTheHelpLine) {
    std::string drawn;
    auto r = drive(
        {kEnter}, [&] { return ui::select({.message = "Pick:", .options = fruits()}); }, &drawn);
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(drawn.find("↑↓ to move, enter to select, type to filter"), std::string::npos);
    EXPECT_NE(drawn.find("Grape"), std::string::npos);
    EXPECT_EQ(drawn.find("Honeydew"), std::string::npos); // eighth entry is below the page
    EXPECT_NE(drawn.find("> Pick: Apple"), std::string::npos);
}

TEST(PromptAbort, EscapeCancelsAndCtrlCInterrupts) {
    auto esc = drive({kEscape}, [&] { return ui::select({.message = "Pick:", .options = fruits()}); });
    ASSERT_FALSE(esc.has_value());
    EXPECT_EQ(esc.error().kind, ui::PromptErrorKind::Canceled);
    EXPECT_TRUE(esc.error().user_aborted());

    auto ctrl_c = drive({"abc", kCtrlC}, [&] { return ui::text({.message = "Name:"}); });
    ASSERT_FALSE(ctrl_c.has_value());
    EXPECT_EQ(ctrl_c.error().kind, ui::PromptErrorKind::Interrupted);
    EXPECT_EQ(ui::input_failed(ctrl_c.error()).to_string().find("Input failed: Operation was interrupted"), 0u);
}

TEST(PromptText, StartingTextIsEditableAndPlaceholderIsNeverSubmitted) {
    auto edited = drive({kBackspace, "d", kEnter}, [&] { return ui::text({.message = "Name:", .initial = "abc"}); });
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(*edited, "abd");

    std::string drawn;
    auto empty = drive(
        {kEnter}, [&] { return ui::text({.message = "Site:", .placeholder = "https://example"}); }, &drawn);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");
    EXPECT_NE(drawn.find("https://example"), std::string::npos);

    auto cleared = drive({kCtrlU, kEnter}, [&] { return ui::text({.message = "Name:", .initial = "old"}); });
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(*cleared, "");

    auto unicode = drive({"供应商", kBackspace, kEnter}, [&] { return ui::text({.message = "Name:"}); });
    ASSERT_TRUE(unicode.has_value());
    EXPECT_EQ(*unicode, "供应");
}

TEST(PromptConfirm, EnterTakesTheDefaultAndOnlyYesOrNoAnswers) {
    struct Case {
        std::vector<std::string> keys;
        bool default_yes;
        bool expected;
    };
    std::vector<Case> cases = {
        {{kEnter}, false, false},     {{kEnter}, true, true},
        {{"y", kEnter}, false, true}, {{"YES", kEnter}, false, true},
        {{"n", kEnter}, true, false}, {{"maybe", kEnter, kCtrlU, "y", kEnter}, false, true},
    };
    for (auto& c : cases) {
        auto r = drive(c.keys, [&] { return ui::confirm({.message = "Sure?", .default_yes = c.default_yes}); });
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, c.expected);
    }
}

TEST(PromptSecret, EchoesMaskCharactersAndNeverTheSecret) {
    std::string drawn;
    auto r = drive(
        {"sk-verysecret", kEnter},
        [&] {
            return ui::secret({.message = "API Key:", .answer_display = [](const std::string& s) {
                                   return "len " + std::to_string(s.size());
                               }});
        },
        &drawn);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "sk-verysecret");
    EXPECT_EQ(drawn.find("verysecret"), std::string::npos);
    EXPECT_NE(drawn.find("*************"), std::string::npos);
    EXPECT_NE(drawn.find("len 13"), std::string::npos);

    auto kept = drive(
        {kEnter}, [&] { return ui::secret({.message = "API Key:", .initial = "old-key"}); }, &drawn);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, "old-key");
    EXPECT_EQ(drawn.find("old-key"), std::string::npos);
}

TEST(PromptDevice, InputThatIsNotATerminalIsRefused) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto r = [&] {
        cli_test::PromptStreams streams(fds[0], fds[1]);
        return ui::confirm({.message = "Sure?"});
    }();
    close(fds[0]);
    close(fds[1]);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ui::PromptErrorKind::NotTerminal);
    EXPECT_EQ(r.error().text(), "The input device is not a terminal");
}

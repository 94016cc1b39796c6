// The web view helper's reading of the host's lines and the page's reports,
// as the helper acts on them.
#include <gtest/gtest.h>

#include <string>

#include "webview_helper/host_line.h"

namespace wh = webview_helper;

namespace {

TEST(WebViewHelperLines, CommandsTheirArgumentsAndFrameSizes) {
    struct Case {
        std::string line;
        wh::HostCommand command;
        std::string argument;
        int width = 1, height = 1;
    };
    const Case cases[] = {
        {"L \"<p>x</p>\"\r\n", wh::HostCommand::load, "\"<p>x</p>\""},
        {"P {\"type\":\"clear\"}\n", wh::HostCommand::post, "{\"type\":\"clear\"}"},
        {"L", wh::HostCommand::load, ""},
        {"F", wh::HostCommand::focus, ""},
        {"N", wh::HostCommand::renew, ""},
        {"S", wh::HostCommand::sync, ""},
        {"G 800 600", wh::HostCommand::geometry, "", 800, 600},
        // Sizes no X window can have are the nearest it can: X ends a
        // helper that asks for more, and scanning them overflowed.
        {"G 99999999999999999999 70000", wh::HostCommand::geometry, "", wh::MAX_SIDE, wh::MAX_SIDE},
        {"G -5 0", wh::HostCommand::geometry, "", 1, 1},
        {"G 10", wh::HostCommand::none, ""},
        {"G x 10", wh::HostCommand::none, ""},
        {"", wh::HostCommand::none, ""},
        {"Z what", wh::HostCommand::none, ""},
    };
    for (const Case& c : cases) {
        const wh::HostLine read = wh::read_host_line(c.line);
        EXPECT_EQ(read.command, c.command) << c.line;
        EXPECT_EQ(std::string(read.argument), c.argument) << c.line;
        // The helper hands a command's argument to C as a string.
        if (c.command == wh::HostCommand::load || c.command == wh::HostCommand::post) {
            ASSERT_NE(read.argument.data(), nullptr) << c.line;
        }
        EXPECT_EQ(read.width, c.width) << c.line;
        EXPECT_EQ(read.height, c.height) << c.line;
    }
}

TEST(WebViewHelperLines, PageMessagesAndReports) {
    EXPECT_TRUE(wh::page_message_fits("{\"type\":\"open-url\"}"));
    EXPECT_FALSE(wh::page_message_fits("{\"a\":1}\nS"));
    const std::pair<const char*, wh::PageReport> reports[] = {
        {"key-return", wh::PageReport::key_return}, {"key-space", wh::PageReport::key_space},
        {"key-taken", wh::PageReport::key_taken},   {"key-other", wh::PageReport::other_key},
        {"editing", wh::PageReport::editing},       {"control", wh::PageReport::control},
        {"anything", wh::PageReport::none},
    };
    for (const auto& [kind, report] : reports) EXPECT_EQ(wh::read_page_report(kind), report) << kind;
}

} // namespace

// The page's "open-url": web and mail addresses go to the system's opener
// (a fake xdg-open here), nothing else does, and a system without an opener
// is told nothing.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pavo_ui/web_view/view.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_ui::web_view::MarkedConversationView;

namespace {

// Runs open_url against a shell script named xdg-open that appends its first argument to a log,
// then compares the log with the addresses sent. The helper reads that log back as lines and gives
// an empty list while the file does not exist, so the test can poll it before an opener has run.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    if (!fs::exists(file)) return lines;
    std::istringstream in(testing_support::read_file(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(OpenUrl, HandsOnlyWebAndMailAddressesToTheSystemAndSaysNothingWithoutAnOpener) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    const fs::path bin = dir / "bin", log = dir / "opened.log";
    fs::create_directories(bin);
    testing_support::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$OPEN_LOG\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    env.set("OPEN_LOG", log.string());
    // The fake's directory goes first, so it is found ahead of an installed xdg-open.
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    for (const std::string refused : {"javascript:alert(1)", "file:///etc/passwd", "", "example.com/x", ":x",
                                      "ftp://host/file", "data:text/html,<b>"})
        MarkedConversationView::open_url(refused);
    std::vector<std::string> opened{"HTTPS://Example.com/A?b=1&c='d'", "mailto:a@b.c", "http://127.0.0.1:9/x y"};
    for (const std::string& url : opened) MarkedConversationView::open_url(url);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // An opener may write its line after open_url has returned, hence the wait. After 30 seconds
    // the comparison fails with whatever has arrived.
    while (lines_of(log).size() < opened.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> got = lines_of(log);
    // The openers may finish in another order than they were started in, so both lists are sorted.
    std::sort(got.begin(), got.end());
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(got, opened);

    // This directory is never created, so the search for xdg-open finds nothing.
    env.set("PATH", (dir / "nothing").string());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    MarkedConversationView::open_url("https://example.com/");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace

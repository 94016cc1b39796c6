#include <gtest/gtest.h>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;
using testing_support::read_file;

TEST(WebDavCommands, SettingsAreSavedShownWithoutThePasswordAndCleared) {
    Sandbox box;
    EXPECT_EQ(box.run({"config", "webdav", "show"}).out, "WebDAV sync is not configured.\n");
    auto set = box.run({"config", "webdav", "set", "--enable", "--base-url", "https://dav.example.com/dav///",
                        "--username", "   ", "--password", "p", "--auto-sync"});
    ASSERT_EQ(set.status.code, 0) << set.err;
    EXPECT_EQ(set.out, "✓ WebDAV settings saved.\n");
    auto shown = box.run({"config", "webdav", "show"});
    EXPECT_EQ(
        shown.out, "WebDAV Sync\n" +
                       [] {
                           std::string rule;
                           for (int i = 0; i < 60; ++i) rule += "═";
                           return rule;
                       }() +
                       "\nEnabled:      yes\nBase URL:     https://dav.example.com/dav\nRemote Root:  brindle-sync\n"
                       "Profile:      default\nUsername:     N/A\nPassword:     ********\nAuto Sync:    yes\n"
                       "Last Sync:    N/A\nLast Error:   N/A\n");

    // Options not given keep their stored values.
    ASSERT_EQ(box.run({"config", "webdav", "set", "--disable", "--no-auto-sync"}).status.code, 0);
    auto again = box.run({"config", "webdav", "show"}).out;
    EXPECT_NE(again.find("Enabled:      no\n"), std::string::npos);
    EXPECT_NE(again.find("Base URL:     https://dav.example.com/dav\n"), std::string::npos);
    EXPECT_NE(again.find("Auto Sync:    no\n"), std::string::npos);

    // A password of "-" comes from standard input and is never kept in clear.
    ASSERT_EQ(box.run({"config", "webdav", "set", "--password", "-"}, "s3cret-value\n").status.code, 0);
    EXPECT_NE(box.run({"config", "webdav", "show"}).out.find("Password:     ********\n"), std::string::npos);
    const std::string stored = read_file(box.config() / "settings.json");
    EXPECT_EQ(stored.find("s3cret-value"), std::string::npos);
    EXPECT_EQ(stored.find("\"password\": \"-\""), std::string::npos);

    EXPECT_EQ(box.run({"config", "webdav", "clear"}).out, "✓ WebDAV settings cleared.\n");
    EXPECT_EQ(box.run({"config", "webdav", "show"}).out, "WebDAV sync is not configured.\n");
}

TEST(WebDavCommands, SyncOperationsNameTheMissingService) {
    Sandbox box;
    for (auto op : {"check-connection", "upload", "download", "migrate-v1-to-v2"}) {
        auto r = box.run({"config", "webdav", op});
        EXPECT_EQ(r.status.code, 1) << op;
        EXPECT_NE(r.err.find("the WebDAV sync service"), std::string::npos) << r.err;
    }
    auto preset = box.run({"config", "webdav", "jianguoyun", "--username", "u", "--password", "p"});
    EXPECT_EQ(preset.status.code, 1);
    EXPECT_NE(preset.err.find("the WebDAV sync service"), std::string::npos);
    // A missing required option is still a command-line error.
    EXPECT_EQ(box.run({"config", "webdav", "jianguoyun", "--username", "u"}).status.code, 2);
}

} // namespace

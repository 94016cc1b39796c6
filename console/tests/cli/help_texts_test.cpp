// Help pages and value refusals of the built program, as a user reads them:
// the argument texts each page names, the long help that only --help shows,
// the values a refused word is checked against.
#include <gtest/gtest.h>

#include "run_brindle.h"

namespace {

using cli_test::Sandbox;

TEST(HelpTexts, EachPageNamesItsArgumentsWithTheirTexts) {
    Sandbox box;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
    };
    const std::vector<Case> cases = {
        {{"skills", "sync-method", "--help"},
         {"  <METHOD>  Optional method to set (omit to show current)\n"
          "\n"
          "            Possible values:\n"
          "            - auto:    Auto choose: prefer symlink, fallback to copy\n"
          "            - symlink: Always use symlink\n"
          "            - copy:    Always use directory copy\n"},
         {"[possible values: auto"}},
        {{"skills", "sync-method", "-h"},
         {"  <METHOD>  Optional method to set (omit to show current) [possible values: auto, symlink, copy]\n"},
         {"Always use symlink"}},
        {{"prompts", "show", "--help"}, {"  <ID>  Prompt preset ID\n"}, {}},
        {{"prompts", "activate", "--help"}, {"  <ID>  Prompt preset ID\n"}, {}},
        {{"prompts", "delete", "-h"}, {"  <ID>  Prompt preset ID\n"}, {}},
        {{"prompts", "rename", "--help"}, {"  <ID>    Existing prompt preset ID\n"}, {}},
        {{"provider", "usage-query", "show", "--help"}, {"  <ID>  Provider ID to inspect\n"}, {}},
        {{"provider", "usage-query", "clear", "--help"}, {"  <ID>  Provider ID to update\n"}, {}},
        {{"hermes", "memory", "set", "--help"},
         {"Write content into a memory file\n\nIf `--content` is omitted, the new content is read from stdin.\n\n"
          "Usage: brindle hermes memory set"},
         {}},
        {{"hermes", "memory", "set", "-h"},
         {"Write content into a memory file\n\nUsage: brindle hermes memory set"},
         {"is read from stdin"}},
        {{"hermes", "memory", "show", "--help"},
         {"  <KIND>  Memory kind to read [default: memory] [possible values: memory, user]\n"},
         {}},
        {{"config", "webdav", "set", "--help"},
         {"      --base-url <BASE_URL>\n", "      --remote-root <REMOTE_ROOT>\n", "      --profile <PROFILE>\n",
          "      --username <USERNAME>\n", "      --password <PASSWORD>\n", "      --enable\n", "      --disable\n",
          "      --auto-sync\n", "      --no-auto-sync\n"},
         {}},
        {{"config", "webdav", "jianguoyun", "--help"},
         {"      --username <USERNAME>\n", "      --password <PASSWORD>\n", "      --remote-root <REMOTE_ROOT>\n",
          "      --profile <PROFILE>\n", "      --auto-sync\n", "      --no-auto-sync\n"},
         {"--base-url", "--enable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = box.run(c.args);
        EXPECT_EQ(r.status.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const auto& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n---\n" << r.out;
        for (const auto& s : c.not_shown) EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n---\n" << r.out;
    }
    // The WebDAV options carry no texts: the option and its value name end the line.
    auto webdav = box.run({"config", "webdav", "set", "--help"});
    EXPECT_EQ(webdav.out.find("--password <PASSWORD> "), std::string::npos) << webdav.out;
}

TEST(HelpTexts, RefusedValuesSayWhyAndNameTheAcceptedSpelling) {
    Sandbox box;
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"provider", "usage-query", "set", "p", "--timeout", "18446744073709551616"},
         "error: invalid value '18446744073709551616' for '--timeout <TIMEOUT>': number too large to fit in target "
         "type\n"},
        {{"provider", "usage-query", "set", "p", "--auto-query-interval", "99999999999999999999999"},
         "error: invalid value '99999999999999999999999' for '--auto-query-interval <MINUTES>': number too large to "
         "fit in target type\n"},
        {{"provider", "usage-query", "set", "p", "--timeout", "-1"},
         "error: invalid value '-1' for '--timeout <TIMEOUT>': invalid digit found in string\n"},
        {{"proxy", "config", "--listen-port", "65536"},
         "error: invalid value '65536' for '--listen-port <LISTEN_PORT>': 65536 is not in 0..=65535\n"},
        {{"--app", "opencode", "provider", "list"},
         "error: invalid value 'opencode' for '--app <APP>'\n"
         "  [possible values: claude, codex, gemini, open-code, hermes, open-claw]\n\n"
         "  tip: a similar value exists: 'open-code'\n"},
        {{"settings", "visible-apps", "enable", "openclaw"}, "  tip: a similar value exists: 'open-claw'\n"},
        {{"hermes", "memory", "enable", "USER"}, "  tip: a similar value exists: 'user'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = box.run(c.args);
        EXPECT_EQ(r.status.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // A word no value resembles gets the list alone.
    auto far = box.run({"--app", "cursor", "provider", "list"});
    EXPECT_EQ(far.status.code, 2);
    EXPECT_EQ(far.err.find("tip:"), std::string::npos) << far.err;
    // The largest value of the type, with leading zeros, passes the grammar
    // (the provider is then unknown).
    auto largest = box.run({"provider", "usage-query", "set", "p", "--timeout", "00018446744073709551615"});
    EXPECT_EQ(largest.status.code, 1) << largest.err;
    EXPECT_EQ(largest.err.find("invalid value"), std::string::npos) << largest.err;
}

} // namespace

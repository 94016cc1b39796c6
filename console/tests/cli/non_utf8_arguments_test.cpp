// Arguments whose bytes are no UTF-8 are refused before anything runs, as the
// same bytes on standard input are: a value that would land in a live file, the
// database or a memory file never gets there.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "run_brindle.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Sandbox;
using testing_support::read_file;

// Every file below the sandbox's home and its content.
std::map<std::string, std::string> files_of(const Sandbox& box) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(box.home()))
        if (e.is_regular_file()) out[e.path().string()] = read_file(e.path());
    return out;
}

const std::string kRefusal = "error: invalid UTF-8 was detected in one or more arguments\n";

TEST(NonUtf8Arguments, AreRefusedWithExitTwoAndNothingIsWritten) {
    Sandbox box;
    // Files that the commands below would change, written once with valid text.
    ASSERT_EQ(
        box.run({"config", "openclaw", "env", "put", "k", "v"}, {}, {{"BRINDLE_TEST_DISABLE_OPEN", "1"}}).status.code,
        0);
    ASSERT_EQ(box.run({"hermes", "memory", "set", "memory", "--content", "notes"}).status.code, 0);
    ASSERT_EQ(box.run({"prompts", "create", "--name", "Tone", "--description", "d"}, {},
                      {{"EDITOR", "true"}, {"VISUAL", std::nullopt}})
                  .status.code,
              0);
    const auto before = files_of(box);
    ASSERT_FALSE(before.empty());

    const std::string bad = "a\xff"
                            "b";
    const std::vector<std::vector<std::string>> cases = {
        {"config", "openclaw", "env", "put", "k", bad},
        {"config", "openclaw", "env", "put", bad, "v"},
        {"hermes", "memory", "set", "memory", "--content", bad},
        {"hermes", "memory", "set", "memory", "--content=" + bad},
        {"prompts", "create", "--name", bad},
        {"config", "openclaw", "workspace", "set", "AGENTS.md", "--content", "\xc3("},
        {"sessions", "list", "--provider", "claude\xff"},
        {"provider", "list", "\xed\xa0\x80"}, // an encoded surrogate
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        auto r = box.run(args, {}, {{"BRINDLE_TEST_DISABLE_OPEN", "1"}, {"EDITOR", "true"}});
        EXPECT_EQ(r.status.code, 2) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, kRefusal.size()), kRefusal) << r.err;
        EXPECT_NE(r.err.find("For more information, try '--help'."), std::string::npos) << r.err;
        EXPECT_EQ(files_of(box), before);
    }
    // The same command with valid text still goes through.
    auto ok = box.run({"config", "openclaw", "env", "put", "k", "añb"}, {}, {{"BRINDLE_TEST_DISABLE_OPEN", "1"}});
    EXPECT_EQ(ok.status.code, 0) << ok.err;
    EXPECT_NE(read_file(box.home() / ".openclaw" / "openclaw.json").find("añb"), std::string::npos);
}

// A value out of a list whose bytes are no UTF-8 is an invalid value of that
// list: the argument shown with U+FFFD, the option and the possible values.
TEST(NonUtf8Arguments, AListValueNamesItsListAndOption) {
    Sandbox box;
    const struct {
        std::vector<std::string> args;
        const char* shown;
        const char* option;
        const char* values;
    } cases[] = {
        {{"--app",
          "co\xff"
          "dex",
          "provider", "list"},
         "co\xef\xbf\xbd"
         "dex",
         "--app <APP>",
         "claude, codex, gemini, open-code, hermes, open-claw"},
        {{"settings", "language", "e\xc3"}, "e\xef\xbf\xbd", "<LANGUAGE>", "en, zh"},
        {{"provider", "add", "--template=\xff"}, "\xef\xbf\xbd", "--template <TEMPLATE>", "custom, claude-official"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto r = box.run(c.args);
        EXPECT_EQ(r.status.code, 2) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        const std::string head = std::string("error: invalid value '") + c.shown + "' for '" + c.option +
                                 "'\n  [possible values: " + c.values;
        EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
        EXPECT_NE(r.err.find("For more information, try '--help'."), std::string::npos) << r.err;
    }
    // Free text that is no UTF-8 before a list value is still refused whole.
    auto both = box.run({"prompts", "create", "--name", "a\xff", "--app", "x\xff"});
    EXPECT_EQ(both.status.code, 2);
    EXPECT_EQ(both.err.substr(0, kRefusal.size()), kRefusal) << both.err;
}

} // namespace

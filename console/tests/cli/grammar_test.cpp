#include <gtest/gtest.h>

#include "cli/grammar/completion.h"
#include "cli/grammar/parser.h"

namespace {

using brindle::cli::grammar::brindle_command;
using brindle::cli::grammar::parse;
using brindle::cli::grammar::ParseOutcome;
using Kind = ParseOutcome::Kind;

ParseOutcome run(std::vector<std::string> args) {
    return parse(brindle_command(), args);
}

TEST(CommandGrammar, AcceptedLinesGiveTheirWordsAndValues) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> path;
        std::vector<std::pair<std::string, std::vector<std::string>>> values;
    };
    const std::vector<Case> cases = {
        {{}, {}, {}},
        {{"ui"}, {"interactive"}, {}},
        {{"-v"}, {}, {{"verbose", {"true"}}}},
        {{"provider", "list", "--app", "codex"}, {"provider", "list"}, {{"app", {"codex"}}}},
        {{"-a", "open-code", "provider", "list"}, {"provider", "list"}, {{"app", {"open-code"}}}},
        {{"use", "p1"}, {"use"}, {{"id", {"p1"}}}},
        {{"provider", "fetch-models", "--base-url", "http://x"},
         {"provider", "fetch-models"},
         {{"base_url", {"http://x"}}}},
        {{"provider", "export", "p", "-o", "rel/dir"}, {"provider", "export"}, {{"output", {"rel/dir"}}}},
        {{"provider", "usage-query", "set", "p", "--timeout", "+30"},
         {"provider", "usage-query", "set"},
         {{"timeout", {"30"}}}},
        {{"proxy", "serve", "--takeover", "codex", "--listen-address", "127.0.0.1", "--listen-port", "15721"},
         {"proxy", "serve"},
         {{"takeovers", {"codex"}}, {"listen_port", {"15721"}}}},
        {{"proxy", "serve", "--takeover", "codex", "--takeover", "codex"},
         {"proxy", "serve"},
         {{"takeovers", {"codex", "codex"}}}},
        {{"completions", "install"}, {"completions", "install"}, {{"shell", {"auto"}}}},
        {{"completions", "bash", "install"},
         {"completions", "install"},
         {{"generator_shell", {"bash"}}, {"shell", {"auto"}}}},
        {{"mcp", "enable", "s", "--apps", "claude,codex", "--apps", "gemini"},
         {"mcp", "enable"},
         {{"apps", {"claude", "codex", "gemini"}}}},
        {{"skills", "search", "q"}, {"skills", "discover"}, {{"query", {"q"}}}},
        {{"config", "common", "set", "--json", "{}"}, {"config", "common", "set"}, {{"snippet", {"{}"}}}},
        {{"hermes", "memory", "show"}, {"hermes", "memory", "show"}, {{"kind", {"memory"}}}},
        {{"internal", "capture-codex-temp", "p", "/tmp/x"},
         {"internal", "capture-codex-temp"},
         {{"codex_home", {"/tmp/x"}}}},
        {{"settings", "visible-apps", "set", "claude", "codex"},
         {"settings", "visible-apps", "set"},
         {{"apps", {"claude", "codex"}}}},
        {{"update", "--version", "v4.6.2"}, {"update"}, {{"version", {"v4.6.2"}}}},
    };
    for (const auto& c : cases) {
        auto o = run(c.args);
        ASSERT_EQ(o.kind, Kind::Matched) << testing::PrintToString(c.args) << "\n" << o.text;
        EXPECT_EQ(o.matches.path, c.path) << testing::PrintToString(c.args);
        for (const auto& [id, v] : c.values) EXPECT_EQ(o.matches.all(id), v) << id;
    }
}

TEST(CommandGrammar, RefusedLinesAreCommandLineErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--app", "opencode", "provider", "list"},
        {"--app", "Claude"},
        {"--app", "codex", "--app", "codex"},
        {"use"},
        {"bogus"},
        {"provider", "fetch-models", "p", "--base-url", "u"},
        {"provider", "fetch-models", "p", "--api-key", "k"},
        {"provider", "add", "--template", "Custom"},
        {"provider", "quota", "p", "--json", "--json"},
        {"provider", "edit", "a", "b"},
        {"provider", "usage-query", "set", "p", "--enabled", "--disabled"},
        {"provider", "usage-query", "set", "p", "--timeout", "-1"},
        {"proxy", "config", "--listen-port", "65536"},
        {"proxy", "serve", "--takeover", "opencode"},
        {"failover", "move", "p", "left"},
        {"update", "--json"},
        {"completions", "install", "--shell", "fish"},
        {"config", "restore", "b", "--file", "f"},
        {"config", "common", "format", "--json", "{}"},
        {"config", "openclaw", "tools", "profile", "coding", "--clear"},
        {"config", "openclaw", "agents", "fallback", "set-at", "x", "m"},
        {"config", "webdav", "jianguoyun", "--username", "u"},
        {"mcp", "set-apps", "s"},
        {"env", "check", "extra"},
    };
    for (const auto& args : cases) {
        auto o = run(args);
        EXPECT_EQ(o.kind, Kind::Error) << testing::PrintToString(args);
        EXPECT_EQ(o.exit_code(), 2);
        EXPECT_NE(o.text.find("error"), std::string::npos) << o.text;
    }
}

TEST(CommandGrammar, GroupsWithoutSubcommandShowTheirHelpAsAnError) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"provider"},
                                                                  {"provider", "usage-query"},
                                                                  {"completions"},
                                                                  {"hermes", "memory"},
                                                                  {"config", "openclaw", "tools", "allow"},
                                                                  {"settings", "claude-onboarding"}}) {
        auto o = run(args);
        ASSERT_EQ(o.kind, Kind::Error) << testing::PrintToString(args);
        EXPECT_TRUE(o.to_stderr());
        EXPECT_NE(o.text.find("Usage: brindle " + args[0]), std::string::npos) << o.text;
    }
}

TEST(CommandGrammar, HelpListsVisibleCommandsInOrderAndHidesInternal) {
    auto o = run({"--help"});
    ASSERT_EQ(o.kind, Kind::Help);
    EXPECT_EQ(o.text.find("internal"), std::string::npos);
    EXPECT_EQ(o.text.find("  ui "), std::string::npos);
    EXPECT_LT(o.text.find("  auth "), o.text.find("  provider "));
    EXPECT_LT(o.text.find("  env "), o.text.find("  update "));
    EXPECT_NE(o.text.find("Run without arguments to enter interactive mode."), std::string::npos);
    // -h shows the short about text only.
    auto short_help = run({"-h"});
    EXPECT_EQ(short_help.text.find("Run without arguments"), std::string::npos);
    // The compatibility note of `config common set` belongs to --help only.
    EXPECT_NE(run({"config", "common", "set", "--help"}).text.find("Compatibility:"), std::string::npos);
    EXPECT_EQ(run({"config", "common", "set", "-h"}).text.find("Compatibility:"), std::string::npos);
}

TEST(CommandGrammar, VersionOnlyAtTheTop) {
    auto o = run({"--version"});
    EXPECT_EQ(o.kind, Kind::Version);
    EXPECT_EQ(o.text, "brindle 5.8.4\n");
    EXPECT_EQ(run({"provider", "--version"}).kind, Kind::Error);
}

TEST(CompletionScripts, EveryShellNamesTheCommandTree) {
    using brindle::cli::grammar::Shell;
    for (auto shell : {Shell::Bash, Shell::Elvish, Shell::Fish, Shell::PowerShell, Shell::Zsh}) {
        auto script = brindle::cli::grammar::completion_script(brindle_command(), shell);
        EXPECT_NE(script.find("provider"), std::string::npos);
        EXPECT_NE(script.find("usage-query"), std::string::npos);
        EXPECT_NE(script.find("open-code"), std::string::npos);
        EXPECT_EQ(script.find("capture-codex-temp"), std::string::npos);
    }
}

} // namespace

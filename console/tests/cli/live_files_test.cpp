// What the live writers leave of the tools' own files, read by the tools' own
// readers, through the commands a user runs.
#include <gtest/gtest.h>

#include "run_brindle.h"
#include "../common/dotenv_read.h"
#include "../common/pyyaml.h"

namespace {

using cli_test::Sandbox;
using test_common::dotenv_read;
using test_common::pyyaml_read;
using testing_support::read_file;
using testing_support::write_file;

// A Gemini switch sets and removes only the variables of the providers; every
// other line of `.env` (an `export` line, a quoted value over two lines, a
// comment, a value with a note after it) reads as it read before, and the
// switch back gives the provider's key back.
TEST(GeminiEnv, ASwitchAndBackLeavesEveryOtherLineAsADotenvReaderReadsIt) {
    Sandbox box;
    const auto file = box.home() / ".gemini" / ".env";
    write_file(file, "# mine\n"
                     "export FOO=bar\n"
                     "MULTI=\"line1\n"
                     "line2\"\n"
                     "GEMINI_API_KEY=sk-orig-1234567890\n"
                     "PLAIN=x # note\n"
                     "SINGLE='a b'\n");
    const std::string before = dotenv_read(file);
    const std::string others = "('FOO', 'bar'), ('MULTI', 'line1\\nline2'), ('PLAIN', 'x'), ('SINGLE', 'a b')";
    ASSERT_EQ(before, "[('FOO', 'bar'), ('GEMINI_API_KEY', 'sk-orig-1234567890'), ('MULTI', 'line1\\nline2'), "
                      "('PLAIN', 'x'), ('SINGLE', 'a b')]\n");
    ASSERT_EQ(box.run({"-a", "gemini", "provider", "list"}).status.code, 0);
    auto away = box.run({"-a", "gemini", "use", "gemini-official"});
    ASSERT_EQ(away.status.code, 0) << away.err;
    EXPECT_EQ(dotenv_read(file), "[" + others + "]\n") << read_file(file);
    auto back = box.run({"-a", "gemini", "use", "default"});
    ASSERT_EQ(back.status.code, 0) << back.err;
    EXPECT_EQ(dotenv_read(file), before) << read_file(file);
    EXPECT_NE(read_file(file).find("MULTI=\"line1\nline2\""), std::string::npos) << read_file(file);
    EXPECT_NE(read_file(file).find("\nexport FOO=bar"), std::string::npos) << read_file(file);
}

// `mcp sync` writes a Hermes MCP server's command, arguments, environment,
// address and headers, keeps the user's switches, and leaves every other key
// of the entry (its own `mode`, `when`, `ratio`, a set of flags) as Hermes
// read it.
TEST(HermesMcp, SyncKeepsTheKeysOfTheEntryItDoesNotWrite) {
    Sandbox box;
    const auto file = box.home() / ".hermes" / "config.yaml";
    write_file(file, "mcp_servers:\n"
                     "  fs:\n"
                     "    command: npx\n"
                     "    args: [a]\n"
                     "    mode: fast\n"
                     "    when: always\n"
                     "    ratio: 0.5\n"
                     "    flags: !!set {x, y}\n"
                     "    enabled: false\n");
    const std::string expr =
        "sorted((k, sorted(v) if isinstance(v, set) else v) for k, v in d['mcp_servers']['fs'].items())";
    const std::string before = pyyaml_read(file, expr);
    ASSERT_NE(before.find("('flags', ['x', 'y'])"), std::string::npos) << before;
    ASSERT_EQ(box.run({"mcp", "import"}).status.code, 0);
    auto synced = box.run({"mcp", "sync"});
    ASSERT_EQ(synced.status.code, 0) << synced.err;
    EXPECT_EQ(pyyaml_read(file, expr), before) << read_file(file);
}

} // namespace

// What the live writers leave of the tools' own files, read by the tools' own
// readers, through the commands a user runs.
#include <gtest/gtest.h>

#include "run_brindle.h"
#include "../common/dotenv_read.h"

namespace {

using cli_test::Sandbox;
using test_common::dotenv_read;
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
    ASSERT_EQ(before, "{'FOO': 'bar', 'MULTI': 'line1\\nline2', 'GEMINI_API_KEY': 'sk-orig-1234567890', "
                      "'PLAIN': 'x', 'SINGLE': 'a b'}\n");
    ASSERT_EQ(box.run({"-a", "gemini", "provider", "list"}).status.code, 0);
    auto away = box.run({"-a", "gemini", "use", "gemini-official"});
    ASSERT_EQ(away.status.code, 0) << away.err;
    EXPECT_EQ(dotenv_read(file), "{'FOO': 'bar', 'MULTI': 'line1\\nline2', 'PLAIN': 'x', 'SINGLE': 'a b'}\n")
        << read_file(file);
    auto back = box.run({"-a", "gemini", "use", "default"});
    ASSERT_EQ(back.status.code, 0) << back.err;
    EXPECT_EQ(dotenv_read(file), "{'FOO': 'bar', 'MULTI': 'line1\\nline2', 'PLAIN': 'x', 'SINGLE': 'a b', "
                                 "'GEMINI_API_KEY': 'sk-orig-1234567890'}\n")
        << read_file(file);
    EXPECT_TRUE(read_file(file).starts_with("# mine\nexport FOO=bar\nMULTI=\"line1\nline2\"\n")) << read_file(file);
}

} // namespace

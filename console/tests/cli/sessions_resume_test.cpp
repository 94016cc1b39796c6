#include <gtest/gtest.h>

#include "cli/commands/sessions_resume.h"

namespace {

using brindle::cli::commands::sessions::resume_argv;
using brindle::cli::commands::sessions::split_command_line;
using Words = std::vector<std::string>;

TEST(SessionsResumeSplit, WordsFollowShellQuotingWithoutExpansion) {
    struct Case {
        const char* line;
        std::optional<Words> words;
    } cases[] = {
        {"claude --resume abc", Words{"claude", "--resume", "abc"}},
        {"  codex   resume\tid  ", Words{"codex", "resume", "id"}},
        {"tool 'a b' \"c \\\"d\\\"\" e\\ f", Words{"tool", "a b", "c \"d\"", "e f"}},
        {"echo $(rm -rf ~);`id` $HOME", Words{"echo", "$(rm", "-rf", "~);`id`", "$HOME"}},
        {"x ''", Words{"x", ""}},
        {"open 'quote", std::nullopt},
        {"open \"quote", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.words) << c.line;
}

TEST(SessionsResumeSplit, TheSessionIdStaysOneArgument) {
    EXPECT_EQ(resume_argv("claude --resume a b --yolo", "a b --yolo"), (Words{"claude", "--resume", "a b --yolo"}));
    EXPECT_EQ(resume_argv("opencode session resume ses_1", "ses_1"), (Words{"opencode", "session", "resume", "ses_1"}));
    EXPECT_EQ(resume_argv("codex resume 'x'", "other"), (Words{"codex", "resume", "x"}));
}

} // namespace

// The sessions commands of the built program over the tools' session files in
// a temporary home.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "json/reader.h"
#include "pty_driver.h"
#include "run_brindle.h"

namespace {

using cli_test::Sandbox;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

std::string jsonl(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

struct SessionsFixture : testing::Test {
    Sandbox box;
    // The tools' own locations all lie in the temporary home.
    std::vector<std::pair<std::string, std::optional<std::string>>> env{{"TZ", "UTC"},
                                                                        {"CLAUDE_CONFIG_DIR", std::nullopt},
                                                                        {"CODEX_HOME", std::nullopt},
                                                                        {"XDG_DATA_HOME", std::nullopt}};

    cli_test::PtyProcess::Env pty_env(std::optional<std::string> path = std::nullopt) const {
        cli_test::PtyProcess::Env e = env;
        e.push_back({"HOME", box.home().string()});
        e.push_back({"BRINDLE_CONFIG_DIR", box.config().string()});
        e.push_back({"NO_COLOR", "1"});
        if (path) e.push_back({"PATH", *path});
        return e;
    }

    fs::path claude(const std::string& rel) const { return box.home() / ".claude/projects" / rel; }
    fs::path codex(const std::string& rel) const { return box.home() / ".codex/sessions" / rel; }

    void SetUp() override {
        write_file(
            claude("-w-app/c-long-session-id.jsonl"),
            jsonl(
                {R"({"type":"user","sessionId":"c-long-session-id","cwd":"/w/app","timestamp":"2025-01-02T03:04:05Z","message":{"role":"user","content":"Fix the login page"}})",
                 R"({"type":"assistant","timestamp":"2025-01-02T03:10:00Z","message":{"role":"assistant","content":")" +
                     std::string(160, 'a') + R"("}})",
                 R"({"type":"assistant","message":{"role":"assistant","content":")" + std::string(161, 'b') +
                     R"("}})"}));
        write_file(claude("-w-app/short.jsonl"),
                   jsonl({R"({"sessionId":"short","timestamp":"2024-12-31T23:00:00Z"})"}));
        write_file(
            codex("2025/x1.jsonl"),
            jsonl(
                {R"({"timestamp":"2025-01-05T00:00:00Z","type":"session_meta","payload":{"id":"x1","cwd":"/w/cx"}})"}));
    }
    testing_support::ProcessResult run(std::vector<std::string> args, std::string input = {}) const {
        return box.run(std::move(args), std::move(input), env);
    }
};

TEST_F(SessionsFixture, ListShowsTheScopeNewestFirst) {
    auto list = run({"sessions", "list"});
    ASSERT_EQ(list.status.code, 0) << list.err;
    EXPECT_NE(list.out.find("│ claude   ┆ c-long-sessi ┆ Fix the login page ┆ 2025/01/02 03:10 ┆ /w/app  │"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("┆ short        ┆ short "), std::string::npos);
    EXPECT_LT(list.out.find("c-long-sessi"), list.out.find("short"));
    EXPECT_EQ(list.out.find("x1"), std::string::npos);

    auto codex_only = run({"sessions", "list", "--provider", "Codex", "--all", "--json"});
    ASSERT_EQ(codex_only.status.code, 0) << codex_only.err;
    auto arr = brindle::json::parse(codex_only.out);
    ASSERT_TRUE(arr && arr->is_array()) << codex_only.out;
    ASSERT_EQ(arr->as_array().size(), 1u);
    EXPECT_TRUE(codex_only.out.starts_with("[\n  {\n    \"providerId\": \"codex\",\n    \"sessionId\": \"x1\","))
        << codex_only.out;

    auto everything = run({"sessions", "list", "--all", "--json"});
    EXPECT_EQ(brindle::json::parse(everything.out)->as_array().size(), 3u);
    EXPECT_EQ(run({"--app", "gemini", "sessions", "list"}).out, "No sessions found.\n");
    EXPECT_EQ(run({"--app", "gemini", "sessions", "list", "--json"}).out, "[]\n");

    auto bad = run({"sessions", "list", "--provider", "cursor"});
    EXPECT_NE(bad.status.code, 0);
    EXPECT_NE(bad.err.find("unsupported provider 'cursor'. Allowed: claude, codex, gemini, opencode, openclaw, hermes"),
              std::string::npos);
}

TEST_F(SessionsFixture, ShowAndMessagesPrintMetadataAndCutLongContent) {
    auto show = run({"sessions", "show", "c-long"});
    ASSERT_EQ(show.status.code, 0) << show.err;
    EXPECT_EQ(show.out.substr(0, show.out.find("\n\n") + 2),
              "Provider: claude\nSession:  c-long-session-id\nTitle:    Fix the login page\nSummary:  " +
                  std::string(160, 'b') + "...\nTime:     2025/01/02 03:10\nWorkdir:  /w/app\nSource:   " +
                  claude("-w-app/c-long-session-id.jsonl").string() +
                  "\nResume:   claude --resume c-long-session-id\n\n");
    // 160 characters stay whole (padded to the widest cell), 161 are cut.
    EXPECT_NE(show.out.find("┆ " + std::string(160, 'a') + "    │"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("┆ " + std::string(160, 'b') + "... │"), std::string::npos);

    auto messages = run({"sessions", "messages", "claude/c-long", "--json"});
    ASSERT_EQ(messages.status.code, 0) << messages.err;
    auto arr = brindle::json::parse(messages.out);
    ASSERT_EQ(arr->as_array().size(), 3u);
    EXPECT_EQ(*arr->as_array()[0].find("ts"), brindle::json::Value(1735787045000LL));

    fs::remove(claude("-w-app/short.jsonl"));
    write_file(claude("-w-app/short.jsonl"), jsonl({R"({"sessionId":"short"})"}));
    auto json_show = run({"sessions", "show", "short", "--json"});
    auto detail = brindle::json::parse(json_show.out);
    ASSERT_TRUE(detail) << json_show.out;
    EXPECT_EQ(detail->as_object().members()[0].first, "session");
    EXPECT_EQ(detail->find("messages")->as_array().size(), 0u);
    EXPECT_EQ(run({"sessions", "messages", "short"}).out, "No messages found.\n");

    auto ambiguous = run({"--app", "claude", "sessions", "show", ""});
    EXPECT_EQ(ambiguous.err, "Error: Invalid input: session selector cannot be empty\n");
    EXPECT_EQ(run({"sessions", "show", "zzz"}).err, "Error: Session 'zzz' was not found.\n");
}

TEST_F(SessionsFixture, ResumeRunsTheSavedCommandWithoutAShellOnlyAfterAsking) {
    // A stand-in "claude" that records its arguments and folder.
    const fs::path bin = box.dir.path() / "bin";
    const fs::path marker = box.dir.path() / "marker";
    write_file(bin / "claude",
               "#!/bin/sh\nprintf '%s|' \"$@\" > '" + marker.string() + "'\npwd >> '" + marker.string() + "'\n");
    ::chmod((bin / "claude").c_str(), 0755);
    fs::create_directories(box.dir.path() / "work");
    write_file(claude("p/evil.jsonl"),
               jsonl({R"({"sessionId":"x$(touch pwned);id","cwd":")" + (box.dir.path() / "work").string() + R"("})"}));

    auto printed = run({"sessions", "resume", "x$", "--print"});
    ASSERT_EQ(printed.status.code, 0) << printed.err;
    EXPECT_EQ(printed.out, "claude --resume x$(touch pwned);id\n");

    auto refused = run({"sessions", "resume", "x$"});
    EXPECT_TRUE(refused.err.starts_with("Error: Prompt failed: this command asks \""));
    EXPECT_TRUE(refused.err.ends_with("\" and needs a terminal to answer it; nothing was changed\n")) << refused.err;
    EXPECT_FALSE(fs::exists(marker));

    const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    cli_test::PtyProcess pty({BRINDLE_BIN, "sessions", "resume", "x$"}, pty_env(path), box.dir.path());
    ASSERT_TRUE(pty.expect("Command:  claude --resume x$(touch pwned);id"));
    ASSERT_TRUE(pty.expect("Run this command?"));
    pty.line("y");
    EXPECT_EQ(pty.wait(), 0) << pty.screen();
    // The id stays one argument, and nothing in it is expanded or run.
    EXPECT_EQ(read_file(marker),
              "--resume|x$(touch pwned);id|" + fs::canonical(box.dir.path() / "work").string() + "\n");
    EXPECT_FALSE(fs::exists(box.dir.path() / "work" / "pwned"));
    EXPECT_FALSE(fs::exists(box.dir.path() / "pwned"));
}

TEST_F(SessionsFixture, ResumeReportsAFailingCommand) {
    write_file(claude("p/nocmd.jsonl"), jsonl({R"({"sessionId":"nocwd"})"}));
    const fs::path bin = box.dir.path() / "bin";
    write_file(bin / "claude", "#!/bin/sh\nexit 3\n");
    ::chmod((bin / "claude").c_str(), 0755);
    const std::string path = bin.string() + ":/usr/bin:/bin";
    cli_test::PtyProcess pty({BRINDLE_BIN, "sessions", "resume", "nocwd"}, pty_env(path), box.dir.path());
    ASSERT_TRUE(pty.expect("Run this command?"));
    pty.line("y");
    EXPECT_TRUE(pty.expect("Error: Resume command exited with status exit status: 3"));
    EXPECT_EQ(pty.wait(), 1);
}

TEST_F(SessionsFixture, DeleteAsksUnlessConfirmedAndRemovesTheTranscript) {
    const fs::path file = claude("-w-app/short.jsonl");
    {
        cli_test::PtyProcess pty({BRINDLE_BIN, "sessions", "delete", "short"}, pty_env(), box.dir.path());
        ASSERT_TRUE(pty.expect("Delete session 'short' from claude?"));
        pty.line("n");
        EXPECT_TRUE(pty.expect("Cancelled."));
        EXPECT_EQ(pty.wait(), 0);
    }
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(
        run({"sessions", "delete", "short"}).err.ends_with("and needs a terminal to answer it; nothing was changed\n"));

    auto deleted = run({"sessions", "delete", "short", "--yes"});
    ASSERT_EQ(deleted.status.code, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "Deleted session 'short' from claude.\n");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SessionsFixture, UsageSyncRefusesToolsWithoutUsageLogs) {
    auto r = run({"--app", "hermes", "sessions", "sync-usage"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.err,
              "Error: Invalid input: session usage sync is only supported for claude, codex, gemini, and opencode; got "
              "hermes\n");
}

TEST_F(SessionsFixture, UsageSyncImportsTheToolsLogsOnceAndReportsAsJson) {
    write_file(
        claude("-w-app/usage.jsonl"),
        jsonl(
            {R"({"type":"assistant","sessionId":"u1","timestamp":"2025-01-02T03:04:05Z","message":{"id":"msg_u1","model":"claude-sonnet-4-5","stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":20}}})"}));
    write_file(
        codex("2025/usage.jsonl"),
        jsonl(
            {R"({"type":"session_meta","payload":{"id":"cx"}})",
             R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5,"output_tokens":6}}}})"}));
    auto first = run({"sessions", "sync-usage", "--json"});
    ASSERT_EQ(first.status.code, 0) << first.err;
    auto v = brindle::json::parse(first.out);
    ASSERT_TRUE(v) << first.out;
    EXPECT_EQ(v->find("imported")->as_u64(), 2u);
    EXPECT_EQ(v->find("filesScanned")->as_u64(), 5u);
    EXPECT_TRUE(v->find("errors")->as_array().empty());
    EXPECT_EQ(first.out.find("\"imported\""), first.out.find('"'));

    auto again = run({"sessions", "sync-usage"});
    EXPECT_EQ(again.out, "Synced usage: imported 0, skipped 0, scanned 5 file(s).\n");
    auto claude_only = run({"--app", "codex", "sessions", "sync-usage", "--provider", "claude"});
    EXPECT_EQ(claude_only.out, "Synced usage: imported 0, skipped 0, scanned 3 file(s).\n");
}

TEST_F(SessionsFixture, UsageSyncListsEightErrorsAndCountsTheRest) {
    // Links to nowhere: their metadata cannot be read.
    for (int i = 0; i < 10; ++i)
        fs::create_symlink(box.home() / "missing", claude("-w-app/broken-" + std::to_string(i) + ".jsonl"));
    auto r = run({"sessions", "sync-usage", "--provider", "claude"});
    ASSERT_EQ(r.status.code, 0) << r.err;
    EXPECT_NE(r.out.find("... and 2 more error(s)\n"), std::string::npos) << r.out;
    std::size_t shown = 0;
    for (auto at = r.out.find("无法读取文件元数据"); at != std::string::npos;
         at = r.out.find("无法读取文件元数据", at + 1))
        ++shown;
    EXPECT_EQ(shown, 8u);
}

} // namespace

// Outside text (names, e-mails, session logs, the environment) printed by
// every listing command: no control character of it reaches the terminal,
// and the tables keep their columns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_brindle.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Sandbox;

// A colour change, a screen clear, a window title, a bell, a tab and a
// carriage return around plain words.
const std::string kHostileSql = "'Evil' || char(27) || '[2J' || char(27) || ']0;title' || char(7) || 'A' || char(9) || "
                                "'B' || char(13) || 'C'";
const std::string kHostile = std::string("Evil\x1b[2J\x1b]0;title\aA\tB\rC");
// What the terminal is given instead: escapes and the bell dropped, a tab
// and a carriage return as one space.
const std::string kShown = "Evil]0;titleA B C";

struct HostileBox : Sandbox {
    bool ok(const testing_support::ProcessResult& r, const std::string& what) const {
        EXPECT_EQ(r.status.code, 0) << what << "\n" << r.out << r.err;
        return r.status.code == 0;
    }
    void seed() const {
        const fs::path sql = dir.path() / "seed.sql";
        ASSERT_TRUE(ok(run({"config", "export", sql.string()}), "export"));
        {
            std::ofstream f(sql, std::ios::app);
            f << "INSERT INTO providers (id, app_type, name, settings_config, category, created_at, sort_index, meta, "
                 "is_current, in_failover_queue) VALUES ('evil', 'claude', "
              << kHostileSql << ", '{\"env\":{\"ANTHROPIC_BASE_URL\":\"https://x\"}}', 'custom', 1, 1, '{}', 1, 1);\n";
            f << "INSERT INTO mcp_servers (id, name, server_config, description) VALUES ('evil', " << kHostileSql
              << ", '{\"command\":\"x\",\"args\":[]}', " << kHostileSql << ");\n";
            f << "INSERT INTO prompts (id, app_type, name, content, description, enabled) VALUES ('evil', 'claude', "
              << kHostileSql << ", 'text', " << kHostileSql << ", 0);\n";
            f << "INSERT INTO skill_repos (owner, name, branch, enabled) VALUES (" << kHostileSql << ", " << kHostileSql
              << ", 'main', 1);\n";
        }
        ASSERT_TRUE(ok(run({"config", "import", sql.string()}, "y\n"), "import"));
        // A signed-in ChatGPT account whose e-mail carries the text.
        std::ofstream(config() / "codex_oauth_auth.json")
            << R"({"version":1,"accounts":{"evil":{"account_id":"evil","email":"Evil\u001b[2J\u001b]0;title\u0007A\tB\rC","refresh_token":"rt","authenticated_at":100}}})";
        // A shell start file that sets a variable the app reads.
        std::ofstream(home() / ".bashrc") << "export ANTHROPIC_BASE_URL=\"" << kHostile << "\"\n";
        // A Claude session whose first message carries it.
        const fs::path project = home() / ".claude" / "projects" / "-work-evil";
        fs::create_directories(project);
        std::ofstream(project / "ffff6666-0000-0000-0000-000000000006.jsonl")
            << "{\"type\":\"user\",\"sessionId\":\"ffff6666-0000-0000-0000-000000000006\",\"cwd\":\"/work/evil\","
               "\"timestamp\":\"2025-01-02T10:00:00.000Z\",\"message\":{\"role\":\"user\",\"content\":"
               "\"Evil\\u001b[2J\\u001b]0;title\\u0007A\\tB\\rC\"}}\n";
    }
};

// Lines of a table (those drawn with its borders) have one display width.
void expect_aligned(const std::string& out, const std::string& what) {
    std::stringstream in(out);
    std::size_t width = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("│") && !line.starts_with("┌") && !line.starts_with("└") && !line.starts_with("╞") &&
            !line.starts_with("├"))
            continue;
        std::size_t n = 0;
        for (unsigned char c : line) n += (c & 0xC0) != 0x80 ? 1 : 0; // the text here is one column a character
        if (width == 0) width = n;
        EXPECT_EQ(n, width) << what << ": a table line is out of line:\n" << out;
    }
    EXPECT_NE(width, 0u) << what << " printed no table:\n" << out;
}

} // namespace

TEST(HostileText, EveryListingCommandPrintsItCleaned) {
    HostileBox box;
    box.seed();
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands{
        {"auth list", {"auth", "list"}},
        {"auth status", {"auth", "status"}},
        {"provider list", {"provider", "list"}},
        {"failover list", {"--app", "claude", "failover", "list"}},
        {"mcp list", {"mcp", "list"}},
        {"prompts list", {"prompts", "list"}},
        {"skills repos list", {"skills", "repos", "list"}},
        {"sessions list", {"sessions", "list"}},
        {"env list", {"env", "list"}},
        {"env check", {"env", "check"}},
    };
    for (const auto& [what, args] : commands) {
        SCOPED_TRACE(what);
        const auto r = box.run(args);
        ASSERT_EQ(r.status.code, 0) << r.out << r.err;
        for (char c : {'\x1b', '\a', '\t', '\r'})
            EXPECT_EQ(r.out.find(c), std::string::npos) << "byte " << int(c) << " reached the terminal:\n" << r.out;
        EXPECT_NE(r.out.find(kShown), std::string::npos) << r.out;
        expect_aligned(r.out, what);
    }
}

// An error that quotes outside text is cleaned the same way.
TEST(HostileText, AnErrorQuotingItIsCleaned) {
    HostileBox box;
    const auto r = box.run({"provider", "switch", kHostile});
    EXPECT_NE(r.status.code, 0);
    for (char c : {'\x1b', '\a', '\t', '\r'}) EXPECT_EQ(r.err.find(c), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kShown), std::string::npos) << r.err;
}

// A command that changes a value in another tool's file changes only that: the
// user's layout (indentation, key order, spacing, the last line break or its
// absence) and, in `.env`, every comment, blank line and unknown line stay
// byte for byte, and the tool's own reader still reads the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../cli/run_brindle.h"
#include "console/tests/common/dotenv_read.h"
#include "console/tests/common/tool_reader.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

std::string json_read(const fs::path& file) {
    return test_common::tool_reader_output(
        "/usr/bin/python3", "-c", "import sys, json\nprint(repr(json.load(open(sys.argv[1], encoding='utf-8'))))\n",
        {file.string()});
}

// Tells a file left alone from one replaced by a new file at the same path: a rename over the old
// file brings a new inode number. 0 stands for a file that stat can't reach.
ino_t inode(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A provider saved before the command runs. The id also serves as its name, and settings is JSON
// text.
struct Provider {
    const char* id;
    const char* settings;
};

// One file followed through a case: written as `before`, then compared with `after` once after the
// command and once more after its repeat. `env` comes last and defaults to false, so a JSON entry
// leaves it out and only the `.env` entry spells out true.
struct File {
    const char* path; // under the home
    std::string before;
    std::string after; // exactly as the command must leave it
    bool env = false;  // read by a dotenv reader, not as JSON
};

// One row of the table, run in a sandbox of its own so that no provider or file carries over from
// another row.
struct Case {
    const char* what;
    // Spelled as the `--app` option takes it, which for "open-code" differs from the name the
    // provider is saved under.
    const char* app;
    // May be empty, as in the onboarding row, whose command needs no provider.
    std::vector<Provider> providers;
    // Only the words after `--app <app>`; the test puts those two in front.
    std::vector<std::string> command;
    std::vector<File> files;
};

// Holds the same URL and token as the settings.json files seeded in both Claude switch rows, so
// those files look as if alpha were in use.
constexpr const char* kClaudeA = R"({"env":{"ANTHROPIC_BASE_URL":"https://a.example","ANTHROPIC_AUTH_TOKEN":"sk-a"}})";
// ANTHROPIC_MODEL is new compared with alpha. The expected files therefore gain four members, not
// one: the model itself and the HAIKU, SONNET and OPUS defaults, all "m-b".
constexpr const char* kClaudeB =
    R"({"env":{"ANTHROPIC_BASE_URL":"https://b.example","ANTHROPIC_AUTH_TOKEN":"sk-b","ANTHROPIC_MODEL":"m-b"}})";
// Has GEMINI_MODEL, which beta lacks, so the switch has to take the line `GEMINI_MODEL=ma` out of
// `.env`.
constexpr const char* kGeminiA =
    R"({"env":{"GEMINI_API_KEY":"ka","GOOGLE_GEMINI_BASE_URL":"https://a.example","GEMINI_MODEL":"ma"},"config":{}})";
// NEW_ONE has no line in the seeded `.env`, so it goes to the end. That file ends in `MY_OWN=1`
// without a line break, and the result ends in `NEW_ONE=n`, again without one.
constexpr const char* kGeminiB =
    R"({"env":{"GEMINI_API_KEY":"kb","GOOGLE_GEMINI_BASE_URL":"https://b.example","NEW_ONE":"n"},"config":{}})";
// The row using this looks only at auth.json: the key goes from sk-a to sk-b while `last_refresh`,
// which the provider doesn't have, stays null.
constexpr const char* kCodexB =
    R"({"auth":{"OPENAI_API_KEY":"sk-b"},"config":"model_provider = \"b\"\nmodel = \"m\"\n\n[model_providers.b]\nname = \"b\"\nbase_url = \"https://b.example/v1\"\nwire_api = \"responses\"\n"})";
// Written here on one line, but expected in opencode.json with a line for each member and four
// spaces a level, as that file is indented. The one-line "mine" entry beside it must not be spread
// out.
constexpr const char* kOpenCodeB =
    R"({"npm":"@ai-sdk/openai-compatible","name":"B","options":{"baseURL":"https://b.example/v1","apiKey":"k"},"models":{"m1":{"name":"M1"}}})";

// The expected texts fix where new members go and how they look: after the last member of their
// object, with the file's indentation and its spacing around the colon. In the tab row the file
// writes `"env" : {`, so the added line is `"ANTHROPIC_MODEL" : "m-b"` with a space on both sides.
// An object that was on one line and did not change, such as "permissions", stays on one line.
const Case kCases[] = {
    {"Claude, four spaces, the user's key order, no last line break",
     "claude",
     {{"alpha", kClaudeA}, {"beta", kClaudeB}},
     {"provider", "switch", "beta"},
     {{".claude/settings.json",
       "{\n    \"theme\": \"dark\",\n    \"env\": {\n        \"ANTHROPIC_BASE_URL\": \"https://a.example\",\n"
       "        \"ANTHROPIC_AUTH_TOKEN\": \"sk-a\"\n    },\n    \"permissions\": {\"allow\": [\"Bash(ls)\"]}\n}",
       "{\n    \"theme\": \"dark\",\n    \"env\": {\n        \"ANTHROPIC_BASE_URL\": \"https://b.example\",\n"
       "        \"ANTHROPIC_AUTH_TOKEN\": \"sk-b\",\n        \"ANTHROPIC_MODEL\": \"m-b\",\n"
       "        \"ANTHROPIC_DEFAULT_HAIKU_MODEL\": \"m-b\",\n        \"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"m-b\",\n"
       "        \"ANTHROPIC_DEFAULT_OPUS_MODEL\": \"m-b\"\n    },\n    \"permissions\": {\"allow\": "
       "[\"Bash(ls)\"]}\n}"}}},
    {"Claude, tabs, a one-line object, a last line break",
     "claude",
     {{"alpha", kClaudeA}, {"beta", kClaudeB}},
     {"provider", "switch", "beta"},
     {{".claude/settings.json",
       "{\n\t\"permissions\" : {\"allow\": [\"Bash(ls)\", \"Read\"]},\n\t\"env\" : {\n\t\t\"ANTHROPIC_AUTH_TOKEN\" : "
       "\"sk-a\",\n\t\t\"ANTHROPIC_BASE_URL\" : \"https://a.example\"\n\t},\n\t\"model\" : \"opus\"\n}\n",
       "{\n\t\"permissions\" : {\"allow\": [\"Bash(ls)\", \"Read\"]},\n\t\"env\" : {\n\t\t\"ANTHROPIC_AUTH_TOKEN\" : "
       "\"sk-b\",\n\t\t\"ANTHROPIC_BASE_URL\" : \"https://b.example\",\n\t\t\"ANTHROPIC_MODEL\" : \"m-b\",\n"
       "\t\t\"ANTHROPIC_DEFAULT_HAIKU_MODEL\" : \"m-b\",\n\t\t\"ANTHROPIC_DEFAULT_SONNET_MODEL\" : \"m-b\",\n"
       "\t\t\"ANTHROPIC_DEFAULT_OPUS_MODEL\" : \"m-b\"\n\t},\n\t\"model\" : \"opus\"\n}\n"}}},
    {"~/.claude.json, four spaces",
     "claude",
     {},
     {"settings", "claude-onboarding", "skip"},
     {{".claude.json",
       "{\n    \"numStartups\": 12,\n    \"projects\": {\n        \"/work\": {\"allowedTools\": []}\n    }\n}\n",
       "{\n    \"numStartups\": 12,\n    \"projects\": {\n        \"/work\": {\"allowedTools\": []}\n    },\n"
       "    \"hasCompletedOnboarding\": true\n}\n"}}},
    {"Gemini, .env with comments, blank lines, export and unknown lines",
     "gemini",
     {{"alpha", kGeminiA}, {"beta", kGeminiB}},
     {"provider", "switch", "beta"},
     {{".gemini/.env",
       "# my Gemini\n\nGOOGLE_GEMINI_BASE_URL=https://a.example\n# the key\nexport "
       "GEMINI_API_KEY=ka\n\nGEMINI_MODEL=ma\n"
       "not a variable line\nMY_OWN=1",
       "# my Gemini\n\nGOOGLE_GEMINI_BASE_URL=https://b.example\n# the key\nexport GEMINI_API_KEY=kb\n\n"
       "not a variable line\nMY_OWN=1\nNEW_ONE=n",
       true},
      {".gemini/settings.json", "{\n    \"theme\": \"Dark\",\n    \"general\": {\"vimMode\": true}\n}",
       "{\n    \"theme\": \"Dark\",\n    \"general\": {\"vimMode\": true},\n    \"security\": {\n        \"auth\": {\n"
       "            \"selectedType\": \"gemini-api-key\"\n        }\n    }\n}"}}},
    {"Codex auth.json, four spaces and a member of the user's",
     "codex",
     {{"beta", kCodexB}},
     {"provider", "switch", "beta"},
     {{".codex/auth.json", "{\n    \"OPENAI_API_KEY\": \"sk-a\",\n    \"last_refresh\": null\n}",
       "{\n    \"OPENAI_API_KEY\": \"sk-b\",\n    \"last_refresh\": null\n}"}}},
    {"OpenCode, four spaces, the user's key order",
     "open-code",
     {{"beta", kOpenCodeB}},
     {"use", "beta"},
     {{".config/opencode/opencode.json",
       "{\n    \"theme\": \"x\",\n    \"provider\": {\n        \"mine\": {\"npm\": \"@ai-sdk/openai-compatible\", "
       "\"options\": {\"baseURL\": \"https://m.example\"}}\n    },\n    \"$schema\": "
       "\"https://opencode.ai/config.json\"\n}\n",
       "{\n    \"theme\": \"x\",\n    \"provider\": {\n        \"mine\": {\"npm\": \"@ai-sdk/openai-compatible\", "
       "\"options\": {\"baseURL\": \"https://m.example\"}},\n        \"beta\": {\n"
       "            \"npm\": \"@ai-sdk/openai-compatible\",\n            \"name\": \"B\",\n            \"options\": {\n"
       "                \"baseURL\": \"https://b.example/v1\",\n                \"apiKey\": \"k\"\n            },\n"
       "            \"models\": {\n                \"m1\": {\n                    \"name\": \"M1\"\n                }\n"
       "            }\n        }\n    },\n    \"$schema\": \"https://opencode.ai/config.json\"\n}\n"}}},
};

// Each row goes through the same steps: save the providers, seed the files, run the command, check
// text and readability, then run the command again and check that nothing moved.
TEST(KeptLayout, ACommandChangesOnlyTheValueItChangesInEveryFile) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        cli_test::Sandbox box;
        // Runs before anything is saved or seeded, so this first command sees neither the row's
        // providers nor its files.
        ASSERT_EQ(box.run({"provider", "list"}).status.code, 0);
        // The std::string on one side makes this a comparison of text; two plain `const char*`
        // would compare addresses.
        for (const Provider& p : c.providers)
            ASSERT_TRUE(box.save_provider(c.app == std::string("open-code") ? "opencode" : c.app,
                                          cli_test::provider(p.id, p.id, p.settings)));
        for (const File& f : c.files) {
            // Makes each missing level, such as `.config/opencode`. For `.claude.json` the parent
            // is the home itself, and a folder that already exists is no error.
            fs::create_directories((box.home() / f.path).parent_path());
            write_file(box.home() / f.path, f.before);
        }
        // For the first row this gives `--app claude provider switch beta`.
        std::vector<std::string> args = {"--app", c.app};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const auto r = box.run(args);
        // EXPECT rather than ASSERT, so after a failed command the files are still compared and
        // the report shows what it left behind.
        EXPECT_EQ(r.status.code, 0) << r.out << r.err;
        for (const File& f : c.files) {
            SCOPED_TRACE(f.path);
            const fs::path file = box.home() / f.path;
            EXPECT_EQ(read_file(file), f.after);
            // The comparison above only shows that the text is the expected one; this shows that
            // the expected text is itself something a reader accepts.
            const std::string read = f.env ? test_common::dotenv_read(file) : json_read(file);
            EXPECT_EQ(read.find("failed"), std::string::npos) << read;
        }
        // The same command again leaves every file as it is, not even
        // written again (an atomic write would put a new file in its place).
        std::vector<ino_t> inodes;
        // Taken after the first run, which may itself have replaced the files; only the second run
        // has to leave them in place.
        for (const File& f : c.files) inodes.push_back(inode(box.home() / f.path));
        const auto again = box.run(args);
        EXPECT_EQ(again.status.code, 0) << again.out << again.err;
        // Goes by index because `inodes` holds its numbers in the order of `c.files`.
        for (std::size_t k = 0; k < c.files.size(); ++k) {
            SCOPED_TRACE(std::string("again: ") + c.files[k].path);
            EXPECT_EQ(read_file(box.home() / c.files[k].path), c.files[k].after);
            // Equal text alone would also pass if the file had been replaced by an identical copy.
            EXPECT_EQ(inode(box.home() / c.files[k].path), inodes[k]);
        }
    }
}

} // namespace

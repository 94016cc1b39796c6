// A Codex provider written as dotted keys at the top of config.toml
// (`model_providers.a.base_url = …`, no `[model_providers.a]` header): the
// real brindle switches to a provider written with a header and back, again
// and again, and Codex's file reads (through python's tomllib) as the current
// provider next to the user's own settings each time.
#include <gtest/gtest.h>

#include "console/tests/common/tool_reader.h"
#include "json/writer.h"
#include "stores.h"

namespace {

using switch_test::AppType;

// In TOML a dotted key belongs to the table whose header stands above it, so these lines only
// define a top-level `model_providers` while no header precedes them. The trailing comment on the
// last line must not end up in the parsed value.
const std::string kDotted = "model_provider = \"a\"\nmodel = \"m-a\"\n"
                            "model_providers.a.name = \"a\"\n"
                            "model_providers.a.base_url = \"https://a.codex.example/v1\"\n"
                            "model_providers.a.wire_api = \"responses\" # the Responses API\n";

// Parsing to JSON with sorted keys makes the comparison blind to key order, comments and dotted
// versus header spelling; only the data counts.
std::string codex_file_data(const switch_test::Stores& box) {
    return test_common::tool_reader_output("/usr/bin/python3", "-c",
                                           "import sys, json, tomllib\n"
                                           "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb')), sort_keys=True))\n",
                                           {(box.home() / ".codex" / "config.toml").string()});
}

// Spelled exactly as `json.dumps` prints it: sorted keys, a space after each colon and comma, and
// the newline from `print`. For "b" the model is "m-b" and `model_providers` holds "b" alone, so a
// leftover "a" entry fails the match.
std::string expected_data(const std::string& id) {
    return R"({"approval_policy": "never", "model": "m-)" + id + R"(", "model_provider": ")" + id +
           R"(", "model_providers": {")" + id + R"(": {"base_url": "https://)" + id +
           R"(.codex.example/v1", "name": ")" + id +
           R"(", "wire_api": "responses"}}, "projects": {"/work": {"trust_level": "trusted"}}})"
           "\n";
}

} // namespace

TEST(DottedCodexProvider, SwitchesToAHeaderProviderAndBackAgainAndAgain) {
    switch_test::Stores box;
    {
        // The lock and handle live only in this block, so both are released before the first
        // switch runs.
        auto db = brindle::database::Database::init_at(box.config() / "brindle.db");
        ASSERT_TRUE(db) << db.error().to_string();
        auto g = (*db)->lock();
        ASSERT_TRUE(g);
        const brindle::json::Value settings = brindle::json::Value::object(
            {{"auth", brindle::json::Value::object({{"OPENAI_API_KEY", "sk-codex-a"}})}, {"config", kDotted}});
        ASSERT_TRUE(g->conn().execute("UPDATE providers SET settings_config = ?1 WHERE id = 'a' AND app_type = 'codex'",
                                      brindle::json::to_string(settings)));
    }
    // `kDotted` has to come before the `[projects."/work"]` header, or its keys would land inside
    // that table.
    testing_support::write_file(box.home() / ".codex" / "config.toml",
                                "# the user's own\napproval_policy = \"never\"\n" + kDotted +
                                    "\n[projects.\"/work\"]\ntrust_level = \"trusted\"\n");
    // Checks the starting file first, so a later mismatch comes from a switch.
    ASSERT_EQ(codex_file_data(box), expected_data("a"));
    // The order is b, a, b, a: the second round starts from a file the switches have already
    // rewritten.
    for (int round = 1; round <= 2; ++round) {
        for (const std::string id : {"b", "a"}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", to " + id);
            auto run = box.run({"--app", "codex", "provider", "switch", id});
            ASSERT_EQ(run.status.code, 0) << run.out << run.err;
            EXPECT_EQ(codex_file_data(box), expected_data(id))
                << testing_support::read_file(box.home() / ".codex" / "config.toml");
            box.expect_consistent(AppType::Codex, "after the switch");
            box.expect_user_settings_kept();
        }
    }
}

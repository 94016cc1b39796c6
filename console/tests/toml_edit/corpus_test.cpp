// More real-world-shaped Codex configurations, and edits on every one of them
// that must leave a document a TOML reader accepts with the expected data.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "toml_edit/document.h"

using brindle::toml_edit::Document;
using brindle::toml_edit::Item;

namespace {

const char* const kMore[] = {
    // Profiles, nested tables declared out of order, a comment between header and keys.
    "model = \"o4-mini\"\nprofile = \"fast\"\n\n[profiles.fast]\n# quick answers\nmodel = \"gpt-5-mini\"\n"
    "model_reasoning_effort = \"low\"\n\n[profiles.deep.extra]\nx = 1\n\n[profiles.deep]\nmodel = \"gpt-5\"\n",
    // Quoted keys with dots and spaces, unicode, literal strings with backslashes.
    "[projects.\"C:\\\\Users\\\\me\\\\repo\"]\ntrust_level = \"trusted\"\n\n[projects.'/home/me/my proj.v2']\n"
    "trust_level = \"untrusted\" # 中文注释\nnote = 'C:\\path\\to'\n",
    // Multi-line array of inline tables, nested inline tables, trailing comma and comments.
    "[shell_environment_policy]\ninherit = \"all\"\nset = { PATH = \"/usr/bin\", NESTED = { A = \"1\" } }\n"
    "include_only = [\n  # keep these\n  \"PATH\",\n  \"HOME\", # home\n]\n\n[[skills]]\npath = "
    "\"a\"\n\n[[skills]]\npath = \"b\"\n",
    // Tabs, blank lines with spaces, keys with underscores and hyphens, numbers of every kind.
    "\tmodel_context_window = 200_000\n  \nmodel-auto-compact-token-limit = 1e5\nhex = 0xDEAD_BEEF\noct = 0o755\n"
    "bin = 0b1010\nneg = -17\nposinf = +inf\ntime = 07:32:00\n",
    // mcp_servers with env sub-tables and dotted keys inside a table.
    "[mcp_servers.fs]\ncommand = \"npx\"\nargs = [\"-y\", \"@modelcontextprotocol/server-filesystem\", \"/w\"]\n"
    "env.DEBUG = \"1\"\nenv.\"WITH SPACE\" = \"x\"\n\n[mcp_servers.gh]\nurl = \"https://api.example/mcp\"\n"
    "[mcp_servers.gh.http_headers]\nAuthorization = \"Bearer x\"\n",
};

} // namespace

TEST(TomlEditCorpus, MoreRealWorldShapesRenderByteExact) {
    for (const char* text : kMore) {
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc) << doc.error().to_string() << "\n" << text;
        EXPECT_EQ(doc->to_string(), text);
    }
}

TEST(TomlEditCorpus, EditsAnywhereLeaveValidTomlWithTheExpectedData) {
    for (const char* text : kMore) {
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc);
        brindle::json::Value expected = doc->root().to_json();
        // Change, add and remove at the root and in every table at the first level.
        doc->root().set("model", Item::string("edited"));
        expected["model"] = "edited";
        doc->root().set("added_root", Item::integer(7));
        expected["added_root"] = 7;
        std::vector<std::string> tables;
        for (const auto& e : doc->root().entries())
            if (e.item.is_table()) tables.push_back(e.key);
        for (const auto& name : tables) {
            Item* t = doc->root().get(name);
            t->set("added_key", Item::boolean(true));
            expected[name]["added_key"] = true;
            Item& sub = t->set("added_sub", Item::table());
            sub.set("x", Item::string("y"));
            expected[name]["added_sub"] = brindle::json::Value::object({{"x", "y"}});
        }
        std::string out = doc->to_string();
        auto again = brindle::toml_edit::parse_plain(out);
        ASSERT_TRUE(again) << again.error().to_string() << "\n" << out;
        auto reparsed = Document::parse(out);
        ASSERT_TRUE(reparsed);
        // Compare as sets of members (new keys land by position, not by insertion).
        auto canon = [](const brindle::json::Value& v) {
            auto sorted = [](auto&& self, const brindle::json::Value& x) -> brindle::json::Value {
                if (x.is_object()) {
                    std::vector<std::pair<std::string, brindle::json::Value>> m;
                    for (const auto& [k, c] : x.as_object()) m.emplace_back(k, self(self, c));
                    std::sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
                    brindle::json::Object o;
                    for (auto& [k, c] : m) o.push_back_unique(k, std::move(c));
                    return brindle::json::Value(std::move(o));
                }
                if (x.is_array()) {
                    brindle::json::Array a;
                    for (const auto& c : x.as_array()) a.push_back(self(self, c));
                    return brindle::json::Value(std::move(a));
                }
                return x;
            };
            return brindle::json::to_string(sorted(sorted, v));
        };
        EXPECT_EQ(canon(*again), canon(expected)) << out;
    }
}

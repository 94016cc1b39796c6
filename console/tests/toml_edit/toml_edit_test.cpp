/*
 * Parses TOML texts into editable documents, changes them through their item tree and compares the
 * rendered text with the exact bytes expected. A parse yields either a document or an error with
 * line, column and message, so the tests assert the result before they use it. From the root
 * table, `get` walks down to nested items, `set` replaces or adds, `remove` reports whether the
 * key was there, and `to_string` writes everything back. Plain reading, validation and the shared
 * document are checked against the same texts. The tests on very large texts depend on their order
 * of calls, since they read one text several times and expect edits to one document to stay out of
 * the next.
 */
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "json/writer.h"
#include "toml_edit/document.h"

using brindle::toml_edit::Document;
using brindle::toml_edit::Item;

namespace {

// Real-world-shaped Codex configurations: comments everywhere, quoted keys,
// dotted keys, inline tables, multi-line arrays, arrays of tables, CRLF line ends,
// odd spacing, no final line end.
const char* const kCorpus[] = {
    R"(# Codex configuration
model = "gpt-5-codex"   # default model
model_provider = "packy"
model_reasoning_effort = "high"
disable_response_storage = true

[model_providers.packy]
name = "packy"
base_url = "https://api.example.com/v1"
wire_api = "responses"
requires_openai_auth = true

# MCP servers
[mcp_servers.context7]
command = "npx"
args = ["-y", "@upstash/context7-mcp"]
env = { API_KEY = "x", "ODD KEY" = 'lit' }

[projects."/home/me/work"]
trust_level = "trusted"
)",
    "model = 'o3'\r\n\r\n[tui]\r\nnotifications = true\r\n",
    R"(notify = [
  "notify-send",
  "Codex", # title
  'done',
]
sandbox_mode="workspace-write"
tools.web_search = true
tools . view_image=false
  indented = 1_000

[sandbox_workspace_write]
network_access = false
writable_roots = []
[ shell_environment_policy ]
inherit = "core"
exclude = [ "AWS_*" , "AZURE_*" ]
[[profiles.list]]
name = "a"
[[profiles.list]]
name = "b"
[profiles.fast]
model = "gpt-5"
f = 1.5e3
h = 0xff
d = 1979-05-27T07:32:00Z
ld = 1979-05-27 07:32:00
ml = """
line one \
  continued"""
lit = '''raw\n'''
# trailing comment without line end)",
    "",
    "\n\n# only comments\n",
    "[a.b.c]\nx = 1\n[a]\ny = 2\n",
};

} // namespace

// Rendering without an edit has to give back the input itself, so blanks, comments, CRLF line
// ends, quoting style and a missing final line end must all survive parsing. The empty text is
// part of the corpus and has to render as empty.
TEST(TomlEditDocument, UnchangedCorpusRendersByteExact) {
    for (const char* text : kCorpus) {
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc) << doc.error().to_string() << "\n" << text;
        EXPECT_EQ(doc->to_string(), text);
    }
}

TEST(TomlEditDocument, PlainReaderKeepsFileOrderAndDecodesValues) {
    // The index picks the third corpus text, so a text inserted before it would make this test
    // read something else.
    auto plain = brindle::toml_edit::parse_plain(kCorpus[2]);
    ASSERT_TRUE(plain);
    // The values are decoded, not copied: `1_000` becomes 1000, `0xff` 255 and `1.5e3` 1500.0.
    // Dates stay strings in the spelling they had. The backslash at a line end in `ml` swallows
    // the line break and the indent after it, while the literal string keeps its backslash, which
    // JSON then doubles. `tools` stands where its first dotted key stood.
    EXPECT_EQ(brindle::json::to_string(*plain),
              R"({"notify":["notify-send","Codex","done"],"sandbox_mode":"workspace-write",)"
              R"("tools":{"web_search":true,"view_image":false},"indented":1000,)"
              R"("sandbox_workspace_write":{"network_access":false,"writable_roots":[]},)"
              R"("shell_environment_policy":{"inherit":"core","exclude":["AWS_*","AZURE_*"]},)"
              R"("profiles":{"list":[{"name":"a"},{"name":"b"}],"fast":{"model":"gpt-5","f":1500.0,"h":255,)"
              R"("d":"1979-05-27T07:32:00Z","ld":"1979-05-27 07:32:00","ml":"line one continued","lit":"raw\\n"}}})");
}

TEST(TomlEditDocument, InvalidTextIsAnErrorWithPosition) {
    // One text for each way to fail: a missing value, a table header given twice, a key given
    // twice, a string that never closes and a missing key.
    for (const char* bad : {"a = ", "[a]\nx = 1\n[a]\n", "a = 1\na = 2\n", "x = \"unterminated\n", "= 1"}) {
        auto doc = Document::parse(bad);
        ASSERT_FALSE(doc) << bad;
        // Lines count from 1, so 0 would mean that the error carries no position.
        EXPECT_GT(doc.error().line, 0u);
        EXPECT_FALSE(doc.error().message.empty());
    }
}

// An error's text starts with where it is, then shows the offending line with
// a mark under the column, then what is wrong.
TEST(TomlEditDocument, AnErrorsTextNamesThePlaceAndShowsTheLine) {
    // `excerpt` is the quoted line with its number in front. The third case ends in CRLF, but its
    // excerpt has a plain line feed: the carriage return must not reach the message.
    struct Case {
        const char* text;
        const char* excerpt;
    } cases[] = {
        {"a = 1\nb = = 2\n", "2 | b = = 2\n"},
        {"a = 1\na = 2\n", "2 | a = 2\n"},
        {"x = \"unterminated\r\n", "1 | x = \"unterminated\n"},
    };
    for (const auto& c : cases) {
        auto doc = Document::parse(c.text);
        ASSERT_FALSE(doc) << c.text;
        const auto& e = doc.error();
        const std::string text = e.to_string();
        // The head is built from the error's own fields, so the test ties the text to `line` and
        // `column` without fixing the column. The line number is still pinned by the excerpt.
        const std::string head =
            "TOML parse error at line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + "\n";
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        const std::string gutter(std::to_string(e.line).size() + 1, ' ');
        // The quoted line starts one blank after its bar, so `column` blanks after the lower bar
        // put the mark under the right character: column 1 gives one blank and lands under the
        // first character.
        EXPECT_NE(text.find(gutter + "|\n" + c.excerpt + gutter + "|" + std::string(e.column, ' ') + "^\n" + e.message),
                  std::string::npos)
            << text;
        EXPECT_TRUE(text.ends_with(e.message)) << text;
    }
}

// Only the value's own text may change. The three blanks after the equals sign and the comment
// behind the value stay, and quotes inside the new string are escaped so that the result can be
// read again.
TEST(TomlEditDocument, ReplacingAValueKeepsKeySpellingCommentAndPlace) {
    auto doc = Document::parse("# top\nmodel =   \"old\"   # the model\nother = 1\n");
    ASSERT_TRUE(doc);
    doc->root().set("model", Item::string("new \"q\""));
    EXPECT_EQ(doc->to_string(), "# top\nmodel =   \"new \\\"q\\\"\"   # the model\nother = 1\n");
}

// A new key goes directly below the last key of its table, before the blank line and the comment
// that lead to the next header. Placed any later, `b` would end up inside `[t]`, and `z` would
// come between `# about u` and the table it describes.
TEST(TomlEditDocument, NewKeysGoAfterTheLastKeyOfTheirTable) {
    auto doc = Document::parse("a = 1\n\n[t]\nx = 1 # c\n\n# about u\n[u]\ny = 2\n");
    ASSERT_TRUE(doc);
    doc->root().set("b", Item::boolean(true));
    doc->root().get("t")->set("z", Item::string("s"));
    EXPECT_EQ(doc->to_string(), "a = 1\nb = true\n\n[t]\nx = 1 # c\nz = \"s\"\n\n# about u\n[u]\ny = 2\n");
}

TEST(TomlEditDocument, RemovingAKeyTakesItsCommentLines) {
    auto doc = Document::parse("a = 1\n# about b\nb = 2\nc = 3\n");
    ASSERT_TRUE(doc);
    // `remove` answers whether the key existed, so a key that is absent gives false and leaves the
    // text alone.
    EXPECT_TRUE(doc->root().remove("b"));
    EXPECT_FALSE(doc->root().remove("missing"));
    EXPECT_EQ(doc->to_string(), "a = 1\nc = 3\n");
}

TEST(TomlEditDocument, NewTablesFollowTheirSiblingsAndImplicitOnesHaveNoHeader) {
    auto doc = Document::parse("[model_providers.a]\nname = \"a\"\n\n[other]\nk = 1\n");
    ASSERT_TRUE(doc);
    // `model_providers` has no header in the text, only `[model_providers.a]`, yet it can be
    // fetched and extended like a written table.
    Item& providers = *doc->root().get("model_providers");
    // `set` returns the item now held by the tree, so keys set on it afterwards show up in the
    // rendered document. The new table comes after its sibling `a` and before `[other]`, not at
    // the end of the text.
    Item& custom = providers.set("custom", Item::table());
    custom.set("name", Item::string("OpenAI"));
    custom.set("requires_openai_auth", Item::boolean(true));
    EXPECT_EQ(doc->to_string(), "[model_providers.a]\nname = \"a\"\n\n[model_providers.custom]\nname = \"OpenAI\"\n"
                                "requires_openai_auth = true\n\n[other]\nk = 1\n");

    auto empty = Document::parse("model = \"m\"");
    ASSERT_TRUE(empty);
    // Made with `true`, the parent table gets no header line of its own: the output has
    // `[model_providers.custom]` but no `[model_providers]`.
    Item& mp = empty->root().set("model_providers", Item::table(true));
    mp.set("custom", Item::table()).set("wire_api", Item::string("responses"));
    // Set last but rendered above the table, because in TOML a plain key written below a header
    // belongs to that header's table.
    empty->root().set("model_provider", Item::string("custom"));
    EXPECT_EQ(empty->to_string(),
              "model = \"m\"\nmodel_provider = \"custom\"\n\n[model_providers.custom]\nwire_api = \"responses\"\n");
}

TEST(TomlEditDocument, InlineTablesAndDottedKeysTakeEdits) {
    auto doc = Document::parse("[p]\nentry = { base_url = \"u\", wire_api = \"chat\" }\ntools.a = 1\n");
    ASSERT_TRUE(doc);
    Item& entry = *doc->root().get("p")->get("entry");
    ASSERT_TRUE(entry.is_inline_table());
    // An existing key keeps its position in the inline table, a new one goes to the end, and
    // removing the first entry must take its comma along, leaving neither a leading comma nor a
    // doubled blank.
    entry.set("wire_api", Item::string("responses"));
    entry.set("env_key", Item::string("K"));
    entry.remove("base_url");
    // `tools` exists only through the dotted key `tools.a`, so its new key is written in the same
    // form, as a `tools.b` line and not under a header.
    doc->root().get("p")->get("tools")->set("b", Item::integer(2));
    EXPECT_EQ(doc->to_string(),
              "[p]\nentry = { wire_api = \"responses\", env_key = \"K\" }\ntools.a = 1\ntools.b = 2\n");
}

TEST(TomlEditDocument, ValuesFromJsonRenderAsInlineData) {
    // The double 1.0 has to keep its fraction, since `n = 1` would read back as an integer. The
    // key `A B` needs quotes because a bare TOML key cannot hold a blank.
    auto v = brindle::json::Value::object({{"command", "npx"},
                                           {"args", brindle::json::Value::array({"-y", "pkg"})},
                                           {"env", brindle::json::Value::object({{"A B", "1"}})},
                                           {"n", 1.0}});
    EXPECT_EQ(Item::from_json(v).value_text(),
              "{ command = \"npx\", args = [\"-y\", \"pkg\"], env = { \"A B\" = \"1\" }, n = 1.0 }");
}

TEST(TomlEditDocument, AppendAfterAFinalLineWithoutLineEnd) {
    auto doc = Document::parse("a = 1 # no line end");
    ASSERT_TRUE(doc);
    // The last line ends in a comment without a line end, so one has to be added first; otherwise
    // `b = 2` would become part of that comment.
    doc->root().set("b", Item::integer(2));
    EXPECT_EQ(doc->to_string(), "a = 1 # no line end\nb = 2\n");
}

TEST(TomlEditDocument, ByteOrderMarkIsKeptAndParsedPast) {
    // A hex escape takes in every hex digit that follows, so the literal works because `m` is not
    // one. A key starting with a letter from a to f would need the literal split after the mark.
    const std::string text = "\xEF\xBB\xBFmodel = \"o3\" # first line\n[tui]\nx = 1\n";
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ(doc->to_string(), text);
    // The mark must not become part of the first key, or looking up `model` would find nothing.
    ASSERT_TRUE(doc->root().get("model"));
    EXPECT_EQ(*doc->root().get("model")->as_string(), "o3");
    // Edits keep the mark, also when the first key goes.
    doc->root().remove("model");
    // The table has no keys left at this point, so the new one has to go between the mark and
    // `[tui]`. The comment behind the removed key went with its line.
    doc->root().set("model_provider", Item::string("p"));
    EXPECT_EQ(doc->to_string(), "\xEF\xBB\xBFmodel_provider = \"p\"\n[tui]\nx = 1\n");
    EXPECT_TRUE(Document::parse(doc->to_string()));
}

// `[a.b]` alone implies `a`. Once `b` is gone nothing in the text would mention `a`, so a header
// `[a]` takes the place of the old one, and the table survives a reread.
TEST(TomlEditDocument, RemovingTheLastSubtableKeepsAnEmptyParentTable) {
    struct Case {
        const char* text;
        const char* after;
    };
    for (const Case& c : {Case{"[a.b]\nx = 1\n", "[a]\n"},
                          Case{"top = 1\n\n[a.b]\nx = 1\n[c]\ny = 2\n", "top = 1\n\n[a]\n[c]\ny = 2\n"}}) {
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc);
        ASSERT_TRUE(doc->root().get("a")->remove("b"));
        EXPECT_EQ(doc->to_string(), c.after);
        auto back = brindle::toml_edit::parse_plain(doc->to_string());
        ASSERT_TRUE(back) << back.error().to_string();
        ASSERT_TRUE(back->find("a"));
        EXPECT_TRUE(back->find("a")->is_object());
    }
    // With another subtable left, `a` still needs no header of its own.
    auto doc = Document::parse("[a.b]\nx = 1\n[a.c]\ny = 2\n");
    ASSERT_TRUE(doc);
    doc->root().get("a")->remove("b");
    EXPECT_EQ(doc->to_string(), "[a.c]\ny = 2\n");
}

TEST(TomlEditDocument, LargeTablesReadAndEditByKey) {
    // 20,000 keys in one table and as many tables under one parent: each
    // lookup goes through the index, and duplicates are still caught.
    std::string keys, tables;
    // The keys are all different, so the text is valid, and every value equals the number in its
    // key, which lets a lookup that lands on a neighbour be noticed.
    for (int i = 0; i < 20000; ++i) {
        keys += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        tables += "[projects.\"/p/" + std::to_string(i) + "\"]\ntrust_level = \"trusted\"\n";
    }
    auto doc = Document::parse(keys + tables);
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ(doc->to_string(), keys + tables);
    Item& root = doc->root();
    EXPECT_EQ(*root.get("k19999")->as_integer(), 19999);
    EXPECT_EQ(*root.get("projects")->get("/p/12345")->get("trust_level")->as_string(), "trusted");
    EXPECT_TRUE(root.remove("k5"));
    EXPECT_FALSE(root.get("k5"));
    // `k6` stood right behind the removed key, so this finds a lookup that still uses positions
    // from before the removal.
    EXPECT_EQ(*root.get("k6")->as_integer(), 6);
    root.set("k7", Item::integer(70));
    // Erasing from the list goes past `remove`, so later lookups have to notice that the entries
    // changed: `k0` must be gone, and keys further back must still lead to their own values.
    root.entries().erase(root.entries().begin()); // k0, through the list itself
    EXPECT_FALSE(root.get("k0"));
    EXPECT_EQ(*root.get("k7")->as_integer(), 70);
    EXPECT_EQ(*root.get("k19998")->as_integer(), 19998);
    // A repeated key, and below it a repeated table header, must still be refused when the earlier
    // one is thousands of entries away.
    EXPECT_FALSE(Document::parse(keys + "k42 = 1\n"));
    EXPECT_FALSE(Document::parse(tables + "[projects.\"/p/7\"]\n"));
}

// Taking most keys out of a large table one by one (a common snippet stripped
// from a big config.toml) leaves exactly the others: looked up, counted, read
// as data, listed and rendered, and a key set again after its removal comes
// back at the end.
TEST(TomlEditDocument, ManyRemovalsFromALargeTableLeaveExactlyTheRest) {
    std::string tables;
    std::string kept;
    for (int i = 0; i < 3000; ++i) {
        const std::string one = "[projects.\"/p/" + std::to_string(i) + "\"]\ntrust_level = \"trusted\"\n";
        tables += one;
        // Keeps 7, 107, 207 and so on up to 2907: 3000 / 100 = 30 tables, the count expected
        // below.
        if (i % 100 == 7) kept += one;
    }
    auto doc = Document::parse("model = \"m\"\n" + tables);
    ASSERT_TRUE(doc) << doc.error().to_string();
    Item& projects = *doc->root().get("projects");
    for (int i = 0; i < 3000; ++i)
        if (i % 100 != 7) {
            EXPECT_TRUE(projects.remove("/p/" + std::to_string(i))) << i;
        }
    EXPECT_FALSE(projects.remove("/p/0"));
    EXPECT_FALSE(projects.get("/p/8"));
    EXPECT_TRUE(projects.get("/p/107"));
    EXPECT_EQ(projects.size(), 30u);
    EXPECT_EQ(projects.to_json().as_object().size(), 30u);
    EXPECT_EQ(doc->to_string(), "model = \"m\"\n" + kept);
    std::size_t listed = 0;
    // Entries carry a `removed` flag, so the loop counts only live ones. The size check after it
    // also demands 30, which means that no entry marked as removed may remain in the list.
    for (const auto& e : projects.entries()) listed += e.key.starts_with("/p/") && !e.removed;
    EXPECT_EQ(listed, 30u);
    EXPECT_EQ(projects.entries().size(), 30u);
    Item again = Item::table();
    again.set("trust_level", Item::string("untrusted"));
    // `/p/8` was removed above. Setting it again must neither revive the old entry at its old
    // place nor be mistaken for a replacement, so it renders last and the count rises to 31.
    projects.set("/p/8", std::move(again));
    EXPECT_EQ(*projects.get("/p/8")->get("trust_level")->as_string(), "untrusted");
    EXPECT_TRUE(doc->to_string().ends_with("[projects.\"/p/8\"]\ntrust_level = \"untrusted\"\n")) << doc->to_string();
    auto reread = Document::parse(doc->to_string());
    ASSERT_TRUE(reread) << reread.error().to_string();
    EXPECT_EQ(reread->root().get("projects")->size(), 31u);
}

// A large text read again is not parsed again, yet every edit stays its own:
// two documents of one text, edited apart, each render their own edit and the
// next read of the text is the text as it was; read from threads at once, a
// kept document gives each the same data; a text that does not read stays an
// error each time it is read.
TEST(TomlEditDocument, ALargeTextReadAgainGivesDocumentsOfTheirOwn) {
    std::string text = "# big\nmodel = \"m\"\n";
    // The size of the text ends the loop, at 1 MiB or just above; `i` only numbers the tables,
    // which come to far more than the 500 needed by the readers below.
    for (int i = 0; text.size() < (1u << 20); ++i)
        text += "\n[projects.\"/p/" + std::to_string(i) +
                "\"]  # project\ntrust_level = \"trusted\"\nn = " + std::to_string(i) + "\n";
    auto first = Document::parse(text);
    // Read while the first document is still alive and before any edit, so anything the two had in
    // common would show once they are changed.
    auto second = Document::parse(text);
    ASSERT_TRUE(first && second);
    first->root().set("model", Item::string("first"));
    second->root().get("projects")->remove("/p/3");
    second->root().get("projects")->get("/p/4")->set("n", Item::integer(-4));
    EXPECT_NE(first->to_string().find("model = \"first\""), std::string::npos);
    EXPECT_NE(first->to_string().find("[projects.\"/p/3\"]"), std::string::npos);
    EXPECT_EQ(second->to_string().find("[projects.\"/p/3\"]"), std::string::npos);
    EXPECT_NE(second->to_string().find("n = -4\n"), std::string::npos);
    // The second document now holds -4 here. Getting 4 shows that its edit did not reach what the
    // next read of the same text starts from.
    EXPECT_EQ(*Document::parse(text)->root().get("projects")->get("/p/4")->get("n")->as_integer(), 4);
    EXPECT_EQ(Document::parse(text)->to_string(), text);
    EXPECT_EQ((*Document::shared(text))->to_string(), text);

    const auto expected = brindle::toml_edit::parse_plain(text);
    ASSERT_TRUE(expected);
    const std::string data = brindle::json::to_string(*expected);
    // One slot per thread, sized before the threads start, so that each writes only its own string
    // and no lock is needed. A reader that fails leaves its slot empty, which the comparison after
    // the joins reports.
    std::vector<std::string> seen(6);
    std::vector<std::thread> readers;
    for (std::size_t k = 0; k < seen.size(); ++k)
        readers.emplace_back([&, k] {
            auto doc = Document::shared(text);
            if (!doc) return;
            const Item* p = (*doc)->root().get("projects")->get("/p/" + std::to_string(k * 100));
            if (p && p->get("n")) seen[k] = brindle::json::to_string((*doc)->root().to_json());
        });
    // All threads have to be joined before `seen` is read, and before `text`, which they use by
    // reference, goes out of scope.
    for (auto& t : readers) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, data);

    const std::string broken = "model = \"again\"\n" + text; // model twice
    // The second round checks that a text which failed once neither turns into a document nor
    // loses its message when it is read again.
    for (int round = 0; round < 2; ++round) {
        auto doc = Document::parse(broken);
        ASSERT_FALSE(doc);
        EXPECT_NE(doc.error().to_string().find("TOML parse error at line"), std::string::npos);
        EXPECT_FALSE(brindle::toml_edit::validate(broken));
    }
}

// The same large text with other blanks around it reads as the same data and
// validates alike, yet each renders as itself; a byte-order mark after a blank
// stays an error though the text with the mark first reads.
TEST(TomlEditDocument, ALargeTextWithOtherBlanksAroundReadsAsItselfAndAsTheSameData) {
    std::string text = "model = \"m\"\n";
    for (int i = 0; text.size() < (1u << 19); ++i)
        text += "[mcp_servers.s" + std::to_string(i) + "]\ncommand = \"npx\"\nargs = [\"-y\", \"" + std::to_string(i) +
                "\"]\n";
    // The two blanks at the end of the leading part indent the first key, so the framing touches a
    // line with data as well as adding empty lines.
    const std::string framed = "\n\n  " + text + "\n \n";
    // The bare text is read first, so the framed one comes after a text with the same data has
    // already been read.
    ASSERT_TRUE(Document::shared(text));
    const auto plain = brindle::toml_edit::parse_plain(text);
    const auto framed_plain = brindle::toml_edit::parse_plain(framed);
    ASSERT_TRUE(plain && framed_plain);
    EXPECT_EQ(brindle::json::to_string(*framed_plain), brindle::json::to_string(*plain));
    EXPECT_TRUE(brindle::toml_edit::validate(framed));
    EXPECT_EQ(Document::parse(framed)->to_string(), framed);
    EXPECT_EQ(Document::parse(text)->to_string(), text);

    // The mark is accepted only as the very first bytes. The text with it in front is read
    // successfully first, and that success must not carry over to the text with a line break
    // before the mark.
    const std::string bom = "\xEF\xBB\xBF" + text;
    ASSERT_TRUE(Document::parse(bom));
    EXPECT_FALSE(brindle::toml_edit::validate("\n" + bom));
    EXPECT_FALSE(brindle::toml_edit::parse_plain("\n" + bom));
}

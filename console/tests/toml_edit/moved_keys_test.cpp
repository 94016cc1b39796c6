// Keys that an edit moves to another table (a provider copied from one file
// into another, a table renamed, a key's last sibling removed) are written as
// they now stand: python's tomllib reads back the data the editor holds, and
// every key the edit did not touch reads as it did before.
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "console/tests/common/tool_reader.h"
#include "json/writer.h"
#include "toml_edit/document.h"

using brindle::toml_edit::Document;
using brindle::toml_edit::Item;

namespace {

// Empty when tomllib reads `after` as `expected` and every key of `before`
// outside the touched paths as it was; else what differs.
std::string tomllib_differences(const std::string& before, const std::string& after, const std::string& expected,
                                const std::string& touched) {
    // Prints nothing on success, and exits with 0 even when tomllib refuses the text, so the
    // refusal arrives as output to compare. Two checks complement each other: `after != expected`
    // finds text that differs from the editor's data, and the walk over `before` finds an
    // untouched key lost from both. A touched path covers what lies below it: `["a", "y"]` skips
    // `a.y.z` but not `a.x`. An empty table counts as a leaf. A missing key reads as None, which
    // no TOML value equals.
    static const char* const kScript = R"(import sys, json, tomllib
before = tomllib.loads(sys.argv[1])
try:
    after = tomllib.loads(sys.argv[2])
except Exception as e:
    print("tomllib refuses the text:", e)
    sys.exit(0)
expected = json.loads(sys.argv[3])
touched = json.loads(sys.argv[4])
out = []
if after != expected:
    out.append("tomllib reads %r where the editor holds %r" % (after, expected))
def leaves(d, path):
    for k, v in d.items():
        if isinstance(v, dict) and v:
            yield from leaves(v, path + [k])
        else:
            yield path + [k], v
for path, v in leaves(before, []):
    if any(path[:len(t)] == t for t in touched):
        continue
    d = after
    for k in path:
        d = d.get(k) if isinstance(d, dict) else None
    if d != v:
        out.append("%s read %r before and %r after" % (".".join(path), v, d))
print("\n".join(out), end="")
)";
    // With `-c`, python puts the first extra argument in `sys.argv[1]`, so the order in the braces
    // must match the script's four reads.
    return test_common::tool_reader_output("/usr/bin/python3", "-c", kScript, {before, after, expected, touched});
}

// A copy of `path` in a document of `text`, as the merges take one: it lands
// after its new siblings.
Item copied(const std::string& text, const std::vector<std::string>& path) {
    // The document lives only as long as this call and `at` points into it, so the item is
    // returned by value.
    auto doc = Document::parse(text);
    EXPECT_TRUE(doc) << doc.error().to_string();
    const Item* at = &doc->root();
    for (const auto& k : path) {
        // Once a key is missing, `at` stays null through the remaining steps, and the check after
        // the loop reports it.
        at = at ? at->get(k) : nullptr;
    }
    // EXPECT and not ASSERT: gtest's fatal checks return without a value, which a function
    // returning an Item can't do. A missing path goes on with a default Item and a recorded
    // failure.
    EXPECT_TRUE(at) << text;
    Item copy = at ? *at : Item();
    copy.clear_positions();
    return copy;
}

// Each key of the path must exist, as nothing is checked on the way. The reference points into
// `doc`, so what is done through it edits the document; an empty path gives the root.
Item& at(Document& doc, const std::vector<std::string>& path) {
    Item* it = &doc.root();
    for (const auto& k : path) it = it->get(k);
    return *it;
}

// No header names `model_providers` or `p0` here: both tables exist through dotted keys alone, and
// each line carries the full path that a move can make wrong.
const char* const kDottedProvider = "model_providers.p0.name = \"p0\"\nmodel_providers.p0.base_url = 'http://p0/v1'\n";
// `a` is built in two ways at once, by dotted keys at the top and by the header `[a.b]`, so an
// edit of `a` has to keep both forms in step.
const char* const kWithHeader = "a.x = 1\na.y.z = 2 # note\n\n[a.b]\nw = 3\n\n[c]\nv = 4\n";

struct Case {
    const char* what;
    const char* text;
    // Runs on the document parsed from `text` and changes it in place.
    std::function<void(Document&)> edit;
    // Keep these paths as narrow as the edit allows: keys below them are left out of the
    // comparison with the text before.
    const char* touched; // JSON list of the key paths the edit changes
};

} // namespace

TEST(TomlEditMovedKeys, EveryMovedKeyIsWrittenWhereItNowStands) {
    const std::vector<Case> cases = {
        {"a dotted provider joins a table with a header, whose table then goes",
         "model_provider = \"custom\"\napproval_policy = \"never\"\n\n[model_providers.custom]\nname = \"c\"\n"
         "base_url = \"http://c/v1\"\n\n[projects.\"/home/me/w\"]\ntrust_level = \"trusted\"\n",
         [](Document& d) {
             Item& providers = at(d, {"model_providers"});
             providers.set("p0", copied(kDottedProvider, {"model_providers", "p0"}));
             providers.remove("custom");
             d.root().set("model_provider", Item::string("p0"));
         },
         R"([["model_provider"], ["model_providers"]])"},
        {"a dotted provider beside a table with a header",
         "model_provider = \"custom\"\n\n[model_providers.custom]\nname = \"c\"\n\n[other]\nk = 1\n",
         [](Document& d) {
             // Only `p0` is listed as touched, so `custom.name` in the same parent table must
             // still read "c".
             at(d, {"model_providers"}).set("p0", copied(kDottedProvider, {"model_providers", "p0"}));
         },
         R"([["model_providers", "p0"]])"},
        {"a dotted provider into a file without one", "model = \"m\"\n\n[other]\nk = 1\n",
         [](Document& d) { d.root().set("model_providers", copied(kDottedProvider, {"model_providers"})); },
         R"([["model_providers"]])"},
        {"top-level dotted keys copied under a header",
         "tools.web.search = true\ntools.web.depth = 2 # deep\n\n[profiles.fast]\nmodel = \"m\"\n",
         [](Document& d) {
             // Copied with its positions kept, unlike what `copied` returns. The source stays, so
             // `tools.web.search` must read as before while the copy reads as
             // `profiles.fast.web.search`.
             at(d, {"profiles", "fast"}).set("web", Item(at(d, {"tools", "web"})));
         },
         R"([["profiles", "fast", "web"]])"},
        {"dotted keys under a header moved to the top",
         "[tui]\nnotice.sound = true\nnotice.level = 1\nx = 1\n\n[other]\nk = 2\n",
         [](Document& d) {
             // The copy has to be taken before the removal, since `at` only refers to the item
             // inside the document.
             Item moved = at(d, {"tui", "notice"});
             moved.clear_positions();
             at(d, {"tui"}).remove("notice");
             d.root().set("notice", std::move(moved));
         },
         R"([["notice"], ["tui", "notice"]])"},
        {"a dotted table beside an [a.b] header renamed", kWithHeader,
         [](Document& d) {
             // The copy takes the dotted keys and the header's table together: `n.x`, `n.y.z` and
             // `n.b.w` must all be read back.
             Item moved = at(d, {"a"});
             moved.clear_positions();
             d.root().remove("a");
             d.root().set("n", std::move(moved));
         },
         R"([["a"], ["n"]])"},
        {"the dotted keys beside an [a.b] header removed", kWithHeader,
         [](Document& d) {
             at(d, {"a"}).remove("x");
             at(d, {"a"}).remove("y");
         },
         R"([["a", "x"], ["a", "y"]])"},
        {"the [a.b] header beside dotted keys removed", kWithHeader, [](Document& d) { at(d, {"a"}).remove("b"); },
         R"([["a", "b"]])"},
        {"a key added to a dotted table beside an [a.b] header", kWithHeader,
         [](Document& d) {
             // The new key's own path is the only one touched, so its sibling `a.y.z` must still
             // read 2.
             at(d, {"a", "y"}).set("q", Item::string("new"));
         },
         R"([["a", "y", "q"]])"},
        {"an implicit table given a key and a dotted table", "[a.b]\nz = 1\n\n[d]\nq = 1\n",
         [](Document& d) {
             // `a` has no header of its own; it exists only because `[a.b]` names it.
             at(d, {"a"}).set("k", Item::integer(1));
             at(d, {"a"}).set("m", copied("m.n = 5\n", {"m"}));
         },
         R"([["a", "k"], ["a", "m"]])"},
        {"an implicit table given a dotted table only", "[a.b]\nz = 1\n",
         [](Document& d) { at(d, {"a"}).set("m", copied("m.n.o = 5\n", {"m"})); }, R"([["a", "m"]])"},
        {"quoted and escaped dotted keys copied under a header, under their own names and another",
         "\"we b\".'s' = 1\n\"e\\u0073c\".k = 2 # escaped\n\n[h]\nz = 1\n",
         [](Document& d) {
             // The escaped key is looked up by the name it stands for, `esc`. Under `moved` that
             // old spelling would name the wrong key.
             Item& h = at(d, {"h"});
             h.set("we b", Item(at(d, {"we b"})));
             h.set("esc", Item(at(d, {"esc"})));
             h.set("moved", Item(at(d, {"esc"})));
         },
         R"([["h"]])"},
        {"a table with a header copied under another name", "[p.a]\nx = 1\n\n[p.a.sub]\ny = 2\n",
         [](Document& d) {
             at(d, {"p"}).set("b", Item(at(d, {"p", "a"})));
         },
         R"([["p", "b"]])"},
        {"a dotted key of an inline table taken out", "t = { a.b = 1, c = 2 }\n\n[u]\nk = 1\n",
         [](Document& d) {
             // `a` is a dotted key inside braces and ends up under a header: `u.moved.b` must read
             // 1, and `t` keeps `c`.
             Item moved = at(d, {"t", "a"});
             at(d, {"t"}).remove("a");
             at(d, {"u"}).set("moved", std::move(moved));
         },
         R"([["t", "a"], ["u", "moved"]])"},
        {"the last key of a dotted table removed", "x.a = 1\ny = 2\n\n[z]\nk = 1\n",
         [](Document& d) { at(d, {"x"}).remove("a"); }, R"([["x", "a"]])"},
        {"a table with subtables copied into an inline table", "m = { p = { a = 1 } }\n",
         [](Document& d) {
             // TOML lets no header extend an inline table, so `q` and its `sub` can't keep the
             // headers they were copied with.
             at(d, {"m"}).set("q", copied("[m.q]\nx = 1\n[m.q.sub]\ny = 2\n", {"m", "q"}));
         },
         R"([["m", "q"]])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc) << doc.error().to_string();
        c.edit(*doc);
        const std::string after = doc->to_string();
        // The expected data is what the editor holds after the edit, not a value written by hand;
        // an edit that does the wrong thing to a touched key is not noticed here.
        EXPECT_EQ(tomllib_differences(c.text, after, brindle::json::to_string(doc->root().to_json()), c.touched), "")
            << after;
        // What was written reads back as itself.
        auto again = Document::parse(after);
        ASSERT_TRUE(again) << again.error().to_string();
        EXPECT_EQ(again->to_string(), after);
    }
}

// Compares exact text, because the data check above can't tell one spelling of a key from another.
TEST(TomlEditMovedKeys, AMovedKeyKeepsItsSpellingWhereItStillNamesItself) {
    // The fault as a user met it: the dotted provider copied into a file whose
    // provider table had a header, that table then removed.
    auto doc = Document::parse("model_provider = \"custom\"\n\n[model_providers.custom]\nname = \"c\"\n");
    ASSERT_TRUE(doc);
    Item& providers = at(*doc, {"model_providers"});
    providers.set("p0", copied(kDottedProvider, {"model_providers", "p0"}));
    providers.remove("custom");
    // Under the header the pieces shrink to `p0.name`; the full path there would read as
    // `model_providers.model_providers.p0.name`.
    EXPECT_EQ(doc->to_string(), "model_provider = \"custom\"\n\n[model_providers]\np0.name = \"p0\"\n"
                                "p0.base_url = 'http://p0/v1'\n");
    // Copied where it stood, a dotted key keeps the spelling it had.
    auto same = Document::parse("model = \"m\"\n");
    ASSERT_TRUE(same);
    same->root().set("model_providers", copied(kDottedProvider, {"model_providers"}));
    EXPECT_EQ(same->to_string(), std::string("model = \"m\"\n") + kDottedProvider);
    // Quoted and escaped pieces are compared as what they name.
    const std::string quoted = "\"we b\".'s' = 1\n\"e\\u0073c\".k = 2 # escaped\n";
    auto under = Document::parse(quoted + "\n[h]\nz = 1\n");
    ASSERT_TRUE(under);
    Item& h = at(*under, {"h"});
    for (const char* key : {"we b", "esc", "moved"}) {
        // The std::string makes this a comparison of characters; two plain `const char*` would
        // compare addresses.
        Item copy = at(*under, {key == std::string("moved") ? "esc" : key});
        copy.clear_positions();
        h.set(key, std::move(copy));
    }
    // The first two copies repeat their source lines byte for byte, while `moved` gets a new first
    // piece and keeps the rest of its line, comment included.
    EXPECT_EQ(under->to_string(), quoted + "\n[h]\nz = 1\n" + quoted + "moved.k = 2 # escaped\n");
}

// The rewrite under every JSON file brindle writes into another tool's folder:
// what did not change keeps its text, what changed or came new sits in the
// file's own layout, and what comes out reads as the data asked for.
#include <gtest/gtest.h>

#include <cmath>

#include "json/reader.h"
#include "json5/document.h"

namespace {

using brindle::json5::rewrite_keeping_layout;

// Each row gives the old text, the wanted data as JSON and the exact text that must come out. The
// key order of the wanted data carries no weight: in the first row it lists a before b, and the
// file keeps b first.
TEST(RewriteKeepingLayout, KeepsWhatDidNotChangeAndWritesTheRestInTheFilesStyle) {
    // Values are compared as data, not as spelling: with [1.0, 2.50, 3e0] and the wanted
    // [1.0,3.0], the item 3e0 equals 3.0 and keeps its text. A new last member takes over a
    // trailing comma if the file had one. When the root changes kind there is no object layout to
    // follow, and the expected text uses two spaces but keeps the final line break.
    const struct {
        const char* what;
        const char* before;
        const char* value;
        const char* after;
    } cases[] = {
        {"the same data in another key order", "{\"b\":1,   \"a\": [1,2]}\n", R"({"a":[1,2],"b":1})",
         "{\"b\":1,   \"a\": [1,2]}\n"},
        {"a member removed from the middle", "{\n    \"a\": 1,\n    \"b\": 2,\n    \"c\": 3\n}\n", R"({"a":1,"c":3})",
         "{\n    \"a\": 1,\n    \"c\": 3\n}\n"},
        {"the first member removed", "{\n    \"a\": 1,\n    \"b\": 2\n}", R"({"b":2})", "{\n    \"b\": 2\n}"},
        {"the last member removed", "{\n\t\"a\": 1,\n\t\"b\": 2\n}", R"({"a":1})", "{\n\t\"a\": 1\n}"},
        {"every member removed", "{\n  \"a\": 1\n}\n", R"({})", "{}\n"},
        {"comments and a trailing comma stay", "{\n  // mine\n  \"a\": 1, /* why */\n  \"b\": 2,\n}\n",
         R"({"a":1,"b":3,"c":{"d":[]}})",
         "{\n  // mine\n  \"a\": 1, /* why */\n  \"b\": 3,\n  \"c\": {\n    \"d\": []\n  },\n}\n"},
        {"a new nested member in four spaces", "{\n    \"x\": {\n        \"y\": 1\n    }\n}",
         R"({"x":{"y":1,"z":{"k":"v"}}})",
         "{\n    \"x\": {\n        \"y\": 1,\n        \"z\": {\n            \"k\": \"v\"\n        }\n    }\n}"},
        {"an empty object given members", "{\n    \"x\": {}\n}", R"({"x":{"k":1}})",
         "{\n    \"x\": {\n        \"k\": 1\n    }\n}"},
        {"a one-line file stays on one line", "{\"a\": 1, \"b\": 2}", R"({"a":1,"b":2,"c":[1]})",
         "{\"a\": 1, \"b\": 2, \"c\": [1]}"},
        {"an item changed, one removed, one added", "[\n  \"a\",   \"b\",\n  \"c\"\n]", R"(["a","x","c","d"])",
         "[\n  \"a\",   \"x\",\n  \"c\",\n  \"d\"\n]"},
        {"an item removed keeps the others' text", "{\"l\": [1.0, 2.50, 3e0]}", R"({"l":[1.0,3.0]})",
         "{\"l\": [1.0, 3e0]}"},
        {"a repeated key: the one readers take changes", "{\"a\": 1, \"a\": 2, \"b\": 0}", R"({"a":5,"b":0})",
         "{\"a\": 5, \"b\": 0}"},
        {"a root of another kind", "[1]\n", R"({"a":1})", "{\n  \"a\": 1\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto value = brindle::json::parse(c.value);
        // Both asserts guard a dereference below them; a failure ends the test, so later rows
        // don't run.
        ASSERT_TRUE(value);
        const auto out = rewrite_keeping_layout(c.before, *value);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, c.after);
    }
}

// No text comes back in either case, so a caller can tell a refusal from a result.
TEST(RewriteKeepingLayout, GivesNoTextForAFileThatDoesNotReadOrDataNoTextSpells) {
    EXPECT_FALSE(rewrite_keeping_layout("{\"a\": ", *brindle::json::parse(R"({"a":1})")));
    // JSON has no spelling for NaN, so it can't come from parse and is put into the object by
    // hand. The old text here is valid, which leaves the NaN as the only reason to refuse.
    brindle::json::Value nan = *brindle::json::parse(R"({"a":1})");
    nan.as_object().insert_or_assign("n", brindle::json::Value(NAN));
    EXPECT_FALSE(rewrite_keeping_layout("{\"a\": 1}", nan));
}

} // namespace

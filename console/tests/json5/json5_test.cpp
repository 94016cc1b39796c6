/*
 * Checks two ways of reading JSON5: parse_document, whose tree remembers how the source was
 * written and renders it back, and parse, which gives plain brindle::json values. The corpus
 * drives the byte-exact round trip, and its first two entries are also used by index in later
 * tests, so their order matters. Plain results are compared through the strict JSON writer, whose
 * rules, such as null for an infinite number, therefore show in the expected texts.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "json5/document.h"

namespace json5 = brindle::json5;

namespace {

// openclaw.json-shaped files: comments of both kinds, unquoted and quoted keys,
// single quotes, trailing commas, hex and signed numbers, CRLF, text around the root.
const char* const kCorpus[] = {
    R"(// OpenClaw configuration
{
  /* models first */
  models: {
    mode: 'merge',
    providers: {
      "my-proxy": {
        baseUrl: 'https://api.example.com/v1',
        apiKey: "sk-xxx", // secret
        api: 'openai-completions',
        models: [ { id: 'gpt-4o', name: "GPT 4o", contextWindow: 128000, }, ],
      },
    },
  },

  agents: { defaults: { model: { primary: 'my-proxy/gpt-4o' }, timeout: +600 } },
  'env': { vars: {}, shellEnv: { enabled: false } },
  tools: { profile: "coding", allow: [], deny: ['exec',] }, // tools
}
)",
    "{\r\n  gateway: { port: 0x4A38, bind: 'loopback' },\r\n  ratio: .5, big: 1e3, neg: -Infinity,\r\n}\r\n",
    "{}",
    "  [1, 2, /* c */ 3,]  // after\n",
    "{\n  models: {\n    mode: 'merge',\n    providers: {},\n  },\n}\n",
    // A larger OpenClaw file: channels, gateway auth, nested arrays of objects,
    // multi-line block comments, escaped quotes and unicode, no final line feed.
    "{\n  /*\n   * Gateway\n   */\n  gateway: {\n    mode: \"local\",\n    auth: { mode: 'token', token: "
    "'${OPENCLAW_TOKEN}' },\n  },\n"
    "  channels: {\n    telegram: { enabled: true, allowFrom: [ 12345, -67890, ], },\n    discord: {\n      guilds: "
    "[\n        { id: '1', name: \"It\\'s \\\"fine\\\"\" },\n"
    "      ],\n    },\n  },\n  agents: {\n    defaults: {\n      workspace: '~/clawd', // 工作区\n      model: { "
    "primary: 'anthropic/claude-opus-4-5', fallbacks: [] },\n"
    "      timeoutSeconds: 600,\n    },\n    list: [ { id: 'main', default: true } ],\n  },\n  $schema: 'x', _private: "
    "null, 'quoted-key': 1.5e-3,\n}",
    "\xEF\xBB\xBF{ \"a\": [ ], \"b\": { }, c: Infinity, d: +0x1f, e: .5, f: 5., }",
};

} // namespace

TEST(Json5Document, UnchangedCorpusRendersByteExact) {
    for (const char* text : kCorpus) {
        auto doc = json5::parse_document(text);
        ASSERT_TRUE(doc) << doc.error().to_string() << "\n" << text;
        // Comparing bytes covers what a tree of values would lose: comments, CRLF line ends, the
        // byte order mark, hex spelling, the plus in +600 and trailing commas.
        EXPECT_EQ(doc->render(), text);
    }
}

TEST(Json5Document, PlainReadingDecodesJson5Forms) {
    // In this entry 0x4A38 is 4*4096 + 10*256 + 3*16 + 8 = 19000, and 1e3 reads as a float because
    // of its exponent, so it is written 1000.0.
    auto v = json5::parse(kCorpus[1]);
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(brindle::json::to_string(*v),
              R"({"gateway":{"port":19000,"bind":"loopback"},"ratio":0.5,"big":1000.0,"neg":null})");
    // The backslash at the line's end joins the two lines: the line feed is dropped, but the space
    // that starts the next line stays in the string.
    auto s = json5::parse(R"({a: 'it\'s \x41\u00e9\
 "q"', 'b c': "\uD83D\uDE00", $_x: null, n: -12})");
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(brindle::json::to_string(*s),
              "{\"a\":\"it's A\xC3\xA9 \\\"q\\\"\",\"b c\":\"\xF0\x9F\x98\x80\",\"$_x\":null,\"n\":-12}");
}

TEST(Json5Document, InvalidTextIsAnErrorWithPosition) {
    struct Case {
        const char* text;
        std::size_t line;
    } cases[] = {{"{a: 1", 1}, {"{\n a: 1\n b: 2}", 3}, {"{a: 01}", 1}, {"{a: 'x\n'}", 1}, {"[1,,2]", 1},
                 {"{} x", 1},  {"/* open", 1},          {"", 1}};
    for (const auto& c : cases) {
        auto doc = json5::parse_document(c.text);
        ASSERT_FALSE(doc) << c.text;
        EXPECT_EQ(doc.error().line, c.line) << c.text << ": " << doc.error().to_string();
    }
    // The brackets balance, so only the depth can make this fail. The exact limit is not fixed
    // here.
    std::string deep(200, '[');
    EXPECT_FALSE(json5::parse(deep + std::string(200, ']')));
}

TEST(Json5Document, ReplacingOneMemberKeepsEverythingElse) {
    auto doc = json5::parse_document(kCorpus[0]);
    ASSERT_TRUE(doc);
    json5::Member* tools = doc->root.find("tools");
    ASSERT_NE(tools, nullptr);
    auto fresh = json5::parse_document("{\n    \"profile\": \"minimal\"\n  }");
    ASSERT_TRUE(fresh);
    // Only the value is exchanged. The key and the comment behind the member stay, and the new
    // value renders with its own quotes and line breaks.
    tools->value = fresh->root;
    std::string expected = kCorpus[0];
    std::string old_tools = "{ profile: \"coding\", allow: [], deny: ['exec',] }";
    // old_tools must match the corpus entry character for character; otherwise find gives npos and
    // replace throws.
    expected.replace(expected.find(old_tools), old_tools.size(), "{\n    \"profile\": \"minimal\"\n  }");
    EXPECT_EQ(doc->render(), expected);
    // The lookup takes the decoded name, while key_raw still holds the single quotes of the
    // source.
    EXPECT_EQ(doc->root.find("env")->key_raw, "'env'");
}

TEST(Json5Document, NodesKnowTheirSourceSpans) {
    std::string text = "{ a: [1, 'two'], b: {c: true} }";
    auto doc = json5::parse_document(text);
    ASSERT_TRUE(doc);
    const auto& a = doc->root.find("a")->value;
    // A span is a half-open range of byte offsets: here begin is 5 and end is 15, one past the
    // closing bracket.
    EXPECT_EQ(text.substr(a.span.begin, a.span.end - a.span.begin), "[1, 'two']");
    const auto& c = doc->root.find("b")->value.find("c")->value;
    // Offsets of a nested value also count from the start of the whole text, not from the object
    // around it.
    EXPECT_EQ(text.substr(c.span.begin, c.span.end - c.span.begin), "true");
}

TEST(Json5Document, LoneSurrogatesReadAsReplacementCharacters) {
    struct Case {
        const char* text;
        const char* decoded;
    };
    for (const Case& c : {Case{R"('\ud800x')", "\xEF\xBF\xBDx"}, Case{R"("\udc00")", "\xEF\xBF\xBD"},
                          Case{R"("\ud800\u0041")", "\xEF\xBF\xBD"
                                                    "A"},
                          Case{R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"}}) {
        auto v = json5::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->as_string(), c.decoded) << c.text;
        // What the JSON5 reader gives, the strict reader takes back.
        auto again = brindle::json::parse(brindle::json::to_string(*v));
        ASSERT_TRUE(again) << c.text;
        EXPECT_EQ(again->as_string(), c.decoded);
    }
    auto key = json5::parse(R"({ \ud800: 1 })");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->find("\xEF\xBF\xBD"));
}

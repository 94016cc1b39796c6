#include "pavo_security/redaction.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pavo_base/value.h"

namespace ps = pavo_security;
using pavo_base::Value;

namespace {

struct Case {
    std::string input;
    std::string expected;
};

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

const std::vector<Case>& rule_cases() {
    static const std::vector<Case> cases = {
        // Nothing to mask: unchanged byte for byte.
        {"plain text, no secrets; 普通文本", "plain text, no secrets; 普通文本"},
        {"", ""},
        // Authorization header: name and separator kept as written, bearer word included in the mask.
        {"Authorization: Bearer abcdefghijklmnop", "Authorization: ***REDACTED***"},
        {"authorization = xyz", "authorization = ***REDACTED***"},
        {"AUTHORIZATION:token123,next", "AUTHORIZATION:***REDACTED***,next"},
        {"x-authorization: abc", "x-authorization: ***REDACTED***"},
        {"preauthorization: abc", "preauthorization: abc"},
        {"authorization bearer abc", "authorization bearer abc"},
        // Named secrets keep name, separator and opening quote; a closing quote stays.
        {"api_key=abcd", "api_key=***REDACTED***"},
        {"token: 'abcdef' rest", "token: '***REDACTED***' rest"},
        {"secret = \"s3cr3t\";", "secret = \"***REDACTED***\";"},
        {"token=abc", "token=abc"},
        {"my_token=abcdef", "my_token=abcdef"},
        {"apitoken=abcdef", "apitoken=abcdef"},
        {"token -> abcdef", "token -> abcdef"},
        {"token=abcd}efg", "token=***REDACTED***}efg"},
        // Bearer tokens: always "Bearer" with one space; seven characters stay.
        {"got bearer\tabcdefgh end", "got Bearer ***REDACTED*** end"},
        {"BEARER  abc.def_ghi~jk", "Bearer ***REDACTED***"},
        {"bearer abcdefg", "bearer abcdefg"},
        // sk- keys: lower case only, six or more characters.
        {"key sk-abc123 and sk-abcde", "key sk-***REDACTED*** and sk-abcde"},
        {"SK-abcdefgh", "SK-abcdefgh"},
        {"ask-abcdefgh", "ask-abcdefgh"},
        // Signed addresses: scheme, host, port and path kept, query and fragment masked.
        {"see https://host:8443/a/b?X-Sig=abc&e=1#frag next", "see https://host:8443/a/b?***REDACTED*** next"},
        {"'http://h/p?q=1' done", "'http://h/p?***REDACTED***' done"},
        {"https://host/path#frag", "https://host/path#frag"},
        {"HTTPS://host/p?q=1", "HTTPS://host/p?q=1"},
        {"https://host/p? x", "https://host/p? x"},
        // Rule order: the header rule masks the bearer word; a token inside a query is masked and then the query.
        {"Authorization=Bearer abcdefghijkl", "Authorization=***REDACTED***"},
        {"https://h/p?token=abcd&x=1", "https://h/p?***REDACTED***"},
        // Unicode white space separates; non-ASCII letters are word characters.
        {"token:\u00a0abcdef", "token:\u00a0***REDACTED***"},
        {"\u00e9token=abcdef", "\u00e9token=abcdef"},
        // Broken UTF-8 around a credential does not stop the search.
        {"\xff\xfe token=abcdef \xc3", "\xff\xfe token=***REDACTED*** \xc3"},
    };
    return cases;
}

// JSON and single-quoted dict forms ({'k': 'v'}): a quoted member name keeps its closing quote, and
// a quoted value is masked up to its closing quote, blanks included.
const std::vector<Case>& json_cases() {
    static const std::vector<Case> cases = {
        {R"({"api_key": "abcd1234"})", R"({"api_key": "***REDACTED***"})"},
        {R"({"access_token":"eyJhbGciOi.x.y", "user": "bob"})", R"({"access_token":"***REDACTED***", "user": "bob"})"},
        {R"({"refresh-token" : "r1r2r3r4"})", R"({"refresh-token" : "***REDACTED***"})"},
        {R"({"password": "correct horse battery"})", R"({"password": "***REDACTED***"})"},
        {R"({"Password":"pa\"ss word"})", R"({"Password":"***REDACTED***"})"},
        {R"({'passwd': 'hunter2 x'})", R"({'passwd': '***REDACTED***'})"},
        {R"({"token": "abc"})", R"({"token": "abc"})"},
        {R"({"Authorization": "Bearer ab"})", R"({"Authorization": "***REDACTED***"})"},
        {R"({'authorization': 'Basic dXNlcjpwYXNz'})", R"({'authorization': '***REDACTED***'})"},
        // An unclosed quoted value falls back to the run up to the next blank.
        {R"(token: "abcdef ghi)", R"(token: "***REDACTED*** ghi)"},
        {"token: \"abcd efg\nlater \"quoted\"", "token: \"***REDACTED*** efg\nlater \"quoted\""},
        // A JSON line with several credentials.
        {R"({"api_key":"k-1111","secret":"s 2222","note":"ok"})",
         R"({"api_key":"***REDACTED***","secret":"***REDACTED***","note":"ok"})"},
    };
    return cases;
}

} // namespace

TEST(Redaction, MasksEachRuleAsWritten) {
    for (const Case& c : rule_cases()) {
        EXPECT_EQ(ps::redact_sensitive_text(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(Redaction, MasksJsonMembersAndQuotedValues) {
    for (const Case& c : json_cases()) {
        EXPECT_EQ(ps::redact_sensitive_text(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(Redaction, MasksEveryCredentialNameInAnyCaseWithEitherSeparator) {
    const std::vector<std::string> names = {
        "apikey",       "api_key",       "api-key",       "accesstoken", "access_token", "access-token",
        "refreshtoken", "refresh_token", "refresh-token", "secret",      "token",        "password",
        "passwd",       "API_KEY",       "Access-Token",  "SECRET",      "ToKeN",
    };
    for (const std::string& name : names) {
        for (std::string sep : {":", "=", " : ", "\t=  "}) {
            for (std::string quote : {"", "\"", "'"}) {
                const std::string& closing = quote;
                const std::string input = "x " + name + sep + quote + "v4lu" + closing + " y";
                EXPECT_EQ(ps::redact_sensitive_text(input),
                          "x " + name + sep + quote + "***REDACTED***" + closing + " y")
                    << input;
                const std::string short_value = "x " + name + sep + quote + "abc" + closing;
                EXPECT_EQ(ps::redact_sensitive_text(short_value), short_value);
            }
        }
    }
}

TEST(Redaction, FalseLikeValuesGiveTheEmptyText) {
    EXPECT_EQ(ps::redact_sensitive_text(Value()), "");
    EXPECT_EQ(ps::redact_sensitive_text(Value("")), "");
    EXPECT_EQ(ps::redact_sensitive_text(Value(0)), "");
    EXPECT_EQ(ps::redact_sensitive_text(Value(false)), "");
    EXPECT_EQ(ps::redact_sensitive_text(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(ps::redact_sensitive_text(Value(42)), "42");
    EXPECT_EQ(ps::redact_sensitive_text(Value(pavo_base::Dict{{"token", "abcdef"}})), "{'token': '***REDACTED***'}");
}

TEST(Redaction, ErrorsCountByTheirMessage) {
    const std::runtime_error error("upstream said: api_key=abcdef1234 is invalid");
    EXPECT_EQ(ps::redact_sensitive_text(error), "upstream said: api_key=***REDACTED*** is invalid");
}

TEST(Redaction, RedactingTwiceChangesNothing) {
    std::vector<std::string> inputs;
    for (const auto* table : {&rule_cases(), &json_cases()}) {
        for (const Case& c : *table) inputs.push_back(c.input);
    }
    // Mixtures of fragments, glued with and without separators.
    const std::vector<std::string> pieces = {
        "Authorization: Bearer abcdefghij",
        "token=abcd",
        "\"api_key\": \"a b c d\"",
        "bearer abcdefghijk",
        "sk-abcdef123",
        "https://h/p?q=1&token=x",
        "secret='xyz'",
        "authorization=\"Bearer q\"",
        "\"",
        "\n",
        "'",
        " ",
        ",",
        ":",
        "=",
        "?",
        "token",
        "password",
        "\\",
        "http://",
        "}",
        "\u00a0",
    };
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        const int n = 1 + static_cast<int>(rng() % 8);
        for (int j = 0; j < n; ++j) s += pieces[pick(rng)];
        inputs.push_back(s);
    }
    for (const std::string& input : inputs) {
        const std::string once = ps::redact_sensitive_text(input);
        EXPECT_EQ(ps::redact_sensitive_text(once), once) << "input: " << input;
    }
}

// Inputs built to make a backtracking matcher re-read the same stretch from
// every start position. With megabytes of such text a quadratic matcher would
// not finish within the test's time limit; a linear one takes milliseconds.
TEST(Redaction, AdversarialInputsOfMegabytesComeBackCorrect) {
    constexpr std::size_t n = 200000;
    struct Adversarial {
        std::string piece;
        std::string expected_piece;
    };
    const std::vector<Adversarial> table = {
        {"http://a", "http://a"},                 // addresses that never reach a "?"
        {"https://x/y#", "https://x/y#"},         // addresses that stop at a fragment
        {"token ", "token "},                     // names without a separator
        {"authorization   ", "authorization   "}, // header names without a separator
        {"bearer ", "bearer "},                   // bearer words without a token
        {"token:\"", "token:\"***REDACTED***\""}, // quoted values that close at the next name
        {"authorization:\"\\", "authorization:\"***REDACTED***\"\\"},
        {"api_key\"  :  '", "api_key\"  :  '***REDACTED***'"},
    };
    for (const Adversarial& a : table) {
        const std::string input = repeat(a.piece, n);
        const std::string out = ps::redact_sensitive_text(input);
        ASSERT_EQ(out.size() % a.expected_piece.size(), 0u) << a.piece;
        // Every repetition but the last looks the same; the last may be cut at the end of the text.
        EXPECT_EQ(out.substr(0, 100 * a.expected_piece.size()), repeat(a.expected_piece, 100)) << a.piece;
    }
    // Hundreds of thousands of matches: each search must start where the last
    // one ended, never re-read the rest of the text.
    constexpr std::size_t many = 400000;
    const std::vector<Adversarial> matches = {
        {"sk-abcdef ", "sk-***REDACTED*** "},
        {"token=abcd ", "token=***REDACTED*** "},
        {"authorization: x ", "authorization: ***REDACTED*** "},
        {"bearer abcdefgh ", "Bearer ***REDACTED*** "},
        {"http://a?b ", "http://a?***REDACTED*** "},
    };
    for (const Adversarial& a : matches) {
        EXPECT_EQ(ps::redact_sensitive_text(repeat(a.piece, many)), repeat(a.expected_piece, many)) << a.piece;
    }
    // One run of "sk-" is one key.
    EXPECT_EQ(ps::redact_sensitive_text(repeat("sk-", n)), "sk-***REDACTED***");
    // A long quoted password is masked whole.
    EXPECT_EQ(ps::redact_sensitive_text("{\"password\": \"" + repeat("a b\\\"", n) + "\"}"),
              "{\"password\": \"***REDACTED***\"}");
    // Long white space between a name and its value.
    EXPECT_EQ(ps::redact_sensitive_text("token" + repeat(" ", n) + "=" + repeat(" ", n) + "abcd"),
              "token" + repeat(" ", n) + "=" + repeat(" ", n) + "***REDACTED***");
}

/*
 * Calls the functions behind the agents form directly, without running the program. Stored
 * defaults are parsed from JSON, turned into a form of text fields, sometimes edited, and applied
 * again. The result is compared as exact JSON text, so key order and number format count too.
 * Number parsing, list cleaning and the index errors are checked on their own.
 */
#include <gtest/gtest.h>

#include "cli/commands/openclaw.h"
#include "cli/commands/openclaw_form.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

namespace {

namespace f = brindle::cli::commands::openclaw_form_normalization;
using brindle::core::OpenClawAgentsDefaults;

// Puts the kind of number before its text, since 30 and 30.0 must stay apart. Unsigned is asked
// first, so i is left for negative integers.
std::string number_text(const char* text) {
    auto v = f::parse_json_number(text);
    if (!v) return "none";
    const char* kind = v->is_u64() ? "u" : v->is_f64() ? "f" : "i";
    return std::string(kind) + ":" + brindle::json::to_string(*v);
}

// The result is dereferenced unchecked, so the text must be valid for the type.
OpenClawAgentsDefaults defaults(const char* json) {
    return *brindle::json::from_text<OpenClawAgentsDefaults>(json);
}

std::string applied(const f::AgentsRuntimeForm& form) {
    return brindle::json::to_text(f::apply_agents_runtime_form(form));
}

TEST(OpenClawForm, NumberTexts) {
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"30", "u:30"},
        {"+7", "u:7"},
        {"-5", "i:-5"},
        {"30.5", "f:30.5"},
        {"1e3", "f:1000.0"},
        {"30.0", "f:30.0"},
        {"-1e3", "f:-1000.0"},
        {"2.5e0", "f:2.5"},
        {"1e-400", "f:0.0"},
        {"18446744073709551615", "u:18446744073709551615"},
        {"18446744073709551616", "f:1.8446744073709552e19"},
        {"inf", "none"},
        {"NaN", "none"},
        {"12abc", "none"},
        {"", "none"},
        {"+-1", "none"},
        {"-0", "u:0"},
    };
    // 18446744073709551615 is the largest unsigned 64-bit value; one more becomes a float. 1e-400
    // is too small for a double and gives 0.0.
    for (const auto& c : cases) EXPECT_EQ(number_text(c.text), c.expected) << c.text;
}

TEST(OpenClawForm, WorkedExampleRoundTrip) {
    // The legacy 30 fills the timeout text and is written back as timeoutSeconds. The
    // contextTokens object cannot be shown, so its field is blank, yet it survives. The unknown
    // key is kept, and the blank fallback is dropped.
    auto form = f::agents_runtime_form_from_defaults(defaults(
        R"({"model":{"primary":" a/b ","fallbacks":["c/d","  "]},"timeout":30,"contextTokens":{"x":1},"keep":true})"));
    EXPECT_EQ(form.timeout, "30");
    EXPECT_TRUE(form.legacy_timeout);
    EXPECT_EQ(form.context_tokens, "");
    EXPECT_FALSE(f::has_invalid_legacy_timeout(form));
    EXPECT_EQ(
        applied(form),
        R"({"model":{"primary":"a/b","fallbacks":["c/d"]},"keep":true,"timeoutSeconds":30,"contextTokens":{"x":1}})");
}

TEST(OpenClawForm, BlankFieldsRemoveKeysUnlessTheValueCouldNotBeShown) {
    struct {
        const char* defaults;
        const char* expected;
    } cases[] = {
        // A blank timeout drops numbers and strings, keeps what the text cannot show.
        {R"({"timeoutSeconds":20})", "{}"},
        {R"({"timeoutSeconds":"x"})", "{}"},
        {R"({"timeoutSeconds":true})", R"({"timeoutSeconds":true})"},
        {R"({"timeoutSeconds":[1]})", R"({"timeoutSeconds":[1]})"},
        // The legacy key wins the text; with it blank the stored seconds stay.
        {R"({"timeout":"","timeoutSeconds":20})", R"({"timeoutSeconds":20})"},
        {R"({"workspace":5})", R"({"workspace":"5"})"},
        {R"({"model":{"primary":"","fallbacks":[" x ","  "]}})", R"({"model":{"primary":"","fallbacks":["x"]}})"},
        {R"({"model":{"primary":""}})", "{}"},
        {R"({"models":{"m":{"alias":"a"}},"model":{"primary":"p","other":1}})",
         R"({"model":{"primary":"p","other":1},"models":{"m":{"alias":"a"}}})"},
    };
    for (const auto& c : cases) {
        auto form = f::agents_runtime_form_from_defaults(defaults(c.defaults));
        // Acts as a user who empties the field. The form must still remember whether a blank means
        // removed or could not be shown.
        form.timeout.clear();
        EXPECT_EQ(applied(form), c.expected) << c.defaults;
    }
    EXPECT_EQ(applied(f::agents_runtime_form_from_defaults(std::nullopt)), "{}");
}

TEST(OpenClawForm, TypedTextIsKeptAsAStringAndLegacyTextIsInvalid) {
    auto form = f::agents_runtime_form_from_defaults(std::nullopt);
    form.timeout = "abc";
    // Only legacy text is flagged here; a freshly typed abc passes this check and is kept as a
    // string.
    EXPECT_FALSE(f::has_invalid_legacy_timeout(form));
    EXPECT_EQ(applied(form), R"({"timeoutSeconds":"abc"})");

    for (const char* legacy : {R"({"timeout":"soon"})", R"({"timeout":true})"}) {
        auto l = f::agents_runtime_form_from_defaults(defaults(legacy));
        EXPECT_TRUE(f::has_invalid_legacy_timeout(l)) << legacy;
        // A typed number replaces the unusable legacy value, is trimmed, and ends up under the new
        // key.
        l.timeout = " 45 ";
        EXPECT_FALSE(f::has_invalid_legacy_timeout(l));
        EXPECT_EQ(applied(l), R"({"timeoutSeconds":45})");
    }
}

TEST(OpenClawForm, TextListsLoseUnicodeBlanksOnly) {
    // Trimming covers the no-break space and the ideographic space. Inner blanks, order and the
    // second alpha stay.
    EXPECT_EQ(f::normalize_text_list({" alpha ", "", "   ", "two words", "alpha", "x\u00A0", "\u3000y"}),
              (std::vector<std::string>{"alpha", "two words", "alpha", "x", "y"}));
    EXPECT_TRUE(f::normalize_text_list({" ", "\t"}).empty());
}

TEST(OpenClawForm, IndexErrorsNameTheRange) {
    namespace oc = brindle::cli::commands::config_openclaw;
    // Appending raises the upper bound by one: length 3 gives 1..=4, and an empty list gives 1..=1
    // in place of the message that it is empty.
    struct {
        std::uint64_t index;
        std::size_t length;
        bool append;
        const char* text;
    } cases[] = {
        {5, 3, false, "无效输入: L index 5 超出范围；应为 1..=3。"},
        {5, 3, true, "无效输入: L index 5 超出范围；应为 1..=4。"},
        {1, 0, false, "无效输入: L index 1 超出范围；列表为空。"},
        {2, 0, true, "无效输入: L index 2 超出范围；应为 1..=1。"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oc::index_out_of_range_error("L", c.index, c.length, c.append).to_string(), c.text);
}

} // namespace

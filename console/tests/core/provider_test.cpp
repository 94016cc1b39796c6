/*
 * Checks the provider record and its nested records: what they refuse and with which words, how
 * the array form is counted, and what is written back. The two helpers read the same kinds of text
 * along two paths, straight from text and through a parsed value, and their errors differ in
 * position and sometimes in wording. Later tests cover the database column functions, which
 * replace unreadable input with an empty result and give no error, and the rules for choosing a
 * bound account.
 */
#include <gtest/gtest.h>

#include "core/provider.h"
#include "json/reader.h"

namespace brindle::core {
namespace {

// Reads straight from text, so errors carry a line and column. Success returns "ok", so a text
// accepted by mistake shows up as an ordinary mismatch in the table.
template <class T>
std::string read_error(std::string_view text) {
    auto r = json::from_text<T>(text);
    return r ? std::string("ok") : r.error().to_string();
}
// Parses first and reads the record from the value, which no longer knows positions, so the errors
// end without line and column. "bad input" marks a text that was not JSON at all and keeps it
// apart from a refused record.
template <class T>
std::string value_error(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "bad input";
    auto r = json::from_value<T>(*v);
    return r ? std::string("ok") : r.error().to_string();
}

// Missing fields are reported in the record's order, id then name then settingsConfig, and only
// once the object closes. Wrong values stop the read where they stand, so {"name":5,"id":3}
// complains about name at column 9 and never reaches id.
TEST(ProviderRecord, ReadingFailuresNameTheFieldInKeyOrder) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"{}", "missing field `id` at line 1 column 2"},
        {R"({"id":"a"})", "missing field `name` at line 1 column 10"},
        {R"({"id":"a","name":"A"})", "missing field `settingsConfig` at line 1 column 21"},
        {R"({"id":"a","name":"A","settings_config":{}})", "missing field `settingsConfig` at line 1 column 42"},
        {R"({"name":5,"id":3})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"id":"a","name":"A","name":"B","settingsConfig":null})", "duplicate field `name` at line 1 column 27"},
        {R"({"id":"a","name":"A","settingsConfig":null,"inFailoverQueue":null})",
         "invalid type: null, expected a boolean at line 1 column 65"},
        {R"({"id":"a","name":"A","settingsConfig":null,"createdAt":1.7e12})",
         "invalid type: floating point `1700000000000.0`, expected i64 at line 1 column 61"},
        {R"({"id":"a","name":"A","settingsConfig":null,"createdAt":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 75"},
        {R"({"id":"a","name":"A","settingsConfig":null,"sortIndex":-1})",
         "invalid value: integer `-1`, expected usize at line 1 column 57"},
        {R"({"id":"a","name":"A","settingsConfig":null,"meta":{"commonConfigEnabled":false,"applyCommonConfig":true}})",
         "duplicate field `commonConfigEnabled` at line 1 column 98"},
        {R"({"id":"a","name":"A","settingsConfig":null,"meta":{"custom_endpoints":null}})",
         "invalid type: null, expected a map at line 1 column 74"},
        {R"({"id":"a","name":"A","settingsConfig":null,"meta":{"costMultiplier":1.5}})",
         "invalid type: floating point `1.5`, expected a string at line 1 column 71"},
        {R"({"id":"a","name":"A","settingsConfig":null,"meta":{"proxyConfig":{"proxyPort":70000}}})",
         "invalid value: integer `70000`, expected u16 at line 1 column 83"},
        {R"({"id":"a","name":"A","settingsConfig":null,"meta":{"authBinding":{"source":"managed"}}})",
         "unknown variant `managed`, expected `provider_config` or `managed_account` at line 1 column 84"},
        {R"({"id":"a","name":"A","settingsConfig":null,"meta":{"usage_script":{"enabled":true}}})",
         "missing field `language` at line 1 column 82"},
        {"[]", "invalid length 0, expected struct Provider with 12 elements at line 1 column 2"},
        {"7", "invalid type: integer `7`, expected struct Provider at line 1 column 1"},
    };
    // The limits are those of the field types: 70000 is above the u16 maximum of 65535, and
    // 18446744073709551615 is above the i64 maximum. An alternative key after its main key counts
    // as a duplicate and is reported under the main name, commonConfigEnabled.
    for (const auto& c : cases) EXPECT_EQ(read_error<Provider>(c.text), c.error) << c.text;
}

// Of the twelve elements only the last, the failover flag, may be left out. Eleven elements read
// with the flag false, and ten fail because the element at index 10 has no default.
TEST(ProviderRecord, ArrayFormLeavesOnlyTheFailoverFlagOff) {
    std::string eleven = R"(["a","A",{"k":1},null,null,null,null,null,null,null,null])";
    auto p = json::from_text<Provider>(eleven);
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_FALSE(p->in_failover_queue);
    EXPECT_EQ(value_error<Provider>(R"(["a","A",{},null,null,null,null,null,null,null])"),
              "invalid length 10, expected struct Provider with 12 elements");
    // Too many elements fail differently on the two paths. The value reader knows the count, 13,
    // while the text reader has taken its twelve and stops at column 59, where the thirteenth
    // begins.
    EXPECT_EQ(value_error<Provider>(R"(["a","A",{},null,null,null,null,null,null,null,null,false,1])"),
              "invalid length 13, expected fewer elements in array");
    EXPECT_EQ(read_error<Provider>(R"(["a","A",{},null,null,null,null,null,null,null,null,false,1])"),
              "trailing characters at line 1 column 59");
    // A meta element may itself be positional.
    std::string meta23 = "[null,null,{},null,null,null,null,null,null,null,null,null,null,\"openai_chat\",null,null,"
                         "null,null,null,null,null,null,null]";
    // Eight elements come before meta, which is the ninth, and two nulls follow it. That makes
    // eleven, so the failover flag is again left to its default.
    auto with_meta = json::from_text<Provider>(R"(["a","A",null,null,null,null,null,null,)" + meta23 + ",null,null]");
    ASSERT_TRUE(with_meta) << with_meta.error().to_string();
    EXPECT_EQ(with_meta->meta->api_format, "openai_chat");
    // Two elements are given and 3 is reported, because the third, the custom endpoints map,
    // defaults to empty and the fourth is the first one truly missing.
    EXPECT_EQ(read_error<ProviderMeta>("[null,null]"),
              "invalid length 3, expected struct ProviderMeta with 23 elements at line 1 column 11");
    // Keeping unknown members does not take an element of the array form.
    std::string meta24 = "[null,null,{}";
    // Three elements plus twenty nulls fill the 23 listed fields, so the added 1 is one too many.
    // If the store for unknown members had a place in the array, this text would be accepted or
    // fail in another way.
    for (int i = 0; i < 20; ++i) meta24 += ",null";
    meta24 += ",1]";
    EXPECT_EQ(read_error<ProviderMeta>(meta24), "trailing characters at line 1 column 115");
    EXPECT_EQ(value_error<ProviderMeta>(meta24), "invalid length 24, expected fewer elements in array");
}

// is_current is not a listed key of Provider and is dropped without an error. Inside
// settingsConfig the order is the user's, so z stays before a.
TEST(ProviderRecord, WritesRequiredAndPresentFieldsInDeclarationOrder) {
    auto p = json::from_text<Provider>(R"({"is_current":true,"id":"a","name":"A","settingsConfig":{"z":1,"a":2}})");
    ASSERT_TRUE(p);
    EXPECT_EQ(json::to_text(*p), R"({"id":"a","name":"A","settingsConfig":{"z":1,"a":2},"inFailoverQueue":false})");
    // An optional field is written once it holds a value, even an empty one: meta appears as {}.
    // Negative creation times are allowed, since the field is signed.
    p->meta = ProviderMeta{};
    p->sort_index = 3;
    p->created_at = -1;
    EXPECT_EQ(
        json::to_text(*p),
        R"({"id":"a","name":"A","settingsConfig":{"z":1,"a":2},"createdAt":-1,"sortIndex":3,"meta":{},"inFailoverQueue":false})");
    auto back = json::from_text<Provider>(json::to_pretty_text(*p));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *p);
    // The two writers must agree: building a value directly and parsing the written text have to
    // give the same result.
    EXPECT_EQ(json::to_value(*p), *json::parse(json::to_text(*p)));
}

// Loading and saving therefore moves old data to the main key without changing its meaning.
TEST(ProviderMetaRecord, AlternativeKeyIsReadButNeverWritten) {
    auto m = json::from_text<ProviderMeta>(R"({"applyCommonConfig":true})");
    ASSERT_TRUE(m);
    EXPECT_EQ(json::to_text(*m), R"({"commonConfigEnabled":true})");
}

TEST(ProviderMetaRecord, KeepsTheDesktopProgramsRoutingFlags) {
    // The desktop program writes its own flags into the same column; a save by this
    // program keeps them, after the listed keys, in the order they were read.
    const char* column = R"({"needsLocalRouting":true,"apiFormat":"openai_chat","localRouting":true})";
    ProviderMeta m = meta_from_column(column);
    EXPECT_EQ(m.api_format, "openai_chat");
    // apiFormat was read second but is written first, because listed keys come before the kept
    // ones.
    EXPECT_EQ(meta_to_column(&m), R"({"apiFormat":"openai_chat","needsLocalRouting":true,"localRouting":true})");
    // From an in-memory value too.
    auto v = json::from_value<ProviderMeta>(*json::parse(column));
    ASSERT_TRUE(v);
    // Only the two routing flags count as extra. apiFormat went to its own field and must not be
    // stored twice.
    EXPECT_EQ(v->extra.size(), 2u);
}

// An unreadable column does not stop the caller: metadata falls back to an empty record and
// settings to JSON null. The array case is valid JSON of the wrong shape and is treated like
// broken text.
TEST(ProviderMetaRecord, ColumnsThatDoNotReadGiveEmptyMetadataOrNull) {
    EXPECT_EQ(meta_from_column("not json"), ProviderMeta{});
    EXPECT_EQ(meta_from_column("[1,2,3]"), ProviderMeta{});
    EXPECT_TRUE(settings_from_column("{oops").is_null());
    EXPECT_EQ(meta_to_column(nullptr), "{}");
    ProviderMeta with_endpoint;
    with_endpoint.custom_endpoints.insert_or_assign("https://x", CustomEndpoint{"https://x", 5, std::nullopt});
    // Custom endpoints are left out of the metadata column, though the JSON form of a config file
    // keeps them. Code that saves only this column does not save the endpoints.
    EXPECT_EQ(meta_to_column(&with_endpoint), "{}");
}

// The older github_account_id serves as a fallback for "github_copilot" alone. A binding supplies
// its account only when its source is ManagedAccount.
TEST(ProviderMetaRecord, BoundAccountFollowsTheBinding) {
    ProviderMeta m;
    m.github_account_id = "gh-legacy";
    EXPECT_EQ(m.bound_account_id("github_copilot"), "gh-legacy");
    EXPECT_EQ(m.bound_account_id("codex_oauth"), std::nullopt);
    m.auth_binding = AuthBinding{AuthBindingSource::ManagedAccount, "codex_oauth", "acc-1"};
    EXPECT_EQ(m.bound_account_id("codex_oauth"), "acc-1");
    // The account id is still in the binding, but with the source set to ProviderConfig it must
    // not be used.
    m.auth_binding->source = AuthBindingSource::ProviderConfig;
    EXPECT_EQ(m.bound_account_id("codex_oauth"), std::nullopt);
}

// An empty object can read where an empty array does not, because only members with a default may
// be missing from an array. ProviderTestConfig and AuthBinding have one at the front and so report
// length 1, while CodexChatReasoningConfig has none there and reports 0, even though {} is
// accepted for it.
TEST(ProviderSubRecords, EmptyObjectsAndArraysFollowTheirDefaults) {
    EXPECT_EQ(json::to_text(*json::from_text<ProviderTestConfig>("{}")), R"({"enabled":false})");
    EXPECT_EQ(json::to_text(*json::from_text<AuthBinding>("{}")), R"({"source":"provider_config"})");
    EXPECT_EQ(json::to_text(*json::from_text<CodexChatReasoningConfig>("{}")), "{}");
    EXPECT_EQ(read_error<ProviderTestConfig>("[]"),
              "invalid length 1, expected struct ProviderTestConfig with 6 elements at line 1 column 2");
    EXPECT_EQ(read_error<AuthBinding>("[]"),
              "invalid length 1, expected struct AuthBinding with 3 elements at line 1 column 2");
    EXPECT_EQ(read_error<CodexChatReasoningConfig>("[]"),
              "invalid length 0, expected struct CodexChatReasoningConfig with 6 elements at line 1 column 2");
    EXPECT_EQ(read_error<CustomEndpoint>("{}"), "missing field `url` at line 1 column 2");
    EXPECT_EQ(read_error<CustomEndpoint>(R"(["u",1])"),
              "invalid length 2, expected struct CustomEndpoint with 3 elements at line 1 column 7");
    EXPECT_EQ(read_error<ProviderProxyConfig>(R"({"proxyPort":"8080"})"),
              "invalid type: string \"8080\", expected u16 at line 1 column 19");
    // 4294967296 is 2 to the power of 32, one more than a u32 can hold.
    EXPECT_EQ(read_error<ProviderTestConfig>(R"({"maxRetries":4294967296})"),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 24");
    // A null source is refused on both paths but in different words. The text reader stops at the
    // first character of null, column 11, where it needed a string or an object.
    EXPECT_EQ(read_error<AuthBinding>(R"({"source":null})"), "expected value at line 1 column 11");
    EXPECT_EQ(value_error<AuthBinding>(R"({"source":null})"), "invalid type: null, expected string or map");
}

// The snake_case auto_query_interval is not a known key, so it is skipped and missing from the
// output. A timeout of 0 is a value like any other and is written back.
TEST(UsageRecords, RequiredScriptFieldsAndLooseUsageData) {
    EXPECT_EQ(read_error<UsageScript>(R"({"code":""})"), "missing field `enabled` at line 1 column 11");
    auto s = json::from_text<UsageScript>(
        R"({"enabled":true,"language":"javascript","code":"","auto_query_interval":5,"timeout":0})");
    ASSERT_TRUE(s);
    EXPECT_EQ(json::to_text(*s), R"({"enabled":true,"language":"javascript","code":"","timeout":0})");
    EXPECT_EQ(read_error<UsageScript>(R"({"enabled":true,"language":"j","code":"","timeout":2.5})"),
              "invalid type: floating point `2.5`, expected u64 at line 1 column 54");
    auto d = json::from_text<UsageData>(R"({"remaining":5,"foo":1})");
    ASSERT_TRUE(d);
    // remaining is held as a floating point number, so an integer 5 comes back as 5.0. The unknown
    // member foo is not kept.
    EXPECT_EQ(json::to_text(*d), R"({"remaining":5.0})");
    auto req = json::from_text<RequestConfig>(R"({"url":"u","method":"GET","headers":{"A":"1","A":"2"}})");
    ASSERT_TRUE(req);
    // A repeated key in a map is not an error, unlike a repeated field of a record: the last value
    // wins and one entry remains.
    EXPECT_EQ(req->headers.size(), 1u);
    EXPECT_EQ(*req->headers.find("A"), "2");
    EXPECT_EQ(read_error<RequestConfig>(R"({"url":"u","method":"GET","headers":null})"),
              "invalid type: null, expected a map at line 1 column 40");
    EXPECT_EQ(read_error<RequestConfig>(R"(["u"])"),
              "invalid length 1, expected struct RequestConfig with 4 elements at line 1 column 5");
}

} // namespace
} // namespace brindle::core

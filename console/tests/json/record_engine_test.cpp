// The generic record engine, exercised through a small record of every kind.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/record.h"

namespace brindle::json {
namespace {

enum class Mode { Auto, Symlink, Copy };

struct Inner {
    std::string name;
    bool on = false;
    static constexpr std::string_view kRecordName = "Inner";
    static constexpr auto fields() { return std::tuple{required("name", &Inner::name), defaulted("on", &Inner::on)}; }
    friend bool operator==(const Inner&, const Inner&) = default;
};

struct Sample {
    std::string id;
    std::optional<u16> port;
    bool enabled = true;
    std::vector<std::string> tags;
    Value payload;
    std::optional<Inner> inner;
    Mode mode = Mode::Auto;
    json::OrderedMap<u32> counts;
    static constexpr std::string_view kRecordName = "Sample";
    static constexpr auto fields() {
        return std::tuple{required("id", &Sample::id),
                          optional("port", &Sample::port).alt("listenPort"),
                          defaulted("enabled", &Sample::enabled),
                          defaulted("tags", &Sample::tags, Omit::WhenEmpty),
                          defaulted("payload", &Sample::payload, Omit::WhenDefault),
                          optional("inner", &Sample::inner),
                          defaulted("mode", &Sample::mode),
                          defaulted("counts", &Sample::counts, Omit::WhenEmpty)};
    }
};

struct Section {
    std::optional<std::string> model;
    json::OrderedMap<Value> extra;
    static constexpr std::string_view kRecordName = "Section";
    static constexpr auto fields() { return std::tuple{optional("model", &Section::model), flatten(&Section::extra)}; }
};

} // namespace

template <>
struct EnumTexts<Mode> {
    static constexpr std::array<std::string_view, 3> texts{"auto", "symlink", "copy"};
};

namespace {

std::string text_error(std::string_view text) {
    auto r = from_text<Sample>(text);
    return r ? std::string("ok") : r.error().to_string();
}
std::string value_error(std::string_view text) {
    auto v = parse(text);
    if (!v) return "bad test input";
    auto r = from_value<Sample>(*v);
    return r ? std::string("ok") : r.error().to_string();
}

TEST(RecordEngine, ReadingFailuresGiveExactMessagesFromTextAndValue) {
    struct Case {
        const char* text;
        const char* from_text;
        const char* from_value;
    } cases[] = {
        {"{}", "missing field `id` at line 1 column 2", "missing field `id`"},
        {"null", "invalid type: null, expected struct Sample at line 1 column 4",
         "invalid type: null, expected struct Sample"},
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14", "ok"},
        {R"({"id":"a","port":1,"listenPort":2})", "duplicate field `port` at line 1 column 31",
         "duplicate field `port`"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7",
         "invalid type: integer `5`, expected a string"},
        {R"({"id":"a","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 22",
         "invalid value: integer `70000`, expected u16"},
        {R"({"id":"a","port":1.0})", "invalid type: floating point `1.0`, expected u16 at line 1 column 20",
         "invalid type: floating point `1.0`, expected u16"},
        {R"({"id":"a","port":"70000"})", "invalid type: string \"70000\", expected u16 at line 1 column 24",
         "invalid type: string \"70000\", expected u16"},
        {R"({"id":"a","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 19",
         "invalid value: integer `-1`, expected u16"},
        {R"({"id":"a","enabled":null})", "invalid type: null, expected a boolean at line 1 column 24",
         "invalid type: null, expected a boolean"},
        {R"({"id":"a","tags":null})", "invalid type: null, expected a sequence at line 1 column 21",
         "invalid type: null, expected a sequence"},
        {R"({"id":"a","mode":"Auto"})",
         "unknown variant `Auto`, expected one of `auto`, `symlink`, `copy` at line 1 column 23",
         "unknown variant `Auto`, expected one of `auto`, `symlink`, `copy`"},
        {R"({"id":"a","mode":{"copy":null}})", "ok", "ok"},
        {R"({"id":"a","mode":{"copy":null,"x":1}})", "expected value at line 1 column 29",
         "invalid value: map, expected map with a single key"},
        {R"({"id":"a","mode":1})", "expected value at line 1 column 18",
         "invalid type: integer `1`, expected string or map"},
        {R"({"id":"a","inner":{}})", "missing field `name` at line 1 column 20", "missing field `name`"},
        {R"({"id":"a","inner":"x"})", "invalid type: string \"x\", expected struct Inner at line 1 column 21",
         "invalid type: string \"x\", expected struct Inner"},
        {R"({"ID":"a"})", "missing field `id` at line 1 column 10", "missing field `id`"},
        {R"({"id":"a","zz":{"deep":[1,{"x":[]}]}})", "ok", "ok"},
        {R"({"id":"a","port":null})", "ok", "ok"},
        {"[]", "invalid length 0, expected struct Sample with 8 elements at line 1 column 2",
         "invalid length 0, expected struct Sample with 8 elements"},
        {R"(["a"])", "invalid length 1, expected struct Sample with 8 elements at line 1 column 5",
         "invalid length 1, expected struct Sample with 8 elements"},
        {R"(["a",null])", "invalid length 5, expected struct Sample with 8 elements at line 1 column 10",
         "invalid length 5, expected struct Sample with 8 elements"},
        {R"(["a",null,true,[],null,null])", "ok", "ok"},
        {R"(["a",null,true,[],null,null,"copy",{},1])", "trailing characters at line 1 column 39",
         "invalid length 9, expected fewer elements in array"},
        {R"(["a",null,true,[],null,null,"copy",{},])", "trailing comma at line 1 column 39", "bad test input"},
        {R"({"id":"a",})", "trailing comma at line 1 column 11", "bad test input"},
        {R"({"id":"a"} {})", "trailing characters at line 1 column 12", "bad test input"},
        {"{\"id\":\"a\"} \n\t\r", "ok", "ok"},
        {"{\n  \"id\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 9",
         "invalid type: integer `5`, expected a string"},
        {"{\n  \"id\": \"a\",\n  \"port\": 1\n", "EOF while parsing an object at line 4 column 0", "bad test input"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_error(c.text), c.from_text) << c.text;
        EXPECT_EQ(value_error(c.text), c.from_value) << c.text;
    }
}

TEST(RecordEngine, AbsentFieldsTakeDefaultsAndWritingFollowsOmitRules) {
    auto r = from_text<Sample>(R"({"id":"a","counts":{"x":1,"y":2,"x":3}})");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->enabled);
    EXPECT_FALSE(r->port);
    EXPECT_EQ(r->mode, Mode::Auto);
    EXPECT_EQ(to_text(*r), R"({"id":"a","enabled":true,"mode":"auto","counts":{"x":3,"y":2}})");
    r->port = 8080;
    r->inner = Inner{"n", true};
    EXPECT_EQ(to_pretty_text(*r),
              "{\n  \"id\": \"a\",\n  \"port\": 8080,\n  \"enabled\": true,\n  \"inner\": {\n    \"name\": \"n\",\n"
              "    \"on\": true\n  },\n  \"mode\": \"auto\",\n  \"counts\": {\n    \"x\": 3,\n    \"y\": 2\n  }\n}");
    EXPECT_EQ(to_value(*r), *parse(to_text(*r)));
}

TEST(RecordEngine, NestingLimitCountsTheRecordsOwnLevel) {
    std::string ok = R"({"id":"a","payload":)" + std::string(126, '[') + std::string(126, ']') + "}";
    std::string deep = R"({"id":"a","payload":)" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_TRUE(from_text<Sample>(ok));
    auto r = from_text<Sample>(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
    // An unknown member is only checked for syntax, whatever its depth.
    std::string skipped = R"({"id":"a","other":)" + std::string(500, '[') + std::string(500, ']') + "}";
    EXPECT_TRUE(from_text<Sample>(skipped));
}

TEST(RecordEngine, FlattenedRecordsKeepUnknownMembersInReadOrder) {
    const char* text = R"({"zeta":1,"model":"m","alpha":{"b":[1,2]},"mid":null})";
    auto r = from_text<Section>(text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r->model, "m");
    ASSERT_EQ(r->extra.size(), 3u);
    EXPECT_EQ(to_text(*r), R"({"model":"m","zeta":1,"alpha":{"b":[1,2]},"mid":null})");
    auto arr = from_text<Section>("[]");
    ASSERT_FALSE(arr);
    EXPECT_EQ(arr.error().to_string(), "invalid type: sequence, expected struct Section at line 1 column 0");
}

TEST(RecordEngine, DateTimesReadAsRfc3339AndWriteInUtc) {
    auto t = from_text<DateTime>(R"("2025-01-02T04:04:05.12+01:00")");
    ASSERT_TRUE(t);
    EXPECT_EQ(to_text(*t), R"("2025-01-02T03:04:05.120Z")");
    EXPECT_EQ(to_text(*from_text<DateTime>(R"("2025-01-02T03:04:05Z")")), R"("2025-01-02T03:04:05Z")");
    EXPECT_EQ(from_text<DateTime>(R"("2025-02-30T00:00:00Z")").error().message,
              "no possible date and time matching input");
    EXPECT_EQ(from_text<DateTime>(R"("2025-13-01T00:00:00Z")").error().message, "input is out of range");
    // Beyond what nanoseconds since 1970 hold in 64 bits.
    EXPECT_EQ(from_text<DateTime>(R"("4050-03-04T05:06:08Z")").error().message, "input is out of range");
    EXPECT_EQ(from_text<DateTime>(R"("0001-01-01T00:00:00Z")").error().message, "input is out of range");
    EXPECT_TRUE(from_text<DateTime>(R"("2261-12-31T23:59:59Z")").has_value());
    EXPECT_TRUE(from_text<DateTime>(R"("1679-01-01T00:00:00Z")").has_value());
    EXPECT_EQ(from_text<DateTime>(R"("2025-01-01")").error().message, "premature end of input");
    EXPECT_EQ(from_text<DateTime>(R"("2025-01-01T00:00:00Zx")").error().message, "trailing input");
    EXPECT_EQ(from_text<DateTime>(R"("2025/01/01")").error().message, "input contains invalid characters");
}

} // namespace
} // namespace brindle::json

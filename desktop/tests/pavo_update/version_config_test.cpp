/*
 * Checks how versions are ordered, which kind of update a running release is offered, and which
 * manifests are accepted or refused. The manifest tests start from one valid payload and change or
 * drop a single key, so that the outcome can be traced to that key. Refusals are compared by their
 * message text.
 */
#include <gtest/gtest.h>

#include "pavo_base/json.h"
#include "pavo_update/version_config.h"

using namespace pavo_update;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

// 64 lower-case hex digits, the form in which the parsed config holds a digest.
const std::string kDigest(64, 'a');

// Has no title, so parsing it also exercises the default title built from the latest version.
Dict manifest() {
    return Dict{{"latest_version", "1.2.0"},
                {"min_supported_version", "1.0.0"},
                {"release_notes", List{"新功能"}},
                {"package_url", "https://example.com/pavo/Pavo-1.2.0.zip"},
                {"sha256", kDigest},
                {"package_size", 1234}};
}

// Returns an empty string when the payload is accepted. Exceptions of another type pass through
// and fail the test.
std::string refusal(const Value& payload) {
    try {
        VersionConfig::from_payload(payload);
    } catch (const InvalidValueError& e) {
        return e.what();
    }
    return "";
}

// Replaces the key's value, or adds the key where the base payload lacks it, as with the title.
Dict with(std::string_view key, Value v) {
    Dict m = manifest();
    m.set(key, std::move(v));
    return m;
}

Dict without(std::string_view key) {
    Dict m = manifest();
    m.erase(key);
    return m;
}

} // namespace

TEST(Versions, TheSemverExampleChainOrdersPairByPair) {
    const std::vector<std::string> chain{"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        EXPECT_EQ(compare_versions(chain[i], chain[i + 1]), -1) << chain[i];
        EXPECT_EQ(compare_versions(chain[i + 1], chain[i]), 1) << chain[i];
    }
}

TEST(Versions, EqualAndOrderedPairs) {
    struct Case {
        const char *a, *b;
        int expect;
    };
    // Build metadata does not count, 01 equals 1 within a pre-release, and outer whitespace is
    // dropped. Numbers too large for 64 bits are still compared down to the last digit. With equal
    // beginnings, the pre-release with more parts is the higher one.
    for (const Case& c : {Case{"1.0.0+build.1", "1.0.0+build.2", 0}, Case{"1.0.0-01", "1.0.0-1", 0},
                          Case{"1.10.0", "1.9.0", 1}, Case{"  1.2.3\n", "1.2.3", 0}, Case{"1.0.0-a..b", "1.0.0-a", 1},
                          Case{"99999999999999999999999.0.0", "99999999999999999999998.0.0", 1},
                          Case{"1.0.0-rc.1", "1.0.0-rc.1.0", -1}, Case{"2.0.0", "10.0.0", -1}})
        EXPECT_EQ(compare_versions(c.a, c.b), c.expect) << c.a << " vs " << c.b;
}

TEST(Versions, InvalidTextsAreRefusedLeftFirst) {
    // A leading zero is refused in the main numbers, although the pre-release part accepts it.
    for (const char* bad : {"01.0.0", "1.0", "v1.0.0", "1.0.0-", "1.0.0+", "", "1.0.0 beta", "1.0.0-é"}) {
        try {
            compare_versions(bad, "1.0.0");
            ADD_FAILURE() << bad;
        } catch (const InvalidValueError& e) {
            EXPECT_EQ(std::string(e.what()), kInvalidVersion) << bad;
        }
    }
    EXPECT_THROW(compare_versions("x", "1.0.0"), InvalidValueError);
    EXPECT_THROW(compare_versions("1.0.0", "x"), InvalidValueError);
}

// The manifest's latest version is 1.2.0 and its minimum 1.0.0. A release at the minimum gets a
// normal update, while 1.0.0-rc.1 sorts below 1.0.0 and so must update.
TEST(Versions, DecisionForTheRunningRelease) {
    VersionConfig c = VersionConfig::from_payload(manifest());
    EXPECT_EQ(decide_update("1.2.0", c), UpdateKind::NONE);
    EXPECT_EQ(decide_update("1.3.0", c), UpdateKind::NONE);
    EXPECT_EQ(decide_update("1.0.0", c), UpdateKind::NORMAL);
    EXPECT_EQ(decide_update("1.1.9", c), UpdateKind::NORMAL);
    EXPECT_EQ(decide_update("0.9.0", c), UpdateKind::REQUIRED);
    EXPECT_EQ(decide_update("1.0.0-rc.1", c), UpdateKind::REQUIRED);
    EXPECT_EQ(to_text(UpdateKind::REQUIRED), "required");
    EXPECT_THROW(decide_update("v1.0.0", c), InvalidValueError);
}

TEST(Manifest, AcceptedFormsAndTheirRecord) {
    VersionConfig c = VersionConfig::from_payload(manifest());
    EXPECT_EQ(c.title, "Pavo 1.2.0 更新");
    EXPECT_EQ(c.package_size, 1234);
    struct Case {
        const char* key;
        Value value;
        std::int64_t size;
    };
    // Null counts as zero, a fractional number is cut (12.9 gives 12), and a string may carry
    // spaces and a sign. The string "12.9" is refused, as the refusal cases below show.
    for (const Case& k :
         {Case{"package_size", Value(), 0}, Case{"package_size", 0, 0}, Case{"package_size", "0", 0},
          Case{"package_size", 12.9, 12}, Case{"package_size", " +42 ", 42}, Case{"package_size", true, 1}})
        EXPECT_EQ(VersionConfig::from_payload(with(k.key, k.value)).package_size, k.size);
    EXPECT_EQ(VersionConfig::from_payload(without("package_size")).package_size, 0);
    EXPECT_EQ(VersionConfig::from_payload(with("sha256", std::string(64, 'A'))).sha256, kDigest);
    EXPECT_EQ(VersionConfig::from_payload(with("release_notes", List{})).release_notes.size(), 0u);
    // Notes are trimmed, and those left blank are dropped.
    EXPECT_EQ(VersionConfig::from_payload(with("release_notes", List{"  一行  ", "", "   "})).release_notes,
              std::vector<std::string>{"一行"});
    EXPECT_EQ(VersionConfig::from_payload(with("min_supported_version", "1.2.0")).min_supported_version, "1.2.0");
    EXPECT_EQ(VersionConfig::from_payload(with("title", " 新版 ")).title, "新版");
    EXPECT_EQ(VersionConfig::from_payload(with("title", "")).title, "Pavo 1.2.0 更新");
    // The scheme and the extension match in either letter case, and the query and fragment play no
    // part in finding the extension.
    EXPECT_NO_THROW(VersionConfig::from_payload(with("package_url", "HTTPS://example.com/a/Setup.ZIP?x=1#f")));
    EXPECT_NO_THROW(VersionConfig::from_payload(with("package_url", "http://h/p/setup.exe/./")));
    // Compared as text, so the order of the keys and the unescaped Chinese characters are fixed
    // too. The order differs from the input's: sha256 comes last.
    EXPECT_EQ(pavo_base::to_json(VersionConfig::from_payload(manifest()).as_dict()),
              R"({"latest_version": "1.2.0", "min_supported_version": "1.0.0", "title": "Pavo 1.2.0 更新", )"
              R"("release_notes": ["新功能"], "package_url": "https://example.com/pavo/Pavo-1.2.0.zip", )"
              R"("package_size": 1234, "sha256": ")" +
                  kDigest + "\"}");
}

TEST(Manifest, RefusalsCarryTheFirstFailingStepsMessage) {
    struct Case {
        Value payload;
        const char* message;
    };
    // Missing or null notes are refused although an empty list is accepted. The extension must
    // belong to the path, so `?file=p.zip` does not help, and a bare `.zip` has no name before it.
    // The digests fail once by length, with 63 digits, and once by the letter g.
    const std::vector<Case> cases{
        {List{}, "版本配置无效。"},
        {with("latest_version", "v1.2.0"), "版本号必须是有效的语义化版本号。"},
        {without("min_supported_version"), "版本号必须是有效的语义化版本号。"},
        {with("min_supported_version", "1.3.0"), "最低支持版本不能高于最新版本。"},
        {without("release_notes"), "版本更新内容格式无效。"},
        {with("release_notes", Value()), "版本更新内容格式无效。"},
        {with("release_notes", List{1}), "版本更新内容格式无效。"},
        {with("package_url", "ftp://example.com/p.zip"), "更新包地址无效。"},
        {with("package_url", "https:///p.zip"), "更新包地址无效。"},
        {with("package_url", "https://[::1/p.zip"), "更新包地址无效。"},
        {with("package_url", "https://example.com/download?file=p.zip"), "更新包必须是 ZIP 或 EXE 格式。"},
        {with("package_url", "https://example.com/p.tar.gz"), "更新包必须是 ZIP 或 EXE 格式。"},
        {with("package_url", "https://example.com/.zip"), "更新包必须是 ZIP 或 EXE 格式。"},
        {with("sha256", std::string(63, 'a')), "更新包 SHA-256 无效。"},
        {with("sha256", std::string(63, 'a') + "g"), "更新包 SHA-256 无效。"},
        {with("package_size", -1), "更新包大小无效。"},
        {with("package_size", "12.9"), "更新包大小无效。"},
        {with("package_size", "abc"), "更新包大小无效。"},
        {with("package_size", List{1}), "更新包大小无效。"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.payload), c.message) << pavo_base::to_json(c.payload);
    // Two keys are wrong at once. The version is checked before the address, so its message is the
    // one reported.
    Dict several = with("latest_version", "bad");
    several.set("package_url", "ftp://x/y");
    EXPECT_EQ(refusal(several), "版本号必须是有效的语义化版本号。");
}

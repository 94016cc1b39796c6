/*
 * Checks the artifact record through its whole cycle: construction with generated defaults,
 * validation, export to a dictionary and rebuilding from one. Most tests start from the same valid
 * audio record and change one thing, so a failure points at that change. The order of the checks
 * is part of what is tested, since a record with several faults must report the first.
 */
#include "pavo_artifacts/models.h"

#include <gtest/gtest.h>

#include "pavo_base/errors.h"

namespace pa = pavo_artifacts;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace {

pa::Artifact audio() {
    return pa::Artifact("audio", "audio/mpeg", "file:///a.mp3", "/a.mp3", "a.mp3", "A");
}

// Returns the refusal's message, or an empty string when the record is valid, so the case table
// can expect "" for a pass.
std::string validation_message(const pa::Artifact& a) {
    try {
        a.validate();
    } catch (const pavo_base::ArgumentError& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(ArtifactRecord, DefaultsAreFreshPerRecord) {
    pa::Artifact a = audio(), b = audio();
    // "artifact-" takes 9 characters and the UUID 32 hexadecimal digits without dashes, 41 in all.
    // The version digit is the thirteenth of those, hence index 9 + 12 below.
    EXPECT_EQ(a.artifact_id.size(), 41u);
    EXPECT_EQ(a.artifact_id.rfind("artifact-", 0), 0u);
    EXPECT_EQ(a.artifact_id.find_first_not_of("0123456789abcdef", 9), std::string::npos);
    EXPECT_EQ(a.artifact_id[9 + 12], '4'); // version 4 UUID
    EXPECT_NE(a.artifact_id, b.artifact_id);
    EXPECT_EQ(a.duration_ms, 0);
    EXPECT_EQ(a.schema_version, 1);
    EXPECT_TRUE(a.provider.empty() && a.model.empty());
    // Changing one record's map must not show up in the other, which would happen if both held the
    // same default dictionary.
    a.usage.if_dict()->set("tokens", 3);
    EXPECT_TRUE(b.usage.if_dict()->empty());
    EXPECT_TRUE(a.created_at.ends_with("+00:00"));
    EXPECT_NO_THROW(a.validate());
}

TEST(ArtifactRecord, CreationTimeHasMicrosecondsOrNoFraction) {
    // Date and time take 19 characters and the offset 6, which makes 25; a point and six digits
    // add 7 more for 32. Both lengths must be accepted because the fraction may be absent, so a
    // test that demanded 32 would fail now and then.
    const std::string t = pa::models::now();
    // 2026-01-02T03:04:05[.123456]+00:00
    ASSERT_TRUE(t.size() == 25 || t.size() == 32) << t;
    EXPECT_EQ(t[10], 'T');
    if (t.size() == 32) {
        EXPECT_EQ(t[19], '.');
    }
}

TEST(ArtifactRecord, ValidationMessagesInCheckOrder) {
    struct Case {
        const char* name;
        std::function<void(pa::Artifact&)> change;
        std::string message;
    };
    // Rows with two faults fix the order: the type is reported although the file name is empty
    // too. The type comparison is case-sensitive, and an empty uri, path or title is allowed.
    const std::vector<Case> cases = {
        {"type differs in case", [](auto& a) { a.type = "Audio"; }, "unsupported artifact type: Audio"},
        {"type checked before filename",
         [](auto& a) {
             a.type = "x";
             a.filename = "";
         },
         "unsupported artifact type: x"},
        {"empty mime", [](auto& a) { a.mime_type = ""; }, "artifact id, mime type, and filename are required"},
        {"empty id", [](auto& a) { a.artifact_id = ""; }, "artifact id, mime type, and filename are required"},
        {"empty uri, path, title pass", [](auto& a) { a.uri = a.local_path = a.title = ""; }, ""},
        {"negative duration", [](auto& a) { a.duration_ms = -1; }, "duration_ms cannot be negative"},
        {"newer record layout", [](auto& a) { a.schema_version = 2; }, "artifact schema_version must be 1"},
        {"usage null", [](auto& a) { a.usage = Value(); }, "artifact usage and metadata must be objects"},
        {"metadata list", [](auto& a) { a.metadata = List{}; }, "artifact usage and metadata must be objects"},
    };
    for (const auto& c : cases) {
        pa::Artifact a = audio();
        c.change(a);
        EXPECT_EQ(validation_message(a), c.message) << c.name;
    }
}

TEST(ArtifactRecord, AsDictIsValidatedOrderedAndDetached) {
    pa::Artifact a = audio();
    a.metadata = Dict{{"task", Dict{{"id", "t1"}}}};
    Dict d = a.as_dict();
    const std::vector<std::string> expected = {"type",  "mime_type",   "uri",         "local_path",    "filename",
                                               "title", "artifact_id", "duration_ms", "provider",      "model",
                                               "usage", "metadata",    "created_at",  "schema_version"};
    // The order of the keys is compared as well, so moving a field in the export breaks this test.
    EXPECT_EQ(d.keys(), expected);
    // The change is made two levels down, so a shallow copy of metadata would let it reach the
    // record.
    d.at("metadata").if_dict()->at("task").if_dict()->set("id", "changed");
    EXPECT_EQ(to_str(a.metadata.get("task").get("id")), "t1");
    // The export validates first, so an invalid record throws and yields no dictionary.
    a.type = "bad";
    EXPECT_THROW(a.as_dict(), pavo_base::ArgumentError);
}

TEST(ArtifactRecord, FromDictKeepsKnownKeysAndRoundTrips) {
    pa::Artifact a = audio();
    a.duration_ms = 1234;
    a.usage = Dict{{"说明", "中文"}};
    Dict d = a.as_dict();
    EXPECT_EQ(pa::Artifact::from_dict(d), a);

    // Unknown keys are ignored, and "id" is not taken as another name for artifact_id.
    d.set("size", 99);
    d.set("id", "ignored");
    EXPECT_EQ(pa::Artifact::from_dict(d), a);

    // A missing required key is a TypeError, unlike a key that is present with a bad value, which
    // gives the ArgumentError checked next.
    Dict no_title = a.as_dict();
    no_title.erase("title");
    EXPECT_THROW(pa::Artifact::from_dict(no_title), pavo_base::TypeError);

    Dict null_usage = a.as_dict();
    null_usage.set("usage", Value());
    try {
        pa::Artifact::from_dict(null_usage);
        FAIL();
    } catch (const pavo_base::ArgumentError& e) {
        EXPECT_STREQ(e.what(), "artifact usage and metadata must be objects");
    }

    Dict text_version = a.as_dict();
    // Text with spaces around it is read as the number 1, and -0.5 loses its fraction and becomes
    // 0, so it passes the check for negative durations.
    text_version.set("schema_version", " 1 ");
    text_version.set("duration_ms", -0.5);
    EXPECT_NO_THROW(pa::Artifact::from_dict(text_version));

    // A number of the wrong kind is refused where its check stands: after
    // the type and the names, before the checks that follow it.
    struct Case {
        const char* what;
        Dict changes;
        const char* message;
    };
    // Conversion and checks are interleaved: with duration -1 and version "one", the duration's
    // range is reported before the version is converted at all. Converting every number up front
    // would break the first three rows.
    for (const Case& c : std::vector<Case>{
             {"an unknown type first", Dict{{"type", "sound"}, {"duration_ms", "long"}},
              "unsupported artifact type: sound"},
             {"no file name first", Dict{{"filename", ""}, {"schema_version", List{}}},
              "artifact id, mime type, and filename are required"},
             {"a negative duration before the version", Dict{{"duration_ms", -1}, {"schema_version", "one"}},
              "duration_ms cannot be negative"},
             {"the duration's kind", Dict{{"duration_ms", "long"}}, "invalid literal for integer field duration_ms"},
             {"the version's kind before the maps", Dict{{"schema_version", "one"}, {"usage", List{}}},
              "invalid literal for integer field schema_version"},
         }) {
        Dict changed = a.as_dict();
        for (const auto& [key, value] : c.changes) changed.set(key, value);
        try {
            pa::Artifact::from_dict(changed);
            ADD_FAILURE() << c.what;
        } catch (const pavo_base::ArgumentError& e) {
            // Only the start of the message is compared, so text after it does not matter here.
            EXPECT_TRUE(std::string_view(e.what()).starts_with(c.message)) << c.what << ": " << e.what();
        }
    }

    // A dictionary without an id is accepted and the record gets a newly generated one, so
    // rebuilding it twice gives two different records.
    Dict fresh_id = a.as_dict();
    fresh_id.erase("artifact_id");
    EXPECT_NE(pa::Artifact::from_dict(fresh_id).artifact_id, a.artifact_id);

    EXPECT_THROW(pa::Artifact::from_dict(List{}), pavo_base::TypeError);
}

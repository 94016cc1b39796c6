// Media result markers: writing, removal from the shown text, and reading
// into media records against real files in a temporary artifact folder.
#include <gtest/gtest.h>

#include "pavo_base/json.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/mcp/turn_hooks.h"
#include "pavo_runtime/media/media_marker.h"
#include "testing/temp_env.h"

namespace mg = pavo_runtime::media::generation;

TEST(MediaMarker, Encoding) {
    EXPECT_EQ(mg::encode_media_result_marker({.kind = "image", .model = "m", .local_path = "/a"}),
              R"(PAVO_MEDIA_RESULT_JSON={"kind":"image","model":"m","local_path":"/a","source_url":"",)"
              R"("task_id":"","poster_path":"","duration_seconds":0,"has_audio":null})");
    mg::MediaGenerationResult video{.kind = "video",
                                    .model = "v",
                                    .local_path = "C:\\视频\n1.mp4",
                                    .duration_seconds = 5.0,
                                    .has_audio = true,
                                    .last_frame_url = "https://x/f.png"};
    EXPECT_EQ(mg::encode_media_result_marker(video),
              R"(PAVO_MEDIA_RESULT_JSON={"kind":"video","model":"v","local_path":"C:\\视频\n1.mp4","source_url":"",)"
              R"("task_id":"","poster_path":"","duration_seconds":5.0,"has_audio":true})");
}

TEST(MediaMarker, Stripping) {
    const std::string m = R"(PAVO_MEDIA_RESULT_JSON={"kind":"x"})";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \n\t ", ""},
        {m + "\n\n" + m + "\n", ""},
        {"a\n" + m + "\nb", "a\n\nb"},
        {"  a\n\n\n\nb  ", "a\n\nb"},
        {"a\r\n\r\n\r\nb", "a\r\n\r\n\r\nb"},
        {"a\n" + std::string("PAVO_MEDIA_RESULT_JSON={not json}"), "a"},
        {"see " + m, "see " + m},
        {m + " tail", m + " tail"},
        {"a\npavo_media_result_json={}", "a\npavo_media_result_json={}"},
        {"a\n   " + m + "  \n  b", "a\n\n  b"},
        {"a\n\n  \n" + m + "\n" + m + "\n\n \nb", "a\n\nb"},
        {"plain text", "plain text"},
        {"plain text\n" + m, "plain text"},
        // Any Unicode white space indents or pads a marker line: the
        // ideographic and the no-break space, a blank line of them above.
        {"a\n\u3000\u3000" + m + "\u00a0\nb", "a\n\nb"},
        {"a\n\u3000\n\u00a0" + m + "\n\u2003\nb", "a\n\nb"},
        {"a\n\u00a0" + m + "x", "a\n\u00a0" + m + "x"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(mg::strip_media_result_markers(text), expected) << text;
}

TEST(MediaMarker, RecordsFromRealFiles) {
    testing_support::TempHome home;
    const auto videos = mg::artifact_root() / "videos";
    testing_support::write_file(videos / "a.mp4", "VIDEO");
    testing_support::write_file(videos / "poster.jpg", "JPG");
    testing_support::write_file(videos / "empty.mp4", "");
    testing_support::TempDir outside;
    testing_support::write_file(outside / "b.mp4", "VIDEO");
    const std::string a = (videos / "a.mp4").string();
    const std::string reply =
        "done\n"
        "PAVO_MEDIA_RESULT_JSON={\"kind\":\" Video \",\"local_path\":\"" +
        a + "\",\"poster_path\":\"" + (videos / "poster.jpg").string() +
        "\",\"source_url\":\"https://x/a.mp4\",\"task_id\":\"t1\",\"media_id\":\"m1\",\"duration_seconds\":\"5 秒\","
        "\"has_audio\":true}\n"
        "PAVO_MEDIA_RESULT_JSON={\"kind\":\"video\",\"local_path\":\"" +
        a +
        "\"}\n"
        "PAVO_MEDIA_RESULT_JSON={\"kind\":\"video\",\"local_path\":\"" +
        (videos / "empty.mp4").string() +
        "\"}\n"
        "PAVO_MEDIA_RESULT_JSON={\"kind\":\"video\",\"local_path\":\"" +
        (outside / "b.mp4").string() +
        "\"}\n"
        "PAVO_MEDIA_RESULT_JSON={\"kind\":\"text\",\"local_path\":\"" +
        a +
        "\"}\n"
        "PAVO_MEDIA_RESULT_JSON={broken}\n";
    const std::vector<pavo_state::MediaItemRef> records = mg::extract_media_records({reply, ""});
    ASSERT_EQ(records.size(), 1U);
    const pavo_base::Dict& r = records[0].tree();
    EXPECT_EQ(r.get("id"), pavo_base::Value("m1"));
    EXPECT_EQ(r.get("type"), pavo_base::Value("video"));
    EXPECT_EQ(r.get("name"), pavo_base::Value("a.mp4"));
    EXPECT_EQ(r.get("url"), pavo_base::Value("https://x/a.mp4"));
    EXPECT_EQ(r.get("task_id"), pavo_base::Value("t1"));
    EXPECT_EQ(r.get("poster_path"),
              pavo_base::Value(mg::safe_artifact_path(pavo_base::Value((videos / "poster.jpg").string()))));
    // A duration that does not convert reads as 0.0 instead of losing the record.
    EXPECT_EQ(r.get("duration_seconds"), pavo_base::Value(0.0));
    EXPECT_EQ(r.get("has_audio"), pavo_base::Value(true));
    EXPECT_EQ(r.size(), 20U);
    EXPECT_EQ(mg::strip_media_result_markers(reply), "done");

    // Without ids, a fresh UUID in its hyphenated form; without has_audio, null there.
    auto plain =
        mg::extract_media_records({"PAVO_MEDIA_RESULT_JSON={\"kind\":\"video\",\"local_path\":\"" + a + "\"}"});
    ASSERT_EQ(plain.size(), 1U);
    EXPECT_EQ(plain[0].text(&pavo_state::MediaItem::id).size(), 36U);
    EXPECT_EQ(pavo_base::to_json(plain[0].tree().get("has_audio")), "null");
    EXPECT_EQ(plain[0].tree().size(), 20U);
    // has_audio passes as the marker gives it, whatever its kind.
    for (const std::string given : {"true", "false", "null", "\"yes\"", "1", "{\"a\": [2]}"}) {
        SCOPED_TRACE(given);
        auto got = mg::extract_media_records(
            {"PAVO_MEDIA_RESULT_JSON={\"kind\":\"video\",\"local_path\":\"" + a + "\",\"has_audio\":" + given + "}"});
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(pavo_base::to_json(got[0].tree().get("has_audio")), given);
        std::vector<std::string> keys;
        for (const auto& [key, value] : got[0].tree()) keys.push_back(key);
        ASSERT_EQ(keys.size(), 20U);
        EXPECT_EQ(keys[18], "has_audio");
        EXPECT_EQ(keys[19], "source");
    }
}

// The window's turns read markers through the media hooks: a marker of a file
// in the artifact folder becomes its record, a marker of any other file none;
// both lines leave the shown text, and a reply without a marker stays exactly
// as the agent wrote it (its spacing and blank lines too).
TEST(MediaMarker, TheTurnHooksReadMarkersAndRemoveOnlyMarkerLines) {
    testing_support::TempHome home;
    const auto picture = mg::artifact_root() / "image" / "cat.png";
    testing_support::write_file(picture, "PNG");
    testing_support::TempDir outside;
    testing_support::write_file(outside / "dog.png", "PNG");
    auto marker = [](const std::filesystem::path& p) {
        return std::string(mg::MEDIA_RESULT_PREFIX) + R"({"kind":"image","local_path":")" + p.string() + "\"}";
    };
    pavo_runtime::core::TurnHooks hooks;
    pavo_runtime::media::mcp::add_media_turn_hooks(hooks);
    ASSERT_TRUE(hooks.extract_media_records && hooks.strip_media_markers);
    const std::string reply = "好了。\n" + marker(picture) + "\n" + marker(outside / "dog.png") + "\n还有别的吗？";
    const std::vector<pavo_state::MediaItemRef> records = hooks.extract_media_records({reply, ""});
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].get(&pavo_state::MediaItem::local_path), std::filesystem::canonical(picture).string());
    EXPECT_EQ(records[0].get(&pavo_state::MediaItem::type), "image");
    EXPECT_EQ(hooks.strip_media_markers(reply), "好了。\n\n还有别的吗？");
    const std::string plain = "  代码：\n\n\n\n    x = 1  \n";
    EXPECT_EQ(hooks.strip_media_markers(plain), plain);
}

/*
 * Checks how media model choices and parameters are looked up, repaired and saved, and how image
 * sizes are worked out. Catalog lookups are tested first, since the selection calls accept or
 * refuse values by what a model offers. The selection tests then pass a StateRef through setters
 * and readers and look at the raw state afterwards, because reading also writes repaired values
 * back. The loader test does the same from a settings file under a temporary home, and the last
 * test covers the size arithmetic, which needs no state.
 */
#include <gtest/gtest.h>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_runtime/media/media_preferences.h"
#include "testing/temp_env.h"

namespace mp = pavo_runtime::media::preferences;
using pavo_base::Dict;
using pavo_base::Value;
using pavo_state::AccountState;
using pavo_state::StateRef;

namespace {

// Comparing serialized text instead of values also pins the key order, so reordering the catalog
// or the defaults fails these tests even when the contents are equal.
std::string json(const Value& v) {
    return pavo_base::to_json(v);
}

// Fixtures must be valid JSON objects, as the parse result is used without a check. The Dict is
// returned by value because that result is a temporary that ends with the statement.
Dict parse(const std::string& text) {
    return pavo_base::parse_json(text)->as_dict();
}

} // namespace

TEST(MediaCatalog, ParameterOptionsFollowTheCatalogAndAreCopies) {
    EXPECT_EQ(json(mp::media_parameter_options("music", "tencent-minimax-music-3.0")),
              R"({"output_format": ["mp3", "wav"]})");
    EXPECT_EQ(
        json(mp::media_parameter_options("image", "doubao-seedream-5-0-pro-260628")),
        R"({"quality": ["1K", "1.5K", "2K"], "aspect_ratio": ["1:1", "3:4", "4:3", "16:9", "9:16", "2:3", "3:2", "21:9"]})");
    struct Case {
        std::string kind, model;
    };
    // Catalog lookups match kind and model exactly: "Video" and a model with a leading blank both
    // miss, although selected_media_model accepts "  VIDEO ". A known model under the wrong kind
    // misses too. A miss is an empty Dict from the options call but a null pointer from the table
    // and values calls, so callers of those two must check before dereferencing.
    for (const Case& c : {Case{"Video", "doubao-seedance-2-0-260128"}, Case{"video", " doubao-seedance-2-0-260128"},
                          Case{"video", "pavo-seedream-5-pro-hd"}, Case{"image", "pavo-seedream-5-pro-standard"},
                          Case{"image", "doubao-seedance-2-0-260128"}, Case{"", ""}}) {
        EXPECT_TRUE(mp::media_parameter_options(c.kind, c.model).empty()) << c.kind << " " << c.model;
        EXPECT_EQ(mp::media_parameter_table(c.kind, c.model), nullptr) << c.kind << " " << c.model;
        EXPECT_EQ(mp::media_parameter_values(c.kind, c.model, "resolution"), nullptr) << c.kind << " " << c.model;
    }
    const mp::TextList* formats = mp::media_parameter_values("music", "tencent-minimax-music-3.0", "output_format");
    ASSERT_NE(formats, nullptr);
    EXPECT_EQ(*formats, (mp::TextList{"mp3", "wav"}));
    EXPECT_EQ(mp::media_parameter_values("music", "tencent-minimax-music-3.0", "quality"), nullptr)
        << "a parameter the model lacks has no values";
    const mp::ParameterTable* image = mp::media_parameter_table("image", "doubao-seedream-5-0-pro-260628");
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->size(), 2u);
    EXPECT_EQ(image->front().first, "quality") << "the table keeps the catalog's order";
    EXPECT_EQ(image->front().second, (mp::TextList{"1K", "1.5K", "2K"}));
    // Both a nested list and the top level are changed here. The fresh lookup below still shows
    // the catalog's own values, which proves the copy is deep; a shallow one would let one
    // caller's "8k" appear for the next.
    Dict first = mp::media_parameter_options("video", "doubao-seedance-2-0-260128");
    first.at("resolution").as_list().push_back("8k");
    first.set("extra", 1);
    EXPECT_EQ(
        json(mp::media_parameter_options("video", "doubao-seedance-2-0-260128")),
        R"({"resolution": ["480p", "720p", "1080p", "4k"], "aspect_ratio": ["21:9", "16:9", "4:3", "1:1", "3:4", "9:16"], "output_format": ["mp4"]})");
    // The count is pinned, so adding or removing a display name means updating this number. A
    // model without a display name gives an empty string, not its id, and the caller has to handle
    // that.
    EXPECT_EQ(mp::MEDIA_MODEL_DISPLAY_NAMES.size(), 13u);
    EXPECT_EQ(mp::media_model_display_name("kling/kling-v3-omni-video-generation"), "kling-v3-omni");
    EXPECT_EQ(mp::media_model_display_name("pavo-seedream-5-pro-hd"), "");
}

TEST(MediaSelection, AnAbsentStateGivesTheDefaultsAndStoresNothing) {
    // An empty reference and one made from a value that is not a state both read as the defaults.
    // There is nowhere to store a choice then, yet set_media_model still validates the model: a
    // known one is returned, an unknown one throws.
    EXPECT_EQ(
        json(mp::normalize_media_models(StateRef())),
        R"({"video": "doubao-seedance-2-0-fast-260128", "music": "tencent-gl-music-3.0-clip", "image": "doubao-seedream-5-0-260128"})");
    EXPECT_EQ(
        json(mp::normalize_media_parameters(StateRef::of("not a state"))),
        R"({"video": {"resolution": "720p", "output_format": "mp4"}, "music": {"output_format": "mp3"}, "image": {"quality": "2K"}})");
    EXPECT_EQ(mp::set_media_model(StateRef(), "video", "kling/kling-v3-video-generation"),
              "kling/kling-v3-video-generation");
    EXPECT_THROW(mp::set_media_model(StateRef(), "video", "nope"), pavo_base::ArgumentError);
}

TEST(MediaSelection, StoredModelsAreRepairedOnEveryRead) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    // The first case trims the video id and replaces it with its successor, agnes-video-2.5-flash.
    // The upper-case image id is not recognised, as ids are case-sensitive, so the image default
    // is used, and the extra "audio" key is dropped. In the second case a list stands where an
    // object belongs, so the three defaults apply. The third replaces one image id and keeps the
    // valid music choice.
    const Case cases[] = {
        {R"({"media_models": {"video": "  agnes-video-v2.0 ", "image": "AGNES-IMAGE-2.5-FLASH", "audio": "x"}})",
         R"({"video": "agnes-video-2.5-flash", "music": "tencent-gl-music-3.0-clip", "image": "doubao-seedream-5-0-260128"})"},
        {R"({"media_models": ["agnes-video-2.5-flash"]})",
         R"({"video": "doubao-seedance-2-0-fast-260128", "music": "tencent-gl-music-3.0-clip", "image": "doubao-seedream-5-0-260128"})"},
        {R"({"media_models": {"image": "agnes-image-2.1-flash", "music": "tencent-minimax-music-3.0"}})",
         R"({"video": "doubao-seedance-2-0-fast-260128", "music": "tencent-minimax-music-3.0", "image": "agnes-image-2.5-flash"})"},
    };
    for (const Case& c : cases) {
        const StateRef state = StateRef::adopt(parse(c.stored));
        EXPECT_EQ(json(mp::normalize_media_models(state)), c.expected) << c.stored;
        EXPECT_EQ(json(state.raw(&AccountState::media_models)), c.expected) << "the repaired choice is stored";
    }
    // A stored value that is not text counts as no choice and gives the default. The kind, unlike
    // the model id, is trimmed and lower-cased before use, and keys outside the media settings
    // survive the repair.
    const StateRef state = StateRef::adopt(parse(R"({"media_models": {"video": 7}, "other": 1})"));
    EXPECT_EQ(mp::selected_media_model(state, "  VIDEO "), "doubao-seedance-2-0-fast-260128");
    EXPECT_EQ(json(state.tree().get("other")), "1");
}

TEST(MediaSelection, RefusedKindsModelsAndParametersNameTheirValue) {
    const StateRef state = StateRef::make();
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // The messages carry the normalized kind, so "Sound" is reported as "sound". With an empty
    // kind set_media_model falls back to the word "media", while selected_media_model leaves the
    // name blank. The id agnes-video-v2.0 is refused here although a stored copy of it is upgraded
    // on read: replacement applies to saved choices, not to new ones. The cases share one state,
    // so the check after the loop covers the refused calls together.
    const Case cases[] = {
        {[&] { mp::selected_media_model(state, "audio"); }, "unknown media kind: audio"},
        {[&] { mp::selected_media_model(state, ""); }, "unknown media kind: "},
        {[&] { mp::selected_media_parameters(state, "Sound"); }, "unknown media kind: sound"},
        {[&] { mp::set_media_model(state, "", "x"); }, "unsupported media model: x"},
        {[&] { mp::set_media_model(state, "video", "agnes-video-v2.0"); }, "unsupported video model: agnes-video-v2.0"},
        {[&] { mp::set_media_parameter(state, "image", "size", "1"); }, "unsupported image size: 1"},
        {[&] { mp::set_media_parameter(state, "image", "quality", "3K"); }, "unsupported image quality: 3K"},
        {[&] { mp::set_media_parameter(state, "audio", "quality", "3K"); }, "unknown media kind: audio"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const pavo_base::ArgumentError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_FALSE(state.has(&AccountState::media_parameters)) << "a refused parameter leaves the parameters untouched";
}

TEST(MediaSelection, ParametersFollowTheSelectedModel) {
    const StateRef state = StateRef::adopt(parse(R"({"media_parameters": {"video": {"resolution": "720p"}}})"));
    // Changing the model also rewrites the stored parameters. The saved 720p becomes 1080p for
    // this model, and switching on to doubao-seedance-2-0-260128 keeps 1080p because that model
    // lists it; the earlier 720p is not remembered.
    mp::set_media_model(state, "video", "kling/kling-v3-video-generation");
    EXPECT_EQ(json(state.raw(&AccountState::media_parameters).get("video")),
              R"({"resolution": "1080p", "output_format": "mp4"})");
    mp::set_media_model(state, "video", "doubao-seedance-2-0-260128");
    EXPECT_EQ(json(state.raw(&AccountState::media_parameters).get("video")),
              R"({"resolution": "1080p", "output_format": "mp4"})");

    struct Case {
        std::string stored;
        std::string resolution;
    };
    // An empty value and an unsupported one are repaired differently. Empty takes the default,
    // 720p, while "4k", which the default video model does not offer, becomes 480p. Stored values
    // are not trimmed, so " 720p" with its leading blank counts as unsupported and also ends at
    // 480p.
    for (const Case& c : {Case{"4k", "480p"}, Case{"", "720p"}, Case{" 720p", "480p"}, Case{"480p", "480p"}}) {
        Dict s = Dict{{"media_parameters", Dict{{"video", Dict{{"resolution", c.stored}}}}}};
        EXPECT_EQ(mp::selected_media_parameters(StateRef(s), "video").at("resolution"), c.resolution)
            << "stored '" << c.stored << "'";
    }

    const StateRef image = StateRef::make();
    mp::set_media_model(image, "image", "agnes-image-2.5-flash");
    // The setter trims both the parameter name and the value, and returns the trimmed value, which
    // is what gets stored. Since reads do not trim, storing the blanks would make the value
    // unsupported on the next read.
    EXPECT_EQ(mp::set_media_parameter(image, "image", " quality ", " 3K "), "3K");
    EXPECT_EQ(mp::selected_media_parameters(image, "image"), (mp::ParameterChoice{{"quality", "3K"}}));

    const StateRef video = StateRef::make();
    // The setter accepts aspect_ratio and writes it to the state, as the raw read shows. The next
    // selected_media_parameters call leaves it out of its result and also erases it from the
    // state, so it lasts only until that read.
    EXPECT_EQ(mp::set_media_parameter(video, "video", "aspect_ratio", "16:9"), "16:9");
    EXPECT_EQ(video.raw(&AccountState::media_parameters).get("video").get("aspect_ratio").as_string(), "16:9");
    mp::ParameterChoice copy = mp::selected_media_parameters(video, "video");
    EXPECT_EQ(copy, (mp::ParameterChoice{{"output_format", "mp4"}, {"resolution", "720p"}}))
        << "a task-scoped parameter is never kept";
    EXPECT_FALSE(video.raw(&AccountState::media_parameters).get("video").as_dict().contains("aspect_ratio"));
    // The returned choice is the caller's own: editing it does not reach the state, so a change
    // has to go through set_media_parameter.
    copy["resolution"] = "4k";
    EXPECT_EQ(video.raw(&AccountState::media_parameters).get("video").get("resolution").as_string(), "720p");
}

TEST(MediaSelection, TheLoaderTakesTheFirstSavedObject) {
    testing_support::TempHome home;
    const auto settings = home.local_app_data() / "Pavo" / "settings" / "pavo_shell_state.json";
    const auto candidates = mp::state_candidates();
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], settings);
    EXPECT_EQ(
        json(mp::load_persisted_media_models()),
        R"({"video": "doubao-seedance-2-0-fast-260128", "music": "tencent-gl-music-3.0-clip", "image": "doubao-seedream-5-0-260128"})");
    testing_support::write_file(settings, R"({"media_models": {"music": "tencent-minimax-music-3.0"}})");
    EXPECT_EQ(mp::load_persisted_media_models().get("music").as_string(), "tencent-minimax-music-3.0");
    // This literal is not raw because the three mark bytes need escapes. The last escape ends
    // before the brace, which is not a hex digit. The content is otherwise the same as in the
    // write above, so only the mark can cause the fall back to the default.
    testing_support::write_file(settings, "\xEF\xBB\xBF{\"media_models\": {\"music\": \"tencent-minimax-music-3.0\"}}");
    EXPECT_EQ(mp::load_persisted_media_models().get("music").as_string(), "tencent-gl-music-3.0-clip")
        << "a byte-order mark makes the file unreadable";
    testing_support::write_file(settings, R"({"other": 1})");
    EXPECT_EQ(mp::load_persisted_media_models().get("music").as_string(), "tencent-gl-music-3.0-clip");
}

TEST(ImageSize, QualityAndRatioGiveSnappedSides) {
    struct Case {
        std::string quality, ratio;
        std::string size;
    };
    // A quality sets a pixel area, the ratio divides it, and the sides snap to multiples of 8. For
    // 2K and 4:3 the area is 2560 x 1440 = 3686400, so the width is about 2217, snapped to 2216,
    // and the height about 1663, snapped to 1664. Sides stay within 512 to 4096, which is why
    // 100:1 gives 4096x512. An unknown quality counts as 2K and a malformed ratio as 16:9. Parts
    // below 1 count as 1, so -3:+2 is sized as 1:2. The ratio 58081:57600 makes the width 964,
    // halfway between 960 and 968, and 960 is expected.
    const Case cases[] = {
        {"1K", "16:9", "1280x720"},   {"1K", "21:9", "1464x632"},       {"1.5K", "9:16", "1080x1920"},
        {"2K", "1:1", "1920x1920"},   {"2K", "4:3", "2216x1664"},       {"2K", "16:9", "2560x1440"},
        {"2K", "21:9", "2936x1256"},  {"3K", "3:2", "2824x1880"},       {"4K", "16:9", "3840x2160"},
        {"4K", "21:9", "4096x1760"},  {"8K", "1:1", "1920x1920"},       {"2K", "", "2560x1440"},
        {"2K", "1.5:1", "2560x1440"}, {"2K", "0:0", "1920x1920"},       {"2K", "100:1", "4096x512"},
        {"4K", "1:100", "512x4096"},  {"1K", "58081:57600", "960x960"}, {"2k", "1:1", "1920x1920"},
        {"2K", "16", "2560x1440"},    {"2K", " -3 : +2 ", "1360x2712"}, {"2K", "4:3:1", "2560x1440"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mp::image_size_for(c.quality, c.ratio), c.size) << c.quality << " " << c.ratio;
}

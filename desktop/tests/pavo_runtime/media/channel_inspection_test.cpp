// What the gateway's model list states about a video model and which image
// models it offers, against a scripted loopback gateway.
#include <gtest/gtest.h>

#include "media_fixtures.h"
#include "pavo_base/json.h"
#include "pavo_runtime/media/channel_inspection.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace {

// Members are built in this order and destroyed in reverse, so the server goes before the
// environment overrides and the home. The overrides are set in the constructor body because the
// URL can only be asked of a server that already exists.
struct Channel {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    HttpServer server;
    Channel() {
        env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", server.url("/v1"));
        env.set("PAVO_MEDIA_KEY_OVERRIDE", "media-key-123");
    }
    // The data is spliced in as raw JSON text, so the caller passes a whole array, brackets
    // included.
    void models(const std::string& data) {
        server.on("GET", "/v1/models", ScriptedResponse::json(200, R"({"object": "list", "data": )" + data + "}"));
    }
};

// The parse result is dereferenced unchecked, so the text must be valid JSON holding an object.
pavo_base::Dict entry(const std::string& json) {
    return pavo_base::parse_json(json)->as_dict();
}

} // namespace

TEST(ChannelInspection, ExplicitCapabilityReading) {
    struct Case {
        std::string entry;
        std::optional<bool> native_audio;
    };
    // The rows fix the order of lookup. A top-level boolean beats one nested under capabilities,
    // even when the nested name stands earlier in the name list, and also beats a listed feature.
    // Only real booleans count, so "true" and 1 give no answer instead of true. Feature names are
    // compared trimmed and without regard to case, and an empty supported_features does not hide
    // features.
    const Case cases[] = {
        {R"({"native_audio": false, "capabilities": {"supports_native_audio": true}})", false},
        {R"({"supports_native_audio": "true"})", std::nullopt},
        {R"({"features": [" Native_Audio "]})", true},
        {R"({"generate_audio": false, "features": ["native_audio"]})", false},
        {R"({"metadata": {"generate_audio": true}})", true},
        {R"({"supported_features": [], "features": ["generate_audio"]})", true},
        {R"({"features": {"native_audio": 1}})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            mg::explicit_capability_bool(entry(c.entry), {"supports_native_audio", "native_audio", "generate_audio"}),
            c.native_audio)
            << c.entry;
    // Features may also be an object; a boolean inside it counts, unlike the number 1 in the row
    // above.
    EXPECT_EQ(
        mg::explicit_capability_bool(entry(R"({"features": {"lip_sync": true}})"), {"supports_lip_sync", "lip_sync"}),
        std::optional<bool>(true));
}

TEST(ChannelInspection, EvidenceOfAVideoModel) {
    Channel channel;
    const std::string seedance(mp::SEEDANCE_2_MODEL);
    // The list mixes a bare text entry, two entries with the same id that contradict each other on
    // audio, and one whose empty id gives way to its model field.
    channel.models(R"([")" + std::string(mp::KLING_V3_MODEL) +
                   R"(", )"
                   R"({"id": ")" +
                   seedance + R"(", "supported_endpoint_types": "openai-video", "native_audio": false,
                       "features": ["native_4k"]},
                      {"id": ")" +
                   seedance + R"(", "native_audio": true},
                      {"id": "", "model": "custom-video", "supported_endpoint_types": [], "endpoint_types": [" a ", "", 3]}])");
    mg::VideoChannelCapabilityEvidence e = mg::inspect_video_model_on_channel("  " + seedance + " ");
    EXPECT_EQ(e.model_id, seedance);
    EXPECT_TRUE(e.available);
    // A lone string is read as a list of one.
    EXPECT_EQ(e.endpoint_types, (std::vector<std::string>{"openai-video"}));
    EXPECT_EQ(e.supports_native_audio, std::optional<bool>(false)); // the first entry counts
    // The entry says nothing about dialogue, so the built-in capability table answers; the 4K
    // answer below comes from the native_4k feature.
    EXPECT_EQ(e.supports_dialogue, mg::find_video_capability(seedance)->supports_dialogue);
    EXPECT_EQ(e.supports_4k, std::optional<bool>(true));
    EXPECT_EQ(e.source, "newapi:/models+" + mg::find_video_capability(seedance)->contract_source);

    mg::VideoChannelCapabilityEvidence custom = mg::inspect_video_model_on_channel("custom-video");
    EXPECT_TRUE(custom.available);
    // The empty supported_endpoint_types gives way to endpoint_types, where " a " is trimmed, ""
    // is dropped and the number 3 becomes text.
    EXPECT_EQ(custom.endpoint_types, (std::vector<std::string>{"a", "3"}));
    EXPECT_EQ(custom.supports_native_audio, std::nullopt);
    EXPECT_EQ(custom.source, "newapi:/models");

    // A model named only as a text entry, or not at all, is not published.
    for (const std::string& id : {std::string(mp::KLING_V3_MODEL), std::string(mp::SEEDANCE_25_MODEL)}) {
        mg::VideoChannelCapabilityEvidence missing = mg::inspect_video_model_on_channel(id);
        EXPECT_FALSE(missing.available) << id;
        EXPECT_EQ(missing.supports_native_audio, std::nullopt) << id;
        EXPECT_EQ(missing.source, "newapi:/models") << id;
    }
    // Each call asks the gateway afresh.
    EXPECT_EQ(channel.server.request_count(), 4U);
}

TEST(ChannelInspection, FailuresReachTheCaller) {
    Channel channel;
    EXPECT_EQ(failure_text([] { mg::inspect_video_model_on_channel("  "); }), "视频模型不能为空。");
    // The blank name is refused before any request goes out.
    EXPECT_EQ(channel.server.request_count(), 0U);
    channel.server.on("GET", "/v1/models", ScriptedResponse::json(500, R"({"error": "down"})"));
    EXPECT_TRUE(failure_text([] { mg::inspect_video_model_on_channel("m"); }).starts_with("HTTP 500"));
}

TEST(ImageDiscovery, ChannelImageModelsWithTheDefaultKept) {
    const std::string standard(mp::IMAGE_MODEL);
    const std::string pro(mp::IMAGE_PRO_MODEL);
    struct Case {
        std::string data;
        std::vector<std::string> ids;
    };
    // In the first row nothing counts as an image model, so the default stands alone. In the
    // second the default keeps its listed place, "video-image-x" is left out, " flux-dev " is a
    // duplicate once trimmed, and "FLUX-DEV" stays because ids are compared with case. In the
    // third the default is absent from the list and is put in front.
    const Case cases[] = {
        {R"(["gpt-4o", "seedance-video"])", {standard}},
        {R"([")" + pro + R"(", {"id": "flux-dev"}, "video-image-x", ")" + standard + R"(", "FLUX-DEV", " flux-dev "])",
         {pro, "flux-dev", standard, "FLUX-DEV"}},
        {R"([{"id": "Kolors"}])", {standard, "Kolors"}},
    };
    for (const Case& c : cases) {
        Channel channel;
        channel.models(c.data);
        std::vector<std::string> ids;
        for (const mg::ImageModelCapability& cap : mg::discover_image_model_capabilities()) ids.push_back(cap.model_id);
        EXPECT_EQ(ids, c.ids) << c.data;
    }
    Channel channel;
    channel.models(R"(["Kolors"])");
    std::vector<mg::ImageModelCapability> found = mg::discover_image_model_capabilities();
    ASSERT_EQ(found.size(), 2U);
    // A model outside the built-in table shows its id as its name and claims no sizes.
    EXPECT_EQ(found[1].display_name, "Kolors");
    EXPECT_TRUE(found[1].supported_sizes.empty());

    // Without credentials or a readable list: the default model alone.
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    // These unset the overrides that the Channel above made, so its running server is not
    // consulted.
    env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", std::nullopt);
    env.set("PAVO_MEDIA_KEY_OVERRIDE", std::nullopt);
    ::testing::internal::CaptureStderr();
    std::vector<mg::ImageModelCapability> alone = mg::discover_image_model_capabilities();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a list not read is dropped unseen";
    ASSERT_EQ(alone.size(), 1U);
    EXPECT_EQ(alone[0], *mg::find_image_capability(standard));
}

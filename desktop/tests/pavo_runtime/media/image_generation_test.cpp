// Image generation against a scripted loopback gateway reached through the
// credentials override: the Pro billing alias and its preflight, the one
// minimal retry, none with references, Base64 answers saved as ".png".
#include <gtest/gtest.h>

#include <filesystem>

#include "media_fixtures.h"
#include "pavo_base/json.h"
#include "pavo_runtime/media/image_generation.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_registry.h"
#include "testing/http_server.h"
#include "testing/temp_env.h"

namespace {

// Sets up one scripted gateway per scope. The model registry is shared by the whole process, so it
// is cleared at both ends; otherwise the models published for one test would still be known in the
// next.
struct ImageGateway {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    HttpServer server;
    // By default the list names the Pro model's standard alias.
    explicit ImageGateway(std::vector<std::string> published = {std::string(mp::IMAGE_MODEL),
                                                                std::string(mp::IMAGE_PRO_STANDARD_ROUTE_MODEL)}) {
        mg::clear_media_model_registry();
        env.set("PAVO_MEDIA_GATEWAY_OVERRIDE", server.url("/v1"));
        env.set("PAVO_MEDIA_KEY_OVERRIDE", "media-key-123");
        media_fixtures::publish_models(server, published);
    }
    ~ImageGateway() { mg::clear_media_model_registry(); }
    // Keeps only the POST bodies, so model list reads and file downloads do not disturb the counts
    // the tests make. A body that is not JSON ends the test with an exception.
    std::vector<pavo_base::Dict> posted() const {
        std::vector<pavo_base::Dict> out;
        for (const auto& r : server.requests())
            if (r.method == "POST") out.push_back(pavo_base::parse_json(r.body).value().as_dict());
        return out;
    }
};

// Fields not named here keep their defaults, so a request has no reference images unless a test
// adds them.
mg::ImageGenerationRequest image(std::string_view model, std::string size = "2560x1440") {
    return mg::ImageGenerationRequest{.prompt = "一只猫", .model_id = std::string(model), .size = std::move(size)};
}

} // namespace

TEST(ImageGeneration, ProAliasByItsSizeAndBase64SavedAsPng) {
    ImageGateway gateway;
    // The answer is a data URL with a line break inside its Base64: the prefix and the break must
    // both go before "SW1hZ2U=" decodes to "Image".
    gateway.server.on("POST", "/v1/images/generations",
                      ScriptedResponse::json(200, R"({"data": [{"b64_json": "data:image/webp;base64,SW1h\nZ2U="}]})"));
    mg::MediaGenerationResult result = mg::generate_image(image(mp::IMAGE_PRO_MODEL));
    // The result names the model the caller asked for, not the alias that was posted.
    EXPECT_EQ(result.model, mp::IMAGE_PRO_MODEL);
    EXPECT_EQ(result.source_url, "");
    EXPECT_EQ(fs::path(result.local_path).parent_path(), mg::artifact_root() / "images");
    // The extension is .png even though the data URL says image/webp.
    EXPECT_EQ(fs::path(result.local_path).extension(), ".png");
    EXPECT_EQ(testing_support::read_file(result.local_path), "Image");
    ASSERT_EQ(gateway.posted().size(), 1U);
    EXPECT_EQ(pavo_base::to_json(gateway.posted()[0]),
              R"({"model": "pavo-seedream-5-pro-standard", "prompt": "一只猫", "response_format": "url", )"
              R"("size": "2560x1440", "watermark": false})");

    // The HD alias is not published: refused before anything is posted.
    // A list without the alias refuses the Pro model before anything is posted.
    ImageGateway other({std::string(mp::IMAGE_MODEL)});
    // Building `other` cleared the registry and pointed the override at its own server, so this
    // call sees a list without the alias although `gateway` is still alive.
    EXPECT_EQ(
        failure_text([&] { mg::generate_image(image(mp::IMAGE_PRO_MODEL)); }),
        "媒体网关尚未接入模型 pavo-seedream-5-pro-standard。请先在 NewAPI 对应的媒体渠道中发布该模型，再重新生成。");
    EXPECT_EQ(other.posted().size(), 0U);
}

TEST(ImageGeneration, OneMinimalRetryAfterARefusedBody) {
    ImageGateway gateway;
    gateway.server.on("GET", "/files/cat.jpg", ScriptedResponse::text(200, "JPEGDATA", "image/jpeg"));
    // Two answers on one route are used in the order they were added: the first POST gets the 422,
    // the retry gets the 200.
    gateway.server.on("POST", "/v1/images/generations", ScriptedResponse::json(422, R"({"message": "bad watermark"})"));
    gateway.server.on(
        "POST", "/v1/images/generations",
        ScriptedResponse::json(200, R"({"data": [{"url": ")" + gateway.server.url("/files/cat.jpg") + R"("}]})"));
    mg::MediaGenerationResult result = mg::generate_image(image(mp::IMAGE_MODEL));
    EXPECT_EQ(fs::path(result.local_path).extension(), ".jpg");
    EXPECT_EQ(testing_support::read_file(result.local_path), "JPEGDATA");
    EXPECT_EQ(result.source_url, gateway.server.url("/files/cat.jpg"));
    ASSERT_EQ(gateway.posted().size(), 2U);
    // The retry keeps only model, prompt and size; "response_format" and "watermark" are dropped,
    // since an optional field may be what was refused.
    EXPECT_EQ(pavo_base::to_json(gateway.posted()[1]),
              R"({"model": "doubao-seedream-5-0-260128", "prompt": "一只猫", "size": "2560x1440"})");
}

// Each block has a gateway of its own, so scripted answers and post counts start afresh.
TEST(ImageGeneration, RefusalsThatEndTheRequest) {
    {
        ImageGateway gateway;
        testing_support::TempDir dir;
        testing_support::write_file(dir / "face.png", "PNG!");
        gateway.server.on("POST", "/v1/images/generations", ScriptedResponse::json(400, R"({"message": "no image"})"));
        mg::ImageGenerationRequest with_reference = image(mp::IMAGE_MODEL);
        with_reference.reference_images = {(dir / "face.png").string()};
        EXPECT_EQ(
            failure_text([&] { mg::generate_image(with_reference); }),
            "图片渠道拒绝了角色/画风参考图参数。为避免生成外貌或画风漂移的未锚定关键帧，本次不会删除参考图后重试："
            "HTTP 400：no image");
        // A single post proves that the minimal retry is skipped when references are present: it
        // would have dropped them.
        ASSERT_EQ(gateway.posted().size(), 1U);
        // A local reference travels inside the body: the four bytes "PNG!" become "UE5HIQ==". They
        // are no real PNG signature, so the type image/png does not come from the contents.
        EXPECT_EQ(pavo_base::to_json(gateway.posted()[0].get("image")), R"(["data:image/png;base64,UE5HIQ=="])");
    }
    {
        ImageGateway gateway;
        gateway.server.on("POST", "/v1/images/generations", ScriptedResponse::json(404, R"({"message": "a"})"));
        gateway.server.on("POST", "/v1/images/generations", ScriptedResponse::json(500, R"({"message": "b"})"));
        // A 404 leads to the retry as well. When that fails too, the text reports the second
        // answer, "b", and the first one is lost.
        EXPECT_EQ(failure_text([&] { mg::generate_image(image(mp::IMAGE_MODEL)); }),
                  "图片请求失败。New API 返回：HTTP 500：b");
        EXPECT_EQ(gateway.posted().size(), 2U);
    }
    {
        ImageGateway gateway;
        gateway.server.on("POST", "/v1/images/generations", ScriptedResponse::json(500, R"({"message": "down"})"));
        // A 500 on the first post is not retried, so its text comes without the prefix that a
        // failed retry adds.
        EXPECT_EQ(failure_text([&] { mg::generate_image(image(mp::IMAGE_MODEL)); }), "HTTP 500：down");
        EXPECT_EQ(gateway.posted().size(), 1U);
    }
    {
        ImageGateway gateway;
        gateway.server.on("POST", "/v1/images/generations",
                          ScriptedResponse::json(200, R"({"data": [{"b64_json": "QQ="}]})"));
        EXPECT_EQ(failure_text([&] { mg::generate_image(image(mp::IMAGE_MODEL)); }),
                  "图片接口返回的 Base64 数据无效。");
        // A refused decode must leave no file behind. The existence check comes first because
        // is_empty reports an error for a missing folder.
        EXPECT_TRUE(!fs::exists(mg::artifact_root() / "images") || fs::is_empty(mg::artifact_root() / "images"));
    }
}

// Characters outside the alphabet are skipped: "S W*1h" becomes "SW1h", which is "Ima". Padding
// still counts: "QQ=" has three characters of a group of four, and a lone "Q" holds six bits, too
// few for a byte.
TEST(ImageGeneration, LenientBase64) {
    EXPECT_EQ(mg::decode_lenient_base64("SW1h\nZ2U="), "Image");
    EXPECT_EQ(mg::decode_lenient_base64("S W*1h"), "Ima");
    EXPECT_THROW(mg::decode_lenient_base64("QQ="), mg::InvalidRequest);
    EXPECT_THROW(mg::decode_lenient_base64("Q"), mg::InvalidRequest);
}

// The Agnes image model goes to the Agnes service (its host setting) with the
// user's Agnes key (the override of builds that are not packaged): no model
// check, the references inside "extra_body", the minimal retry named "Agnes".
TEST(ImageGeneration, AgnesRouteBodyKeyAndRetry) {
    testing_support::TempHome home;
    testing_support::ScopedEnv env;
    HttpServer agnes;
    env.set("PAVO_AGNES_HOST", agnes.base_url());
    env.set("PAVO_AGNES_KEY_OVERRIDE", "agnes-key-4567890");
    // The link ends in an upper-case .JPG, while the saved file gets .jpg.
    agnes.on("POST", "/v1/images/generations",
             ScriptedResponse::json(200, R"({"data": [{"url": ")" + agnes.url("/files/cat.JPG") + R"("}]})"));
    agnes.on("GET", "/files/cat.JPG", ScriptedResponse::text(200, "JPEGDATA", "image/jpeg"));
    mg::ImageGenerationRequest request = image(mp::AGNES_IMAGE_MODEL);
    request.reference_images = {"https://cdn.example/a.png", "https://cdn.example/b.png"};
    mg::MediaGenerationResult result = mg::generate_image(request);
    EXPECT_EQ(result.model, mp::AGNES_IMAGE_MODEL);
    EXPECT_EQ(fs::path(result.local_path).extension(), ".jpg");
    EXPECT_EQ(testing_support::read_file(result.local_path), "JPEGDATA");
    const auto requests = agnes.requests();
    // The two requests are the post and the download. There is no model list read, and the https
    // references are passed on as links, not fetched.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].path(), "/v1/images/generations");
    EXPECT_EQ(requests[0].header("authorization"), std::optional<std::string>("Bearer agnes-key-4567890"));
    // The expected text is parsed and written again to drop its line breaks and indentation, as
    // the comparison is with the raw body.
    EXPECT_EQ(requests[0].body,
              pavo_base::to_json(pavo_base::parse_json(
                                     R"({"model": "agnes-image-2.5-flash", "prompt": "一只猫", "size": "2560x1440",
                                         "extra_body": {"response_format": "url",
                                                        "image": ["https://cdn.example/a.png", "https://cdn.example/b.png"]}})")
                                     .value()))
        << requests[0].body;
    EXPECT_FALSE(requests[1].header("authorization").has_value()) << "the download carries no key";

    // Without references a refused body is asked once more, minimal; its failure names Agnes.
    HttpServer refusing;
    // The host setting is read anew for each request, so the next call reaches `refusing`.
    env.set("PAVO_AGNES_HOST", refusing.base_url());
    refusing.on("POST", "/v1/images/generations", ScriptedResponse::json(422, R"({"error": "bad size"})"));
    refusing.on("POST", "/v1/images/generations", ScriptedResponse::json(500, R"({"error": "down"})"));
    const std::string text = failure_text([] { mg::generate_image(image(mp::AGNES_IMAGE_MODEL)); });
    EXPECT_TRUE(text.starts_with("图片请求失败。Agnes 返回：HTTP 500")) << text;
    ASSERT_EQ(refusing.request_count(), 2U);
    // The minimal body has no "extra_body" at all, so the response format goes with it.
    EXPECT_EQ(refusing.requests()[1].body,
              R"({"model": "agnes-image-2.5-flash", "prompt": "一只猫", "size": "2560x1440"})");

    // Without a key nothing is sent and the key's own text is shown.
    env.set("PAVO_AGNES_KEY_OVERRIDE", std::nullopt);
    EXPECT_FALSE(failure_text([] { mg::generate_image(image(mp::AGNES_IMAGE_MODEL)); }).empty());
    // The count is still the two posts from before, which shows that the missing key is noticed
    // before any request.
    EXPECT_EQ(refusing.request_count(), 2U);
}

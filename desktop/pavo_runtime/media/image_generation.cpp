// The image flow: route, preflight, body, the one minimal retry, storing.
#include "pavo_runtime/media/image_generation.h"

#include <exception>
#include <fstream>

#include "pavo_base/small_digest.h"
#include "pavo_runtime/media/agnes_video.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_registry.h"
#include "pavo_runtime/media/video_task.h"

namespace pavo_runtime::media::generation {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;

namespace {

// Builds the full body in one of two shapes. Agnes takes response_format and the images nested
// under "extra_body" and gets no watermark field; the gateway takes everything at the top level.
// In both, "image" is left out when there are no references, so no empty list is sent.
Dict request_body(const ImageGenerationRequest& request, const std::string& route_model, bool agnes) {
    Dict body{{"model", route_model}, {"prompt", request.prompt}};
    List references;
    for (const std::string& reference : request.reference_images) references.push_back(image_content_value(reference));
    if (agnes) {
        body.set("size", request.size);
        Dict extra{{"response_format", "url"}};
        if (!references.empty()) extra.set("image", references);
        body.set("extra_body", extra);
        return body;
    }
    body.set("response_format", "url");
    body.set("size", request.size);
    body.set("watermark", request.watermark);
    if (!references.empty()) body.set("image", references);
    return body;
}

} // namespace

// Collects six bits per digit and emits three bytes for every four digits. A shorter last group is
// settled after the loop, once its padding is known.
std::string decode_lenient_base64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    int padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        int digit = pavo_base::base64_digit(c);
        if (digit < 0) continue;
        // Skipped characters may stand anywhere, but a digit after "=" means joined or damaged
        // data.
        if (padding) throw InvalidRequest("Base64 padding before data");
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xff);
            out += static_cast<char>((bits >> 8) & 0xff);
            out += static_cast<char>(bits & 0xff);
            bits = 0;
            count = 0;
        }
    }
    // One leftover digit holds six bits, too few for a byte. Two or three need padding up to four:
    // "TQ=" fails with 2 + 1 = 3, while surplus padding passes.
    if (count == 1 || (count && count + padding < 4)) throw InvalidRequest("Incorrect Base64 padding");
    // Two digits hold 12 bits, of which the low four are dropped: "TQ==" gives 1232, and 1232 >> 4
    // is 77, "M".
    if (count == 2) out += static_cast<char>((bits >> 4) & 0xff);
    // Three digits hold 18 bits, of which the low two are dropped: "TWE=" gives 79236, whose
    // shifts by 10 and 2 yield 77 and 97, "Ma".
    if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xff);
        out += static_cast<char>((bits >> 2) & 0xff);
    }
    return out;
}

// Picks the service by model ID, posts the request, then stores the image from whichever form the
// answer has. Failed HTTP requests are rethrown as MediaGenerationError with the original nested,
// so callers can still reach the status.
MediaGenerationResult generate_image(const ImageGenerationRequest& request, const MediaClock& clock) {
    request.validate();
    const bool agnes = request.model_id == prefs::AGNES_IMAGE_MODEL;
    std::string base_url;
    std::string api_key;
    if (agnes) {
        AgnesAccess access = agnes_access();
        base_url = access.base_url;
        api_key = access.api_key;
    } else {
        std::tie(base_url, api_key) = credentials();
    }
    const std::string route_model = image_route_model_id(request.model_id, request.size);
    // Registration uses the route model, the same name the body carries, and has to come before
    // the request. Agnes is called directly and skips it.
    if (!agnes) ensure_media_model_registered(base_url, api_key, route_model, clock);
    const std::string endpoint = join(base_url, "images/generations");

    Dict answer;
    try {
        answer = request_json("POST", endpoint, api_key, request_body(request, route_model, agnes), 180);
    } catch (const HTTPFailure& failure) {
        const long status = failure.status;
        // These four statuses are taken as a refusal of the parameters; with another status a
        // smaller body would not help, so the failure goes straight out.
        if (status != 400 && status != 404 && status != 405 && status != 422)
            std::throw_with_nested(MediaGenerationError(failure.what()));
        if (!request.reference_images.empty())
            std::throw_with_nested(MediaGenerationError(
                std::string("图片渠道拒绝了角色/画风参考图参数。为避免生成外貌或画风漂移的未锚定关键帧，"
                            "本次不会删除参考图后重试：") +
                failure.what()));
        try {
            // This body no longer asks for a URL, which is one reason the code below accepts
            // Base64 as well.
            answer =
                request_json("POST", endpoint, api_key,
                             Dict{{"model", route_model}, {"prompt", request.prompt}, {"size", request.size}}, 180);
        } catch (const HTTPFailure& retry_failure) {
            std::throw_with_nested(MediaGenerationError(std::string("图片请求失败。") + (agnes ? "Agnes" : "New API") +
                                                        " 返回：" + retry_failure.what()));
        }
    }

    const std::string url = find_url(answer, {"image_url", "url", "download_url", "output_url"});
    const std::string b64 = find_b64(answer);
    fs::path target;
    // A URL wins when the answer holds both forms.
    if (!url.empty()) {
        target = artifact_path("image", extension_from_url(url, ".png"));
        download(url, target, 180, base_url);
    } else if (!b64.empty()) {
        target = artifact_path("image", ".png");
        try {
            // Decoding comes before the file is opened, so invalid Base64 leaves no file behind.
            std::string bytes = decode_lenient_base64(b64);
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Closing flushes the buffer, so the test that follows also sees a late write error
            // such as a full disk.
            out.close();
            if (!out) throw MediaGenerationError("write failed");
        } catch (const std::exception&) {
            std::throw_with_nested(MediaGenerationError("图片接口返回的 Base64 数据无效。"));
        }
    } else {
        throw MediaGenerationError("图片请求成功，但响应中没有找到图片 URL 或 Base64 数据。");
    }
    // The result names the model the caller asked for, not the route model, and source_url is
    // empty for a Base64 answer.
    return MediaGenerationResult{
        .kind = "image", .model = request.model_id, .local_path = resolved_path(target), .source_url = url};
}

} // namespace pavo_runtime::media::generation

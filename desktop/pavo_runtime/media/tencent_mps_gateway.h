// The Tencent MPS provider's exchanges with the media gateway and the audio
// link, and the search for the audio in the many shapes of its answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_base/errors.h"

namespace pavo_runtime::media::music {

// Largest accepted audio file: 200 MiB.
inline constexpr std::int64_t MAX_AUDIO_BYTES = 209715200;

class TencentMPSMusicError : public pavo_base::RuntimeError {
public:
    using pavo_base::RuntimeError::RuntimeError;
};
class TencentMPSMusicCancelled : public TencentMPSMusicError {
public:
    TencentMPSMusicCancelled() : TencentMPSMusicError("音乐生成已停止。") {}
    using TencentMPSMusicError::TencentMPSMusicError;
};

// One gateway answer: status, parsed body and headers; for a raw audio answer
// `audio_bytes` holds the body and `payload` is an empty object.
struct GatewayAnswer {
    long status = 0;
    pavo_base::Value payload;
    pavo_base::Dict headers;
    std::optional<std::string> audio_bytes;
    std::string audio_content_type; // lower-cased, parameters included
};

struct AudioResult {
    std::string url;
    std::string base64;
    pavo_base::Dict metadata; // request_id, task_id, id, duration, duration_ms, cost, total_cost
};

// The audio link, inline Base64 or task id in any gateway answer. Never throws.
AudioResult extract_audio_result(const pavo_base::Value& payload);

namespace tencent_mps {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Base without trailing "/", one "/", path without leading "/".
std::string join(std::string_view base_url, std::string_view path);
// POST of a JSON body with exactly these headers; error statuses are answers,
// transport failures throw pavo_base::RuntimeError.
GatewayAnswer json_request(const std::string& url, const pavo_base::Dict& body, const Headers& headers, double timeout);
// GET of a JSON answer (no raw-audio branch).
GatewayAnswer json_get(const std::string& url, const Headers& headers, double timeout);
// Streams the link into `destination` under the 200 MiB cap; sends no credentials.
std::tuple<long, std::string, std::int64_t> download_audio(const std::string& url,
                                                           const std::filesystem::path& destination, double timeout);
// The file extension for a link's path, else for a content type; ".mp3" otherwise.
std::string suffix_from_url(std::string_view url, std::string_view content_type);
// A copy that is safe to show or store: values under credential-like keys
// masked, texts passed through redact_sensitive_text.
pavo_base::Value safe_mapping(const pavo_base::Value& value);
// Every object inside `value` (itself first), depth first in member order.
std::vector<pavo_base::Dict> walk(const pavo_base::Value& value);
// The JSON object or array in a text (a Markdown code fence allowed), or nothing.
std::optional<pavo_base::Value> try_json_string(std::string_view text);
// The task's status, trimmed and lower-cased; "" when none.
std::string audio_task_status(const pavo_base::Value& payload);

} // namespace tencent_mps

} // namespace pavo_runtime::media::music

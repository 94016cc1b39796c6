// The media gateways' answers as the generation flows read them: the first
// byte picks the HTTP status, the rest is the answer. An answer reads to an
// object or is refused with HTTPFailure (its detail bounded) or the gateway's
// own MediaGenerationError; what reads gives the task id, status (one word:
// no "-" or blank), error,
// media address, inline picture and a music answer's audio as valid UTF-8,
// an address only when it is http(s), a file suffix that is a plain one, and
// inline data that decodes or is refused as an invalid request. The same bytes
// are the Toonflow adapter's package file: its version is valid UTF-8.
#include <string>

#include "fuzz.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_base/text.h"
#include "pavo_runtime/media/image_generation.h"
#include "pavo_runtime/media/media_gateway.h"
#include "pavo_runtime/media/media_generation.h"
#include "pavo_runtime/media/music_http.h"
#include "pavo_runtime/media/tencent_mps_gateway.h"
#include "pavo_runtime/media/toonflow/toonflow_provider.h"
#include "pavo_runtime/media/video_task.h"

namespace mg = pavo_runtime::media::generation;
using pavo_base::Value;

namespace {

constexpr long kStatuses[] = {200, 201, 202, 204, 400, 401, 402, 404, 422, 429, 500, 502, 503, 504, 302, 100};

void check_text(const std::string& text, const char* what) {
    FUZZ_CHECK(pavo_base::is_valid_utf8(text), what);
}

bool http_address(const std::string& text) {
    const std::string head = pavo_base::lower(text.substr(0, 8));
    return head.starts_with("http://") || head.starts_with("https://");
}

void check_address(const std::string& url, const char* what) {
    check_text(url, what);
    FUZZ_CHECK(url.empty() || http_address(url), url);
    if (url.empty()) return;
    const std::string suffix = mg::extension_from_url(url, ".png");
    FUZZ_CHECK(suffix.size() >= 2 && suffix.size() <= 8 && suffix[0] == '.', suffix);
    for (char c : suffix) FUZZ_CHECK(c != '/' && c != '\\' && static_cast<unsigned char>(c) >= 0x20, suffix);
}

void check_answer(const pavo_base::Dict& answer) {
    const Value payload(answer);
    check_text(mg::find_string(payload, {"task_id", "id"}), "task id");
    const std::string status = mg::task_status(payload);
    check_text(status, "status");
    // Every "-" and blank turned to "_"; any other white space (a tab) stays as it came.
    FUZZ_CHECK(status.find_first_of("- ") == std::string::npos, status);
    check_text(mg::video_status_text(status), "status line");
    check_text(mg::task_error(payload), "task error");
    check_text(mg::agnes_video_status(payload), "agnes status");
    check_address(mg::find_url(payload, {"image_url", "url", "download_url", "output_url"}), "url");
    check_address(mg::find_keyed_url(payload, {"video_url", "url"}), "keyed url");
    try {
        (void)mg::decode_lenient_base64(mg::find_b64(payload));
    } catch (const pavo_base::ArgumentError&) {
        // wrong padding: the reader's refusal
    }
    const pavo_runtime::media::music::AudioResult audio = pavo_runtime::media::music::extract_audio_result(payload);
    check_text(audio.url, "audio url");
    FUZZ_CHECK(audio.url.empty() || http_address(audio.url), audio.url);
    FUZZ_CHECK(pavo_base::is_valid_utf8(pavo_base::to_json(Value(audio.metadata))), "audio metadata");
}

void check_toonflow(std::string_view bytes) {
    const std::filesystem::path root = fuzz::empty_scratch_folder("toonflow");
    fuzz::write_scratch("toonflow/package.json", bytes);
    pavo_runtime::media::toonflow::ToonflowProvider provider(root);
    const auto installation = provider.detect_installation();
    FUZZ_CHECK(installation.state == pavo_runtime::media::toonflow::ToonflowInstallationState::INVALID_INSTALLATION,
               installation.message);
    check_text(installation.version, "toonflow version");
}

} // namespace

FUZZ_TARGET(media_answers) {
    if (data.empty()) return;
    const long status = kStatuses[static_cast<unsigned char>(data[0]) % std::size(kStatuses)];
    const std::string_view body = data.substr(1);
    try {
        check_answer(mg::read_answer(status, "Bad Gateway", body, "https://media.example.com/v1/videos"));
        FUZZ_CHECK(status >= 200 && status <= 299, std::to_string(status));
    } catch (const mg::HTTPFailure& e) {
        FUZZ_CHECK(e.status == status && (status < 200 || status > 299), e.what());
        check_text(e.what(), "failure");
        check_text(e.detail, "failure detail");
    } catch (const mg::MediaGenerationError& e) {
        FUZZ_CHECK(status >= 200 && status <= 299, e.what());
    }
    const Value music = pavo_runtime::media::music::parse_music_body(std::string(body));
    FUZZ_CHECK(pavo_base::is_valid_utf8(pavo_base::to_json(music)), "music body");
    check_toonflow(body);
}

// The video task's request bodies: the content items and the two body forms.
#include "pavo_runtime/media/video_payload.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "pavo_base/json.h"
#include "pavo_base/text.h"

namespace pavo_runtime::media::generation {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::text_of;
using pavo_base::Value;

// Builds the text in three steps: the file is opened and measured, the result reserves its final
// length, then pieces are read and encoded onto the end of `prefix`. An empty file gives the
// prefix alone. A failure throws, so no partial text is returned.
std::string base64_of_file(const std::string& path, std::string_view prefix) {
    // The system's own error when the file cannot be opened or read, as it
    // gave it (a folder, no permission, an I/O error).
    auto failed = [&](const char* what) {
        // errno is read at the moment of the call, so this must run straight after the failing
        // system call, before anything else can change it.
        return fs::filesystem_error(what, fs::path(path), std::error_code(errno, std::generic_category()));
    };
    // On Linux a folder opens without error for reading and fails only at the first read, so it is
    // reported as "cannot read". O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw failed("cannot open");
    // Closes the descriptor on every way out, including the throws below and a failed allocation.
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } const closing{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw failed("cannot read");
    const auto size = static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0));
    // Read and encoded piece by piece straight into the result: no whole copy
    // of the file is held beside its text.
    std::string out(prefix);
    // Base64 turns every 3 bytes, or a shorter rest, into 4 characters: 10 bytes need 4 * ((10 +
    // 2) / 3) = 16. The size only sets the reservation; reading goes on to the end of the file,
    // whatever fstat reported.
    out.reserve(prefix.size() + 4 * ((size + 2) / 3));
    // The piece is 3145728 bytes, a multiple of 3, so a full one becomes exactly 4194304
    // characters without padding. Another size could put "=" in the middle of the text and spoil
    // it for decoders.
    std::string piece(3 << 20, '\0');
    for (;;) {
        // A whole piece first (a read may return less), so that only the last
        // piece of the file ends short and needs padding.
        std::size_t got = 0;
        while (got < piece.size()) {
            const ssize_t n = ::read(fd, piece.data() + got, piece.size() - got);
            // A signal interrupted the read before it delivered anything; the same range is asked
            // for again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw failed("cannot read");
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Reached with nothing read when the file is empty or its length is an exact multiple of
        // the piece.
        if (got == 0) break;
        const std::size_t at = out.size();
        // Written in place: the new room is not zero-filled first.
        out.resize_and_overwrite(at + 4 * ((got + 2) / 3), [&](char* data, std::size_t) {
            // EVP_EncodeBlock also writes a NUL after its text and leaves it out of the count it
            // returns. That byte falls on the string's own terminator position, so the length
            // stays right.
            const int written =
                EVP_EncodeBlock(reinterpret_cast<unsigned char*>(data + at),
                                reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(got));
            return at + static_cast<std::size_t>(written);
        });
        // A short piece means that read already reported the end of the file, so another round is
        // not needed.
        if (got < piece.size()) break;
    }
    return out;
}

namespace {

// The media types of the files a request may name; Linux has no system table
// the program can rely on.
std::string image_media_type(const std::string& path) {
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".png", "image/png"},
        {".webp", "image/webp"}, {".gif", "image/gif"},   {".bmp", "image/bmp"},
    };
    // The suffix is compared in lower case with its dot: "photo.PNG" gives ".png" and so
    // image/png. A name without a suffix falls through to JPEG.
    std::string suffix = pavo_base::lower(fs::path(path).extension().string());
    for (const auto& [ext, type] : table)
        if (ext == suffix) return std::string(type);
    return "image/jpeg";
}

// Tells addresses to pass on from local paths, ignoring case. 16 characters cover the longest
// prefix tested, the 11 of "data:image/", so a long data address is not lowered whole.
// `data_images` is false for videos, where image data is no valid reference.
bool remote(std::string_view value, bool data_images) {
    std::string lowered = pavo_base::lower(value.substr(0, 16));
    return lowered.starts_with("http://") || lowered.starts_with("https://") || lowered.starts_with("asset://") ||
           (data_images && lowered.starts_with("data:image/"));
}

// Takes the address by value: an encoded file is moved in, not copied.
Dict image_item(std::string url, std::string_view role) {
    return Dict{{"type", "image_url"}, {"image_url", Dict{{"url", std::move(url)}}}, {"role", role}};
}

} // namespace

// Frames and references are never mixed: a single frame, first or last, leaves all references out.
// Without frames, images come before videos.
List VideoContent::provider_content() const {
    // The items are shared, not copied: nothing changes them once made, and a
    // copy would repeat each encoded file (tens of megabytes) in every body.
    List out;
    for (const Value& v : frames) out.push_back(v);
    if (!frames.empty()) return out;
    for (const Value& v : reference_images) out.push_back(v);
    for (const Value& v : reference_videos) out.push_back(v);
    return out;
}

std::string image_content_value(const std::string& value) {
    std::string trimmed(pavo_base::strip(value));
    if (remote(trimmed, true)) return trimmed;
    return base64_of_file(trimmed, "data:" + image_media_type(trimmed) + ";base64,");
}

VideoContent video_content(const VideoGenerationRequest& request) {
    VideoContent content;
    // The pairs hold pointers, so the request's strings are not copied here. The first frame is
    // added before the last, and a blank one is skipped, so `frames` may hold only a last_frame
    // item.
    for (const auto& [frame, role] :
         {std::pair{&request.first_frame, "first_frame"}, {&request.last_frame, "last_frame"}}) {
        std::string value(pavo_base::strip(*frame));
        if (!value.empty()) content.frames.push_back(image_item(image_content_value(value), role));
    }
    for (const std::string& entry : request.reference_images) {
        std::string value(pavo_base::strip(entry));
        if (!value.empty())
            content.reference_images.push_back(image_item(image_content_value(value), "reference_image"));
    }
    for (const std::string& entry : request.reference_videos) {
        std::string value(pavo_base::strip(entry));
        std::string url = value;
        if (!remote(value, false)) {
            // Only .mov, in any case, is named QuickTime; every other suffix is sent as MP4.
            std::string type =
                pavo_base::lower(fs::path(value).extension().string()) == ".mov" ? "video/quicktime" : "video/mp4";
            url = base64_of_file(value, "data:" + type + ";base64,");
        }
        content.reference_videos.push_back(
            Dict{{"type", "video_url"}, {"video_url", Dict{{"url", std::move(url)}}}, {"role", "reference_video"}});
    }
    return content;
}

Dict native_payload(const VideoGenerationRequest& request) {
    // Validated before video_content runs, so that an invalid request fails before any file is
    // read and encoded. The overload called next validates again for callers that bring their own
    // content.
    request.validate();
    return native_payload(request, video_content(request));
}

Dict native_payload(const VideoGenerationRequest& request, const VideoContent& content) {
    request.validate();
    const VideoModelCapability& row = video_model_capability(request.model_id);
    // The native form carries the prompt as the first content item; the OpenAI-style form has a
    // field for it and leaves it out of the content list.
    List items{Dict{{"type", "text"}, {"text", request.prompt}}};
    for (const Value& v : content.provider_content()) items.push_back(v);
    Dict body{{"model", request.model_id},
              {"content", items},
              {"ratio", request.aspect_ratio},
              {"resolution", request.generation_resolution},
              {"output_format", request.output_format},
              {"watermark", request.watermark}};
    if (row.supports_duration_parameter) body.set("duration", pavo_base::round_half_even(request.duration_seconds));
    // These two switches are sent only when on; otherwise the key is absent, not false.
    if (request.native_audio_required) body.set("generate_audio", true);
    if (request.return_last_frame) body.set("return_last_frame", true);
    return body;
}

Dict openai_payload(const VideoGenerationRequest& request) {
    request.validate();
    return openai_payload(request, video_content(request));
}

Dict openai_payload(const VideoGenerationRequest& request, const VideoContent& content) {
    request.validate();
    const VideoModelCapability& row = video_model_capability(request.model_id);
    const std::int64_t seconds = pavo_base::round_half_even(request.duration_seconds);
    // The options are given twice, here and at the top level of the body. The media items are only
    // here, and return_last_frame is present here even when false.
    Dict metadata{{"content", content.provider_content()},
                  {"ratio", request.aspect_ratio},
                  {"resolution", request.generation_resolution},
                  {"output_format", request.output_format},
                  {"watermark", request.watermark},
                  {"return_last_frame", request.return_last_frame}};
    if (row.supports_duration_parameter) metadata.set("duration", seconds);
    Dict body{{"model", request.model_id},
              {"prompt", request.prompt},
              {"aspect_ratio", request.aspect_ratio},
              {"resolution", request.generation_resolution},
              {"response_format", request.output_format},
              {"watermark", request.watermark},
              {"metadata", metadata}};
    if (row.supports_duration_parameter) {
        body.set("duration", seconds);
        // The same length goes out in two forms: for 5 seconds, "duration" is the number 5 and
        // "seconds" the text "5".
        body.set("seconds", std::to_string(seconds));
    }
    if (request.return_last_frame) body.set("return_last_frame", true);
    if (row.provider_family == "alibaba_kling") {
        // 1080p selects "pro"; any other resolution, such as 720p, selects "std".
        const std::string mode = request.generation_resolution == "1080p" ? "pro" : "std";
        // A model that cannot produce silent video gets audio on even when the request does not
        // ask for it.
        const bool audio = request.native_audio_required || row.requires_audio_output;
        Dict input{{"prompt", request.prompt}};
        List media;
        for (const Value& item : content.reference_videos) {
            std::string url(pavo_base::strip(text_of(item.get("video_url").get("url"))));
            if (!url.empty()) media.push_back(Dict{{"type", "feature"}, {"url", url}});
        }
        if (!media.empty()) input.set("media", media);
        Dict parameters{{"mode", mode},
                        {"aspect_ratio", request.aspect_ratio},
                        {"duration", seconds},
                        {"audio", audio},
                        {"watermark", request.watermark}};
        body.set("mode", mode);
        body.set("audio", audio);
        body.set("input", input);
        body.set("parameters", parameters);
        // For Kling this takes the place of the metadata built above, repeating the `input` and
        // `parameters` already set at the top level.
        body.set("metadata", Dict{{"provider", "alibaba_model_studio"}, {"input", input}, {"parameters", parameters}});
    } else if (request.native_audio_required) {
        body.set("generate_audio", true);
    }
    return body;
}

} // namespace pavo_runtime::media::generation

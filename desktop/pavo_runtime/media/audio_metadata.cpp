/*
 * Finds type, size and duration of an audio file from its suffix and first bytes, without decoding
 * sound. A WAV file's chunks are walked to count its frames, which give the duration; an MP3 file
 * is only recognised by its start, and its duration comes from the caller's usage value. Faults in
 * the file are thrown as AudioMetadataError, while filesystem errors and unusable usage values
 * come out as their own kinds.
 */
#include "pavo_runtime/media/audio_metadata.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <string_view>

#include "pavo_base/text.h"

namespace pavo_runtime::media::local {

namespace fs = std::filesystem;

namespace {

// Keys are lower-case with their dot, as suffix_of gives them. The WAV type here differs from the
// "audio/wav" that read_audio_metadata reports.
constexpr std::pair<std::string_view, std::string_view> mime_table[] = {
    {".mp3", "audio/mpeg"},      {".wav", "audio/x-wav"}, {".ogg", "audio/ogg"},         {".flac", "audio/flac"},
    {".m4a", "audio/mp4"},       {".aac", "audio/aac"},   {".webm", "video/webm"},       {".mp4", "video/mp4"},
    {".mov", "video/quicktime"}, {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},       {".png", "image/png"},
    {".webp", "image/webp"},     {".txt", "text/plain"},  {".json", "application/json"},
};

std::uint32_t le32(const unsigned char* p) {
    // The top byte is widened to unsigned before its shift, since 0x80 << 24 does not fit an int.
    // The bytes 44 AC 00 00 give 0xAC44, which is 44100.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Throws the precise reason and wraps it at once, so callers see one fixed message and find the
// reason as the nested exception.
[[noreturn]] void wave_error(const std::string& why) {
    try {
        throw AudioMetadataError(why);
    } catch (...) {
        std::throw_with_nested(AudioMetadataError("WAV audio is not readable"));
    }
}

// The suffix: the last extension with its dot, lower-cased; none for ".mp3"
// (a leading dot only) or a name ending in a dot.
std::string suffix_of(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    // Leading dots are part of the name, not a suffix (".mp3" has none), unless
    // more follows them ("..mp3" has ".mp3").
    if (name.find_first_not_of('.') > dot) return {};
    return pavo_base::lower(std::string_view(name).substr(dot));
}

// Booleans count as 1 or 0; anything else that is not a number is read through its text. The whole
// text has to be a number: "12.5" passes, "12.5s" does not.
double to_seconds(const pavo_base::Value& value) {
    double seconds = 0;
    if (value.is_bool()) {
        seconds = value.as_bool() ? 1 : 0;
    } else if (value.is_number()) {
        seconds = value.as_double();
    } else {
        const std::string text(pavo_base::strip(pavo_base::to_str(value)));
        char* end = nullptr;
        seconds = text.empty() ? NAN : std::strtod(text.c_str(), &end);
        // Emptiness is tested first, because `end` is still null when strtod was not called.
        if (text.empty() || end != text.c_str() + text.size())
            throw pavo_base::ArgumentError("could not convert string to float: '" + text + "'");
    }
    // strtod accepts "inf" and "nan", so they are caught here, before any rounding to whole
    // milliseconds.
    if (!std::isfinite(seconds)) throw pavo_base::ArgumentError("audio duration is not a finite number");
    return seconds;
}

} // namespace

// Unknown channels and sample rate are written as null, so the keys are there for every file.
pavo_base::Dict AudioMetadata::as_dict() const {
    return pavo_base::Dict{
        {"mime_type", mime_type},
        {"duration_ms", duration_ms},
        {"size_bytes", size_bytes},
        {"readable", readable},
        {"duration_source", duration_source},
        {"channels", channels ? pavo_base::Value(*channels) : pavo_base::Value()},
        {"sample_rate", sample_rate ? pavo_base::Value(*sample_rate) : pavo_base::Value()},
    };
}

std::string guess_mime_type(const fs::path& name) {
    const std::string suffix = suffix_of(name);
    for (const auto& [ext, mime] : mime_table)
        if (ext == suffix) return std::string(mime);
    return "application/octet-stream";
}

WaveHeader read_wave_header(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) wave_error("cannot open " + path.string());
    in.seekg(0, std::ios::end);
    const std::int64_t file_size = static_cast<std::int64_t>(in.tellg());
    in.seekg(0);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12)) wave_error("file does not start with RIFF id");
    if (std::memcmp(head, "RIFF", 4) != 0) wave_error("file does not start with RIFF id");
    if (std::memcmp(head + 8, "WAVE", 4) != 0) wave_error("not a WAVE file");
    WaveHeader header;
    std::int64_t block_align = 0;
    bool have_format = false;
    // The first chunk follows the 12 bytes of "RIFF", a size and "WAVE". That size is not checked;
    // the real file size bounds the walk.
    std::int64_t offset = 12;
    for (;;) {
        unsigned char chunk[8];
        in.seekg(offset);
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) wave_error("no data chunk");
        // Held in 64 bits, so adding a size near 4 GiB to an offset does not overflow.
        const std::int64_t size = le32(chunk + 4);
        const std::int64_t body = offset + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[16];
            if (size < 16 || !in.read(reinterpret_cast<char*>(fmt), 16)) wave_error("format chunk is short");
            const std::uint16_t tag = le16(fmt);
            // PCM, IEEE float and the extensible form (its sub-format decides
            // nothing here: the frame count needs only the block size).
            if (tag != 1 && tag != 3 && tag != 0xFFFE) wave_error("unknown format: " + std::to_string(tag));
            header.channels = le16(fmt + 2);
            header.frame_rate = le32(fmt + 4);
            block_align = le16(fmt + 12);
            // A zero block size would divide by zero at the frame count. A zero frame rate is let
            // through and handled by read_audio_metadata.
            if (header.channels == 0 || block_align == 0) wave_error("bad format chunk");
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) wave_error("data chunk before fmt chunk");
            // A header that promises more than the file holds counts what is there.
            const std::int64_t available = std::max<std::int64_t>(0, std::min(size, file_size - body));
            // With a body at 44 in a file of 1044 bytes, a stated size of 5000 is cut to 1000; at
            // 4 bytes a block that is 250 frames. A partial last block is dropped.
            header.frames = available / block_align;
            return header;
        }
        // Chunks are padded to an even length: one of 5 bytes at offset 36 puts the next at 36 + 8
        // + 5 + 1 = 50. Each step moves at least 8 bytes on, so the loop ends.
        offset = body + size + (size & 1);
        if (offset >= file_size) wave_error(have_format ? "no data chunk" : "fmt chunk and/or data chunk missing");
    }
}

bool looks_like_mp3(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot open", path, std::make_error_code(std::errc::io_error));
    unsigned char head[10] = {};
    in.read(reinterpret_cast<char*>(head), 10);
    // A file shorter than 10 bytes fails the read without being an error; the count says how much
    // of `head` may be judged.
    const std::streamsize n = in.gcount();
    if (in.bad()) throw fs::filesystem_error("cannot read", path, std::make_error_code(std::errc::io_error));
    if (n >= 3 && std::memcmp(head, "ID3", 3) == 0) return true;
    // An MPEG frame starts with eleven set bits: 0xFF, then the top three of the next byte. 0xFB
    // passes, as 0xFB & 0xE0 is 0xE0.
    return n >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
}

AudioMetadata read_audio_metadata(const fs::path& path, const pavo_base::Value& usage_duration_seconds) {
    // canonical follows links and throws for a missing file, so the suffix judged below is the
    // target's and not the link's.
    const fs::path resolved = fs::canonical(fs::absolute(path));
    const auto size = static_cast<std::int64_t>(fs::file_size(resolved));
    if (size <= 0) throw AudioMetadataError("audio file is empty");
    const std::string suffix = suffix_of(resolved);
    if (suffix == ".wav") {
        const WaveHeader header = read_wave_header(resolved);
        std::int64_t duration = 0;
        // A rate of 0 leaves the duration at 0 instead of dividing by it. 22050 frames at 44100
        // give 500 ms.
        if (header.frame_rate != 0)
            duration = pavo_base::round_half_even(static_cast<double>(header.frames * 1000) /
                                                  static_cast<double>(header.frame_rate));
        return {"audio/wav", duration, size, true, "wave", header.channels, header.frame_rate};
    }
    if (suffix == ".mp3") {
        if (!looks_like_mp3(resolved)) throw AudioMetadataError("MP3 audio header is invalid");
        // The duration stays 0 and "unavailable" unless a usage value is given, so a reader has to
        // check the source before trusting a 0. A value of 2.5 gives 2500 ms, and a negative one
        // gives 0.
        AudioMetadata metadata{"audio/mpeg", 0, size, true, "unavailable", std::nullopt, std::nullopt};
        if (!usage_duration_seconds.is_null()) {
            metadata.duration_ms =
                std::max<std::int64_t>(0, pavo_base::round_half_even(to_seconds(usage_duration_seconds) * 1000.0));
            metadata.duration_source = "provider_usage";
        }
        return metadata;
    }
    throw AudioMetadataError("unsupported audio format: " + (suffix.empty() ? guess_mime_type(resolved) : suffix));
}

} // namespace pavo_runtime::media::local

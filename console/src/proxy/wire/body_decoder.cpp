#include "proxy/wire/body_decoder.h"

#include <spdlog/spdlog.h>

#include <array>
#include <cstdint>
#include <algorithm>

#include "text/text.h"

namespace brindle::proxy::wire {

ContentEncoding content_encoding_of(const HeaderList& headers) {
    ContentEncoding out;
    const std::string* value = nullptr;
    for (const auto& [k, v] : headers)
        if (iequals(k, "content-encoding")) value = &v;
    if (!value) return out;
    // A value with anything but visible ASCII and tabs is no encoding name.
    if (std::any_of(value->begin(), value->end(), [](char c) {
            return c != '\t' &&
                   (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || static_cast<unsigned char>(c) > 0x7e);
        }))
        return out;
    const std::string_view t = text::trim(*value, " \t");
    out.name.assign(t);
    for (char& c : out.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (out.name == "identity") return out;
    out.action = ContentEncoding::Action::Decode;
    if (out.name == "gzip" || out.name == "x-gzip") out.kind = Decoder::Kind::Zlib;
    else if (out.name == "deflate") {
        out.kind = Decoder::Kind::Zlib;
        out.deflate = true;
    } else if (out.name == "br") out.kind = Decoder::Kind::Brotli;
    else out.action = ContentEncoding::Action::Unknown;
    return out;
}

void erase_header(HeaderList& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
}

WholeDecode decompress_body(HeaderList& headers, std::string& body, std::size_t limit) {
    ContentEncoding enc = content_encoding_of(headers);
    if (enc.action != ContentEncoding::Action::Decode || body.empty()) return WholeDecode::Unchanged;
    Decoder d;
    d.begin(enc.kind, enc.deflate);
    std::string out;
    std::array<char, 16384> piece;
    std::string_view in = body;
    bool ok = true;
    while (ok && !in.empty()) {
        std::size_t produced = 0;
        ok = d.step(in, piece.data(), piece.size(), produced);
        if (out.size() + produced > limit) return WholeDecode::TooLarge;
        out.append(piece.data(), produced);
    }
    // Output still held by the decoder after the last input.
    for (std::size_t produced = 1; ok && !d.finished() && produced > 0;) {
        std::string_view none;
        ok = d.step(none, piece.data(), piece.size(), produced);
        if (out.size() + produced > limit) return WholeDecode::TooLarge;
        out.append(piece.data(), produced);
    }
    std::string error = ok ? std::string("unexpected end of file") : d.error();
    if (!ok || !d.finished()) {
        spdlog::warn("failed to decompress upstream response ({}): {}", enc.name, error);
        return WholeDecode::Broken;
    }
    body = std::move(out);
    for (std::string_view h : {"content-encoding", "content-length", "transfer-encoding"}) erase_header(headers, h);
    return WholeDecode::Decoded;
}

void Decoder::begin(Kind k, bool deflate) {
    reset();
    kind_ = k;
    raw_fallback_ = deflate;
    if (k == Kind::Zlib) {
        zs_ = std::make_unique<z_stream>();
        if (inflateInit2(zs_.get(), 15 + 32) != Z_OK) zs_.reset();
    } else if (k == Kind::Brotli) {
        br_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    }
}

bool Decoder::step(std::string_view& in, char* out, std::size_t cap, std::size_t& produced) {
    produced = 0;
    if (finished_) {
        in = {};
        return true;
    }
    if (kind_ == Kind::Zlib) {
        if (!zs_) return broken("decoder could not start");
        for (;;) {
            // After the switch to a bare stream the bytes read before it come first.
            const bool replaying = !replay_.empty();
            const std::string_view src = replaying ? std::string_view(replay_) : in;
            zs_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src.data()));
            zs_->avail_in = static_cast<uInt>(src.size());
            zs_->next_out = reinterpret_cast<Bytef*>(out);
            zs_->avail_out = static_cast<uInt>(cap);
            int rc = inflate(zs_.get(), Z_NO_FLUSH);
            if (rc == Z_DATA_ERROR && raw_fallback_ && zs_->total_out == 0 && !replaying) {
                // "deflate" sent without its zlib wrapper, as some servers do: read
                // again from its first byte, which may have come in an earlier piece.
                raw_fallback_ = false;
                inflateReset2(zs_.get(), -15);
                replay_ = std::move(seen_);
                seen_.clear();
                continue;
            }
            const std::size_t used = src.size() - zs_->avail_in;
            if (replaying) {
                replay_.erase(0, used);
            } else {
                // What the wrapper test may have to read again: the bytes before any
                // output (a wrapper's head is two bytes; past 64 KiB it is no wrapper).
                if (raw_fallback_ && zs_->total_out == 0 && seen_.size() + used <= 65536)
                    seen_.append(src.substr(0, used));
                else raw_fallback_ = false;
                in.remove_prefix(used);
            }
            if (zs_->total_out > 0) {
                raw_fallback_ = false;
                seen_.clear();
            }
            produced = cap - zs_->avail_out;
            if (rc == Z_STREAM_END) {
                // What follows the end of the stream is not part of the body.
                finished_ = true;
                replay_.clear();
                in = {};
                return true;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) return broken(zs_->msg ? zs_->msg : "corrupt deflate stream");
            // A replay that gave nothing yet goes on with the new bytes at once: the
            // caller takes no output for all input read.
            if (produced > 0 || !replaying) return true;
        }
    }
    if (!br_) return broken("decoder could not start");
    std::size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t avail_out = cap;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out);
    auto rc = BrotliDecoderDecompressStream(br_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    in.remove_prefix(in.size() - avail_in);
    produced = cap - avail_out;
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
        finished_ = true;
        in = {};
    }
    if (rc == BROTLI_DECODER_RESULT_ERROR) return broken(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(br_)));
    return true;
}

bool Decoder::broken(std::string why) {
    error_ = std::move(why);
    return false;
}

void Decoder::reset() {
    if (zs_) inflateEnd(zs_.get());
    zs_.reset();
    if (br_) BrotliDecoderDestroyInstance(br_);
    br_ = nullptr;
    kind_ = Kind::Identity;
    finished_ = false;
    seen_.clear();
    replay_.clear();
    error_.clear();
}

} // namespace brindle::proxy::wire

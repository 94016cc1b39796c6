#include "proxy/direct_decoder.h"

#include <cstdint>

#include "proxy/http_types.h"

namespace brindle::proxy::direct {

Decoder::Kind Decoder::kind_of(std::string_view encoding) {
    while (!encoding.empty() && encoding.back() == ' ') encoding.remove_suffix(1);
    while (!encoding.empty() && encoding.front() == ' ') encoding.remove_prefix(1);
    if (iequals(encoding, "gzip") || iequals(encoding, "x-gzip") || iequals(encoding, "deflate")) return Kind::Zlib;
    if (iequals(encoding, "br")) return Kind::Brotli;
    return Kind::Identity; // none, identity, or one we never asked for: passed on as it came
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
        if (!zs_) return false;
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
            if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
            // A replay that gave nothing yet goes on with the new bytes at once: the
            // caller takes no output for all input read.
            if (produced > 0 || !replaying) return true;
        }
    }
    if (!br_) return false;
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
    return rc != BROTLI_DECODER_RESULT_ERROR;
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
}

} // namespace brindle::proxy::direct

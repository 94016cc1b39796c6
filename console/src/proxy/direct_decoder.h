// Private to the direct client's sources (direct_*.cpp): the decoding of an
// answer's body as its Content-Encoding names it.
#pragma once

#include <brotli/decode.h>
#include <zlib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace brindle::proxy::direct {

// gzip, deflate or brotli, decoded piece by piece into a caller's buffer.
class Decoder {
public:
    enum class Kind { Identity, Zlib, Brotli };
    static Kind kind_of(std::string_view encoding);
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { reset(); }

    // `deflate`: the answer named "deflate", which may come without its zlib wrapper.
    void begin(Kind k, bool deflate);
    bool identity() const { return kind_ == Kind::Identity; }

    // Decodes from `in` (advanced past what was used) into `out`; false on a broken encoding.
    bool step(std::string_view& in, char* out, std::size_t cap, std::size_t& produced);

private:
    void reset();
    Kind kind_ = Kind::Identity;
    std::unique_ptr<z_stream> zs_;
    BrotliDecoderState* br_ = nullptr;
    bool raw_fallback_ = false, finished_ = false;
    std::string seen_;   // read before any output, while a bare "deflate" stream is still possible
    std::string replay_; // those bytes, read again as a bare stream
};

} // namespace brindle::proxy::direct

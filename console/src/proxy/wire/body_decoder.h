// The decoding of an upstream answer's body as its Content-Encoding names it:
// piece by piece for a relayed stream, whole for a buffered answer. Both
// upstream clients hand on the bytes as they came; the relay decodes them here,
// so an answer gives one result whichever client carried it.
#pragma once

#include <brotli/decode.h>
#include <zlib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "proxy/wire/http_types.h"

namespace brindle::proxy::wire {

// gzip, deflate or brotli, decoded piece by piece into a caller's buffer.
class Decoder {
public:
    enum class Kind { Identity, Zlib, Brotli };
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { reset(); }

    // `deflate`: the answer named "deflate", which may come without its zlib wrapper.
    void begin(Kind k, bool deflate);
    bool identity() const { return kind_ == Kind::Identity; }
    // The encoded stream has reached its end.
    bool finished() const { return finished_; }
    // Why the last `step` failed.
    const std::string& error() const { return error_; }

    // Decodes from `in` (advanced past what was used) into `out`; false on a broken encoding.
    bool step(std::string_view& in, char* out, std::size_t cap, std::size_t& produced);

private:
    void reset();
    bool broken(std::string why);
    Kind kind_ = Kind::Identity;
    std::unique_ptr<z_stream> zs_;
    BrotliDecoderState* br_ = nullptr;
    bool raw_fallback_ = false, finished_ = false;
    std::string seen_;   // read before any output, while a bare "deflate" stream is still possible
    std::string replay_; // those bytes, read again as a bare stream
    std::string error_;
};

// What an answer's Content-Encoding value asks of the relay.
struct ContentEncoding {
    enum class Action {
        Keep,    // no value, "identity", or a value that is no token: the bytes pass as they are
        Decode,  // gzip, x-gzip, deflate or br
        Unknown, // any other value: passed undecoded, the header kept for the client to read
    };
    Action action = Action::Keep;
    Decoder::Kind kind = Decoder::Kind::Identity;
    bool deflate = false;
    std::string name; // the value trimmed and lower-cased
};

// The encoding of `headers` (the last Content-Encoding of the head). The
// caller logs an unknown one: it reads the head once.
ContentEncoding content_encoding_of(const HeaderList& headers);

// Whole-body decoding of a buffered answer.
enum class WholeDecode { Unchanged, Decoded, Broken, TooLarge };
// Decodes `body` in place as `headers` name it; on success Content-Encoding,
// Content-Length and Transfer-Encoding leave `headers`. A broken encoding keeps
// the received bytes and headers as they were (logged). Decoded bytes beyond
// `limit` give TooLarge and leave `body` as received.
WholeDecode decompress_body(HeaderList& headers, std::string& body, std::size_t limit);

// Removes every header named `name` (ASCII case-insensitively).
void erase_header(HeaderList& headers, std::string_view name);

} // namespace brindle::proxy::wire

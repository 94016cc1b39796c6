// The proxy's own reading of an upstream answer: the HTTP framing (length,
// chunked, until close) by the parser the direct client uses, its head held to
// one limit however the bytes are cut, and the body
// decoded as its Content-Encoding names it (gzip, deflate with or without its
// zlib wrapper, br; the head's encoding only, never a trailer's). The answer
// fed whole and in three pieces (cut where the first four input bytes say)
// gives the same status and decoded body, or the same refusal (a broken answer
// is one, whatever the parser calls its fault); the decoder never leaves input unread without giving
// output (the client would lose it), and a body past 1 MiB decoded is cut off.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <array>
#include <optional>
#include <string>

#include "fuzz.h"
#include "proxy/direct_client/answer_head.h"
#include "proxy/wire/body_decoder.h"
#include "proxy/wire/http_types.h"

namespace http = boost::beast::http;
using brindle::proxy::wire::Decoder;

namespace {

constexpr std::size_t kMaxDecoded = 1 << 20;

struct Reading {
    std::optional<brindle::proxy::direct_client::AnswerParser> parser;
    brindle::proxy::direct_client::AnswerHead head{16 * 1024}; // small, so that inputs reach it
    std::string buffer;                                        // read and not yet taken by the parser
    Decoder decoder;
    bool head_seen = false;
    unsigned status = 0;
    std::string decoded;
    std::string failure; // empty while all is well

    Reading() { fresh(); }
    void fresh() {
        parser.emplace();
        head.start(*parser); // the head alone first, as the client reads it
    }

    void decode(std::string_view in) {
        if (!failure.empty()) return;
        if (decoder.identity()) {
            take(in);
            return;
        }
        std::array<char, 4096> out;
        while (!in.empty() && failure.empty()) {
            std::size_t produced = 0;
            if (!decoder.step(in, out.data(), out.size(), produced)) {
                failure = "bad encoding";
                return;
            }
            FUZZ_CHECK(produced > 0 || in.empty(), "the decoder kept input back without giving output");
            take(std::string_view(out.data(), produced));
        }
    }
    void take(std::string_view piece) {
        if (decoded.size() + piece.size() > kMaxDecoded) failure = "too large";
        else decoded.append(piece);
    }

    void feed(std::string_view bytes) {
        buffer.append(bytes);
        std::array<char, 1024> chunk;
        while (failure.empty()) {
            if (parser->is_done()) {
                if (head_seen) return;
                fresh(); // an interim answer (100 Continue and the like): the real one follows
            }
            // As the client's reads do, the parser is given bytes only when some came.
            if (buffer.empty()) return;
            auto& body = parser->get().body();
            body.data = chunk.data();
            body.size = chunk.size();
            boost::beast::error_code ec;
            const std::size_t used = parser->put(boost::asio::buffer(buffer), ec);
            buffer.erase(0, used);
            if (!head_seen && !head.take(used)) {
                failure = "malformed: the head is over its limit";
                return;
            }
            const std::size_t got = chunk.size() - parser->get().body().size;
            if (!head_seen && parser->is_header_done() && parser->get().result_int() >= 200) {
                head_seen = true;
                status = parser->get().result_int();
                brindle::proxy::wire::HeaderList fields;
                for (const auto& f : parser->get()) fields.emplace_back(f.name_string(), f.value());
                const auto encoding = brindle::proxy::wire::content_encoding_of(fields);
                if (encoding.action == brindle::proxy::wire::ContentEncoding::Action::Decode)
                    decoder.begin(encoding.kind, encoding.deflate);
                parser->eager(true);
            }
            // What the parser gave before it stopped is handed on first.
            decode(std::string_view(chunk.data(), got));
            if (ec == http::error::need_buffer) continue;
            if (ec == http::error::need_more) return;
            if (ec) {
                if (failure.empty()) failure = "malformed: " + ec.message();
                return;
            }
            if (used == 0 && got == 0 && !parser->is_done()) return;
        }
    }
    void end() {
        if (!failure.empty() || parser->is_done()) return;
        if (!parser->got_some()) {
            failure = "cut short: nothing came";
            return;
        }
        boost::beast::error_code ec;
        parser->put_eof(ec);
        if (ec) failure = "cut short: " + ec.message();
    }
    // A broken answer is refused either way, though the parser may name its
    // fault by where the reading stopped; the rest must match exactly.
    std::string result() const {
        if (failure.starts_with("malformed") || failure.starts_with("cut short")) return "broken";
        return std::to_string(status) + "|" + failure + "|" + (failure.empty() ? decoded : std::string());
    }
};

} // namespace

FUZZ_TARGET(proxy_body_decoder) {
    const fuzz::Split split = fuzz::split_input(data);
    const std::string_view answer = split.payload;
    Reading whole, pieces;
    whole.feed(answer);
    whole.end();
    pieces.feed(answer.substr(0, split.a));
    pieces.feed(answer.substr(split.a, split.b - split.a));
    pieces.feed(answer.substr(split.b));
    pieces.end();
    FUZZ_CHECK(whole.result() == pieces.result(),
               whole.result().substr(0, 200) + "\n---\n" + pieces.result().substr(0, 200));
    FUZZ_CHECK(whole.decoded.size() <= kMaxDecoded, std::to_string(whole.decoded.size()));
}

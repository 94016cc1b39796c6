// The reading of an upstream answer's head by Beast's parser, as the direct
// client does it. Beast counts a head against its limit by where the reads cut
// it (a status line that came whole with the first read is not counted); the
// client counts the whole head itself — status line, fields and the blank line
// that ends them — so one answer is taken or refused however its bytes arrive.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "proxy/wire/http_types.h"

namespace brindle::proxy::direct_client {

// The direct client refuses an answer head larger than this.
inline constexpr std::uint32_t kAnswerHeadLimit = 256 * 1024;

// An answer's body as Beast's buffer_body takes it (the parser fills the room
// `data`, `size` long, and asks for another once it is full), but the first
// piece a put brings into a fresh room stays where the parser read it, in the
// connection's buffer: most answers come whole in one read and go on from there
// without a copy. The room keeps that piece's place: a second piece in the same
// room, or a read that may move the connection's buffer, first copies it there
// (settle), so a room holds the same bytes, cut the same way, as buffer_body's.
struct AnswerBody {
    struct value_type {
        void* data = nullptr; // where the room's next byte goes
        std::size_t size = 0; // the room left
        bool fresh = false;   // nothing taken into the room yet: its first piece may stay in place
        const char* in_place = nullptr;
        std::size_t in_place_size = 0;

        // The room set anew, `size` bytes at `at`.
        void room(char* at, std::size_t room_size) {
            data = at;
            size = room_size;
            fresh = true;
            in_place = nullptr;
            in_place_size = 0;
        }
        // The piece left in place copied to its place in the room.
        void settle() {
            if (!in_place) return;
            std::memcpy(static_cast<char*>(data) - in_place_size, in_place, in_place_size);
            in_place = nullptr;
            in_place_size = 0;
        }
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& b) : body_(b) {}
        void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            if (!body_.data) {
                ec = boost::beast::http::error::need_buffer;
                return 0;
            }
            const std::size_t offered = boost::asio::buffer_size(buffers);
            const std::size_t n = std::min(offered, body_.size);
            const auto first = *boost::asio::buffer_sequence_begin(buffers);
            if (body_.fresh && n != 0 && first.size() >= n) {
                body_.in_place = static_cast<const char*>(first.data());
                body_.in_place_size = n;
            } else {
                body_.settle();
                boost::asio::buffer_copy(boost::asio::buffer(body_.data, n), buffers);
            }
            body_.fresh = false;
            body_.data = static_cast<char*>(body_.data) + n;
            body_.size -= n;
            if (n == offered) ec = {};
            else ec = boost::beast::http::error::need_buffer;
            return n;
        }
        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

// Beast's response parser, but the answer's fields are kept as the list the
// transfer hands on (fields(), in the order they came), not in Beast's own
// container: the list is what the relay reads, and one store of each field is
// enough. The status is kept, the reason phrase is not (no one reads it). A
// field Beast's container could not hold (a name or value of 64 KiB or more,
// however far the whole head is within its limit) still ends the read with an
// error, as it does with Beast's container.
class AnswerParser : public boost::beast::http::response_parser<AnswerBody> {
public:
    // The longest name or value the header container takes (it counts each in
    // 16 bits, its separator and line end included).
    static constexpr std::size_t kFieldLimit = 0xFFFF - 2;

    wire::HeaderList& fields() { return fields_; }

private:
    void on_response_impl(int code, boost::beast::string_view, int version, boost::beast::error_code&) override {
        get().result(code);
        get().version(version);
    }
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name_string,
                       boost::beast::string_view value, boost::beast::error_code& ec) override {
        if (name_string.size() > kFieldLimit || value.size() > kFieldLimit) {
            ec = boost::beast::http::error::header_limit;
            return;
        }
        if (is_header_done()) return; // a chunked body's trailer: never the head's
        if (fields_.empty()) fields_.reserve(kFieldsAtOnce);
        // Made where they stand in the list: no text made first and moved in.
        fields_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name_string.data(), name_string.size()),
                             std::forward_as_tuple(value.data(), value.size()));
    }

    // Room for an upstream's usual head in one allocation.
    static constexpr std::size_t kFieldsAtOnce = 12;
    wire::HeaderList fields_;
};

class AnswerHead {
public:
    explicit AnswerHead(std::uint32_t limit) : limit_(limit) {}

    // A parser for the next answer on the connection (also the real one after
    // an interim 1xx): the head alone is parsed first, since in one go the
    // parser would read on into a chunked body's trailer, whose fields join
    // the head's. Beast's own limit is the same, and never refuses a head
    // within it: it counts at most what is counted here.
    void start(AnswerParser& parser) {
        taken_ = 0;
        parser.header_limit(limit_);
        parser.body_limit(boost::none); // the decoded size is what is bounded
        parser.eager(false);
    }

    // Bytes the parser took while the head was not yet done (the read that ends
    // the head takes nothing past it); false once the head is over the limit.
    bool take(std::size_t consumed) {
        taken_ += consumed;
        return taken_ <= limit_;
    }

private:
    std::uint32_t limit_;
    std::size_t taken_ = 0;
};

} // namespace brindle::proxy::direct_client

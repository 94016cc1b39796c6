// The reading of an upstream answer's head by Beast's parser, as the direct
// client does it. Beast counts a head against its limit by where the reads cut
// it (a status line that came whole with the first read is not counted); the
// client counts the whole head itself — status line, fields and the blank line
// that ends them — so one answer is taken or refused however its bytes arrive.
#pragma once

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "proxy/wire/http_types.h"

namespace brindle::proxy::direct_client {

// The direct client refuses an answer head larger than this.
inline constexpr std::uint32_t kAnswerHeadLimit = 256 * 1024;

// Beast's response parser, but the answer's fields are kept as the list the
// transfer hands on (fields(), in the order they came), not in Beast's own
// container: the list is what the relay reads, and one store of each field is
// enough. The status is kept, the reason phrase is not (no one reads it). A
// field Beast's container could not hold (a name or value of 64 KiB or more,
// however far the whole head is within its limit) still ends the read with an
// error, as it does with Beast's container.
class AnswerParser : public boost::beast::http::response_parser<boost::beast::http::buffer_body> {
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

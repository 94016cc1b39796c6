// What the listener writes and checks at the HTTP level: answer heads, the
// refusals of malformed requests and of a full connection table, and the JSON
// body the model routes take. Private to this folder (it speaks Beast).
#pragma once

#include <boost/beast/core/error.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "proxy/wire/http_types.h"

namespace brindle::proxy::wire {

// Headers of an upstream answer that are not passed to the client: those of
// the hop (the standard ones and every name the answer's Connection header
// lists) and the length (the relay frames the body itself). The encoding stays
// for the relay to decode by (it drops the header once it has).
HeaderList relayed_response_headers(HeaderList headers);

// The head of an answer: status line, the stage's headers without hop-by-hop ones,
// Content-Length (or chunked when `length` is empty) and the connection's fate.
std::string head_text(std::uint16_t status, const HeaderList& headers, bool keep_alive,
                      std::optional<std::size_t> length);
// The same written over `out`, whose room is kept (a connection's answers reuse it).
void write_head(std::string& out, std::uint16_t status, const HeaderList& headers, bool keep_alive,
                std::optional<std::size_t> length);

// What a connection that is refused for lack of room gets before it is closed.
std::string busy_answer();

// The status of a request Beast's parser refused, when the client deserves one:
// 431 for a head over the limit, 400 for anything malformed; nothing when the
// connection simply ended or failed.
std::optional<std::uint16_t> malformed_status(const boost::beast::error_code& ec);
std::string_view malformed_text(std::uint16_t status);

// The JSON body extraction of the model routes: a JSON content type and a body
// that reads as one JSON object (nesting and UTF-8 checked by the reader). A body
// written as the JSON writer writes is laid out (`layout`) and not read into a
// value; any other is read into `json`.
std::expected<void, HttpResponse> extract_json_body(HttpRequest& request);

} // namespace brindle::proxy::wire

// Turning a Responses event stream into one buffered answer. A ChatGPT-account
// upstream always streams, even when the client asked for a single JSON body, so
// the stream is read whole and folded into the final response object.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/value.h"
#include "proxy/wire/error.h"

namespace brindle::proxy::request {

// Folds the events of `body` (decoded text) into the completed response. The
// "response" of the last "response.completed" event is the answer; when any
// "response.output_item.done" events came, their items in order replace its
// "output". Events after the last blank line are not complete and are ignored.
// Fails with a TransformError on an unparsable event, a "response.failed"
// event, a missing "response.completed" event, or a completed payload that is
// not an object when items must be put into it.
std::expected<json::Value, wire::ProxyError> aggregate_responses_events(std::string_view body);

// The whole buffered path for a ChatGPT-account answer: the raw upstream body
// bytes (invalid UTF-8 becomes U+FFFD) aggregated as above and written as
// compact JSON text, which then stands for the upstream body.
std::expected<std::string, wire::ProxyError> aggregate_responses_body(std::string_view body_bytes);

} // namespace brindle::proxy::request

// Responses stream -> Anthropic stream, fed whole and split.
#include "proxy_transform/streaming_responses.h"
#include "stream_check.h"

FUZZ_TARGET(stream_responses_anthropic) {
    fuzz::check_stream(data, [] {
        return std::make_unique<brindle::proxy_transform::streaming_responses::ResponsesToAnthropicStream>();
    });
}

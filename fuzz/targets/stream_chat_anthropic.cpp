// Chat Completions stream -> Anthropic stream, fed whole and split.
#include "proxy_transform/streaming.h"
#include "stream_check.h"

FUZZ_TARGET(stream_chat_anthropic) {
    fuzz::check_stream(data,
                       [] { return std::make_unique<brindle::proxy_transform::streaming::ChatToAnthropicStream>(); });
}

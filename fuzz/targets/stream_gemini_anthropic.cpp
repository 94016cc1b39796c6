// Gemini stream -> Anthropic stream (recording the turn), fed whole and split.
#include "proxy_transform/gemini_shadow.h"
#include "proxy_transform/streaming_gemini.h"
#include "stream_check.h"

FUZZ_TARGET(stream_gemini_anthropic) {
    using namespace brindle::proxy_transform;
    gemini_shadow::GeminiShadow store;
    fuzz::check_stream(
        data,
        [&] {
            return std::make_unique<streaming_gemini::GeminiToAnthropicStream>(
                &store, streaming_gemini::ShadowKey{"p", "s"}, std::nullopt);
        },
        true);
}

// The proxy's aggregation of an upstream Responses event stream into one
// answer (a client that asked without streaming): any bytes either give a
// JSON object (the Responses object the client reads) or a proxy error, never
// a crash or a hang.
#include "fuzz.h"
#include "json/reader.h"
#include "json/writer.h"
#include "proxy/request/responses_aggregate.h"

FUZZ_TARGET(proxy_stream_aggregate) {
    auto body = brindle::proxy::request::aggregate_responses_body(data);
    if (body) {
        auto parsed = brindle::json::parse(*body);
        FUZZ_CHECK(parsed && parsed->is_object(), *body);
    }
    if (auto events = brindle::proxy::request::aggregate_responses_events(data))
        FUZZ_CHECK(events->is_object(), brindle::json::to_string(*events));
}

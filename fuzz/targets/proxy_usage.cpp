// The proxy's usage reader, which every answer passes: a whole JSON answer of
// any of the tools, and a streamed answer's events fed whole and in three
// pieces (cut where the first four input bytes say; the fifth picks the tool).
// Both feedings keep the same events, at most the four a log row reads, and
// give the same usage and model.
#include <chrono>

#include "fuzz.h"
#include "json/reader.h"
#include "json/writer.h"
#include "proxy/usage/parser.h"

namespace usage = brindle::proxy::usage;

namespace {

std::string texts(const std::vector<brindle::json::Value>& events) {
    std::string out;
    for (const auto& e : events) out += brindle::json::to_string(e) + "\n";
    return out;
}

std::string shown(const std::optional<usage::TokenUsage>& u) {
    if (!u) return "none";
    return u->model.value_or("-") + "|" + u->response_id.value_or("-") + "|" + std::to_string(u->input_tokens) + "|" +
           std::to_string(u->output_tokens) + "|" + std::to_string(u->cache_read_tokens) + "|" +
           std::to_string(u->cache_creation_tokens);
}

} // namespace

FUZZ_TARGET(proxy_usage) {
    const fuzz::Split split = fuzz::split_input(data);
    if (split.payload.empty()) return;
    static const char* const kApps[] = {"claude", "codex", "gemini", "opencode"};
    const std::string_view app = kApps[static_cast<unsigned char>(split.payload.front()) % 4];
    const std::string_view body = split.payload.substr(1);

    if (auto whole = brindle::json::parse(body)) {
        (void)usage::parse_body_usage(app, *whole);
        (void)usage::model_from_body(*whole);
        (void)usage::error_message_of(*whole);
    }

    const auto start = std::chrono::steady_clock::now();
    usage::StreamUsageCollector one(start), three(start);
    one.push_chunk(body);
    const std::size_t a = std::min(split.a, body.size()), b = std::min(std::max(split.b, a), body.size());
    three.push_chunk(body.substr(0, a));
    three.push_chunk(body.substr(a, b - a));
    three.push_chunk(body.substr(b));
    FUZZ_CHECK(texts(one.events()) == texts(three.events()), texts(one.events()) + "---\n" + texts(three.events()));
    FUZZ_CHECK(one.events().size() <= 4, texts(one.events()));
    const auto u1 = usage::parse_stream_usage(app, one.events()), u3 = usage::parse_stream_usage(app, three.events());
    FUZZ_CHECK(shown(u1) == shown(u3), shown(u1) + " / " + shown(u3));
    FUZZ_CHECK(usage::model_from_events(one.events()) == usage::model_from_events(three.events()), "model");
    FUZZ_CHECK(one.first_token_ms().has_value() == three.first_token_ms().has_value(), "first event");
}

// The checks every stream converter target makes: the upstream body fed whole
// and fed in three pieces (cut where the input says) gives the same client
// frames (but see `done_ends_a_chunk`), every frame is one SSE event whose data is JSON, and once the
// converter has finished it writes nothing more.
#pragma once

#include <memory>
#include <string>

#include "fuzz.h"
#include "json/reader.h"
#include "proxy_transform/sse.h"
#include "proxy_transform/stream_converter.h"
#include "proxy_transform/transform_gemini.h"

namespace fuzz {

using brindle::proxy_transform::streaming::Frames;
using brindle::proxy_transform::streaming::SseStreamConverter;

// Random ids (synthetic Gemini call ids) are blanked so that two runs compare.
inline std::string without_random_ids(std::string frames) {
    namespace tg = brindle::proxy_transform::transform_gemini;
    const std::string prefix(tg::kSyntheticPrefix);
    for (std::size_t at = frames.find(prefix); at != std::string::npos; at = frames.find(prefix, at + 1)) {
        std::size_t end = at + prefix.size();
        while (end < frames.size() && std::isxdigit(static_cast<unsigned char>(frames[end]))) ++end;
        frames.replace(at + prefix.size(), end - at - prefix.size(), "*");
    }
    return frames;
}

inline std::string joined(const Frames& frames) {
    std::string all;
    for (const auto& f : frames) all += f;
    return all;
}

// `done_ends_a_chunk`: the converter leaves what follows a "[DONE]" event in
// an upstream chunk for the next chunk (Gemini), so a body holding one may
// convert differently whole and split.
template <class Make>
void check_stream(std::string_view data, Make make, bool done_ends_a_chunk = false) {
    Split s = split_input(data);
    // The last byte chooses how the stream ends: normally, or with a transport error.
    bool transport_error = !s.payload.empty() && (static_cast<unsigned char>(s.payload.back()) & 1);

    std::unique_ptr<SseStreamConverter> whole = make();
    Frames a;
    whole->feed(s.payload, a);
    if (transport_error) whole->error("reset \xFF by peer", a);
    else whole->end(a);

    std::unique_ptr<SseStreamConverter> split = make();
    Frames b;
    split->feed(s.payload.substr(0, s.a), b);
    split->feed(s.payload.substr(s.a, s.b - s.a), b);
    split->feed(s.payload.substr(s.b), b);
    if (transport_error) split->error("reset \xFF by peer", b);
    else split->end(b);

    std::string ja = without_random_ids(joined(a)), jb = without_random_ids(joined(b));
    if (!done_ends_a_chunk || s.payload.find("[DONE]") == std::string_view::npos)
        FUZZ_CHECK(ja == jb, "whole:\n" + ja + "\nsplit:\n" + jb);
    FUZZ_CHECK(whole->finished() && split->finished(), ja);
    FUZZ_CHECK(whole->feed("data: {}\n\n").empty(), ja);
    for (const Frames* frames : {&a, &b})
        for (const std::string& frame : *frames) {
            std::size_t start = 0;
            auto event = brindle::proxy_transform::sse::next_sse_event(frame, start);
            FUZZ_CHECK(event && start == frame.size(), frame);
            auto parsed = brindle::proxy_transform::sse::parse_event(*event);
            FUZZ_CHECK(parsed.data_lines.size() == 1, frame);
            FUZZ_CHECK(brindle::json::parse(parsed.joined_data()), frame);
        }
}

} // namespace fuzz

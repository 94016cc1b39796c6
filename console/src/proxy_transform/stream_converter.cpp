/*
 * Drives every converter from the outside: incoming bytes are decoded into one buffer, cut into
 * events at blank lines and handed to the hooks of the derived class, and what was consumed is
 * erased once per feed. `feed`, `end` and `error` share the finished flag, so the first of them to
 * end the stream silences the later calls. Two helpers format an event frame and read message and
 * code from an upstream error payload.
 */
#include "proxy_transform/stream_converter.h"

#include <fmt/format.h>

#include <utility>

#include "json/writer.h"
#include "proxy_transform/jx.h"
#include "proxy_transform/sse.h"

namespace brindle::proxy_transform::streaming {

std::string sse_frame(std::string_view event_name, const json::Value& data) {
    std::string out;
    out.reserve(64);
    out.append("event: ").append(event_name).append("\ndata: ");
    json::write_compact(out, data);
    out.append("\n\n");
    return out;
}

void SseStreamConverter::feed(std::string_view bytes, Frames& out) {
    if (finished_) return;
    sse::push_utf8_chunk(buffer_, remainder_, bytes);
    std::size_t start = 0;
    while (!finished_) {
        std::size_t before = start;
        auto event = sse::next_sse_event(buffer_, start, scan_);
        if (!event) {
            start = before;
            scan_ = sse::resume_scan_at(buffer_, start);
            break;
        }
        // The bytes after the delimiter are new to the search, so it resumes there; leaving the
        // old position would let it fall behind `start`.
        scan_ = start;
        if (event->size() > kMaxEventBytes) {
            fail_oversized(out);
            break;
        }
        on_event(*event, out);
        // The flag is cleared as it is read, so the early stop holds for this feed alone; the
        // unread events stay in the buffer behind `start`.
        if (std::exchange(chunk_ended_, false)) break;
    }
    if (finished_) {
        buffer_.clear();
        remainder_.clear();
        scan_ = 0;
        return;
    }
    buffer_.erase(0, start);
    // `scan_` counts from the front of the buffer and must move with the erase: 300 bytes consumed
    // turn a position of 340 into 40.
    scan_ -= start;
    // What is left is an event without its end; exactly 64 MiB is still accepted.
    if (buffer_.size() > kMaxEventBytes) {
        fail_oversized(out);
        buffer_.clear();
        remainder_.clear();
        scan_ = 0;
    }
}

void SseStreamConverter::fail_oversized(Frames& out) {
    on_error(fmt::format("upstream event larger than {} MiB", kMaxEventBytes >> 20), out);
    finished_ = true;
}

void SseStreamConverter::end(Frames& out) {
    if (finished_) return;
    on_end(out);
    finished_ = true;
}

void SseStreamConverter::error(std::string_view message, Frames& out) {
    if (finished_) return;
    // Transport error texts come from outside (peer addresses, OS messages):
    // frames carry JSON, which holds valid UTF-8 only.
    on_error(sse::valid_utf8(message), out);
    finished_ = true;
}

UpstreamErrorFields upstream_error_fields(const json::Value& chunk) {
    const json::Value* p = &chunk;
    if (chunk.is_object())
        if (const json::Value* e = chunk.find("error")) p = e;
    UpstreamErrorFields f;
    if (const auto* s = p->if_string()) {
        f.message = *s;
    } else if (p->is_object()) {
        const json::Value* m = p->find("message");
        if (m) {
            if (m->is_string()) f.message = m->as_string();
            else f.message = jx::compact(*p);
        } else if (const auto* d = jx::str(*p, "detail")) {
            f.message = *d;
        } else {
            f.message = jx::compact(*p);
        }
        const json::Value* c = p->find("type");
        if (!c) c = p->find("code");
        if (c && c->is_string()) f.code = c->as_string();
    } else {
        f.message = jx::compact(*p);
    }
    return f;
}

} // namespace brindle::proxy_transform::streaming

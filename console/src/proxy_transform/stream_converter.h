#pragma once
// The push-style frame of every stream converter.
//
// A converter is fed the upstream body as it arrives (`feed`), told when the
// upstream ended (`end`) or failed (`error`: a transport error or a time-out
// reported by the relay), and returns the complete client frames each step
// produced, in order. Decoding is incremental and UTF-8 safe, and every step is
// a function of the bytes seen so far, so the frames do not depend on how the
// upstream split its body, except where a converter ends a chunk's handling
// early (`end_chunk`: Gemini's "[DONE]"). Once a converter reports `finished()`
// it reads nothing more.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/value.h"

namespace brindle::proxy_transform::streaming {

using Frames = std::vector<std::string>;

// How the converted stream ended, for the request log; the first record wins.
struct StreamCompletion {
    enum class State : std::uint8_t { Pending, Finished, Failed };
    State state = State::Pending;
    std::string message; // failure text when Failed

    void mark_finished() {
        if (state == State::Pending) state = State::Finished;
    }
    void mark_failed(std::string text) {
        if (state != State::Pending) return;
        state = State::Failed;
        message = std::move(text);
    }
};

// "event: {name}\ndata: {compact json}\n\n".
std::string sse_frame(std::string_view event_name, const json::Value& data);

class SseStreamConverter {
public:
    // The largest event read: an upstream that sends more without a blank line
    // ends the stream with an error instead of growing the buffer without end.
    // As large as the decoded answer the relay accepts (64 MiB, the proxy's
    // `max_decoded_body`): a model may send a whole long answer as one delta,
    // and it arrives whole as long as the answer is within that limit.
    static constexpr std::size_t kMaxEventBytes = std::size_t{64} << 20;

    virtual ~SseStreamConverter() = default;

    void feed(std::string_view bytes, Frames& out);
    void end(Frames& out);
    void error(std::string_view message, Frames& out);

    Frames feed(std::string_view bytes) {
        return collect([&](Frames& f) { feed(bytes, f); });
    }
    Frames end() {
        return collect([&](Frames& f) { end(f); });
    }
    Frames error(std::string_view message) {
        return collect([&](Frames& f) { error(message, f); });
    }

    bool finished() const { return finished_; }
    const StreamCompletion& completion() const { return completion_; }

protected:
    // One complete SSE event (text before its blank-line delimiter).
    virtual void on_event(std::string_view text, Frames& out) = 0;
    // The upstream ended normally.
    virtual void on_end(Frames& out) = 0;
    // The upstream failed; `message` is the error's display text (valid UTF-8).
    virtual void on_error(std::string_view message, Frames& out) = 0;

    // Ends the conversion: nothing further is read or written.
    void stop() { finished_ = true; }
    // Leaves the events still buffered from the current upstream chunk for the
    // next `feed`, which reads them after appending its own bytes.
    void end_chunk() { chunk_ended_ = true; }
    StreamCompletion completion_;

private:
    template <class F>
    static Frames collect(F&& f) {
        Frames out;
        f(out);
        return out;
    }

    void fail_oversized(Frames& out);

    std::string buffer_;
    std::string remainder_;
    std::size_t scan_ = 0; // bytes of buffer_ already searched for a delimiter
    bool finished_ = false;
    bool chunk_ended_ = false;
};

// Resolves which tool call a Chat "tool_calls" fragment belongs to. The index
// identifies the call; providers that omit it send each call whole (a new id
// starts a new call) or continue the call they started last. Calls are found by
// id through an index, so a stream of many calls costs no more per fragment.
class ToolCallKeys {
public:
    // `index`: the fragment's "index" when it is an unsigned integer; `id`: its
    // non-empty "id", which finds the call that carries it (the one that took
    // it last when several did).
    std::uint64_t resolve(std::optional<std::uint64_t> index, const std::string* id) {
        std::uint64_t key;
        if (index) {
            key = *index;
        } else if (id && !id->empty()) {
            auto found = find(*id);
            key = found ? *found : next_free();
        } else if (last_) {
            key = *last_;
        } else {
            key = next_free();
        }
        last_ = key;
        if (!max_ || key > *max_) max_ = key;
        return key;
    }

    // Records that the call `key` now carries `id` (in place of any earlier id);
    // a fragment naming `id` then goes to this call.
    void set_id(std::uint64_t key, const std::string& id) {
        auto [it, fresh] = id_of_.try_emplace(key, id);
        if (!fresh) {
            if (it->second == id) return;
            if (auto old = key_by_id_.find(it->second); old != key_by_id_.end() && old->second == key)
                key_by_id_.erase(old);
            it->second = id;
        }
        key_by_id_[id] = key;
    }

private:
    std::optional<std::uint64_t> find(const std::string& id) const {
        auto it = key_by_id_.find(id);
        if (it == key_by_id_.end()) return std::nullopt;
        return it->second;
    }
    std::uint64_t next_free() const { return max_ ? *max_ + 1 : 0; }
    std::optional<std::uint64_t> last_;
    std::optional<std::uint64_t> max_;
    std::unordered_map<std::uint64_t, std::string> id_of_;
    std::unordered_map<std::string, std::uint64_t> key_by_id_;
};

// Message and code of an upstream error payload ({"error": {...}} or the error
// itself): message from "message" or "detail", else the compact JSON; code from
// "type", else "code", when a string.
struct UpstreamErrorFields {
    std::string message;
    std::optional<std::string> code;
};
UpstreamErrorFields upstream_error_fields(const json::Value& chunk);

} // namespace brindle::proxy_transform::streaming

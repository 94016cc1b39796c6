#pragma once
// Gemini streamGenerateContent stream -> Anthropic Messages stream. Text is
// streamed as it arrives; function calls are merged over the whole stream and
// written at the end, and the turn is recorded in the shadow store.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "proxy_transform/gemini_shadow.h"
#include "proxy_transform/stream_converter.h"
#include "proxy_transform/transform_gemini.h"

namespace brindle::proxy_transform::streaming_gemini {

using gemini_shadow::ShadowToolCall;
using streaming::Frames;

struct ShadowKey {
    std::string provider_id;
    std::string session_id;
};

std::optional<ShadowToolCall> parse_function_call_part(const json::Value& part);
// The function calls of a candidate's parts, arguments fitted to the declared tools.
std::vector<ShadowToolCall> extract_function_calls(const json::Array& parts,
                                                   const transform_gemini::DeclaredToolParams* declared);
// "event: NAME\ndata: JSON\n\n".
std::string format_sse_event(std::string_view event, const json::Value& data);
// Where each call id stands in a list of calls (kept by merge_function_calls).
using CallPositions = std::unordered_map<std::string, std::size_t>;
// Merges a chunk's calls into the calls so far: a call with a known id replaces
// that call; one without an id (or with a new id) fills the synthetic call at
// its position, else is added.
void merge_function_calls(std::vector<ShadowToolCall>& calls, CallPositions& positions,
                          std::vector<ShadowToolCall> fresh);
std::string map_finish_reason(const std::optional<std::string>& reason, bool has_calls, bool blocked);

class GeminiToAnthropicStream final : public streaming::SseStreamConverter {
public:
    // `store` and `key` may be absent (nothing is recorded then); `declared` is
    // the request's tool table for the argument rectifier.
    GeminiToAnthropicStream(gemini_shadow::GeminiShadow* store, std::optional<ShadowKey> key,
                            std::optional<transform_gemini::DeclaredToolParams> declared)
        : store_(store), key_(std::move(key)), declared_(std::move(declared)) {}
    GeminiToAnthropicStream() : GeminiToAnthropicStream(nullptr, std::nullopt, std::nullopt) {}

protected:
    void on_event(std::string_view text, Frames& out) override;
    void on_end(Frames& out) override;
    void on_error(std::string_view message, Frames& out) override;

private:
    void handle_chunk(const json::Value& chunk, Frames& out);
    void write_message_start(const json::Value* usage, Frames& out);
    void write_text_delta(const std::string& delta, Frames& out);
    void record_turn();

    gemini_shadow::GeminiShadow* store_;
    std::optional<ShadowKey> key_;
    std::optional<transform_gemini::DeclaredToolParams> declared_;

    std::optional<std::string> message_id_;
    std::optional<std::string> model_;
    bool message_started_ = false;
    std::string accumulated_text_;
    std::optional<std::uint32_t> text_block_index_;
    std::uint32_t next_block_index_ = 0;
    std::set<std::uint32_t> open_blocks_;
    std::vector<ShadowToolCall> function_calls_;
    CallPositions call_positions_;
    std::optional<std::string> thought_signature_;
    std::optional<json::Value> usage_metadata_;
    std::optional<std::string> finish_reason_;
    std::optional<std::string> block_message_;
};

} // namespace brindle::proxy_transform::streaming_gemini

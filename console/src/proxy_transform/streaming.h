/*
 * Declares the state that one conversion carries from event to event. It starts empty and is never
 * reset as a whole, so each stream needs an object of its own.
 */
#pragma once
// Chat Completions stream -> Anthropic Messages stream.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "proxy_transform/stream_converter.h"

namespace brindle::proxy_transform::streaming {

class ChatToAnthropicStream final : public SseStreamConverter {
protected:
    void on_event(std::string_view text, Frames& out) override;
    void on_end(Frames& out) override;
    void on_error(std::string_view message, Frames& out) override;

private:
    // A call collected from fragments; its arguments gather in `pending_arguments` until
    // `started`, and are written straight through afterwards.
    struct ToolBlock {
        std::string id;
        std::string name;
        std::string pending_arguments;
        std::uint32_t block_index = 0;
        bool started = false;
    };
    enum class BlockKind : std::uint8_t { Text, Thinking };
    struct OpenBlock {
        BlockKind kind;
        std::uint32_t index;
    };

    void handle_chunk(const json::Value& chunk, Frames& out);
    void handle_tool_fragment(const json::Value& fragment, Frames& out);
    void finish(const std::string& reason, const json::Value* usage, Frames& out);
    void close_open_block(Frames& out);
    std::uint32_t take_index() { return next_block_index_++; }

    std::optional<std::string> message_id_;
    std::optional<std::string> model_;
    bool message_started_ = false;
    // Shared by text, thinking, tool and function-call blocks.
    std::uint32_t next_block_index_ = 0;
    // The one text or thinking block in progress; tool blocks are tracked apart from it.
    std::optional<OpenBlock> open_block_;
    // Keyed by the result of `ToolCallKeys::resolve`, not by block index.
    std::map<std::uint64_t, ToolBlock> tool_blocks_;
    ToolCallKeys tool_keys_;
    // An ordered set, so that the stops go out in ascending block order.
    std::set<std::uint32_t> open_tool_blocks_;
    std::optional<std::string> function_call_name_;
    std::optional<std::uint32_t> function_call_block_;
    bool finish_written_ = false; // a "message_delta" went out
};

} // namespace brindle::proxy_transform::streaming

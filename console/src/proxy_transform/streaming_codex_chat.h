/*
 * Declares the converter that turns a Chat Completions stream into Responses events.
 * ChatToResponsesStream takes the callbacks of the SSE base class and owns one
 * CodexChatStreamState, which holds all that must outlast a single chunk: text, reasoning, tool
 * calls, usage and the output numbering. Frames go into the caller's `out`, so the order of calls
 * on the state is the order the client sees.
 */
#pragma once
// Chat Completions stream -> OpenAI Responses events (what Codex reads when its
// provider speaks only Chat Completions).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proxy_transform/stream_converter.h"
#include "proxy_transform/transform_codex_chat.h"

namespace brindle::proxy_transform::streaming_codex_chat {

using streaming::Frames;
using streaming::sse_frame;

enum class ThinkTagState : std::uint8_t { Detecting, InThink, Passthrough };

struct StreamingToolCall {
    std::string item_id;
    std::string call_id;
    std::string name;
    std::string arguments;
    std::string reasoning_content;
    // Empty means no index given yet; 0 cannot serve for that, since numbering starts at 0.
    std::optional<std::uint32_t> output_index;
    bool started = false;
    bool done = false;
};

// The answer being assembled; every operation returns (appends) the frames it
// emits, in order.
class CodexChatStreamState {
public:
    explicit CodexChatStreamState(transform_codex_chat::ToolNameTable tools) : tools_(std::move(tools)) {}

    void handle_chunk(const json::Value& chunk, Frames& out);
    void finish(Frames& out);
    void failed_event(const std::string& message, const std::optional<std::string>& code, Frames& out);
    void ensure_started(Frames& out);
    void push_text(const std::string& text, Frames& out);
    void push_reasoning(const std::string& text, Frames& out);
    void close_reasoning(Frames& out);
    void drain_think_block(Frames& out);
    void flush_think_buffer(Frames& out);
    std::vector<json::Value> sorted_output() const;
    // The same, moved out (the items are left empty).
    std::vector<json::Value> take_sorted_output();
    // `output` is taken by value, so the result of take_sorted_output() can be moved in without
    // copying the items.
    json::Value response_object(std::string_view status, std::vector<json::Value> output) const;

    bool terminal() const { return terminal_; }
    const std::string& response_id() const { return response_id_; }

private:
    void handle_content(const std::string& content, Frames& out);
    void handle_tool_calls(const json::Array& calls, Frames& out);
    void start_tool_call(std::uint64_t index, StreamingToolCall& call, Frames& out);
    bool is_custom(const std::string& name) const;
    bool streams_arguments(const std::string& name) const;

    transform_codex_chat::ToolNameTable tools_;
    // response_id() returns this until another id is assigned, so it is never empty at the start.
    std::string response_id_ = "resp_brindle";
    std::string model_;
    std::string message_item_id_;
    std::string message_text_;
    std::optional<std::uint32_t> message_output_index_;
    bool message_open_ = false;
    bool message_done_ = false;
    std::string reasoning_item_id_;
    std::string reasoning_text_;
    std::optional<std::uint32_t> reasoning_output_index_;
    bool reasoning_open_ = false;
    bool reasoning_done_ = false;
    std::string think_buffer_;
    // How far think_buffer_ has been looked at: the white space at its start,
    // and where the search for the closing tag goes on.
    std::size_t think_blank_ = 0;
    // An offset into think_buffer_, like think_blank_: whoever clears or shortens the buffer must
    // adjust both, or the next look starts at the wrong place.
    std::size_t think_scan_ = 0;
    ThinkTagState think_state_ = ThinkTagState::Detecting;
    // The index stands beside each item because items may complete in another order than they were
    // numbered.
    std::vector<std::pair<std::uint32_t, json::Value>> completed_items_;
    std::optional<std::string> finish_reason_;
    std::optional<json::Value> usage_;
    std::uint64_t created_at_ = 0;
    // An ordered map walks the calls by ascending index, and a reference to one entry, as
    // start_tool_call takes, survives the insertion of others.
    std::map<std::uint64_t, StreamingToolCall> tool_calls_;
    streaming::ToolCallKeys tool_keys_;
    // The one counter for message, reasoning and tool calls.
    std::uint32_t next_output_index_ = 0;
    bool started_ = false;
    bool terminal_ = false;
};

class ChatToResponsesStream final : public streaming::SseStreamConverter {
public:
    explicit ChatToResponsesStream(transform_codex_chat::ToolNameTable tools) : state_(std::move(tools)) {}

protected:
    void on_event(std::string_view text, Frames& out) override;
    void on_end(Frames& out) override;
    void on_error(std::string_view message, Frames& out) override;

private:
    CodexChatStreamState state_;
};

} // namespace brindle::proxy_transform::streaming_codex_chat

#pragma once
// OpenAI Responses stream -> Anthropic Messages stream.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "proxy_transform/stream_converter.h"

namespace brindle::proxy_transform::streaming_responses {

using streaming::Frames;

// "part:{item_id}:{content_index}" or "part:out:{output_index}:{content_index}".
std::optional<std::string> text_part_key(const json::Value& event);
// "tool:{item_id}" or "tool:out:{output_index}".
std::optional<std::string> tool_key(const json::Value& event);
// One block index per content part; key-less events share the current one.
std::uint32_t text_block_index(const json::Value& event, std::uint32_t& next_index,
                               std::map<std::string, std::uint32_t>& by_key, std::optional<std::uint32_t>& keyless);
// Joined fragments when empty or a JSON object, else the last fragment that is
// one on its own, else the joined text.
std::string best_tool_arguments(const std::vector<std::string>& fragments);

class ResponsesToAnthropicStream final : public streaming::SseStreamConverter {
protected:
    void on_event(std::string_view text, Frames& out) override;
    void on_end(Frames& out) override;
    void on_error(std::string_view message, Frames& out) override;

private:
    void handle(const std::string& name, const json::Value& data, Frames& out);
    // handle()'s steps, one per kind of event.
    void start_message(const json::Value& event, Frames& out);
    void open_text_part(const json::Value& event, Frames& out);
    void text_delta(const json::Value& event, Frames& out);
    void close_text_part(const json::Value& event, Frames& out);
    void reasoning_delta(const json::Value& event, Frames& out);
    void arguments_delta(const json::Value& event, Frames& out);
    void write_message_start(const json::Value* usage, Frames& out);
    void close_block(std::uint32_t index, Frames& out);
    std::uint32_t current_text_index(const json::Value& event);
    std::optional<std::uint32_t> find_tool_block(const json::Value& event) const;
    // The block of a text or thinking part already met (by part key, or the
    // key-less block for events without one).
    std::optional<std::uint32_t> known_part_block(const json::Value& event) const;
    void open_tool_call(const json::Value& event, Frames& out);
    void finish_tool_call(const json::Value& event, Frames& out);
    void complete(const json::Value& event, Frames& out);
    void fail(const json::Value& event, Frames& out);

    std::optional<std::string> message_id_;
    std::optional<std::string> model_;
    bool message_started_ = false;
    bool saw_function_call_ = false;
    std::uint32_t next_block_index_ = 0;
    std::set<std::uint32_t> open_blocks_;
    std::map<std::string, std::uint32_t> block_by_key_;
    std::map<std::string, std::uint32_t> block_by_item_id_;
    std::map<std::uint32_t, std::string> tool_name_by_block_;
    std::map<std::uint32_t, std::vector<std::string>> tool_argument_fragments_;
    std::optional<std::uint32_t> current_text_block_;
    std::optional<std::uint32_t> keyless_block_;
    std::optional<std::uint32_t> current_tool_block_;
};

} // namespace brindle::proxy_transform::streaming_responses
